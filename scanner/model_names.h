// Option values and model names read from argument vectors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ProcessScanner {

// The value of an option given under any of the names ("--port 8080" or "--port=8080").
std::optional<std::string> flag(const std::vector<std::string>& args,
                                const std::vector<std::string>& names);

// A short readable model name from a path, hub identifier or file name; never empty.
std::string basenameModel(std::string_view reference);

// Whether one argument looks like a model reference.
bool isModelArgument(std::string_view argument);

}  // namespace ProcessScanner
