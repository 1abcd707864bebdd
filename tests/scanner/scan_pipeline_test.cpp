// The scan pipeline on the in-memory host: which processes are listed, how rows are filled,
// matched to agents and sorted, and how secrets are hidden in command lines.
#include "scanner/scan_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/text.h"
#include "scanner/friendly_naming.h"
#include "support/case_names.h"
#include "support/fake_host.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FakeHost;
using testing_support::FakeProcess;

namespace {

constexpr uint32_t kMe = 501;
constexpr uint32_t kOther = 777;  // no user record: owner name "uid 777"

// Command lines whose role is unambiguous.
const std::vector<std::string> kTraining = {"/usr/bin/python3", "train.py", "--epochs", "3"};
const std::vector<std::string> kInference = {"/usr/local/bin/ollama", "serve"};
const std::vector<std::string> kAgent = {"/usr/bin/node", "/opt/app/gateway.js"};
const std::vector<std::string> kPlain = {"/usr/bin/gnome-shell", "--wayland"};

FakeProcess proc(std::vector<std::string> argv, double mb, std::optional<uint32_t> uid = kMe) {
    FakeProcess p;
    p.exePath = argv.empty() ? "" : argv[0];
    p.argv = std::move(argv);
    p.footprintMB = mb;
    p.uid = uid;
    return p;
}

const OrvexProcess* row(const std::vector<OrvexProcess>& rows, int32_t pid) {
    for (const auto& r : rows)
        if (r.pid == pid) return &r;
    return nullptr;
}

std::vector<int32_t> pids(const std::vector<OrvexProcess>& rows) {
    std::vector<int32_t> out;
    for (const auto& r : rows) out.push_back(r.pid);
    return out;
}

struct FilterCase {
    const char* what;
    FakeProcess process;
    bool listed;
    bool isProtected = false;
    std::string owner = "me";
    LabRole role = LabRole::none;
};

class ScanFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(ScanFilter, KeepsWhatIsWorthShowing) {
    const auto& c = GetParam();
    FakeHost host;
    host.uid = kMe;
    host.add(100, c.process);
    const auto rows = ProcessScanner::scan(host, 50.0, {});
    if (!c.listed) {
        EXPECT_THAT(rows, IsEmpty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pid, 100);
    EXPECT_EQ(rows[0].labRole, c.role);
    EXPECT_EQ(rows[0].isProtected, c.isProtected);
    EXPECT_EQ(rows[0].ownerName, c.owner);
    EXPECT_EQ(rows[0].memMB, c.process.footprintMB);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ScanFilter,
    testing::Values(
        FilterCase{"own plain below threshold", proc(kPlain, 49.9), false},
        FilterCase{"own plain at threshold", proc(kPlain, 50.0), true},
        FilterCase{"own training at zero", proc(kTraining, 0.0), true, false, "me",
                   LabRole::training},
        FilterCase{"own agent tiny", proc(kAgent, 0.5), true, false, "me", LabRole::agent},
        FilterCase{"other plain huge", proc(kPlain, 9000.0, kOther), false},
        FilterCase{"other inference tiny", proc(kInference, 1.0, kOther), true, true, "uid 777",
                   LabRole::inference},
        FilterCase{"root training", proc(kTraining, 10.0, 0u), true, true, "root",
                   LabRole::training},
        FilterCase{"unreadable owner plain", proc(kPlain, 800.0, std::nullopt), false},
        FilterCase{"unreadable owner agent", proc(kAgent, 800.0, std::nullopt), true, true, "root",
                   LabRole::agent},
        FilterCase{"launchd", proc({"/sbin/launchd"}, 900.0), false},
        FilterCase{"launchd with a role", proc({"launchd", "ollama", "serve"}, 900.0), false},
        FilterCase{"kernel_task", proc({"kernel_task"}, 900.0), false},
        FilterCase{"WindowServer with a role", proc({"/System/WindowServer", "mcp"}, 900.0), false},
        FilterCase{"Launchd differs in case", proc({"/sbin/Launchd"}, 900.0), true},
        FilterCase{"windowserver differs in case", proc({"/usr/bin/windowserver"}, 900.0), true},
        FilterCase{"no name gives no sample", proc({}, 900.0), false},
        // The role comes from the unmasked line: masked, "train.py" would be gone.
        FilterCase{"classified before masking",
                   proc({"python3", "run.py", "--token", "train.py"}, 1.0), true, false, "me",
                   LabRole::training}),
    testing_support::CaseNameFromWhat());

TEST(ScanPipeline, SkipsItselfAndFillsRows) {
    FakeHost host;
    host.pid = 4242;
    host.add(4242, proc(kTraining, 500.0));  // the program itself
    host.add(7,
             proc({"/usr/bin/python3", "serve.py", "--hf-token", "hf_abc", "--api-key=sk"}, 60.0));
    const auto rows = ProcessScanner::scan(host, 50.0, {});
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r.pid, 7);
    EXPECT_EQ(
        r.commandLine,
        "/usr/bin/python3 serve.py --api-key \u2022\u2022\u2022 --api-key \u2022\u2022\u2022");
    // Nothing hidden served the name here, so it is the one the raw vector gives.
    const auto [display, product] = ProcessScanner::friendlyName(
        {"/usr/bin/python3", "serve.py", "--hf-token", "hf_abc", "--api-key=sk"}, "python3");
    EXPECT_EQ(r.displayName, display);
    EXPECT_EQ(r.product, product);
    EXPECT_FALSE(r.isProtected);
    EXPECT_THAT(r.matchedAgents, IsEmpty());
}

// A process that rewrites its title into one argument holding the whole command line gets its
// display name from that string: the secrets in it are hidden there too.
TEST(ScanPipeline, SecretsInANameMadeOfTheWholeTitleAreMasked) {
    const std::string M = "--api-key \u2022\u2022\u2022";
    FakeHost host;
    host.add(7, proc({"python3 -m vllm.entrypoints.openai.api_server --api-key sk-1 --port 8000"},
                     60.0));
    host.add(8, proc({"/srv/bin/worker --token=tk-2"}, 60.0));
    host.add(9, proc({"/usr/bin/python3", "serve.py", "--port", "80"}, 60.0));
    const auto rows = ProcessScanner::scan(host, 0.0, {});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(row(rows, 7)->displayName,
              "python3 -m vllm.entrypoints.openai.api_server " + M + " --port 8000");
    EXPECT_EQ(row(rows, 8)->displayName, "worker " + M);
    EXPECT_EQ(row(rows, 9)->displayName, "Python: serve.py");
}

// The row's command line is masked on the boundaries of the process's own arguments, and the
// name made of a rewritten title is masked as a text.
TEST(ScanPipeline, RowsAreMaskedOnArgumentBoundaries) {
    const std::string M = "--api-key \u2022\u2022\u2022";
    const std::string H = "\u2022\u2022\u2022";
    FakeHost host;
    host.add(7, proc({"/usr/bin/python3", "serve.py", "--password", "two words SECRETtail"}, 60.0));
    host.add(8, proc({"/usr/bin/python3", "serve.py", "--token", "--SECRET"}, 60.0));
    host.add(9, proc({"/usr/bin/env", "HF_TOKEN=hf_SECRET", "/usr/bin/python3", "serve.py"}, 60.0));
    host.add(10, proc({"worker: sync postgres://app:SECRET@db/app"}, 60.0));
    const auto rows = ProcessScanner::scan(host, 0.0, {});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(row(rows, 7)->commandLine, "/usr/bin/python3 serve.py " + M);
    EXPECT_EQ(row(rows, 8)->commandLine, "/usr/bin/python3 serve.py " + M);
    EXPECT_EQ(row(rows, 9)->commandLine,
              "/usr/bin/env HF_TOKEN=" + H + " /usr/bin/python3 serve.py");
    EXPECT_EQ(row(rows, 10)->commandLine, "worker: sync postgres://app:" + H + "@db/app");
    for (const auto& r : rows) {
        EXPECT_EQ(r.displayName.find("SECRET"), std::string::npos) << r.displayName;
        EXPECT_EQ(r.product.find("SECRET"), std::string::npos) << r.product;
    }
}

// A name is made from what masking left, never from the raw arguments: a hidden value is gone
// as one unit, whatever it holds ("/", blanks, a ".py"), on both rule sets.
TEST(ScanPipeline, NamesAreMadeFromWhatMaskingLeft) {
    const std::string H = "\u2022\u2022\u2022";
    struct Case {
        std::vector<std::string> argv;
        std::string display, product;
    };
    const Case cases[] = {
        // A title whose secret holds "/": its last path component is no name.
        {{"env AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENGbPxRfiCY/ZQ62KEY python3 train.py"},
         "env AWS_SECRET_ACCESS_KEY=" + H,
         "Process"},
        // A title with a blank inside a hidden value: all of it is hidden.
        {{"vllm: worker HF_TOKEN=alpha beta"}, "vllm: worker HF_TOKEN=" + H, "Process"},
        // A flag's value that looks like a script.
        {{"python3", "--token", "secret.py"}, "python3", "Process"},
        {{"python3", "serve.py", "--api-key", "sk-train.py"}, "Python: serve.py", "Python"},
    };
    for (const auto rules : {ProcessScanner::RuleSet::core, ProcessScanner::RuleSet::extended}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(platform::text::join(c.argv, "|"));
            FakeHost host;
            host.add(7, proc(c.argv, 60.0));
            const auto rows = ProcessScanner::scan(host, 0.0, {}, nullptr, rules);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].displayName, c.display);
            EXPECT_EQ(rows[0].product, c.product);
            for (const char* secret : {"ZQ62KEY", "wJal", "beta", "secret.py", "sk-train"}) {
                EXPECT_EQ(rows[0].displayName.find(secret), std::string::npos);
                EXPECT_EQ(rows[0].commandLine.find(secret), std::string::npos);
            }
        }
    }
}

