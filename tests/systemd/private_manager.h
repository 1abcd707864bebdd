// A systemd user manager of the test's own: its runtime and configuration folders in a scratch
// folder, its control group a new one below the test's, its session bus the dbus-daemon it
// starts from its own dbus.socket. It loads units only from folders the test made (the few
// targets a manager needs, the bus and the test's units) and runs no generators, so the units a
// desktop installs on the machine (sound servers restarting by themselves, autostart entries)
// never become rows the test did not ask for. Run inside tests/systemd/private_mounts.sh.
// Stopping it (or the object going) ends the manager and kills, by pid, whatever is left in its
// group.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/proc_reading.h"

namespace testing_support {

class PrivateManager {
  public:
    // Starts the manager; ready() says whether it answered on its private socket and its
    // session bus in time, error() why not.
    explicit PrivateManager(const std::string& name) {
        base_ = std::filesystem::temp_directory_path() /
                ("orvex-systemd-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(unitDir());
        writeBaseUnits();
        for (const char* dir : {"generators", "config-dirs", "data-home", "data-dirs"})
            std::filesystem::create_directories(base_ / dir);

        if (!makeGroups(name)) return;
        const std::string log = (base_ / "manager.log").string();
        const pid_t pid = ::fork();
        if (pid < 0) {
            error_ = "fork failed";
            return;
        }
        if (pid == 0) {
            // Into its own group before it starts, so it manages that group and nothing else.
            const std::string self = std::to_string(::getpid());
            for (const auto& group : groups_) {
                const int fd = ::open((group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0 || ::write(fd, self.data(), self.size()) < 0) ::_exit(120);
                ::close(fd);
            }
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (base_ / "config-dirs").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (base_ / "data-home").c_str(), 1);
            ::setenv("XDG_DATA_DIRS", (base_ / "data-dirs").c_str(), 1);
            // Without a trailing colon these replace the machine's folders instead of adding
            // to them.
            ::setenv("SYSTEMD_UNIT_PATH", (unitDir() + ":" + baseUnitDir()).c_str(), 1);
            ::setenv("SYSTEMD_GENERATOR_PATH", (base_ / "generators").c_str(), 1);
            ::setenv("SYSTEMD_ENVIRONMENT_GENERATOR_PATH", (base_ / "generators").c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::unsetenv("NOTIFY_SOCKET");
            char program[] = "/lib/systemd/systemd";
            char user[] = "--user";
            char* argv[] = {program, user, nullptr};
            ::execv(program, argv);
            ::_exit(127);
        }
        pid_ = pid;
        waitUntilReady();
    }

    ~PrivateManager() { stop(); }
    PrivateManager(const PrivateManager&) = delete;
    PrivateManager& operator=(const PrivateManager&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    std::string runtime() const { return (base_ / "runtime").string(); }
    std::string unitDir() const { return (base_ / "config" / "systemd" / "user").string(); }
    std::string busAddress() const { return "unix:path=" + runtime() + "/bus"; }
    std::string log() const {
        std::ifstream in(base_ / "manager.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void writeUnit(const std::string& name, const std::string& text) const {
        std::ofstream(std::filesystem::path(unitDir()) / name) << text;
    }

    // systemctl --user against this manager; answers its exit status and standard output.
    std::pair<int, std::string> systemctl(const std::string& args) const {
        const std::string command = "XDG_RUNTIME_DIR='" + runtime() +
                                    "' DBUS_SESSION_BUS_ADDRESS= timeout 30 systemctl --user " +
                                    args + " 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {-1, {}};
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        const int status = ::pclose(pipe);
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    std::string property(const std::string& unit, const std::string& name) const {
        return systemctl("show -p " + name + " --value " + unit).second;
    }

    // The manager dies at once, as a crash would; its units' processes are killed after it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        reap(std::chrono::seconds(10));
        killGroups();
    }

    // Ends the manager as a logout does, then whatever is left.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!reap(std::chrono::seconds(15))) {
                ::kill(pid_, SIGKILL);
                reap(std::chrono::seconds(10));
            }
        }
        killGroups();
        for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) removeTree(*it);
        groups_.clear();
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
        base_.clear();
    }

  private:
    std::string baseUnitDir() const { return (base_ / "units").string(); }

