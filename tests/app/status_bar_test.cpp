// orvex-menu --bar run as a program on machine trees written by the test: the line a status bar
// reads, its pressure class at the band's bounds, the lines of each bar's format, a new line per
// refresh, and a quiet exit when the bar stops reading.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/scratch_dir.h"
#include "support/spawned_program.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;  // keeps the keys in the order printed
using testing_support::ScratchDir;
using testing_support::SpawnedProgram;

// A machine of `gib` GiB whose used memory is `usedKB` of anonymous pages, with one process.
void writeMachine(const ScratchDir& tree, int gib, long long usedKB, const std::string& name,
                  long long processKB) {
    tree.write("sys/devices/system/memory/block_size_bytes", "40000000\n");
    for (int i = 0; i < gib; ++i)
        tree.write("sys/devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
    const long long totalKB = static_cast<long long>(gib) << 20;
    tree.write("proc/meminfo",
               "MemTotal:       " + std::to_string(totalKB) +
                   " kB\nMemFree:        1048576 kB\nActive(anon):   " + std::to_string(usedKB) +
                   " kB\nInactive(anon): 0 kB\nUnevictable:    0 kB\n"
                   "KernelStack:    0 kB\nPageTables:     0 kB\n"
                   "SUnreclaim:     0 kB\nZswap:          0 kB\n");
    const std::string cmdline = "llama-server" + std::string(1, '\0') + "-m" +
                                std::string(1, '\0') + "/models/" + name + ".gguf" +
                                std::string(1, '\0');
    tree.write("proc/4242/cmdline", cmdline);
    tree.write("proc/4242/status", "Name:\tllama-server\nUid:\t0\t0\t0\t0\nVmRSS:\t" +
                                       std::to_string(processKB) + " kB\nRssAnon:\t" +
                                       std::to_string(processKB) + " kB\nVmSwap:\t0 kB\n");
    tree.write("proc/4242/stat",
               "4242 (llama-server) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5000 "
               "0 0 0 0 0 0 0 0 0 0 0 0 0\n");
}

struct BandCase {
    std::string what;
    int gib;
    long long usedKB;
    std::string text;
    std::string cls;
    int percentage;
};

class BarOnceTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BarOnceTest, PrintsOneLineWithTheBandOfItsPressure) {
    const BandCase& c = GetParam();
    ScratchDir tree("orvex-bar");
    writeMachine(tree, c.gib, c.usedKB, "qwen", 2 << 20);
    SpawnedProgram bar({ORVEX_MENU_BINARY, "--bar", "--once", "--root", tree.str()});
    const auto line = bar.readLine(30s);
    ASSERT_TRUE(line);
    EXPECT_FALSE(bar.readLine(10s)) << "a second line";
    const auto status = bar.waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const json object = json::parse(*line);
    ASSERT_TRUE(object.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "tooltip", "class", "percentage"}));
    EXPECT_EQ(object["text"], c.text);
    EXPECT_EQ(object["class"], c.cls);
    EXPECT_EQ(object["percentage"], c.percentage);
    // The tooltip is the menu's summary, in the menu's words.
    const std::string tooltip = object["tooltip"];
    EXPECT_EQ(tooltip.rfind("System  ", 0), 0u) << tooltip;
    EXPECT_NE(tooltip.find("\nModel servers  1  \u00B7  2.0 GB"), std::string::npos) << tooltip;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BarOnceTest,
    ::testing::Values(
        BandCase{"low use is green", 20, 6291456, "6.0 / 20 GB", "green", 30},
        BandCase{"exactly 0.55 is yellow", 20, 11534336, "11.0 / 20 GB", "yellow", 55},
        BandCase{"just under 0.8 is yellow", 20, 16777212, "16.0 / 20 GB", "yellow", 80},
        BandCase{"exactly 0.8 is red", 20, 16777216, "16.0 / 20 GB", "red", 80},
        BandCase{"more used than installed is red at 100", 20, 25165824, "24.0 / 20 GB", "red",
                 100}),
    testing_support::CaseNameFromWhat());

struct FormatCase {
    std::string what;
    std::string format;
    long long usedKB;  // of 20 GiB
    std::vector<std::string> lines;
};

class BarFormatTest : public ::testing::TestWithParam<FormatCase> {};

