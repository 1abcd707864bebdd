// Property lists in memory, XML or binary, read through libplist. Private to the live host; the
// bytes-level entry point lets odd contents be tested and fuzzed without files.
#pragma once

#include <optional>
#include <string_view>

#include "platform/host.h"

namespace platform::linux_host {

// The dictionary at the root of the property list in bytes; absent when the bytes are not a
// property list or its root is something else.
std::optional<PlistValue::Dict> parsePropertyListDictionary(std::string_view bytes);

}  // namespace platform::linux_host
