// orvex-menu run as a program on a machine tree written by the test: the JSON it prints must
// describe the menu the controller built, with every command carrying the right target and every
// swatch matching its block in the strip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory/system_memory.h"
#include "run_program.h"
#include "support/leftover_processes.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHome = "/home/orvex-test";

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string plist(const std::string& label, const std::vector<std::string>& program,
                  const std::string& keepAliveXml) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n<key>Label</key><string>" +
        label +
        "</string>\n"
        "<key>ProgramArguments</key><array>";
    for (const auto& arg : program) out += "<string>" + arg + "</string>";
    out += "</array>\n";
    if (!keepAliveXml.empty()) out += "<key>KeepAlive</key>" + keepAliveXml + "\n";
    return out + "</dict></plist>\n";
}

// A machine in a folder: /proc entries for processes of several roles and owners, memory
// statistics, agent folders and a launchctl that lists two of the agents as loaded.
class MachineTree {
  public:
    MachineTree() : scratch_("orvex-menu-root"), root_(scratch_.path()) {}
    const fs::path& root() const { return root_; }

    void addProcess(int32_t pid, const std::vector<std::string>& argv, uint32_t uid, double mb,
                    const std::string& exe = {}) {
        const fs::path dir = root_ / "proc" / std::to_string(pid);
        std::string cmdline;
        for (const auto& arg : argv) cmdline += arg + '\0';
        writeFile(dir / "cmdline", cmdline);
        const auto kb = static_cast<long long>(mb * 1024);
        const std::string u = std::to_string(uid);
        const std::string name = argv.empty() ? "x" : argv[0].substr(argv[0].rfind('/') + 1);
        writeFile(dir / "status", "Name:\t" + name + "\nState:\tS (sleeping)\nPid:\t" +
                                      std::to_string(pid) + "\nUid:\t" + u + "\t" + u + "\t" + u +
                                      "\t" + u + "\nVmRSS:\t" + std::to_string(kb + 2048) +
                                      " kB\nRssAnon:\t" + std::to_string(kb) +
                                      " kB\nVmSwap:\t0 kB\n");
        writeFile(dir / "stat", std::to_string(pid) + " (" + name +
                                    ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                    std::to_string(1000 + pid) + " 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
    }

    void addMemory(int gibibytes) {
        const fs::path memory = root_ / "sys/devices/system/memory";
        writeFile(memory / "block_size_bytes", "40000000\n");
        for (int i = 0; i < gibibytes; ++i)
            writeFile(memory / ("memory" + std::to_string(i)) / "online", "1\n");
        const long long totalKB = static_cast<long long>(gibibytes) << 20;
        writeFile(
            root_ / "proc/meminfo",
            "MemTotal:       " + std::to_string(totalKB) +
                " kB\n"
                "MemFree:        " +
                std::to_string(totalKB / 2) +
                " kB\n"
                "MemAvailable:   " +
                std::to_string(totalKB / 2) +
                " kB\n"
                "Active(anon):   2097152 kB\nInactive(anon): 1048576 kB\n"
                "Unevictable:    65536 kB\nKernelStack:    16384 kB\n"
                "PageTables:     32768 kB\nSUnreclaim:     131072 kB\nZswap:          0 kB\n");
    }

    void addAgent(const std::string& folder, const std::string& file, const std::string& content) {
        writeFile(root_ / folder.substr(1) / file, content);
    }

    void addLaunchctl(const std::string& listOutput) {
        addLaunchctlScript("if [ \"$1\" = list ]; then printf '" + listOutput + "'; fi\nexit 0\n");
    }
    void addLaunchctlScript(const std::string& body) {
        const fs::path tool = root_ / "bin/launchctl";
        writeFile(tool, "#!/bin/sh\n" + body);
        fs::permissions(tool,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

  private:
    testing_support::ScratchDir scratch_;
    fs::path root_;
};

using app_tests::RunResult;

// orvex-menu with the home folder the tree's user agents live under.
RunResult runMenu(const std::vector<std::string>& args, const fs::path& scratch) {
    return app_tests::runProgram(ORVEX_MENU_BINARY, args, scratch, {{"HOME", kHome}});
}

const json* findItem(const json& menu, const std::string& title) {
    for (const auto& item : menu)
        if (item["title"].is_string() && item["title"] == title) return &item;
    return nullptr;
}

// The pid a process row stands for, read from its "Full details…" command.
std::optional<int32_t> rowPid(const json& item) {
    if (!item["submenu"].is_array()) return std::nullopt;
    const json* details = findItem(item["submenu"], "Full details\u2026");
    if (!details || !(*details)["represented"].is_object()) return std::nullopt;
    return (*details)["represented"]["pid"].get<int32_t>();
}

class OrvexMenuTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tree_ = new MachineTree();
        me_ = static_cast<uint32_t>(::getuid());
        other_ = me_ == 65534 ? 65533 : 65534;
        MachineTree& t = *tree_;
        t.addMemory(16);
        t.addProcess(910001, {"/usr/bin/python3", "train.py", "--lora-rank", "8"}, me_, 1200);
        t.addProcess(910002, {"/usr/local/bin/ollama", "serve"}, me_, 4000);
        t.addProcess(910003, {"vllm", "serve", "meta-llama/Llama-3-8B"}, other_, 2000);
        t.addProcess(910004, {"node", "/opt/app/gateway.js"}, me_, 300);
        t.addProcess(910005, {"/usr/bin/python3", "-m", "some_mcp_server", "--token", "s3cr3t"},
                     me_, 120);
        t.addProcess(910006, {"/usr/lib/firefox/firefox"}, me_, 900);
        t.addProcess(910007, {"/usr/bin/tinyd"}, me_, 10);         // below the threshold
        t.addProcess(910008, {"/usr/bin/bigother"}, other_, 800);  // someone else's, no role
        t.addProcess(910009, {"launchd"}, me_, 500);               // never listed
        t.addProcess(910010, {}, me_, 200, "/usr/bin/mystery");    // named from its executable

        const std::string userAgents = std::string(kHome) + "/Library/LaunchAgents";
        t.addAgent(
            userAgents, "com.ollama.serve.plist",
            plist("com.ollama.serve",
                  {"/usr/local/bin/ollama", "serve", "--api-key", "sk-LIVE-0001"}, "<true/>"));
        t.addAgent(userAgents, "org.example.sync.plist",
                   plist("org.example.sync", {"/usr/bin/sync-tool"},
                         "<dict><key>SuccessfulExit</key><false/></dict>"));
        t.addAgent(userAgents, "com.example.updater.plist",
                   plist("com.example.updater", {"/usr/bin/updater"}, "<false/>"));
        t.addAgent(
            "/Library/LaunchAgents", "com.docker.vmnetd.plist",
            plist("com.docker.vmnetd", {"/Library/PrivilegedHelperTools/com.docker.vmnetd"}, ""));
        t.addLaunchctl(
            "PID\\tStatus\\tLabel\\n910002\\t0\\tcom.ollama.serve\\n-\\t0\\tcom.docker.vmnetd\\n");

        run_ = new RunResult(runMenu({"--json", "--root", t.root().string()}, t.root()));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete tree_;
    }

    void SetUp() override {
        ASSERT_EQ(run_->status, 0) << run_->err;
        ASSERT_NO_THROW(model_ = json::parse(run_->out)) << run_->out;
    }

    const json& process(int32_t pid) {
        for (const auto& p : model_["processes"])
            if (p["pid"] == pid) return p;
        static const json none;
        ADD_FAILURE() << "no process " << pid;
        return none;
    }

    static MachineTree* tree_;
    static RunResult* run_;
    static uint32_t me_, other_;
    json model_;
};

MachineTree* OrvexMenuTest::tree_ = nullptr;
RunResult* OrvexMenuTest::run_ = nullptr;
uint32_t OrvexMenuTest::me_ = 0;
uint32_t OrvexMenuTest::other_ = 0;

TEST_F(OrvexMenuTest, ProcessesAreFilteredSortedAndMasked) {
    std::vector<int32_t> pids;
    for (const auto& p : model_["processes"]) pids.push_back(p["pid"]);
    // training, then model servers, then agents, then the rest, each by memory
    EXPECT_EQ(pids, (std::vector<int32_t>{910001, 910002, 910003, 910004, 910005, 910006, 910010}));

    EXPECT_EQ(process(910001)["labRole"], "training");
    EXPECT_EQ(process(910002)["labRole"], "inference");
    EXPECT_EQ(process(910004)["labRole"], "agent");
    EXPECT_EQ(process(910006)["labRole"], "none");
    EXPECT_EQ(process(910002)["matchedAgents"], json::array({"com.ollama.serve"}));
    EXPECT_EQ(process(910002)["memMB"], 4000.0);
    EXPECT_EQ(process(910005)["commandLine"],
              "/usr/bin/python3 -m some_mcp_server --api-key \u2022\u2022\u2022");
    EXPECT_TRUE(process(910003)["isProtected"]);
    EXPECT_FALSE(process(910002)["isProtected"]);
}

TEST_F(OrvexMenuTest, AgentsKeepInterestingOrKeptAlive) {
    std::map<std::string, json> byLabel;
    for (const auto& a : model_["agents"]) byLabel[a["label"]] = a;
    ASSERT_EQ(byLabel.size(), 3u) << model_["agents"].dump(2);
    EXPECT_EQ(byLabel.count("com.example.updater"), 0u);
    EXPECT_EQ(byLabel["com.ollama.serve"]["pid"], 910002);
    EXPECT_TRUE(byLabel["com.ollama.serve"]["keepAlive"]);
    EXPECT_TRUE(byLabel["com.docker.vmnetd"]["loaded"]);
    EXPECT_TRUE(byLabel["com.docker.vmnetd"]["pid"].is_null());
    EXPECT_FALSE(byLabel["org.example.sync"]["loaded"]);
    EXPECT_EQ(byLabel["org.example.sync"]["plistPath"],
              std::string(kHome) + "/Library/LaunchAgents/org.example.sync.plist");
}

// An agent's property list passes its program a key: neither the JSON nor the text shows it.
TEST_F(OrvexMenuTest, AgentProgramsAreMasked) {
    std::map<std::string, json> byLabel;
    for (const auto& a : model_["agents"]) byLabel[a["label"]] = a;
    EXPECT_EQ(byLabel["com.ollama.serve"]["program"],
              "/usr/local/bin/ollama serve --api-key \u2022\u2022\u2022");
    EXPECT_EQ(run_->out.find("sk-LIVE"), std::string::npos);
    RunResult text = runMenu({"--root", tree_->root().string()}, tree_->root());
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find("sk-LIVE"), std::string::npos) << text.out;
}

