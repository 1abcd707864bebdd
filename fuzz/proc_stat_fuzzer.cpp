// /proc/PID/stat: the start time and the parent, counted from the last ")".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::linux_host::parseStatParent;
    using platform::linux_host::parseStatStartTime;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ticks = parseStatStartTime(text);
    const auto parent = parseStatParent(text);
    if (parent) FUZZ_CHECK(*parent >= 0);
    // Whatever stands before the last ")" is the command name and cannot move the fields.
    if (text.find(')') != std::string_view::npos) {
        FUZZ_CHECK(parseStatStartTime("1 (x) y) (" + std::string(text)) == ticks);
        FUZZ_CHECK(parseStatParent("1 (x) y) (" + std::string(text)) == parent);
    } else {
        FUZZ_CHECK(!ticks);
        FUZZ_CHECK(!parent);
    }
    return 0;
}
