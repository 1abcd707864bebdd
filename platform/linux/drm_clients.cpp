#include "platform/linux/drm_clients.h"

#include <algorithm>
#include <map>

#include "platform/linux/proc_reading.h"

namespace platform::linux_host {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

template <typename Each>
void forEachLine(std::string_view text, Each each) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        each(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

// "<number>" or "<number> <unit>" in bytes; absent for anything else.
std::optional<uint64_t> memoryBytes(std::string_view value) {
    value = trimmed(value);
    const std::size_t digitsEnd = value.find_first_not_of("0123456789");
    const std::string_view digits = value.substr(0, digitsEnd);
    const auto number = parseUnsigned(digits);
    if (!number) return std::nullopt;
    const std::string_view unit =
        digitsEnd == std::string_view::npos ? std::string_view() : trimmed(value.substr(digitsEnd));
    unsigned shift = 0;
    if (unit.empty())
        shift = 0;
    else if (unit == "KiB")
        shift = 10;
    else if (unit == "MiB")
        shift = 20;
    else if (unit == "GiB")
        shift = 30;
    else
        return std::nullopt;
    if (shift != 0 && *number > (UINT64_MAX >> shift)) return std::nullopt;
    return *number << shift;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

struct RegionFigures {
    std::optional<uint64_t> resident, legacy, total;
};

}  // namespace

bool isLocalRegion(std::string_view region) {
    return region.starts_with("vram") || region.starts_with("local") ||
           region.starts_with("stolen");
}

std::optional<DrmClient> parseDrmFdinfo(std::string_view text) {
    DrmClient client;
    bool named = false;
    std::map<std::string, RegionFigures, std::less<>> regions;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (!key.starts_with("drm-")) return;
        if (key == "drm-driver") {
            const std::string_view name = trimmed(value);
            if (!named && !name.empty()) {
                client.driver = std::string(name);
                named = true;
            }
            return;
        }
        if (key == "drm-pdev") {
            if (client.pdev.empty()) client.pdev = std::string(trimmed(value));
            return;
        }
        if (key == "drm-client-id") {
            if (!client.clientId) client.clientId = parseUnsigned(trimmed(value));
            return;
        }
        std::optional<uint64_t> RegionFigures::*slot = nullptr;
        std::string_view region;
        for (const auto& [prefix, member] :
             {std::pair{std::string_view("drm-resident-"), &RegionFigures::resident},
              std::pair{std::string_view("drm-memory-"), &RegionFigures::legacy},
              std::pair{std::string_view("drm-total-"), &RegionFigures::total}}) {
            if (key.starts_with(prefix)) {
                slot = member;
                region = key.substr(prefix.size());
                break;
            }
        }
        if (!slot || region.empty()) return;
        const auto bytes = memoryBytes(value);
        if (!bytes) return;
        auto found = regions.find(region);
        if (found == regions.end())
            found = regions.emplace(std::string(region), RegionFigures{}).first;
        // The first line of a key counts, as the kernel prints each key once.
        if (!(found->second.*slot)) found->second.*slot = bytes;
    });
    if (!named) return std::nullopt;
    for (const auto& [region, figures] : regions) {
        const uint64_t bytes = figures.resident ? *figures.resident
                               : figures.legacy ? *figures.legacy
                                                : figures.total.value_or(0);
        uint64_t& into = isLocalRegion(region) ? client.localBytes : client.systemBytes;
        into = saturatingAdd(into, bytes);
    }
    return client;
}

void parseUevent(std::string_view text, DrmDeviceFacts& facts) {
    forEachLine(text, [&](std::string_view line) {
        line = trimmed(line);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "DRIVER")
            facts.driver = value;
        else if (key == "PCI_SLOT_NAME")
            facts.pciSlot = value;
        else if (key == "PCI_ID")
            facts.pciId = value;
    });
}

