// /proc/PID/smaps_rollup: the proportional figures.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto shares = parseSmapsRollup(text);
    // Each figure is the first line of its key, read as any "Key: N kB" line is.
    FUZZ_CHECK(shares.has_value() == meminfoKB(text, "Pss").has_value());
    if (!shares) return 0;
    FUZZ_CHECK(shares->totalKB == meminfoKB(text, "Pss"));
    FUZZ_CHECK(shares->residentKB == meminfoKB(text, "Rss"));
    FUZZ_CHECK(shares->anonymousKB == meminfoKB(text, "Pss_Anon"));
    FUZZ_CHECK(shares->fileKB == meminfoKB(text, "Pss_File"));
    FUZZ_CHECK(shares->sharedKB == meminfoKB(text, "Pss_Shmem"));
    return 0;
}
