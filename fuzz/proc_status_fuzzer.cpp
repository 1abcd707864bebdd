// /proc/PID/status: the memory fields and the owner, and the footprint made of them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const StatusFields fields = parseStatusFields(text);
    const double mb = footprintMB(fields);
    FUZZ_CHECK(std::isfinite(mb));
    FUZZ_CHECK(mb >= 0.0);
    // Anonymous memory plus swap is at least either part, however large the numbers.
    if (fields.rssAnonKB) FUZZ_CHECK(mb >= static_cast<double>(*fields.rssAnonKB) / 1024.0);
    if (fields.vmSwapKB) FUZZ_CHECK(mb >= static_cast<double>(*fields.vmSwapKB) / 1024.0);
    return 0;
}
