// What the logic asks of the machine's GPUs: the devices with their memory, and the GPU memory
// each process holds on them. A machine without GPUs answers an empty sample.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// No device holds a pebibyte: a figure beyond it (an all-ones counter, 2^64 - 1 bytes) or below
// zero is garbled and reads as unknown.
inline constexpr double kMaxGpuMemoryMB = 1073741824.0;

inline bool plausibleGpuMB(double megabytes) {
    // Written so that NaN fails too.
    return megabytes >= 0.0 && megabytes <= kMaxGpuMemoryMB;
}

struct GpuDevice {
    int32_t index = 0;  // its place in the sample's list, as shown ("GPU 0")
    std::string name;
    std::optional<double> usedMB;   // absent when the device does not say
    std::optional<double> totalMB;  // absent when the device does not say
    std::string source;             // "drm" or "nvml"
    // Its memory is the system's RAM (an APU or an integrated Intel GPU): what it maps for a
    // process is RAM that process holds.
    bool integrated = false;
    // The part of usedMB that is system RAM mapped for the GPU (GTT), absent when unknown.
    std::optional<double> systemUsedMB;
    // The device is suspended and was left alone: its figures are the last ones read while it
    // was awake (none if it never was), and no process holds memory on it.
    bool asleep = false;

    bool operator==(const GpuDevice&) const = default;
};

// One process's memory on one device.
struct GpuProcessMemory {
    int32_t pid = 0;
    int32_t device = 0;             // GpuDevice::index
    std::optional<double> localMB;  // the device's own memory (VRAM); absent when unknown
    double systemMB = 0.0;          // system RAM the device maps for the process (GTT)

    bool operator==(const GpuProcessMemory&) const = default;
};

struct GpuSample {
    std::vector<GpuDevice> devices;
    std::vector<GpuProcessMemory> processes;
    // One line per source that is there but cannot answer ("NVIDIA management library: …").
    std::vector<std::string> problems;

    bool operator==(const GpuSample&) const = default;
};

class GpuMemory {
  public:
    virtual ~GpuMemory() = default;
    // The devices, and the memory the given processes hold on them. Processes outside the list
    // may be left out of the per-process part; they still count in a device's own total.
    virtual GpuSample sample(std::span<const int32_t> pids) = 0;
};

}  // namespace platform
