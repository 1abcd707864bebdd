// The live host on small /proc and /sys trees: what it reads from each file, and what it gives
// when a file is missing, malformed or the process is half gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "scanner/process_sampling.h"
#include "support/scratch_dir.h"

namespace {

using platform::linux_host::LiveHost;

const std::string kMachine = std::string(ORVEX_FIXTURES_DIR) + "/linux/machine";

TEST(LiveHostFixture, ListsOnlyNumericProcEntries) {
    LiveHost host(kMachine);
    auto pids = host.allPids();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int32_t>{1, 100, 200, 300, 400}));

    LiveHost nowhere(std::string(ORVEX_FIXTURES_DIR) + "/linux/absent");
    EXPECT_TRUE(nowhere.allPids().empty());
}

// Only the names the kernel gives: a name with leading zeros would list its process twice.
TEST(LiveHostFixture, PidsAreCanonicalDecimalNames) {
    using platform::linux_host::parsePidName;
    const struct {
        const char* name;
        std::optional<int32_t> pid;
    } cases[] = {
        {"1", 1},
        {"100", 100},
        {"2147483647", 2147483647},
        {"0100", std::nullopt},
        {"0000000300", std::nullopt},
        {"0", std::nullopt},
        {"00", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"12abc", std::nullopt},
        {"self", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePidName(c.name), c.pid) << '"' << c.name << '"';
}

TEST(LiveHostFixture, UnderRootJoinsWithOneSlash) {
    EXPECT_EQ(LiveHost("/").underRoot("/proc/1"), "/proc/1");
    EXPECT_EQ(LiveHost("/tmp/x").underRoot("/proc/1"), "/tmp/x/proc/1");
    EXPECT_EQ(LiveHost("/tmp/x/").underRoot("/proc/1"), "/tmp/x/proc/1");
}

struct ProcessCase {
    int32_t pid;
    std::string exe;
    std::vector<std::string> args;
    double footprintMB;
    std::optional<uint32_t> uid;
};

TEST(LiveHostFixture, ReadsEachProcessFile) {
    const std::vector<ProcessCase> cases = {
        // RssAnon 4096 kB + VmSwap 0
        {1, "/usr/lib/systemd/systemd", {"/sbin/init", "splash"}, 4.0, 0u},
        // the empty and the invalid UTF-8 argument are left out; effective uid is the second
        // number; RssAnon 2048 + VmSwap 1024 kB
        {100, "/usr/bin/python3.11", {"python3", "train.py", "--lr", "caf\u00e9"}, 3.0, 1001u},
        // nothing anonymous: VmRSS 5120 kB; no cmdline file
        {200, "/opt/tool/worker", {}, 5.0, 1000u},
        // a folder with nothing left in it
        {300, "", {}, 0.0, std::nullopt},
        // no memory lines; "Uid:\t5" has no second number
        {400, "", {}, 0.0, std::nullopt},
        // no folder at all
        {999, "", {}, 0.0, std::nullopt},
    };
    LiveHost host(kMachine);
    for (const auto& c : cases) {
        SCOPED_TRACE("pid " + std::to_string(c.pid));
        EXPECT_EQ(host.executablePath(c.pid), c.exe);
        EXPECT_EQ(host.arguments(c.pid), c.args);
        const auto status = host.status(c.pid);
        EXPECT_DOUBLE_EQ(status.footprintMB, c.footprintMB);
        EXPECT_EQ(status.uid, c.uid);
        EXPECT_EQ(host.ownerUid(c.pid), c.uid);
    }
}

TEST(LiveHostFixture, SamplesThroughTheScannerRules) {
    LiveHost host(kMachine);
    auto info = ProcessScanner::sampleProcess(host, 100);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "python3");
    EXPECT_EQ(ProcessScanner::commandLine(info->argv), "python3 train.py --lr caf\u00e9");
    EXPECT_DOUBLE_EQ(info->memMB, 3.0);
    EXPECT_EQ(info->uid, 1001u);

    // No arguments: the executable path names it.
    auto worker = ProcessScanner::sampleProcess(host, 200);
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(worker->name, "worker");

    // Neither arguments nor a path: no sample.
    EXPECT_FALSE(ProcessScanner::sampleProcess(host, 300).has_value());
    EXPECT_FALSE(ProcessScanner::sampleProcess(host, 400).has_value());
}

