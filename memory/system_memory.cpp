#include "memory/system_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"

namespace {

constexpr double kBytesPerGB = 1073741824.0;  // 2^30
constexpr double kMBPerGB = 1024.0;
constexpr double kKBPerGB = 1048576.0;

}  // namespace

namespace SystemMemory {

MemorySnapshot snapshot(platform::MemoryStatistics& statistics) {
    const double total = static_cast<double>(statistics.physicalMemoryBytes()) / kBytesPerGB;
    const auto figures = statistics.memoryFigures();
    if (!figures) return {0.0, total, 0.0};

    // Summed as doubles, so garbled figures near 2^64 can never wrap around to small ones.
    auto kb = [](std::optional<uint64_t> figure) {
        return static_cast<double>(figure.value_or(0));
    };
    // Used: what the kernel cannot give back without swapping. Memory it holds for itself and
    // cannot reclaim, anonymous memory (shared memory included: its pages live on the same lists),
    // and the compressed pool of swapped-out pages. The page cache is left out: it is handed back
    // on demand.
    const double kernel = kb(figures->unevictableKB) + kb(figures->kernelStackKB) +
                          kb(figures->pageTablesKB) + kb(figures->sUnreclaimKB);
    const double anonymous = kb(figures->activeAnonKB) + kb(figures->inactiveAnonKB);
    const double usedKB = kernel + anonymous + kb(figures->zswapKB);
    return {usedKB / kKBPerGB, total, kb(figures->memFreeKB) / kKBPerGB};
}

MemorySnapshot withGpuRam(MemorySnapshot snapshot, const platform::GpuSample& gpus) {
    double megabytes = 0.0;
    for (const platform::GpuDevice& device : gpus.devices) {
        const double held = device.systemUsedMB.value_or(0.0);
        if (device.integrated && std::isfinite(held) && held > 0) megabytes += held;
    }
    if (megabytes == 0.0) return snapshot;
    snapshot.gpuRamGB = megabytes / kMBPerGB;
    snapshot.usedGB += snapshot.gpuRamGB;
    return snapshot;
}

MemoryDetails details(platform::MemoryStatistics& statistics, double totalGB) {
    MemoryDetails out;
    auto mb = [](std::optional<uint64_t> kb) {
        return static_cast<double>(kb.value_or(0)) / 1024.0;
    };
    if (const auto figures = statistics.memoryFigures()) {
        if (figures->memAvailableKB) out.availableMB = mb(figures->memAvailableKB);
        out.cacheMB =
            std::max(0.0, mb(figures->buffersKB) + mb(figures->cachedKB) - mb(figures->shmemKB));
        out.swapTotalMB = mb(figures->swapTotalKB);
        if (figures->swapTotalKB && figures->swapFreeKB)
            out.swapUsedMB = std::max(0.0, out.swapTotalMB - mb(figures->swapFreeKB));
        if (figures->zswapKB && figures->zswappedKB && *figures->zswappedKB > 0)
            out.zswap = MemoryDetails::Compressed{mb(figures->zswappedKB), mb(figures->zswapKB)};
    }
    // A device that stores nothing is no compressed swap worth a word.
    if (const auto zram = statistics.compressedSwap(); zram && zram->storedBytes > 0)
        out.zram =
            MemoryDetails::Compressed{static_cast<double>(zram->storedBytes) / 1048576.0,
                                      static_cast<double>(zram->compressedBytes) / 1048576.0};
    if (const auto limit = statistics.memoryLimit()) {
        const double maxMB = static_cast<double>(limit->bytes) / 1048576.0;
        if (maxMB < totalGB * kMBPerGB) {
            out.limit = MemoryDetails::Limit{maxMB, limit->source};
            if (limit->usedBytes)
                out.limit->usedMB = static_cast<double>(*limit->usedBytes) / 1048576.0;
        }
    }
    return out;
}

}  // namespace SystemMemory

namespace MemoryFormat {

std::string compact(double megabytes) {
    if (megabytes >= kMBPerGB) return platform::text::formatted("%4.1f GB", megabytes / kMBPerGB);
    if (megabytes >= 10) return platform::text::formatted("%4.0f MB", megabytes);
    return platform::text::formatted("%4.1f MB", megabytes);
}

std::string detail(double megabytes) {
    if (megabytes >= kMBPerGB) return platform::text::formatted("%.2f GB", megabytes / kMBPerGB);
    return platform::text::formatted("%.0f MB", megabytes);
}

}  // namespace MemoryFormat