TEST(ScanPipeline, SortsByRoleThenMemoryKeepingPidOrderOnTies) {
    FakeHost host;
    host.add(10, proc(kPlain, 800.0));
    host.add(11, proc(kInference, 20000.0));
    host.add(12, proc(kAgent, 300.0));
    host.add(13, proc(kPlain, 900.0));
    host.add(14, proc(kTraining, 100.0));
    host.add(15, proc(kPlain, 800.0));
    host.add(16, proc(kInference, 30000.0));
    host.add(17, proc(kAgent, 300.0));
    host.add(18, proc(kTraining, 100.0));
    host.add(19, proc(kPlain, 800.0));
    const auto rows = ProcessScanner::scan(host, 50.0, {});
    EXPECT_THAT(pids(rows), ElementsAre(14, 18, 16, 11, 12, 17, 13, 10, 15, 19));
}

TEST(ScanPipeline, MatchesAgentsRunningAsThePid) {
    auto agent = [](std::string label, std::optional<int32_t> pid) {
        OrvexLaunchAgent a;
        a.label = std::move(label);
        a.pid = pid;
        a.loaded = pid.has_value();
        return a;
    };
    // The same label from the user's and the machine's folder is matched twice.
    const std::vector<OrvexLaunchAgent> agents = {agent("com.ollama", 20), agent("com.idle", {}),
                                                  agent("com.ollama", 20), agent("com.helper", 21)};
    FakeHost host;
    host.add(20, proc(kInference, 2000.0));
    host.add(21, proc(kPlain, 100.0));
    host.add(22, proc(kPlain, 100.0));

    const auto rows = ProcessScanner::scan(host, 50.0, agents);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(row(rows, 20)->matchedAgents, ElementsAre("com.ollama", "com.ollama"));
    EXPECT_THAT(row(rows, 21)->matchedAgents, ElementsAre("com.helper"));
    EXPECT_THAT(row(rows, 22)->matchedAgents, IsEmpty());
    // The scan matches against the list it is given and starts no agent scan of its own.
    EXPECT_THAT(host.childRuns, IsEmpty());
}