TEST(LiveHostFixture, FootprintIsAnonymousMemoryPlusSwap) {
    using platform::linux_host::footprintMB;
    using platform::linux_host::parseStatusFields;
    const std::string huge = std::to_string(std::numeric_limits<uint64_t>::max());
    const struct {
        std::string name;
        std::string text;
        double footprintMB;
    } cases[] = {
        {"both", "VmRSS:\t 9000 kB\nRssAnon:\t 2048 kB\nVmSwap:\t 1024 kB\n", 3.0},
        {"no swap line", "VmRSS:\t 9000 kB\nRssAnon:\t 1024 kB\n", 1.0},
        {"nothing owned: resident size", "RssAnon:\t 0 kB\nVmSwap:\t 0 kB\nVmRSS:\t 5120 kB\n",
         5.0},
        {"no memory lines", "Name:\tx\nUid:\t1\t2\t3\t4\n", 0.0},
        {"garbled numbers", "RssAnon:\t 12x kB\nVmSwap:\t -1 kB\nVmRSS:\t 2048 kB\n", 2.0},
        // The sum does not fit 64 bits; it used to wrap around to 0.
        {"largest anonymous size and one more", "RssAnon:\t" + huge + " 2 \nVmSwap:\t 1\n",
         18446744073709551616.0 / 1024.0},
        {"largest both", "RssAnon:\t" + huge + " kB\nVmSwap:\t" + huge + " kB\n",
         2 * 18446744073709551616.0 / 1024.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(footprintMB(parseStatusFields(c.text)), c.footprintMB);
    }
}

// The start time guards signals against pid reuse, so a command name that looks like more
// fields must not shift it.
TEST(LiveHostFixture, StartTimeIsCountedFromTheLastParenthesis) {
    using platform::linux_host::parseStatStartTime;
    const std::string tail = " S 1 2 3 0 -1 4194304 100 0 0 0 12 3 0 0 20 0 1 0 ";
    const struct {
        std::string text;
        std::optional<uint64_t> ticks;
    } cases[] = {
        {"42 (bash)" + tail + "777 12345 512 0\n", 777},
        {"42 (my (odd) 9 9) name)" + tail + "888 12345 512\n", 888},
        {"42 () )" + tail + "999", 999},
        {"42 (bash) S 1 2 3\n", std::nullopt},
        {"42 (bash)" + tail + "-5 1\n", std::nullopt},
        {"no parenthesis at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStatStartTime(c.text), c.ticks);
    }
    // The fixture file itself.
    auto text =
        platform::linux_host::readSmallFile(AT_FDCWD, (kMachine + "/proc/100/stat").c_str());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parseStatStartTime(*text), 424242u);
}

// The parent links a job's processes; a name holding ") 7 " must not become it.
TEST(LiveHostFixture, ParentIsCountedFromTheLastParenthesis) {
    using platform::linux_host::parseStatParent;
    const struct {
        std::string text;
        std::optional<int32_t> parent;
    } cases[] = {
        {"42 (bash) S 17 42 42 0 -1\n", 17},
        {"42 (x) 7 9) R 1 2 3\n", 1},
        {"1 (init) S 0 1 1\n", 0},
        {"42 (bash) S\n", std::nullopt},
        {"42 (bash) S -3 1\n", std::nullopt},
        {"42 (bash) S 4294967295 1\n", std::nullopt},
        {"no parenthesis at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseStatParent(c.text), c.parent);
    }
}

TEST(LiveHostFixture, PhysicalMemoryCountsOnlineBlocks) {
    // 16 online blocks of 1 GiB, 2 offline; MemTotal says less than 16 GiB.
    EXPECT_EQ(LiveHost(kMachine).physicalMemoryBytes(), 16ull << 30);
    // No memory blocks: MemTotal.
    EXPECT_EQ(
        LiveHost(std::string(ORVEX_FIXTURES_DIR) + "/linux/no_memory_blocks").physicalMemoryBytes(),
        2048000ull * 1024);
    EXPECT_EQ(LiveHost(std::string(ORVEX_FIXTURES_DIR) + "/linux/absent").physicalMemoryBytes(),
              0u);
}

// Only a state of exactly "1" counts a block: not "0", not more text after it, and not a state
// that is no file at all (a folder, a pipe) or that runs past what a state can hold.
TEST(LiveHostFixture, OnlyBlocksWhoseStateIsOneAreOnline) {
    testing_support::ScratchDir root("orvex-states");
    root.write("/proc/meminfo", "MemTotal:       16303412 kB\nMemFree:         8000000 kB\n");
    const std::string blocks = "/sys/devices/system/memory";
    root.write(blocks + "/block_size_bytes", "40000000\n");
    for (int i = 0; i < 15; ++i)
        root.write(blocks + "/memory" + std::to_string(i) + "/online", "1\n");
    root.write(blocks + "/memory15/online", "1");
    root.write(blocks + "/memory16/online", "0\n");
    root.write(blocks + "/memory17/online", "1\n\n");
    root.write(blocks + "/memory18/online", "1\n" + std::string(100, ' '));
    root.write(blocks + "/memory19/online", "");
    std::filesystem::create_directories(root.path() / "sys/devices/system/memory/memory20/online");
    std::filesystem::create_directories(root.path() / "sys/devices/system/memory/memory21");
    ASSERT_EQ(::mkfifo((root.str() + blocks + "/memory21/online").c_str(), 0600), 0);
    root.write(blocks + "/memoryx/online", "1\n");
    EXPECT_EQ(LiveHost(root.str()).physicalMemoryBytes(), 16ull << 30);
}

// A block size the kernel never uses, or one whose total cannot be the machine's memory, is
// treated like a missing one: MemTotal.
TEST(LiveHostFixture, ImplausibleBlockSizesFallBackToMemTotal) {
    constexpr uint64_t kMemTotalKB = 16303412;
    const struct {
        const char* name;
        std::string blockSize;
        int onlineBlocks;
        uint64_t bytes;
    } cases[] = {
        {"1 GiB blocks", "40000000\n", 16, 16ull << 30},
        {"with 0x", "0x8000000\n", 128, 16ull << 30},
        {"all ones", "ffffffffffffffff\n", 16, kMemTotalKB * 1024},
        {"product wraps to 0", "8000000000000000\n", 16, kMemTotalKB * 1024},
        {"not a power of two", "40000001\n", 16, kMemTotalKB * 1024},
        {"below a page", "400\n", 16, kMemTotalKB * 1024},
        {"less than MemTotal", "40000000\n", 8, kMemTotalKB * 1024},
        {"over twice MemTotal", "40000000\n", 40, kMemTotalKB * 1024},
        {"too many digits", "00000000040000000\n", 16, kMemTotalKB * 1024},
        {"not hexadecimal", "1g000000\n", 16, kMemTotalKB * 1024},
    };
    for (const auto& c : cases) {
        testing_support::ScratchDir root("orvex-blocks");
        root.write("/proc/meminfo", "MemTotal:       " + std::to_string(kMemTotalKB) +
                                        " kB\nMemFree:         8000000 kB\n");
        root.write("/sys/devices/system/memory/block_size_bytes", c.blockSize);
        for (int i = 0; i < c.onlineBlocks; ++i)
            root.write("/sys/devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
        EXPECT_EQ(LiveHost(root.str()).physicalMemoryBytes(), c.bytes) << c.name;
    }
    // Without MemTotal there is nothing to compare with; only a product that does not fit fails.
    using platform::linux_host::installedMemoryBytes;
    EXPECT_EQ(installedMemoryBytes(1ull << 30, 1000, std::nullopt), 1000ull << 30);
    EXPECT_FALSE(installedMemoryBytes(1ull << 40, 1ull << 30, std::nullopt));
    EXPECT_FALSE(installedMemoryBytes(1ull << 30, 0, std::nullopt));
}

TEST(LiveHostFixture, MemoryFiguresAreMeminfosOwn) {
    const auto figures = LiveHost(kMachine).memoryFigures();
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->memTotalKB, 16303412u);
    EXPECT_EQ(figures->memFreeKB, 8000000u);
    EXPECT_EQ(figures->memAvailableKB, 12000000u);
    EXPECT_EQ(figures->buffersKB, 100000u);
    EXPECT_EQ(figures->cachedKB, 3000000u);
    EXPECT_EQ(figures->swapTotalKB, 2097148u);
    EXPECT_EQ(figures->swapFreeKB, 2097148u);
    EXPECT_EQ(figures->activeAnonKB, 2500000u);
    EXPECT_EQ(figures->inactiveAnonKB, 500000u);
    EXPECT_EQ(figures->unevictableKB, 40000u);
    EXPECT_EQ(figures->kernelStackKB, 16384u);
    EXPECT_EQ(figures->pageTablesKB, 43616u);
    EXPECT_EQ(figures->sUnreclaimKB, 100000u);
    EXPECT_EQ(figures->zswapKB, 81920u);
    EXPECT_EQ(figures->zswappedKB, 200000u);
    EXPECT_FALSE(figures->shmemKB.has_value());  // the fixture has no Shmem line

    EXPECT_FALSE(LiveHost(std::string(ORVEX_FIXTURES_DIR) + "/linux/absent").memoryFigures());
    EXPECT_FALSE(
        LiveHost(std::string(ORVEX_FIXTURES_DIR) + "/linux/garbled_meminfo").memoryFigures());
}

// Odd lines of a meminfo: the first line of a key decides, a number that is no number or does
// not fit 64 bits leaves the figure absent, and without MemFree there are no figures at all.
TEST(LiveHostFixture, MeminfoFiguresFromOddText) {
    using platform::linux_host::memoryFiguresFromMeminfo;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const std::string huge = std::to_string(kMax);
    const struct {
        std::string name;
        std::string text;
        std::optional<uint64_t> freeKB, zswapKB, activeAnonKB;
    } cases[] = {
        {"plain", "MemFree: 8 kB\nZswap: 12 kB\n", 8, 12, std::nullopt},
        {"first line counts", "MemFree: 3 kB\nActive(anon): 5 kB\nActive(anon): 7 kB\n", 3,
         std::nullopt, 5},
        {"largest figure", "MemFree: " + huge + " kB\n", kMax, std::nullopt, std::nullopt},
        {"no unit", "MemFree:999999999999999999  BBBB12 kB\nZswap:4", 999999999999999999ull, 4,
         std::nullopt},
        {"not a number", "MemFree: 0 kB\nZswap: lots kB\nZswap: 4 kB\n", 0, std::nullopt,
         std::nullopt},
        {"prefix of a key", "MemFree: 0 kB\nZswapped: 9 kB\nActive(anon)x: 1 kB\n", 0, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = memoryFiguresFromMeminfo(c.text);
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->memFreeKB, c.freeKB);
        EXPECT_EQ(figures->zswapKB, c.zswapKB);
        EXPECT_EQ(figures->activeAnonKB, c.activeAnonKB);
    }
    EXPECT_FALSE(memoryFiguresFromMeminfo("MemTotal: 8 kB\n"));
    EXPECT_FALSE(memoryFiguresFromMeminfo("MemFree: lots kB\n"));
    EXPECT_FALSE(memoryFiguresFromMeminfo("MemFree: 184467440737095516160 kB\n"));
}

TEST(LiveHostFixture, ListsDirectoriesWithoutDotEntries) {
    LiveHost host(kMachine);
    auto names = host.listDirectory("/proc/1");
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"cmdline", "exe", "stat", "status"}));
    EXPECT_FALSE(host.listDirectory("/no/such/folder").has_value());
    EXPECT_FALSE(host.listDirectory("/proc/meminfo").has_value());

    EXPECT_TRUE(host.fileExists("/proc/meminfo"));
    EXPECT_TRUE(host.fileExists("/proc/1"));
    EXPECT_FALSE(host.fileExists("/proc/2"));
}

}  // namespace
