// /proc/meminfo: single values and the figures taken from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (std::string_view key : {"MemTotal", "MemFree", "Zswap", "Active(anon)"}) {
        const auto kb = meminfoKB(text, key);
        // The first line with the key decides; lines after it do not.
        const std::string later = std::string(text) + "\n" + std::string(key) + ": 1 kB\n";
        if (kb) FUZZ_CHECK(meminfoKB(later, key) == kb);
    }

    // The one-pass reading of every figure agrees with reading each line by its key.
    const auto figures = memoryFiguresFromMeminfo(text);
    FUZZ_CHECK(figures.has_value() == meminfoKB(text, "MemFree").has_value());
    if (!figures) return 0;
    FUZZ_CHECK(figures->memTotalKB == meminfoKB(text, "MemTotal"));
    FUZZ_CHECK(figures->memFreeKB == meminfoKB(text, "MemFree"));
    FUZZ_CHECK(figures->memAvailableKB == meminfoKB(text, "MemAvailable"));
    FUZZ_CHECK(figures->cachedKB == meminfoKB(text, "Cached"));
    FUZZ_CHECK(figures->shmemKB == meminfoKB(text, "Shmem"));
    FUZZ_CHECK(figures->swapFreeKB == meminfoKB(text, "SwapFree"));
    FUZZ_CHECK(figures->activeAnonKB == meminfoKB(text, "Active(anon)"));
    FUZZ_CHECK(figures->sUnreclaimKB == meminfoKB(text, "SUnreclaim"));
    FUZZ_CHECK(figures->zswapKB == meminfoKB(text, "Zswap"));
    FUZZ_CHECK(figures->zswappedKB == meminfoKB(text, "Zswapped"));
    return 0;
}