TEST(ScanPipeline, EmptyTableGivesEmptyList) {
    FakeHost host;
    EXPECT_THAT(ProcessScanner::scan(host, 50.0, {}), IsEmpty());
}

}  // namespace

namespace {

// A scan that keeps a memo must list exactly what a scan from nothing lists, while processes
// come and go, pids are reused, arguments are rewritten, owners change and sizes cross the
// threshold between scans.
TEST(ScanPipeline, AMemoChangesNothingInTheResult) {
    const std::vector<std::vector<std::string>> lines = {
        {"python3", "train.py", "--lr", "1e-4"},
        {"python3", "-m", "vllm.entrypoints.openai.api_server", "--api-key", "sk-1"},
        {"ollama", "serve"},
        {"/usr/bin/node", "gateway.js"},
        {"jupyter-lab", "--ServerApp.token=abc"},
        {"/bin/bash", "run.sh"},
        {"llama-server", "-m", "/models/q.gguf", "--port", "8080"},
        {"mlx_lm.lora", "--model", "mlx-community/Qwen3-8B-4bit"},
        {"WindowServer"},
        {"editor", "notes.txt"},
        {},
    };
    const std::vector<std::string> exes = {"/usr/bin/worker", "/opt/x/Tool.app/Contents/MacOS/Tool",
                                           ""};
    std::mt19937 random(7);
    auto number = [&](int below) {
        return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    auto someProcess = [&] {
        FakeProcess p;
        p.argv = lines[static_cast<std::size_t>(number(static_cast<int>(lines.size())))];
        p.exePath = exes[static_cast<std::size_t>(number(static_cast<int>(exes.size())))];
        p.footprintMB = number(4) == 0 ? 10.0 : 20.0 * number(20);
        p.uid = number(5) == 0 ? std::optional<uint32_t>(0) : std::optional<uint32_t>(501);
        if (number(20) == 0) p.uid.reset();
        return p;
    };

    FakeHost host;
    for (int32_t pid = 100; pid < 140; ++pid) host.add(pid, someProcess());
    ProcessScanner::ScanMemo memo;
    for (int tick = 0; tick < 60; ++tick) {
        SCOPED_TRACE("scan " + std::to_string(tick));
        const auto withMemo = ProcessScanner::scan(host, 50.0, {}, &memo);
        const auto fromNothing = ProcessScanner::scan(host, 50.0, {});
        ASSERT_EQ(withMemo, fromNothing);

        for (auto& [pid, process] : host.processList) {
            switch (number(8)) {
                case 0:
                    process = someProcess();
                    break;  // the pid passes to another
                case 1:
                    process.footprintMB = 20.0 * number(20);
                    break;
                case 2:
                    process.uid = number(2) ? 0u : 501u;
                    break;  // the owner changes
                case 3:
                    if (!process.argv.empty()) process.argv.back() += "x";
                    break;
                case 4:
                    process.exePath = exes[static_cast<std::size_t>(number(3))];
                    break;
                default:
                    break;
            }
        }
        if (number(3) == 0 && !host.processList.empty())
            host.processList.erase(host.processList.begin() +
                                   number(static_cast<int>(host.processList.size())));
        if (number(3) == 0) host.add(100 + number(60), someProcess());  // may list a pid twice
    }
}

// Samples taken on several threads land in their pids' places: the rows, their order and what
// the memo keeps are those of one thread, over a table large enough to be shared out, with
// pids listed twice, unreadable owners and processes without arguments.
TEST(ScanPipeline, SamplingOnSeveralThreadsChangesNothing) {
    const std::vector<std::vector<std::string>> lines = {
        {"python3", "train.py", "--lr", "1e-4"},
        {"ollama", "serve"},
        {"/usr/bin/node", "gateway.js"},
        {"/bin/bash", "run.sh"},
        {"editor", "notes.txt"},
        {},
    };
    std::mt19937 random(11);
    auto number = [&](int below) {
        return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    FakeHost host;
    for (int32_t i = 0; i < 3000; ++i) {
        FakeProcess p;
        p.argv = lines[static_cast<std::size_t>(number(static_cast<int>(lines.size())))];
        p.exePath = number(2) ? "/usr/bin/worker" : "";
        p.footprintMB = 10.0 * number(10);  // many equal sizes: ties keep the pid order
        p.uid = number(6) == 0 ? std::optional<uint32_t>() : std::optional<uint32_t>(kMe);
        host.add(number(10) == 0 ? 100 + number(50) : 1000 + i, std::move(p));
    }
    host.readers = 1;
    ProcessScanner::ScanMemo oneMemo;
    const auto one = ProcessScanner::scan(host, 50.0, {}, &oneMemo);
    ASSERT_GT(one.size(), 500u);
    for (std::size_t readers : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(readers) + " threads");
        host.readers = readers;
        EXPECT_EQ(ProcessScanner::scan(host, 50.0, {}), one);
        ProcessScanner::ScanMemo memo;
        EXPECT_EQ(ProcessScanner::scan(host, 50.0, {}, &memo), one);
        EXPECT_EQ(ProcessScanner::scan(host, 50.0, {}, &memo), one);
    }
}

}  // namespace

namespace {

TEST(ControlGroupMatchTest, TheDeepestGroupHoldingTheProcessWins) {
    auto agent = [](const char* label, const char* group) {
        OrvexLaunchAgent a;
        a.label = label;
        a.controlGroup = group;
        return a;
    };
    const std::vector<OrvexLaunchAgent> agents = {
        agent("plist", ""),
        agent("user@1000.service", "/user.slice/user-1000.slice/user@1000.service"),
        agent("vllm.service",
              "/user.slice/user-1000.slice/user@1000.service/app.slice/vllm.service"),
        agent("a.service", "/system.slice/a.service"),
        agent("root", "/"),
    };
    struct Case {
        const char* path;
        const char* label;  // null: no agent
    };
    const Case cases[] = {
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/vllm.service", "vllm.service"},
        // A worker in a group the unit made below its own.
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/vllm.service/worker",
         "vllm.service"},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/other.service",
         "user@1000.service"},
        {"/system.slice/a.service", "a.service"},
        // A group whose name only starts like the unit's is not the unit's.
        {"/system.slice/a.service2", nullptr},
        {"/system.slice", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const OrvexLaunchAgent* found = ProcessScanner::agentOfControlGroup(c.path, agents);
        if (c.label == nullptr)
            EXPECT_EQ(found, nullptr) << c.path << " gave " << found->label;
        else
            EXPECT_TRUE(found && found->label == c.label) << c.path;
    }
}

}  // namespace

