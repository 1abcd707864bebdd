// An in-memory machine for tests: processes, users, signals, memory, files and child processes
// are plain data the test sets up; every signal and child run is recorded.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace testing_support {

inline constexpr uint64_t kFakeStartTime = 1000;

struct FakeProcess {
    std::string exePath;
    std::vector<std::string> argv;
    double footprintMB = 0.0;
    std::optional<uint32_t> uid = 501;
    // Start time; a process that takes over a pid gets another one.
    uint64_t startTime = kFakeStartTime;
    std::string workingDirectory{};   // empty: unreadable
    std::optional<int32_t> parent{};  // absent: unreadable
    // What status gives beside the footprint; absent parts stay absent.
    platform::ProcessTable::Status parts = {};
    // What the page-table walk and the mappings give; absent when unreadable.
    std::optional<platform::ProcessTable::ProportionalShares> shares = {};
    std::optional<platform::ProcessTable::MappedFile> largestFile = {};
};

class FakeHost : public platform::Host {
  public:
    // processes, in listing order
    std::vector<std::pair<int32_t, FakeProcess>> processList;
    std::map<uint32_t, std::string> userNames{{0, "root"}, {501, "me"}};
    uint32_t uid = 501;
    int32_t pid = 4242;
    std::string home = "/Users/me";

    // signals: what was sent, and scripted errors per pid (0 = success)
    std::vector<std::pair<int32_t, int>> sentSignals;
    std::map<int32_t, int> signalErrors;
    // ownerUid lookups that fail
    std::set<int32_t> failingOwnerQueries;

    uint64_t physicalBytes = 16ull << 30;
    std::optional<platform::MemoryFigures> memory = platform::MemoryFigures{.memFreeKB = 0};
    std::optional<platform::CompressedSwap> zram;
    std::optional<platform::MemoryLimit> limit;

    std::map<std::string, std::vector<std::string>> directories;
    std::map<std::string, platform::PlistValue::Dict> plists;
    std::set<std::string> existingFiles;

    struct ChildRun {
        std::string executable;
        std::vector<std::string> args;
        bool capture;
    };
    std::vector<ChildRun> childRuns;
    // answers child runs; default: cannot start
    std::function<platform::ChildResult(const ChildRun&)> childHandler;

    // What the pressure files say; none by default.
    platform::PressureTexts pressure;
    platform::PressureTexts pressureTexts() override { return pressure; }

    FakeProcess& add(int32_t p, FakeProcess process) {
        processList.emplace_back(p, std::move(process));
        return processList.back().second;
    }
    const FakeProcess* find(int32_t p) const {
        for (const auto& [k, v] : processList)
            if (k == p) return &v;
        return nullptr;
    }
    void remove(int32_t p) {
        std::erase_if(processList, [p](const auto& e) { return e.first == p; });
    }

    // Lookups only read the list, so any number of threads may sample at once.
    std::size_t readers = 1;
    std::size_t concurrentReaders() override { return readers; }

    // ProcessTable
    std::vector<int32_t> allPids() override {
        std::vector<int32_t> out;
        for (const auto& e : processList) out.push_back(e.first);
        return out;
    }
    std::string executablePath(int32_t p) override {
        auto* f = find(p);
        return f ? f->exePath : std::string();
    }
    std::vector<std::string> arguments(int32_t p) override {
        auto* f = find(p);
        return f ? f->argv : std::vector<std::string>{};
    }
    Status status(int32_t p) override {
        auto* f = find(p);
        if (!f) return {};
        Status status = f->parts;
        status.footprintMB = f->footprintMB;
        status.uid = f->uid;
        return status;
    }
    std::optional<ProportionalShares> proportionalShares(int32_t p) override {
        ++sharesReads;
        auto* f = find(p);
        return f ? f->shares : std::nullopt;
    }
    std::optional<MappedFile> largestMappedFile(int32_t p) override {
        ++mapsReads;
        auto* f = find(p);
        return f ? f->largestFile : std::nullopt;
    }
    std::size_t sharesReads = 0;
    std::size_t mapsReads = 0;
    int startTimeReads = 0;
    std::optional<uint64_t> startTime(int32_t p) override {
        ++startTimeReads;
        auto* f = find(p);
        if (!f) return std::nullopt;
        return f->startTime;
    }
    int parentReads = 0;
    std::optional<int32_t> parentPid(int32_t p) override {
        ++parentReads;
        auto* f = find(p);
        return f ? f->parent : std::nullopt;
    }
    int workingDirectoryReads = 0;
    std::string workingDirectory(int32_t p) override {
        ++workingDirectoryReads;
        auto* f = find(p);
        return f ? f->workingDirectory : std::string();
    }
    std::optional<uint32_t> ownerUid(int32_t p) override {
        if (failingOwnerQueries.count(p)) return std::nullopt;
        auto* f = find(p);
        if (!f) return std::nullopt;
        return f->uid;
    }

