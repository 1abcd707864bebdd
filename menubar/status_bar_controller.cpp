// The controller's life: construction, the refresh cycle, the menu's open and closed states and
// the dispatch of chosen items to their handlers.
#include "menubar/status_bar_controller.h"

#include <optional>
#include <utility>

#include "memory/strip_composition.h"
#include "menu/menu_composition.h"

namespace {

constexpr const char* kInitialToolTip = "Orvex \u2014 color-coded memory pressure\nK-VORN";

}  // namespace

std::shared_ptr<StatusBarController> StatusBarController::create(platform::Host& host,
                                                                 platform::Desktop desktop) {
    return create(host, std::move(desktop), liveSources());
}

std::shared_ptr<StatusBarController> StatusBarController::create(platform::Host& host,
                                                                 platform::Desktop desktop,
                                                                 Sources sources) {
    std::shared_ptr<StatusBarController> controller(
        new StatusBarController(host, std::move(desktop), std::move(sources)));
    controller->start();
    return controller;
}

StatusBarController::StatusBarController(platform::Host& host, platform::Desktop desktop,
                                         Sources sources)
    : host_(host),
      desktop_(std::move(desktop)),
      collector_(host, std::move(sources)),
      rootMenu_(std::make_shared<platform::Menu>()),
      sample_(collection::emptySample()) {
    if (desktop_.makeStatusItem) statusItem_ = desktop_.makeStatusItem();
    if (statusItem_ && statusItem_->hasButton()) {
        statusItem_->setTitle(MenuComposition::kStatusTitle);
        statusItem_->clearImage();
        toolTip_ = kInitialToolTip;
        statusItem_->setToolTip(toolTip_);
    }
    if (statusItem_) statusItem_->setMenu(rootMenu_, this, this);
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::start() {
    refresh();
    // A scan that runs elsewhere has not landed yet: until it does, the menu holds its empty
    // forms and its commands, so a click already opens it and "Quit Orvex" is there.
    if (scanInFlight_) rebuildMenu();
    std::weak_ptr<StatusBarController> weak = weak_from_this();
    if (!scanInFlight_) {
        showStatusItem();
    } else if (desktop_.scheduler) {
        showAnyway_ = desktop_.scheduler->scheduleAfter(firstScanWait, [weak] {
            if (auto self = weak.lock()) self->showStatusItem();
        });
    }
    if (!desktop_.scheduler) return;
    refreshTimer_ = desktop_.scheduler->scheduleRepeating(refreshInterval, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void StatusBarController::rebuildMenu() {
    std::optional<bool> startAtLogin;
    if (desktop_.loginItem) startAtLogin = desktop_.loginItem->isEnabled();
    MenuComposition::Composition composed = MenuComposition::compose(*sample_, startAtLogin);
    pressureView_ = composed.pressureView;
    showBandColor();
    platform::Menu& menu = *rootMenu_;
    // Most refreshes change nothing the menu shows or carries: the front end's copy of it (a
    // menu exported to the panel, its actions and icons) is then not made again.
    const bool changed = !commands::sameRows(menu.items(), composed.items);
    menu.removeAllItems();
    for (platform::MenuItem& item : composed.items) menu.addItem(std::move(item));
    if (statusItem_ && changed) statusItem_->menuChanged();
}

platform::BackgroundRunner& StatusBarController::background() {
    return desktop_.background ? *desktop_.background : inlineRunner_;
}

platform::BackgroundRunner& StatusBarController::commandRunner() {
    return desktop_.commands ? *desktop_.commands : background();
}

void StatusBarController::refresh(RefreshRequest request) {
    if (scanInFlight_) {
        RefreshRequest next = pendingRefresh_.value_or(RefreshRequest{false, false});
        next.rebuild = next.rebuild || request.rebuild;
        next.force = next.force || request.force;
        pendingRefresh_ = next;
        return;
    }
    scanInFlight_ = true;
    auto landed = std::make_shared<std::shared_ptr<const collection::Sample>>();
    // The job reads the machine only; the host outlives every runner it is handed to.
    auto job = [collect = collector_.job(), landed] { *landed = collect(); };
    auto land = [weak = weak_from_this(), landed, request] {
        if (auto self = weak.lock())
            self->applySample(std::move(*landed), request.rebuild, request.force);
    };
    background().run(std::move(job), std::move(land));
}

void StatusBarController::applySample(std::shared_ptr<const collection::Sample> sample,
                                      bool rebuild, bool force) {
    scanInFlight_ = false;
    sample_ = std::move(sample);

    if (statusItem_ && statusItem_->hasButton()) {
        statusItem_->setTitle(MenuComposition::kStatusTitle);
        std::string toolTip = MenuComposition::statusToolTip(*sample_, refreshInterval);
        if (toolTip != toolTip_) {
            toolTip_ = std::move(toolTip);
            statusItem_->setToolTip(toolTip_);
        }
        statusItem_->setLabel(MenuComposition::statusLabel(*sample_));
    }

    if (rebuild) {
        if (!menuIsOpen_ || force) {
            rebuildMenu();
        } else {
            // The user is looking at the menu: only the strip changes under their pointer.
            applyPressureStrip(pressureView_, sample_->stripMemory,
                               MenuComposition::stripRows(*sample_),
                               MenuComposition::stripBlocks(*sample_));
            showBandColor();
        }
    }

    if (sample_->warnings) {
        if (statusItem_)
            statusItem_->setCritical(sample_->outlook.state == pressure::MemoryState::critical);
        if (!sample_->outlook.picture.empty())
            notices_.observe(*sample_, static_cast<double>(sample_->outlook.picture.back().time));
        sendNotices();
    }

    showStatusItem();
    if (pendingRefresh_) {
        const RefreshRequest next = *std::exchange(pendingRefresh_, std::nullopt);
        refresh(next);
    }
}

void StatusBarController::showStatusItem() {
    if (statusItemShown_) return;
    statusItemShown_ = true;
    if (showAnyway_) showAnyway_->cancel();
    if (statusItem_) statusItem_->setVisible(true);
}

void StatusBarController::menuNeedsUpdate(platform::Menu& menu) {
    if (&menu != rootMenu_.get()) return;
    refresh();
}

void StatusBarController::menuWillOpen(platform::Menu& menu) {
    if (&menu != rootMenu_.get()) return;
    menuIsOpen_ = true;
}

void StatusBarController::menuDidClose(platform::Menu& menu) {
    if (&menu != rootMenu_.get()) return;
    menuIsOpen_ = false;
    // What fell due while the menu was open goes now.
    sendNotices();
    refresh();
}

void StatusBarController::sendNotices() {
    std::vector<Notices::Notice> due = notices_.take(menuIsOpen_);
    if (!desktop_.notifier) return;
    for (Notices::Notice& notice : due) {
        platform::Notifier::Notice shown;
        shown.summary = notice.summary;
        for (std::size_t i = 0; i < notice.actions.size(); ++i)
            shown.actions.push_back({std::to_string(i), notice.actions[i].label});
        // The action runs the menu's own command: Force Quit asks the same confirmation and
        // checks the same identity as the row's item does.
        auto onAction = [weak = weak_from_this(),
                         actions = std::move(notice.actions)](const std::string& key) {
            auto self = weak.lock();
            if (!self) return;
            for (std::size_t i = 0; i < actions.size(); ++i) {
                if (key != std::to_string(i)) continue;
                if (actions[i].command)
                    self->perform(*actions[i].command);
                else if (self->statusItem_)
                    self->statusItem_->showMenu();
            }
        };
        desktop_.notifier->show(shown, std::move(onAction));
    }
}

void StatusBarController::refreshNow() {
    refresh({.rebuild = true, .force = true});
}

void StatusBarController::perform(const platform::MenuItem& sender) {
    // Handlers rebuild the menu, which destroys the item the front end handed in: the command
    // is a copy.
    if (const std::optional<commands::Command> command = commands::fromMenuItem(sender))
        perform(*command);
}

void StatusBarController::perform(const commands::Command& command) {
    using commands::Kind;
    switch (command.kind) {
        case Kind::quitProcess:
        case Kind::forceQuitProcess:
            return terminateProcess(command);
        case Kind::stopAgent:
        case Kind::startAgent:
            return runAgentCommand(command);
        case Kind::stopAgentByLabel:
            if (const std::string* label = command.label()) stopByLabel(*label);
            return;
        case Kind::showDetails:
            if (const OrvexProcess* p = command.process()) showDetails(*p);
            return;
        case Kind::openDockerHelp:
            return openDockerHelp();
        case Kind::refreshNow:
            return refreshNow();
        case Kind::openActivityMonitor:
            return openAM();
        case Kind::about:
            return about();
        case Kind::toggleStartAtLogin:
            return toggleStartAtLogin();
        case Kind::quitApp:
            return quitApp();
    }
}

std::size_t StatusBarController::pendingRescans() const {
    std::size_t pending = 0;
    for (std::size_t i = 0; i < postQuitWorkItems_.size(); ++i)
        if (!postQuitWorkItems_[i]->isCancelled() && !*postQuitRan_[i]) ++pending;
    return pending;
}

void StatusBarController::showBandColor() {
    const std::shared_ptr<MemoryPressureView> view = pressureView_.lock();
    if (view && statusItem_ && statusItem_->hasButton())
        statusItem_->setBandColor(MemoryPressureView::bandColor(view->pressure));
}

void StatusBarController::cancelMenuTracking() {
    if (statusItem_) statusItem_->cancelTracking();
}

int StatusBarController::runAlert(const platform::Alert& alert) {
    // Without a presenter nothing can be confirmed: answer as if the alert was dismissed.
    if (!desktop_.alerts) return platform::kFirstButtonReturn + 1;
    return desktop_.alerts->runModal(alert);
}
