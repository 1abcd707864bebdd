// The kernel's pressure texts (stall files, vmstat, memory.events, kernel log records), the
// kill history file and the settings' [warnings] section.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pressure/kernel_texts.h"
#include "pressure/kills.h"
#include "pressure/memory_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto stall = pressure::parseStall(text)) {
        for (const double v : {stall->some.avg10, stall->some.avg60, stall->some.avg300})
            FUZZ_CHECK(v >= 0.0 && v <= 100.0);
        if (stall->full) FUZZ_CHECK(stall->full->avg10 >= 0.0 && stall->full->avg10 <= 100.0);
    }
    (void)pressure::parseVmstat(text);
    (void)pressure::parseGroupOomKills(text);
    if (const auto kill = pressure::parseKernelKill(text)) {
        FUZZ_CHECK(kill->pid > 0);
        FUZZ_CHECK(text.find(kill->command) != std::string_view::npos);
    }

    // A history read back is written and read again unchanged.
    if (const auto kills = pressure::parseHistory(text)) {
        FUZZ_CHECK(kills->size() <= pressure::kHistoryLength);
        const auto again = pressure::parseHistory(pressure::historyText(*kills));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->size() == kills->size());
    }

    std::string problems;
    const pressure::Thresholds t = pressure::parseThresholds(text, &problems);
    for (const double share :
         {t.tightAvailable, t.criticalAvailable, t.calmAvailable, t.growthMinFit})
        FUZZ_CHECK(share >= 0.0 && share <= 1.0);
    FUZZ_CHECK(std::isfinite(t.enterSeconds) && t.enterSeconds >= 0.0);
    return 0;
}
