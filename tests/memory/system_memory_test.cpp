#include "memory/system_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_host.h"

namespace {

struct FormatCase {
    double megabytes;
    const char* compact;
    const char* detail;
};

TEST(MemoryFormat, WordsAmountsForRowsAndDetails) {
    const FormatCase cases[] = {
        {0.0, " 0.0 MB", "0 MB"},
        {5.0, " 5.0 MB", "5 MB"},
        {9.96, "10.0 MB", "10 MB"},
        {10.0, "  10 MB", "10 MB"},
        {512.0, " 512 MB", "512 MB"},
        {1023.6, "1024 MB", "1024 MB"},
        {1024.0, " 1.0 GB", "1.00 GB"},
        {1536.0, " 1.5 GB", "1.50 GB"},
        {204800.0, "200.0 GB", "200.00 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoryFormat::compact(c.megabytes), c.compact) << c.megabytes;
        EXPECT_EQ(MemoryFormat::detail(c.megabytes), c.detail) << c.megabytes;
    }
}

TEST(MemoryFormat, HugeAmountsAreNotCutShort) {
    // 2^100 MB is 2^90 GB: far wider than any small fixed buffer, and printed exactly.
    const double huge = std::ldexp(1.0, 100);
    EXPECT_EQ(MemoryFormat::detail(huge), "1237940039285380274899124224.00 GB");
    EXPECT_EQ(MemoryFormat::compact(huge), "1237940039285380274899124224.0 GB");
}

struct SnapshotCase {
    const char* name;
    uint64_t physicalBytes;
    std::optional<platform::MemoryFigures> figures;
    MemorySnapshot expected;
};

TEST(SystemMemory, SnapshotFromStatistics) {
    using F = platform::MemoryFigures;
    // Each term of used memory on its own, so that a dropped or doubled one shows.
    const SnapshotCase cases[] = {
        {"kernel's own, not reclaimable",
         16ull << 30,
         F{.memFreeKB = 1 << 20,
           .unevictableKB = 1 << 10,
           .kernelStackKB = 2 << 10,
           .pageTablesKB = 3 << 10,
           .sUnreclaimKB = 4 << 10},
         {10.0 / 1024, 16.0, 1.0}},
        {"anonymous",
         16ull << 30,
         F{.memFreeKB = 0, .activeAnonKB = 3 << 20, .inactiveAnonKB = 1 << 19},
         {3.5, 16.0, 0.0}},
        {"compressed pool", 16ull << 30, F{.memFreeKB = 0, .zswapKB = 1 << 19}, {0.5, 16.0, 0.0}},
        // The page cache, buffers, shared memory's own line and what zswap stands for are not
        // terms of their own: shared memory is already anonymous, the rest is given back.
        {"not terms of used",
         16ull << 30,
         F{.memTotalKB = 16 << 20,
           .memFreeKB = 1 << 20,
           .memAvailableKB = 8 << 20,
           .buffersKB = 1 << 20,
           .cachedKB = 4 << 20,
           .shmemKB = 1 << 20,
           .swapTotalKB = 8 << 20,
           .swapFreeKB = 1 << 20,
           .zswappedKB = 3 << 20},
         {0.0, 16.0, 1.0}},
        {"all terms",
         16ull << 30,
         F{.memFreeKB = 16000,
           .activeAnonKB = 60000,
           .inactiveAnonKB = 20000,
           .unevictableKB = 32000,
           .zswapKB = 4800},
         {(32000 + 80000 + 4800) / 1048576.0, 16.0, 16000 / 1048576.0}},
        {"unreadable statistics", 16ull << 30, std::nullopt, {0.0, 16.0, 0.0}},
        {"24 GiB machine, idle", 24ull << 30, F{.memFreeKB = 0}, {0.0, 24.0, 0.0}},
    };
    for (const auto& c : cases) {
        testing_support::FakeHost host;
        host.physicalBytes = c.physicalBytes;
        host.memory = c.figures;
        const MemorySnapshot s = SystemMemory::snapshot(host);
        EXPECT_DOUBLE_EQ(s.usedGB, c.expected.usedGB) << c.name;
        EXPECT_EQ(s.totalGB, c.expected.totalGB) << c.name;  // exact: 16 GiB is 16.0
        EXPECT_DOUBLE_EQ(s.freeGB, c.expected.freeGB) << c.name;
    }
}

// Garbled figures near 2^64: their sum is at least each of them, never wrapped to a small one.
TEST(SystemMemory, HugeFiguresNeverWrap) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    testing_support::FakeHost host;
    host.memory = platform::MemoryFigures{
        .memFreeKB = kMax, .activeAnonKB = kMax, .inactiveAnonKB = 4, .unevictableKB = kMax};
    const MemorySnapshot s = SystemMemory::snapshot(host);
    EXPECT_GE(s.usedGB, 2 * static_cast<double>(kMax) / 1048576.0);
    EXPECT_DOUBLE_EQ(s.freeGB, static_cast<double>(kMax) / 1048576.0);
}

// Page cache, swap, compressed swap and the limit, in the kernel's own terms; what is missing stays
// 0 or absent, and a limit that does not bind is none.
TEST(SystemMemory, DetailsBesideUsedAndTotal) {
    using F = platform::MemoryFigures;
    using D = MemoryDetails;
    struct Case {
        const char* name;
        std::optional<F> figures;
        std::optional<platform::CompressedSwap> zram;
        std::optional<platform::MemoryLimit> limit;
        D expected;
    };
    const Case cases[] = {
        {"a machine with everything",
         F{.memFreeKB = 0,
           .memAvailableKB = 8 << 20,
           .buffersKB = 1 << 19,
           .cachedKB = 4 << 20,
           .shmemKB = 1 << 20,
           .swapTotalKB = 8 << 20,
           .swapFreeKB = 5 << 20,
           .zswapKB = 1 << 18,
           .zswappedKB = 1 << 20},
         platform::CompressedSwap{3ull << 30, 1ull << 30},
         platform::MemoryLimit{12ull << 30, "container", 6ull << 30},
         D{.availableMB = 8192.0,
           .cacheMB = 512 + 4096 - 1024,
           .swapTotalMB = 8192,
           .swapUsedMB = 3072,
           .zram = D::Compressed{3072, 1024},
           .zswap = D::Compressed{1024, 256},
           .limit = D::Limit{12288, "container", 6144.0}}},
        // More shared memory than cache reads as no cache, never a negative amount.
        {"shared memory above the cache",
         F{.memFreeKB = 0, .cachedKB = 1 << 10, .shmemKB = 1 << 20}, std::nullopt, std::nullopt,
         D{}},
        // Without SwapFree the used swap is not known: 0, not all of it.
        {"swap total alone", F{.memFreeKB = 0, .swapTotalKB = 1 << 20}, std::nullopt, std::nullopt,
         D{.swapTotalMB = 1024}},
        {"zswap that holds nothing, zram that stores nothing",
         F{.memFreeKB = 0, .zswapKB = 0, .zswappedKB = 0}, platform::CompressedSwap{0, 12288},
         std::nullopt, D{}},
        {"a limit at the total does not bind", F{.memFreeKB = 0}, std::nullopt,
         platform::MemoryLimit{16ull << 30, "user.slice"}, D{}},
        {"a limit below it does", F{.memFreeKB = 0}, std::nullopt,
         platform::MemoryLimit{(16ull << 30) - 4096, "user.slice"},
         D{.limit = D::Limit{16384 - 1.0 / 256, "user.slice"}}},
        {"unreadable statistics", std::nullopt, std::nullopt, std::nullopt, D{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::FakeHost host;
        host.memory = c.figures;
        host.zram = c.zram;
        host.limit = c.limit;
        EXPECT_EQ(SystemMemory::details(host, 16.0), c.expected);
    }
}

}  // namespace
