// orvex-menu on a machine with four GPUs (an AMD card, an APU whose GTT holds a model, an Intel
// integrated GPU and an NVIDIA card answered by the stand-in management library): the device
// lines, the rows' amounts and the JSON. And on a machine without any: no trace of GPUs at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/gpu_machine.h"
#include "support/scratch_dir.h"

namespace {

using nlohmann::json;
using testing_support::GpuMachine;
using testing_support::GpuMachinePids;
using testing_support::ScratchDir;
using testing_support::StandInNvidiaLibrary;

// With a stand-in, the program's loader finds it as NVIDIA's library; without one, it finds
// whatever the machine has.
// A call log, when given, receives the name of every call into the stand-in.
app_tests::RunResult runMenu(const std::vector<std::string>& args, const ScratchDir& dir,
                             const StandInNvidiaLibrary* nvidia = nullptr,
                             const std::optional<std::string>& callLog = std::nullopt) {
    return app_tests::runProgram(
        ORVEX_MENU_BINARY, args, dir.path(),
        {{"HOME", "/home/orvex-test"},
         {"FAKE_NVML_TABLE", std::nullopt},
         {"FAKE_NVML_CALL_LOG", callLog},
         {"LD_LIBRARY_PATH",
          nvidia ? std::optional<std::string>(nvidia->folder()) : std::nullopt}});
}

std::vector<std::string> titles(const json& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu)
        if (item["title"].is_string()) out.push_back(item["title"]);
    return out;
}

const json& process(const json& model, int32_t pid) {
    for (const auto& p : model["processes"])
        if (p["pid"] == pid) return p;
    static const json none;
    ADD_FAILURE() << "no process " << pid;
    return none;
}

TEST(GpuMenu, FourGpusInTheMenuAndTheJson) {
    ScratchDir dir("orvex-gpu-menu");
    GpuMachine(dir).write();
    const StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY, GpuMachine::nvidiaTable());
    // The core rules name the rows as the fixture was written for; the figures are what counts.
    const auto run = runMenu({"--json", "--core-rules", "--root", dir.str()}, dir, &nvidia);
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);

    // Under the System line, one line per GPU; the APU's GTT counts as used RAM.
    const std::vector<std::string> root = titles(model["menu"]);
    const std::vector<std::string> expected = {
        "System  35.4 / 64 GB used incl. GPU",
        "GPU 0  AMD Radeon RX 7900 XTX  21.6 / 24 GB used",
        "GPU 1  AMD Radeon 8060S Graphics  25.1 / 48 GB used (shared RAM)",
        "GPU 2  Intel UHD Graphics 770   0.2 GB used (shared RAM)",
        "GPU 3  NVIDIA GeForce RTX 4090  21.5 / 24 GB used",
    };
    auto system = std::find(root.begin(), root.end(), expected.front());
    ASSERT_NE(system, root.end()) << run.out;
    ASSERT_GE(root.end() - system, 5);
    EXPECT_EQ(std::vector<std::string>(system, system + 5), expected);

    auto has = [&](const std::string& title) {
        return std::find(root.begin(), root.end(), title) != root.end();
    };
    EXPECT_TRUE(has("Model servers  3  \u00B7  27.5 GB incl. GPU  \u00B7  GPU 40.5 GB"));
    EXPECT_TRUE(has("Training / fine-tunes  2  \u00B7  4.4 GB  \u00B7  GPU 1.0 GB"));
    EXPECT_TRUE(has("\u2605 vllm  \u00B7   2.0 GB  \u00B7  GPU 20.0 GB"));
    EXPECT_TRUE(has("\u2605 Ollama Server  \u00B7   1.2 GB  \u00B7  GPU 20.5 GB"));
    EXPECT_TRUE(has("firefox  \u00B7   1.1 GB incl. GPU"));

    ASSERT_EQ(model["gpus"].size(), 4u);
    EXPECT_EQ(model["gpus"][0], (json{{"index", 0},
                                      {"name", "AMD Radeon RX 7900 XTX"},
                                      {"usedMB", 22118.0},
                                      {"totalMB", 24576.0},
                                      {"source", "drm"},
                                      {"integrated", false}}));
    EXPECT_EQ(model["gpus"][2]["totalMB"], nullptr);
    EXPECT_EQ(model["gpus"][3]["source"], "nvml");
    EXPECT_FALSE(model.contains("gpuProblems"));

    using P = GpuMachinePids;
    // The APU's GTT is RAM the model server holds; a card's VRAM stays beside RAM.
    const json& llama = process(model, P::llama);
    EXPECT_DOUBLE_EQ(llama["memMB"].get<double>(), 300.0 + 25258000.0 / 1024);
    EXPECT_DOUBLE_EQ(llama["gpuRamMB"].get<double>(), 25258000.0 / 1024);
    const json& vllm = process(model, P::vllm);
    EXPECT_EQ(vllm["memMB"], 2000.0);
    EXPECT_EQ(vllm["gpuMemMB"], 20480.0);
    EXPECT_FALSE(vllm.contains("gpuRamMB"));
    EXPECT_EQ(process(model, P::nvidiaUser)["gpuMemMB"], 21000.0);
    for (int32_t pid : {P::worker, P::closing, P::garbled})
        EXPECT_FALSE(process(model, pid).contains("gpuMemMB")) << pid;
    // The largest holder is the model in the APU's RAM, not a card's VRAM.
    EXPECT_EQ(model["statusItem"]["toolTip"], "Orvex\nLargest: 24.38 GB incl. GPU \u2014 " +
                                                  llama["displayName"].get<std::string>() +
                                                  "\nK-VORN");

    const auto text = runMenu({"--root", dir.str()}, dir, &nvidia);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string& line : expected)
        EXPECT_NE(text.out.find("(disabled) " + line + "\n"), std::string::npos) << line;
}

