// Readable names for processes: (display name, product).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scanner/extended_rules.h"

namespace ProcessScanner {

// By the core rules.
std::pair<std::string, std::string> friendlyName(const std::vector<std::string>& cmdline,
                                                 std::string_view fallback);
// place: the folders the program runs from, one a line, when known (the extended rules read it).
std::pair<std::string, std::string> friendlyName(const std::vector<std::string>& cmdline,
                                                 std::string_view fallback, RuleSet rules,
                                                 std::string_view place = {});

// The display name the core rules give a training job (lower: the lower-cased joined line).
std::string trainingDisplayName(const std::vector<std::string>& cmdline, std::string_view lower);

}  // namespace ProcessScanner
