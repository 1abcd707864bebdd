// What the kernel ended: kills matched to the rows last seen, and the short history of them
// kept across restarts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pressure/kernel_texts.h"
#include "records/records.h"

namespace pressure {

enum class KilledBy { kernel, systemdOomd, unknown };
// "kernel", "systemd-oomd", "unknown".
std::string_view killedByName(KilledBy by);

struct KillRecord {
    int64_t time = 0;  // seconds since the epoch
    int32_t pid = 0;
    std::optional<uint64_t> startTime;
    std::string displayName;  // as the row was listed; the kernel's command when none was
    LabRole labRole = LabRole::none;
    std::optional<double> memMB;  // absent when no row was listed for it
    std::string unit;             // the service unit of the row, empty when none
    KilledBy by = KilledBy::unknown;
    bool operator==(const KillRecord&) const = default;
};

inline constexpr std::size_t kHistoryLength = 20;

// The victims of `kills` kills since the last refresh, among the rows of that refresh
// (`before`) that are gone now (absent from `after` by pid and start time). Where the kernel log
// named victims, those pids decide, and a victim that was not listed keeps the log's command;
// otherwise the largest of the rows that vanished, one per kill.
std::vector<KillRecord> matchKills(uint64_t kills, const std::vector<OrvexProcess>& before,
                                   const std::vector<OrvexProcess>& after,
                                   const std::vector<KernelKill>& logged, int64_t now);

// The history file's text, oldest first, at most the last kHistoryLength.
std::string historyText(const std::vector<KillRecord>& kills);
// Absent when the text is not such a file (it is then set aside, not trusted).
std::optional<std::vector<KillRecord>> parseHistory(std::string_view text);

// The unit a row belongs to: its first matched agent that names a service unit.
std::string unitOf(const OrvexProcess& row);

}  // namespace pressure