TEST(GpuMenu, AFailingManagementLibraryIsSaidInOneLine) {
    ScratchDir dir("orvex-gpu-menu");
    GpuMachine machine(dir);
    machine.write();
    std::filesystem::remove_all(dir.path() / "sys/class/drm");
    const StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY, "init 18\n");
    const auto run = runMenu({"--json", "--root", dir.str()}, dir, &nvidia);
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);
    EXPECT_FALSE(model.contains("gpus"));
    EXPECT_EQ(model["gpuProblems"],
              json::array({"NVIDIA: driver and library versions differ (restart after the "
                           "driver update)"}));
    const std::vector<std::string> root = titles(model["menu"]);
    EXPECT_NE(std::find(root.begin(), root.end(),
                        "GPU  NVIDIA: driver and library versions differ (restart after the "
                        "driver update)"),
              root.end());
}

// A sleeping NVIDIA card is named from the machine's PCI ids and marked asleep, in the menu,
// the JSON and the status-bar line alike, and the management library is never called.
TEST(GpuMenu, ASleepingCardIsSaidAndLeftAlone) {
    ScratchDir dir("orvex-gpu-menu");
    GpuMachine machine(dir);
    machine.write();
    machine.setPower(GpuMachine::kNvidiaCard, "suspended", "D3cold");
    machine.setPower(GpuMachine::kAmdCard, "suspended", "D3cold");
    const StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY, GpuMachine::nvidiaTable());
    const std::string log = (dir.path() / "calls.log").string();
    const auto run = runMenu({"--json", "--core-rules", "--root", dir.str()}, dir, &nvidia, log);
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);
    const std::vector<std::string> root = titles(model["menu"]);
    auto system = std::find_if(root.begin(), root.end(),
                               [](const std::string& t) { return t.starts_with("System  "); });
    ASSERT_NE(system, root.end()) << run.out;
    ASSERT_GE(root.end() - system, 5);
    EXPECT_EQ(std::vector<std::string>(system + 1, system + 5),
              (std::vector<std::string>{
                  "GPU 0  AMD Radeon RX 7900 XTX  asleep",
                  "GPU 1  AMD Radeon 8060S Graphics  25.1 / 48 GB used (shared RAM)",
                  "GPU 2  Intel UHD Graphics 770   0.2 GB used (shared RAM)",
                  "GPU 3  NVIDIA GeForce RTX 4090  asleep",
              }));
    ASSERT_EQ(model["gpus"].size(), 4u);
    EXPECT_EQ(model["gpus"][3], (json{{"index", 3},
                                      {"name", "NVIDIA GeForce RTX 4090"},
                                      {"usedMB", nullptr},
                                      {"totalMB", nullptr},
                                      {"source", "nvml"},
                                      {"integrated", false},
                                      {"asleep", true}}));
    EXPECT_FALSE(model["gpus"][1].contains("asleep"));
    // Nothing is held on the sleeping cards.
    using P = GpuMachinePids;
    for (int32_t pid : {P::vllm, P::nvidiaUser})
        EXPECT_FALSE(process(model, pid).contains("gpuMemMB")) << pid;

    const auto bar = runMenu({"--bar", "--once", "--root", dir.str()}, dir, &nvidia, log);
    ASSERT_EQ(bar.status, 0) << bar.err;
    EXPECT_FALSE(std::filesystem::exists(log)) << app_tests::readWhole(log);
}

