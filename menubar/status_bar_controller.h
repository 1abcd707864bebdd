// The status item, its menu, the refresh cycle and the menu's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collection/collector.h"
#include "collection/sample.h"
#include "commands/command.h"
#include "commands/execution.h"
#include "memory/pressure_view.h"
#include "memory/system_memory.h"
#include "menu/notices.h"
#include "platform/background.h"
#include "platform/gpu.h"
#include "platform/host.h"
#include "platform/ui.h"
#include "records/records.h"
#include "scanner/scan_pipeline.h"

class StatusBarController : public platform::MenuDelegate,
                            public platform::ActionTarget,
                            public std::enable_shared_from_this<StatusBarController> {
  public:
    // Where a refresh reads the machine (collection/collector.h).
    using Sources = collection::Sources;
    static Sources liveSources(
        ProcessScanner::RuleSet rules = ProcessScanner::RuleSet::extended,
        ProcessScanner::Identities identities = ProcessScanner::Identities::pinned) {
        return collection::liveSources(rules, identities);
    }

    // Builds the status item and menu, runs the first refresh and starts the 5-second timer.
    // Created through create() so that the timer and delayed rescans can hold it weakly.
    static std::shared_ptr<StatusBarController> create(platform::Host& host,
                                                       platform::Desktop desktop);
    static std::shared_ptr<StatusBarController> create(platform::Host& host,
                                                       platform::Desktop desktop, Sources sources);
    ~StatusBarController() override;

    // What a refresh does once its sample lands.
    struct RefreshRequest {
        // Rebuild the menu's rows; while the menu is open only the strip changes.
        bool rebuild = true;
        // Rebuild the rows even while the menu is open.
        bool force = false;
    };

    // Scans on the desktop's runner and applies the result on the main loop. One scan at a time:
    // a refresh asked for while one is running is made once that one has landed, and any number
    // of such requests make one more scan, with the strongest flags among them.
    void refresh(RefreshRequest request);
    void refresh() { refresh(RefreshRequest{}); }
    void rebuildMenu();

    // Menu delegate callbacks; each acts only on the root menu. The menu opens at once with the
    // rows of the last scan that landed; the scan asked for on opening lands while it is open
    // and, like any scan that is not forced, then updates only the strip. Closing asks for
    // another, which rebuilds the rows.
    void menuNeedsUpdate(platform::Menu& menu) override;
    void menuWillOpen(platform::Menu& menu) override;
    void menuDidClose(platform::Menu& menu) override;

    // A chosen item: the command it carries, if any.
    void perform(const platform::MenuItem& sender) override;
    void perform(const commands::Command& command);

    void refreshNow();
    // Shows a command's result when it is trouble (failed, or refused); a command that did what
    // was asked, or that the person cancelled, says nothing.
    void notify(const commands::Result& result);
    void removeFromListOptimistically(int32_t pid);
    void schedulePostQuitRescans(int32_t pid);

    std::optional<platform::Image> kvornBadgeImage(double size) const;

    // Read access for front ends and tests: the sample the menu was last made from.
    const std::shared_ptr<const collection::Sample>& sample() const { return sample_; }
    const std::vector<OrvexProcess>& processes() const { return sample_->processes; }
    const std::vector<OrvexLaunchAgent>& agents() const { return sample_->agents; }
    const platform::GpuSample& gpus() const { return sample_->gpus; }
    // The machine's memory as of the last scan, with the RAM integrated GPUs hold.
    const MemorySnapshot& memory() const { return sample_->memory; }
    const std::shared_ptr<platform::Menu>& rootMenu() const { return rootMenu_; }
    std::shared_ptr<MemoryPressureView> pressureView() const { return pressureView_.lock(); }
    bool menuIsOpen() const { return menuIsOpen_; }
    std::size_t pendingRescans() const;
    bool scanInFlight() const { return scanInFlight_; }

    static constexpr double refreshInterval = collection::kRefreshInterval;
    static constexpr double minMemMB = collection::kMinMemMB;
    // How long the status item waits for the first scan before it shows its empty forms.
    static constexpr double firstScanWait = 2.0;

  private:
    StatusBarController(platform::Host& host, platform::Desktop desktop, Sources sources);
    void start();
    void applySample(std::shared_ptr<const collection::Sample> sample, bool rebuild, bool force);
    // Shows the status item once the first scan has landed, or once waiting for it has lasted
    // long enough: a menu opened before then could only show its empty forms.
    void showStatusItem();
    platform::BackgroundRunner& background();
    platform::BackgroundRunner& commandRunner();
    // Hands the status item the colour of the strip's pressure band, for its picture.
    void showBandColor();
    void cancelMenuTracking();
    int runAlert(const platform::Alert& alert);
    // Hands the desktop the notices that are due; none while the menu is open.
    void sendNotices();

    // The handlers perform() dispatches to.
    void terminateProcess(const commands::Command& command);
    void runAgentCommand(const commands::Command& command);
    void landAgentCommand(const commands::Command& command, const commands::Result& result);
    void stopByLabel(const std::string& label);
    void showDetails(const OrvexProcess& process);
    void openDockerHelp();
    void openAM();
    void about();
    void toggleStartAtLogin();
    void quitApp();

    platform::Host& host_;
    platform::Desktop desktop_;
    platform::InlineRunner inlineRunner_;
    collection::Collector collector_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::shared_ptr<platform::Menu> rootMenu_;
    std::shared_ptr<void> refreshTimer_;
    // Never null: empty until the first scan lands.
    std::shared_ptr<const collection::Sample> sample_;
    std::vector<std::shared_ptr<platform::WorkItem>> postQuitWorkItems_;
    std::vector<std::shared_ptr<bool>> postQuitRan_;  // parallel to postQuitWorkItems_
    std::weak_ptr<MemoryPressureView> pressureView_;
    bool menuIsOpen_ = false;
    Notices::Planner notices_;
    bool scanInFlight_ = false;
    bool statusItemShown_ = false;
    std::shared_ptr<platform::WorkItem> showAnyway_;
    // The tooltip the status item holds: an unchanged one is not handed over again.
    std::string toolTip_;
    // The agents whose stop or start has not landed yet.
    commands::AgentsInFlight agentsInFlight_;
    // The refresh asked for while a scan was in flight, made once it has landed.
    std::optional<RefreshRequest> pendingRefresh_;
};