TEST_F(OrvexMenuTest, StatusItemNamesTheLargestProcess) {
    EXPECT_EQ(model_["statusItem"]["title"], "Orvex\u00b2");
    EXPECT_EQ(model_["statusItem"]["toolTip"],
              "Orvex\nLargest: " + MemoryFormat::detail(4000) + " \u2014 " +
                  process(910002)["displayName"].get<std::string>() + "\nK-VORN");
}

TEST_F(OrvexMenuTest, RootItemsCarryTheirCommands) {
    const json& menu = model_["menu"];
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu[0]["view"], "pressureStrip");
    EXPECT_FALSE(menu[0]["enabled"]);

    struct Expect {
        const char* title;
        const char* action;
    };
    for (const Expect& e :
         {Expect{"Refresh now", "refreshNow"}, Expect{"Open System Monitor", "openAM"},
          Expect{"About Orvex", "about"}, Expect{"Quit Orvex", "quitApp"}}) {
        const json* item = findItem(menu, e.title);
        ASSERT_NE(item, nullptr) << e.title;
        EXPECT_EQ((*item)["action"], e.action);
        EXPECT_TRUE((*item)["enabled"]);
        EXPECT_TRUE((*item)["represented"].is_null());
    }
    for (const char* heading : {"\u2014 Top RAM (colors match graph) \u2014",
                                "\u2014 Training & fine-tunes (LoRA, SFT, \u2026) \u2014",
                                "\u2014 Model servers \u2014", "\u2014 Agents & tools \u2014",
                                "\u2014 Auto-start agents \u2014", "Developed by K-VORN"}) {
        const json* item = findItem(menu, heading);
        ASSERT_NE(item, nullptr) << heading;
        EXPECT_FALSE((*item)["enabled"]) << heading;
        EXPECT_TRUE((*item)["action"].is_null()) << heading;
    }
    const json* models = findItem(menu, "Model servers  2  \u00b7  5.9 GB");
    EXPECT_NE(models, nullptr) << menu.dump(2);

    for (const auto& item : menu) {
        if (!item["separator"].get<bool>()) continue;
        EXPECT_TRUE(item["title"].is_null());
        EXPECT_FALSE(item["enabled"]);
        EXPECT_TRUE(item["action"].is_null());
        EXPECT_TRUE(item["submenu"].is_null());
    }
}

