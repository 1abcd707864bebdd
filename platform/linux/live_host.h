// The live Linux machine: /proc, /sys, /proc/meminfo, getpwuid_r, pidfd signals, posix_spawn and
// libplist, every path taken under a root directory ("/" on a live machine, a fixture tree in
// tests). The uid and pid of the program itself stay the real ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/host.h"

namespace platform::linux_host {

class LiveHost : public platform::Host {
  public:
    explicit LiveHost(std::string root = "/");

    const std::string& root() const { return root_; }
    // The real path of a path of the machine: the root directory + path.
    std::string underRoot(const std::string& path) const;

    std::vector<int32_t> allPids() override;
    std::string executablePath(int32_t pid) override;
    std::vector<std::string> arguments(int32_t pid) override;
    Status status(int32_t pid) override;
    std::optional<uint32_t> ownerUid(int32_t pid) override;

    std::optional<std::string> userName(uint32_t uid) override;
    uint32_t currentUid() override;
    int32_t currentPid() override;
    std::string homeDirectory() override;

    int sendSignal(int32_t pid, int signal) override;
    std::string errorText(int error) override;
    void pinSampledProcesses() override;

    uint64_t physicalMemoryBytes() override;
    std::optional<VmCounts> vmStatistics() override;

    std::optional<std::vector<std::string>> listDirectory(const std::string& path) override;
    bool fileExists(const std::string& path) override;
    std::optional<PlistValue::Dict> readPropertyListDictionary(const std::string& path) override;

    ChildResult run(const std::string& executable, const std::vector<std::string>& args,
                    bool captureStdout) override;

    // Lets tests pretend a pid was sampled when another process held it.
    void recordStartTimeForTesting(int32_t pid, uint64_t ticks);

  private:
    struct StartRecord {
        uint64_t ticks = 0;        // start time, clock ticks since boot
        uint64_t sampledScan = 0;  // the listing after which it was last sampled
    };
    // Samples older than this many listings are forgotten, so a long run does not keep one
    // record for every pid the machine ever had.
    static constexpr uint64_t kForgetAfterScans = 120;

    std::string root_;
    // Start time of each sampled pid, so that a signal never reaches a process that took over
    // the pid after the scan listed it.
    std::map<int32_t, StartRecord> startTimes_;
    // The start times as they were when the menu was last built; they decide for the pids they
    // hold, since those are the processes the user sees.
    std::map<int32_t, uint64_t> pinnedStartTimes_;
    // User names seen since the last pid listing (a user database lookup costs microseconds).
    std::map<uint32_t, std::optional<std::string>> userNames_;
    uint64_t scanCount_ = 0;
};

}  // namespace platform::linux_host
