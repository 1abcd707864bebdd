// Notifications on a private session bus: a bus daemon of the test's own and python3-dbusmock's
// notification server, which logs every call. What is sent, the actions only where the server
// takes them, an action picked coming back, and no server meaning no notification and no error.
#include "platform/linux/desktop_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/scratch_dir.h"
#include "support/spawned_program.h"

namespace {

using testing_support::SpawnedProgram;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A bus of the test's own: no service folders, so nothing on the machine is started on it.
class PrivateBus {
  public:
    PrivateBus() {
        dir_.write("bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                       dir_.str() +
                       "/bus</listen><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        daemon_ = std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"/usr/bin/dbus-daemon",
                                     "--config-file=" + dir_.str() + "/bus.conf", "--nofork",
                                     "--nopidfile", "--print-address"},
            dir_.str() + "/bus.stderr");
        if (auto address = daemon_->readLine(std::chrono::seconds(10))) address_ = *address;
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        server_.reset();
        if (daemon_) daemon_->stop(SIGTERM, std::chrono::seconds(5));
        if (saved_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool up() const { return !address_.empty(); }
    std::filesystem::path log() const { return dir_.path() / "calls.log"; }

    // The mock notification server, taking actions or not; true once it owns its name.
    bool startServer(bool actions) {
        server_.reset();
        std::filesystem::remove(log());
        std::vector<std::string> argv = {"/usr/bin/python3",    "-m", "dbusmock",    "--template",
                                         "notification_daemon", "-l", log().string()};
        if (actions) argv.insert(argv.end(), {"-p", "{\"capabilities\": \"body actions\"}"});
        server_ = std::make_unique<SpawnedProgram>(argv);
        for (int i = 0; i < 100; ++i) {
            SpawnedProgram ask({"/usr/bin/gdbus", "call", "--session", "--dest",
                                "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                "--method", "org.freedesktop.DBus.NameHasOwner",
                                "org.freedesktop.Notifications"});
            if (auto line = ask.readLine(std::chrono::seconds(2)); line && *line == "(true,)")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The server says the user picked `key` on notice `id`.
    void pick(uint32_t id, const std::string& key) {
        SpawnedProgram emit(
            {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
             "ActionInvoked", "us", "[<uint32 " + std::to_string(id) + ">, <'" + key + "'>]"});
        emit.waitFor(std::chrono::seconds(10));
    }

  private:
    testing_support::ScratchDir dir_;
    std::unique_ptr<SpawnedProgram> daemon_;
    std::unique_ptr<SpawnedProgram> server_;
    std::string address_;
    std::optional<std::string> saved_;
};

struct Picked {
    std::mutex mutex;
    std::vector<std::string> keys;
    platform::linux_host::DesktopNotifier::Post post() {
        return [this](std::function<void()> run) {
            std::lock_guard lock(mutex);
            run();
        };
    }
};

const platform::Notifier::Notice kNotice{
    "Memory is tight: 21.8 of 24 GB, vLLM: Llama 3.1 8B growing 1.2 GB in 10 min",
    "",
    {{"0", "Show"}, {"1", "Force Quit vLLM: Llama 3.1 8B"}, {"2", "Stop vllm.service"}}};

TEST(DesktopNotifier, NoServerNoNotificationNoError) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    Picked picked;
    platform::linux_host::DesktopNotifier notifier(picked.post());
    notifier.show(kNotice, [&](const std::string& key) { picked.keys.push_back(key); });
    notifier.flush();
    // A server that turns up later gets the next notice.
    ASSERT_TRUE(bus.startServer(true));
    notifier.show(kNotice, {});
    notifier.flush();
    EXPECT_NE(readAll(bus.log()).find("Memory is tight"), std::string::npos);
}

TEST(DesktopNotifier, SendsTheTextsAndActionsAndHearsThePick) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    ASSERT_TRUE(bus.startServer(true));
    Picked picked;
    platform::linux_host::DesktopNotifier notifier(picked.post());
    notifier.show(kNotice, [&](const std::string& key) { picked.keys.push_back(key); });
    notifier.flush();
    const std::string log = readAll(bus.log());
    EXPECT_NE(log.find("Notify \"Orvex\" 0 \"\" \"" + kNotice.summary + "\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("[\"0\", \"Show\", \"1\", \"Force Quit vLLM: Llama 3.1 8B\", \"2\", "
                       "\"Stop vllm.service\"]"),
              std::string::npos)
        << log;
    // The mock numbers notices from 1.
    bus.pick(1, "1");
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(picked.mutex);
            if (!picked.keys.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::lock_guard lock(picked.mutex);
    EXPECT_EQ(picked.keys, std::vector<std::string>{"1"});
}

TEST(DesktopNotifier, AServerWithoutActionsGetsTheTextAlone) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    ASSERT_TRUE(bus.startServer(false));
    Picked picked;
    platform::linux_host::DesktopNotifier notifier(picked.post());
    notifier.show(kNotice, [&](const std::string& key) { picked.keys.push_back(key); });
    notifier.flush();
    const std::string log = readAll(bus.log());
    EXPECT_NE(log.find(kNotice.summary + "\" \"\" [] {} -1"), std::string::npos) << log;
}

}  // namespace