TEST_F(OrvexMenuTest, ProcessRowsCarryTheirTargets) {
    int rows = 0;
    for (const auto& item : model_["menu"]) {
        auto pid = rowPid(item);
        if (!pid) continue;
        ++rows;
        const json& p = process(*pid);
        const json& sub = item["submenu"];
        const bool hasRole = p["labRole"] != "none";
        EXPECT_EQ(item["title"].get<std::string>().starts_with("\u2605 "), hasRole)
            << item["title"];
        EXPECT_TRUE(item["action"].is_null());
        ASSERT_TRUE(item["toolTip"].is_string());
        EXPECT_TRUE(
            item["toolTip"].get<std::string>().starts_with(p["displayName"].get<std::string>()));

        const json* quit = findItem(sub, "Quit");
        const json* force = findItem(sub, "Force Quit (" + MemoryFormat::compact(p["memMB"]) + ")");
        if (p["isProtected"].get<bool>()) {
            EXPECT_EQ(quit, nullptr);
            EXPECT_EQ(force, nullptr);
            const json* line = findItem(sub, "Protected (" + p["ownerName"].get<std::string>() +
                                                 ") \u2014 cannot quit from Orvex");
            ASSERT_NE(line, nullptr) << sub.dump(2);
            EXPECT_FALSE((*line)["enabled"]);
        } else {
            ASSERT_NE(quit, nullptr) << sub.dump(2);
            EXPECT_EQ((*quit)["action"], "quitProcess:");
            EXPECT_EQ((*quit)["represented"], json({{"kind", "process"}, {"pid", *pid}}));
            ASSERT_NE(force, nullptr) << sub.dump(2);
            EXPECT_EQ((*force)["action"], "forceProcess:");
            EXPECT_EQ((*force)["represented"], json({{"kind", "process"}, {"pid", *pid}}));
        }
        const json* details = findItem(sub, "Full details\u2026");
        EXPECT_EQ((*details)["action"], "showDetails:");

        // the unload commands follow "Full details…", one per matched agent, in order
        std::vector<json> unloads;
        for (const auto& s : sub)
            if (s["action"] == "unloadByLabel:") unloads.push_back(s["represented"]);
        EXPECT_EQ(json(unloads), p["matchedAgents"]) << *pid;
        if (!unloads.empty()) {
            EXPECT_EQ(sub.back()["title"], "Unload com.ollama.serve");
        }
    }
    // seven in the top section, then each role's section repeats its processes
    EXPECT_EQ(rows, 7 + 1 + 2 + 2);
}

