#include "exporter/metrics_exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/text.h"

namespace exporter {

namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr double kBytesPerGB = 1073741824.0;

// The page lists the roles in its own order, servers first, as dashboards built on it expect;
// rows without a role are "other", the word people use on a dashboard.
constexpr LabRole kPageRoles[] = {LabRole::inference, LabRole::training, LabRole::agent,
                                  LabRole::none};

std::size_t pagePlace(LabRole role) {
    for (std::size_t i = 0; i < std::size(kPageRoles); ++i)
        if (kPageRoles[i] == role) return i;
    return std::size(kPageRoles);
}

std::string_view roleLabel(LabRole role) {
    return role == LabRole::none ? std::string_view("other") : rawValue(role);
}

// Go's float parser reads these forms back exactly: the shortest text that round-trips, and
// the format's own words for the values that are not numbers.
std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::string number(uint64_t value) {
    return std::to_string(value);
}

class Writer {
  public:
    void family(std::string_view name, std::string_view type, std::string_view help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;  // our own constants: no backslash or line feed to escape
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }

    using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

    void sample(std::string_view name, const Labels& labels, const std::string& value) {
        out_ += name;
        if (!labels.empty()) {
            out_ += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i) out_ += ',';
                out_ += labels[i].first;
                out_ += "=\"";
                out_ += escapeLabelValue(labels[i].second);
                out_ += '"';
            }
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }

    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

struct Group {
    LabRole role = LabRole::none;
    std::string name;
    std::string owner;
    double bytes = 0.0;
    uint64_t count = 0;
    // What the rows' memory is made of, where the process table told it apart.
    bool hasParts = false;
    double anonymousBytes = 0.0, fileBytes = 0.0, sharedBytes = 0.0, swapBytes = 0.0;
    // The largest model file a row maps, by its name alone.
    std::string modelFile;
    double modelFileBytes = 0.0;
};

// A file name that is a model's weights: only those become a label, never a path or a library.
bool isModelFile(std::string_view name) {
    const std::string lower = platform::text::lower(name);
    for (std::string_view suffix : {".gguf", ".ggml", ".safetensors", ".bin", ".pt", ".pth",
                                    ".onnx", ".ckpt", ".npz", ".h5", ".mlmodel", ".tflite"})
        if (lower.size() > suffix.size() && std::string_view(lower).ends_with(suffix)) return true;
    return false;
}

// Rows of the same role, display name and owner become one series: replicas of a server add
// up, and a pid never reaches a label. Each role keeps as many groups as its menu section shows
// rows, the largest first, so a flood of odd names cannot flood the series count; the role
// totals still count every row.
std::vector<Group> mlGroups(const std::vector<OrvexProcess>& processes) {
    std::vector<Group> groups;
    std::map<std::tuple<LabRole, std::string_view, std::string_view>, std::size_t> index;
    for (const OrvexProcess& p : processes) {
        if (p.labRole == LabRole::none) continue;
        auto key = std::make_tuple(p.labRole, std::string_view(p.displayName),
                                   std::string_view(p.ownerName));
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, groups.size()).first;
            Group fresh;
            fresh.role = p.labRole;
            fresh.name = p.displayName;
            fresh.owner = p.ownerName;
            groups.push_back(std::move(fresh));
        }
        Group& g = groups[it->second];
        g.bytes += p.memMB * kBytesPerMB;
        g.count += 1;
        if (const auto& parts = p.memoryParts) {
            g.hasParts = true;
            g.anonymousBytes += parts->anonymousMB * kBytesPerMB;
            g.fileBytes += parts->fileMB * kBytesPerMB;
            g.sharedBytes += parts->sharedMB * kBytesPerMB;
            g.swapBytes += parts->swapMB * kBytesPerMB;
            const double fileBytes = parts->largestFileMB * kBytesPerMB;
            if (isModelFile(parts->largestFile) && fileBytes > g.modelFileBytes) {
                g.modelFile = parts->largestFile;
                g.modelFileBytes = fileBytes;
            }
        }
    }
    // The map's keys point into `processes`, which outlives this function's use of them.

    // NaN amounts sort last so the order stays strict and weak.
    auto key = [](double bytes) { return std::isnan(bytes) ? -INFINITY : bytes; };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        if (a.role != b.role) return pagePlace(a.role) < pagePlace(b.role);
        return key(a.bytes) > key(b.bytes);
    });

    std::vector<Group> kept;
    std::map<LabRole, int64_t> perRole;
    for (Group& g : groups)
        if (perRole[g.role]++ < collection::kRowsPerRoleSection) kept.push_back(std::move(g));
    return kept;
}

