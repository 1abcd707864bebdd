// The live machine's GPUs: DRM devices from /sys/class/drm with their clients' statistics from
// /proc/PID/fdinfo, and NVIDIA's devices from its management library when it is installed.
// Every path read is taken under the root directory, so fixtures stand in for the machine; code
// is never loaded from there: the library is the system's, or the one a test hands in.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gpu.h"
#include "platform/linux/drm_clients.h"

namespace platform::linux_host {

class NvidiaSource;

class LiveGpuMemory : public platform::GpuMemory {
  public:
    // managementLibrary goes to dlopen: the soname, so the loader finds the system's copy in
    // its own library paths, or the path of a stand-in the tests build.
    explicit LiveGpuMemory(std::string root,
                           std::string managementLibrary = std::string(kNvidiaSoname),
                           std::chrono::milliseconds libraryDeadline = std::chrono::seconds(2));
    ~LiveGpuMemory() override;
    LiveGpuMemory(const LiveGpuMemory&) = delete;
    LiveGpuMemory& operator=(const LiveGpuMemory&) = delete;

    platform::GpuSample sample(std::span<const int32_t> pids) override;

    static constexpr std::string_view kNvidiaSoname = "libnvidia-ml.so.1";

    // What is handed to dlopen for the management library, whatever the root.
    const std::string& managementLibrary() const { return managementLibrary_; }

  private:
    struct DrmDevice {
        DrmDeviceFacts facts;
        std::vector<std::string> nodes;  // "card0", "renderD128"
        std::string name;
        bool hasRenderNode = false;
    };
    // The DRM descriptors of a process found when it was last listed, and how many samples
    // have looked at it.
    struct DescriptorMemo {
        std::vector<std::pair<std::string, std::string>> drmDescriptors;  // fd, node
        uint32_t samples = 0;
    };
    static constexpr uint32_t kListEverySamples = 6;
    struct Usage {
        uint64_t localBytes = 0;
        uint64_t systemBytes = 0;
    };

    std::string underRoot(const std::string& path) const;
    // The devices that have clients to count: a render node, and a driver that reports them
    // here rather than through the management library.
    std::vector<DrmDevice> drmDevices();
    std::string deviceName(const DrmDevice& device);
    // Every client of a DRM device held by one of the pids, each client counted once.
    std::map<std::pair<int32_t, std::size_t>, Usage> drmUsage(
        std::span<const int32_t> pids, const std::vector<DrmDevice>& devices);

    std::string root_;
    std::string managementLibrary_;
    std::chrono::milliseconds libraryDeadline_;
    std::optional<std::string> pciIds_;  // read once, when a device first needs a name
    bool pciIdsRead_ = false;
    std::unordered_map<std::string, std::string> names_;       // by PCI id
    std::unordered_map<int32_t, DescriptorMemo> descriptors_;  // processes of the last sample
    std::unique_ptr<NvidiaSource> nvidia_;
};

}  // namespace platform::linux_host
