// The live Linux machine: /proc, /sys, /proc/meminfo, getpwuid_r, pidfd signals, posix_spawn,
// libplist and systemd over D-Bus, every path taken under a root directory ("/" on a live
// machine, a fixture tree in tests). The uid and pid of the program itself stay the real ones.
//
// One host serves two threads in the tray: scans and commands run on a worker while the menu's
// signals go out from the main thread. What they share is held under short locks that are never
// kept across a read of /proc, a user lookup or a child, so neither thread waits for the other's
// slow call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace platform::linux_host {

class LiveGpuMemory;
class SystemdBus;

// The CPUs this process may run on (its affinity mask), at least 1: a pool sized by it never
// puts more threads on the machine than the process can use at once.
std::size_t availableCpus();

// What is wrong with a root to read the machine under, as one line naming it, or nothing. A folder
// without proc/ would read as a machine without processes or memory, which is never what a
// `--root` meant.
std::optional<std::string> rootProblem(const std::string& root);

class LiveHost : public platform::Host {
  public:
    explicit LiveHost(std::string root = "/");
    ~LiveHost() override;
    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

    const std::string& root() const { return root_; }
    // The real path of a path of the machine: the root directory + path.
    std::string underRoot(const std::string& path) const;

    std::vector<int32_t> allPids() override;
    std::string executablePath(int32_t pid) override;
    std::vector<std::string> arguments(int32_t pid) override;
    Status status(int32_t pid) override;
    std::optional<uint32_t> ownerUid(int32_t pid) override;
    std::optional<uint64_t> startTime(int32_t pid) override;
    std::optional<Brief> brief(int32_t pid) override;
    std::optional<Pages> pages(int32_t pid) override;
    // From /proc/meminfo: SwapFree below SwapTotal.
    bool swapInUse() override;
    std::optional<int32_t> parentPid(int32_t pid) override;
    // Arguments, executable paths and status may be read from several threads at once; how
    // many a scan uses is set here (1 unless set).
    std::size_t concurrentReaders() override;
    void setConcurrentReaders(std::size_t threads);
    std::string controlGroup(int32_t pid) override;
    std::string workingDirectory(int32_t pid) override;
    std::optional<ProportionalShares> proportionalShares(int32_t pid) override;
    std::optional<MappedFile> largestMappedFile(int32_t pid) override;

    std::optional<std::string> userName(uint32_t uid) override;
    uint32_t currentUid() override;
    int32_t currentPid() override;
    std::string homeDirectory() override;

    int sendSignal(const ProcessIdentity& process, int signal) override;
    std::string errorText(int error) override;

    uint64_t physicalMemoryBytes() override;
    std::optional<MemoryFigures> memoryFigures() override;
    std::optional<CompressedSwap> compressedSwap() override;
    // From /proc/self/cgroup: memory.max and memory.high of the unified hierarchy, the older
    // hierarchy's memory.limit_in_bytes.
    std::optional<MemoryLimit> memoryLimit() override;

    std::optional<std::vector<std::string>> listDirectory(const std::string& path) override;
    bool fileExists(const std::string& path) override;
    std::optional<PlistValue::Dict> readPropertyListDictionary(const std::string& path) override;

    ChildResult run(const std::string& executable, const std::vector<std::string>& args,
                    bool captureStdout) override;
    // For quitting: the children running now are killed with their groups and every later run
    // answers -1 at once, and the service managers' commands stop waiting for their jobs (which
    // stay with the managers), so the program never waits out a deadline on its way out.
    void stopChildren();

    // DRM devices and NVIDIA's library under the same root, made on first use.
    platform::GpuMemory* gpuMemory() override;

    // The pressure files under the root, the program's own control group as the root's
    // /proc/self/cgroup names it; the kernel log only on the machine's own root.
    PressureTexts pressureTexts() override;
    std::vector<std::string> newKernelLogRecords() override;
    // $XDG_STATE_HOME/orvex (else ~/.local/state/orvex) under the root.
    StateStore* stateStore() override;

    // The machine's service managers when the root is the machine's own; a fixture tree has none.
    std::vector<ServiceUnit> serviceUnits(
        const std::function<bool(const ServiceUnit&)>& wanted) override;
    UnitJobOutcome runUnitCommand(ServiceManagerKind manager, const std::string& unit,
                                  UnitCommand command) override;
    // The bus client behind them, absent under a fixture root.
    SystemdBus* systemdBus() { return services_.get(); }

  private:
    // The descriptor of /proc the per-process files are opened relative to, opened on first use.
    // Shared, so that a listing that opens it again never closes it under another thread's read.
    std::shared_ptr<const int> procDirectory();
    // The whole of /proc/PID/FILE in a buffer of the calling thread, reused from call to call
    // (valid until that thread's next read), absent when it cannot be read or is larger than
    // the cap.
    std::optional<std::string_view> readPidFile(int32_t pid, const char* file);
    // The target of the link /proc/PID/LINK, empty when it cannot be read.
    std::string readPidLink(int32_t pid, const char* link);
    // MemTotal of /proc/meminfo, absent when unreadable.
    std::optional<uint64_t> memTotalKB();
    uint64_t countPhysicalMemoryBytes(std::optional<uint64_t> memTotal);

    std::string root_;
    std::atomic<bool> stopped_{false};
    int stopFd_ = -1;  // an eventfd, readable once stopChildren has been called
    std::mutex procMutex_;
    std::shared_ptr<const int> procFd_;
    std::size_t readers_ = 1;
    std::unique_ptr<SystemdBus> services_;
    // User names seen since the last pid listing (a user database lookup costs microseconds).
    std::mutex userMutex_;
    std::map<uint32_t, std::optional<std::string>> userNames_;
    // Installed memory, counted again only when MemTotal changes (memory was hot-plugged).
    std::mutex memoryMutex_;
    std::optional<uint64_t> countedForMemTotalKB_;
    uint64_t physicalBytes_ = 0;
    std::unique_ptr<LiveGpuMemory> gpu_;
    std::mutex kernelLogMutex_;
    int kernelLogFd_ = -1;
    bool kernelLogTried_ = false;
    std::unique_ptr<StateStore> stateStore_;
};

}  // namespace platform::linux_host
