#include "exporter/metrics_exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "menubar/menu_composition.h"
#include "platform/text.h"

namespace exporter {

namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr double kBytesPerGB = 1073741824.0;

// The roles as labels. Rows without a role are "other", the word people use on a dashboard.
constexpr LabRole kRoles[] = {LabRole::inference, LabRole::training, LabRole::agent, LabRole::none};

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
    LabRole role;
    std::string name;
    std::string owner;
    double bytes = 0.0;
    uint64_t count = 0;
};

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
            groups.push_back({p.labRole, p.displayName, p.ownerName, 0.0, 0});
        }
        groups[it->second].bytes += p.memMB * kBytesPerMB;
        groups[it->second].count += 1;
    }
    // The map's keys point into `processes`, which outlives this function's use of them.

    auto roleRank = [](LabRole role) {
        for (std::size_t i = 0; i < std::size(kRoles); ++i)
            if (kRoles[i] == role) return i;
        return std::size(kRoles);
    };
    // NaN amounts sort last so the order stays strict and weak.
    auto key = [](double bytes) { return std::isnan(bytes) ? -INFINITY : bytes; };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        if (a.role != b.role) return roleRank(a.role) < roleRank(b.role);
        return key(a.bytes) > key(b.bytes);
    });

    std::vector<Group> kept;
    std::map<LabRole, int64_t> perRole;
    for (Group& g : groups)
        if (perRole[g.role]++ < MenuComposition::maxAI) kept.push_back(std::move(g));
    return kept;
}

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
    Writer w;
    const MachineView* m = result.machine ? &*result.machine : nullptr;

    w.family("orvex_memory_used_bytes", "gauge",
             "Memory in use: wired, application and compressed memory.");
    if (m) w.sample("orvex_memory_used_bytes", {}, number(m->sys.usedGB * kBytesPerGB));

    w.family("orvex_memory_total_bytes", "gauge", "Physical memory installed.");
    if (m) w.sample("orvex_memory_total_bytes", {}, number(m->sys.totalGB * kBytesPerGB));

    // The same share the strip's pressure band shows; no sample when the total is unknown.
    w.family("orvex_memory_pressure_ratio", "gauge", "Used share of physical memory, from 0 to 1.");
    if (m && m->sys.totalGB > 0.1)
        w.sample("orvex_memory_pressure_ratio", {},
                 number(std::clamp(m->sys.usedGB / m->sys.totalGB, 0.0, 1.0)));

    w.family("orvex_role_memory_bytes", "gauge",
             "Memory held by the listed processes of each role.");
    if (m) {
        for (LabRole role : kRoles) {
            double bytes = 0.0;
            for (const OrvexProcess& p : m->processes)
                if (p.labRole == role) bytes += p.memMB * kBytesPerMB;
            w.sample("orvex_role_memory_bytes", {{"role", roleLabel(role)}}, number(bytes));
        }
    }

    w.family("orvex_role_processes", "gauge", "Listed processes of each role.");
    if (m) {
        for (LabRole role : kRoles) {
            uint64_t count = 0;
            for (const OrvexProcess& p : m->processes)
                if (p.labRole == role) ++count;
            w.sample("orvex_role_processes", {{"role", roleLabel(role)}}, number(count));
        }
    }

    const std::vector<Group> groups = m ? mlGroups(m->processes) : std::vector<Group>();
    w.family("orvex_ml_memory_bytes", "gauge",
             "Memory of the machine-learning processes with one role, display name and owner.");
    for (const Group& g : groups)
        w.sample("orvex_ml_memory_bytes",
                 {{"role", roleLabel(g.role)}, {"name", g.name}, {"owner", g.owner}},
                 number(g.bytes));
    w.family("orvex_ml_processes", "gauge",
             "Machine-learning processes with one role, display name and owner.");
    for (const Group& g : groups)
        w.sample("orvex_ml_processes",
                 {{"role", roleLabel(g.role)}, {"name", g.name}, {"owner", g.owner}},
                 number(g.count));

    // The menu's auto-start agents: loaded or kept alive. A label found in two folders is one
    // agent to its manager; the first one listed stands for it.
    std::vector<const OrvexLaunchAgent*> agents;
    if (m) {
        for (const OrvexLaunchAgent& a : m->agents) {
            if (!a.loaded && !a.keepAlive) continue;
            bool seen = std::any_of(agents.begin(), agents.end(),
                                    [&](const OrvexLaunchAgent* b) { return b->label == a.label; });
            if (!seen) agents.push_back(&a);
        }
    }
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    w.family("orvex_agent_running", "gauge", "Whether the auto-start agent has a running process.");
    for (const OrvexLaunchAgent* a : agents)
        w.sample("orvex_agent_running", {{"agent", a->label}}, flag(a->pid.has_value()));
    w.family("orvex_agent_loaded", "gauge", "Whether the auto-start agent is loaded.");
    for (const OrvexLaunchAgent* a : agents)
        w.sample("orvex_agent_loaded", {{"agent", a->label}}, flag(a->loaded));
    w.family("orvex_agent_keep_alive", "gauge",
             "Whether the auto-start agent is restarted when it exits.");
    for (const OrvexLaunchAgent* a : agents)
        w.sample("orvex_agent_keep_alive", {{"agent", a->label}}, flag(a->keepAlive));

    // Each GPU by its place in the menu; a figure the device does not give has no sample.
    const std::vector<platform::GpuDevice> noGpus;
    const std::vector<platform::GpuDevice>& gpus = m ? m->gpus : noGpus;
    auto gpuLabels = [](const platform::GpuDevice& d, const std::string& index) {
        return Writer::Labels{{"gpu", index}, {"name", d.name}, {"source", d.source}};
    };
    // A sleeping GPU was not read: it says so, without its last figures.
    w.family("orvex_gpu_awake", "gauge",
             "Whether each GPU was awake and read; 0 while it sleeps, left alone.");
    for (const platform::GpuDevice& d : gpus)
        w.sample("orvex_gpu_awake", gpuLabels(d, std::to_string(d.index)), flag(!d.asleep));
    w.family("orvex_gpu_memory_used_bytes", "gauge", "Memory in use on each GPU.");
    for (const platform::GpuDevice& d : gpus)
        if (d.usedMB && !d.asleep)
            w.sample("orvex_gpu_memory_used_bytes", gpuLabels(d, std::to_string(d.index)),
                     number(*d.usedMB * kBytesPerMB));
    w.family("orvex_gpu_memory_total_bytes", "gauge", "Memory each GPU has.");
    for (const platform::GpuDevice& d : gpus)
        if (d.totalMB && !d.asleep)
            w.sample("orvex_gpu_memory_total_bytes", gpuLabels(d, std::to_string(d.index)),
                     number(*d.totalMB * kBytesPerMB));

    const ExporterHealth& h = result.health;
    w.family("orvex_exporter_refresh_duration_seconds", "gauge",
             "Wall time the last refresh of the machine took.");
    w.sample("orvex_exporter_refresh_duration_seconds", {}, number(h.lastRefreshSeconds));
    w.family("orvex_exporter_refreshes_total", "counter",
             "Refreshes of the machine that succeeded.");
    w.sample("orvex_exporter_refreshes_total", {}, number(h.refreshes));
    w.family("orvex_exporter_refresh_errors_total", "counter",
             "Refreshes of the machine that failed; scrapes then serve the last good one.");
    w.sample("orvex_exporter_refresh_errors_total", {}, number(h.refreshErrors));
    w.family("orvex_exporter_last_refresh_timestamp_seconds", "gauge",
             "Unix time at which the served refresh ended.");
    w.sample("orvex_exporter_last_refresh_timestamp_seconds", {}, number(h.lastSuccessUnixSeconds));
    w.family("orvex_exporter_build_info", "gauge", "The exporter's version; always 1.");
    w.sample("orvex_exporter_build_info", {{"version", result.version}}, "1");
    w.family("process_cpu_seconds_total", "counter",
             "User and system CPU time the exporter has spent.");
    w.sample("process_cpu_seconds_total", {}, number(h.cpuSeconds));
    w.family("process_resident_memory_bytes", "gauge", "The exporter's resident memory.");
    w.sample("process_resident_memory_bytes", {}, number(h.residentBytes));
    return w.take();
}

}  // namespace exporter
