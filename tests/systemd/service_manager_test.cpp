// The service-manager source against real systemd: two private managers (one stands in for the
// machine's, reached as the system bus), units running a program with a model server's command
// line and workers, and the rows, matching, commands and failures the menu gets from them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agents/service_units.h"
#include "menu/menu_items.h"
#include "menubar/status_bar_controller.h"
#include "platform/linux/live_host.h"
#include "platform/linux/service_bus.h"
#include "private_manager.h"
#include "support/fake_desktop.h"
#include "support/spawned_program.h"

namespace {

using testing_support::PrivateManager;

const std::string kProgram = ORVEX_UNIT_PROGRAM;

std::string serverUnit() {
    return "[Unit]\nDescription=Llama server\n[Service]\n"
           "ExecStart=@" +
           kProgram +
           " python3 -m vllm.entrypoints.openai.api_server --model meta-llama/Llama-3-8B "
           "--port 8000\n"
           "Environment=ORVEX_HOLD_MB=200 ORVEX_WORKERS=2 ORVEX_WORKER_MB=80\n"
           "Restart=always\nRestartSec=1\n[Install]\nWantedBy=default.target\n";
}

bool alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<pid_t> pidsOf(const std::string& controlGroup) {
    std::vector<pid_t> pids;
    for (const char* root : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup"}) {
        std::ifstream in(std::string(root) + controlGroup + "/cgroup.procs");
        pid_t pid = 0;
        while (in >> pid) pids.push_back(pid);
        if (!pids.empty()) break;
    }
    return pids;
}

const OrvexLaunchAgent* findRow(const std::vector<OrvexLaunchAgent>& rows,
                                const std::string& label) {
    for (const auto& row : rows)
        if (row.label == label) return &row;
    return nullptr;
}

std::pair<int, std::string> runMenu(const std::string& args) {
    std::string output;
    FILE* pipe =
        ::popen((std::string("timeout 60 ") + ORVEX_MENU_PROGRAM + " " + args).c_str(), "r");
    if (!pipe) return {-1, {}};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void pointAt(const PrivateManager* user, const PrivateManager* machine) {
    // Nowhere, for a manager that is not there.
    const std::string none = "/nonexistent/orvex-test";
    ::setenv("XDG_RUNTIME_DIR", user ? user->runtime().c_str() : none.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             user ? user->busAddress().c_str() : ("unix:path=" + none).c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             machine ? machine->busAddress().c_str() : ("unix:path=" + none).c_str(), 1);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class ServiceManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        user_ = new PrivateManager("user");
        machine_ = new PrivateManager("system");
        if (!user_->ready() || !machine_->ready()) return;

        user_->writeUnit("llama-server.service", serverUnit());
        // Running but neither matching the pattern nor restarting: not a row.
        user_->writeUnit("notebook.service",
                         "[Service]\nExecStart=@" + kProgram + " jupyter-lab --port 8888\n");
        // Enabled, restarting, never started: a row that is off.
        user_->writeUnit("hermes-gateway.service",
                         "[Service]\nExecStart=@" + kProgram +
                             " hermes-gateway --listen 9000\nRestart=on-failure\n"
                             "[Install]\nWantedBy=default.target\n");
        // A program that is not there.
        user_->writeUnit("llama-broken.service",
                         "[Service]\nType=exec\nExecStart=/nonexistent/llama-server\n");
        machine_->writeUnit("ollama.service",
                            "[Service]\nExecStart=@" + kProgram +
                                " ollama serve\nEnvironment=ORVEX_HOLD_MB=100\nRestart=always\n"
                                "[Install]\nWantedBy=default.target\n");
        user_->systemctl("daemon-reload");
        user_->systemctl("enable --now llama-server.service");
        user_->systemctl("enable hermes-gateway.service");
        user_->systemctl("start notebook.service");
        machine_->systemctl("daemon-reload");
        machine_->systemctl("enable --now ollama.service");
        // The workers are up once the unit's group holds all three processes.
        waitFor(
            [] {
                return pidsOf(user_->property("llama-server.service", "ControlGroup")).size() == 3;
            },
            std::chrono::seconds(20));
    }

    static void TearDownTestSuite() {
        delete user_;
        delete machine_;
        user_ = machine_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(user_->ready()) << user_->error();
        ASSERT_TRUE(machine_->ready()) << machine_->error();
        pointAt(user_, machine_);
    }

    static PrivateManager* user_;
    static PrivateManager* machine_;
};

PrivateManager* ServiceManagerTest::user_ = nullptr;
PrivateManager* ServiceManagerTest::machine_ = nullptr;

TEST_F(ServiceManagerTest, UnitsOfBothManagersBecomeRowsWithTheirFields) {
    platform::linux_host::LiveHost host("/");
    const auto rows = ServiceUnitRows::scan(host);

    const OrvexLaunchAgent* server = findRow(rows, "llama-server.service");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->manager, AgentManager::systemdUser);
    EXPECT_EQ(server->plistPath, user_->unitDir() + "/llama-server.service");
    EXPECT_EQ(server->program, kProgram);
    EXPECT_TRUE(server->keepAlive);
    EXPECT_TRUE(server->loaded);
    EXPECT_TRUE(server->enabled);
    ASSERT_TRUE(server->pid.has_value());
    EXPECT_EQ(std::to_string(*server->pid), user_->property("llama-server.service", "MainPID"));
    EXPECT_EQ(server->controlGroup, user_->property("llama-server.service", "ControlGroup"));

