// Kills found by the counters and the kernel log, matched to the rows last seen, and the
// history kept across restarts: atomically, a corrupt file set aside, a folder that cannot be
// written costing only the history.
#include "pressure/kills.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/state_store.h"
#include "pressure/watch.h"
#include "support/fake_host.h"
#include "support/scratch_dir.h"

namespace {

using testing_support::FakeHost;
using testing_support::FakeProcess;

OrvexProcess row(int32_t pid, const char* name, double mb, LabRole role = LabRole::none,
                 std::vector<std::string> agents = {}) {
    OrvexProcess p;
    p.pid = pid;
    p.startTime = testing_support::kFakeStartTime;
    p.displayName = name;
    p.memMB = mb;
    p.labRole = role;
    p.matchedAgents = std::move(agents);
    return p;
}

class MemoryStore : public platform::StateStore {
  public:
    std::map<std::string, std::string> files;
    std::vector<std::string> setAsideNames;
    std::string failure;  // what write answers; empty: it works
    int writes = 0;
    std::optional<std::string> read(const std::string& name) override {
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::string write(const std::string& name, const std::string& text) override {
        ++writes;
        if (failure.empty()) files[name] = text;
        return failure;
    }
    void setAside(const std::string& name) override {
        setAsideNames.push_back(name);
        files.erase(name);
    }
};

// A machine whose counters, log and state folder the test sets.
class KillingHost : public FakeHost {
  public:
    platform::PressureTexts texts;
    std::vector<std::string> log;
    MemoryStore store;
    bool hasStore = true;
    platform::PressureTexts pressureTexts() override { return texts; }
    std::vector<std::string> newKernelLogRecords() override { return std::exchange(log, {}); }
    platform::StateStore* stateStore() override { return hasStore ? &store : nullptr; }
    void counter(uint64_t kills) {
        texts.vmstat = "pgmajfault 1\noom_kill " + std::to_string(kills) + "\n";
    }
};

TEST(Kills, MatchedToTheRowThatVanished) {
    const std::vector<OrvexProcess> before = {
        row(10, "vLLM: Llama 3.1 8B", 21300, LabRole::inference, {"vllm.service"}),
        row(11, "Python: app.py", 900), row(12, "Firefox", 2000)};
    struct Case {
        const char* what;
        uint64_t kills;
        std::vector<OrvexProcess> after;
        std::vector<pressure::KernelKill> logged;
        std::vector<std::pair<int32_t, std::string>> victims;
    };
    const Case cases[] = {
        {"no kill, rows gone", 0, {}, {}, {}},
        {"the largest that vanished", 1, {before[2]}, {}, {{10, "vLLM: Llama 3.1 8B"}}},
        {"two kills, two largest", 2, {}, {}, {{10, "vLLM: Llama 3.1 8B"}, {12, "Firefox"}}},
        {"the log names the victim",
         1,
         {before[0], before[2]},
         {{11, "python3"}},
         {{11, "Python: app.py"}}},
        {"a victim never listed keeps the kernel's name",
         1,
         before,
         {{99, "cc1plus"}},
         {{99, "cc1plus"}}},
        // A newcomer on the pid is not the listed process.
        {"pid taken over",
         1,
         {[&] {
              OrvexProcess p = before[0];
              p.startTime = 5;
              return p;
          }(),
          before[1], before[2]},
         {},
         {{10, "vLLM: Llama 3.1 8B"}}},
    };
    for (const Case& c : cases) {
        const auto victims = pressure::matchKills(c.kills, before, c.after, c.logged, 1000);
        std::vector<std::pair<int32_t, std::string>> got;
        for (const auto& v : victims) got.push_back({v.pid, v.displayName});
        EXPECT_EQ(got, c.victims) << c.what;
    }
    const auto vllm = pressure::matchKills(1, before, {}, {}, 1000).at(0);
    EXPECT_EQ(vllm.unit, "vllm.service");
    EXPECT_EQ(vllm.labRole, LabRole::inference);
    EXPECT_EQ(vllm.memMB, 21300);
    EXPECT_EQ(vllm.by, pressure::KilledBy::kernel);
}

TEST(Kills, HistoryRoundTripsAndRejectsWhatItDidNotWrite) {
    std::vector<pressure::KillRecord> kills;
    for (int i = 0; i < 25; ++i)
        kills.push_back({1000 + i, 100 + i, 7u, "job " + std::to_string(i), LabRole::training,
                         i % 2 ? std::optional<double>(512.5) : std::nullopt,
                         i % 3 ? "" : "train.service", pressure::KilledBy::kernel});
    const auto back = pressure::parseHistory(pressure::historyText(kills));
    ASSERT_TRUE(back.has_value());
    // The last twenty, oldest first.
    EXPECT_EQ(*back, std::vector(kills.begin() + 5, kills.end()));

    const char* corrupt[] = {
        "",
        "{",
        "[]",
        "{\"version\":2,\"kills\":[]}",
        "{\"version\":1}",
        "{\"version\":[1],\"kills\":[]}",
        "{\"version\":1,\"kills\":[1]}",
        "{\"version\":1,\"kills\":[{\"time\":1,\"pid\":1,\"displayName\":\"x\","
        "\"labRole\":\"wizard\",\"unit\":\"\",\"by\":\"kernel\"}]}",
        "{\"version\":1,\"kills\":[{\"time\":1,\"pid\":-5,\"displayName\":\"x\","
        "\"labRole\":\"none\",\"unit\":\"\",\"by\":\"kernel\"}]}",
        "{\"version\":1,\"kills\":[{\"time\":1,\"pid\":1,\"displayName\":\"x\","
        "\"labRole\":\"none\",\"unit\":\"\",\"by\":\"me\"}]}",
    };
    for (const char* text : corrupt) EXPECT_FALSE(pressure::parseHistory(text)) << text;
    // A name the kernel log gave with a stray byte is kept, the byte replaced.
    auto odd = kills.front();
    odd.displayName = "py\xff";
    const auto read = pressure::parseHistory(pressure::historyText({odd}));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->front().displayName, "py\uFFFD");
}

TEST(Kills, TheWatchSeesAKillNamesItAndKeepsIt) {
    KillingHost host;
    host.add(10, FakeProcess{});
    host.add(11, FakeProcess{});
    pressure::Watch watch;
    const std::vector<OrvexProcess> rows = {row(10, "vLLM: Llama 3.1 8B", 21300),
                                            row(11, "Python: app.py", 900)};
    host.counter(4);
    // The first refresh only learns the counter: kills before it are not this watch's.
    EXPECT_TRUE(watch.observe(host, rows, {}, 0).newKills.empty());
    host.remove(10);
    host.counter(5);
    const pressure::Outlook o = watch.observe(host, {rows[1]}, {}, 5);
    ASSERT_EQ(o.newKills.size(), 1u);
    EXPECT_EQ(o.newKills[0].displayName, "vLLM: Llama 3.1 8B");
    EXPECT_EQ(o.recentKills, o.newKills);
    EXPECT_EQ(o.oomKillsTotal, 5u);
    ASSERT_EQ(o.picture.size(), 2u);
    EXPECT_TRUE(o.picture[1].kill);
    // Kept: a new watch (a restart) starts from the file.
    pressure::Watch restarted;
    EXPECT_EQ(restarted.observe(host, {rows[1]}, {}, 10).recentKills, o.newKills);
    // The counter standing still: a row that leaves is no kill.
    host.remove(11);
    EXPECT_TRUE(watch.observe(host, {}, {}, 15).newKills.empty());
}

// A report refreshes once: its watch reads no start time for rows that came without one (a
// file per row), and tells all a first observation of a lasting watch tells, the kept history
// among it.
TEST(Kills, AWatchAskedOnceReadsNoStartTimesAndTellsTheSame) {
    KillingHost host;
    host.add(10, FakeProcess{});
    host.add(11, FakeProcess{});
    pressure::KillRecord old;
    old.time = 100;
    old.pid = 7;
    old.startTime = 5;
    old.displayName = "Old job";
    host.store.files[pressure::kHistoryFile] = pressure::historyText({old});
    host.counter(3);
    std::vector<OrvexProcess> rows = {row(10, "vLLM: Llama 3.1 8B", 21300), row(11, "Shell", 900)};
    for (OrvexProcess& r : rows) r.startTime.reset();

    pressure::Watch lasting;
    const pressure::Outlook first = lasting.observe(host, rows, {}, 0);
    EXPECT_EQ(host.startTimeReads, 2);
    host.startTimeReads = 0;
    pressure::Watch once({}, {}, pressure::Observations::one);
    EXPECT_EQ(once.observe(host, rows, {}, 0), first);
    EXPECT_EQ(host.startTimeReads, 0);
    ASSERT_EQ(first.recentKills.size(), 1u);
    EXPECT_EQ(first.recentKills[0].displayName, "Old job");
}

TEST(Kills, ARowThatOnlyLeftTheListIsNoVictim) {
    KillingHost host;
    host.add(10, FakeProcess{});
    host.add(11, FakeProcess{});
    pressure::Watch watch;
    host.counter(0);
    watch.observe(host, {row(10, "Big", 5000), row(11, "Small", 60)}, {}, 0);
    // 11 shrank below the list's floor but lives; 10 was killed.
    host.remove(10);
    host.counter(1);
    const auto o = watch.observe(host, {}, {}, 5);
    ASSERT_EQ(o.newKills.size(), 1u);
    EXPECT_EQ(o.newKills[0].pid, 10);
}

TEST(Kills, ACorruptHistoryIsSetAsideAndAFailedWriteSaysSoOnce) {
    KillingHost host;
    host.store.files[pressure::kHistoryFile] = "{not json";
    std::vector<std::string> reports;
    pressure::Watch watch({}, [&](const std::string& line) { reports.push_back(line); });
    host.add(10, FakeProcess{});
    host.add(11, FakeProcess{});
    host.counter(0);
    EXPECT_TRUE(
        watch.observe(host, {row(10, "A", 100), row(11, "B", 90)}, {}, 0).recentKills.empty());
    EXPECT_EQ(host.store.setAsideNames, std::vector<std::string>{pressure::kHistoryFile});
    ASSERT_EQ(reports.size(), 1u);

    host.store.failure = "kills.json: cannot write: No space left on device";
    host.remove(10);
    host.counter(1);
    const auto first = watch.observe(host, {row(11, "B", 90)}, {}, 5);
    host.remove(11);
    host.counter(2);
    const auto second = watch.observe(host, {}, {}, 10);
    // The kills are still seen and shown; only keeping them failed, said once.
    EXPECT_EQ(first.newKills.size(), 1u);
    EXPECT_EQ(second.recentKills.size(), 2u);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "orvex: the kill history is not kept: " + host.store.failure);
    EXPECT_EQ(host.store.writes, 1);
}

