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

// The two power files of a device folder (a PCI device's, or a DRM node's device link): reading
// them asks the kernel's bookkeeping, never the device.
bool deviceAsleep(const std::string& deviceDir) {
    const auto status = readSmallFile(AT_FDCWD, (deviceDir + "/power/runtime_status").c_str(), 64);
    const auto state = readSmallFile(AT_FDCWD, (deviceDir + "/power_state").c_str(), 64);
    return isAsleep(status ? std::optional<std::string_view>(*status) : std::nullopt,
                    state ? std::optional<std::string_view>(*state) : std::nullopt);
}

// "0000:41:00.0": the entries of a PCI driver's folder that are its devices.
bool isPciAddress(std::string_view name) {
    return name.size() == 12 && name[4] == ':' && name[7] == ':' && name[10] == '.';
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
        auto known = std::find_if(devices.begin(), devices.end(),
                                  [&](const DrmDevice& d) { return d.key == key; });
        DrmDevice* device = nullptr;
        if (known == devices.end()) {
            devices.push_back({facts, {}, {}, key, false, false});
            device = &devices.back();
        } else {
            device = &*known;
        }
        device->nodes.push_back(node);
        if (order.first == 1) device->hasRenderNode = true;
    }
    // NVIDIA's own driver reports nothing here; its library speaks for its devices.
    std::erase_if(
        devices, [](const DrmDevice& d) { return !d.hasRenderNode || d.facts.driver == "nvidia"; });
    for (DrmDevice& device : devices) {
        const std::string dir = classDir + "/" + device.nodes.front() + "/device";
        device.asleep = deviceAsleep(dir);
        device.name = deviceName(dir, device.facts);
        // A sleeping device's figures are not read: the last ones stand for them.
        if (device.asleep) continue;
        device.facts.vramTotal = sysfsNumber(dir + "/mem_info_vram_total");
        device.facts.vramUsed = sysfsNumber(dir + "/mem_info_vram_used");
        device.facts.visibleVramTotal = sysfsNumber(dir + "/mem_info_vis_vram_total");
        device.facts.gttTotal = sysfsNumber(dir + "/mem_info_gtt_total");
        device.facts.gttUsed = sysfsNumber(dir + "/mem_info_gtt_used");
    }
    return devices;
}

std::string LiveGpuMemory::deviceName(const std::string& deviceDir, const DrmDeviceFacts& facts) {
    // Server cards carry their product name in firmware.
    if (auto product = readSmallFile(AT_FDCWD, (deviceDir + "/product_name").c_str(), 256)) {
        std::string name = *product;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        if (!name.empty()) return name;
    }
    const std::string& id = facts.pciId;
    if (id.empty()) return fallbackDeviceName(facts);
    if (auto known = names_.find(id); known != names_.end()) return known->second;
    if (!pciIdsRead_) {
        pciIdsRead_ = true;
        for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"})
            if ((pciIds_ = readSmallFile(AT_FDCWD, underRoot(path).c_str()))) break;
    }
    std::optional<std::string> name;
    if (pciIds_) name = pciDeviceName(*pciIds_, id);
    return names_.emplace(id, name ? *name : fallbackDeviceName(facts)).first->second;
}

LiveGpuMemory::ClientIndex LiveGpuMemory::clientIndex(const std::vector<DrmDevice>& devices) {
    ClientIndex index;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (const std::string& node : devices[i].nodes) index.byNode.emplace(node, i);
        if (!devices[i].facts.pciSlot.empty()) index.bySlot.emplace(devices[i].facts.pciSlot, i);
        index.asleep.push_back(devices[i].asleep);
    }
    return index;
}

