// The process tree a scan reads, and what a process takes from the job above it under the
// extended rules: role and family, named "<family> worker" unless its own name says more.
#include <gtest/gtest.h>

#include "scanner/scan_pipeline.h"
#include "support/case_names.h"
#include "support/fake_host.h"

using testing_support::FakeHost;
using testing_support::FakeProcess;

namespace {

using ProcessScanner::RuleSet;

FakeProcess proc(std::vector<std::string> argv, double mb, std::optional<int32_t> parent,
                 std::string exe = "/usr/bin/python3.11") {
    FakeProcess p;
    p.exePath = std::move(exe);
    p.argv = std::move(argv);
    p.footprintMB = mb;
    p.parent = parent;
    return p;
}

const std::vector<std::string> kTrainRun = {"/usr/bin/python3", "train.py", "--epochs", "3"};
const std::vector<std::string> kSpawnedWorker = {
    "/usr/bin/python3", "-c",
    "from multiprocessing.spawn import spawn_main; spawn_main(tracker_fd=5, pipe_handle=9)",
    "--multiprocessing-fork"};
const std::vector<std::string> kVllmServer = {"/usr/bin/python3", "/usr/local/bin/vllm", "serve",
                                              "Qwen/Qwen2.5-7B-Instruct"};
const std::vector<std::string> kPlainPython = {"/usr/bin/python3", "-c", "import time"};

const OrvexProcess* rowOf(const std::vector<OrvexProcess>& rows, int32_t pid) {
    for (const auto& r : rows)
        if (r.pid == pid) return &r;
    return nullptr;
}

struct Expected {
    int32_t pid;
    bool listed;
    LabRole role = LabRole::none;
    std::string name = {};     // checked when not empty
    std::string product = {};  // checked when not empty
};

struct InheritCase {
    const char* what;
    std::vector<std::pair<int32_t, FakeProcess>> processes;
    std::vector<Expected> expected;
};

class Inheritance : public testing::TestWithParam<InheritCase> {};

TEST_P(Inheritance, TakesTheFamilyOfTheJobAbove) {
    FakeHost host;
    for (const auto& [pid, p] : GetParam().processes) host.add(pid, p);
    const std::vector<OrvexProcess> rows =
        ProcessScanner::scan(host, 50.0, {}, nullptr, RuleSet::extended);
    for (const Expected& e : GetParam().expected) {
        const OrvexProcess* r = rowOf(rows, e.pid);
        ASSERT_EQ(r != nullptr, e.listed) << "pid " << e.pid;
        if (!r) continue;
        EXPECT_EQ(r->labRole, e.role) << "pid " << e.pid;
        if (!e.name.empty()) {
            EXPECT_EQ(r->displayName, e.name) << "pid " << e.pid;
        }
        if (!e.product.empty()) {
            EXPECT_EQ(r->product, e.product) << "pid " << e.pid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScanTree, Inheritance,
    testing::Values(
        InheritCase{
            "a_spawned_data_loader_worker_under_a_training_run",
            {{100, proc(kTrainRun, 900, 1)}, {101, proc(kSpawnedWorker, 20, 100)}},
            {{100, true, LabRole::training}, {101, true, LabRole::training, "Training worker"}}},
        InheritCase{"an_engine_core_that_retitled_itself_keeps_its_name",
                    {{200, proc(kVllmServer, 900, 1)}, {201, proc({"EngineCore_0"}, 3000, 200)}},
                    {{200, true, LabRole::inference, "", "vLLM"},
                     {201, true, LabRole::inference, "EngineCore_0", "vLLM"}}},
        InheritCase{"a_server_worker_named_after_the_family",
                    {{210, proc(kVllmServer, 900, 1)}, {211, proc(kSpawnedWorker, 300, 210)}},
                    {{211, true, LabRole::inference, "vLLM worker", "vLLM"}}},
        InheritCase{"shells_compilers_and_test_runners_keep_their_own",
                    {{300, proc(kTrainRun, 900, 1)},
                     {301, proc({"/bin/bash", "-c", "make"}, 60, 300, "/usr/bin/bash")},
                     {302, proc({"/usr/bin/python3", "-m", "pytest", "-q"}, 80, 300)},
                     {303, proc({"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", "-quiet"}, 200, 300,
                                "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus")},
                     {304, proc({"/usr/bin/python3", "/usr/local/bin/pytest"}, 80, 300)}},
                    {{301, true, LabRole::none, "bash"},
                     {302, true, LabRole::none},
                     {303, true, LabRole::none, "cc1plus"},
                     {304, true, LabRole::none}}},
        InheritCase{"another_engine_inherits_nothing",
                    {{400, proc(kTrainRun, 900, 1)},
                     {401, proc({"/usr/bin/node", "/opt/x/watch.js"}, 20, 400, "/usr/bin/node")}},
                    {{401, false}}},
        InheritCase{"three_generations_count_the_fourth_does_not",
                    {{500, proc(kTrainRun, 900, 1)},
                     {501, proc(kPlainPython, 10, 500)},
                     {502, proc(kPlainPython, 10, 501)},
                     {503, proc(kPlainPython, 10, 502)},
                     {504, proc(kPlainPython, 10, 503)}},
                    {{501, true, LabRole::training},
                     {503, true, LabRole::training, "Training worker"},
                     {504, false}}},
        InheritCase{"an_agent_between_ends_the_search",
                    {{600, proc(kTrainRun, 900, 1)},
                     {601, proc({"/usr/bin/python3", "-m", "aider"}, 300, 600)},
                     {602, proc(kPlainPython, 10, 601)}},
                    {{601, true, LabRole::agent}, {602, false}}},
        InheritCase{"a_cycle_or_an_unreadable_parent_gives_nothing",
                    {{700, proc(kPlainPython, 10, 701)},
                     {701, proc(kPlainPython, 10, 700)},
                     {702, proc(kPlainPython, 10, std::nullopt)},
                     {703, proc(kPlainPython, 10, 703)},
                     {704, proc(kPlainPython, 10, 9999)}},
                    {{700, false}, {701, false}, {702, false}, {703, false}, {704, false}}}),
    testing_support::CaseNameFromWhat());

TEST(ScanTree, TheCoreRulesInheritNothing) {
    // The same processes with and without their parents give the same rows.
    FakeHost withParents, orphans;
    for (FakeHost* host : {&withParents, &orphans}) {
        const bool linked = host == &withParents;
        host->add(100, proc(kTrainRun, 900, 1));
        host->add(101, proc(kSpawnedWorker, 20, linked ? std::optional<int32_t>(100) : 0));
        host->add(102, proc(kSpawnedWorker, 400, linked ? std::optional<int32_t>(100) : 0));
        host->add(200, proc(kVllmServer, 900, 1));
        host->add(201, proc({"EngineCore_0"}, 3000, linked ? std::optional<int32_t>(200) : 0));
    }
    const std::vector<OrvexProcess> rows = ProcessScanner::scan(withParents, 50.0, {});
    EXPECT_EQ(rows, ProcessScanner::scan(orphans, 50.0, {}));
    EXPECT_EQ(rowOf(rows, 101), nullptr);
    ASSERT_NE(rowOf(rows, 102), nullptr);
    EXPECT_EQ(rowOf(rows, 102)->labRole, LabRole::none);
}

TEST(ScanTree, HoldsEverySampledProcessAndReadsParentsOnceUntilOneHasGone) {
    FakeHost host;
    host.add(1, proc({"/sbin/init"}, 10, 0, "/sbin/init"));
    host.add(10, proc({"/bin/bash", "run.sh"}, 5, 1, "/bin/bash"));  // small: not a row
    host.add(11, proc({"/usr/local/bin/torchrun", "--nproc-per-node=2", "train.py"}, 40, 10));
    host.add(12, proc(kTrainRun, 2000, 11));
    host.add(13, proc(kTrainRun, 2000, 11));
    host.add(14, proc({}, 0, 2, ""));  // no name: not sampled

    ProcessScanner::ScanMemo memo;
    ProcessTree tree;
    const auto rows = ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended,
                                           ProcessScanner::Identities::pinned, &tree);
    EXPECT_EQ(rowOf(rows, 10), nullptr);
    EXPECT_EQ(tree, (ProcessTree{{1, 0}, {10, 1}, {11, 10}, {12, 11}, {13, 11}}));
    EXPECT_EQ(host.parentReads, 5);

    ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended,
                         ProcessScanner::Identities::pinned, &tree);
    EXPECT_EQ(host.parentReads, 5) << "a known process's parent is not read again";

    // The launcher's shell exits: torchrun is given to init, and only its parent is read again.
    host.remove(10);
    for (auto& [pid, p] : host.processList)
        if (pid == 11) p.parent = 1;
    ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended,
                         ProcessScanner::Identities::pinned, &tree);
    EXPECT_EQ(host.parentReads, 6);
    EXPECT_EQ(tree.parentOf(11), 1);
    EXPECT_EQ(tree.nearestAncestor(12, [](int32_t pid) { return pid == 1; }), 1);
}

