#include "pressure/watch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

namespace pressure {

Watch::Watch(Thresholds thresholds, std::function<void(const std::string&)> report,
             Observations observations)
    : thresholds_(thresholds),
      report_(std::move(report)),
      observations_(observations),
      states_(thresholds),
      growth_(thresholds) {}

void Watch::loadHistory(platform::StateStore* store) {
    loaded_ = true;
    if (!store) return;
    auto text = store->read(kHistoryFile);
    if (!text) return;
    auto kills = parseHistory(*text);
    if (!kills) {
        store->setAside(kHistoryFile);
        if (report_)
            report_("orvex: the kill history could not be read; set aside, starting afresh");
        return;
    }
    history_ = std::move(*kills);
}

void Watch::keepHistory(platform::StateStore* store) {
    if (!store || saveFailed_) return;
    // Another front end (the tray beside the exporter) may have written the same kill since:
    // take what the file holds and add what it lacks.
    if (auto text = store->read(kHistoryFile)) {
        if (auto kept = parseHistory(*text)) {
            for (const KillRecord& mine : history_) {
                const bool there =
                    std::any_of(kept->begin(), kept->end(), [&](const KillRecord& k) {
                        return k.pid == mine.pid && k.startTime == mine.startTime &&
                               k.displayName == mine.displayName &&
                               std::abs(k.time - mine.time) <= 60;
                    });
                if (!there) kept->push_back(mine);
            }
            std::stable_sort(
                kept->begin(), kept->end(),
                [](const KillRecord& a, const KillRecord& b) { return a.time < b.time; });
            if (kept->size() > kHistoryLength)
                kept->erase(kept->begin(), kept->end() - kHistoryLength);
            history_ = std::move(*kept);
        }
    }
    const std::string error = store->write(kHistoryFile, historyText(history_));
    if (error.empty()) return;
    // Once: the history is lost, the warnings are not.
    saveFailed_ = true;
    if (report_) report_("orvex: the kill history is not kept: " + error);
}

Outlook Watch::observe(platform::Host& host, const std::vector<OrvexProcess>& listed,
                       const MachineFigures& figures, double now) {
    std::lock_guard lock(mutex_);
    // Rows read without their start times (front ends that never signal) get them here: a ring
    // and a victim are one process, not whatever holds the pid later.
    // The rows are copied only then: the tray's rows carry their start times already.
    // A watch asked once compares nothing later: its rows need no start times.
    std::vector<OrvexProcess> pinned;
    const bool unpinned = observations_ == Observations::many &&
                          std::any_of(listed.begin(), listed.end(),
                                      [](const OrvexProcess& row) { return !row.startTime; });
    if (unpinned) {
        pinned = listed;
        for (OrvexProcess& row : pinned)
            if (!row.startTime) row.startTime = host.startTime(row.pid);
    }
    const std::vector<OrvexProcess>& rows = unpinned ? pinned : listed;
    platform::StateStore* store = host.stateStore();
    if (!loaded_) loadHistory(store);

    Outlook outlook;
    outlook.growthWindowSeconds = thresholds_.growthWindowSeconds;
    outlook.notifications = thresholds_.notifications;
    const platform::PressureTexts texts = host.pressureTexts();
    if (texts.systemStall) outlook.systemStall = parseStall(*texts.systemStall);
    if (texts.groupStall) outlook.groupStall = parseStall(*texts.groupStall);
    const VmCounters vm = texts.vmstat ? parseVmstat(*texts.vmstat) : VmCounters{};
    const std::optional<uint64_t> groupKills =
        texts.groupEvents ? parseGroupOomKills(*texts.groupEvents) : std::nullopt;
    outlook.oomKillsTotal = vm.oomKill;

    // ---- signals: the worse of the machine's and the group's ----
    Signals& s = outlook.measured;
    for (const auto& stall : {outlook.systemStall, outlook.groupStall}) {
        if (!stall) continue;
        s.someAvg10 = std::max(s.someAvg10.value_or(0.0), stall->some.avg10);
        if (stall->full) s.fullAvg10 = std::max(s.fullAvg10.value_or(0.0), stall->full->avg10);
    }
    if (figures.availableMB && figures.totalMB > 0.0)
        s.availableShare = std::clamp(*figures.availableMB / figures.totalMB, 0.0, 1.0);
    std::optional<double> groupUsedMB;
    if (texts.groupUsage) {
        uint64_t bytes = 0;
        const std::string& usage = *texts.groupUsage;
        const char* end = usage.data() + usage.find_last_not_of(" \n") + 1;
        auto [stop, error] = std::from_chars(usage.data(), end, bytes);
        if (error == std::errc{} && stop == end)
            groupUsedMB = static_cast<double>(bytes) / (1024.0 * 1024.0);
    }
    const bool limited = figures.limitMB && *figures.limitMB > 0.0 && groupUsedMB;
    if (limited) {
        const double share = std::clamp(1.0 - *groupUsedMB / *figures.limitMB, 0.0, 1.0);
        s.availableShare = std::min(s.availableShare.value_or(1.0), share);
    }
    if (figures.swapTotalMB > 0.0)
        s.swapUsedShare = std::clamp(figures.swapUsedMB / figures.swapTotalMB, 0.0, 1.0);
    if (vm.swapIns && lastSwapIns_ && *vm.swapIns >= *lastSwapIns_ && now > lastSeconds_)
        s.swapInsPerSecond =
            static_cast<double>(*vm.swapIns - *lastSwapIns_) / (now - lastSeconds_);

    const MemoryState before = states_.state();
    outlook.state = states_.update(now, s);
    outlook.rose = static_cast<int>(outlook.state) > static_cast<int>(before);

    // ---- growth ----
    std::vector<std::pair<platform::ProcessIdentity, double>> sizes;
    sizes.reserve(rows.size());
    for (const OrvexProcess& row : rows) sizes.push_back({{row.pid, row.startTime}, row.memMB});
    // Rows that left the list keep their rings while they live.
    std::vector<platform::ProcessIdentity> alive;
    // And a row that only fell below the list's floor is not a victim.
    std::vector<const OrvexProcess*> left;
    std::set<std::pair<int32_t, uint64_t>> listedNow;
    for (const OrvexProcess& row : rows) listedNow.insert({row.pid, row.startTime.value_or(0)});
    for (const OrvexProcess& row : lastRows_) {
        // Only the rows that left the list are looked up.
        if (listedNow.contains({row.pid, row.startTime.value_or(0)})) continue;
        auto start = host.startTime(row.pid);
        if (!start || start != row.startTime) continue;
        alive.push_back({row.pid, row.startTime});
        left.push_back(&row);
    }
    for (const auto& mark : growth_.update(now, sizes, alive)) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const OrvexProcess& r) {
            return r.pid == mark.process.pid && r.startTime == mark.process.startTime;
        });
        if (row == rows.end()) continue;
        outlook.growing.push_back(
            {row->pid, row->startTime, row->displayName, unitOf(*row), mark.gainedMB, mark.fresh});
    }
    std::stable_sort(
        outlook.growing.begin(), outlook.growing.end(),
        [](const GrowingRow& a, const GrowingRow& b) { return a.gainedMB > b.gainedMB; });

    // ---- kills: the system's counter, else the group's ----
    uint64_t kills = 0;
    if (vm.oomKill && lastSystemKills_ && *vm.oomKill > *lastSystemKills_)
        kills = *vm.oomKill - *lastSystemKills_;
    else if (!vm.oomKill && groupKills && lastGroupKills_ && *groupKills > *lastGroupKills_)
        kills = *groupKills - *lastGroupKills_;
    std::vector<KernelKill> logged;
    for (const std::string& record : host.newKernelLogRecords())
        if (auto kill = parseKernelKill(record)) logged.push_back(std::move(*kill));
    // The log may say it before the counter is read, or the counter be unreadable.
    if (kills == 0 && !logged.empty()) kills = logged.size();
    if (kills > 0 && seenRows_) {
        std::vector<OrvexProcess> living = rows;
        for (const OrvexProcess* row : left) living.push_back(*row);
        outlook.newKills = matchKills(kills, lastRows_, living, logged, static_cast<int64_t>(now));
        if (!outlook.newKills.empty()) {
            history_.insert(history_.end(), outlook.newKills.begin(), outlook.newKills.end());
            if (history_.size() > kHistoryLength)
                history_.erase(history_.begin(), history_.end() - kHistoryLength);
            keepHistory(store);
        }
    }
    outlook.recentKills.assign(history_.rbegin(), history_.rend());

    // ---- the picture ----
    const double share =
        limited ? std::clamp(*groupUsedMB / *figures.limitMB, 0.0, 1.0) : figures.pressure;
    picture_.push_back(
        {static_cast<int64_t>(now), std::isfinite(share) ? share : 0.0, !outlook.newKills.empty()});
    while (!picture_.empty() && now - static_cast<double>(picture_.front().time) > kPictureSeconds)
        picture_.pop_front();
    outlook.picture.assign(picture_.begin(), picture_.end());

    if (vm.oomKill) lastSystemKills_ = vm.oomKill;
    if (groupKills) lastGroupKills_ = groupKills;
    if (vm.swapIns) lastSwapIns_ = vm.swapIns;
    lastSeconds_ = now;
    if (observations_ == Observations::one)
        lastRows_.clear();
    else if (unpinned)
        lastRows_ = std::move(pinned);
    else
        lastRows_ = listed;
    seenRows_ = true;
    return outlook;
}

}  // namespace pressure