// A library planted in the tree where the live machine keeps NVIDIA's is never loaded: its
// card never reaches the menu.
TEST(GpuMenu, NoCodeIsLoadedFromTheRoot) {
    ScratchDir dir("orvex-gpu-menu");
    GpuMachine(dir).write();
    const auto target = dir.path() / "usr/lib/x86_64-linux-gnu/libnvidia-ml.so.1";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(ORVEX_FAKE_NVIDIA_LIBRARY, target);
    dir.write("/usr/lib/x86_64-linux-gnu/libnvidia-ml.so.1.table",
              "init 0\ndevice 1048576 0 NVIDIA Planted\n");
    const StandInNvidiaLibrary noDriver(ORVEX_FAKE_NVIDIA_LIBRARY, "init 9\n");
    const auto run = runMenu({"--json", "--root", dir.str()}, dir, &noDriver);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Planted"), std::string::npos) << run.out;
}

// The same processes without GPU devices or library: the output of a machine without GPUs.
TEST(GpuMenu, WithoutGpusNothingChanges) {
    ScratchDir dir("orvex-gpu-menu");
    GpuMachine(dir).write();
    std::filesystem::remove_all(dir.path() / "sys/class/drm");
    // NVIDIA's library says no driver is loaded, whatever this machine has.
    const StandInNvidiaLibrary noDriver(ORVEX_FAKE_NVIDIA_LIBRARY, "init 9\n");
    const auto run = runMenu({"--json", "--root", dir.str()}, dir, &noDriver);
    ASSERT_EQ(run.status, 0) << run.err;
    const json model = json::parse(run.out);
    EXPECT_FALSE(model.contains("gpus"));
    EXPECT_FALSE(model.contains("gpuProblems"));
    for (const auto& p : model["processes"]) {
        EXPECT_FALSE(p.contains("gpuMemMB")) << p;
        EXPECT_FALSE(p.contains("gpuRamMB")) << p;
    }
    EXPECT_EQ(run.out.find("GPU"), std::string::npos);
    const std::vector<std::string> root = titles(model["menu"]);
    EXPECT_NE(std::find(root.begin(), root.end(), "System  10.2 / 64 GB used"), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), "Model servers  3  \u00B7  3.4 GB"), root.end());
}

// The status-bar line on the same machine: its text, its tooltip's System line and its
// percentage all count the RAM the APU's GPU holds, once. (The text once came from the kernel's
// counts alone and read 10.2 GB beside a tooltip and a percentage of 35.4 GB.)
TEST(GpuMenu, TheBarCountsIntegratedGpuRamInTextTooltipAndPercentage) {
    ScratchDir dir("orvex-gpu-bar");
    GpuMachine(dir).write();
    const auto run = runMenu({"--bar", "--once", "--root", dir.str()}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const json line = json::parse(run.out);
    EXPECT_EQ(line["text"], "35.4 / 64 GB");
    const std::string tooltip = line["tooltip"];
    EXPECT_EQ(tooltip.substr(0, tooltip.find('\n')), "System  35.4 / 64 GB used incl. GPU");
    EXPECT_EQ(line["percentage"], 55);
    EXPECT_EQ(line["class"], "yellow");
}

}  // namespace
