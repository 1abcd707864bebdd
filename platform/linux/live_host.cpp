#include "platform/linux/live_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <utility>

#include "platform/linux/gpu_memory.h"
#include "platform/linux/posix.h"
#include "platform/linux/proc_reading.h"
#include "platform/linux/service_bus.h"
#include "platform/linux/state_store.h"
#include "platform/text.h"

namespace platform::linux_host {

namespace {

// getpwuid_r with a buffer that grows until the record fits.
template <typename Take>
auto withPasswd(uid_t uid, Take take) -> decltype(take(std::declval<const passwd&>())) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    for (;;) {
        std::string buffer(size, '\0');
        passwd record{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (rc == EINTR) continue;
        if (rc != 0 || found == nullptr) return std::nullopt;
        return take(record);
    }
}

int pidfdOpen(int32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(
        ::syscall(SYS_pidfd_send_signal, pidfd, signal, static_cast<siginfo_t*>(nullptr), 0u));
}

// A descriptor closed when its last user lets go of it; null when the open failed.
std::shared_ptr<const int> sharedDescriptor(int fd) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
}

// Whether the memory block's "online" file says "1". A machine has hundreds of blocks and a
// cold start reads them all, so each costs one open relative to the folder and one read: the
// file holds a few bytes, and a read that does not fill the buffer is the whole file (what
// cannot be read, a folder or a pipe, reads as not online, as anything over the cap does).
bool isOnline(int memoryDirFd, std::string_view block) {
    char path[64];
    constexpr std::string_view kFile = "/online";
    if (block.size() + kFile.size() >= sizeof path) return false;
    std::memcpy(path, block.data(), block.size());
    std::memcpy(path + block.size(), kFile.data(), kFile.size());
    path[block.size() + kFile.size()] = '\0';
    const Fd fd(::openat(memoryDirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return false;
    char state[65];
    ssize_t got;
    do {
        got = ::read(fd.get(), state, sizeof state);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof state) return false;
    const std::string_view text(state, static_cast<std::size_t>(got));
    return text == "1\n" || text == "1";
}

}  // namespace

LiveHost::LiveHost(std::string root)
    : root_(root.empty() ? std::string("/") : std::move(root)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (root_ == "/") services_ = std::make_unique<SystemdBus>();
    const std::string state = stateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (!state.empty()) stateStore_ = std::make_unique<LiveStateStore>(underRoot(state));
}

std::size_t availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

void LiveHost::setConcurrentReaders(std::size_t threads) {
    readers_ = std::max<std::size_t>(1, threads);
}

std::size_t LiveHost::concurrentReaders() {
    return readers_;
}

LiveHost::~LiveHost() {
    if (stopFd_ >= 0) ::close(stopFd_);
    if (kernelLogFd_ >= 0) ::close(kernelLogFd_);
}

std::string LiveHost::underRoot(const std::string& path) const {
    return text::underRoot(root_, path);
}

// ---- process table ---------------------------------------------------------------------------

std::vector<int32_t> LiveHost::allPids() {
    // Names are looked up afresh for every listing, but once per uid within it.
    {
        std::lock_guard lock(userMutex_);
        userNames_.clear();
    }
    // The per-process files are opened relative to /proc, opened again for each listing; a
    // read still using the previous descriptor keeps it until it is done.
    auto fresh =
        sharedDescriptor(::open(underRoot("/proc").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    {
        std::lock_guard lock(procMutex_);
        procFd_.swap(fresh);
    }

    std::vector<int32_t> pids;
    Dir dir(underRoot("/proc"));
    if (!dir.get()) return pids;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (auto pid = parsePidName(entry->d_name)) pids.push_back(*pid);
    }
    return pids;
}

namespace {

// Most files fit the first buffer; one that grew it for a huge argument area gives the memory
// back on the next read.
constexpr std::size_t kPidBufferBytes = 16u << 10;
constexpr std::size_t kKeptPidBufferBytes = 256u << 10;

}  // namespace

std::shared_ptr<const int> LiveHost::procDirectory() {
    std::lock_guard lock(procMutex_);
    if (!procFd_)
        procFd_ =
            sharedDescriptor(::open(underRoot("/proc").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return procFd_;
}

std::optional<std::string_view> LiveHost::readPidFile(int32_t pid, const char* file) {
    const std::shared_ptr<const int> proc = procDirectory();
    if (!proc || pid < 1) return std::nullopt;
    // "PID/FILE", written by hand: formatting it costs as much as parsing the file.
    char path[64];
    char digits[12];
    int n = 0;
    for (uint32_t v = static_cast<uint32_t>(pid); v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    std::size_t at = 0;
    while (n > 0) path[at++] = digits[--n];
    path[at++] = '/';
    const std::size_t nameLength = std::strlen(file);
    if (at + nameLength >= sizeof path) return std::nullopt;
    std::memcpy(path + at, file, nameLength + 1);
    // Non-blocking, so that a FIFO in a fixture tree cannot hang the scan.
    Fd fd(::openat(*proc, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;

    // One buffer per thread: the worker's scan and the main thread's pins read side by side.
    thread_local std::string scratch;
    if (scratch.size() > kKeptPidBufferBytes) {
        scratch.clear();
        scratch.shrink_to_fit();
    }
    if (scratch.size() < kPidBufferBytes) scratch.resize(kPidBufferBytes);
    std::size_t used = 0;
    for (;;) {
        if (used == scratch.size()) {
            if (scratch.size() > kMaxFileBytes) return std::nullopt;
            scratch.resize(std::min(scratch.size() * 2, kMaxFileBytes + 1));
        }
        const ssize_t got = ::read(fd.get(), scratch.data() + used, scratch.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        // These files hand over all they hold in one read when it fits: a short read is the
        // end, which spares the read that would only confirm it.
        if (used < scratch.size()) break;
    }
    if (used > kMaxFileBytes) return std::nullopt;
    return std::string_view(scratch.data(), used);
}

std::string LiveHost::executablePath(int32_t pid) {
    return readPidLink(pid, "exe");
}

std::string LiveHost::workingDirectory(int32_t pid) {
    return readPidLink(pid, "cwd");
}

std::string LiveHost::readPidLink(int32_t pid, const char* link) {
    const std::shared_ptr<const int> proc = procDirectory();
    if (!proc || pid < 1) return {};
    const std::string path = std::to_string(pid) + "/" + link;
    std::string buffer(1024, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(*proc, path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 16)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> LiveHost::arguments(int32_t pid) {
    auto bytes = readPidFile(pid, "cmdline");
    if (!bytes) return {};
    return text::splitNulSeparatedArguments(*bytes);
}

platform::ProcessTable::Status LiveHost::status(int32_t pid) {
    Status result;
    if (auto text = readPidFile(pid, "status")) {
        const StatusFields fields = parseStatusFields(*text);
        result.footprintMB = footprintMB(fields);
        result.uid = fields.effectiveUid;
        result.residentKB = fields.vmRssKB;
        result.anonymousKB = fields.rssAnonKB;
        result.fileKB = fields.rssFileKB;
        result.sharedKB = fields.rssShmemKB;
        result.swapKB = fields.vmSwapKB;
        result.parentPid = fields.parentPid;
    }
    return result;
}

std::optional<platform::ProcessTable::ProportionalShares> LiveHost::proportionalShares(
    int32_t pid) {
    // One record, handed over whole in one read.
    auto text = readPidFile(pid, "smaps_rollup");
    return text ? parseSmapsRollup(*text) : std::nullopt;
}

std::optional<platform::ProcessTable::MappedFile> LiveHost::largestMappedFile(int32_t pid) {
    const std::shared_ptr<const int> proc = procDirectory();
    if (!proc || pid < 1) return std::nullopt;
    // The kernel hands the mappings over a page at a time, so this file is read to its end.
    const std::string path = std::to_string(pid) + "/maps";
    auto text = readSmallFile(*proc, path.c_str());
    return text ? parseLargestMappedFile(*text) : std::nullopt;
}

std::optional<uint32_t> LiveHost::ownerUid(int32_t pid) {
    auto text = readPidFile(pid, "status");
    if (!text) return std::nullopt;
    return parseStatusFields(*text).effectiveUid;
}

std::optional<uint64_t> LiveHost::startTime(int32_t pid) {
    auto stat = readPidFile(pid, "stat");
    return stat ? parseStatStartTime(*stat) : std::nullopt;
}

namespace {

uint64_t pageKB() {
    static const uint64_t kb = [] {
        const long bytes = ::sysconf(_SC_PAGESIZE);
        return bytes > 0 ? static_cast<uint64_t>(bytes) / 1024 : 4;
    }();
    return kb;
}

}  // namespace

std::optional<platform::ProcessTable::Brief> LiveHost::brief(int32_t pid) {
    auto stat = readPidFile(pid, "stat");
    return stat ? parseStatBrief(*stat, pageKB()) : std::nullopt;
}

std::optional<platform::ProcessTable::Pages> LiveHost::pages(int32_t pid) {
    auto statm = readPidFile(pid, "statm");
    return statm ? parseStatm(*statm, pageKB()) : std::nullopt;
}

bool LiveHost::swapInUse() {
    auto meminfo = readSmallFile(AT_FDCWD, underRoot("/proc/meminfo").c_str());
    if (!meminfo) return true;
    const std::optional<uint64_t> total = meminfoKB(*meminfo, "SwapTotal");
    const std::optional<uint64_t> free = meminfoKB(*meminfo, "SwapFree");
    return !total || !free || *free < *total;
}

std::optional<int32_t> LiveHost::parentPid(int32_t pid) {
    auto stat = readPidFile(pid, "stat");
    return stat ? parseStatParent(*stat) : std::nullopt;
}

std::string LiveHost::controlGroup(int32_t pid) {
    auto text = readPidFile(pid, "cgroup");
    if (!text) return {};
    return parseControlGroup(*text).value_or(std::string());
}

// ---- service managers ------------------------------------------------------------------------

std::vector<ServiceUnit> LiveHost::serviceUnits(
    const std::function<bool(const ServiceUnit&)>& wanted) {
    if (!services_) return {};
    return services_->serviceUnits(wanted);
}

UnitJobOutcome LiveHost::runUnitCommand(ServiceManagerKind manager, const std::string& unit,
                                        UnitCommand command) {
    if (!services_) return ServiceManagers::runUnitCommand(manager, unit, command);
    return services_->runUnitCommand(manager, unit, command);
}

// ---- users -----------------------------------------------------------------------------------

std::optional<std::string> LiveHost::userName(uint32_t uid) {
    {
        std::lock_guard lock(userMutex_);
        auto known = userNames_.find(uid);
        if (known != userNames_.end()) return known->second;
    }
    // Looked up without the lock: the user database may be a network service.
    auto name =
        withPasswd(static_cast<uid_t>(uid), [](const passwd& record) -> std::optional<std::string> {
            if (record.pw_name == nullptr || record.pw_name[0] == '\0') return std::nullopt;
            return text::decodeLossy(record.pw_name);
        });
    std::lock_guard lock(userMutex_);
    userNames_.emplace(uid, name);
    return name;
}

uint32_t LiveHost::currentUid() {
    return static_cast<uint32_t>(::getuid());
}

int32_t LiveHost::currentPid() {
    return static_cast<int32_t>(::getpid());
}

std::string LiveHost::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    auto dir = withPasswd(::getuid(), [](const passwd& record) -> std::optional<std::string> {
        if (record.pw_dir == nullptr) return std::nullopt;
        return std::string(record.pw_dir);
    });
    return dir.value_or(std::string());
}

// ---- signals ---------------------------------------------------------------------------------

int LiveHost::sendSignal(const ProcessIdentity& process, int signal) {
    if (process.pid <= 0 || !process.startTime) return ESRCH;
    // Hold the process first, then check it is the one that was sampled: once held, the pid
    // cannot pass to another process without the signal failing with ESRCH. Where pidfds are
    // missing (old kernels, memory checkers that do not know the calls) the start time is
    // checked just before kill(), which leaves only the microseconds between the two.
    Fd pidfd(pidfdOpen(process.pid));
    if (!pidfd.valid() && errno != ENOSYS) return errno;
    const std::optional<uint64_t> ticks = startTime(process.pid);
    if (!ticks || *ticks != *process.startTime) return ESRCH;
    const int rc = pidfd.valid() ? pidfdSendSignal(pidfd.get(), signal)
                                 : ::kill(static_cast<pid_t>(process.pid), signal);
    return rc == 0 ? 0 : errno;
}

std::string LiveHost::errorText(int error) {
    return errnoText(error);
}

// ---- memory statistics -----------------------------------------------------------------------

std::optional<uint64_t> LiveHost::memTotalKB() {
    auto meminfo = readSmallFile(AT_FDCWD, underRoot("/proc/meminfo").c_str());
    if (!meminfo) return std::nullopt;
    return meminfoKB(*meminfo, "MemTotal");
}

uint64_t LiveHost::physicalMemoryBytes() {
    // Counting the blocks reads a file per block, hundreds on a large machine, so the count is
    // kept for as long as MemTotal stays the same: memory that goes on- or offline changes it.
    const auto memTotal = memTotalKB();
    {
        std::lock_guard lock(memoryMutex_);
        if (memTotal && countedForMemTotalKB_ == memTotal) return physicalBytes_;
    }
    const uint64_t bytes = countPhysicalMemoryBytes(memTotal);
    std::lock_guard lock(memoryMutex_);
    countedForMemTotalKB_ = memTotal;
    physicalBytes_ = bytes;
    return bytes;
}

uint64_t LiveHost::countPhysicalMemoryBytes(std::optional<uint64_t> memTotal) {
    // Installed memory is the online memory blocks; MemTotal leaves out what the kernel keeps.
    const std::string memoryDir = underRoot("/sys/devices/system/memory");
    std::optional<uint64_t> blockBytes;
    if (auto text = readSmallFile(AT_FDCWD, (memoryDir + "/block_size_bytes").c_str(), 64))
        blockBytes = parseMemoryBlockSize(*text);
    if (blockBytes) {
        uint64_t online = 0;
        Dir dir(memoryDir);
        if (dir.get()) {
            const int dirFd = ::dirfd(dir.get());
            while (const dirent* entry = ::readdir(dir.get())) {
                std::string_view name = entry->d_name;
                if (!name.starts_with("memory") || !parseUnsigned(name.substr(6))) continue;
                if (isOnline(dirFd, name)) ++online;
            }
        }
        if (auto bytes = installedMemoryBytes(*blockBytes, online, memTotal)) return *bytes;
    }
    // MemTotal in bytes, saturating rather than wrapping on a garbled number.
    const uint64_t kb = memTotal.value_or(0);
    return kb > std::numeric_limits<uint64_t>::max() / 1024 ? std::numeric_limits<uint64_t>::max()
                                                            : kb * 1024;
}

std::optional<MemoryFigures> LiveHost::memoryFigures() {
    auto meminfo = readSmallFile(AT_FDCWD, underRoot("/proc/meminfo").c_str());
    if (!meminfo) return std::nullopt;
    return memoryFiguresFromMeminfo(*meminfo);
}

std::optional<CompressedSwap> LiveHost::compressedSwap() {
    auto devices = listDirectory("/sys/block");
    if (!devices) return std::nullopt;
    std::optional<CompressedSwap> total;
    for (const std::string& device : *devices) {
        if (!device.starts_with("zram")) continue;
        auto text =
            readSmallFile(AT_FDCWD, underRoot("/sys/block/" + device + "/mm_stat").c_str(), 4096);
        auto figures = text ? parseZramMmStat(*text) : std::nullopt;
        if (!figures) continue;
        if (!total) total = CompressedSwap{};
        total->storedBytes += figures->storedBytes;
        total->compressedBytes += figures->compressedBytes;
    }
    return total;
}

std::optional<MemoryLimit> LiveHost::memoryLimit() {
    auto text = readSmallFile(AT_FDCWD, underRoot("/proc/self/cgroup").c_str());
    if (!text) return std::nullopt;
    const MemoryGroups groups = parseMemoryGroups(*text);
    std::optional<MemoryLimit> lowest;
    // The group and every group above it: a limit anywhere up the tree binds the program. Within
    // a container the root of its view is the container's own group.
    auto read = [&](const std::string& folder, const char* file) -> std::optional<uint64_t> {
        auto value = readSmallFile(AT_FDCWD, underRoot(folder + "/" + file).c_str(), 64);
        return value ? parseMemoryLimit(*value) : std::nullopt;
    };
    auto walk = [&](std::string group, const std::string& hierarchy,
                    std::initializer_list<const char*> files, const char* usage) {
        for (;;) {
            const std::string folder = group == "/" ? hierarchy : hierarchy + group;
            for (const char* file : files) {
                auto bytes = read(folder, file);
                if (!bytes || (lowest && lowest->bytes <= *bytes)) continue;
                lowest = MemoryLimit{
                    *bytes,
                    group == "/" ? std::string("container") : group.substr(group.rfind('/') + 1),
                    read(folder, usage)};
            }
            if (group == "/") return;
            const std::size_t slash = group.rfind('/');
            group = slash == 0 ? std::string("/") : group.substr(0, slash);
        }
    };
    if (groups.unified)
        walk(*groups.unified, "/sys/fs/cgroup", {"memory.max", "memory.high"}, "memory.current");
    if (groups.memoryController)
        walk(*groups.memoryController, "/sys/fs/cgroup/memory", {"memory.limit_in_bytes"},
             "memory.usage_in_bytes");
    return lowest;
}

// ---- pressure --------------------------------------------------------------------------------

PressureTexts LiveHost::pressureTexts() {
    PressureTexts texts;
    texts.systemStall = readSmallFile(AT_FDCWD, underRoot("/proc/pressure/memory").c_str(), 4096);
    texts.vmstat = readSmallFile(AT_FDCWD, underRoot("/proc/vmstat").c_str(), 64u << 10);
    auto groupsText = readSmallFile(AT_FDCWD, underRoot("/proc/self/cgroup").c_str());
    if (!groupsText) return texts;
    const MemoryGroups groups = parseMemoryGroups(*groupsText);
    auto read = [&](const std::string& folder, const char* file) {
        return readSmallFile(AT_FDCWD, underRoot(folder + "/" + file).c_str(), 4096);
    };
    if (groups.memoryController) {
        const std::string folder =
            "/sys/fs/cgroup/memory" +
            (*groups.memoryController == "/" ? "" : *groups.memoryController);
        texts.groupEvents = read(folder, "memory.oom_control");
        texts.groupUsage = read(folder, "memory.usage_in_bytes");
    }
    if (groups.unified) {
        const std::string folder =
            "/sys/fs/cgroup" + (*groups.unified == "/" ? "" : *groups.unified);
        // On the old layout the unified hierarchy holds no memory files; its group stays unread.
        if (auto stall = read(folder, "memory.pressure")) texts.groupStall = std::move(stall);
        if (auto events = read(folder, "memory.events")) texts.groupEvents = std::move(events);
        if (auto usage = read(folder, "memory.current")) texts.groupUsage = std::move(usage);
    }
    return texts;
}

std::vector<std::string> LiveHost::newKernelLogRecords() {
    std::vector<std::string> records;
    if (root_ != "/") return records;
    std::lock_guard lock(kernelLogMutex_);
    if (!kernelLogTried_) {
        kernelLogTried_ = true;
        // Restricted to root on Debian: a user's tray does without it.
        kernelLogFd_ = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // What is already in the log happened before this watch began.
        if (kernelLogFd_ >= 0) ::lseek(kernelLogFd_, 0, SEEK_END);
        return records;
    }
    if (kernelLogFd_ < 0) return records;
    // One record per read; a bounded number per refresh, so a log storm cannot hold it up.
    char buffer[8192];
    for (int i = 0; i < 4096; ++i) {
        const ssize_t got = ::read(kernelLogFd_, buffer, sizeof buffer);
        if (got > 0) {
            std::string_view record(buffer, static_cast<std::size_t>(got));
            if (record.find("Killed process ") != std::string_view::npos)
                records.emplace_back(record);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EPIPE: records were overwritten before they were read; the next read goes on.
        if (got < 0 && errno == EPIPE) continue;
        break;
    }
    return records;
}

StateStore* LiveHost::stateStore() {
    return stateStore_.get();
}

// ---- files -----------------------------------------------------------------------------------

std::optional<std::vector<std::string>> LiveHost::listDirectory(const std::string& path) {
    Dir dir(underRoot(path));
    if (!dir.get()) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

bool LiveHost::fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(underRoot(path).c_str(), &info) == 0;
}

// ---- GPUs ------------------------------------------------------------------------------------

platform::GpuMemory* LiveHost::gpuMemory() {
    if (!gpu_) gpu_ = std::make_unique<LiveGpuMemory>(root_);
    return gpu_.get();
}

std::optional<std::string> rootProblem(const std::string& root) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return "--root " + root + ": " +
               (std::filesystem::exists(root, error) ? "not a directory" : "no such directory");
    if (!std::filesystem::is_directory(std::filesystem::path(root) / "proc", error))
        return "--root " + root + ": no proc/ directory in it";
    return std::nullopt;
}

}  // namespace platform::linux_host