std::optional<uint64_t> parseSysfsNumber(std::string_view text) {
    return parseUnsigned(trimmed(text));
}

bool isIntegrated(const DrmDeviceFacts& facts) {
    if (facts.pciSlot.empty()) return true;
    if (facts.driver == "i915" || facts.driver == "xe") {
        // The slot without its domain: "00:02.0" on the first bus.
        const std::size_t colon = facts.pciSlot.find(':');
        return colon != std::string::npos && facts.pciSlot.substr(colon + 1) == "00:02.0";
    }
    if (facts.driver == "amdgpu") {
        if (!facts.vramTotal || !facts.gttTotal) return false;
        if (facts.visibleVramTotal && *facts.visibleVramTotal < *facts.vramTotal) return false;
        constexpr uint64_t kCarveOutLimit = uint64_t{4} << 30;
        return *facts.vramTotal < kCarveOutLimit && *facts.vramTotal <= *facts.gttTotal / 4;
    }
    return false;
}

bool isAsleep(std::optional<std::string_view> runtimeStatus,
              std::optional<std::string_view> powerState) {
    if (runtimeStatus) {
        const std::string_view status = trimmed(*runtimeStatus);
        if (status == "suspended" || status == "suspending") return true;
    }
    if (powerState) {
        const std::string_view state = trimmed(*powerState);
        if (state == "D3hot" || state == "D3cold") return true;
    }
    return false;
}

namespace {

std::string lowerHex(std::string_view id) {
    std::string out(id);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

std::string vendorShortName(std::string_view vendor) {
    if (vendor == "1002") return "AMD";
    if (vendor == "8086") return "Intel";
    if (vendor == "10de") return "NVIDIA";
    return {};
}

}  // namespace

std::optional<std::string> pciDeviceName(std::string_view pciIds, std::string_view pciId) {
    const std::size_t colon = pciId.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string vendor = lowerHex(pciId.substr(0, colon));
    const std::string device = lowerHex(pciId.substr(colon + 1));
    if (vendor.size() != 4 || device.size() != 4) return std::nullopt;

    std::optional<std::string> vendorName;
    std::optional<std::string> found;
    bool inVendor = false;
    forEachLine(pciIds, [&](std::string_view line) {
        if (found || line.empty() || line.front() == '#') return;
        if (line.front() != '\t') {
            // A vendor line: "1002  Advanced Micro Devices, Inc. [AMD/ATI]".
            inVendor = line.size() > 6 && lowerHex(line.substr(0, 4)) == vendor &&
                       (line[4] == ' ' || line[4] == '\t');
            if (inVendor) vendorName = std::string(trimmed(line.substr(4)));
            return;
        }
        if (!inVendor || line.size() < 7 || line[1] == '\t') return;
        if (lowerHex(line.substr(1, 4)) != device || (line[5] != ' ' && line[5] != '\t')) return;
        found = std::string(trimmed(line.substr(5)));
    });
    if (!found || found->empty()) return std::nullopt;

    // The marketing name in brackets reads better than the chip's code name.
    std::string name = *found;
    const std::size_t open = name.rfind('[');
    const std::size_t close = name.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
        name = name.substr(open + 1, close - open - 1);
    std::string shortVendor = vendorShortName(vendor);
    if (shortVendor.empty() && vendorName)
        shortVendor = vendorName->substr(0, vendorName->find(' '));
    if (!shortVendor.empty() && !name.starts_with(shortVendor)) name = shortVendor + " " + name;
    return name;
}

std::string fallbackDeviceName(const DrmDeviceFacts& facts) {
    if (!facts.pciId.empty()) {
        const std::string id = lowerHex(facts.pciId);
        const std::string vendor = vendorShortName(id.substr(0, id.find(':')));
        return (vendor.empty() ? std::string("GPU") : vendor + " GPU") + " " + id;
    }
    return facts.driver.empty() ? std::string("GPU") : facts.driver;
}

}  // namespace platform::linux_host