TEST_F(OrvexMenuTest, AgentRowsOfferStopOrStart) {
    struct Expect {
        std::string title;
        std::string command;
        std::string action;
    };
    const std::vector<Expect> expected = {
        {"com.docker.vmnetd  \u00b7  on", "Stop / unload", "unloadAgent:"},
        {"com.ollama.serve  \u00b7  on \u00b7 pid 910002 \u21ba", "Stop / unload", "unloadAgent:"},
        {"org.example.sync  \u00b7  off \u21ba", "Start / load", "loadAgent:"}};
    for (const auto& e : expected) {
        const json* row = findItem(model_["menu"], e.title);
        ASSERT_NE(row, nullptr) << e.title << "\n" << model_["menu"].dump(2);
        ASSERT_TRUE((*row)["submenu"].is_array());
        ASSERT_EQ((*row)["submenu"].size(), 1u);
        const json& command = (*row)["submenu"][0];
        EXPECT_EQ(command["title"], e.command);
        EXPECT_EQ(command["action"], e.action);
        EXPECT_EQ(command["represented"],
                  json({{"kind", "agent"}, {"label", e.title.substr(0, e.title.find(' '))}}));
    }
}

TEST_F(OrvexMenuTest, SwatchesMatchTheirStripBlocks) {
    const json& segments = model_["strip"]["segments"];
    // the six largest, left to right
    ASSERT_EQ(segments.size(), 6u) << model_["strip"].dump(2);
    const std::vector<int32_t> largest{910002, 910003, 910001, 910006, 910004, 910010};
    double pressure = model_["strip"]["pressure"];
    EXPECT_GT(pressure, 0.0);
    EXPECT_LE(pressure, 1.0);

    std::map<int32_t, std::vector<std::string>> swatches;
    for (const auto& item : model_["menu"])
        if (auto pid = rowPid(item)) swatches[*pid].push_back(item["swatch"]);

    for (std::size_t i = 0; i < largest.size(); ++i) {
        const json& p = process(largest[i]);
        EXPECT_EQ(segments[i]["label"], p["displayName"]);
        EXPECT_DOUBLE_EQ(segments[i]["fraction"].get<double>(), p["memMB"].get<double>() / 16384.0);
        const std::string color = segments[i]["color"];
        EXPECT_EQ(color.size(), 7u);
        ASSERT_FALSE(swatches[largest[i]].empty()) << largest[i];
        for (const auto& swatch : swatches[largest[i]]) EXPECT_EQ(swatch, color) << largest[i];
    }
}