// The lines each bar reads, with the band's colour as the tray icon shows it.
TEST_P(BarFormatTest, PrintsWhatThatBarReads) {
    const FormatCase& c = GetParam();
    ScratchDir tree("orvex-bar-format");
    writeMachine(tree, 20, c.usedKB, "qwen", 2 << 20);
    SpawnedProgram bar(
        {ORVEX_MENU_BINARY, "--bar", "--once", "--format", c.format, "--root", tree.str()});
    std::vector<std::string> lines;
    while (const auto line = bar.readLine(30s)) lines.push_back(*line);
    const auto status = bar.waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BarFormatTest,
    ::testing::Values(
        FormatCase{"i3blocks green", "i3blocks", 6291456, {"6.0 / 20 GB", "30 %", "#33e673"}},
        FormatCase{"i3blocks yellow", "i3blocks", 11534336, {"11.0 / 20 GB", "55 %", "#f2d933"}},
        FormatCase{"i3blocks red", "i3blocks", 16777216, {"16.0 / 20 GB", "80 %", "#ff594d"}},
        FormatCase{"polybar yellow", "polybar", 11534336, {"%{F#f2d933}11.0 / 20 GB%{F-}"}},
        FormatCase{"polybar red", "polybar", 16777216, {"%{F#ff594d}16.0 / 20 GB%{F-}"}},
        FormatCase{"text", "text", 16777216, {"16.0 / 20 GB"}},
        FormatCase{"waybar is the default json line",
                   "waybar",
                   6291456,
                   {"{\"text\":\"6.0 / 20 GB\",\"tooltip\":\"System   6.0 / 20 GB used\\nLargest   "
                    "2.0 GB  "
                    "llama.cpp: qwen\\nTraining / fine-tunes  none\\nModel servers  1  \u00B7  2.0 "
                    "GB\",\"class\":\"green\",\"percentage\":30}"}}),
    testing_support::CaseNameFromWhat());

TEST(BarTest, PrintsALinePerRefreshAndEndsQuietlyWhenTheReaderGoes) {
    ScratchDir tree("orvex-bar-run");
    // A name from another program: a quote, a backslash and a line feed.
    writeMachine(tree, 20, 6291456, "we\"ird\\x\nname", 2 << 20);
    SpawnedProgram bar({ORVEX_MENU_BINARY, "--bar", "--root", tree.str()});
    const auto first = bar.readLine(30s);
    ASSERT_TRUE(first);
    const json one = json::parse(*first);
    EXPECT_EQ(one["class"], "green");
    EXPECT_NE(one["tooltip"].get<std::string>().find("we\"ird\\x\nname"), std::string::npos)
        << one["tooltip"];

    // Memory fills up before the next refresh: the next line says so.
    writeMachine(tree, 20, 17825792, "we\"ird\\x\nname", 2 << 20);
    const auto second = bar.readLine(30s);
    ASSERT_TRUE(second);
    const json two = json::parse(*second);
    EXPECT_EQ(two["text"], "17.0 / 20 GB");
    EXPECT_EQ(two["class"], "red");

    // The bar goes away between refreshes: the program ends at once, without a complaint.
    bar.closeOutput();
    const auto status = bar.waitFor(4s);
    ASSERT_TRUE(status) << "still running after its reader went";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(BarTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
    ScratchDir scratch("orvex-bar-options");
    const std::string err = (scratch.path() / "stderr.txt").string();
    for (const auto& args : std::vector<std::vector<std::string>>{{"--once"},
                                                                  {"--bar", "--json"},
                                                                  {"--format", "text"},
                                                                  {"--bar", "--format", "json"},
                                                                  {"--bar", "--format="},
                                                                  {"--bar", "--format"}}) {
        std::vector<std::string> argv{ORVEX_MENU_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnedProgram program(argv, err);
        const auto status = program.waitFor(30s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << args.back();
    }
}

// Started with its output closed (a bar that runs it with no reader at all): it ends at once,
// quietly and with status 0, as with a closed pipe.
TEST(BarTest, AClosedOutputEndsItQuietly) {
    ScratchDir tree("orvex-bar-closed");
    writeMachine(tree, 20, 6291456, "qwen", 2 << 20);
    const std::string err = (tree.path() / "stderr.txt").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bar", "--once"}, std::vector<std::string>{"--bar"}}) {
        SCOPED_TRACE(args.size());
        std::string command = "exec '" + std::string(ORVEX_MENU_BINARY) + "'";
        for (const std::string& arg : args) command += " " + arg;
        command += " --root '" + tree.str() + "' >&- 2>'" + err + "'";
        SpawnedProgram program({"/bin/sh", "-c", command});
        const auto status = program.waitFor(30s);
        ASSERT_TRUE(status) << "still running with its output closed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(std::filesystem::file_size(err), 0u);
    }
}

}  // namespace