// Where the status a scan reads anyway tells the parent, no other file is opened for it, and
// a parent that changes is followed at once.
TEST(ScanTree, ParentsComeFromTheStatusWhenItTellsThem) {
    FakeHost host;
    auto told = [](FakeProcess p, int32_t parent) {
        p.parts.parentPid = parent;
        p.parent = std::nullopt;  // the separate read would find nothing
        return p;
    };
    host.add(1, told(proc({"/sbin/init"}, 10, 0, "/sbin/init"), 0));
    host.add(10, told(proc({"/bin/bash", "run.sh"}, 5, 1, "/bin/bash"), 1));
    host.add(12, told(proc(kTrainRun, 2000, 10), 10));

    ProcessScanner::ScanMemo memo;
    ProcessTree tree;
    ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended,
                         ProcessScanner::Identities::pinned, &tree);
    EXPECT_EQ(tree, (ProcessTree{{1, 0}, {10, 1}, {12, 10}}));
    EXPECT_EQ(host.parentReads, 0);

    for (auto& [pid, p] : host.processList)
        if (pid == 12) p.parts.parentPid = 1;
    ProcessScanner::scan(host, 50.0, {}, &memo, RuleSet::extended,
                         ProcessScanner::Identities::pinned, &tree);
    EXPECT_EQ(tree.parentOf(12), 1);
    EXPECT_EQ(host.parentReads, 0);
}

// The scan lists pids in the kernel's order, which need not be ascending, and may list a pid
// twice: lookups find every link all the same, and a pid given twice keeps its first parent.
TEST(ScanTree, LinksInAnyOrderAreFoundAndAPidGivenTwiceKeepsItsFirstParent) {
    ProcessTree tree;
    for (ProcessTree::Link link : {ProcessTree::Link{300, 2}, {12, 300}, {7, 1}, {12, 99}, {1, 0}})
        tree.parents.push_back(link);
    tree.settle();
    const struct {
        int32_t pid, parent;
    } cases[] = {{300, 2}, {12, 300}, {7, 1}, {1, 0}, {5, 0}, {301, 0}};
    for (const auto& c : cases) EXPECT_EQ(tree.parentOf(c.pid), c.parent) << c.pid;
    EXPECT_EQ(tree.nearestAncestor(12, [](int32_t pid) { return pid == 2; }), 2);
    tree.erase(300);
    tree.erase(4);
    EXPECT_EQ(tree.parentOf(300), 0);
    EXPECT_EQ(tree, (ProcessTree{{1, 0}, {7, 1}, {12, 300}}));
}

}  // namespace
