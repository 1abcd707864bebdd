// Known processes are re-read from their stat and statm: the figures those give must be the
// status's, and a real process that retitles itself, renames itself or grows is shown right
// within the bounds the scan promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "held_child.h"
#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "scanner/process_sampling.h"
#include "scanner/scan_pipeline.h"

namespace {

using platform::linux_host::LiveHost;
using platform::linux_host::parseStatBrief;
using platform::linux_host::parseStatm;

TEST(QuickReads, StatAndStatmParse) {
    struct Case {
        std::string text;
        std::optional<uint64_t> start;
        std::string comm;
        uint64_t residentKB = 40;
    };
    const std::string tail =
        " S 1 1 1 0 -1 4194560 100 0 0 0 3 4 0 0 20 0 1 0 987654 1000 10 18446744073709551615\n";
    const std::vector<Case> cases = {
        {"42 (bash)" + tail, 987654, "bash"},
        // A name holding blanks and parentheses: the last ")" ends it.
        {"42 (a) (b c)" + tail, 987654, "a) (b c"},
        // The kernel keeps 15 bytes; a longer name (never the kernel's) is cut the same way.
        {"42 (abcdefghijklmnopqrs)" + tail, 987654, "abcdefghijklmno"},
        {"42 ()" + tail, 987654, ""},
        {"42 bash" + tail, std::nullopt, ""},
        {"42 (bash) S 1 1", std::nullopt, ""},
        // Cut before the resident size.
        {"42 (bash) S 1 1 1 0 -1 4194560 100 0 0 0 3 4 0 0 20 0 1 0 987654 1000", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto brief = parseStatBrief(c.text, 4);
        ASSERT_EQ(brief.has_value(), c.start.has_value());
        if (!brief) continue;
        EXPECT_EQ(brief->startTime, *c.start);
        EXPECT_EQ(std::string(brief->comm.data()), c.comm);
        EXPECT_EQ(brief->residentKB, c.residentKB);
        EXPECT_EQ(brief->parent, 1);
    }

    EXPECT_EQ(parseStatm("5000 300 120 10 0 900 0\n", 4)->residentKB, 1200u);
    EXPECT_EQ(parseStatm("5000 300 120 10 0 900 0\n", 4)->sharedKB, 480u);
    for (const char* bad : {"", "5000 300", "5000 x 120", "5000 100 120 0 0 0 0\n", "-1 3 2"})
        EXPECT_FALSE(parseStatm(bad, 4).has_value()) << bad;
}

// anonymous = resident − shared, read from statm, is the status's RssAnon. The two files are
// two reads: a process that faults or frees pages between them (the kernel updates its
// counters as it goes, per CPU and in batches) shows two figures, so each comparison is
// bracketed by two status reads that agree; a process that changed meanwhile is not compared.
TEST(QuickReads, AnonymousMemoryFromStatmIsTheStatus) {
    LiveHost host;
    std::size_t compared = 0;
    for (int32_t pid : ProcessScanner::allPids(host)) {
        const auto before = host.status(pid);
        const auto pages = host.pages(pid);
        const auto after = host.status(pid);
        if (!pages || !before.anonymousKB || !after.anonymousKB) continue;
        if (before.anonymousKB != after.anonymousKB || before.residentKB != after.residentKB ||
            before.fileKB != after.fileKB || before.sharedKB != after.sharedKB)
            continue;
        SCOPED_TRACE("pid " + std::to_string(pid));
        EXPECT_EQ(pages->residentKB - pages->sharedKB, *before.anonymousKB);
        EXPECT_EQ(pages->residentKB, before.residentKB);
        EXPECT_EQ(pages->sharedKB, before.fileKB.value_or(0) + before.sharedKB.value_or(0));
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// The helper in its retitle mode, driven over a pipe.
class RetitlingChild {
  public:
    explicit RetitlingChild(std::vector<std::string> argv) {
        pid_ = testing_support::spawnSamplingChild(std::move(argv), in_, out_);
        ready_ = pid_ > 0 && answer() == "ready\n";
    }
    ~RetitlingChild() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RetitlingChild(const RetitlingChild&) = delete;
    RetitlingChild& operator=(const RetitlingChild&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }
    bool command(const std::string& line) {
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        return answer() == "ok\n";
    }

  private:
    std::string answer() {
        std::string got;
        char c;
        while (read(out_, &c, 1) == 1) {
            got += c;
            if (c == '\n') break;
        }
        return got;
    }
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ready_ = false;
};

std::optional<OrvexProcess> rowOf(const std::vector<OrvexProcess>& rows, int32_t pid) {
    for (const OrvexProcess& row : rows)
        if (row.pid == pid) return row;
    return std::nullopt;
}

TEST(QuickReads, ARetitledRenamedOrGrownProcessIsShownWithinTheBounds) {
    RetitlingChild child({"/opt/lab/orvex-retitle-child", "retitle", std::string(200, 'x')});
    ASSERT_TRUE(child.ready());
    LiveHost host;
    ProcessScanner::ScanMemo memo;
    auto scanned = [&] {
        return rowOf(ProcessScanner::scan(host, 0.0, {}, &memo, ProcessScanner::RuleSet::extended),
                     child.pid());
    };
    // The first scan reads as a one-off report does, the second reads the stat too: known from
    // here on.
    ASSERT_TRUE(scanned().has_value());
    ASSERT_TRUE(scanned().has_value());
    ASSERT_TRUE(scanned().has_value());

    // A new title with the short name kept: shown within one full re-read.
    const std::string title = "python3 train.py --lr 3e-4";
    ASSERT_TRUE(child.command("title " + title));
    uint64_t scans = 0;
    for (; scans < ProcessScanner::kArgumentsReadEvery; ++scans) {
        const auto row = scanned();
        ASSERT_TRUE(row.has_value());
        if (row->commandLine == title) break;
    }
    EXPECT_LT(scans, ProcessScanner::kArgumentsReadEvery) << "the new title never showed";

    // A new short name shows the new title at the next scan.
    const std::string second = "python3 serve.py --port 8000";
    ASSERT_TRUE(child.command("title " + second));
    ASSERT_TRUE(child.command("name serve.py"));
    const auto renamed = scanned();
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->commandLine, second);

    // Memory shows at every scan, and as the status would show it.
    const double before = renamed->memMB;
    ASSERT_TRUE(child.command("grow 64"));
    const auto grown = scanned();
    ASSERT_TRUE(grown.has_value());
    EXPECT_GE(grown->memMB, before + 63.0);
    const auto status = host.status(child.pid());
    EXPECT_DOUBLE_EQ(grown->memMB, status.footprintMB);
    ASSERT_TRUE(grown->memoryParts.has_value());
    EXPECT_DOUBLE_EQ(grown->memoryParts->anonymousMB,
                     static_cast<double>(status.anonymousKB.value_or(0)) / 1024.0);
    // The pin that signals rely on is the process's own start time.
    EXPECT_EQ(grown->startTime, host.startTime(child.pid()));
}

}  // namespace
