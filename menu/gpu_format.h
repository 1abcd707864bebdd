// How GPU memory reads in the menu: the device lines under the System line, and the amounts of
// process rows and group headers. A process or machine without GPU memory reads exactly as
// before: every function then gives the plain RAM wording.
#pragma once

#include <string>
#include <vector>

#include "platform/gpu.h"
#include "records/records.h"

namespace GpuFormat {

// "GPU 0  AMD Radeon RX 7900 XTX  21.6 / 24 GB used"; an integrated GPU says "(shared RAM)", a
// sleeping one ends in "  asleep".
std::string deviceLine(const platform::GpuDevice& device);
// The device lines of the menu: the first eight, then "… and 3 more".
std::vector<std::string> deviceLines(const std::vector<platform::GpuDevice>& devices);
// "GPU  NVIDIA: not answering".
std::string problemLine(const std::string& problem);

// The device memory a process holds beside its RAM.
double besideMB(const OrvexProcess& p);

// The RAM figure of a row title, " incl. GPU" when an integrated GPU's memory is part of it.
std::string compactRam(const OrvexProcess& p);
// A row title's amount: the RAM figure, then "  ·  GPU 21.6 GB" for device memory of 50 MB
// or more.
std::string compactAmount(const OrvexProcess& p);
// The same in the detail wording of tooltips and submenus: "2.10 GB · GPU 21.60 GB".
std::string detailAmount(const OrvexProcess& p);
// The lines Full details adds after the memory line, empty without GPU memory.
std::string detailsLines(const OrvexProcess& p);

// A group header's amount, "%.1f GB" of the rows' memory, with the same additions.
std::string groupAmount(double memMB, double gpuRamMB, double besideMB);

// The tray tooltip's line for the largest holder: "Largest: 24.10 GB incl. GPU — name".
std::string largestLine(const OrvexProcess& p, bool gpuHolder);

}  // namespace GpuFormat
