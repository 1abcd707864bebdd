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
        std::string key;  // its PCI address, or its device folder's real path
        bool hasRenderNode = false;
        bool asleep = false;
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
    // Which device a client belongs to, by the node its descriptor opens or by the PCI address
    // its fdinfo names, and which devices sleep.
    struct ClientIndex {
        std::unordered_map<std::string, std::size_t> byNode;
        std::unordered_map<std::string, std::size_t> bySlot;
        std::vector<bool> asleep;
    };
    struct NvidiaSlot {
        std::string address;  // "0000:41:00.0"
        bool asleep = false;
    };

    std::string underRoot(const std::string& path) const;

    // The DRM devices and their clients among the pids.
    void addDrm(std::span<const int32_t> pids, platform::GpuSample& out);
    // The devices that have clients to count: a render node, and a driver that reports them
    // here rather than through the management library. A sleeping one's figures are not read.
    std::vector<DrmDevice> drmDevices();
    std::string deviceName(const std::string& deviceDir, const DrmDeviceFacts& facts);
    // Every client of a DRM device held by one of the pids, each client counted once; none of
    // a sleeping device.
    std::map<std::pair<int32_t, std::size_t>, Usage> drmUsage(
        std::span<const int32_t> pids, const std::vector<DrmDevice>& devices);
    static ClientIndex clientIndex(const std::vector<DrmDevice>& devices);
    // The clients one process holds, through the descriptors listed now or found last time.
    std::vector<std::pair<std::size_t, DrmClient>> clientsOf(const ClientIndex& index, int32_t pid,
                                                             DescriptorMemo& memo);
    // The process's descriptors of DRM nodes: fd and node ("renderD128").
    static std::vector<std::pair<std::string, std::string>> drmDescriptors(const std::string& base);
    // The client behind one descriptor and the device it belongs to; absent when the
    // descriptor is closed by now (no fdinfo), is no DRM client or is of no device here.
    static std::optional<std::pair<std::size_t, DrmClient>> readClient(const ClientIndex& index,
                                                                       const std::string& base,
                                                                       const std::string& fd,
                                                                       std::string_view node);
    platform::GpuDevice drmDevice(const DrmDevice& device, const Usage& seen) const;

    // NVIDIA's devices from its library: only those awake are asked for.
    void addNvidia(std::span<const int32_t> pids, platform::GpuSample& out);
    // The devices bound to NVIDIA's driver, by address, and whether each sleeps; absent where
    // sysfs does not list them.
    std::optional<std::vector<NvidiaSlot>> nvidiaSlots() const;

    // A sleeping device as last seen awake (its name alone if it never was), marked asleep.
    platform::GpuDevice sleeping(const std::string& key, std::string name,
                                 std::string source) const;

    std::string root_;
    std::string managementLibrary_;
    std::chrono::milliseconds libraryDeadline_;
    std::optional<std::string> pciIds_;  // read once, when a device first needs a name
    bool pciIdsRead_ = false;
    std::unordered_map<std::string, std::string> names_;       // by PCI id
    std::unordered_map<int32_t, DescriptorMemo> descriptors_;  // processes of the last sample
    // Each device as last read awake, by source and address.
    std::unordered_map<std::string, platform::GpuDevice> lastAwake_;
    std::unique_ptr<NvidiaSource> nvidia_;
};

}  // namespace platform::linux_host
