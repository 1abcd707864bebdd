// GPU memory in the menu: the device lines under the System line, the amounts of rows and
// group headers, Full details and the tray tooltip; and a machine without GPUs reads as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "controller_rig.h"
#include "menu/gpu_format.h"

namespace {

using menubar_testing::Rig;
using menubar_testing::row;

platform::GpuDevice device(int32_t index, std::string name, std::optional<double> used,
                           std::optional<double> total, bool integrated = false,
                           std::optional<double> systemUsed = std::nullopt) {
    return {index, std::move(name), used, total, "drm", integrated, systemUsed};
}

platform::GpuDevice asleep(platform::GpuDevice device) {
    device.asleep = true;
    return device;
}

TEST(GpuLines, DeviceLineSaysWhatIsKnown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double kAllOnesMB = 18446744073709551615.0 / 1048576.0;
    const double kPiBInMB = 1073741824.0;
    const struct {
        platform::GpuDevice device;
        std::string line;
    } cases[] = {
        {device(0, "NVIDIA GeForce RTX 4090", 22118.0, 24576.0),
         "GPU 0  NVIDIA GeForce RTX 4090  21.6 / 24 GB used"},
        {device(1, "AMD Radeon 8060S Graphics", 25700.0, 49152.0, true),
         "GPU 1  AMD Radeon 8060S Graphics  25.1 / 48 GB used (shared RAM)"},
        {device(2, "Intel UHD Graphics 770", 200.0, std::nullopt, true),
         "GPU 2  Intel UHD Graphics 770   0.2 GB used (shared RAM)"},
        {device(3, "NVIDIA GB10", std::nullopt, std::nullopt), "GPU 3  NVIDIA GB10"},
        {device(4, "Odd", nan, 1024.0), "GPU 4  Odd"},
        {device(5, "Zero total", 10.0, 0.0), "GPU 5  Zero total   0.0 GB used"},
        {device(6, "A very long device name that goes on and on and on", 1024.0, 2048.0),
         "GPU 6  A very long device name that goe\u2026   1.0 / 2 GB used"},
        {device(7, "Bad\nname", 1024.0, 2048.0), "GPU 7  Bad\\nname   1.0 / 2 GB used"},
        // A figure beyond any device (2^64 - 1 bytes, a garbled counter) is unknown.
        {device(8, "Garbled total", 1024.0, kAllOnesMB), "GPU 8  Garbled total   1.0 GB used"},
        {device(9, "Garbled used", kAllOnesMB, 2048.0), "GPU 9  Garbled used"},
        {device(10, "Just under", 1024.0, kPiBInMB), "GPU 10  Just under   1.0 / 1048576 GB used"},
        {device(11, "Just over", 1024.0, kPiBInMB * 1.001), "GPU 11  Just over   1.0 GB used"},
        {device(12, "Negative", -1.0, 2048.0), "GPU 12  Negative"},
        {asleep(device(13, "Last seen", 1024.0, 2048.0)),
         "GPU 13  Last seen   1.0 / 2 GB used  asleep"},
        {asleep(device(14, "Never seen awake", std::nullopt, std::nullopt)),
         "GPU 14  Never seen awake  asleep"},
        {asleep(device(15, "APU", 1024.0, 2048.0, true)),
         "GPU 15  APU   1.0 / 2 GB used (shared RAM)  asleep"},
    };
    for (const auto& c : cases) EXPECT_EQ(GpuFormat::deviceLine(c.device), c.line);
}

class GpuMenu : public ::testing::Test {
  protected:
    void SetUp() override {
        OrvexProcess server = row(10, "vllm", 2048, LabRole::inference);
        server.gpuMemMB = 20480;
        OrvexProcess apu = row(11, "llama-server", 300 + 24576, LabRole::inference);
        apu.gpuMemMB = 24576;
        apu.gpuRamMB = 24576;
        OrvexProcess plain = row(12, "editor", 900);
        plain.gpuMemMB = 49;  // too little device memory to crowd its title
        rig.rows = {apu, server, plain};
        rig.gpus.devices = {
            device(0, "AMD Radeon RX 7900 XTX", 22118.0, 24576.0),
            device(1, "AMD Radeon 8060S Graphics", 25700.0, 49152.0, true, 25600.0)};
        rig.gpus.problems = {"NVIDIA: not answering"};
    }
    Rig rig;
};

TEST_F(GpuMenu, LinesUnderTheSystemLineAndAmountsOnRows) {
    rig.start();
    const std::vector<std::string> titles = rig.rootTitles();
    auto system = std::find(titles.begin(), titles.end(), "System  30.0 / 16 GB used incl. GPU");
    ASSERT_NE(system, titles.end());
    ASSERT_GE(titles.end() - system, 4);
    EXPECT_EQ(system[1], "GPU 0  AMD Radeon RX 7900 XTX  21.6 / 24 GB used");
    EXPECT_EQ(system[2], "GPU 1  AMD Radeon 8060S Graphics  25.1 / 48 GB used (shared RAM)");
    EXPECT_EQ(system[3], "GPU  NVIDIA: not answering");
    EXPECT_EQ(system[4], "Largest  24.3 GB incl. GPU  llama-server");
    EXPECT_TRUE(rig.has("Model servers  2  \u00B7  26.3 GB incl. GPU  \u00B7  GPU 20.0 GB"));
    EXPECT_TRUE(rig.has("\u2605 vllm  \u00B7   2.0 GB  \u00B7  GPU 20.0 GB"));
    EXPECT_TRUE(rig.has("\u2605 llama-server  \u00B7  24.3 GB incl. GPU"));
    EXPECT_TRUE(rig.has("editor  \u00B7   900 MB"));
    EXPECT_EQ(rig.inRow("\u2605 vllm", "2.00 GB \u00B7 GPU 20.00 GB \u00B7 pid 10").title,
              "2.00 GB \u00B7 GPU 20.00 GB \u00B7 pid 10");
    EXPECT_EQ(*rig.find("\u2605 vllm  \u00B7   2.0 GB  \u00B7  GPU 20.0 GB").toolTip,
              "vllm\n2.00 GB \u00B7 GPU 20.00 GB \u00B7 Tool \u00B7 pid 10\nOwner: me\n"
              "Color matches the pressure strip above.");
    // Only the rows' descriptors are read.
    EXPECT_EQ(rig.gpuPids, (std::vector<int32_t>{11, 10, 12}));
}

// Eight device lines at most, then one line for the rest; a problem line still follows.
TEST(GpuMenuMany, AtMostEightDeviceLines) {
    for (const int count : {8, 9, 12}) {
        Rig rig;
        rig.rows = {row(10, "vllm", 2048, LabRole::inference)};
        for (int i = 0; i < count; ++i)
            rig.gpus.devices.push_back(device(i, "Card " + std::to_string(i), 1024.0, 2048.0));
        rig.gpus.problems = {"NVIDIA: not answering"};
        rig.start();
        const std::vector<std::string> titles = rig.rootTitles();
        auto system = std::find_if(titles.begin(), titles.end(),
                                   [](const std::string& t) { return t.starts_with("System  "); });
        ASSERT_NE(system, titles.end()) << count;
        std::vector<std::string> expected;
        for (int i = 0; i < std::min(count, 8); ++i)
            expected.push_back("GPU " + std::to_string(i) + "  Card " + std::to_string(i) +
                               "   1.0 / 2 GB used");
        if (count > 8) expected.push_back("\u2026 and " + std::to_string(count - 8) + " more");
        expected.push_back("GPU  NVIDIA: not answering");
        ASSERT_GE(titles.end() - system, static_cast<std::ptrdiff_t>(expected.size() + 1));
        EXPECT_EQ(std::vector<std::string>(system + 1, system + 1 + expected.size()), expected)
            << count;
    }
}

TEST_F(GpuMenu, FullDetailsSayTheGpuMemory) {
    rig.start();
    rig.controller->perform(rig.inRow("\u2605 llama-server", "Full details\u2026"));
    rig.controller->perform(rig.inRow("\u2605 vllm", "Full details\u2026"));
    ASSERT_EQ(rig.alerts().size(), 2u);
    EXPECT_EQ(rig.alerts()[0].informativeText.substr(0, 146),
              "Memory: 24.29 GB  (Activity Monitor scale)\nGPU memory: 24.00 GB (24.00 GB of "
              "it system RAM, counted above)\nKind: Tool\nPID: 11\nOwner: me\n\nCommand:\n");
    EXPECT_EQ(
        rig.alerts()[1].informativeText.substr(0, 81),
        "Memory: 2.00 GB  (Activity Monitor scale)\nGPU memory: 20.00 GB\nKind: Tool\nPID: 10");
}

TEST_F(GpuMenu, TooltipNamesTheLargestGpuHolderWhenItOutweighsRam) {
    const struct {
        double vramMB;
        std::string tip;
    } cases[] = {
        {30000, "Orvex\nLargest: 29.30 GB GPU \u2014 vllm\nK-VORN"},
        {20480, "Orvex\nLargest: 24.29 GB incl. GPU \u2014 llama-server\nK-VORN"},
    };
    for (const auto& c : cases) {
        Rig r;
        OrvexProcess server = row(10, "vllm", 2048, LabRole::inference);
        server.gpuMemMB = c.vramMB;
        OrvexProcess apu = row(11, "llama-server", 300 + 24576, LabRole::inference);
        apu.gpuMemMB = apu.gpuRamMB = 24576;
        r.rows = {apu, server};
        r.start();
        EXPECT_EQ(r.desk.statusLog->toolTip(), c.tip) << c.vramMB;
    }
    // A GPU holder alone, with only small RAM holders.
    Rig r;
    OrvexProcess server = row(10, "vllm", 100, LabRole::inference);
    server.gpuMemMB = 8192;
    r.rows = {server};
    r.start();
    EXPECT_EQ(r.desk.statusLog->toolTip(), "Orvex\nLargest: 8.00 GB GPU \u2014 vllm\nK-VORN");
}

TEST(GpuMenuAbsent, WithoutGpusTheMenuReadsAsBefore) {
    Rig rig;
    rig.rows = {row(10, "vllm", 2048, LabRole::inference), row(12, "editor", 900)};
    rig.start();
    for (const std::string& title : rig.rootTitles())
        EXPECT_EQ(title.find("GPU"), std::string::npos) << title;
    EXPECT_TRUE(rig.has("System   5.0 / 16 GB used"));
    EXPECT_TRUE(rig.has("Model servers  1  \u00B7  2.0 GB"));
}

}  // namespace