    const OrvexLaunchAgent* gateway = findRow(rows, "hermes-gateway.service");
    ASSERT_NE(gateway, nullptr);
    EXPECT_TRUE(gateway->keepAlive);
    EXPECT_FALSE(gateway->loaded);
    EXPECT_FALSE(gateway->pid.has_value());
    EXPECT_TRUE(gateway->controlGroup.empty());

    EXPECT_EQ(findRow(rows, "notebook.service"), nullptr);
    EXPECT_EQ(user_->property("notebook.service", "ActiveState"), "active");

    const OrvexLaunchAgent* ollama = findRow(rows, "ollama.service");
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->manager, AgentManager::systemdSystem);
    ASSERT_TRUE(ollama->pid.has_value());
    EXPECT_EQ(std::to_string(*ollama->pid), machine_->property("ollama.service", "MainPID"));

    // A second scan, from what the first one kept, says the same.
    EXPECT_EQ(ServiceUnitRows::scan(host), rows);

    // Without a session bus, the user's manager is read on its private socket.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvex-bus", 1);
    platform::linux_host::LiveHost direct("/");
    const auto directRows = ServiceUnitRows::scan(direct);
    const OrvexLaunchAgent* privately = findRow(directRows, "llama-server.service");
    ASSERT_NE(privately, nullptr);
    EXPECT_EQ(*privately, *server);
}

TEST_F(ServiceManagerTest, WorkersBelongToTheirUnitAndOfferToStopIt) {
    platform::linux_host::LiveHost host("/");
    testing_support::FakeDesktop desktop;
    auto controller = StatusBarController::create(host, desktop.desktop());

    const std::string group = user_->property("llama-server.service", "ControlGroup");
    const pid_t mainPid = std::stoi(user_->property("llama-server.service", "MainPID"));
    std::vector<pid_t> workers = pidsOf(group);
    std::erase(workers, mainPid);
    ASSERT_EQ(workers.size(), 2u) << "processes in " << group;

    for (pid_t pid : workers) {
        EXPECT_EQ(host.controlGroup(pid), group);
        const auto row =
            std::find_if(controller->processes().begin(), controller->processes().end(),
                         [&](const OrvexProcess& p) { return p.pid == pid; });
        ASSERT_NE(row, controller->processes().end()) << "worker " << pid << " is not listed";
        EXPECT_EQ(row->matchedAgents, std::vector<std::string>{"llama-server.service"});
        const platform::MenuItem item = MenuItems::processItem(*row, controller->agents());
        ASSERT_TRUE(item.submenu);
        bool offered = false;
        for (const auto& entry : item.submenu->items())
            offered = offered || (entry.title == "Stop llama-server.service" &&
                                  entry.action == "unloadByLabel:");
        EXPECT_TRUE(offered) << "worker " << pid;
    }
    // The main process is matched by its pid and by its group, and listed once.
    const auto main = std::find_if(controller->processes().begin(), controller->processes().end(),
                                   [&](const OrvexProcess& p) { return p.pid == mainPid; });
    ASSERT_NE(main, controller->processes().end());
    EXPECT_EQ(main->matchedAgents, std::vector<std::string>{"llama-server.service"});
}