namespace {

TEST(ControlGroupMatchTest, ListedProcessesGetTheUnitThatHoldsThemAndOnlyThenIsAGroupRead) {
    FakeHost host;
    host.add(10,
             {"/usr/bin/python3", {"python3", "-m", "vllm.entrypoints.openai.api_server"}, 900});
    host.add(11,
             {"/usr/bin/python3", {"python3", "-c", "from multiprocessing.spawn import x"}, 300});
    host.add(12, {"/usr/bin/tiny", {"tiny"}, 1});  // below the size cut: never listed
    host.controlGroups = {{10, "/app.slice/vllm.service"},
                          {11, "/app.slice/vllm.service"},
                          {12, "/app.slice/vllm.service"}};
    OrvexLaunchAgent unit;
    unit.label = "vllm.service";
    unit.pid = 10;
    unit.loaded = true;
    unit.controlGroup = "/app.slice/vllm.service";
    unit.manager = AgentManager::systemdUser;

    const auto rows = ProcessScanner::scan(host, 50.0, {unit});
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_EQ(row.matchedAgents, std::vector<std::string>{"vllm.service"}) << row.pid;
    EXPECT_EQ(host.controlGroupReads, 2);

    // With a memo, a process's group is read once, in its first scan.
    ProcessScanner::ScanMemo memo;
    host.controlGroupReads = 0;
    ProcessScanner::scan(host, 50.0, {unit}, &memo);
    EXPECT_EQ(ProcessScanner::scan(host, 50.0, {unit}, &memo), rows);
    EXPECT_EQ(host.controlGroupReads, 2);

    // Launch agents have no groups: nothing is read, and matching stays by pid.
    host.controlGroupReads = 0;
    unit.controlGroup.clear();
    const auto byPid = ProcessScanner::scan(host, 50.0, {unit});
    EXPECT_EQ(host.controlGroupReads, 0);
    for (const auto& row : byPid)
        EXPECT_EQ(row.matchedAgents.size(), row.pid == 10 ? 1u : 0u) << row.pid;
}

}  // namespace

