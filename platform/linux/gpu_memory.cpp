#include "platform/linux/gpu_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/linux/nvidia_library.h"
#include "platform/linux/posix.h"
#include "platform/linux/proc_reading.h"

namespace platform::linux_host {

namespace {

constexpr double kBytesPerMB = 1048576.0;
// An fdinfo text is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFdinfoBytes = 64u << 10;

// "card0" and "renderD128", not the connectors ("card0-DP-1") or control nodes.
std::optional<std::pair<int, uint64_t>> drmNode(std::string_view name) {
    for (const auto& [prefix, rank] :
         {std::pair{std::string_view("card"), 0}, std::pair{std::string_view("renderD"), 1}}) {
        if (!name.starts_with(prefix)) continue;
        if (auto number = parseUnsigned(name.substr(prefix.size()))) return {{rank, *number}};
    }
    return std::nullopt;
}

std::optional<uint64_t> sysfsNumber(const std::string& path) {
    auto text = readSmallFile(AT_FDCWD, path.c_str(), 64);
    if (!text) return std::nullopt;
    return parseSysfsNumber(*text);
}

std::string decimal(int32_t value) {
    return std::to_string(value);
}

double megabytes(uint64_t bytes) {
    return static_cast<double>(bytes) / kBytesPerMB;
}

// A device's own figure, absent when unknown or beyond any device.
std::optional<double> deviceMB(std::optional<uint64_t> bytes) {
    if (!bytes || !platform::plausibleGpuMB(megabytes(*bytes))) return std::nullopt;
    return megabytes(*bytes);
}

}  // namespace

LiveGpuMemory::LiveGpuMemory(std::string root, std::string managementLibrary,
                             std::chrono::milliseconds libraryDeadline)
    : root_(root.empty() ? std::string("/") : std::move(root)),
      managementLibrary_(std::move(managementLibrary)),
      libraryDeadline_(libraryDeadline) {}

LiveGpuMemory::~LiveGpuMemory() = default;

std::string LiveGpuMemory::underRoot(const std::string& path) const {
    if (root_ == "/") return path;
    std::string base = root_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + path;
}

std::vector<LiveGpuMemory::DrmDevice> LiveGpuMemory::drmDevices() {
    const std::string classDir = underRoot("/sys/class/drm");
    // Nodes in the order of their numbers, cards before render nodes, so that devices keep the
    // order of their cards.
    std::vector<std::pair<std::pair<int, uint64_t>, std::string>> nodes;
    {
        Dir dir(classDir);
        if (!dir.get()) return {};
        while (const dirent* entry = ::readdir(dir.get()))
            if (auto node = drmNode(entry->d_name)) nodes.emplace_back(*node, entry->d_name);
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<DrmDevice> devices;
    std::vector<std::string> keys;
    for (const auto& [order, node] : nodes) {
        const std::string deviceDir = classDir + "/" + node + "/device";
        DrmDeviceFacts facts;
        if (auto uevent = readSmallFile(AT_FDCWD, (deviceDir + "/uevent").c_str(), 4096))
            parseUevent(*uevent, facts);
        // Nodes of one device lead to the same device folder.
        std::string key = facts.pciSlot;
        if (key.empty()) {
            char* real = ::realpath(deviceDir.c_str(), nullptr);
            if (!real) continue;
            key = real;
            std::free(real);
        }
        auto known = std::find(keys.begin(), keys.end(), key);
        DrmDevice* device = nullptr;
        if (known == keys.end()) {
            keys.push_back(key);
            devices.push_back({facts, {}, {}, false});
            device = &devices.back();
        } else {
            device = &devices[static_cast<std::size_t>(known - keys.begin())];
        }
        device->nodes.push_back(node);
        if (order.first == 1) device->hasRenderNode = true;
    }
    // NVIDIA's own driver reports nothing here; its library speaks for its devices.
    std::erase_if(
        devices, [](const DrmDevice& d) { return !d.hasRenderNode || d.facts.driver == "nvidia"; });
    for (DrmDevice& device : devices) {
        const std::string dir = classDir + "/" + device.nodes.front() + "/device/";
        device.facts.vramTotal = sysfsNumber(dir + "mem_info_vram_total");
        device.facts.vramUsed = sysfsNumber(dir + "mem_info_vram_used");
        device.facts.visibleVramTotal = sysfsNumber(dir + "mem_info_vis_vram_total");
        device.facts.gttTotal = sysfsNumber(dir + "mem_info_gtt_total");
        device.facts.gttUsed = sysfsNumber(dir + "mem_info_gtt_used");
        device.name = deviceName(device);
    }
    return devices;
}

std::string LiveGpuMemory::deviceName(const DrmDevice& device) {
    const std::string dir = underRoot("/sys/class/drm/" + device.nodes.front() + "/device/");
    // Server cards carry their product name in firmware.
    if (auto product = readSmallFile(AT_FDCWD, (dir + "product_name").c_str(), 256)) {
        std::string name = *product;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        if (!name.empty()) return name;
    }
    const std::string& id = device.facts.pciId;
    if (id.empty()) return fallbackDeviceName(device.facts);
    if (auto known = names_.find(id); known != names_.end()) return known->second;
    if (!pciIdsRead_) {
        pciIdsRead_ = true;
        for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
            if ((pciIds_ = readSmallFile(AT_FDCWD, underRoot(path).c_str()))) break;
    }
    std::optional<std::string> name;
    if (pciIds_) name = pciDeviceName(*pciIds_, id);
    return names_.emplace(id, name ? *name : fallbackDeviceName(device.facts)).first->second;
}

std::map<std::pair<int32_t, std::size_t>, LiveGpuMemory::Usage> LiveGpuMemory::drmUsage(
    std::span<const int32_t> pids, const std::vector<DrmDevice>& devices) {
    std::map<std::pair<int32_t, std::size_t>, Usage> usage;
    std::unordered_map<std::string, std::size_t> byNode;
    std::unordered_map<std::string, std::size_t> bySlot;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (const std::string& node : devices[i].nodes) byNode.emplace(node, i);
        if (!devices[i].facts.pciSlot.empty()) bySlot.emplace(devices[i].facts.pciSlot, i);
    }

    // A client shared by a parent and its child counts for the lower pid, mostly the parent
    // that opened it.
    std::vector<int32_t> ordered(pids.begin(), pids.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::set<std::pair<std::size_t, uint64_t>> counted;

    const std::string proc = underRoot("/proc/");
    // The client behind one descriptor and the device it belongs to; absent when the
    // descriptor is closed by now (no fdinfo), is no DRM client or is of no device here.
    auto client = [&](const std::string& base, const std::string& fd,
                      std::string_view node) -> std::optional<std::pair<std::size_t, DrmClient>> {
        auto text = readSmallFile(AT_FDCWD, (base + "/fdinfo/" + fd).c_str(), kMaxFdinfoBytes);
        if (!text) return std::nullopt;
        auto parsed = parseDrmFdinfo(*text);
        if (!parsed) return std::nullopt;
        if (auto it = byNode.find(std::string(node)); it != byNode.end())
            return std::pair{it->second, std::move(*parsed)};
        if (auto it = bySlot.find(parsed->pdev); it != bySlot.end())
            return std::pair{it->second, std::move(*parsed)};
        return std::nullopt;
    };

    std::unordered_map<int32_t, DescriptorMemo> kept;
    char target[256];
    for (int32_t pid : ordered) {
        if (pid < 1) continue;
        const std::string base = proc + decimal(pid);
        DescriptorMemo memo;
        if (auto last = descriptors_.find(pid); last != descriptors_.end()) memo = last->second;
        std::vector<std::pair<std::size_t, DrmClient>> found;

        // Listing the descriptors is the dear part: a process is listed while it is new (when
        // programs open their GPUs), then every few samples, at a different one for each pid.
        // In between, the descriptors found last time are read again.
        bool list = memo.samples < kListEverySamples ||
                    (memo.samples + static_cast<uint32_t>(pid)) % kListEverySamples == 0;
        if (!list) {
            for (const auto& [fd, node] : memo.drmDescriptors) {
                auto read = client(base, fd, node);
                if (!read) {
                    list = true;  // closed or replaced: look again
                    break;
                }
                found.push_back(std::move(*read));
            }
        }
        if (list) {
            found.clear();
            memo.drmDescriptors.clear();
            Dir fds(base + "/fd");
            // Another user's descriptors are closed to us: nothing to count there.
            if (fds.get()) {
                const int fdsFd = ::dirfd(fds.get());
                while (const dirent* entry = ::readdir(fds.get())) {
                    if (entry->d_name[0] == '.') continue;
                    const ssize_t n = ::readlinkat(fdsFd, entry->d_name, target, sizeof target - 1);
                    if (n <= 0) continue;
                    const std::string_view link(target, static_cast<std::size_t>(n));
                    if (!link.starts_with("/dev/dri/")) continue;
                    const std::string node(link.substr(9));
                    if (auto read = client(base, entry->d_name, node)) {
                        found.push_back(std::move(*read));
                        memo.drmDescriptors.emplace_back(entry->d_name, node);
                    }
                }
            }
        }
        ++memo.samples;
        kept.emplace(pid, std::move(memo));

        for (const auto& [device, c] : found) {
            if (c.clientId && !counted.emplace(device, *c.clientId).second) continue;
            Usage& into = usage[{pid, device}];
            into.localBytes += c.localBytes;
            into.systemBytes += c.systemBytes;
        }
    }
    descriptors_ = std::move(kept);
    return usage;
}

platform::GpuSample LiveGpuMemory::sample(std::span<const int32_t> pids) {
    platform::GpuSample out;

    const std::vector<DrmDevice> devices = drmDevices();
    if (!devices.empty()) {
        const auto usage = drmUsage(pids, devices);
        std::vector<Usage> seen(devices.size());
        for (const auto& [key, u] : usage) {
            seen[key.second].localBytes += u.localBytes;
            seen[key.second].systemBytes += u.systemBytes;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const DrmDeviceFacts& f = devices[i].facts;
            platform::GpuDevice device;
            device.index = static_cast<int32_t>(out.devices.size());
            device.name = devices[i].name;
            device.source = "drm";
            device.integrated = isIntegrated(f);
            const auto vramUsed = deviceMB(f.vramUsed), vramTotal = deviceMB(f.vramTotal);
            if (vramUsed && vramTotal) {
                device.usedMB = vramUsed;
                device.totalMB = vramTotal;
                // An APU's memory is its carve-out and the GTT it maps from system RAM.
                const auto gttUsed = deviceMB(f.gttUsed), gttTotal = deviceMB(f.gttTotal);
                if (device.integrated && gttUsed && gttTotal) {
                    *device.usedMB += *gttUsed;
                    *device.totalMB += *gttTotal;
                    device.systemUsedMB = gttUsed;
                }
            } else {
                // No device figures: what its clients among the processes hold.
                const Usage& s = seen[i];
                device.usedMB = megabytes(s.localBytes + (device.integrated ? s.systemBytes : 0));
                if (device.integrated) device.systemUsedMB = megabytes(s.systemBytes);
            }
            out.devices.push_back(device);
        }
        for (const auto& [key, u] : usage) {
            platform::GpuProcessMemory p;
            p.pid = key.first;
            p.device = out.devices[key.second].index;
            p.localMB = megabytes(u.localBytes);
            p.systemMB = megabytes(u.systemBytes);
            out.processes.push_back(p);
        }
    }

    if (!nvidia_) nvidia_ = std::make_unique<NvidiaSource>(managementLibrary_, libraryDeadline_);
    if (nvidia_) {
        const NvidiaReading reading = nvidia_->read();
        if (reading.problem) out.problems.push_back("NVIDIA: " + *reading.problem);
        std::set<int32_t> wanted;
        if (!reading.devices.empty()) wanted.insert(pids.begin(), pids.end());
        for (const NvidiaDevice& d : reading.devices) {
            platform::GpuDevice device;
            device.index = static_cast<int32_t>(out.devices.size());
            device.name = d.name;
            device.source = "nvml";
            device.usedMB = deviceMB(d.usedBytes);
            device.totalMB = deviceMB(d.totalBytes);
            out.devices.push_back(device);
            // Pids of another pid namespace match no process here: they count in the
            // device's own figure only.
            for (const NvidiaProcess& p : d.processes) {
                const auto pid = static_cast<int32_t>(p.pid);
                if (p.pid == 0 || p.pid > INT32_MAX || !wanted.contains(pid)) continue;
                platform::GpuProcessMemory memory;
                memory.pid = pid;
                memory.device = device.index;
                if (p.usedBytes) memory.localMB = megabytes(*p.usedBytes);
                out.processes.push_back(memory);
            }
        }
    }
    return out;
}

}  // namespace platform::linux_host
