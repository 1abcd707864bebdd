#include "pressure/kills.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pressure {

std::string_view killedByName(KilledBy by) {
    switch (by) {
        case KilledBy::kernel:
            return "kernel";
        case KilledBy::systemdOomd:
            return "systemd-oomd";
        case KilledBy::unknown:
            return "unknown";
    }
    return "unknown";
}

std::string unitOf(const OrvexProcess& row) {
    for (const std::string& label : row.matchedAgents)
        if (label.ends_with(".service")) return label;
    return {};
}

namespace {

KillRecord fromRow(const OrvexProcess& row, int64_t now) {
    return KillRecord{now,         row.pid,   row.startTime, row.displayName,
                      row.labRole, row.memMB, unitOf(row),   KilledBy::kernel};
}

}  // namespace

std::vector<KillRecord> matchKills(uint64_t kills, const std::vector<OrvexProcess>& before,
                                   const std::vector<OrvexProcess>& after,
                                   const std::vector<KernelKill>& logged, int64_t now) {
    std::vector<KillRecord> victims;
    if (kills == 0) return victims;
    std::vector<const OrvexProcess*> vanished;
    for (const OrvexProcess& row : before) {
        const bool stays = std::any_of(after.begin(), after.end(), [&](const OrvexProcess& a) {
            return a.pid == row.pid && a.startTime == row.startTime;
        });
        if (!stays) vanished.push_back(&row);
    }
    if (!logged.empty()) {
        for (const KernelKill& kill : logged) {
            auto row = std::find_if(vanished.begin(), vanished.end(),
                                    [&](const OrvexProcess* r) { return r->pid == kill.pid; });
            if (row != vanished.end()) {
                victims.push_back(fromRow(**row, now));
            } else {
                KillRecord record;
                record.time = now;
                record.pid = kill.pid;
                record.displayName = kill.command;
                record.by = KilledBy::kernel;
                victims.push_back(std::move(record));
            }
        }
        return victims;
    }
    std::stable_sort(
        vanished.begin(), vanished.end(),
        [](const OrvexProcess* a, const OrvexProcess* b) { return usesMoreMemory(*a, *b); });
    for (std::size_t i = 0; i < vanished.size() && i < kills; ++i)
        victims.push_back(fromRow(*vanished[i], now));
    return victims;
}

std::string historyText(const std::vector<KillRecord>& kills) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const std::size_t from = kills.size() > kHistoryLength ? kills.size() - kHistoryLength : 0;
    for (std::size_t i = from; i < kills.size(); ++i) {
        const KillRecord& k = kills[i];
        nlohmann::ordered_json entry;
        entry["time"] = k.time;
        entry["pid"] = k.pid;
        entry["startTime"] = k.startTime ? nlohmann::ordered_json(*k.startTime) : nullptr;
        entry["displayName"] = k.displayName;
        entry["labRole"] = rawValue(k.labRole);
        entry["memMB"] =
            k.memMB && std::isfinite(*k.memMB) ? nlohmann::ordered_json(*k.memMB) : nullptr;
        entry["unit"] = k.unit;
        entry["by"] = killedByName(k.by);
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json file;
    file["version"] = 1;
    file["kills"] = std::move(list);
    // A name from the kernel log may hold any bytes; such a byte becomes U+FFFD.
    return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<KillRecord>> parseHistory(std::string_view text) {
    const auto file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return std::nullopt;
    // Anything but this version is a file of another program or a later Orvex: not trusted.
    const auto version = file.find("version");
    if (version == file.end() || !version->is_number_integer() || version->get<int64_t>() != 1)
        return std::nullopt;
    auto list = file.find("kills");
    if (list == file.end() || !list->is_array()) return std::nullopt;
    std::vector<KillRecord> kills;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        KillRecord k;
        const auto time = entry.find("time"), pid = entry.find("pid"),
                   name = entry.find("displayName"), role = entry.find("labRole"),
                   unit = entry.find("unit"), by = entry.find("by"), mem = entry.find("memMB"),
                   start = entry.find("startTime");
        if (time == entry.end() || !time->is_number_integer() || pid == entry.end() ||
            !pid->is_number_integer() || name == entry.end() || !name->is_string() ||
            role == entry.end() || !role->is_string() || unit == entry.end() ||
            !unit->is_string() || by == entry.end() || !by->is_string())
            return std::nullopt;
        k.time = time->get<int64_t>();
        const int64_t pidValue = pid->get<int64_t>();
        if (pidValue < 0 || pidValue > 0x7fffffff) return std::nullopt;
        k.pid = static_cast<int32_t>(pidValue);
        k.displayName = name->get<std::string>();
        auto labRole = labRoleFromRaw(role->get<std::string>());
        if (!labRole) return std::nullopt;
        k.labRole = *labRole;
        k.unit = unit->get<std::string>();
        const std::string byName = by->get<std::string>();
        if (byName == "kernel")
            k.by = KilledBy::kernel;
        else if (byName == "systemd-oomd")
            k.by = KilledBy::systemdOomd;
        else if (byName == "unknown")
            k.by = KilledBy::unknown;
        else
            return std::nullopt;
        if (mem != entry.end() && mem->is_number())
            k.memMB = mem->get<double>();
        else if (mem != entry.end() && !mem->is_null())
            return std::nullopt;
        if (start != entry.end() && start->is_number_unsigned())
            k.startTime = start->get<uint64_t>();
        else if (start != entry.end() && !start->is_null())
            return std::nullopt;
        kills.push_back(std::move(k));
    }
    if (kills.size() > kHistoryLength) kills.erase(kills.begin(), kills.end() - kHistoryLength);
    return kills;
}

}  // namespace pressure
