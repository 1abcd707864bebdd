// The menu's commands: quit and force quit, agent unload and load, details, help, About and
// quitting the program. Each takes what it acts on from the item's represented object.
#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <utility>

#include "agents/launch_agents.h"
#include "agents/service_units.h"
#include "memory/system_memory.h"
#include "menu/gpu_format.h"
#include "menubar/branding.h"
#include "menubar/status_bar_controller.h"
#include "platform/text.h"
#include "terminator/process_terminator.h"

namespace {

constexpr const char* kDockerApp = "/Applications/Docker.app";
constexpr double kRescanDelays[] = {0.25, 1.0, 2.5};
constexpr std::size_t kDetailsCommandLineCharacters = 800;

// A copy of the represented object when it holds a T, else none.
template <typename T>
std::optional<T> represented(const platform::MenuItem& sender) {
    if (const T* value = std::any_cast<T>(&sender.represented)) return *value;
    return std::nullopt;
}

bool reportsTrouble(const std::string& title) {
    if (title == "Failed" || title == "Cannot force quit" || title == "Protected process")
        return true;
    const std::string lowered = platform::text::lower(title);
    for (const char* word : {"fail", "protect", "cannot"})
        if (platform::text::contains(lowered, word)) return true;
    return false;
}

}  // namespace

// ---- quit and force quit ----------------------------------------------------------------------

void StatusBarController::quitProcess(const platform::MenuItem& sender) {
    // The row's own record: its pid may belong to another process by now.
    const std::optional<OrvexProcess> p = represented<OrvexProcess>(sender);
    if (!p) return;
    const auto [ok, message] = ProcessTerminator::terminate(host_, {p->pid, p->startTime}, false);
    notify(ok ? "Quit" : "Failed", message);
    if (ok) {
        removeFromListOptimistically(p->pid);
        schedulePostQuitRescans(p->pid);
    } else {
        refresh(true, false);
    }
}

void StatusBarController::forceProcess(const platform::MenuItem& sender) {
    const std::optional<OrvexProcess> p = represented<OrvexProcess>(sender);
    if (!p) return;
    if (p->isProtected) {
        notify("Protected process", p->displayName + " is owned by " + p->ownerName +
                                        ".\n\nOrvex cannot force-quit it.");
        return;
    }
    platform::Alert confirm;
    confirm.messageText = "Force Quit?";
    confirm.informativeText = p->displayName + "\nPID " + std::to_string(p->pid) + "\n" +
                              MemoryFormat::detail(p->memMB) + " RAM (Activity Monitor)" +
                              "\n\nThis cannot be undone.";
    confirm.style = platform::Alert::Style::Warning;
    confirm.buttons = {"Force Quit", "Cancel"};
    if (runAlert(confirm) != platform::kFirstButtonReturn) return;

    const auto [ok, message] = ProcessTerminator::terminate(host_, {p->pid, p->startTime}, true);
    if (ok) {
        notify("Force Quit", message);
        removeFromListOptimistically(p->pid);
        schedulePostQuitRescans(p->pid);
    } else {
        notify("Cannot force quit", message);
        refresh(true, false);
    }
}

void StatusBarController::notify(const std::string& title, const std::string& message) {
    if (!reportsTrouble(title)) return;
    platform::Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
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
            if (auto self = weak.lock()) self->refresh(true, false);
        });
        postQuitWorkItems_.push_back(std::move(item));
        postQuitRan_.push_back(std::move(ran));
    }
}

// ---- launch agents ----------------------------------------------------------------------------

void StatusBarController::unloadAgent(const platform::MenuItem& sender) {
    if (const std::optional<OrvexLaunchAgent> agent = represented<OrvexLaunchAgent>(sender))
        confirmUnload(*agent);
}

void StatusBarController::unloadByLabel(const platform::MenuItem& sender) {
    const std::optional<std::string> label = represented<std::string>(sender);
    if (!label) return;
    const std::vector<OrvexLaunchAgent>& agents = sample_->agents;
    auto it = std::find_if(agents.begin(), agents.end(),
                           [&](const OrvexLaunchAgent& a) { return a.label == *label; });
    if (it == agents.end()) return;
    const OrvexLaunchAgent agent = *it;  // the refresh below replaces the sample
    confirmUnload(agent);
}

void StatusBarController::confirmUnload(const OrvexLaunchAgent& agentRef) {
    // The caller's record may live in a list or menu that the refresh below replaces.
    const OrvexLaunchAgent agent = agentRef;
    const bool unit = ServiceUnitRows::isUnitRow(agent);
    platform::Alert confirm;
    if (unit) {
        confirm = ServiceUnitRows::stopConfirmation(agent);
    } else {
        confirm.messageText = "Unload " + agent.label + "?";
        confirm.informativeText = "Stops it and prevents KeepAlive restart.\n" + agent.plistPath;
        confirm.buttons = {"Unload", "Cancel"};
    }
    if (runAlert(confirm) != platform::kFirstButtonReturn) return;

    // The command runs on the runner; the outcome is reported on the main loop.
    auto outcome = std::make_shared<std::pair<bool, std::string>>();
    background().run(
        [&host = host_, agent, unit, outcome] {
            *outcome = unit ? ServiceUnitRows::stop(host, agent)
                            : LaunchAgentScanner::bootout(host, agent);
        },
        [weak = weak_from_this(), outcome, unit, pid = agent.pid.value_or(0)] {
            auto self = weak.lock();
            if (!self) return;
            self->notify(outcome->first ? (unit ? "Stop" : "Unload") : "Failed", outcome->second);
            self->cancelMenuTracking();
            self->refresh(true, false);
            self->schedulePostQuitRescans(pid);
        });
}

void StatusBarController::loadAgent(const platform::MenuItem& sender) {
    const std::optional<OrvexLaunchAgent> agent = represented<OrvexLaunchAgent>(sender);
    if (!agent) return;
    const bool unit = ServiceUnitRows::isUnitRow(*agent);
    auto outcome = std::make_shared<std::pair<bool, std::string>>();
    background().run(
        [&host = host_, agent = *agent, unit, outcome] {
            *outcome = unit ? ServiceUnitRows::start(host, agent)
                            : LaunchAgentScanner::bootstrap(host, agent);
        },
        [weak = weak_from_this(), outcome, unit] {
            auto self = weak.lock();
            if (!self) return;
            self->notify(outcome->first ? (unit ? "Start" : "Load") : "Failed", outcome->second);
            self->cancelMenuTracking();
            self->refresh(true, false);
        });
}

// ---- details, help, About ---------------------------------------------------------------------

void StatusBarController::showDetails(const platform::MenuItem& sender) {
    const std::optional<OrvexProcess> p = represented<OrvexProcess>(sender);
    if (!p) return;
    platform::Alert alert;
    alert.messageText = p->displayName;
    alert.informativeText = "Memory: " + MemoryFormat::detail(p->memMB) +
                            "  (Activity Monitor scale)" + GpuFormat::detailsLines(*p) +
                            "\nKind: " + p->product + "\nPID: " + std::to_string(p->pid) +
                            "\nOwner: " + p->ownerName;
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
    alert.informativeText = Branding::aboutBody();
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
