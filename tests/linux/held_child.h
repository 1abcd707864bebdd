// The live-host tests' helper process (sampling_child.cpp), started with an argument vector of
// the test's choosing: it holds what it was asked to and waits for its stdin to close. Killed and
// reaped when the object goes, so a failed assertion never leaves it running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

// Starts the helper with `argv`, its stdin and stdout on pipes: the pid (-1 when it did not
// start), with `toChild` and `fromChild` the test's ends of them (-1 when there are none).
inline pid_t spawnSamplingChild(std::vector<std::string> argv, int& toChild, int& fromChild) {
    toChild = fromChild = -1;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ORVEX_SAMPLING_CHILD, &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    return pid;
}

class HeldChild {
  public:
    HeldChild(std::vector<std::string> argv) {
        int fromChild = -1;
        pid_ = spawnSamplingChild(std::move(argv), stdin_, fromChild);
        // Wait until the memory is touched.
        char line[6] = {};
        std::size_t got = 0;
        while (pid_ > 0 && got < sizeof line) {
            ssize_t n = read(fromChild, line + got, sizeof line - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ready_ = got == sizeof line && std::string(line, 6) == "ready\n";
        if (fromChild >= 0) close(fromChild);
    }
    ~HeldChild() {
        closeStdin();
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }
    void closeStdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    // The wait status once it has ended.
    int reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    bool stillRunning() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

}  // namespace testing_support
