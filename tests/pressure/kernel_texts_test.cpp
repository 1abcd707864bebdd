// The kernel's texts, as it writes them and as a broken or hostile file may hold them, and the
// fixture machines read through the live host.
#include "pressure/kernel_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/live_host.h"
#include "pressure/memory_state.h"
#include "pressure/watch.h"

namespace {

using pressure::Stall;
using pressure::StallLine;

TEST(KernelTexts, StallFilesGiveBothLinesOrNothing) {
    struct Case {
        const char* text;
        std::optional<Stall> stall;
    };
    const Case cases[] = {
        {"some avg10=1.50 avg60=0.75 avg300=0.10 total=1234\n"
         "full avg10=0.50 avg60=0.25 avg300=0.00 total=99\n",
         Stall{{1.5, 0.75, 0.1}, StallLine{0.5, 0.25, 0.0}}},
        // Older kernels and the system file on some give only "some".
        {"some avg10=2.00 avg60=1.00 avg300=0.50 total=1\n", Stall{{2.0, 1.0, 0.5}, std::nullopt}},
        // A malformed "full" line is no "full" line; the "some" line still counts.
        {"some avg10=2.00 avg60=1.00 avg300=0.50 total=1\nfull avg10=x avg60=1 avg300=1 total=1\n",
         Stall{{2.0, 1.0, 0.5}, std::nullopt}},
        {"", std::nullopt},
        {"some avg10=abc avg60=4.00 avg300=1.00 total=1\n", std::nullopt},
        {"some avg10=101.00 avg60=4.00 avg300=1.00 total=1\n", std::nullopt},
        {"some avg10=-1.00 avg60=4.00 avg300=1.00 total=1\n", std::nullopt},
        {"some avg10=1.00 avg60=4.00 total=1\n", std::nullopt},
        {"some avg10=1.00avg60=4.00 avg300=1.00 total=1\n", std::nullopt},
        {"garbage\n\n\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pressure::parseStall(c.text), c.stall) << c.text;
}

TEST(KernelTexts, CountersAndKillLines) {
    const auto vm = pressure::parseVmstat("nr_free_pages 5\npgmajfault 42\npswpin 7\noom_kill 3\n");
    EXPECT_EQ(vm, (pressure::VmCounters{3, 42, 7}));
    EXPECT_EQ(pressure::parseVmstat("oom_kill x\npgmajfault\n"), pressure::VmCounters{});

    EXPECT_EQ(pressure::parseGroupOomKills("low 0\nhigh 3\nmax 1\noom 2\noom_kill 2\n"), 2u);
    EXPECT_EQ(pressure::parseGroupOomKills("oom_kill_disable 0\nunder_oom 0\noom_kill 5\n"), 5u);
    EXPECT_EQ(pressure::parseGroupOomKills("oom 1\n"), std::nullopt);
    EXPECT_EQ(pressure::parseGroupOomKills("oom_kill -1\n"), std::nullopt);

    struct Case {
        const char* record;
        std::optional<pressure::KernelKill> kill;
    };
    const Case cases[] = {
        {"3,1234,5678901,-;Out of memory: Killed process 4321 (python3) total-vm:9000kB, "
         "anon-rss:8000kB, file-rss:0kB, shmem-rss:0kB, UID:1000 pgtables:100kB oom_score_adj:0\n",
         pressure::KernelKill{4321, "python3"}},
        {"3,9,9,-;Memory cgroup out of memory: Killed process 77 (pt_main (thread)) total-vm:1kB",
         pressure::KernelKill{77, "pt_main (thread)"}},
        {"[  12.5] Killed process 9 (sh)", pressure::KernelKill{9, "sh"}},
        {"6,1,1,-;oom_reaper: reaped process 4321 (python3)", std::nullopt},
        {"3,1,1,-;Killed process 0 (swapper)", std::nullopt},
        {"3,1,1,-;Killed process 99999999999 (x)", std::nullopt},
        {"3,1,1,-;Killed process 12 python3", std::nullopt},
        {"3,1,1,-;Killed process 12 (", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pressure::parseKernelKill(c.record), c.kill) << c.record;
}

TEST(KernelTexts, SettingsKeepDefaultsForWhatTheyCannotUse) {
    std::string problems;
    const pressure::Thresholds t = pressure::parseThresholds(
        "[recognition]\ncoreRules=true\ntightFullAvg10=99\n"
        "[warnings]\ntightFullAvg10 = 7.5\ncalmAvailable=0.2\nnotifications=false\n"
        "criticalAvailable=4\nenterSeconds=-3\nbogus=1\nnoequals\n",
        &problems);
    pressure::Thresholds expected;
    expected.tightFullAvg10 = 7.5;
    expected.calmAvailable = 0.2;
    expected.notifications = false;
    EXPECT_EQ(t, expected);
    EXPECT_EQ(problems,
              "orvex: ignored in [warnings]: criticalAvailable=4\n"
              "orvex: ignored in [warnings]: enterSeconds=-3\n"
              "orvex: ignored in [warnings]: bogus=1\n"
              "orvex: ignored in [warnings]: noequals");
    EXPECT_EQ(pressure::parseThresholds(""), pressure::Thresholds{});
}

std::string fixture(const char* name) {
    return std::string(ORVEX_FIXTURES_DIR) + "/pressure/" + name;
}

TEST(KernelTexts, FixtureMachinesThroughTheLiveHost) {
    struct Case {
        const char* tree;
        std::optional<double> fullAvg10;  // the worse of the machine's and the group's
        std::optional<double> someAvg10;
        std::optional<uint64_t> oomKills;
        bool systemStall;
        bool groupStall;
    };
    const Case cases[] = {
        {"psi_present", 22.0, 30.0, 3, true, true},
        // No pressure accounting: no stall figures at all, and no error.
        {"psi_absent", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"psi_malformed", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"cgroup_v1", std::nullopt, std::nullopt, 9, false, false},
    };
    for (const Case& c : cases) {
        platform::linux_host::LiveHost host(fixture(c.tree));
        pressure::Watch watch;
        pressure::MachineFigures figures;
        figures.totalMB = 1024;
        figures.availableMB = 512;
        figures.limitMB = 128;
        const pressure::Outlook o = watch.observe(host, {}, figures, 100.0);
        EXPECT_EQ(o.measured.fullAvg10, c.fullAvg10) << c.tree;
        EXPECT_EQ(o.measured.someAvg10, c.someAvg10) << c.tree;
        EXPECT_EQ(o.oomKillsTotal, c.oomKills) << c.tree;
        EXPECT_EQ(o.systemStall.has_value(), c.systemStall) << c.tree;
        EXPECT_EQ(o.groupStall.has_value(), c.groupStall) << c.tree;
        EXPECT_EQ(o.state, pressure::MemoryState::normal) << c.tree;  // one refresh never rises
    }
    // The group's usage against its limit: 64 of 128 MB (v2), 32 of 128 MB (v1).
    for (auto [tree, share] : {std::pair{"psi_present", 0.5}, std::pair{"cgroup_v1", 0.75}}) {
        platform::linux_host::LiveHost host(fixture(tree));
        const platform::PressureTexts texts = host.pressureTexts();
        EXPECT_TRUE(texts.groupEvents.has_value()) << tree;
        pressure::Watch watch;
        pressure::MachineFigures figures{.usedMB = 900,
                                         .totalMB = 1024,
                                         .availableMB = 1000,
                                         .limitMB = 128,
                                         .swapTotalMB = 0,
                                         .swapUsedMB = 0,
                                         .pressure = 0.9};
        const pressure::Outlook o = watch.observe(host, {}, figures, 5.0);
        EXPECT_DOUBLE_EQ(*o.measured.availableShare, share) << tree;
        ASSERT_EQ(o.picture.size(), 1u);
        EXPECT_DOUBLE_EQ(o.picture[0].pressure, 1.0 - share) << tree;
    }
}

}  // namespace
