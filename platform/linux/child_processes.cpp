// Running a tool as a child: posix_spawn without a shell, its output collected through one pipe,
// the whole run bounded by the child deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/linux/live_host.h"
#include "platform/linux/posix.h"
#include "platform/linux/service_bus.h"
#include "platform/text.h"

extern char** environ;

namespace platform::linux_host {

namespace {

// Output beyond this is drained and dropped so a runaway tool cannot exhaust memory.
constexpr std::size_t kMaxOutputBytes = 64u << 20;

class SpawnSetup {
  public:
    SpawnSetup() {
        actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsOk_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return actionsOk_ && attrOk_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Keeps the pipe's ends off 0-2: duplicating an end onto itself would leave it close-on-exec
// and the child would lose the stream.
int moveAboveStandardStreams(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Without a pidfd to wake the wait when the child exits, the wait looks again this often.
constexpr int kExitCheckMilliseconds = 10;
// A killed child is normally gone at once; one stuck in the kernel is left to a reaper thread
// after this long.
constexpr auto kReapGrace = std::chrono::seconds(1);

struct Collected {
    std::string output;
    bool timedOut = false;
    bool stopped = false;
    bool reaped = false;
    int waitStatus = 0;
};

void append(std::string& output, const char* data, std::size_t size) {
    const std::size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
    output.append(data, std::min(size, room));
}

enum class Read { data, empty, ended };

// One read of what the pipe holds; `ended` at end of file, or after an error that ends the
// stream all the same.
Read readOnce(int fd, std::string& output) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            append(output, buffer, static_cast<std::size_t>(got));
            return Read::data;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::empty;
        return Read::ended;
    }
}

// What the pipe held when the child exited; answers whether the pipe is still open. A full pipe
// takes a known number of reads, so something the child left behind that keeps writing cannot
// hold the run.
bool readRemainder(int fd, std::string& output) {
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    int reads = std::max(capacity, 0) / 65536 + 2;
    while (reads-- > 0) {
        const Read read = readOnce(fd, output);
        if (read == Read::empty) return true;
        if (read == Read::ended) return false;
    }
    return true;
}

// Whether the child has exited, without reaping it: while it is a zombie its pid, and so the id
// of its process group, cannot pass to another process.
bool hasExited(pid_t child) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == child;
        if (errno != EINTR) return true;  // nothing left to wait for
    }
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void reap(pid_t child, int pidfd, Collected& collected) {
    const auto giveUp = std::chrono::steady_clock::now() + kReapGrace;
    for (;;) {
        const pid_t reaped = ::waitpid(child, &collected.waitStatus, WNOHANG);
        if (reaped == child) {
            collected.reaped = true;
            return;
        }
        if (reaped < 0 && errno == EINTR) continue;
        if (reaped < 0) return;  // not ours to wait for any more
        const int left = millisecondsUntil(giveUp);
        if (left == 0) break;
        pollfd exit{pidfd, POLLIN, 0};
        ::poll(&exit, pidfd >= 0 ? 1 : 0, std::min(left, kExitCheckMilliseconds));
    }
    // Stuck in the kernel even after SIGKILL: it is reaped whenever it finally goes, so it
    // never stays a zombie, and this run does not wait for it.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Collects the child's output until it exits, the deadline passes or `stopFd` turns readable,
// then makes sure nothing of the run is left: what the child started that still holds the
// pipe, or the whole group when it did not finish, is killed, and the child is reaped.
Collected collect(pid_t child, int readEnd, int stopFd) {
    Collected collected;
    const auto deadline = std::chrono::steady_clock::now() + platform::kChildDeadline;
    // The pid is ours until reaped, so the descriptor names this child.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0u));
    const int flags = ::fcntl(readEnd, F_GETFL);
    if (flags >= 0) ::fcntl(readEnd, F_SETFL, flags | O_NONBLOCK);

    bool pipeOpen = true;
    bool exited = false;
    for (;;) {
        if (hasExited(child)) {
            exited = true;
            break;
        }
        int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            collected.timedOut = true;
            break;
        }
        if (pidfd < 0) wait = std::min(wait, kExitCheckMilliseconds);
        // One read per wake-up, so a child that writes without end still meets the deadline.
        pollfd fds[3] = {
            {pipeOpen ? readEnd : -1, POLLIN, 0}, {pidfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, wait) < 0) continue;
        if (fds[2].revents & POLLIN) {
            collected.stopped = true;
            break;
        }
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            pipeOpen = readOnce(readEnd, collected.output) != Read::ended;
    }

    if (exited && pipeOpen) pipeOpen = readRemainder(readEnd, collected.output);
    if (!exited || pipeOpen) {
        // Sent while the child is unreaped, so the group id still names its group. The child
        // itself is signalled too in case it left its group.
        ::kill(-child, SIGKILL);
        if (!exited) ::kill(child, SIGKILL);
    }
    reap(child, pidfd, collected);
    if (pidfd >= 0) ::close(pidfd);
    return collected;
}

ChildResult startFailure(int error) {
    std::string description = errnoText(error);
    if (description.empty()) description = "The child process could not be started.";
    return {-1, description};
}

// The pipe the child writes to, both ends off the standard streams; 0 or the error.
int openPipe(int& readEnd, int& writeEnd) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    readEnd = moveAboveStandardStreams(fds[0]);
    writeEnd = moveAboveStandardStreams(fds[1]);
    if (readEnd >= 0 && writeEnd >= 0) return 0;
    const int error = errno;
    closeFd(readEnd);
    closeFd(writeEnd);
    return error;
}

// The child's streams (standard output into the pipe or to /dev/null, standard error into the
// pipe, nothing else inherited), its signals and its process group.
bool prepareSpawn(SpawnSetup& setup, int writeEnd, bool captureStdout) {
    if (!setup.ok()) return false;
    auto* actions = setup.actions();
    bool prepared;
    if (captureStdout)
        prepared = ::posix_spawn_file_actions_adddup2(actions, writeEnd, STDOUT_FILENO) == 0;
    else
        prepared = ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                      0) == 0;
    prepared = prepared &&
               ::posix_spawn_file_actions_adddup2(actions, writeEnd, STDERR_FILENO) == 0 &&
               // Descriptors the rest of the program opened without close-on-exec stay out.
               ::posix_spawn_file_actions_addclosefrom_np(actions, 3) == 0;

