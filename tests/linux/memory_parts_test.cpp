// What the live host reads of memory beyond the footprint, on fixture trees: the parts of a
// process's resident size, its proportional figures, the largest file it maps, compressed swap
// devices and the memory limit of the program's own control group.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "support/scratch_dir.h"

using platform::linux_host::LiveHost;
using testing_support::ScratchDir;

namespace {

using Shares = platform::ProcessTable::ProportionalShares;
using MappedFile = platform::ProcessTable::MappedFile;

TEST(MemoryParts, StatusSplitsTheResidentSize) {
    ScratchDir root("orvex-parts");
    root.write("/proc/10/status",
               "Name:\tllama-server\nUid:\t501\t501\t501\t501\nVmRSS:\t 2359296 kB\n"
               "RssAnon:\t  204800 kB\nRssFile:\t 2150400 kB\nRssShmem:\t    4096 kB\n"
               "VmSwap:\t   1024 kB\n");
    // A kernel before the split: only the resident size.
    root.write("/proc/11/status", "Name:\told\nUid:\t0\t0\t0\t0\nVmRSS:\t 5000 kB\n");
    LiveHost host(root.str());
    const auto split = host.status(10);
    EXPECT_EQ(split.residentKB, 2359296u);
    EXPECT_EQ(split.anonymousKB, 204800u);
    EXPECT_EQ(split.fileKB, 2150400u);
    EXPECT_EQ(split.sharedKB, 4096u);
    EXPECT_EQ(split.swapKB, 1024u);
    EXPECT_DOUBLE_EQ(split.footprintMB, (204800 + 1024) / 1024.0);  // the footprint is unchanged
    const auto old = host.status(11);
    EXPECT_EQ(old.residentKB, 5000u);
    EXPECT_FALSE(old.anonymousKB || old.fileKB || old.sharedKB || old.swapKB);
    const auto gone = host.status(12);
    EXPECT_FALSE(gone.residentKB.has_value());
}

TEST(MemoryParts, ProportionalFiguresWithAndWithoutTheSplit) {
    const std::string header = "55be0c753000-7fff56caf000 ---p 00000000 00:00 0     [rollup]\n";
    const struct {
        const char* name;
        std::optional<std::string> file;
        std::optional<Shares> expected;
    } cases[] = {
        {"split",
         header + "Rss:    2359296 kB\nPss:    1200000 kB\nPss_Dirty:   100 kB\n"
                  "Pss_Anon:  204800 kB\nPss_File:  990000 kB\nPss_Shmem:   5200 kB\n"
                  "Shared_Clean:  2000000 kB\n",
         Shares{.residentKB = 2359296,
                .totalKB = 1200000,
                .anonymousKB = 204800,
                .fileKB = 990000,
                .sharedKB = 5200}},
        // Kernels before 5.9 give the total alone.
        {"no split",
         header + "Rss:      8000 kB\nPss:      3000 kB\nShared_Clean:  5000 kB\nSwap: 0 kB\n",
         Shares{.residentKB = 8000, .totalKB = 3000}},
        // "Pss_Anon" is no "Pss" line; without one the figures are not there.
        {"no total", header + "Rss: 8000 kB\nPss_Anon: 100 kB\n", std::nullopt},
        {"garbled total", header + "Pss: many kB\n", std::nullopt},
        {"empty", std::string(), std::nullopt},
        {"unreadable", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root("orvex-rollup");
        root.write("/proc/10/status", "Name:\tx\n");
        if (c.file) root.write("/proc/10/smaps_rollup", *c.file);
        EXPECT_EQ(LiveHost(root.str()).proportionalShares(10), c.expected);
    }
}

TEST(MemoryParts, LargestMappedFileSumsItsMappingsAndSkipsWhatIsNoFile) {
    // 0x40000000 is 1 GiB: the model in two mappings (1 GiB + 256 MiB), a larger GPU aperture,
    // shared memory and an anonymous mapping, none of which are files a user looks for.
    const std::string model = "/models/qwen2.5-7b-instruct-q4_k_m.gguf";
    const std::string maps =
        "7f0000000000-7f0040000000 r--s 00000000 fd:01 1234   " + model + "\n" +
        "7f0040000000-7f0050000000 r--s 40000000 fd:01 1234   " + model + "\n" +
        "7f1000000000-7f1100000000 rw-s 00000000 00:05 77     /dev/dri/renderD128\n"
        "7f2000000000-7f2080000000 rw-s 00000000 00:1a 88     /dev/shm/torch_1_2\n"
        "7f3000000000-7f3080000000 rw-s 00000000 00:01 89     /memfd:cuda (deleted)\n"
        "7f4000000000-7f4100000000 rw-p 00000000 00:00 0 \n"
        "7f5000000000-7f5000200000 r-xp 00000000 fd:01 555    /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n";
    const struct {
        const char* name;
        std::optional<std::string> file;
        std::optional<MappedFile> expected;
    } cases[] = {
        {"model", maps, MappedFile{"qwen2.5-7b-instruct-q4_k_m.gguf", (1280ull << 20) / 1024}},
        // A file deleted after it was mapped is still held; its name is what it was.
        {"deleted",
         "7f0000000000-7f0010000000 r--s 00000000 fd:01 9 /tmp/weights.safetensors (deleted)\n",
         MappedFile{"weights.safetensors", 256ull << 10}},
        // Two files of one name are two files: the larger one's span alone.
        {"same name, two files",
         "7f0000000000-7f000c000000 r--p 00000000 fd:01 1 /a/model.bin\n"
         "7f1000000000-7f1008000000 r--p 00000000 fd:01 2 /b/model.bin\n"
         "7f2000000000-7f2008000000 r--p 00000000 fd:01 2 /b/model.bin\n",
         MappedFile{"model.bin", 256ull << 10}},
        // A larger mapping whose path ends in "/" names nothing and hides no file.
        {"path that names no file",
         "7f0000000000-7f0010000000 r--p 00000000 fd:01 1 /x/\n"
         "7f1000000000-7f1008000000 r--p 00000000 fd:01 2 /m/small.gguf\n",
         MappedFile{"small.gguf", 128ull << 10}},
        {"nothing but memory", "7f4000000000-7f4100000000 rw-p 00000000 00:00 0\n", std::nullopt},
        {"garbled range", "7f40zz-7f41 rw-p 00000000 fd:01 3 /x/y.gguf\n", std::nullopt},
        {"backwards range", "7f41000000-7f40000000 r--p 00000000 fd:01 3 /x/y.gguf\n",
         std::nullopt},
        {"unreadable", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root("orvex-maps");
        root.write("/proc/10/status", "Name:\tx\n");
        if (c.file) root.write("/proc/10/maps", *c.file);
        EXPECT_EQ(LiveHost(root.str()).largestMappedFile(10), c.expected);
    }
}

TEST(MemoryParts, CompressedSwapDevicesAreSummed) {
    using platform::CompressedSwap;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<CompressedSwap> expected;
    } cases[] = {
        {"two devices",
         {{"zram0/mm_stat", "3328599654 935329792 966367232        0 966367232   120  0  0  0\n"},
          {"zram1/mm_stat", "1000 400 500 0 500 0 0 0\n"},
          {"vda/size", "100\n"}},
         CompressedSwap{3328599654ull + 1000, 966367232ull + 500}},
        {"unused device", {{"zram0/mm_stat", "0 0 0 0 0 0 0 0 0\n"}}, CompressedSwap{0, 0}},
        {"garbled device skipped",
         {{"zram0/mm_stat", "lots\n"}, {"zram1/mm_stat", "10 4 5\n"}},
         CompressedSwap{10, 5}},
        {"too short", {{"zram0/mm_stat", "10 4\n"}}, std::nullopt},
        {"no zram", {{"vda/size", "100\n"}}, std::nullopt},
        {"no folder", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root("orvex-zram");
        root.write("/proc/meminfo", "MemFree: 1 kB\n");
        for (const auto& [file, text] : c.files) root.write("/sys/block/" + file, text);
        EXPECT_EQ(LiveHost(root.str()).compressedSwap(), c.expected);
    }
}

TEST(MemoryParts, LimitOfTheProgramsOwnControlGroup) {
    using platform::MemoryLimit;
    const std::string app = "/user.slice/user-1000.slice/user@1000.service/app.slice";
    const std::string v2 = "/sys/fs/cgroup";
    const std::string v1 = "/sys/fs/cgroup/memory";
    const struct {
        const char* name;
        std::string cgroup;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<MemoryLimit> expected;
    } cases[] = {
        {"unified, its own group",
         "0::" + app + "\n",
         {{v2 + app + "/memory.max", "17179869184\n"},
          {v2 + app + "/memory.high", "max\n"},
          {v2 + app + "/memory.current", "5368709120\n"}},
         MemoryLimit{16ull << 30, "app.slice", 5ull << 30}},
        {"high below max",
         "0::" + app + "\n",
         {{v2 + app + "/memory.max", "17179869184\n"}, {v2 + app + "/memory.high", "8589934592\n"}},
         MemoryLimit{8ull << 30, "app.slice"}},
        {"a group above binds",
         "0::" + app + "\n",
         {{v2 + app + "/memory.max", "max\n"},
          {v2 + "/user.slice/user-1000.slice/user@1000.service/memory.max", "4294967296\n"},
          {v2 + "/user.slice/memory.max", "8589934592\n"}},
         MemoryLimit{4ull << 30, "user@1000.service"}},
        {"max everywhere",
         "0::" + app + "\n",
         {{v2 + app + "/memory.max", "max\n"}, {v2 + app + "/memory.high", "max\n"}},
         std::nullopt},
        {"container root",
         "0::/\n",
         {{v2 + "/memory.max", "2147483648\n"}},
         MemoryLimit{2ull << 30, "container"}},
        {"older hierarchy",
         "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n0::/init.scope\n",
         {{v1 + "/docker/abc/memory.limit_in_bytes", "1073741824\n"},
          {v1 + "/docker/abc/memory.usage_in_bytes", "524288000\n"},
          {v1 + "/memory.usage_in_bytes", "1\n"}},
         MemoryLimit{1ull << 30, "abc", 524288000}},
        // A group path the program's view does not have: its root is the container's group.
        {"older hierarchy in a container",
         "4:cpu,memory:/process_api/7ac0\n",
         {{v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}},
         MemoryLimit{9223372036854771712ull, "container"}},
        {"memory as part of another controller's name",
         "4:memoryx:/a\n",
         {{v1 + "/a/memory.limit_in_bytes", "1024\n"}},
         std::nullopt},
        {"garbled limit", "0::/a\n", {{v2 + "/a/memory.max", "-1\n"}}, std::nullopt},
        {"no groups", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root("orvex-limit");
        if (!c.cgroup.empty()) root.write("/proc/self/cgroup", c.cgroup);
        for (const auto& [file, text] : c.files) root.write(file, text);
        EXPECT_EQ(LiveHost(root.str()).memoryLimit(), c.expected);
    }
}

}  // namespace
