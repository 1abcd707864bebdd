// The kernel's DRM client statistics (/proc/PID/fdinfo/FD of a DRM descriptor) and the facts of
// a DRM device in sysfs, as pure functions over their text so that odd contents can be tested
// and fuzzed directly. Private to the live host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_host {

// One DRM client: an open DRM file, shared by every descriptor and process that holds it.
struct DrmClient {
    std::string driver;                // drm-driver
    std::string pdev;                  // drm-pdev ("0000:03:00.0"), empty when absent
    std::optional<uint64_t> clientId;  // drm-client-id
    uint64_t localBytes = 0;           // the device's own memory: vram, local, stolen regions
    uint64_t systemBytes = 0;          // system RAM the device maps: gtt, cpu, system, memory
    bool operator==(const DrmClient&) const = default;
};

// The client an fdinfo text describes; absent unless it names its driver (every other file's
// fdinfo lacks drm-driver). Per region the resident figure counts, else the legacy
// drm-memory one, else the total: drivers print several of them for the same memory. Values
// are bytes, or KiB / MiB / GiB when the unit says so; a key whose value is not a number in
// one of these units, or does not fit 64 bits, is left out.
std::optional<DrmClient> parseDrmFdinfo(std::string_view text);

// Whether a memory region is the device's own memory (VRAM, local memory, the carve-out the
// firmware keeps) rather than system RAM mapped for it.
bool isLocalRegion(std::string_view region);

// What sysfs says about one DRM device (/sys/class/drm/cardN/device/).
struct DrmDeviceFacts {
    std::string driver;   // DRIVER= of the device's uevent
    std::string pciSlot;  // PCI_SLOT_NAME=, empty for a device on no PCI bus
    std::string pciId;    // PCI_ID= ("1002:744C"), empty when absent
    std::optional<uint64_t> vramTotal, vramUsed, visibleVramTotal, gttTotal, gttUsed;
};

// The KEY=value lines of a uevent file the facts need.
void parseUevent(std::string_view text, DrmDeviceFacts& facts);

// A sysfs number: decimal, a line end allowed.
std::optional<uint64_t> parseSysfsNumber(std::string_view text);

// Whether the device's memory is the system's RAM. A GPU on no PCI bus is part of its SoC.
// Intel's integrated GPU always sits at 00:02.0. An amdgpu APU has only a small carve-out
// (under 4 GiB, a quarter of its GTT or less) that the CPU sees whole; a card whose CPU window
// is smaller than its VRAM is a card.
bool isIntegrated(const DrmDeviceFacts& facts);

// Whether a device sleeps, from the text of its runtime power status (power/runtime_status:
// "active", "suspended", "suspending", "resuming", …) and of its PCI power state (power_state:
// "D0", "D3hot", "D3cold", …), each absent where the file is missing. A sleeping device is left
// alone: a call into it would wake it. Suspended, suspending or in D3 is asleep; anything else,
// an unknown word and missing files included, is awake.
bool isAsleep(std::optional<std::string_view> runtimeStatus,
              std::optional<std::string_view> powerState);

// A person's name for a PCI GPU from the text of pci.ids: "AMD Radeon RX 7900 XTX" from
// "Navi 31 [Radeon RX 7900 XTX]" under vendor 1002. Absent when the ids are not listed.
std::optional<std::string> pciDeviceName(std::string_view pciIds, std::string_view pciId);

// A name when pci.ids has none: the vendor's and the ids ("AMD GPU 1002:744c"), or the driver's.
std::string fallbackDeviceName(const DrmDeviceFacts& facts);

}  // namespace platform::linux_host
