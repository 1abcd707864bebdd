// Readable names for processes: (display name, product).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ProcessScanner {

std::pair<std::string, std::string> friendlyName(const std::vector<std::string>& cmdline,
                                                 std::string_view fallback);

}  // namespace ProcessScanner
