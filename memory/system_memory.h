// The machine's memory in gigabytes of 2^30 bytes, and the wording of megabyte amounts.
#pragma once

#include <optional>
#include <string>

#include "platform/gpu.h"
#include "platform/host.h"

struct MemorySnapshot {
    double usedGB = 0.0;
    double totalGB = 0.0;
    double freeGB = 0.0;
    double gpuRamGB = 0.0;  // the part of usedGB that integrated GPUs hold
    bool operator==(const MemorySnapshot&) const = default;
};

// The machine's memory beyond used and total, in MB of 2^20 bytes, in the kernel's own terms.
struct MemoryDetails {
    struct Compressed {
        double storedMB = 0.0;      // what was swapped out
        double compressedMB = 0.0;  // the RAM that holds it
        bool operator==(const Compressed&) const = default;
    };
    struct Limit {
        double maxMB = 0.0;
        std::string source;  // "container", or the name of the control group that sets it
        std::optional<double> usedMB = {};  // what that group holds now
        bool operator==(const Limit&) const = default;
    };
    std::optional<double> availableMB = {};  // MemAvailable; absent on kernels without it
    // The page cache the kernel gives back on demand (Buffers + Cached, less the shared memory
    // Cached also holds, which used memory already counts).
    double cacheMB = 0.0;
    double swapTotalMB = 0.0;
    double swapUsedMB = 0.0;
    std::optional<Compressed> zram = {};   // zram devices, summed
    std::optional<Compressed> zswap = {};  // zswap's pool
    // The control group limit that binds the program, only when it is below the total.
    std::optional<Limit> limit = {};
    bool operator==(const MemoryDetails&) const = default;
};

namespace SystemMemory {
// Never fails: unreadable statistics give (0.0, total, 0.0).
MemorySnapshot snapshot(platform::MemoryStatistics& statistics);
// With the RAM that integrated GPUs map (GTT), which the kernel's memory counts leave out.
MemorySnapshot withGpuRam(MemorySnapshot snapshot, const platform::GpuSample& gpus);
// Never fails: what cannot be read is 0 or absent; a limit at or above totalGB is none.
MemoryDetails details(platform::MemoryStatistics& statistics, double totalGB);
}  // namespace SystemMemory

namespace MemoryFormat {
std::string compact(double megabytes);  // menu rows: "%4.1f GB", "%4.0f MB", "%4.1f MB"
std::string detail(double megabytes);   // tooltips, details, alerts: "%.0f MB", "%.2f GB"
}  // namespace MemoryFormat