// What the families are written from: one refresh's sample with what the page derives of it.
struct Page {
    const collection::Sample* machine;  // null until a refresh succeeded
    const ExporterHealth& health;
    const std::string& version;
    std::vector<Group> groups;
    // The sample's auto-start agents, one per label: a label found in two folders is one agent
    // to its manager, and the first one listed stands for it.
    std::vector<const OrvexLaunchAgent*> agents;
};

Page pageOf(const RefreshResult& result) {
    Page page{result.machine.get(), result.health, result.version, {}, {}};
    if (!page.machine) return page;
    page.groups = mlGroups(page.machine->processes);
    for (const OrvexLaunchAgent* a : page.machine->autoStart) {
        bool seen = std::any_of(page.agents.begin(), page.agents.end(),
                                [&](const OrvexLaunchAgent* b) { return b->label == a->label; });
        if (!seen) page.agents.push_back(a);
    }
    return page;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

Writer::Labels gpuLabels(const platform::GpuDevice& d, const std::string& index) {
    return {{"gpu", index}, {"name", d.name}, {"source", d.source}};
}

// One family of the page: its name, type and help, and the samples it writes.
struct Family {
    std::string_view name;
    std::string_view type;
    std::string_view help;
    void (*samples)(Writer& w, std::string_view name, const Page& page);
};

void usedBytes(Writer& w, std::string_view name, const Page& p) {
    if (p.machine) w.sample(name, {}, number(p.machine->memory.usedGB * kBytesPerGB));
}

void totalBytes(Writer& w, std::string_view name, const Page& p) {
    if (p.machine) w.sample(name, {}, number(p.machine->memory.totalGB * kBytesPerGB));
}

// The same share the strip's pressure band shows; no sample when the total is unknown.
void pressureRatio(Writer& w, std::string_view name, const Page& p) {
    if (p.machine && p.machine->pressureKnown) w.sample(name, {}, number(p.machine->pressure));
}

void memoryState(Writer& w, std::string_view name, const Page& p) {
    if (p.machine) w.sample(name, {}, number(static_cast<uint64_t>(p.machine->outlook.state)));
}

// The worse of the machine's and the program's control group's; none where the kernel keeps
// no such figures.
void stallRatio(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    const pressure::Signals& s = p.machine->outlook.measured;
    if (s.someAvg10)
        w.sample(name, {{"kind", "some"}, {"window", "10"}}, number(*s.someAvg10 / 100.0));
    if (s.fullAvg10)
        w.sample(name, {{"kind", "full"}, {"window", "10"}}, number(*s.fullAvg10 / 100.0));
}

void oomKills(Writer& w, std::string_view name, const Page& p) {
    if (p.machine && p.machine->outlook.oomKillsTotal)
        w.sample(name, {}, number(*p.machine->outlook.oomKillsTotal));
}

void roleBytes(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    for (LabRole role : kPageRoles)
        w.sample(name, {{"role", roleLabel(role)}},
                 number(p.machine->totalOf(role).memMB * kBytesPerMB));
}

void roleProcesses(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    for (LabRole role : kPageRoles)
        w.sample(name, {{"role", roleLabel(role)}},
                 number(static_cast<uint64_t>(p.machine->totalOf(role).processes)));
}

void mlBytes(Writer& w, std::string_view name, const Page& p) {
    for (const Group& g : p.groups)
        w.sample(name, {{"role", roleLabel(g.role)}, {"name", g.name}, {"owner", g.owner}},
                 number(g.bytes));
}

void mlProcesses(Writer& w, std::string_view name, const Page& p) {
    for (const Group& g : p.groups)
        w.sample(name, {{"role", roleLabel(g.role)}, {"name", g.name}, {"owner", g.owner}},
                 number(g.count));
}

// A sibling of orvex_ml_memory_bytes rather than a label on it: summed by role, that family
// stays each role's footprint, and the parts overlap it (anonymous and swap are the footprint).
void mlMemoryParts(Writer& w, std::string_view name, const Page& p) {
    for (const Group& g : p.groups) {
        if (!g.hasParts) continue;
        const std::pair<std::string_view, double> kinds[] = {{"anon", g.anonymousBytes},
                                                             {"file", g.fileBytes},
                                                             {"shmem", g.sharedBytes},
                                                             {"swap", g.swapBytes}};
        for (const auto& [kind, bytes] : kinds)
            w.sample(
                name,
                {{"role", roleLabel(g.role)}, {"name", g.name}, {"owner", g.owner}, {"kind", kind}},
                number(bytes));
    }
}

void mlModelFile(Writer& w, std::string_view name, const Page& p) {
    for (const Group& g : p.groups)
        if (!g.modelFile.empty())
            w.sample(name,
                     {{"role", roleLabel(g.role)},
                      {"name", g.name},
                      {"owner", g.owner},
                      {"file", g.modelFile}},
                     number(g.modelFileBytes));
}

// The machine's memory beyond used and total, where the refresh read it.
const MemoryDetails* detailsOf(const Page& p) {
    return p.machine && p.machine->memoryParts ? &p.machine->details : nullptr;
}

void availableBytes(Writer& w, std::string_view name, const Page& p) {
    if (const MemoryDetails* d = detailsOf(p); d && d->availableMB)
        w.sample(name, {}, number(*d->availableMB * kBytesPerMB));
}

void cacheBytes(Writer& w, std::string_view name, const Page& p) {
    if (const MemoryDetails* d = detailsOf(p)) w.sample(name, {}, number(d->cacheMB * kBytesPerMB));
}

void swapUsedBytes(Writer& w, std::string_view name, const Page& p) {
    if (const MemoryDetails* d = detailsOf(p))
        w.sample(name, {}, number(d->swapUsedMB * kBytesPerMB));
}

void swapTotalBytes(Writer& w, std::string_view name, const Page& p) {
    if (const MemoryDetails* d = detailsOf(p))
        w.sample(name, {}, number(d->swapTotalMB * kBytesPerMB));
}

void compressedSwap(Writer& w, std::string_view name, const Page& p) {
    const MemoryDetails* d = detailsOf(p);
    if (!d) return;
    const std::pair<std::string_view, const std::optional<MemoryDetails::Compressed>*> stores[] = {
        {"zram", &d->zram}, {"zswap", &d->zswap}};
    for (const auto& [device, store] : stores) {
        if (!*store) continue;
        w.sample(name, {{"device", device}, {"kind", "stored"}},
                 number((*store)->storedMB * kBytesPerMB));
        w.sample(name, {{"device", device}, {"kind", "compressed"}},
                 number((*store)->compressedMB * kBytesPerMB));
    }
}

void limitBytes(Writer& w, std::string_view name, const Page& p) {
    if (const MemoryDetails* d = detailsOf(p); d && d->limit)
        w.sample(name, {{"source", d->limit->source}}, number(d->limit->maxMB * kBytesPerMB));
}

void agentRunning(Writer& w, std::string_view name, const Page& p) {
    for (const OrvexLaunchAgent* a : p.agents)
        w.sample(name, {{"agent", a->label}}, flag(a->pid.has_value()));
}

void agentLoaded(Writer& w, std::string_view name, const Page& p) {
    for (const OrvexLaunchAgent* a : p.agents)
        w.sample(name, {{"agent", a->label}}, flag(a->loaded));
}

void agentKeepAlive(Writer& w, std::string_view name, const Page& p) {
    for (const OrvexLaunchAgent* a : p.agents)
        w.sample(name, {{"agent", a->label}}, flag(a->keepAlive));
}

// A sleeping GPU was left alone, not read: it says so, and its last figures are not served.
void gpuAwake(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    for (const platform::GpuDevice& d : p.machine->gpus.devices)
        w.sample(name, gpuLabels(d, std::to_string(d.index)), flag(!d.asleep));
}

// Each GPU by its place in the menu; a figure the device does not give has no sample.
void gpuUsed(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    for (const platform::GpuDevice& d : p.machine->gpus.devices)
        if (d.usedMB && !d.asleep)
            w.sample(name, gpuLabels(d, std::to_string(d.index)), number(*d.usedMB * kBytesPerMB));
}

void gpuTotal(Writer& w, std::string_view name, const Page& p) {
    if (!p.machine) return;
    for (const platform::GpuDevice& d : p.machine->gpus.devices)
        if (d.totalMB && !d.asleep)
            w.sample(name, gpuLabels(d, std::to_string(d.index)), number(*d.totalMB * kBytesPerMB));
}

void refreshDuration(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.lastRefreshSeconds));
}