    // The child starts with default signal handling and an empty mask whatever this process
    // has set up for itself.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Its own process group, so that whatever it starts can be stopped with it.
    return prepared && ::posix_spawnattr_setsigdefault(setup.attr(), &all) == 0 &&
           ::posix_spawnattr_setsigmask(setup.attr(), &none) == 0 &&
           ::posix_spawnattr_setpgroup(setup.attr(), 0) == 0 &&
           ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETPGROUP) == 0;
}

// What the run answers: why it did not finish, or its exit status and its output when that is
// text.
ChildResult resultOf(const Collected& collected, const std::string& name) {
    ChildResult result;
    if (collected.stopped) {
        result.output = name + " was stopped";
        return result;
    }
    if (collected.timedOut) {
        result.output =
            name + " did not finish within " + std::to_string(kChildDeadline.count()) + " s";
        return result;
    }
    const int waitStatus = collected.waitStatus;
    if (!collected.reaped)
        result.status = -1;
    else if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.status = 128 + WTERMSIG(waitStatus);
    else
        result.status = -1;
    if (text::isValidUtf8(collected.output)) result.output = collected.output;
    return result;
}

}  // namespace

void LiveHost::stopChildren() {
    stopped_ = true;
    if (services_) services_->cancelCommands();
    // Left readable for good: every wait on a child, now or later, ends at once.
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    }
}

ChildResult LiveHost::run(const std::string& executable, const std::vector<std::string>& args,
                          bool captureStdout) {
    const std::string path = underRoot(executable);
    const std::string name = executable.substr(executable.rfind('/') + 1);
    if (stopped_) return {-1, name + " was stopped"};
    // posix_spawn reports exec failures too, but asking first gives the clearer reason for the
    // common case of a tool that is not there.
    if (::access(path.c_str(), X_OK) != 0) return startFailure(errno);

    int readEnd = -1;
    int writeEnd = -1;
    if (const int error = openPipe(readEnd, writeEnd)) return startFailure(error);
    SpawnSetup setup;
    if (!prepareSpawn(setup, writeEnd, captureStdout)) {
        closeFd(readEnd);
        closeFd(writeEnd);
        return startFailure(ENOMEM);
    }

    std::vector<std::string> argStorage;
    argStorage.reserve(args.size() + 1);
    argStorage.push_back(executable);
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStorage.size() + 1);
    for (auto& arg : argStorage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    const int spawnError =
        ::posix_spawn(&child, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    closeFd(writeEnd);
    if (spawnError != 0) {
        closeFd(readEnd);
        return startFailure(spawnError);
    }

    const Collected collected = collect(child, readEnd, stopFd_);
    closeFd(readEnd);
    return resultOf(collected, name);
}

}  // namespace platform::linux_host
