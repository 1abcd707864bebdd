#include "platform/headless/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/text.h"

extern char** environ;

namespace platform::headless {

void RecordingStatusItem::setMenu(std::shared_ptr<Menu> menu, MenuDelegate* delegate,
                                  ActionTarget* target) {
    menu_ = std::move(menu);
    delegate_ = delegate;
    target_ = target;
}

int SilentAlertPresenter::runModal(const Alert& alert) {
    shown_.push_back(alert);
    const int buttons = static_cast<int>(alert.buttons.size());
    return kFirstButtonReturn + (buttons > 1 ? buttons - 1 : 0);
}

namespace {

class InertWorkItem : public WorkItem {
  public:
    void cancel() override { cancelled_ = true; }
    bool isCancelled() const override { return cancelled_; }

  private:
    bool cancelled_ = false;
};

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::shared_ptr<void> IdleScheduler::scheduleRepeating(double, std::function<void()>) {
    return std::make_shared<int>(0);
}

std::shared_ptr<WorkItem> IdleScheduler::scheduleAfter(double, std::function<void()>) {
    return std::make_shared<InertWorkItem>();
}

HeadlessWorkspace::HeadlessWorkspace(std::string root, std::string resourceDirectory)
    : root_(std::move(root)), resourceDirectory_(std::move(resourceDirectory)) {}

std::string HeadlessWorkspace::underRoot(const std::string& path) const {
    return text::underRoot(root_, path);
}

std::string HeadlessWorkspace::findSystemMonitor(const std::string& searchPath) {
    // The desktop's preference order wins over PATH order: a GNOME monitor found late on PATH
    // still beats a KDE one found early.
    for (const char* monitor : kSystemMonitors) {
        std::size_t start = 0;
        while (start <= searchPath.size()) {
            std::size_t end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            // An empty PATH entry means the current directory.
            std::string candidate =
                end > start ? searchPath.substr(start, end - start) : std::string(1, '.');
            candidate += '/';
            candidate += monitor;
            if (isExecutableFile(candidate)) return candidate;
            start = end + 1;
        }
    }
    return {};
}

void HeadlessWorkspace::openApplication(const std::string& path) {
    if (path != kActivityMonitorPath) return;
    const char* searchPath = std::getenv("PATH");
    std::string monitor = findSystemMonitor(searchPath ? searchPath : "/usr/bin:/bin");
    if (monitor.empty()) return;

    // Its own session, and no share of our terminal: the monitor outlives this program and
    // never writes into its output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string arg0 = monitor.substr(monitor.rfind('/') + 1);
    std::vector<char*> argv{arg0.data(), nullptr};
    pid_t child = 0;
    int error = posix_spawn(&child, monitor.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return;  // failures to open an application are not reported

    lastStartedPid_ = child;
    // Reap it whenever it ends so it never lingers as a zombie; waiting on this one pid leaves
    // every other child to its own waiter.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool HeadlessWorkspace::fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(underRoot(path).c_str(), &info) == 0;
}

std::optional<std::string> HeadlessWorkspace::resourcePath(const std::string& name,
                                                           const std::string& extension) {
    if (resourceDirectory_.empty() || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    std::string path = resourceDirectory_ + "/" + name;
    if (!extension.empty()) path += "." + extension;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

bool HeadlessWorkspace::loadsAsImage(const std::string& path) {
    static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream file(path, std::ios::binary);
    char head[8] = {};
    if (!file.read(head, sizeof head)) return false;
    return std::memcmp(head, kPngSignature, sizeof head) == 0;
}

std::string defaultResourceDirectory() {
    if (const char* fromEnvironment = std::getenv("ORVEX_RESOURCES");
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::array<char, 4096> buffer{};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    std::string executable(buffer.data(), static_cast<std::size_t>(length));
    std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return {};
    return executable.substr(0, slash) + "/resources";
}

HeadlessDesktop::HeadlessDesktop(std::string root, std::string resourceDirectory)
    : workspace_(std::move(root), std::move(resourceDirectory)) {}

Desktop HeadlessDesktop::desktop() {
    Desktop d;
    d.makeStatusItem = [this]() -> std::unique_ptr<StatusItem> {
        auto item = std::make_unique<RecordingStatusItem>();
        statusItem_ = item.get();
        return item;
    };
    d.alerts = &alerts_;
    d.scheduler = &scheduler_;
    d.workspace = &workspace_;
    d.background = &background_;
    return d;
}

}  // namespace platform::headless
