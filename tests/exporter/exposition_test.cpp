// The exposition as a function of one refresh: the series each result must give, the ones it
// must not, label escaping of hostile names, and the format's rules checked by promtool.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exporter/metrics_exposition.h"
#include "support/case_names.h"
#include "support/scratch_dir.h"

namespace {

using exporter::RefreshResult;

OrvexProcess row(int32_t pid, LabRole role, std::string name, std::string owner, double mb) {
    OrvexProcess p;
    p.pid = pid;
    p.labRole = role;
    p.displayName = std::move(name);
    p.ownerName = std::move(owner);
    p.memMB = mb;
    p.commandLine = "secret-bearing command line " + std::to_string(pid);
    return p;
}

OrvexLaunchAgent agent(std::string label, bool loaded, bool keepAlive, std::optional<int32_t> pid) {
    OrvexLaunchAgent a;
    a.label = std::move(label);
    a.loaded = loaded;
    a.keepAlive = keepAlive;
    a.pid = pid;
    return a;
}

RefreshResult withMachine(MemorySnapshot sys, std::vector<OrvexProcess> processes,
                          std::vector<OrvexLaunchAgent> agents = {},
                          std::vector<platform::GpuDevice> gpus = {}) {
    RefreshResult r;
    r.machine = collection::makeSample(
        {std::move(processes), std::move(agents), {std::move(gpus), {}, {}}, sys});
    r.health.refreshes = 3;
    r.health.lastRefreshSeconds = 0.0125;
    r.version = "1.2.3";
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The format's structure: every sample's family was announced by HELP then TYPE before it,
// no family is announced twice, and nothing but samples and those comments appear.
void expectWellFormed(const std::string& text) {
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::set<std::string> announced;
    std::string helped;
    for (const std::string& line : lines(text)) {
        if (line.rfind("# HELP ", 0) == 0) {
            helped = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(announced.insert(helped).second) << "announced twice: " << helped;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line.substr(7, line.find(' ', 7) - 7), helped) << line;
            continue;
        }
        ASSERT_FALSE(line.empty());
        ASSERT_NE(line[0], '#') << line;
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, helped) << "sample outside its family: " << line;
    }
}

// promtool's own reading of the text: syntax and naming conventions.
void expectPromtoolAccepts(const std::string& text) {
#ifdef ORVEX_PROMTOOL
    testing_support::ScratchDir scratch("orvex-promtool");
    const auto file = scratch.write("metrics.txt", text);
    const std::string command =
        std::string(ORVEX_PROMTOOL) + " check metrics < '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said << "\n" << text;
#else
    (void)text;
    GTEST_SKIP() << "promtool was not found when the tests were configured";
#endif
}

struct Case {
    std::string what;
    RefreshResult result;
    std::vector<std::string> present;  // whole lines
    std::vector<std::string> absent;   // substrings no sample line may hold
};

constexpr MemorySnapshot k64{37.5, 64.0, 16.0};