TEST_F(OrvexMenuTest, TextModeIndentsSubmenusAndMarksDisabledRows) {
    RunResult text = runMenu({"--root", tree_->root().string()}, tree_->root());
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> lines;
    std::istringstream in(text.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    // the strip first, with every block's label in the legend
    EXPECT_TRUE(lines[0].starts_with("[")) << lines[0];
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "colour codes on a pipe";
    for (const auto& s : model_["strip"]["segments"])
        EXPECT_NE(text.out.find(s["label"].get<std::string>()), std::string::npos);
    EXPECT_NE(text.out.find("\n(disabled) \u2014 Model servers \u2014\n"), std::string::npos);
    EXPECT_NE(text.out.find("\n  Quit  [quitProcess:]\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nQuit Orvex  [quitApp]\n"), std::string::npos);
}

}  // namespace

TEST(OrvexMenuHangingTool, AHangingLaunchctlCostsItsDeadlineNotTheRun) {
    MachineTree tree;
    tree.addMemory(8);
    tree.addProcess(920001, {"/usr/local/bin/ollama", "serve"}, ::getuid(), 3000);
    tree.addAgent(std::string(kHome) + "/Library/LaunchAgents", "com.ollama.serve.plist",
                  plist("com.ollama.serve", {"/usr/local/bin/ollama", "serve"}, "<true/>"));
    const std::string pids = (tree.root() / "launchctl.pids").string();
    tree.addLaunchctlScript("echo $$ >> '" + pids + "'\nexec sleep infinity\n");

    const RunResult run = runMenu({"--json", "--root", tree.root().string()}, tree.root());
    EXPECT_FALSE(run.timedOut);
    if (run.timedOut) testing_support::killRecorded(pids);
    ASSERT_EQ(run.status, 0) << run.err;
    json model;
    ASSERT_NO_THROW(model = json::parse(run.out)) << run.out;
    // Everything else is there; the agent reads as not loaded, as when launchctl fails.
    ASSERT_EQ(model["processes"].size(), 1u);
    EXPECT_EQ(model["processes"][0]["pid"], 920001);
    ASSERT_EQ(model["agents"].size(), 1u);
    EXPECT_FALSE(model["agents"][0]["loaded"]);

    const std::vector<pid_t> started = testing_support::recordedPids(pids);
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(testing_support::stillAliveAfter(started, std::chrono::seconds(2)),
              std::vector<pid_t>{});
}

