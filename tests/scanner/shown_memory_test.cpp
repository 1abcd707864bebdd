// The memory parts of the rows a menu shows: which rows are read, what the reads give them, when
// a large mapped file is named, and when the memo spares a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scanner/scan_pipeline.h"
#include "support/fake_host.h"

using testing_support::FakeHost;
using testing_support::FakeProcess;

namespace {

using Shares = platform::ProcessTable::ProportionalShares;
using MappedFile = platform::ProcessTable::MappedFile;

FakeProcess server(double anonMB, double fileMB, uint64_t residentKB = 0) {
    FakeProcess p;
    p.argv = {"/opt/llama/llama-server", "-m", "/models/qwen.gguf"};
    p.exePath = p.argv[0];
    p.footprintMB = anonMB;
    p.parts.anonymousKB = static_cast<uint64_t>(anonMB * 1024);
    p.parts.fileKB = static_cast<uint64_t>(fileMB * 1024);
    p.parts.sharedKB = 0;
    p.parts.swapKB = 0;
    p.parts.residentKB = residentKB ? residentKB : static_cast<uint64_t>((anonMB + fileMB) * 1024);
    return p;
}

TEST(ShownMemory, ShownRowsAreTheLargestAndTheLargestOfEachRole) {
    std::vector<OrvexProcess> rows(6);
    const double mb[] = {10, 900, 50, 800, 20, 30};
    const LabRole roles[] = {LabRole::inference, LabRole::none,     LabRole::none,
                             LabRole::none,      LabRole::training, LabRole::inference};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].pid = static_cast<int32_t>(i + 1);
        rows[i].memMB = mb[i];
        rows[i].labRole = roles[i];
    }
    // Two largest (900, 800), then one per role: inference 30 (not 10), training 20.
    EXPECT_EQ(ProcessScanner::shownRows(rows, 2, 1), (std::vector<std::size_t>{1, 3, 4, 5}));
    EXPECT_EQ(ProcessScanner::shownRows(rows, 0, 0), (std::vector<std::size_t>{}));
    EXPECT_EQ(ProcessScanner::shownRows(rows, 10, 10).size(), rows.size());
}

TEST(ShownMemory, ReadsGiveTheRowsTheirPartsAndNameOnlyLargeFiles) {
    const struct {
        const char* name;
        FakeProcess process;
        std::optional<Shares> shares;
        std::optional<MappedFile> file;
        std::optional<double> proportionalMB;
        std::string largestFile;
        double largestFileMB;
    } cases[] = {
        {"model server", server(200, 4505), Shares{.totalKB = 2048000, .fileKB = 1843200},
         MappedFile{"qwen2.5-7b-instruct-q4_k_m.gguf", 4505ull << 10}, 2000.0,
         "qwen2.5-7b-instruct-q4_k_m.gguf", 4505.0},
        // Mapped 8 GB, read in 300 MB: only what is resident counts, and that is large.
        {"span cut to what is resident", server(200, 300), std::nullopt,
         MappedFile{"big.safetensors", 8ull << 20}, std::nullopt, "big.safetensors", 300.0},
        // 100 MB resident of a file, a tenth of a 1000 MB row: named.
        {"a tenth of the row", server(900, 100), std::nullopt,
         MappedFile{"vocab.bin", 100ull << 10}, std::nullopt, "vocab.bin", 100.0},
        {"small file", server(900, 99), std::nullopt, MappedFile{"libc.so.6", 99ull << 10},
         std::nullopt, "", 0.0},
        // 6 MB of a 26 MB row is more than a tenth, but a library, not a model.
        {"a tenth of a small row", server(20, 6), std::nullopt,
         MappedFile{"libpython3.11.so.1.0", 6ull << 10}, std::nullopt, "", 0.0},
        {"process gone between reads", server(200, 4505), std::nullopt, std::nullopt, std::nullopt,
         "", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        FakeProcess p = c.process;
        p.shares = c.shares;
        p.largestFile = c.file;
        host.add(100, p);
        std::vector<OrvexProcess> rows = ProcessScanner::scan(host, 25.0, {});
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(rows[0].memoryParts.has_value());
        EXPECT_DOUBLE_EQ(rows[0].memMB, c.process.footprintMB);  // the main figure is unchanged
        const std::size_t shown[] = {0};
        EXPECT_EQ(ProcessScanner::readShownMemory(host, rows, shown), 1u);
        const MemoryParts& parts = *rows[0].memoryParts;
        EXPECT_EQ(parts.proportionalMB, c.proportionalMB);
        EXPECT_EQ(parts.largestFile, c.largestFile);
        EXPECT_DOUBLE_EQ(parts.largestFileMB, c.largestFileMB);
        if (c.shares) {
            EXPECT_EQ(parts.proportionalFileMB, 1800.0);
            EXPECT_FALSE(parts.proportionalAnonymousMB.has_value());  // not in the figures
        }
    }
}

TEST(ShownMemory, RowsNotShownAreNeverWalked) {
    FakeHost host;
    host.add(100, server(200, 4505));
    host.add(101, server(300, 10));
    std::vector<OrvexProcess> rows = ProcessScanner::scan(host, 25.0, {});
    ASSERT_EQ(rows.size(), 2u);
    const std::size_t shown[] = {1};
    ProcessScanner::readShownMemory(host, rows, shown);
    EXPECT_EQ(host.sharesReads, 1u);
    EXPECT_EQ(host.mapsReads, 1u);
    // Rows whose table gives no parts are not read at all.
    FakeHost plain;
    FakeProcess p;
    p.argv = {"/usr/bin/python3", "serve.py"};
    p.footprintMB = 500;
    plain.add(7, p);
    rows = ProcessScanner::scan(plain, 25.0, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].memoryParts.has_value());
    const std::size_t first[] = {0};
    EXPECT_EQ(ProcessScanner::readShownMemory(plain, rows, first), 0u);
    EXPECT_EQ(plain.sharesReads, 0u);
}