    // Users
    std::optional<std::string> userName(uint32_t u) override {
        auto it = userNames.find(u);
        if (it == userNames.end()) return std::nullopt;
        return it->second;
    }
    uint32_t currentUid() override { return uid; }
    int32_t currentPid() override { return pid; }
    std::string homeDirectory() override { return home; }

    // Signals
    int sendSignal(const platform::ProcessIdentity& process, int signal) override {
        const int32_t p = process.pid;
        auto it = signalErrors.find(p);
        if (it != signalErrors.end() && it->second != 0) return it->second;
        const FakeProcess* f = find(p);
        if (!f || process.startTime != f->startTime) return ESRCH;
        sentSignals.emplace_back(p, signal);
        return 0;
    }
    std::string errorText(int error) override { return std::strerror(error); }

    // MemoryStatistics
    uint64_t physicalMemoryBytes() override { return physicalBytes; }
    std::optional<platform::MemoryFigures> memoryFigures() override { return memory; }
    std::optional<platform::CompressedSwap> compressedSwap() override { return zram; }
    std::optional<platform::MemoryLimit> memoryLimit() override { return limit; }

    // Files
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) override {
        auto it = directories.find(path);
        if (it == directories.end()) return std::nullopt;
        return it->second;
    }
    bool fileExists(const std::string& path) override {
        return existingFiles.count(path) > 0 || plists.count(path) > 0;
    }
    std::optional<platform::PlistValue::Dict> readPropertyListDictionary(
        const std::string& path) override {
        auto it = plists.find(path);
        if (it == plists.end()) return std::nullopt;
        return it->second;
    }

    // control groups by pid, and how often one was asked for
    std::map<int32_t, std::string> controlGroups;
    int controlGroupReads = 0;
    std::string controlGroup(int32_t p) override {
        ++controlGroupReads;
        auto it = controlGroups.find(p);
        return it == controlGroups.end() ? std::string() : it->second;
    }

    // ServiceManagers: the units listed, and every command with the outcome the test scripts
    std::vector<platform::ServiceUnit> units;
    struct UnitCommandRun {
        platform::ServiceManagerKind manager;
        std::string unit;
        platform::UnitCommand command;
    };
    std::vector<UnitCommandRun> unitCommands;
    platform::UnitJobOutcome unitOutcome;
    std::vector<platform::ServiceUnit> serviceUnits(
        const std::function<bool(const platform::ServiceUnit&)>& wanted) override {
        std::vector<platform::ServiceUnit> out;
        for (const auto& unit : units)
            if (wanted(unit)) out.push_back(unit);
        return out;
    }
    platform::UnitJobOutcome runUnitCommand(platform::ServiceManagerKind manager,
                                            const std::string& unit,
                                            platform::UnitCommand command) override {
        unitCommands.push_back({manager, unit, command});
        return unitOutcome;
    }

    // ChildProcesses
    platform::ChildResult run(const std::string& executable, const std::vector<std::string>& args,
                              bool captureStdout) override {
        childRuns.push_back({executable, args, captureStdout});
        if (childHandler) return childHandler(childRuns.back());
        return {-1, "The file could not be started."};
    }
};

}  // namespace testing_support