std::vector<Case> cases() {
    std::vector<Case> out;

    out.push_back(
        {"no refresh has succeeded yet",
         [] {
             RefreshResult r;
             r.health.refreshErrors = 2;
             r.version = "1.2.3";
             return r;
         }(),
         {"# TYPE orvex_memory_used_bytes gauge", "# TYPE orvex_ml_memory_bytes gauge",
          "orvex_exporter_refresh_errors_total 2", "orvex_exporter_refreshes_total 0",
          "orvex_exporter_build_info{version=\"1.2.3\"} 1"},
         {"orvex_memory_used_bytes ", "orvex_role_memory_bytes{", "orvex_agent_running{"}});

    out.push_back(
        {"replicas add up and owners stay apart",
         withMachine(k64, {row(11, LabRole::training, "LoRA fine-tune: Qwen2.5 7B", "ana", 9216),
                           row(12, LabRole::inference, "vllm", "root", 21504),
                           row(13, LabRole::inference, "Ollama", "root", 5120),
                           row(14, LabRole::inference, "Ollama", "root", 4096),
                           row(15, LabRole::inference, "Ollama", "ana", 1024),
                           row(16, LabRole::agent, "Python: mcp", "ana", 300),
                           row(17, LabRole::none, "firefox", "ana", 2048)}),
         {"orvex_memory_used_bytes 40265318400", "orvex_memory_total_bytes 68719476736",
          "orvex_memory_pressure_ratio 0.5859375",
          "orvex_role_memory_bytes{role=\"inference\"} 33285996544",
          "orvex_role_processes{role=\"inference\"} 4",
          "orvex_role_memory_bytes{role=\"training\"} 9663676416",
          "orvex_role_processes{role=\"agent\"} 1",
          "orvex_role_memory_bytes{role=\"other\"} 2147483648",
          "orvex_ml_memory_bytes{role=\"inference\",name=\"Ollama\",owner=\"root\"} 9663676416",
          "orvex_ml_processes{role=\"inference\",name=\"Ollama\",owner=\"root\"} 2",
          "orvex_ml_processes{role=\"inference\",name=\"Ollama\",owner=\"ana\"} 1",
          "orvex_ml_memory_bytes{role=\"training\",name=\"LoRA fine-tune: Qwen2.5 7B\","
          "owner=\"ana\"} 9663676416",
          "orvex_ml_processes{role=\"agent\",name=\"Python: mcp\",owner=\"ana\"} 1"},
         // Rows without a role are only counted in their role; no pid or command line leaks.
         {"firefox", "pid", "=\"12\"", "secret-bearing"}});

    out.push_back(
        {"roles with no rows still have their series at zero",
         withMachine(k64, {}),
         {"orvex_role_memory_bytes{role=\"training\"} 0", "orvex_role_processes{role=\"agent\"} 0",
          "orvex_role_processes{role=\"other\"} 0"},
         {"orvex_ml_memory_bytes{", "orvex_ml_processes{"}});

    out.push_back(
        {"hostile names are escaped, never break a line",
         withMachine(k64,
                     {row(21, LabRole::inference, "LM Studio: we\"ird\\x\nname", "root", 700),
                      row(22, LabRole::agent, std::string("bad \xff\xfe bytes"), "o\"wn\\er", 600)},
                     {agent("evil\"label\n\\", true, false, 4)}),
         {"orvex_ml_memory_bytes{role=\"inference\",name=\"LM Studio: "
          "we\\\"ird\\\\x\\nname\",owner=\"root\"} 734003200",
          "orvex_ml_processes{role=\"agent\",name=\"bad \uFFFD\uFFFD bytes\","
          "owner=\"o\\\"wn\\\\er\"} 1",
          "orvex_agent_running{agent=\"evil\\\"label\\n\\\\\"} 1"},
         {"\xff"}});

    out.push_back({"auto-start agents only, one series per label",
                   withMachine(k64, {},
                               {agent("com.example.vllm", true, true, 2101),
                                agent("com.example.ollama", true, false, std::nullopt),
                                agent("com.example.idle", false, false, std::nullopt),
                                agent("com.example.kept", false, true, std::nullopt),
                                agent("com.example.vllm", false, false, std::nullopt)}),
                   {"orvex_agent_running{agent=\"com.example.vllm\"} 1",
                    "orvex_agent_keep_alive{agent=\"com.example.vllm\"} 1",
                    "orvex_agent_loaded{agent=\"com.example.vllm\"} 1",
                    "orvex_agent_running{agent=\"com.example.ollama\"} 0",
                    "orvex_agent_loaded{agent=\"com.example.ollama\"} 1",
                    "orvex_agent_keep_alive{agent=\"com.example.kept\"} 1",
                    "orvex_agent_loaded{agent=\"com.example.kept\"} 0"},
                   {"com.example.idle"}});

    {
        // GPUs by their place in the menu; a figure a device does not give has no sample.
        platform::GpuDevice card;
        card.index = 0;
        card.name = "AMD Radeon RX 7900 XTX";
        card.usedMB = 22118.0;
        card.totalMB = 24576.0;
        card.source = "drm";
        platform::GpuDevice unknown;
        unknown.index = 1;
        unknown.name = "NVIDIA \"odd\" GPU";
        unknown.source = "nvml";
        RefreshResult r = withMachine(k64, {}, {}, {card, unknown});
        out.push_back(
            {"each GPU's used and total memory",
             r,
             {"orvex_gpu_memory_used_bytes{gpu=\"0\",name=\"AMD Radeon RX 7900 XTX\","
              "source=\"drm\"} 23192403968",
              "orvex_gpu_memory_total_bytes{gpu=\"0\",name=\"AMD Radeon RX 7900 XTX\","
              "source=\"drm\"} 25769803776"},
             {"orvex_gpu_memory_used_bytes{gpu=\"1\"", "orvex_gpu_memory_total_bytes{gpu=\"1\""}});
        // A sleeping GPU was left alone: it says so, and its last figures are not served as
        // fresh ones.
        platform::GpuDevice sleeping = card;
        sleeping.index = 1;
        sleeping.name = "NVIDIA L4";
        sleeping.source = "nvml";
        sleeping.asleep = true;
        out.push_back(
            {"a sleeping GPU is not awake and has no figures",
             withMachine(k64, {}, {}, {card, sleeping}),
             {"# TYPE orvex_gpu_awake gauge",
              "orvex_gpu_awake{gpu=\"0\",name=\"AMD Radeon RX 7900 XTX\",source=\"drm\"} 1",
              "orvex_gpu_awake{gpu=\"1\",name=\"NVIDIA L4\",source=\"nvml\"} 0",
              "orvex_gpu_memory_used_bytes{gpu=\"0\",name=\"AMD Radeon RX 7900 XTX\","
              "source=\"drm\"} 23192403968"},
             {"orvex_gpu_memory_used_bytes{gpu=\"1\"", "orvex_gpu_memory_total_bytes{gpu=\"1\""}});
        out.push_back({"a machine without GPUs has the families and no samples",
                       withMachine(k64, {}),
                       {"# TYPE orvex_gpu_memory_used_bytes gauge",
                        "# TYPE orvex_gpu_memory_total_bytes gauge"},
                       {"orvex_gpu_memory_used_bytes{", "orvex_gpu_memory_total_bytes{"}});
    }

    out.push_back({"pressure is clamped, and absent without a total",
                   withMachine({70.0, 64.0, 0.0}, {}),
                   {"orvex_memory_pressure_ratio 1"},
                   {}});
    out.push_back({"no total memory gives no pressure sample",
                   withMachine({0.0, 0.0, 0.0}, {}),
                   {"orvex_memory_total_bytes 0", "# TYPE orvex_memory_pressure_ratio gauge"},
                   {"orvex_memory_pressure_ratio 0"}});

    // A machine with more distinct server names than its menu section lists: the largest
    // groups keep their series, the rest only count in the role totals.
    {
        std::vector<OrvexProcess> many;
        for (int i = 0; i < 15; ++i)
            many.push_back(row(100 + i, LabRole::inference, "server " + std::to_string(i), "root",
                               100.0 * (i + 1)));
        Case c{"a flood of names keeps the largest groups only",
               withMachine(k64, std::move(many)),
               {"orvex_role_processes{role=\"inference\"} 15",
                "orvex_ml_processes{role=\"inference\",name=\"server 14\",owner=\"root\"} 1",
                "orvex_ml_processes{role=\"inference\",name=\"server 3\",owner=\"root\"} 1"},
               {"name=\"server 2\"", "name=\"server 1\"", "name=\"server 0\""}};
        out.push_back(std::move(c));
    }

    out.push_back({"odd amounts are written the way the format reads them",
                   withMachine(k64, {row(31, LabRole::training, "odd job", "root", std::nan(""))}),
                   {"orvex_role_memory_bytes{role=\"training\"} NaN",
                    "orvex_ml_memory_bytes{role=\"training\",name=\"odd job\",owner=\"root\"} NaN"},
                   {" nan"}});
    return out;
}

class ExpositionTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExpositionTest, GivesTheSeriesOfItsRefresh) {
    const Case& c = GetParam();
    const std::string text = exporter::exposition(c.result);
    const auto all = lines(text);
    for (const std::string& want : c.present)
        EXPECT_NE(std::find(all.begin(), all.end(), want), all.end())
            << "missing line: " << want << "\n"
            << text;
    for (const std::string& never : c.absent) {
        for (const std::string& line : all) {
            if (line.rfind('#', 0) == 0) continue;
            EXPECT_EQ(line.find(never), std::string::npos) << "found: " << never << "\n" << text;
        }
    }
    expectWellFormed(text);
    // The same result always gives the same bytes: scrapes between refreshes agree.
    EXPECT_EQ(exporter::exposition(c.result), text);
    expectPromtoolAccepts(text);
}

INSTANTIATE_TEST_SUITE_P(Refreshes, ExpositionTest, ::testing::ValuesIn(cases()),
                         testing_support::CaseNameFromWhat());

TEST(ExpositionTest, LargestGroupsComeFirstWithinEachRole) {
    const std::string text =
        exporter::exposition(withMachine(k64, {row(1, LabRole::inference, "small", "root", 100),
                                               row(2, LabRole::training, "job", "root", 50),
                                               row(3, LabRole::inference, "big", "root", 900),
                                               row(4, LabRole::inference, "small", "root", 850)}));
    const auto big = text.find("orvex_ml_processes{role=\"inference\",name=\"big\"");
    const auto small = text.find("orvex_ml_processes{role=\"inference\",name=\"small\"");
    const auto job = text.find("orvex_ml_processes{role=\"training\",name=\"job\"");
    ASSERT_NE(big, std::string::npos);
    ASSERT_NE(small, std::string::npos);
    ASSERT_NE(job, std::string::npos);
    // "small" adds up to 950 MB across its two rows, more than "big".
    EXPECT_LT(small, big);
    EXPECT_LT(big, job);
}