std::optional<std::pair<std::size_t, DrmClient>> LiveGpuMemory::readClient(const ClientIndex& index,
                                                                           const std::string& base,
                                                                           const std::string& fd,
                                                                           std::string_view node) {
    auto text = readSmallFile(AT_FDCWD, (base + "/fdinfo/" + fd).c_str(), kMaxFdinfoBytes);
    if (!text) return std::nullopt;
    auto parsed = parseDrmFdinfo(*text);
    if (!parsed) return std::nullopt;
    if (auto it = index.byNode.find(std::string(node)); it != index.byNode.end())
        return std::pair{it->second, std::move(*parsed)};
    if (auto it = index.bySlot.find(parsed->pdev); it != index.bySlot.end())
        return std::pair{it->second, std::move(*parsed)};
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> LiveGpuMemory::drmDescriptors(
    const std::string& base) {
    std::vector<std::pair<std::string, std::string>> out;
    Dir fds(base + "/fd");
    // Another user's descriptors are closed to us: nothing to count there.
    if (!fds.get()) return out;
    const int fdsFd = ::dirfd(fds.get());
    char target[256];
    while (const dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(fdsFd, entry->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link.starts_with("/dev/dri/")) out.emplace_back(entry->d_name, link.substr(9));
    }
    return out;
}

std::vector<std::pair<std::size_t, DrmClient>> LiveGpuMemory::clientsOf(const ClientIndex& index,
                                                                        int32_t pid,
                                                                        DescriptorMemo& memo) {
    const std::string base = underRoot("/proc/") + decimal(pid);
    // A sleeping device's clients are skipped: nothing is held on it.
    auto onSleepingDevice = [&](const std::string& node) {
        auto it = index.byNode.find(node);
        return it != index.byNode.end() && index.asleep[it->second];
    };
    std::vector<std::pair<std::size_t, DrmClient>> found;

    // Listing the descriptors is the dear part: a process is listed while it is new (when
    // programs open their GPUs), then every few samples, at a different one for each pid. In
    // between, the descriptors found last time are read again.
    bool list = memo.samples < kListEverySamples ||
                (memo.samples + static_cast<uint32_t>(pid)) % kListEverySamples == 0;
    if (!list) {
        for (const auto& [fd, node] : memo.drmDescriptors) {
            if (onSleepingDevice(node)) continue;
            auto read = readClient(index, base, fd, node);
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
        for (auto& [fd, node] : drmDescriptors(base)) {
            // Kept unread, so that it is read again as soon as its device wakes.
            if (onSleepingDevice(node)) {
                memo.drmDescriptors.emplace_back(std::move(fd), std::move(node));
                continue;
            }
            if (auto read = readClient(index, base, fd, node)) {
                found.push_back(std::move(*read));
                memo.drmDescriptors.emplace_back(std::move(fd), std::move(node));
            }
        }
    }
    ++memo.samples;
    // A client found by its PCI address rather than its node may still be a sleeping one's.
    std::erase_if(found, [&](const auto& client) { return index.asleep[client.first]; });
    return found;
}

std::map<std::pair<int32_t, std::size_t>, LiveGpuMemory::Usage> LiveGpuMemory::drmUsage(
    std::span<const int32_t> pids, const std::vector<DrmDevice>& devices) {
    const ClientIndex index = clientIndex(devices);

    // A client shared by a parent and its child counts for the lower pid, mostly the parent
    // that opened it.
    std::vector<int32_t> ordered(pids.begin(), pids.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

    std::map<std::pair<int32_t, std::size_t>, Usage> usage;
    std::set<std::pair<std::size_t, uint64_t>> counted;
    std::unordered_map<int32_t, DescriptorMemo> kept;
    for (int32_t pid : ordered) {
        if (pid < 1) continue;
        DescriptorMemo memo;
        if (auto last = descriptors_.find(pid); last != descriptors_.end()) memo = last->second;
        const auto found = clientsOf(index, pid, memo);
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

platform::GpuDevice LiveGpuMemory::drmDevice(const DrmDevice& d, const Usage& seen) const {
    const DrmDeviceFacts& f = d.facts;
    platform::GpuDevice device;
    device.name = d.name;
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
        device.usedMB = megabytes(seen.localBytes + (device.integrated ? seen.systemBytes : 0));
        if (device.integrated) device.systemUsedMB = megabytes(seen.systemBytes);
    }
    return device;
}

platform::GpuDevice LiveGpuMemory::sleeping(const std::string& key, std::string name,
                                            std::string source) const {
    platform::GpuDevice device;
    if (auto last = lastAwake_.find(key); last != lastAwake_.end()) device = last->second;
    if (device.name.empty()) device.name = std::move(name);
    device.source = std::move(source);
    // What it maps of system RAM is not known now, and no process holds it.
    device.systemUsedMB.reset();
    device.asleep = true;
    return device;
}

void LiveGpuMemory::addDrm(std::span<const int32_t> pids, platform::GpuSample& out) {
    const std::vector<DrmDevice> devices = drmDevices();
    if (devices.empty()) return;
    const auto usage = drmUsage(pids, devices);
    std::vector<Usage> seen(devices.size());
    for (const auto& [key, u] : usage) {
        seen[key.second].localBytes += u.localBytes;
        seen[key.second].systemBytes += u.systemBytes;
    }
    const auto first = static_cast<int32_t>(out.devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string key = "drm " + devices[i].key;
        platform::GpuDevice device;
        if (devices[i].asleep) {
            device = sleeping(key, devices[i].name, "drm");
            // Never seen awake: what sysfs says of it without asking it.
            if (!lastAwake_.contains(key)) device.integrated = isIntegrated(devices[i].facts);
        } else {
            device = drmDevice(devices[i], seen[i]);
            lastAwake_[key] = device;
        }
        device.index = static_cast<int32_t>(out.devices.size());
        out.devices.push_back(std::move(device));
    }
    for (const auto& [key, u] : usage) {
        platform::GpuProcessMemory p;
        p.pid = key.first;
        p.device = first + static_cast<int32_t>(key.second);
        p.localMB = megabytes(u.localBytes);
        p.systemMB = megabytes(u.systemBytes);
        out.processes.push_back(p);
    }
}

std::optional<std::vector<LiveGpuMemory::NvidiaSlot>> LiveGpuMemory::nvidiaSlots() const {
    Dir dir(underRoot("/sys/bus/pci/drivers/nvidia"));
    if (!dir.get()) return std::nullopt;
    std::vector<NvidiaSlot> slots;
    while (const dirent* entry = ::readdir(dir.get()))
        if (isPciAddress(entry->d_name)) slots.push_back({entry->d_name, false});
    std::sort(slots.begin(), slots.end(),
              [](const NvidiaSlot& a, const NvidiaSlot& b) { return a.address < b.address; });
    for (NvidiaSlot& slot : slots)
        slot.asleep = deviceAsleep(underRoot("/sys/bus/pci/devices/" + slot.address));
    return slots;
}

void LiveGpuMemory::addNvidia(std::span<const int32_t> pids, platform::GpuSample& out) {
    // The machine names NVIDIA's devices where its driver is bound; without that (no sysfs to
    // read) the library is asked for all of them, as for a device whose power state is unknown.
    const std::optional<std::vector<NvidiaSlot>> slots = nvidiaSlots();
    std::optional<std::vector<std::string>> awake;
    if (slots) {
        awake.emplace();
        for (const NvidiaSlot& slot : *slots)
            if (!slot.asleep) awake->push_back(slot.address);
    }
    if (!nvidia_) nvidia_ = std::make_unique<NvidiaSource>(managementLibrary_, libraryDeadline_);
    const NvidiaReading reading = nvidia_->read(awake);
    if (reading.problem) out.problems.push_back("NVIDIA: " + *reading.problem);

    std::set<int32_t> wanted;
    if (!reading.devices.empty()) wanted.insert(pids.begin(), pids.end());
    auto add = [&](const NvidiaDevice& d) {
        platform::GpuDevice device;
        device.index = static_cast<int32_t>(out.devices.size());
        device.name = d.name;
        device.source = "nvml";
        device.usedMB = deviceMB(d.usedBytes);
        device.totalMB = deviceMB(d.totalBytes);
        if (!d.busId.empty()) lastAwake_["nvml " + d.busId] = device;
        out.devices.push_back(device);
        // Pids of another pid namespace match no process here: they count in the device's own
        // figure only.
        for (const NvidiaProcess& p : d.processes) {
            const auto pid = static_cast<int32_t>(p.pid);
            if (p.pid == 0 || p.pid > INT32_MAX || !wanted.contains(pid)) continue;
            platform::GpuProcessMemory memory;
            memory.pid = pid;
            memory.device = device.index;
            if (p.usedBytes) memory.localMB = megabytes(*p.usedBytes);
            out.processes.push_back(memory);
        }
    };
    if (!slots) {
        for (const NvidiaDevice& d : reading.devices) add(d);
        return;
    }
    // In the order of their addresses, sleeping ones in their place.
    for (const NvidiaSlot& slot : *slots) {
        if (slot.asleep) {
            const std::string dir = underRoot("/sys/bus/pci/devices/" + slot.address);
            DrmDeviceFacts facts;
            if (auto uevent = readSmallFile(AT_FDCWD, (dir + "/uevent").c_str(), 4096))
                parseUevent(*uevent, facts);
            platform::GpuDevice device =
                sleeping("nvml " + slot.address, deviceName(dir, facts), "nvml");
            device.index = static_cast<int32_t>(out.devices.size());
            out.devices.push_back(std::move(device));
            continue;
        }
        auto d = std::find_if(reading.devices.begin(), reading.devices.end(),
                              [&](const NvidiaDevice& r) { return r.busId == slot.address; });
        if (d != reading.devices.end()) add(*d);
    }
}

platform::GpuSample LiveGpuMemory::sample(std::span<const int32_t> pids) {
    platform::GpuSample out;
    addDrm(pids, out);
    addNvidia(pids, out);
    return out;
}

}  // namespace platform::linux_host
