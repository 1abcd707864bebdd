#include "menu/gpu_format.h"

#include <cmath>
#include <cstdio>

#include "memory/system_memory.h"
#include "platform/text.h"

namespace GpuFormat {

namespace {

constexpr const char* kIncluded = " incl. GPU";

std::string withoutLeadingBlanks(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

bool positive(double megabytes) {
    return std::isfinite(megabytes) && megabytes > 0.0;
}

// Device memory a row shows beside RAM: a few megabytes (an APU's carve-out holds some for
// every client) would only crowd the title.
constexpr double kShownBesideMB = 50.0;

double shownBeside(const OrvexProcess& p) {
    const double beside = besideMB(p);
    return beside >= kShownBesideMB ? beside : 0.0;
}

bool known(const std::optional<double>& megabytes) {
    return megabytes && platform::plausibleGpuMB(*megabytes);
}

// More devices than this make one line for the rest: the menu stays a menu on a large node.
constexpr std::size_t kMaxDeviceLines = 8;

}  // namespace

std::string deviceLine(const platform::GpuDevice& device) {
    std::string line =
        platform::text::formatted("GPU %d  ", static_cast<int>(device.index)) +
        platform::text::truncated(platform::text::visibleControls(device.name), 34, 32);
    if (known(device.usedMB) && known(device.totalMB) && *device.totalMB > 0)
        line += platform::text::formatted("  %4.1f / %.0f GB used", *device.usedMB / 1024.0,
                                          *device.totalMB / 1024.0);
    else if (known(device.usedMB))
        line += platform::text::formatted("  %4.1f GB used", *device.usedMB / 1024.0);
    if (device.integrated) line += " (shared RAM)";
    // Its figures are the last read while it was awake, if any.
    if (device.asleep) line += "  asleep";
    return line;
}

std::vector<std::string> deviceLines(const std::vector<platform::GpuDevice>& devices) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < devices.size() && i < kMaxDeviceLines; ++i)
        lines.push_back(deviceLine(devices[i]));
    if (devices.size() > kMaxDeviceLines)
        lines.push_back(platform::text::formatted(
            "\u2026 and %d more", static_cast<int>(devices.size() - kMaxDeviceLines)));
    return lines;
}

std::string problemLine(const std::string& problem) {
    return "GPU  " + platform::text::visibleControls(problem);
}

double besideMB(const OrvexProcess& p) {
    const double beside = p.gpuMemMB - p.gpuRamMB;
    return positive(beside) ? beside : 0.0;
}

std::string compactRam(const OrvexProcess& p) {
    return MemoryFormat::compact(p.memMB) + (positive(p.gpuRamMB) ? kIncluded : "");
}

std::string compactAmount(const OrvexProcess& p) {
    const double beside = shownBeside(p);
    return compactRam(p) +
           (beside > 0 ? "  \u00B7  GPU " + withoutLeadingBlanks(MemoryFormat::compact(beside))
                       : std::string());
}

std::string detailAmount(const OrvexProcess& p) {
    const double beside = shownBeside(p);
    return MemoryFormat::detail(p.memMB) + (positive(p.gpuRamMB) ? kIncluded : "") +
           (beside > 0 ? " \u00B7 GPU " + MemoryFormat::detail(beside) : std::string());
}

std::string detailsLines(const OrvexProcess& p) {
    if (!positive(p.gpuMemMB)) return {};
    std::string lines = "\nGPU memory: " + MemoryFormat::detail(p.gpuMemMB);
    if (positive(p.gpuRamMB))
        lines += " (" + MemoryFormat::detail(p.gpuRamMB) + " of it system RAM, counted above)";
    return lines;
}

std::string groupAmount(double memMB, double gpuRamMB, double besideMB) {
    return platform::text::formatted("%.1f GB", memMB / 1024.0) +
           (positive(gpuRamMB) ? kIncluded : "") +
           (positive(besideMB)
                ? platform::text::formatted("  \u00B7  GPU %.1f GB", besideMB / 1024.0)
                : std::string());
}

std::string largestLine(const OrvexProcess& p, bool gpuHolder) {
    const std::string amount =
        gpuHolder ? MemoryFormat::detail(besideMB(p)) + " GPU"
                  : MemoryFormat::detail(p.memMB) + (positive(p.gpuRamMB) ? kIncluded : "");
    return "Largest: " + amount + " \u2014 " + platform::text::visibleControls(p.displayName);
}

}  // namespace GpuFormat