TEST(ShownMemory, MemoSparesTheReadWhileTheResidentSizeStays) {
    FakeHost host;
    FakeProcess p = server(200, 4505, 4800000);
    p.shares = Shares{.totalKB = 1024};
    p.largestFile = MappedFile{"qwen.gguf", 4505ull << 10};
    host.add(100, p);
    ProcessScanner::ScanMemo memo;
    const std::size_t shown[] = {0};
    auto refresh = [&] {
        std::vector<OrvexProcess> rows = ProcessScanner::scan(host, 25.0, {}, &memo);
        const std::size_t reads = ProcessScanner::readShownMemory(host, rows, shown, &memo);
        return std::make_pair(reads, rows.at(0).memoryParts.value());
    };
    auto [first, parts] = refresh();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(parts.proportionalMB, 1.0);
    // Same resident size: what the last read gave, without a read.
    host.processList[0].second.shares = Shares{.totalKB = 2048};
    auto [second, kept] = refresh();
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(kept.proportionalMB, 1.0);
    EXPECT_EQ(kept.largestFile, "qwen.gguf");
    EXPECT_EQ(host.mapsReads, 1u);
    // A little more resident: the last walk stands until it has stood for a few refreshes (the
    // one above counts).
    host.processList[0].second.parts.residentKB = 4800004;
    for (int i = 2; i < ProcessScanner::kWalkAgainAfterRefreshes; ++i) {
        auto [walks, parts] = refresh();
        EXPECT_EQ(walks, 0u) << i;
        EXPECT_EQ(parts.proportionalMB, 1.0) << i;
    }
    // Then it is walked again; the file pages stayed, so the mappings are not read.
    auto [third, fresh] = refresh();
    EXPECT_EQ(third, 1u);
    EXPECT_EQ(fresh.proportionalMB, 2.0);
    EXPECT_EQ(host.mapsReads, 1u);
    EXPECT_EQ(fresh.largestFile, "qwen.gguf");
    // More than an eighth more resident: walked at once.
    host.processList[0].second.shares = Shares{.totalKB = 3072};
    host.processList[0].second.parts.residentKB = 4800004 + 4800004 / 8 + 1;
    auto [grown, bigger] = refresh();
    EXPECT_EQ(grown, 1u);
    EXPECT_EQ(bigger.proportionalMB, 3.0);
    // More of the file read in: its mappings are read again.
    host.processList[0].second.parts.fileKB = *p.parts.fileKB + 4;
    host.processList[0].second.largestFile = MappedFile{"other.gguf", 4506ull << 10};
    auto [again, moved] = refresh();
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(host.mapsReads, 2u);
    EXPECT_EQ(moved.largestFile, "other.gguf");
    host.processList[0].second.parts.residentKB = 4800004;
    // Another process under the same pid is read afresh even at the same resident size.
    FakeProcess other = p;
    other.argv = {"/usr/bin/python3", "-m", "vllm.entrypoints.openai.api_server"};
    host.processList[0].second = other;
    auto [fourth, newcomer] = refresh();
    EXPECT_EQ(fourth, 1u);
    EXPECT_EQ(newcomer.proportionalMB, 1.0);
}

}  // namespace

namespace {

// A row whose resident size holds still is walked again within a minute of refreshes (what
// others share with it moves its figures), never much sooner, and rows first walked together
// come up again apart.
TEST(ShownMemory, StillRowsAreWalkedAgainWithinAMinuteAndApart) {
    std::vector<int> walkedAgainAt;
    for (int32_t pid : {100, 101, 102, 103}) {
        SCOPED_TRACE(pid);
        FakeHost host;
        FakeProcess p = server(200, 4505, 4800000);
        p.shares = Shares{.totalKB = 1024};
        host.add(pid, p);
        ProcessScanner::ScanMemo memo;
        const std::size_t shown[] = {0};
        int at = 0;
        for (int refresh = 1; refresh <= ProcessScanner::kWalkAgainWhileStill + 1; ++refresh) {
            std::vector<OrvexProcess> rows = ProcessScanner::scan(host, 25.0, {}, &memo);
            const std::size_t walks = ProcessScanner::readShownMemory(host, rows, shown, &memo);
            if (refresh == 1) {
                EXPECT_EQ(walks, 1u);
                // Another process began sharing its pages: its resident size is the same.
                host.processList[0].second.shares = Shares{.totalKB = 512};
                continue;
            }
            const double proportional = *rows.at(0).memoryParts.value().proportionalMB;
            if (walks == 0) {
                EXPECT_EQ(proportional, 1.0) << refresh;
                continue;
            }
            EXPECT_EQ(proportional, 0.5) << refresh;
            at = refresh;
            break;
        }
        // At 5 s a refresh: after 45 s at the soonest, by 60 s at the latest.
        EXPECT_GE(at - 1, ProcessScanner::kWalkAgainWhileStill * 3 / 4);
        EXPECT_LE(at - 1, ProcessScanner::kWalkAgainWhileStill);
        walkedAgainAt.push_back(at);
    }
    std::sort(walkedAgainAt.begin(), walkedAgainAt.end());
    EXPECT_EQ(std::unique(walkedAgainAt.begin(), walkedAgainAt.end()), walkedAgainAt.end());
}

}  // namespace