TEST_F(ServiceManagerTest, StopHoldsPastTheRestartDelayAndStartRunsANewMainProcess) {
    platform::linux_host::LiveHost host("/");
    testing_support::FakeDesktop desktop;
    auto controller = StatusBarController::create(host, desktop.desktop());
    const OrvexLaunchAgent* row = findRow(controller->agents(), "llama-server.service");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->pid.has_value());
    const pid_t before = *row->pid;
    const std::string group = row->controlGroup;

    // Stop from the row's submenu, confirmed.
    platform::MenuItem stopItem = MenuItems::agentItem(*row).submenu->items().back();
    ASSERT_EQ(stopItem.title, "Stop");
    controller->perform(stopItem);
    ASSERT_EQ(desktop.alerts.shown.size(), 1u) << "a failure was reported";
    EXPECT_EQ(desktop.alerts.shown[0].messageText, "Stop llama-server.service?");
    EXPECT_EQ(desktop.alerts.shown[0].informativeText,
              "Stops it; systemd will not restart it until it is started again or the machine "
              "restarts\n" +
                  user_->unitDir() + "/llama-server.service");
    EXPECT_TRUE(waitFor([&] { return !alive(before); }, std::chrono::seconds(10)));
    // Past the restart delay nothing came back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(user_->property("llama-server.service", "ActiveState"), "inactive");
    EXPECT_TRUE(pidsOf(group).empty());
    const OrvexLaunchAgent* stopped = findRow(controller->agents(), "llama-server.service");
    ASSERT_NE(stopped, nullptr);
    EXPECT_FALSE(stopped->loaded);

    EXPECT_EQ(ServiceUnitRows::stop(host, *stopped),
              std::make_pair(true, std::string("llama-server.service already stopped")));

    EXPECT_EQ(ServiceUnitRows::start(host, *stopped),
              std::make_pair(true, std::string("Started llama-server.service")));
    const pid_t after = std::stoi(user_->property("llama-server.service", "MainPID"));
    EXPECT_NE(after, before);
    EXPECT_TRUE(alive(after));
    EXPECT_EQ(ServiceUnitRows::start(host, *stopped),
              std::make_pair(true, std::string("llama-server.service already running")));

    EXPECT_EQ(ServiceUnitRows::stop(host, *stopped),
              std::make_pair(true, std::string("Stopped llama-server.service")));
    // Start from the row's submenu: it runs again under a new main pid.
    controller->refreshNow();
    const OrvexLaunchAgent* off = findRow(controller->agents(), "llama-server.service");
    ASSERT_NE(off, nullptr);
    platform::MenuItem startItem = MenuItems::agentItem(*off).submenu->items().back();
    ASSERT_EQ(startItem.title, "Start");
    controller->perform(startItem);
    EXPECT_EQ(desktop.alerts.shown.size(), 1u) << "a failure was reported";
    EXPECT_EQ(user_->property("llama-server.service", "ActiveState"), "active");
    const pid_t again = std::stoi(user_->property("llama-server.service", "MainPID"));
    EXPECT_NE(again, after);
    EXPECT_TRUE(alive(again));
    const OrvexLaunchAgent* on = findRow(controller->agents(), "llama-server.service");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->pid, again);
    // Let the workers come up again for the tests after this one.
    waitFor(
        [] { return pidsOf(user_->property("llama-server.service", "ControlGroup")).size() == 3; },
        std::chrono::seconds(20));
}

TEST_F(ServiceManagerTest, FailuresSayWhatWentWrongAndCommandsReachTheUnitsOwnManager) {
    platform::linux_host::LiveHost host("/");
    auto row = [](const std::string& label, AgentManager manager) {
        OrvexLaunchAgent agent;
        agent.label = label;
        agent.manager = manager;
        return agent;
    };

    const auto broken =
        ServiceUnitRows::start(host, row("llama-broken.service", AgentManager::systemdUser));
    EXPECT_FALSE(broken.first);
    EXPECT_EQ(broken.second, "Failed to start llama-broken.service: the job failed");

    const auto missingStop =
        ServiceUnitRows::stop(host, row("nothere.service", AgentManager::systemdUser));
    EXPECT_FALSE(missingStop.first);
    EXPECT_EQ(missingStop.second,
              "Failed to stop nothere.service: Unit nothere.service not loaded.");
    const auto missingStart =
        ServiceUnitRows::start(host, row("nothere.service", AgentManager::systemdUser));
    EXPECT_FALSE(missingStart.first);
    EXPECT_EQ(missingStart.second,
              "Failed to start nothere.service: Unit nothere.service not found.");

    // The machine's unit is stopped on the machine's manager; the user's manager has no such unit.
    EXPECT_EQ(ServiceUnitRows::stop(host, row("ollama.service", AgentManager::systemdSystem)),
              std::make_pair(true, std::string("Stopped ollama.service")));
    EXPECT_EQ(machine_->property("ollama.service", "ActiveState"), "inactive");
    EXPECT_EQ(ServiceUnitRows::start(host, row("ollama.service", AgentManager::systemdSystem)),
              std::make_pair(true, std::string("Started ollama.service")));
    EXPECT_EQ(machine_->property("ollama.service", "ActiveState"), "active");
    EXPECT_FALSE(
        ServiceUnitRows::stop(host, row("ollama.service", AgentManager::systemdUser)).first);

    // Through the menu, a failure is an alert that names the unit and the reason.
    testing_support::FakeDesktop desktop;
    auto controller = StatusBarController::create(host, desktop.desktop());
    platform::MenuItem start = platform::MenuItem::command(
        "Start", "loadAgent:", row("llama-broken.service", AgentManager::systemdUser));
    controller->perform(start);
    ASSERT_EQ(desktop.alerts.shown.size(), 1u);
    EXPECT_EQ(desktop.alerts.shown[0].messageText, "Failed");
    EXPECT_EQ(desktop.alerts.shown[0].informativeText,
              "Failed to start llama-broken.service: the job failed");
}