// Rows carry the start time of their own process, for the commands; a scan for a front end that
// sends none leaves it out and shows the same rows otherwise.
TEST(ScanPipeline, RowsCarryTheirProcessesStartTimeUnlessNoCommandWillUseIt) {
    FakeHost host;
    FakeProcess server = proc({"python3 -m vllm.entrypoints.openai.api_server --port 8000"}, 60.0);
    server.startTime = 7001;
    FakeProcess worker = proc({"/srv/bin/worker"}, 60.0);
    worker.startTime = 8002;
    host.add(7, server);
    host.add(8, worker);

    const auto pinned = ProcessScanner::scan(host, 0.0, {});
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_EQ(row(pinned, 7)->startTime, std::optional<uint64_t>(7001));
    EXPECT_EQ(row(pinned, 8)->startTime, std::optional<uint64_t>(8002));

    auto unpinned = ProcessScanner::scan(host, 0.0, {}, nullptr, ProcessScanner::RuleSet::core,
                                         ProcessScanner::Identities::unneeded);
    for (const auto& r : unpinned) EXPECT_EQ(r.startTime, std::nullopt) << r.pid;
    for (auto& r : unpinned) r.startTime = row(pinned, r.pid)->startTime;
    EXPECT_EQ(unpinned, pinned);
}
