// /proc/PID/stat: the start time, counted from the last ")".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::linux_host::parseStatStartTime;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ticks = parseStatStartTime(text);
    // Whatever stands before the last ")" is the command name and cannot move the fields.
    if (text.find(')') != std::string_view::npos)
        FUZZ_CHECK(parseStatStartTime("1 (x) y) (" + std::string(text)) == ticks);
    else
        FUZZ_CHECK(!ticks);
    return 0;
}
