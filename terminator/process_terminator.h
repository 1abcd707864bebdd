// Quits or force-quits one of the user's processes and words the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/host.h"

namespace ProcessTerminator {

std::pair<bool, std::string> terminate(platform::Host& host, int32_t pid, bool force);

}  // namespace ProcessTerminator
