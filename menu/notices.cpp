#include "menu/notices.h"

#include <algorithm>

#include "menu/menu_composition.h"
#include "platform/text.h"

namespace Notices {

Notice stateNotice(const collection::Sample& sample, pressure::MemoryState state) {
    Notice notice;
    // The line the menu shows, for the state entered.
    notice.summary = MenuComposition::warningLine(sample).value_or("");
    if (sample.outlook.state != state || notice.summary.empty())
        notice.summary = platform::text::formatted("Memory is %s: %.1f of %.0f GB",
                                                   std::string(pressure::stateName(state)).c_str(),
                                                   sample.memory.usedGB, sample.memory.totalGB);
    notice.actions.push_back({"Show", std::nullopt});
    const OrvexProcess* row = nullptr;
    if (!sample.outlook.growing.empty()) {
        const pressure::GrowingRow& g = sample.outlook.growing.front();
        for (const OrvexProcess& p : sample.processes)
            if (p.pid == g.pid && p.startTime == g.startTime) row = &p;
    }
    if (!row) row = sample.largest;
    if (row && !row->isProtected) {
        notice.actions.push_back(
            {"Force Quit " + platform::text::truncated(row->displayName, 34, 32),
             commands::Command::forceQuit(*row)});
        if (const std::string unit = pressure::unitOf(*row); !unit.empty())
            notice.actions.push_back({"Stop " + unit, commands::Command::stopByLabel(unit)});
    }
    return notice;
}

Notice killNotice(const pressure::KillRecord& kill, int64_t now) {
    return {MenuComposition::killLine(kill, now), {{"Show", std::nullopt}}};
}

void Planner::observe(const collection::Sample& sample, double now) {
    const pressure::Outlook& o = sample.outlook;
    if (observed_ && *observed_ == now) return;
    observed_ = now;
    now_ = now;
    current_ = o.state;
    sampleTime_ = o.picture.empty() ? static_cast<int64_t>(now) : o.picture.back().time;
    if (!o.notifications) {
        pendingNotice_.reset();
        pendingKills_.clear();
        return;
    }
    if (o.rose) {
        auto& last = lastShown_[static_cast<std::size_t>(o.state)];
        // Once per crossing, and not again for the same state within the gap.
        if (!last || now - *last >= kNoticeGapSeconds) {
            pendingNotice_ = stateNotice(sample, o.state);
            pendingState_ = o.state;
        }
    }
    // A warning that waited out the menu is stale once memory is calmer than it said.
    if (pendingState_ && static_cast<int>(o.state) < static_cast<int>(*pendingState_)) {
        pendingNotice_.reset();
        pendingState_.reset();
    }
    pendingKills_.insert(pendingKills_.end(), o.newKills.begin(), o.newKills.end());
}

std::vector<Notice> Planner::take(bool menuOpen) {
    std::vector<Notice> due;
    if (menuOpen) return due;
    if (pendingNotice_ && pendingState_) {
        lastShown_[static_cast<std::size_t>(*pendingState_)] = now_;
        due.push_back(std::move(*pendingNotice_));
    }
    pendingNotice_.reset();
    pendingState_.reset();
    for (const pressure::KillRecord& kill : pendingKills_)
        due.push_back(killNotice(kill, sampleTime_));
    pendingKills_.clear();
    return due;
}

}  // namespace Notices
