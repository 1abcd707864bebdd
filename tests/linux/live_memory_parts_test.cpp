// The parts of memory on real processes this test starts: a process that maps and reads a
// 512 MB file holds it as file pages, not anonymous memory, and names it; four processes sharing
// 256 MB of shared memory hold 256 MB between them by their proportional figures, not 1 GB.
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "held_child.h"
#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "scanner/scan_pipeline.h"
#include "support/scratch_dir.h"

using platform::linux_host::LiveHost;
using testing_support::HeldChild;
using testing_support::ScratchDir;

namespace {

constexpr double kMB = 1024.0;  // kB per MB
constexpr long kTmpfsMagic = 0x01021994;

// A folder on a disk: file pages of a file in memory (tmpfs) would be shared memory instead.
std::filesystem::path diskFolder(const ScratchDir& scratch) {
    struct statfs info {};
    if (::statfs(scratch.str().c_str(), &info) == 0 && info.f_type != kTmpfsMagic)
        return scratch.path();
    return {};
}

std::vector<int32_t> childrenOf(int32_t parent) {
    std::vector<int32_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto pid = platform::linux_host::parsePidName(entry.path().filename().string());
        if (!pid) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == parent)
                out.push_back(*pid);
    }
    return out;
}

TEST(LiveMemoryParts, MappedFileIsFilePagesAndNamed) {
    ScratchDir scratch("orvex-mapped");
    const std::filesystem::path folder = diskFolder(scratch);
    if (folder.empty()) GTEST_SKIP() << "the temporary folder is in memory (tmpfs)";
    const std::string name = "qwen2.5-7b-instruct-q4_k_m.gguf";
    const std::filesystem::path model = folder / name;
    {
        std::ofstream out(model, std::ios::binary);
        const std::string block(1 << 20, '\x5a');
        for (int i = 0; i < 512; ++i) out << block;
    }
    LiveHost host;
    HeldChild server({"/opt/llama/llama-server", "mapfile", model.string(), "-m", name});
    ASSERT_TRUE(server.ready());

    const auto status = host.status(server.pid());
    ASSERT_TRUE(status.fileKB && status.anonymousKB);
    EXPECT_GE(static_cast<double>(*status.fileKB) / kMB, 500.0);
    EXPECT_LT(static_cast<double>(*status.anonymousKB) / kMB, 10.0);
    // The footprint, the row's main figure, stays what the process alone holds.
    EXPECT_LT(status.footprintMB, 10.0);

    const auto file = host.largestMappedFile(server.pid());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->name, name);
    EXPECT_EQ(file->spanKB, 512u * 1024u);

    // The scan's row of it, read as a shown row.
    std::vector<OrvexProcess> rows =
        ProcessScanner::scan(host, 1e9, {}, nullptr, ProcessScanner::RuleSet::extended,
                             ProcessScanner::Identities::unneeded);
    std::erase_if(rows, [&](const OrvexProcess& r) { return r.pid != server.pid(); });
    ASSERT_EQ(rows.size(), 1u) << "a model server is listed whatever its size";
    const std::size_t shown[] = {0};
    EXPECT_EQ(ProcessScanner::readShownMemory(host, rows, shown), 1u);
    ASSERT_TRUE(rows[0].memoryParts.has_value());
    const MemoryParts& parts = *rows[0].memoryParts;
    EXPECT_GE(parts.fileMB, 500.0);
    EXPECT_EQ(parts.largestFile, name);
    EXPECT_GE(parts.largestFileMB, 500.0);
    ASSERT_TRUE(parts.proportionalMB.has_value());
    // Only this process maps the file: its pages are all its own.
    EXPECT_GE(*parts.proportionalMB, 500.0);
}

TEST(LiveMemoryParts, SharedMemoryCountsOnceAcrossItsProcesses) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const std::string path = "/dev/shm/orvex-test-" + std::to_string(::getpid());
    HeldChild parent({"/usr/bin/python3", "-m", "torch.distributed.run", "shm", path, "256", "3"});
    ASSERT_TRUE(parent.ready());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the helper removes its shared memory file";
    std::vector<int32_t> pids = childrenOf(parent.pid());
    ASSERT_EQ(pids.size(), 3u);
    pids.push_back(parent.pid());

    LiveHost host;
    double proportional = 0.0, resident = 0.0;
    for (int32_t pid : pids) {
        const auto shares = host.proportionalShares(pid);
        ASSERT_TRUE(shares && shares->totalKB) << pid;
        const auto status = host.status(pid);
        ASSERT_TRUE(status.sharedKB) << pid;
        // Each holds all of it resident...
        EXPECT_GE(static_cast<double>(*status.sharedKB) / kMB, 250.0) << pid;
        resident += static_cast<double>(*status.sharedKB) / kMB;
        // ...and a quarter of it by share.
        proportional += static_cast<double>(*shares->totalKB) / kMB;
    }
    EXPECT_GE(resident, 4 * 250.0);
    EXPECT_NEAR(proportional, 256.0, 256.0 * 0.05);
}

}  // namespace
