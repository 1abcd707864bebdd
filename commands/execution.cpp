#include "commands/execution.h"

#include <string>

#include "commands/agent_control.h"
#include "memory/system_memory.h"
#include "terminator/process_terminator.h"

namespace commands {

namespace {

bool confirmed(const platform::Alert& alert, platform::AlertPresenter* alerts) {
    return alerts && alerts->runModal(alert) == platform::kFirstButtonReturn;
}

Result cancelled() {
    return {Outcome::cancelled, {}, {}};
}

platform::Alert forceQuitConfirmation(const OrvexProcess& p, bool linuxWords) {
    platform::Alert confirm;
    confirm.messageText = "Force Quit?";
    // The figure is the row's own anonymous memory in RAM and swap, which names no scale on Linux.
    confirm.informativeText =
        p.displayName + "\nPID " + std::to_string(p.pid) + "\n" + MemoryFormat::detail(p.memMB) +
        (linuxWords ? " of its own in RAM and swap" : " RAM (Activity Monitor)") +
        "\n\nThis cannot be undone.";
    confirm.style = platform::Alert::Style::Warning;
    confirm.buttons = {"Force Quit", "Cancel"};
    return confirm;
}

Result terminate(platform::Host& host, const OrvexProcess& p, bool force) {
    const auto [ok, message] = ProcessTerminator::terminate(host, {p.pid, p.startTime}, force);
    if (force)
        return {ok ? Outcome::done : Outcome::failed, ok ? "Force Quit" : "Cannot force quit",
                message};
    return {ok ? Outcome::done : Outcome::failed, ok ? "Quit" : "Failed", message};
}

Result withoutTarget() {
    return {Outcome::failed, "Failed", "Nothing to act on"};
}

Result protectedProcess(const OrvexProcess& p) {
    return {Outcome::refused, "Protected process",
            p.displayName + " is owned by " + p.ownerName + ".\n\nOrvex cannot force-quit it."};
}

}  // namespace

bool actsOnMachine(Kind kind) {
    switch (kind) {
        case Kind::quitProcess:
        case Kind::forceQuitProcess:
        case Kind::stopAgent:
        case Kind::startAgent:
            return true;
        case Kind::showDetails:
        case Kind::stopAgentByLabel:
        case Kind::openDockerHelp:
        case Kind::refreshNow:
        case Kind::openActivityMonitor:
        case Kind::about:
        case Kind::toggleStartAtLogin:
        case Kind::quitApp:
            break;
    }
    return false;
}

bool mayWait(Kind kind) {
    return kind == Kind::stopAgent || kind == Kind::startAgent;
}

std::optional<Result> check(const Command& command, platform::AlertPresenter* alerts,
                            bool linuxWords) {
    switch (command.kind) {
        case Kind::forceQuitProcess: {
            const OrvexProcess* p = command.process();
            if (!p) return withoutTarget();
            if (p->isProtected) return protectedProcess(*p);
            if (!confirmed(forceQuitConfirmation(*p, linuxWords), alerts)) return cancelled();
            return std::nullopt;
        }
        case Kind::stopAgent: {
            const OrvexLaunchAgent* a = command.agent();
            if (!a) return withoutTarget();
            if (!confirmed(controlOf(*a).stopConfirmation(*a), alerts)) return cancelled();
            return std::nullopt;
        }
        case Kind::quitProcess:
            // A plain quit asks the process to end; it may refuse, so nothing is confirmed.
            if (!command.process()) return withoutTarget();
            return std::nullopt;
        case Kind::startAgent:
            if (!command.agent()) return withoutTarget();
            return std::nullopt;
        case Kind::showDetails:
        case Kind::stopAgentByLabel:
        case Kind::openDockerHelp:
        case Kind::refreshNow:
        case Kind::openActivityMonitor:
        case Kind::about:
        case Kind::toggleStartAtLogin:
        case Kind::quitApp:
            break;
    }
    return std::nullopt;
}

Result execute(platform::Host& host, const Command& command) {
    switch (command.kind) {
        case Kind::quitProcess:
        case Kind::forceQuitProcess: {
            const OrvexProcess* p = command.process();
            if (!p) return withoutTarget();
            // The owner is checked again here: execute() may be called without check().
            if (command.kind == Kind::forceQuitProcess && p->isProtected)
                return protectedProcess(*p);
            return terminate(host, *p, command.kind == Kind::forceQuitProcess);
        }
        case Kind::stopAgent:
        case Kind::startAgent: {
            const OrvexLaunchAgent* a = command.agent();
            if (!a) return withoutTarget();
            const AgentControl& control = controlOf(*a);
            return command.kind == Kind::stopAgent ? control.stop(host, *a)
                                                   : control.start(host, *a);
        }
        case Kind::showDetails:
        case Kind::stopAgentByLabel:
        case Kind::openDockerHelp:
        case Kind::refreshNow:
        case Kind::openActivityMonitor:
        case Kind::about:
        case Kind::toggleStartAtLogin:
        case Kind::quitApp:
            break;
    }
    return withoutTarget();
}

std::optional<Result> AgentsInFlight::refusal(const OrvexLaunchAgent& agent) const {
    if (!running_.count({agent.manager, agent.label})) return std::nullopt;
    return Result{Outcome::refused, "Still running",
                  "The last stop or start of " + agent.label + " has not ended yet."};
}

void AgentsInFlight::begin(const OrvexLaunchAgent& agent) {
    running_.emplace(agent.manager, agent.label);
}

void AgentsInFlight::end(const OrvexLaunchAgent& agent) {
    running_.erase({agent.manager, agent.label});
}

}  // namespace commands
