// A model server that maps a large model file, on a machine tree with page cache, swap on zram
// and a container's memory limit: orvex-menu's JSON, its text and the exporter's page give the
// same figures, and under the core rules every figure, block and text stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collection/collector.h"
#include "exporter/metrics_exposition.h"
#include "platform/linux/live_host.h"
#include "run_program.h"
#include "support/scratch_dir.h"

namespace {

using nlohmann::json;
using testing_support::ScratchDir;

constexpr int32_t kServer = 4242;
constexpr int32_t kBrowser = 4300;
const std::string kModel = "qwen2.5-7b-instruct-q4_k_m.gguf";
constexpr long long kAnonKB = 204800;   // 200 MB
constexpr long long kFileKB = 4613734;  // 4.4 GB of the model read in
constexpr long long kPssKB = 2000000;
constexpr long long kMiB = 1 << 20;

void writeMachine(const ScratchDir& tree) {
    tree.write("sys/devices/system/memory/block_size_bytes", "40000000\n");
    for (int i = 0; i < 16; ++i)
        tree.write("sys/devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
    tree.write("proc/meminfo",
               "MemTotal:       16777216 kB\nMemFree:         2097152 kB\n"
               "MemAvailable:    9437184 kB\nBuffers:          524288 kB\n"
               "Cached:          8388608 kB\nShmem:           1048576 kB\n"
               "SwapTotal:       8388608 kB\nSwapFree:        5138022 kB\n"
               "Active(anon):    3145728 kB\nInactive(anon):  1048576 kB\n"
               "Unevictable:          0 kB\nKernelStack:       16384 kB\n"
               "PageTables:        32768 kB\nSUnreclaim:       131072 kB\n"
               "Zswap:                0 kB\nZswapped:              0 kB\n");
    tree.write("sys/block/zram0/mm_stat", "3328599654 935329792 966367232 0 966367232 120 0 0 0\n");
    tree.write("proc/self/cgroup", "0::/\n");
    tree.write("sys/fs/cgroup/memory.max", std::to_string(12ull << 30) + "\n");
    tree.write("sys/fs/cgroup/memory.current", std::to_string(6ull << 30) + "\n");

    const std::string uid = std::to_string(::getuid());
    auto process = [&](int32_t pid, const std::vector<std::string>& argv, long long anonKB,
                       long long fileKB) {
        const std::string dir = "proc/" + std::to_string(pid) + "/";
        std::string cmdline;
        for (const auto& arg : argv) cmdline += arg + '\0';
        tree.write(dir + "cmdline", cmdline);
        tree.write(dir + "status", "Name:\tx\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                                       "\nVmRSS:\t" + std::to_string(anonKB + fileKB) +
                                       " kB\nRssAnon:\t" + std::to_string(anonKB) +
                                       " kB\nRssFile:\t" + std::to_string(fileKB) +
                                       " kB\nRssShmem:\t0 kB\nVmSwap:\t0 kB\n");
        tree.write(dir + "stat", std::to_string(pid) +
                                     " (x) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                     std::to_string(1000 + pid) + " 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    };
    process(kServer, {"/opt/llama/llama-server", "-m", "/models/" + kModel}, kAnonKB, kFileKB);
    tree.write("proc/4242/smaps_rollup",
               "00400000-7fff00000000 ---p 00000000 00:00 0  [rollup]\nRss: " +
                   std::to_string(kAnonKB + kFileKB) + " kB\nPss: " + std::to_string(kPssKB) +
                   " kB\nPss_Anon: 204800 kB\nPss_File: 1795200 kB\nPss_Shmem: 0 kB\n");
    tree.write("proc/4242/maps",
               "7f0000000000-7f0120000000 r--s 00000000 fd:01 77  /models/" + kModel +
                   "\n7f5000000000-7f5000200000 r-xp 00000000 fd:01 5  /usr/lib/libc.so.6\n");
    // A browser maps files too; its block stays its own memory.
    process(kBrowser, {"/usr/lib/firefox/firefox"}, 1048576, 2097152);
}

json processOf(const json& model, int32_t pid) {
    for (const json& p : model["processes"])
        if (p["pid"] == pid) return p;
    return {};
}

const json* itemTitled(const json& items, const std::string& prefix) {
    for (const json& item : items)
        if (item["title"].is_string() && item["title"].get<std::string>().rfind(prefix, 0) == 0)
            return &item;
    return nullptr;
}

json segmentOf(const json& model, const std::string& label) {
    for (const json& s : model["strip"]["segments"])
        if (s["label"] == label) return s;
    return {};
}

// The value of the one sample line that starts with `series`.
double metric(const std::string& page, const std::string& series) {
    std::size_t at = page.find("\n" + series + " ");
    if (at == std::string::npos) return NAN;
    return std::stod(page.substr(at + series.size() + 2));
}

TEST(MemoryPartsReport, JsonTextAndMetricsAgree) {
    ScratchDir tree("orvex-parts-tree");
    writeMachine(tree);
    const auto run =
        app_tests::runProgram(ORVEX_MENU_BINARY, {"--json", "--root", tree.str()}, tree.path(), {});
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);

    // The memory object, in MB.
    const json& memory = model["memory"];
    EXPECT_EQ(memory["totalMB"], 16384.0);
    EXPECT_EQ(memory["availableMB"], 9216.0);
    EXPECT_EQ(memory["cacheMB"], 512.0 + 8192.0 - 1024.0);  // shared memory is used, not cache
    EXPECT_EQ(memory["swapTotalMB"], 8192.0);
    EXPECT_NEAR(memory["swapUsedMB"].get<double>(), 8192.0 - 5138022 / 1024.0, 1e-9);
    EXPECT_NEAR(memory["zram"]["storedMB"].get<double>(), 3328599654 / 1048576.0, 1e-9);
    EXPECT_NEAR(memory["zram"]["compressedMB"].get<double>(), 966367232 / 1048576.0, 1e-9);
    EXPECT_EQ(memory["limit"], json({{"maxMB", 12288.0}, {"source", "container"}}));

    // The server's row: its own memory stays the main figure; the parts beside it.
    const json server = processOf(model, kServer);
    ASSERT_TRUE(server.is_object());
    EXPECT_EQ(server["memMB"], 200.0);
    const json& parts = server["memoryParts"];
    EXPECT_EQ(parts["anonMB"], 200.0);
    EXPECT_EQ(parts["fileMB"], kFileKB / 1024.0);
    EXPECT_EQ(parts["proportionalMB"], kPssKB / 1024.0);
    EXPECT_EQ(parts["largestFile"], kModel);
    const json browser = processOf(model, kBrowser);
    EXPECT_EQ(browser["memoryParts"]["largestFile"], nullptr) << "no maps to read: nothing named";

    // The menu: the row, its breakdown, the System block and the limit.
    const json* row = itemTitled(model["menu"], "\u2605 ");
    ASSERT_NE(row, nullptr);
    const std::string title = (*row)["title"];
    EXPECT_EQ(title,
              "\u2605 llama.cpp: qwen2.5 7b instruct q4 k m  \u00B7  0.2 GB + 4.4 GB mapped");
    ASSERT_TRUE((*row)["submenu"].is_array());
    EXPECT_NE(itemTitled((*row)["submenu"], "Anonymous 200 MB \u00B7 Swap 0 MB"), nullptr);
    EXPECT_NE(itemTitled((*row)["submenu"], "Mapped files 4.40 GB \u00B7 Shared memory 0 MB"),
              nullptr);
    EXPECT_NE(itemTitled((*row)["submenu"], "Largest file " + kModel + " 4.40 GB"), nullptr);
    EXPECT_NE(itemTitled((*row)["submenu"], "Proportional (PSS) 1.91 GB"), nullptr);
    EXPECT_NE(itemTitled(model["menu"], "Swap  3.1 / 8 GB (zram: 3.1 GB in 0.9 GB)"), nullptr);
    EXPECT_NE(itemTitled(model["menu"], "Limit 12 GB (container)"), nullptr);
    const json* cache = itemTitled(model["menu"], "Page cache  7.5 GB");
    ASSERT_NE(cache, nullptr);
    EXPECT_NE((*cache)["title"].get<std::string>().find("6.4 GB mapped by rows shown"),
              std::string::npos)
        << (*cache)["title"];

    // The strip, against the limit: the server's block holds its mapped file in a lighter part;
    // the browser's block is its own memory alone.
    EXPECT_DOUBLE_EQ(model["strip"]["pressure"].get<double>(), 6.0 / 12.0);
    const json serverBlock = segmentOf(model, server["displayName"]);
    EXPECT_DOUBLE_EQ(serverBlock["fraction"].get<double>(), 200.0 / 12288.0);
    EXPECT_DOUBLE_EQ(serverBlock["mappedFraction"].get<double>(), kFileKB / 1024.0 / 12288.0);
    const json browserBlock = segmentOf(model, browser["displayName"]);
    EXPECT_FALSE(browserBlock.contains("mappedFraction"));

    // The text shows the same row.
    const auto text =
        app_tests::runProgram(ORVEX_MENU_BINARY, {"--root", tree.str()}, tree.path(), {});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(title), std::string::npos);

    // The exporter's page of the same machine.
    platform::linux_host::LiveHost host(tree.str());
    exporter::RefreshResult result;
    result.machine =
        collection::collect(host, collection::liveSources(ProcessScanner::RuleSet::extended,
                                                          ProcessScanner::Identities::unneeded));
    const std::string page = exporter::exposition(result);
    const std::string labels = "role=\"inference\",name=\"" +
                               server["displayName"].get<std::string>() + "\",owner=\"" +
                               server["ownerName"].get<std::string>() + "\"";
    EXPECT_EQ(metric(page, "orvex_ml_memory_bytes{" + labels + "}"), 200.0 * kMiB);
    EXPECT_EQ(metric(page, "orvex_ml_memory_parts_bytes{" + labels + ",kind=\"file\"}"),
              kFileKB * 1024.0);
    EXPECT_EQ(metric(page, "orvex_ml_memory_parts_bytes{" + labels + ",kind=\"anon\"}"),
              kAnonKB * 1024.0);
    EXPECT_EQ(metric(page, "orvex_ml_model_file_bytes{" + labels + ",file=\"" + kModel + "\"}"),
              kFileKB * 1024.0);
    EXPECT_EQ(metric(page, "orvex_memory_cache_bytes"), memory["cacheMB"].get<double>() * kMiB);
    EXPECT_EQ(metric(page, "orvex_memory_limit_bytes{source=\"container\"}"),
              static_cast<double>(12ull << 30));
    EXPECT_EQ(metric(page, "orvex_memory_pressure_ratio"), 0.5);
    EXPECT_EQ(page.find("/models/"), std::string::npos) << "no path becomes a label";
}

TEST(MemoryPartsReport, CoreRulesKeepEveryFigureBlockAndText) {
    ScratchDir tree("orvex-parts-core");
    writeMachine(tree);
    const auto run = app_tests::runProgram(
        ORVEX_MENU_BINARY, {"--json", "--core-rules", "--root", tree.str()}, tree.path(), {});
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);
    EXPECT_FALSE(model.contains("memory"));
    // The strip against the machine's used and total memory, blocks of the rows' own memory.
    const double usedMB = (3145728 + 1048576 + 16384 + 32768 + 131072) / 1024.0;
    EXPECT_DOUBLE_EQ(model["strip"]["pressure"].get<double>(), usedMB / 16384.0);
    for (const json& s : model["strip"]["segments"]) EXPECT_FALSE(s.contains("mappedFraction"));
    const std::string all = model["menu"].dump();
    for (const char* added : {"mapped", "Page cache", "Swap  ", "Limit ", "Proportional"})
        EXPECT_EQ(all.find(added), std::string::npos) << added;
    // The parts are added to the rows; what is not read under the core rules is null.
    EXPECT_EQ(processOf(model, kServer)["memoryParts"]["proportionalMB"], nullptr);
    EXPECT_EQ(processOf(model, kServer)["memoryParts"]["largestFile"], nullptr);
}

}  // namespace
