// The live host reads each process file once, into a reused buffer, stopping at the first short
// read. Whatever the files hold, it must give what a plain read to the end gives.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "platform/text.h"
#include "support/scratch_dir.h"

namespace {

using platform::linux_host::LiveHost;
using platform::linux_host::readSmallFile;

std::optional<std::vector<std::string>> plainArguments(const std::string& root, int32_t pid) {
    auto bytes =
        readSmallFile(AT_FDCWD, (root + "/proc/" + std::to_string(pid) + "/cmdline").c_str());
    if (!bytes) return std::nullopt;
    return platform::text::splitNulSeparatedArguments(*bytes);
}

// The fields as a search for each "Key:" line reads them, the first such line winning.
struct PlainStatus {
    std::optional<uint64_t> rssAnon, vmSwap, vmRss, parent;
    std::optional<uint32_t> uid;
};
std::optional<std::string_view> plainLine(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return line.substr(key.size() + 1);
        pos = end + 1;
    }
    return std::nullopt;
}
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r')) ++pos;
        std::size_t end = pos;
        while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\r') ++end;
        if (end > pos) out.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return out;
}
PlainStatus plainStatus(std::string_view text) {
    PlainStatus out;
    auto kb = [&](std::string_view key) -> std::optional<uint64_t> {
        auto line = plainLine(text, key);
        if (!line) return std::nullopt;
        auto w = words(*line);
        return w.empty() ? std::nullopt : platform::linux_host::parseUnsigned(w[0]);
    };
    out.rssAnon = kb("RssAnon");
    out.vmSwap = kb("VmSwap");
    out.vmRss = kb("VmRSS");
    out.parent = kb("PPid");
    if (auto line = plainLine(text, "Uid")) {
        auto w = words(*line);
        if (w.size() >= 2)
            if (auto uid = platform::linux_host::parseUnsigned(w[1]); uid && *uid <= 0xffffffffu)
                out.uid = static_cast<uint32_t>(*uid);
    }
    return out;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

TEST(FastReads, AgreeWithAPlainReadOfTheSameFiles) {
    testing_support::ScratchDir root;
    ASSERT_TRUE(root.valid());
    // Sizes on both sides of the first buffer and of its doublings, and past the cap.
    const std::vector<std::pair<std::string, std::string>> cmdlines = {
        {"empty", ""},
        {"one", "x"},
        {"nul only", std::string(5, '\0')},
        {"ordinary", std::string("python3\0train.py\0--lr\0", 23)},
        {"buffer-1", repeated(std::string("arg\0", 4), (16u << 10) - 1)},
        {"buffer", repeated(std::string("arg\0", 4), 16u << 10)},
        {"buffer+1", repeated(std::string("arg\0", 4), (16u << 10) + 1)},
        {"two buffers", repeated(std::string("b\0", 2), 32u << 10)},
        {"1 MiB, no NUL", repeated("m", 1u << 20)},
        {"invalid UTF-8", std::string("ok\0\xff\xfe\0caf\xc3\xa9\0", 13)},
        {"at the cap", repeated("c", platform::linux_host::kMaxFileBytes)},
        {"past the cap", repeated("c", platform::linux_host::kMaxFileBytes + 1)},
    };
    const std::vector<std::string> statuses = {
        "Name:\tx\nPPid:\t77\nUid:\t1\t2\t3\t4\nVmRSS:\t  100 kB\nRssAnon:\t  40 kB\nVmSwap:\t 2 "
        "kB\n",
        "PPid:\t1\nPPid:\t2\nPPid:x\nUid:\t0 0 0 0\n",  // the first line counts
        "PPid:\t-1\nUid:\t0 0 0 0\n",
        "RssAnon:\t1 kB\nRssAnon:\t9 kB\nUid:\t7 8 9 9\nUid:\t1 1 1 1\n",  // the first line counts
        "Uid:\t5\nVmRSS: 12 kB\r\n",                                       // no second uid
        " RssAnon: 5 kB\nXRssAnon: 6 kB\nRssAnonX: 7 kB\nRssAnon 8 kB\n",  // near misses
        "VmSwap:\nVmRSS:\t\t\nUid:\t\t10\t11\n",
        "",
        repeated("Filler:\t0\n", 20000) + "RssAnon:\t3 kB\nUid:\t0 4 0 0\n",  // past the buffer
    };
    int32_t pid = 1;
    for (const auto& [what, bytes] : cmdlines)
        root.write("proc/" + std::to_string(pid++) + "/cmdline", bytes);
    const int32_t firstStatus = pid;
    for (const auto& text : statuses) root.write("proc/" + std::to_string(pid++) + "/status", text);

    LiveHost host(root.str());
    host.allPids();
    for (int32_t p = 1; p < firstStatus; ++p) {
        SCOPED_TRACE(cmdlines[static_cast<std::size_t>(p - 1)].first);
        EXPECT_EQ(host.arguments(p),
                  plainArguments(root.str(), p).value_or(std::vector<std::string>{}));
    }
    for (int32_t p = firstStatus; p < pid; ++p) {
        SCOPED_TRACE(statuses[static_cast<std::size_t>(p - firstStatus)].substr(0, 60));
        const auto text = readSmallFile(
            AT_FDCWD, (root.str() + "/proc/" + std::to_string(p) + "/status").c_str());
        ASSERT_TRUE(text.has_value());
        const PlainStatus plain = plainStatus(*text);
        const auto fields = platform::linux_host::parseStatusFields(*text);
        EXPECT_EQ(fields.rssAnonKB, plain.rssAnon);
        EXPECT_EQ(fields.vmSwapKB, plain.vmSwap);
        EXPECT_EQ(fields.vmRssKB, plain.vmRss);
        EXPECT_EQ(fields.effectiveUid, plain.uid);
        EXPECT_EQ(fields.parentPid.has_value(), plain.parent.has_value());
        if (plain.parent && fields.parentPid) {
            EXPECT_EQ(static_cast<uint64_t>(*fields.parentPid), *plain.parent);
        }
        EXPECT_EQ(host.status(p).uid, plain.uid);
    }
}

// Every process of this machine whose argument area holds still while it is read gives the same
// arguments both ways.
TEST(FastReads, AgreeWithAPlainReadOnThisMachine) {
    LiveHost host("/");
    int compared = 0;
    for (int32_t pid : host.allPids()) {
        const auto before = plainArguments("", pid);
        const auto fast = host.arguments(pid);
        const auto after = plainArguments("", pid);
        if (!before || before != after) continue;
        EXPECT_EQ(fast, *before) << "pid " << pid;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Files of /sys say they hold a page whatever they hold; they must still be read.
TEST(FastReads, InstalledMemoryIsCountedFromTheLiveBlocks) {
    const std::string dir = "/sys/devices/system/memory";
    std::ifstream sizeFile(dir + "/block_size_bytes");
    std::string hex;
    if (!(sizeFile >> hex)) GTEST_SKIP() << "no memory blocks on this machine";
    const uint64_t blockBytes = std::stoull(hex, nullptr, 16);
    uint64_t online = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name.rfind("memory", 0) != 0 || name.size() == 6 ||
                name.find_first_not_of("0123456789", 6) != std::string::npos)
                continue;
            std::ifstream state(dir + "/" + name + "/online");
            int value = 0;
            if (state >> value && value == 1) ++online;
        }
        ::closedir(d);
    }
    if (online == 0) GTEST_SKIP() << "no online memory blocks listed";
    EXPECT_EQ(LiveHost("/").physicalMemoryBytes(), online * blockBytes);
}

}  // namespace