TEST_F(ServiceManagerTest, OrvexMenuListsTheUnitWithItsManagerPidAndWorkers) {
    const std::string pid = user_->property("llama-server.service", "MainPID");
    const auto [status, text] = runMenu("");
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("\u2014 Auto-start agents \u2014"), std::string::npos) << text;
    EXPECT_NE(text.find("llama-server.service  \u00B7  on \u00B7 pid " + pid +
                        " \u21BA  \u25b8\n"
                        "  (disabled) systemd user manager\n"
                        "  Stop  [unloadAgent:]\n"),
              std::string::npos)
        << text;

    const auto [jsonStatus, out] = runMenu("--json");
    ASSERT_EQ(jsonStatus, 0) << out;
    const auto model = nlohmann::json::parse(out);
    bool listed = false;
    for (const auto& agent : model["agents"])
        if (agent["label"] == "llama-server.service") {
            listed = true;
            EXPECT_EQ(agent["manager"], "user");
            EXPECT_EQ(agent["pid"], std::stoi(pid));
            EXPECT_EQ(agent["plistPath"], user_->unitDir() + "/llama-server.service");
        } else if (agent["label"] == "ollama.service") {
            EXPECT_EQ(agent["manager"], "system");
        }
    EXPECT_TRUE(listed);
    int matched = 0;
    for (const auto& process : model["processes"])
        for (const auto& label : process["matchedAgents"])
            matched += label == "llama-server.service";
    EXPECT_EQ(matched, 3) << "the main process and its two workers";
}

// A stop whose job hangs (the unit's ExecStop sleeps) runs apart from the scans: meanwhile a
// refresh shows a newcomer, the unit reads as running ("stopping") while its main process lives,
// a second command for it is refused, and quitting gives up the wait at once, leaving the job to
// the manager, which ends it later.
TEST(ServiceManagerSlowStopTest, AHangingStopHoldsUpNeitherTheRefreshNorQuitting) {
    PrivateManager user("slowstop");
    ASSERT_TRUE(user.ready()) << user.error();
    user.writeUnit("vllm-slow.service",
                   "[Service]\nExecStart=@" + kProgram +
                       " python3 -m vllm.entrypoints.openai.api_server --model slow --port 8100\n"
                       "ExecStop=/bin/sleep 6\nRestart=on-failure\nEnvironment=ORVEX_HOLD_MB=60\n");
    user.systemctl("daemon-reload");
    user.systemctl("start vllm-slow.service");
    pointAt(&user, nullptr);
    const pid_t mainPid = std::stoi(user.property("vllm-slow.service", "MainPID"));
    ASSERT_TRUE(alive(mainPid));

    platform::linux_host::LiveHost host("/");
    testing_support::FakeDesktop desktop;
    testing_support::ThreadedRunner commandRunner;
    desktop.commands = &commandRunner;
    auto controller = StatusBarController::create(host, desktop.desktop());
    const OrvexLaunchAgent* row = findRow(controller->agents(), "vllm-slow.service");
    ASSERT_NE(row, nullptr);
    controller->perform(MenuItems::agentItem(*row).submenu->items().back());
    ASSERT_EQ(desktop.alerts.shown.size(), 1u);
    ASSERT_TRUE(
        waitFor([&] { return user.property("vllm-slow.service", "ActiveState") == "deactivating"; },
                std::chrono::seconds(10)));

    // A model server starts while the stop hangs; the next refresh lists it.
    const std::string newcomerCommand = "ORVEX_HOLD_MB=120 exec -a llama-server '" + kProgram +
                                        "' -m /models/newcomer-7b.gguf --port 8200";
    testing_support::SpawnedProgram newcomer({"/bin/bash", "-c", newcomerCommand});
    ASSERT_TRUE(waitFor(
        [&] {
            controller->refreshNow();
            return std::any_of(controller->processes().begin(), controller->processes().end(),
                               [&](const OrvexProcess& p) { return p.pid == newcomer.pid(); });
        },
        std::chrono::seconds(10)))
        << "the newcomer never showed up";
    EXPECT_EQ(user.property("vllm-slow.service", "ActiveState"), "deactivating");
    EXPECT_EQ(commandRunner.deliver(), 0u) << "the stop has not ended yet";

    // Its main process still runs: the row reads as running, stopping.
    const OrvexLaunchAgent* stopping = findRow(controller->agents(), "vllm-slow.service");
    ASSERT_NE(stopping, nullptr);
    EXPECT_TRUE(stopping->loaded);
    EXPECT_TRUE(stopping->stopping);
    EXPECT_EQ(stopping->pid, mainPid);
    const platform::MenuItem item = MenuItems::agentItem(*stopping);
    EXPECT_EQ(item.title, "vllm-slow.service  \u00B7  stopping \u00B7 pid " +
                              std::to_string(mainPid) + " \u21BA");

    // One command per unit at a time.
    controller->perform(item.submenu->items().back());
    ASSERT_EQ(desktop.alerts.shown.size(), 2u);
    EXPECT_EQ(desktop.alerts.shown[1].messageText, "Still running");

    // Quitting: the wait is given up at once and the job stays with the manager.
    host.stopChildren();
    commandRunner.join();
    EXPECT_EQ(user.property("vllm-slow.service", "ActiveState"), "deactivating")
        << "quitting waited for the job";
    EXPECT_TRUE(
        waitFor([&] { return user.property("vllm-slow.service", "ActiveState") == "inactive"; },
                std::chrono::seconds(20)));
    EXPECT_FALSE(alive(mainPid));
}