    // What a user manager needs to start, to bring up its session bus and to end as a logout
    // ends it: the targets of that path and the bus, written here rather than read from the
    // machine's folders. The exit service lives in the root slice: in app.slice, the shutdown
    // that stops that slice would cancel the exit with it.
    void writeBaseUnits() const {
        const std::filesystem::path dir = baseUnitDir();
        std::filesystem::create_directories(dir);
        const std::pair<const char*, const char*> units[] = {
            {"default.target", "[Unit]\nRequires=basic.target\nAfter=basic.target\n"},
            {"basic.target", "[Unit]\nWants=dbus.socket\nAfter=dbus.socket\n"},
            {"dbus.socket", "[Socket]\nListenStream=%t/bus\n"},
            {"dbus.service",
             "[Unit]\nRequires=dbus.socket\n[Service]\nType=notify\nNotifyAccess=main\n"
             "ExecStart=/usr/bin/dbus-daemon --session --address=systemd: --nofork "
             "--nopidfile --systemd-activation --syslog-only\n"},
            {"shutdown.target", "[Unit]\nDefaultDependencies=no\nRefuseManualStart=yes\n"},
            {"exit.target",
             "[Unit]\nDefaultDependencies=no\nRequires=exit-session.service\n"
             "After=exit-session.service\n"},
            {"exit-session.service",
             "[Unit]\nDefaultDependencies=no\nRequires=shutdown.target\n"
             "After=shutdown.target\nSuccessAction=exit-force\n[Service]\nSlice=-.slice\n"
             "Type=oneshot\n"
             "ExecStart=/bin/true\n"},
        };
        for (const auto& [file, text] : units) std::ofstream(dir / file) << text;
    }

    // A new group below the test's own in each hierarchy the manager tracks processes in.
    bool makeGroups(const std::string& name) {
        std::ifstream in("/proc/self/cgroup");
        std::stringstream text;
        text << in.rdbuf();
        const auto own = platform::linux_host::parseControlGroup(text.str());
        if (!own) {
            error_ = "the test's own control group cannot be read";
            return false;
        }
        std::vector<std::string> roots;
        if (std::filesystem::exists("/sys/fs/cgroup/systemd/cgroup.procs")) {
            roots.push_back("/sys/fs/cgroup/systemd");
            if (std::filesystem::exists("/sys/fs/cgroup/unified/cgroup.procs"))
                roots.push_back("/sys/fs/cgroup/unified");
        } else {
            roots.push_back("/sys/fs/cgroup");
        }
        for (const auto& root : roots) {
            std::string group = root + (*own == "/" ? "" : *own) + "/orvex-" + name + "-" +
                                std::to_string(::getpid());
            std::error_code e;
            std::filesystem::create_directory(group, e);
            if (e) {
                error_ = "cannot make the control group " + group + ": " + e.message();
                return false;
            }
            groups_.push_back(group);
        }
        return true;
    }

    bool reap(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || done < 0) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static std::vector<pid_t> pidsIn(const std::string& group) {
        std::vector<pid_t> pids;
        std::error_code e;
        for (auto it = std::filesystem::recursive_directory_iterator(group, e);
             !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e)) {
            if (it->path().filename() != "cgroup.procs") continue;
            std::ifstream in(it->path());
            pid_t pid = 0;
            while (in >> pid) pids.push_back(pid);
        }
        std::ifstream top(group + "/cgroup.procs");
        pid_t pid = 0;
        while (top >> pid) pids.push_back(pid);
        return pids;
    }

    void killGroups() {
        for (int round = 0; round < 100; ++round) {
            bool any = false;
            for (const auto& group : groups_)
                for (pid_t pid : pidsIn(group)) {
                    ::kill(pid, SIGKILL);
                    any = true;
                }
            if (!any) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static void removeTree(const std::string& group) {
        std::error_code e;
        std::vector<std::filesystem::path> dirs;
        for (auto it = std::filesystem::recursive_directory_iterator(group, e);
             !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
            if (it->is_directory()) dirs.push_back(it->path());
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
        ::rmdir(group.c_str());
    }

    // The private socket and the session bus both answer, or the deadline passed.
    void waitUntilReady() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string privateAddress = "unix:path=" + runtime() + "/systemd/private";
        bool direct = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "the manager exited at start:\n" + log();
                return;
            }
            if (!direct) direct = answers(privateAddress, false);
            if (direct && answers(busAddress(), true)) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "the manager did not answer within 20 s:\n" + log();
    }

    // Whether the manager answers a property read at the address (on a bus: under its name,
    // which it takes once the bus it started is up).
    static bool answers(const std::string& address, bool isBus) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        bool ok = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, isBus) >= 0 && sd_bus_start(bus) >= 0;
        if (ok) {
            sd_bus_set_method_call_timeout(bus, 1000000);
            sd_bus_error error{};  // SD_BUS_ERROR_NULL, without a C compound literal
            char* version = nullptr;
            ok = sd_bus_get_property_string(
                     bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                     "org.freedesktop.systemd1.Manager", "Version", &error, &version) >= 0;
            std::free(version);
            sd_bus_error_free(&error);
        }
        sd_bus_flush_close_unref(bus);
        return ok;
    }

    std::filesystem::path base_;
    std::vector<std::string> groups_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string error_;
};

}  // namespace testing_support