TEST(OrvexMenuOptions, BadOptionsGiveUsageAndStatusTwo) {
    testing_support::ScratchDir folder("orvex-menu-opts");
    const fs::path scratch = folder.path();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--json", "-x"}, {"--root"}, {"extra"}}) {
        RunResult run = runMenu(args, scratch);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_NE(run.err.find("usage: orvex-menu"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    RunResult help = runMenu({"--help"}, scratch);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: orvex-menu"), std::string::npos);
    EXPECT_TRUE(help.err.empty()) << help.err;
    RunResult version = runMenu({"--version"}, scratch);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("orvex-menu ") + ORVEX_VERSION + "\n");
}

// A root that is no machine would print an empty one with "0 GB": it is an error instead.
TEST(OrvexMenuOptions, RootThatHoldsNoMachineIsAnError) {
    testing_support::ScratchDir folder("orvex-menu-roots");
    const fs::path scratch = folder.path();
    fs::create_directories(scratch / "empty");
    writeFile(scratch / "file", "x");
    writeFile(scratch / "machine/proc/meminfo", "MemTotal: 1024 kB\nMemFree: 512 kB\n");
    const struct {
        std::string root;
        const char* problem;
    } cases[] = {
        {(scratch / "nonexistent").string(), "no such directory"},
        {(scratch / "file").string(), "not a directory"},
        {(scratch / "empty").string(), "no proc/ directory"},
        {(scratch / "file/below").string(), "no such directory"},
    };
    for (const auto& c : cases) {
        for (const auto& args : {std::vector<std::string>{"--root", c.root},
                                 std::vector<std::string>{"--json", "--root=" + c.root}}) {
            RunResult run = runMenu(args, scratch);
            EXPECT_EQ(run.status, 1) << c.root;
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_TRUE(run.err.starts_with("orvex-menu: ")) << run.err;
            EXPECT_NE(run.err.find(c.root), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        }
    }
    RunResult machine = runMenu({"--json", "--root", (scratch / "machine").string()}, scratch);
    EXPECT_EQ(machine.status, 0) << machine.err;
}

// The largest processes can hold more than all of memory together (swap counts in their
// footprint): the text bar still comes out exactly its width.
TEST(OrvexMenuText, BarKeepsItsWidthWhenTheBlocksClaimMoreThanMemory) {
    MachineTree tree;
    tree.addMemory(1);
    for (int32_t pid : {920001, 920002, 920003}) tree.addProcess(pid, {"/usr/bin/hog"}, 0, 600);
    RunResult run = runMenu({"--root", tree.root().string()}, tree.root());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first = run.out.substr(0, run.out.find('\n'));
    ASSERT_TRUE(first.starts_with("[")) << first;
    EXPECT_EQ(first.find(']'), 61u) << first;
    EXPECT_EQ(first.substr(1, 60).find('.'), std::string::npos) << "no free cells: " << first;
}

// A process names itself with terminal escapes, a line feed and a direction
// override. On a terminal they would clear the screen, set the window title and print a fake
// line; the text output shows them as escapes instead, and JSON keeps the name as it is.
TEST(OrvexMenuText, ControlCharactersInNamesAreShownNotObeyed) {
    MachineTree tree;
    tree.addMemory(16);
    const std::string hostile =
        "/usr/bin/evil\x1b[2J\x1b]0;owned\x07\nSystem 0.1 of 24 GB used\u202E\u0085x";
    const auto me = static_cast<uint32_t>(::getuid());
    tree.addProcess(930001, {hostile, "--model", "m\tx"}, me, 3000);
    tree.addProcess(930002, {"/usr/bin/plain"}, me, 200);

    RunResult text = runMenu({"--root", tree.root().string()}, tree.root());
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string raw : {"\x1b", "\x07", "\t", "\u202E", "\u0085", "\r"})
        EXPECT_EQ(text.out.find(raw), std::string::npos) << "raw control in:\n" << text.out;
    std::istringstream lines(text.out);
    int shown = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string start = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        EXPECT_FALSE(start.starts_with("System 0.1 of")) << "a fake line:\n" << text.out;
        if (line.find("evil\\x1b[2J\\x1b]0;owned\\x07\\nSystem 0.1 of") != std::string::npos)
            ++shown;
    }
    // In the legend, the status tooltip and the menu rows (cut to their length there).
    EXPECT_GE(shown, 4) << text.out;

    RunResult jsonRun = runMenu({"--json", "--root", tree.root().string()}, tree.root());
    ASSERT_EQ(jsonRun.status, 0) << jsonRun.err;
    const json model = json::parse(jsonRun.out);
    ASSERT_FALSE(model["processes"].empty());
    const std::string name = model["processes"][0]["displayName"];
    EXPECT_NE(name.find("\x1b[2J"), std::string::npos) << name;
    // The tooltips are made of lines: a line feed inside the name does not start one of them.
    const std::string tip = model["statusItem"]["toolTip"];
    EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 2) << tip;
}