// The parts of each group's memory: a family beside the footprint's, so that summed by role the
// footprint's family stays what the role lines show; a model file by name only, other files never.
TEST(ExpositionTest, MemoryPartsAreASiblingFamilyAndNameOnlyModelFiles) {
    OrvexProcess a = row(11, LabRole::inference, "llama.cpp: qwen", "ana", 200);
    a.memoryParts = MemoryParts{.anonymousMB = 150,
                                .swapMB = 50,
                                .fileMB = 4096,
                                .sharedMB = 16,
                                .largestFile = "qwen.gguf",
                                .largestFileMB = 4000};
    OrvexProcess b = a;
    b.pid = 12;
    b.memoryParts->largestFile = "libtorch_cuda.so";
    OrvexProcess c = row(13, LabRole::inference, "Ollama", "ana", 100);  // parts unknown
    collection::Readings readings{{a, b, c}, {}, {}, k64};
    readings.memoryParts = true;
    readings.details.cacheMB = 1024;
    readings.details.limit = MemoryDetails::Limit{32768, "container", 16384.0};
    RefreshResult r;
    r.machine = collection::makeSample(std::move(readings));
    const std::vector<std::string> page = lines(exporter::exposition(r));
    auto has = [&](const std::string& line) {
        return std::find(page.begin(), page.end(), line) != page.end();
    };
    const std::string group = "role=\"inference\",name=\"llama.cpp: qwen\",owner=\"ana\"";
    EXPECT_TRUE(has("orvex_ml_memory_bytes{" + group + "} 419430400"));
    EXPECT_TRUE(has("orvex_ml_memory_parts_bytes{" + group + ",kind=\"anon\"} 314572800"));
    EXPECT_TRUE(has("orvex_ml_memory_parts_bytes{" + group + ",kind=\"swap\"} 104857600"));
    EXPECT_TRUE(has("orvex_ml_memory_parts_bytes{" + group + ",kind=\"file\"} 8589934592"));
    EXPECT_TRUE(has("orvex_ml_memory_parts_bytes{" + group + ",kind=\"shmem\"} 33554432"));
    EXPECT_TRUE(has("orvex_ml_model_file_bytes{" + group + ",file=\"qwen.gguf\"} 4194304000"));
    EXPECT_TRUE(has("orvex_memory_cache_bytes 1073741824"));
    EXPECT_TRUE(has("orvex_memory_limit_bytes{source=\"container\"} 34359738368"));
    EXPECT_TRUE(has("orvex_memory_pressure_ratio 0.5"));
    for (const std::string& line : page) {
        EXPECT_EQ(line.find("libtorch"), std::string::npos) << line;
        EXPECT_EQ(line.find("Ollama\",owner=\"ana\",kind="), std::string::npos) << line;
    }
    // Summed by role, the footprint's family is the role's total.
    EXPECT_TRUE(has("orvex_role_memory_bytes{role=\"inference\"} 524288000"));
}

}  // namespace