TEST(Kills, TheStateFolderOnDisk) {
    testing_support::ScratchDir dir;
    platform::linux_host::LiveStateStore store(dir.str() + "/state/orvex");
    EXPECT_FALSE(store.read("kills.json"));
    EXPECT_EQ(store.write("kills.json", "one\n"), "");
    EXPECT_EQ(store.write("kills.json", "two\n"), "");
    EXPECT_EQ(store.read("kills.json"), "two\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir.str() + "/state/orvex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(dir.path() / "state/orvex"))
        ++entries;
    EXPECT_EQ(entries, 1);
    store.setAside("kills.json");
    EXPECT_FALSE(store.read("kills.json"));
    EXPECT_EQ(store.read("kills.json.corrupt"), "two\n");

    // A folder that cannot be made (a file stands in its way, which stops root too).
    dir.write("blocked", "");
    platform::linux_host::LiveStateStore blocked(dir.str() + "/blocked/orvex");
    const std::string error = blocked.write("kills.json", "x");
    EXPECT_NE(error.find("cannot make the folder"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    EXPECT_EQ(platform::linux_host::stateFolder("/x/state", "/home/me"), "/x/state/orvex");
    EXPECT_EQ(platform::linux_host::stateFolder("relative", "/home/me"),
              "/home/me/.local/state/orvex");
    EXPECT_EQ(platform::linux_host::stateFolder(nullptr, nullptr), "");
}

}  // namespace

namespace {

TEST(Kills, RowsReadWithoutStartTimesStillGrowAndDie) {
    // The exporter and the status-bar line read no start times; the watch asks for them.
    KillingHost host;
    host.add(10, FakeProcess{});
    pressure::Watch watch;
    host.counter(0);
    std::vector<pressure::GrowingRow> growing;
    for (int t = 0; t <= 900; t += 5) {
        OrvexProcess r = row(10, "Agent: crew", 1000 + 2.0 * t);
        r.startTime.reset();
        growing = watch.observe(host, {r}, {}, t).growing;
    }
    ASSERT_EQ(growing.size(), 1u);
    EXPECT_EQ(growing[0].startTime, testing_support::kFakeStartTime);
    host.remove(10);
    host.counter(1);
    const auto o = watch.observe(host, {}, {}, 905);
    ASSERT_EQ(o.newKills.size(), 1u);
    EXPECT_EQ(o.newKills[0].startTime, testing_support::kFakeStartTime);
}

}  // namespace
