// The process list the program shows: filtered, classified, named, masked, matched to its
// launch agents and sorted by role, then memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "scanner/records.h"

namespace ProcessScanner {

std::vector<OrvexProcess> scan(platform::Host& host, double minMemMB);

// Hides secret-bearing option values in a command line.
std::string maskSecrets(std::string_view commandLine);

}  // namespace ProcessScanner
