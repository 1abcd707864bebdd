#include "commands/agent_control.h"

#include <utility>

#include "agents/launch_agents.h"
#include "agents/service_units.h"

namespace commands {

namespace {

Result resultOf(std::pair<bool, std::string> outcome, const char* doneTitle) {
    return {outcome.first ? Outcome::done : Outcome::failed, outcome.first ? doneTitle : "Failed",
            std::move(outcome.second)};
}

class LaunchdControl : public AgentControl {
  public:
    std::string managerName() const override { return {}; }
    std::string managerKey() const override { return {}; }
    std::string stopTitle() const override { return "Stop / unload"; }
    std::string startTitle() const override { return "Start / load"; }
    std::string stopLabelPrefix() const override { return "Unload "; }

    platform::Alert stopConfirmation(const OrvexLaunchAgent& agent) const override {
        platform::Alert confirm;
        confirm.messageText = "Unload " + agent.label + "?";
        confirm.informativeText = "Stops it and prevents KeepAlive restart.\n" + agent.plistPath;
        confirm.buttons = {"Unload", "Cancel"};
        return confirm;
    }
    Result stop(platform::Host& host, const OrvexLaunchAgent& agent) const override {
        return resultOf(LaunchAgentScanner::bootout(host, agent), "Unload");
    }
    Result start(platform::Host& host, const OrvexLaunchAgent& agent) const override {
        return resultOf(LaunchAgentScanner::bootstrap(host, agent), "Load");
    }
};

// One for each systemd manager: the row names its own.
class SystemdControl : public AgentControl {
  public:
    explicit SystemdControl(AgentManager manager) : manager_(manager) {}

    std::string managerName() const override { return ServiceUnitRows::managerName(manager_); }
    std::string managerKey() const override { return ServiceUnitRows::managerKey(manager_); }
    std::string stopTitle() const override { return "Stop"; }
    std::string startTitle() const override { return "Start"; }
    // A unit is stopped, not unloaded: its manager keeps it loaded.
    std::string stopLabelPrefix() const override { return "Stop "; }

    platform::Alert stopConfirmation(const OrvexLaunchAgent& agent) const override {
        return ServiceUnitRows::stopConfirmation(agent);
    }
    Result stop(platform::Host& host, const OrvexLaunchAgent& agent) const override {
        return resultOf(ServiceUnitRows::stop(host, agent), "Stop");
    }
    Result start(platform::Host& host, const OrvexLaunchAgent& agent) const override {
        return resultOf(ServiceUnitRows::start(host, agent), "Start");
    }

  private:
    AgentManager manager_;
};

}  // namespace

const AgentControl& controlOf(AgentManager manager) {
    static const LaunchdControl launchd;
    static const SystemdControl user(AgentManager::systemdUser);
    static const SystemdControl system(AgentManager::systemdSystem);
    switch (manager) {
        case AgentManager::launchd:
            break;
        case AgentManager::systemdUser:
            return user;
        case AgentManager::systemdSystem:
            return system;
    }
    return launchd;
}

}  // namespace commands
