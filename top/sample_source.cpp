#include "top/sample_source.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "agents/launch_agents.h"
#include "memory/process_color.h"
#include "memory/system_memory.h"
#include "menubar/menu_composition.h"
#include "menubar/status_bar_controller.h"
#include "platform/text.h"
#include "scanner/gpu_usage.h"

namespace top_source {

namespace {

top_model::Rgb rgbOf(const platform::Color& color) {
    const platform::Color::Rgb8 c = color.rgb8();
    return {static_cast<uint8_t>(c.red), static_cast<uint8_t>(c.green),
            static_cast<uint8_t>(c.blue)};
}

// The parent pid from /proc/PID/stat (the field after the state, past the name's last ")"),
// 0 when it cannot be read.
int32_t parentOf(const std::string& root, int32_t pid) {
    std::ifstream in(platform::text::underRoot(root, "/proc/" + std::to_string(pid) + "/stat"));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent <= 0 || parent > INT32_MAX) return 0;
    return static_cast<int32_t>(parent);
}

}  // namespace

struct SampleSource::Impl {
    platform::Host& host;
    std::string root;
    StatusBarController::Sources sources;
};

SampleSource::SampleSource(platform::Host& host, std::string root, bool coreRules)
    : impl_(new Impl{host, std::move(root),
                     // Rows keep their start times: a command checks it is the same process.
                     StatusBarController::liveSources(coreRules ? ProcessScanner::RuleSet::core
                                                                : ProcessScanner::RuleSet::extended,
                                                      ProcessScanner::Identities::pinned)}) {}

SampleSource::~SampleSource() = default;

top_model::Sample SampleSource::next() {
    platform::Host& host = impl_->host;
    // The refresh the tray's controller runs, step for step.
    std::vector<OrvexProcess> processes =
        impl_->sources.scanProcesses(host, StatusBarController::minMemMB);
    std::vector<int32_t> pids;
    pids.reserve(processes.size());
    for (const OrvexProcess& p : processes) pids.push_back(p.pid);
    const platform::GpuSample gpus = impl_->sources.scanGpus(host, pids);
    ProcessScanner::addGpuMemory(processes, gpus);
    std::vector<OrvexLaunchAgent> agents;
    for (OrvexLaunchAgent& agent : impl_->sources.scanAgents(host))
        if (LaunchAgentScanner::isInteresting(agent) || agent.keepAlive)
            agents.push_back(std::move(agent));
    const MemorySnapshot memory = SystemMemory::withGpuRam(SystemMemory::snapshot(host), gpus);

    top_model::Sample sample;
    // The menu's own lines and strip, so both read the same.
    const MenuComposition::Composition menu =
        MenuComposition::compose({processes, agents, memory, gpus, std::nullopt});
    for (std::size_t i = 1; i < menu.items.size() && !menu.items[i].separator; ++i)
        sample.summaryLines.push_back(menu.items[i].title);
    if (menu.pressureView) {
        sample.pressure = menu.pressureView->pressure;
        for (const auto& s : menu.pressureView->segments)
            sample.strip.push_back(
                {s.fraction, s.color ? rgbOf(*s.color) : top_model::Rgb{128, 128, 128}, s.label});
    }
    sample.band = rgbOf(MemoryPressureView::bandColor(sample.pressure));

    for (const OrvexProcess* p : MenuComposition::largestFirst(processes)) {
        sample.processes.push_back(*p);
        const platform::ColorRef color = ProcessColor::color(*p);
        sample.colors.push_back(color ? rgbOf(*color) : top_model::Rgb{128, 128, 128});
        sample.parents.push_back(parentOf(impl_->root, p->pid));
    }
    sample.agents = std::move(agents);
    return sample;
}

}  // namespace top_source
