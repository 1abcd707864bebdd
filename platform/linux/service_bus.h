// The machine's service managers over D-Bus: systemd's user manager (its private socket, else
// the session bus) and its system manager (the system bus), read and commanded with sd-bus.
// Every call has a deadline; a manager that is not there gives no units and no error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_managers.h"

namespace platform::linux_host {

class SystemdBus : public platform::ServiceManagers {
  public:
    SystemdBus();
    ~SystemdBus() override;
    SystemdBus(const SystemdBus&) = delete;
    SystemdBus& operator=(const SystemdBus&) = delete;

    std::vector<platform::ServiceUnit> serviceUnits(
        const std::function<bool(const platform::ServiceUnit&)>& wanted) override;
    platform::UnitJobOutcome runUnitCommand(platform::ServiceManagerKind manager,
                                            const std::string& unit,
                                            platform::UnitCommand command) override;
    // Ends every command's wait at once, and every later command before it starts: for
    // quitting. The jobs already queued stay with their managers.
    void cancelCommands();

    // Called between a manager's unit listing and the reads of its units' properties, so a
    // test can take the manager away mid-scan.
    std::function<void(platform::ServiceManagerKind)> afterListingForTesting;

    // What the last scan spent on each manager's calls: calls sent and their wall time.
    struct QueryCost {
        int calls = 0;
        double wallSeconds = 0.0;
    };
    QueryCost lastQueryCost(platform::ServiceManagerKind manager) const;

    struct Manager;

  private:
    mutable std::mutex mutex_;  // the scan connections and what is known of their units
    std::unique_ptr<Manager> user_;
    std::unique_ptr<Manager> system_;
    std::atomic<bool> commandsCancelled_{false};
};

}  // namespace platform::linux_host