TEST(ServiceManagerAbsentTest, NoManagerGivesNoRowsAndNoErrorText) {
    pointAt(nullptr, nullptr);
    platform::linux_host::LiveHost host("/");
    EXPECT_TRUE(ServiceUnitRows::scan(host).empty());
    OrvexLaunchAgent agent;
    agent.label = "ollama.service";
    agent.manager = AgentManager::systemdSystem;
    EXPECT_EQ(ServiceUnitRows::stop(host, agent),
              std::make_pair(false, std::string("Failed to stop ollama.service: The systemd system "
                                                "manager cannot be reached")));
    const auto [status, text] = runMenu("2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.find("Auto-start"), std::string::npos) << text;
    // Neither the managers' names nor a failure to reach them; a process row may still carry
    // "systemd" in its name (this test's own binary is one under the sanitizers).
    for (const char* said : {"systemd user manager", "systemd system manager", "cannot be reached"})
        EXPECT_EQ(text.find(said), std::string::npos) << said << "\n" << text;
}

TEST(ServiceManagerGoneTest, AManagerGoingAwayMidScanGivesNoneOfItsRows) {
    PrivateManager doomed("doomed");
    PrivateManager machine("machine");
    ASSERT_TRUE(doomed.ready()) << doomed.error();
    ASSERT_TRUE(machine.ready()) << machine.error();
    doomed.writeUnit("ollama.service",
                     "[Service]\nExecStart=@" + kProgram + " ollama serve\nRestart=always\n");
    machine.writeUnit("llama-server.service",
                      "[Service]\nExecStart=@" + kProgram + " llama-server -m model.gguf\n");
    doomed.systemctl("daemon-reload");
    doomed.systemctl("start ollama.service");
    machine.systemctl("daemon-reload");
    machine.systemctl("start llama-server.service");
    pointAt(&doomed, &machine);

    platform::linux_host::SystemdBus bus;
    int listings = 0;
    bus.afterListingForTesting = [&](platform::ServiceManagerKind kind) {
        if (kind == platform::ServiceManagerKind::user && listings++ == 1) doomed.kill();
    };
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& unit : bus.serviceUnits(ServiceUnitRows::wanted))
            out.push_back(ServiceUnitRows::managerKey(ServiceUnitRows::rowFrom(unit).manager) +
                          " " + unit.name);
        return out;
    };
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"user ollama.service", "system llama-server.service"}));
    // Gone between the listing and the reads, then gone for good.
    EXPECT_EQ(labels(), std::vector<std::string>{"system llama-server.service"});
    EXPECT_EQ(labels(), std::vector<std::string>{"system llama-server.service"});
    const auto outcome = bus.runUnitCommand(platform::ServiceManagerKind::user, "ollama.service",
                                            platform::UnitCommand::stop);
    EXPECT_EQ(outcome.error, "The systemd user manager cannot be reached");
}

}  // namespace