// The extended rules are the default; --core-rules gives the core rules alone.
TEST(OrvexMenuOptions, CoreRulesAloneGiveTheCoreRolesAndNames) {
    MachineTree tree;
    tree.addMemory(16);
    const uint32_t me = static_cast<uint32_t>(::getuid());
    const uint32_t other = me == 65534 ? 65533 : 65534;
    tree.addProcess(920001, {"/usr/bin/python3", "/usr/local/bin/trtllm-serve", "org/Tiny-1B"},
                    other, 30);
    tree.addProcess(920002, {"/usr/bin/python3", "/usr/local/bin/jupyter-lab"}, me, 100);

    auto rows = [&](const std::vector<std::string>& args) {
        RunResult run = runMenu(args, tree.root());
        EXPECT_EQ(run.status, 0) << run.err;
        const json model = json::parse(run.out);
        std::map<int32_t, json> byPid;
        for (const auto& p : model["processes"]) byPid[p["pid"].get<int32_t>()] = p;
        return byPid;
    };
    auto extended = rows({"--json", "--root", tree.root().string()});
    ASSERT_EQ(extended.count(920001), 1u);  // someone else's, listed for its role
    EXPECT_EQ(extended[920001]["labRole"], "inference");
    EXPECT_EQ(extended[920001]["displayName"], "TensorRT-LLM: Tiny 1B");
    EXPECT_EQ(extended[920002]["displayName"], "jupyter-lab");
    EXPECT_EQ(extended[920002]["product"], "Jupyter");

    auto core = rows({"--json", "--core-rules", "--root", tree.root().string()});
    EXPECT_EQ(core.count(920001), 0u);
    // The core rules keep the first wording of the row that opens the system monitor.
    for (const auto& [args, title] :
         {std::pair{std::vector<std::string>{"--json", "--root", tree.root().string()},
                    "Open System Monitor"},
          std::pair{
              std::vector<std::string>{"--json", "--core-rules", "--root", tree.root().string()},
              "Open Activity Monitor"}}) {
        const RunResult run = runMenu(args, tree.root());
        const json menu = json::parse(run.out)["menu"];
        const json* row = findItem(menu, title);
        ASSERT_NE(row, nullptr) << title;
        EXPECT_EQ((*row)["action"], "openAM");
    }  // no role, not the user's: not listed
    EXPECT_EQ(core[920002]["labRole"], "agent");
    EXPECT_EQ(core[920002]["displayName"], "python3");
    EXPECT_EQ(core[920002]["product"], "Process");
}