void refreshes(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.refreshes));
}

void refreshErrors(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.refreshErrors));
}

void lastRefresh(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.lastSuccessUnixSeconds));
}

void buildInfo(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {{"version", p.version}}, "1");
}

void cpuSeconds(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.cpuSeconds));
}

void residentBytes(Writer& w, std::string_view name, const Page& p) {
    w.sample(name, {}, number(p.health.residentBytes));
}

// The page in the order it is written.
constexpr Family kFamilies[] = {
    {"orvex_memory_used_bytes", "gauge", "Memory in use: wired, application and compressed memory.",
     usedBytes},
    {"orvex_memory_total_bytes", "gauge", "Physical memory installed.", totalBytes},
    {"orvex_memory_pressure_ratio", "gauge", "Used share of physical memory, from 0 to 1.",
     pressureRatio},
    {"orvex_memory_state", "gauge", "How tight memory is: 0 normal, 1 tight, 2 critical.",
     memoryState},
    {"orvex_memory_pressure_stall_ratio", "gauge",
     "Share of the last 10 seconds in which some or all tasks stalled waiting for memory.",
     stallRatio},
    {"orvex_oom_kills_total", "counter",
     "Processes the kernel ended for want of memory since boot.", oomKills},
    {"orvex_role_memory_bytes", "gauge", "Memory held by the listed processes of each role.",
     roleBytes},
    {"orvex_role_processes", "gauge", "Listed processes of each role.", roleProcesses},
    {"orvex_ml_memory_bytes", "gauge",
     "Memory of the machine-learning processes with one role, display name and owner.", mlBytes},
    {"orvex_ml_processes", "gauge",
     "Machine-learning processes with one role, display name and owner.", mlProcesses},
    {"orvex_ml_memory_parts_bytes", "gauge",
     "What the memory of the machine-learning processes with one role, display name and owner is "
     "made of: resident anonymous memory, resident pages of mapped files, resident shared memory, "
     "swap.",
     mlMemoryParts},
    {"orvex_ml_model_file_bytes", "gauge",
     "The largest model file the processes with one role, display name and owner map, resident.",
     mlModelFile},
    {"orvex_memory_available_bytes", "gauge", "Memory the kernel can give without swapping.",
     availableBytes},
    {"orvex_memory_cache_bytes", "gauge", "Page cache outside used memory, given back on demand.",
     cacheBytes},
    {"orvex_swap_used_bytes", "gauge", "Swap in use.", swapUsedBytes},
    {"orvex_swap_total_bytes", "gauge", "Swap the machine has.", swapTotalBytes},
    {"orvex_compressed_swap_bytes", "gauge",
     "Compressed swap in RAM: what it stores and the RAM that holds it.", compressedSwap},
    {"orvex_memory_limit_bytes", "gauge",
     "The memory limit of the control group the exporter runs in, where below physical memory.",
     limitBytes},
    {"orvex_agent_running", "gauge", "Whether the auto-start agent has a running process.",
     agentRunning},
    {"orvex_agent_loaded", "gauge", "Whether the auto-start agent is loaded.", agentLoaded},
    {"orvex_agent_keep_alive", "gauge", "Whether the auto-start agent is restarted when it exits.",
     agentKeepAlive},
    {"orvex_gpu_awake", "gauge", "Whether each GPU was awake and read; 0 while it sleeps.",
     gpuAwake},
    {"orvex_gpu_memory_used_bytes", "gauge", "Memory in use on each GPU.", gpuUsed},
    {"orvex_gpu_memory_total_bytes", "gauge", "Memory each GPU has.", gpuTotal},
    {"orvex_exporter_refresh_duration_seconds", "gauge",
     "Wall time the last refresh of the machine took.", refreshDuration},
    {"orvex_exporter_refreshes_total", "counter", "Refreshes of the machine that succeeded.",
     refreshes},
    {"orvex_exporter_refresh_errors_total", "counter",
     "Refreshes of the machine that failed; scrapes then serve the last good one.", refreshErrors},
    {"orvex_exporter_last_refresh_timestamp_seconds", "gauge",
     "Unix time at which the served refresh ended.", lastRefresh},
    {"orvex_exporter_build_info", "gauge", "The exporter's version; always 1.", buildInfo},
    {"process_cpu_seconds_total", "counter", "User and system CPU time the exporter has spent.",
     cpuSeconds},
    {"process_resident_memory_bytes", "gauge", "The exporter's resident memory.", residentBytes},
};

}  // namespace

std::string escapeLabelValue(std::string_view value) {
    const std::string text = platform::text::isValidUtf8(value)
                                 ? std::string(value)
                                 : platform::text::decodeLossy(value);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string exposition(const RefreshResult& result) {
    const Page page = pageOf(result);
    Writer w;
    for (const Family& f : kFamilies) {
        w.family(f.name, f.type, f.help);
        f.samples(w, f.name, page);
    }
    return w.take();
}

}  // namespace exporter
