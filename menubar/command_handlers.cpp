// The menu's commands: quit and force quit, agent stop and start, details, help, About and
// quitting the program. Those that act on the machine go through commands/execution.h, as they
// would from any front end; the controller adds what the tray does around them (the optimistic
// removal, the rescans, the alert for trouble).
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "commands/execution.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "menu/menu_items.h"
#include "menubar/branding.h"
#include "menubar/status_bar_controller.h"
#include "platform/text.h"

namespace {

constexpr const char* kDockerApp = "/Applications/Docker.app";
constexpr double kRescanDelays[] = {0.25, 1.0, 2.5};
constexpr std::size_t kDetailsCommandLineCharacters = 800;

}  // namespace

// ---- quit and force quit ----------------------------------------------------------------------

void StatusBarController::terminateProcess(const commands::Command& command) {
    // The row's own record: its pid may belong to another process by now.
    const OrvexProcess* p = command.process();
    if (!p) return;
    const int32_t pid = p->pid;
    commands::Result result;
    if (std::optional<commands::Result> early =
            commands::check(command, desktop_.alerts, sample_ && sample_->memoryParts)) {
        result = std::move(*early);
    } else {
        result = commands::execute(host_, command);
    }
    notify(result);
    switch (result.outcome) {
        case commands::Outcome::done:
            removeFromListOptimistically(pid);
            schedulePostQuitRescans(pid);
            return;
        case commands::Outcome::failed:
            refresh();
            return;
        case commands::Outcome::refused:
        case commands::Outcome::cancelled:
            return;
    }
}

void StatusBarController::notify(const commands::Result& result) {
    if (!result.isTrouble()) return;
    platform::Alert alert;
    alert.messageText = result.title;
    alert.informativeText = result.message;
    runAlert(alert);
}

void StatusBarController::removeFromListOptimistically(int32_t pid) {
    sample_ = collection::withoutProcess(*sample_, pid);
    cancelMenuTracking();
    rebuildMenu();
}

void StatusBarController::schedulePostQuitRescans(int32_t /*pid: every rescan is a full one*/) {
    for (const auto& item : postQuitWorkItems_) item->cancel();
    postQuitWorkItems_.clear();
    postQuitRan_.clear();
    if (!desktop_.scheduler) return;
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    for (double delay : kRescanDelays) {
        auto ran = std::make_shared<bool>(false);
        auto item = desktop_.scheduler->scheduleAfter(delay, [weak, ran] {
            *ran = true;
            if (auto self = weak.lock()) self->refresh();
        });
        postQuitWorkItems_.push_back(std::move(item));
        postQuitRan_.push_back(std::move(ran));
    }
}

// ---- agents -----------------------------------------------------------------------------------

void StatusBarController::stopByLabel(const std::string& label) {
    const std::vector<OrvexLaunchAgent>& agents = sample_->agents;
    auto it = std::find_if(agents.begin(), agents.end(),
                           [&](const OrvexLaunchAgent& a) { return a.label == label; });
    if (it == agents.end()) return;
    // A copy: the refresh after the command replaces the sample.
    runAgentCommand(commands::Command::stop(*it));
}

void StatusBarController::runAgentCommand(const commands::Command& command) {
    if (!command.agent()) return;
    const OrvexLaunchAgent agent = *command.agent();
    // One command per agent at a time: a second one now would only queue behind the first.
    std::optional<commands::Result> early = agentsInFlight_.refusal(agent);
    if (!early) early = commands::check(command, desktop_.alerts, sample_ && sample_->memoryParts);
    if (early) {
        notify(*early);
        return;
    }
    agentsInFlight_.begin(agent);
    // The command waits on a child or a manager's job: it runs on the runner for commands, apart
    // from the scans, and its result is reported on the main loop.
    auto result = std::make_shared<commands::Result>();
    commandRunner().run(
        [&host = host_, command, result] { *result = commands::execute(host, command); },
        [weak = weak_from_this(), command, result, agent] {
            auto self = weak.lock();
            if (!self) return;
            self->agentsInFlight_.end(agent);
            self->landAgentCommand(command, *result);
        });
}

void StatusBarController::landAgentCommand(const commands::Command& command,
                                           const commands::Result& result) {
    notify(result);
    cancelMenuTracking();
    refresh();
    // What a stop ends may take a moment to go; a start's process shows on the next refresh.
    if (command.kind == commands::Kind::stopAgent)
        schedulePostQuitRescans(command.agent()->pid.value_or(0));
}

// ---- details, help, About ---------------------------------------------------------------------

void StatusBarController::showDetails(const OrvexProcess& process) {
    const OrvexProcess* p = &process;
    platform::Alert alert;
    alert.messageText = p->displayName;
    alert.informativeText = "Memory: " + MemoryFormat::detail(p->memMB) +
                            MenuItems::memoryFigureNote(sample_->memoryParts) +
                            GpuFormat::detailsLines(*p) + "\nKind: " + p->product +
                            "\nPID: " + std::to_string(p->pid) + "\nOwner: " + p->ownerName;
    for (const std::string& line : MenuItems::memoryBreakdown(*p))
        alert.informativeText += "\n" + line;
    if (p->isProtected) alert.informativeText += "\n\nProtected: cannot Force Quit from Orvex.";
    alert.informativeText += "\n\nCommand:\n" + platform::text::characterPrefix(
                                                    p->commandLine, kDetailsCommandLineCharacters);
    runAlert(alert);
}

void StatusBarController::openDockerHelp() {
    if (desktop_.workspace && desktop_.workspace->fileExists(kDockerApp))
        desktop_.workspace->openApplication(kDockerApp);
    platform::Alert alert;
    alert.messageText = "Quit Docker Desktop";
    alert.informativeText = "Use the Docker whale icon \u2192 Quit Docker Desktop.";
    runAlert(alert);
}

void StatusBarController::openAM() {
    if (desktop_.workspace) desktop_.workspace->openApplication(platform::kActivityMonitorPath);
}

void StatusBarController::about() {
    platform::Alert alert;
    alert.messageText = "Orvex";
    alert.informativeText = Branding::aboutBody(sample_ && sample_->memoryParts);
    alert.icon = kvornBadgeImage(48);
    runAlert(alert);
}

std::optional<platform::Image> StatusBarController::kvornBadgeImage(double size) const {
    if (!desktop_.workspace) return std::nullopt;
    for (const char* name : {"KVORNBadge", "KVORNBadge@2x"}) {
        const std::optional<std::string> path = desktop_.workspace->resourcePath(name, "png");
        if (path && desktop_.workspace->loadsAsImage(*path))
            return platform::Image{*path, size, size};
    }
    return std::nullopt;
}

void StatusBarController::toggleStartAtLogin() {
    if (!desktop_.loginItem) return;
    const bool on = !desktop_.loginItem->isEnabled();
    const std::string error = desktop_.loginItem->setEnabled(on);
    if (!error.empty()) {
        platform::Alert alert;
        alert.messageText = on ? "Orvex could not start at login" : "Orvex still starts at login";
        alert.informativeText = error;
        alert.style = platform::Alert::Style::Warning;
        runAlert(alert);
    }
    // The check mark follows the file, whatever happened.
    rebuildMenu();
}

void StatusBarController::quitApp() {
    if (desktop_.workspace) desktop_.workspace->terminateApplication();
}
