// GPU memory on the live host: the DRM fdinfo parser on each driver's keys, the integrated or
// discrete decision, device names, and the whole source on a machine tree with four GPUs and
// the stand-in management library, handed to the source in place of the system's.
#include "platform/linux/gpu_memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/drm_clients.h"
#include "support/gpu_machine.h"
#include "support/scratch_dir.h"

namespace {

using namespace platform::linux_host;
using testing_support::GpuMachine;
using testing_support::GpuMachinePids;
using testing_support::ScratchDir;
using testing_support::StandInNvidiaLibrary;

constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

TEST(DrmFdinfo, ReadsEachDriversKeysAndUnits) {
    const struct {
        const char* name;
        std::string text;
        std::optional<DrmClient> client;
    } cases[] = {
        {"amdgpu, legacy keys",
         "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t7\n"
         "drm-memory-vram:\t5348 KiB\ndrm-memory-gtt:\t25258000 KiB\ndrm-memory-cpu:\t0 KiB\n",
         DrmClient{"amdgpu", "0000:03:00.0", 7, 5348 * KiB, 25258000 * KiB}},
        // Resident memory is what the client holds; the legacy and total keys say it again.
        {"amdgpu, standard keys beside the legacy ones",
         "drm-driver:\tamdgpu\ndrm-client-id:\t8\ndrm-memory-vram:\t100 KiB\n"
         "drm-total-vram:\t300 KiB\ndrm-resident-vram:\t200 KiB\ndrm-shared-vram:\t50 KiB\n"
         "drm-purgeable-vram:\t10 KiB\ndrm-active-vram:\t20 KiB\n",
         DrmClient{"amdgpu", "", 8, 200 * KiB, 0}},
        {"i915 integrated",
         "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t41\n"
         "drm-total-system0:\t409600 KiB\ndrm-resident-system0:\t204800 KiB\n"
         "drm-total-stolen-system0:\t0\ndrm-engine-render:\t9 ns\n",
         DrmClient{"i915", "0000:00:02.0", 41, 0, 204800 * KiB}},
        {"i915 discrete: local memory is the card's",
         "drm-driver:\ti915\ndrm-client-id:\t2\ndrm-total-local0:\t3 MiB\n"
         "drm-total-system0:\t1 MiB\n",
         DrmClient{"i915", "", 2, 3 * MiB, 1 * MiB}},
        {"xe, bytes without a unit",
         "drm-driver:\txe\ndrm-client-id:\t3\ndrm-total-vram0:\t4096\ndrm-resident-vram0:\t2048\n"
         "drm-total-gtt:\t1 GiB\ndrm-total-system:\t1024\ndrm-total-stolen:\t0\n",
         DrmClient{"xe", "", 3, 2048, GiB + 1024}},
        {"a SoC GPU's one region is RAM",
         "drm-driver:\tpanfrost\ndrm-client-id:\t4\ndrm-total-memory:\t64 MiB\n"
         "drm-resident-memory:\t32 MiB\ndrm-purgeable-memory:\t1 MiB\n",
         DrmClient{"panfrost", "", 4, 0, 32 * MiB}},
        {"garbage values are left out",
         "drm-driver:\tamdgpu\ndrm-client-id:\tnine\ndrm-memory-vram:\tlots KiB\n"
         "drm-memory-gtt:\t12 PiB\ndrm-total-vram:\t99999999999999999999 KiB\n"
         "drm-resident-vram:\t-5 KiB\ndrm-resident-gtt:\t18014398509481984 KiB\n"
         "drm-memory-cpu:\t3 KiBs\ndrm-memory-:\t4 KiB\n",
         DrmClient{"amdgpu", "", std::nullopt, 0, 0}},
        {"the first of a repeated key counts",
         "drm-driver:\tamdgpu\ndrm-driver:\tother\ndrm-client-id:\t5\ndrm-client-id:\t6\n"
         "drm-memory-vram:\t1 KiB\ndrm-memory-vram:\t9 KiB\n",
         DrmClient{"amdgpu", "", 5, 1 * KiB, 0}},
        {"lines without a line end, blanks around values",
         "drm-driver:   amdgpu  \r\ndrm-memory-vram:  2 MiB ",
         DrmClient{"amdgpu", "", {}, 2 * MiB, 0}},
        {"not a DRM descriptor", "pos:\t0\nflags:\t02\nmnt_id:\t25\n", std::nullopt},
        {"a driver key with no name", "drm-driver:\t\ndrm-memory-vram:\t1 KiB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDrmFdinfo(c.text), c.client) << c.name;
}

TEST(DrmDevices, IntegratedOrDiscreteFromTheDevice) {
    auto amd = [](std::optional<uint64_t> vram, std::optional<uint64_t> visible,
                  std::optional<uint64_t> gtt) {
        DrmDeviceFacts f;
        f.driver = "amdgpu";
        f.pciSlot = "0000:c5:00.0";
        f.vramTotal = vram;
        f.visibleVramTotal = visible;
        f.gttTotal = gtt;
        return f;
    };
    auto other = [](std::string driver, std::string slot) {
        DrmDeviceFacts f;
        f.driver = std::move(driver);
        f.pciSlot = std::move(slot);
        return f;
    };
    const struct {
        const char* name;
        DrmDeviceFacts facts;
        bool integrated;
    } cases[] = {
        {"APU with the usual 512 MiB carve-out", amd(512 * MiB, 512 * MiB, 31 * GiB), true},
        {"APU with a 2 GiB carve-out", amd(2 * GiB, 2 * GiB, 8 * GiB), true},
        {"card with a small window onto its VRAM", amd(2 * GiB, 256 * MiB, 16 * GiB), false},
        {"card with resizable BAR, much RAM", amd(8 * GiB, 8 * GiB, 64 * GiB), false},
        {"small card with resizable BAR", amd(4 * GiB, 4 * GiB, 32 * GiB), false},
        {"carve-out close to the GTT", amd(1 * GiB, 1 * GiB, 3 * GiB), false},
        {"no VRAM figure", amd(std::nullopt, std::nullopt, 8 * GiB), false},
        {"older kernel without the window figure", amd(512 * MiB, std::nullopt, 8 * GiB), true},
        {"Intel at 00:02.0", other("i915", "0000:00:02.0"), true},
        {"xe at 00:02.0", other("xe", "0000:00:02.0"), true},
        {"Intel card on its own bus", other("i915", "0000:03:00.0"), false},
        {"Intel card at 02.0 of another bus", other("xe", "0000:04:02.0"), false},
        {"a GPU on no PCI bus is part of its SoC", other("panfrost", ""), true},
        {"another PCI driver", other("nouveau", "0000:01:00.0"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isIntegrated(c.facts), c.integrated) << c.name;
}

TEST(DrmDevices, NamesFromPciIds) {
    const std::string ids =
        "# comment\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t744c  Navi 31 [Radeon RX 7900 XTX]\n"
        "\t\t1002 0e3b  Radeon RX 7900 XTX reference\n"
        "\t1586  Strix Halo\n"
        "8086  Intel Corporation\n"
        "\t56a0  DG2 [Arc A770]\n"
        "\t4680  AlderLake-S GT1 [UHD Graphics 770]\n"
        "1234  Example Devices Ltd\n"
        "\t0001  Widget [Accelerator X]\n";
    const struct {
        const char* id;
        std::optional<std::string> name;
    } cases[] = {
        {"1002:744C", "AMD Radeon RX 7900 XTX"},  // upper-case ids, as uevent gives them
        {"1002:1586", "AMD Strix Halo"},
        {"8086:56a0", "Intel Arc A770"},
        {"8086:4680", "Intel UHD Graphics 770"},
        {"1234:0001", "Example Accelerator X"},
        {"1002:0e3b", std::nullopt},  // a subsystem line is no device
        {"10de:2684", std::nullopt},
        {"8086:744c", std::nullopt},  // the device id under another vendor
        {"1002", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pciDeviceName(ids, c.id), c.name) << c.id;

    DrmDeviceFacts facts;
    facts.driver = "amdgpu";
    facts.pciId = "1002:744C";
    EXPECT_EQ(fallbackDeviceName(facts), "AMD GPU 1002:744c");
    facts.pciId.clear();
    EXPECT_EQ(fallbackDeviceName(facts), "amdgpu");
}

const platform::GpuProcessMemory* usage(const platform::GpuSample& sample, int32_t pid,
                                        int32_t device) {
    for (const auto& p : sample.processes)
        if (p.pid == pid && p.device == device) return &p;
    return nullptr;
}

std::vector<int32_t> allMachinePids() {
    using P = GpuMachinePids;
    return {P::vllm,    P::llama,   P::trainer,    P::worker,
            P::browser, P::closing, P::nvidiaUser, P::garbled};
}

TEST(LiveGpuMemory, FourGpusAndTheirProcesses) {
    ScratchDir dir("orvex-gpu");
    GpuMachine(dir).write();
    const StandInNvidiaLibrary library(ORVEX_FAKE_NVIDIA_LIBRARY, GpuMachine::nvidiaTable());
    LiveGpuMemory gpus(dir.str(), library.path());
    const std::vector<int32_t> pids = allMachinePids();
    const platform::GpuSample sample = gpus.sample(pids);

    ASSERT_EQ(sample.devices.size(), 4u);
    const auto& card = sample.devices[0];
    EXPECT_EQ(card.name, "AMD Radeon RX 7900 XTX");
    EXPECT_EQ(card.source, "drm");
    EXPECT_FALSE(card.integrated);
    EXPECT_EQ(card.usedMB, 22118.0);
    EXPECT_EQ(card.totalMB, 24576.0);
    EXPECT_EQ(card.systemUsedMB, std::nullopt);

    // The APU: its carve-out and its GTT, the GTT being system RAM.
    const auto& apu = sample.devices[1];
    EXPECT_EQ(apu.name, "AMD Radeon 8060S Graphics");
    EXPECT_TRUE(apu.integrated);
    EXPECT_EQ(apu.usedMB, 100.0 + 25600.0);
    EXPECT_EQ(apu.totalMB, 512.0 + 48640.0);
    EXPECT_EQ(apu.systemUsedMB, 25600.0);

    // No memory files: what its clients among the processes hold.
    const auto& intel = sample.devices[2];
    EXPECT_EQ(intel.name, "Intel UHD Graphics 770");
    EXPECT_TRUE(intel.integrated);
    EXPECT_EQ(intel.usedMB, 200.0);
    EXPECT_EQ(intel.totalMB, std::nullopt);
    EXPECT_EQ(intel.systemUsedMB, 200.0);

    const auto& nvidia = sample.devices[3];
    EXPECT_EQ(nvidia.index, 3);
    EXPECT_EQ(nvidia.name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(nvidia.source, "nvml");
    EXPECT_FALSE(nvidia.integrated);
    EXPECT_EQ(nvidia.usedMB, 22000.0);
    EXPECT_EQ(nvidia.totalMB, 24564.0);
    EXPECT_TRUE(sample.problems.empty());

    using P = GpuMachinePids;
    const auto* vllm = usage(sample, P::vllm, 0);
    ASSERT_NE(vllm, nullptr);
    EXPECT_EQ(vllm->localMB, 20480.0);
    EXPECT_EQ(vllm->systemMB, 2.0);
    // Two descriptors of one client count once.
    const auto* llama = usage(sample, P::llama, 1);
    ASSERT_NE(llama, nullptr);
    EXPECT_DOUBLE_EQ(*llama->localMB, 5348.0 / 1024);
    EXPECT_DOUBLE_EQ(llama->systemMB, 25258000.0 / 1024);
    // A client shared by parent and child counts for the parent only.
    const auto* trainer = usage(sample, P::trainer, 0);
    ASSERT_NE(trainer, nullptr);
    EXPECT_EQ(trainer->localMB, 1024.0);
    EXPECT_EQ(usage(sample, P::worker, 0), nullptr);
    const auto* browser = usage(sample, P::browser, 2);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->systemMB, 200.0);
    // "Not available" is unknown, not a huge number.
    const auto* browserOnNvidia = usage(sample, P::browser, 3);
    ASSERT_NE(browserOnNvidia, nullptr);
    EXPECT_EQ(browserOnNvidia->localMB, std::nullopt);
    const auto* ollama = usage(sample, P::nvidiaUser, 3);
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->localMB, 21000.0);
    // Closed before its fdinfo was read; values that are no numbers.
    EXPECT_EQ(usage(sample, P::closing, 0), nullptr);
    const auto* garbled = usage(sample, P::garbled, 0);
    ASSERT_NE(garbled, nullptr);
    EXPECT_EQ(garbled->localMB, 0.0);
    EXPECT_EQ(garbled->systemMB, 0.0);
    // The NVIDIA pid of another namespace matches nothing here.
    EXPECT_EQ(std::count_if(sample.processes.begin(), sample.processes.end(),
                            [](const auto& p) { return p.pid == 4000001; }),
              0);
    EXPECT_EQ(sample.processes.size(), 7u);
}

TEST(LiveGpuMemory, OnlyTheGivenProcessesAreRead) {
    ScratchDir dir("orvex-gpu");
    GpuMachine(dir).write();
    const StandInNvidiaLibrary library(ORVEX_FAKE_NVIDIA_LIBRARY, GpuMachine::nvidiaTable());
    LiveGpuMemory gpus(dir.str(), library.path());
    using P = GpuMachinePids;
    // Without the parent, the child holding its client is the one counted.
    const std::vector<int32_t> pids = {P::worker, P::nvidiaUser};
    const platform::GpuSample sample = gpus.sample(pids);
    ASSERT_EQ(sample.devices.size(), 4u);
    ASSERT_EQ(sample.processes.size(), 2u);
    EXPECT_EQ(sample.processes[0].pid, P::worker);
    EXPECT_EQ(sample.processes[0].localMB, 1024.0);
    EXPECT_EQ(sample.processes[1].pid, P::nvidiaUser);
    // Nothing read for the others: the Intel GPU has no figure from its one client.
    EXPECT_EQ(sample.devices[2].usedMB, 0.0);
    // The devices' own figures do not depend on which processes were read.
    EXPECT_EQ(sample.devices[0].usedMB, 22118.0);
    EXPECT_EQ(sample.devices[3].usedMB, 22000.0);
}

TEST(LiveGpuMemory, AMachineWithoutGpusGivesNothing) {
    ScratchDir dir("orvex-gpu");
    dir.write("/proc/meminfo", "MemTotal: 1 kB\nMemFree: 1 kB\n");
    dir.write("/proc/10/status", "Uid:\t0\t0\t0\t0\n");
    // A display-only device has no render node and no clients to count.
    dir.write("/sys/class/drm/card0/device/uevent", "DRIVER=simpledrm\n");
    dir.write("/sys/class/drm/version", "drm 1.1.0 20060810\n");
    // No management library either, whatever this machine has installed.
    LiveGpuMemory gpus(dir.str(), (dir.path() / "no-such-library.so").string());
    const std::vector<int32_t> pids = {10};
    EXPECT_EQ(gpus.sample(pids), platform::GpuSample{});
    // Under a fixture tree as on the live machine, the library is the system's.
    EXPECT_EQ(LiveGpuMemory(dir.str()).managementLibrary(), "libnvidia-ml.so.1");
    EXPECT_EQ(LiveGpuMemory("/").managementLibrary(), "libnvidia-ml.so.1");
}

// Descriptors are listed while a process is new, then every few samples; in between, the DRM
// descriptors found are read again, so their figures stay current and a closed one is noticed.
TEST(LiveGpuMemory, LaterSamplesFollowTheDescriptors) {
    ScratchDir dir("orvex-gpu");
    GpuMachine machine(dir);
    machine.write();
    using P = GpuMachinePids;
    const int32_t late = 920010;  // opens its GPU only after it has run a while
    machine.addProcess(late, {"/usr/bin/latecomer"}, 100);
    machine.addDescriptor(late, 1, "/dev/null", "");
    LiveGpuMemory gpus(dir.str(), (dir.path() / "no-such-library.so").string());
    const std::vector<int32_t> pids = {P::vllm, late};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(usage(gpus.sample(pids), late, 0), nullptr);

    machine.addDescriptor(late, 5, "/dev/dri/renderD128",
                          "drm-driver:\tamdgpu\ndrm-client-id:\t77\ndrm-memory-vram:\t2 MiB\n");
    int samples = 0;
    while (samples < 6 && !usage(gpus.sample(pids), late, 0)) ++samples;
    EXPECT_LT(samples, 6) << "a new descriptor is found within six samples";

    // The known descriptor is read again: its figure follows at once.
    dir.write("/proc/920001/fdinfo/5",
              "drm-driver:\tamdgpu\ndrm-client-id:\t11\n"
              "drm-memory-vram:\t3 MiB\n");
    const auto grown = gpus.sample(pids);
    ASSERT_NE(usage(grown, P::vllm, 0), nullptr);
    EXPECT_EQ(usage(grown, P::vllm, 0)->localMB, 3.0);
    // Closed: its fdinfo is gone, and so is what it held.
    std::filesystem::remove(dir.path() / "proc/920001/fdinfo/5");
    EXPECT_EQ(usage(gpus.sample(pids), P::vllm, 0), nullptr);
}

// A fixture tree is data: a library planted in it, where the live machine keeps NVIDIA's, is
// never loaded, so its constructor never runs in Orvex.
TEST(LiveGpuMemory, NoCodeIsLoadedFromTheRoot) {
    ScratchDir dir("orvex-gpu");
    GpuMachine(dir).write();
    std::vector<std::string> planted;
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        const auto target = dir.path() / (std::string(folder).substr(1) + "/libnvidia-ml.so.1");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(ORVEX_FAKE_NVIDIA_LIBRARY, target);
        dir.write(std::string(folder) + "/libnvidia-ml.so.1.table",
                  "init 0\ndevice 1048576 0 NVIDIA Planted\n");
        planted.push_back(target.string());
    }
    LiveGpuMemory gpus(dir.str());
    const std::vector<int32_t> pids = allMachinePids();
    const platform::GpuSample sample = gpus.sample(pids);
    for (const auto& device : sample.devices) EXPECT_NE(device.name, "NVIDIA Planted");
    for (const std::string& path : planted)
        EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << path;
}

// The stand-in library under a root of its own, answering from the given table.
platform::GpuSample nvidiaOnly(const std::string& table, std::chrono::milliseconds deadline,
                               std::span<const int32_t> pids) {
    ScratchDir dir("orvex-nvml");
    const StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY, table);
    LiveGpuMemory gpus(dir.str(), nvidia.path(), deadline);
    return gpus.sample(pids);
}

TEST(LiveGpuMemory, ManagementLibraryAnswers) {
    using namespace std::chrono_literals;
    const std::vector<int32_t> pids = {100, 200};
    const struct {
        const char* name;
        std::string table;
        std::vector<platform::GpuDevice> devices;
        std::vector<platform::GpuProcessMemory> processes;
        std::vector<std::string> problems;
    } cases[] = {
        {"devices and processes, not-available values unknown",
         "init 0\ndevice 8589934592 1073741824 NVIDIA A2\ncompute 100 NA\ngraphics 100 1048576\n"
         "compute 200 2097152\ndevice NA NA -\ncompute 100 NA\n",
         {{0, "NVIDIA A2", 1024.0, 8192.0, "nvml", false, std::nullopt},
          {1, "NVIDIA GPU", std::nullopt, std::nullopt, "nvml", false, std::nullopt}},
         {{100, 0, 1.0, 0.0}, {200, 0, 2.0, 0.0}, {100, 1, std::nullopt, 0.0}},
         {}},
        {"no driver loaded: no NVIDIA GPU, nothing said", "init 9\n", {}, {}, {}},
        {"a failing start is said",
         "init 18\ndevice 1 1 NVIDIA A2\n",
         {},
         {},
         {"NVIDIA: driver and library versions differ (restart after the driver update)"}},
        {"figures beyond any device are unknown",
         "init 0\ndevice 18446744073709551614 1152921504606846976 NVIDIA Garbled\n",
         {{0, "NVIDIA Garbled", std::nullopt, std::nullopt, "nvml", false, std::nullopt}},
         {},
         {}},
        {"processes of another pid namespace count in the device only",
         "init 0\ndevice 2097152 2097152 NVIDIA L4\ncompute 999999 1048576\n",
         {{0, "NVIDIA L4", 2.0, 2.0, "nvml", false, std::nullopt}},
         {},
         {}},
    };
    for (const auto& c : cases) {
        const auto sample = nvidiaOnly(c.table, 5s, pids);
        EXPECT_EQ(sample.devices, c.devices) << c.name;
        EXPECT_EQ(sample.processes, c.processes) << c.name;
        EXPECT_EQ(sample.problems, c.problems) << c.name;
    }
}

// A call that hangs in the library is waited for no longer than the deadline; once it
// returns, the library answers again.
TEST(LiveGpuMemory, AHangingLibraryIsWaitedForOnlyUntilTheDeadline) {
    using namespace std::chrono_literals;
    ScratchDir dir("orvex-nvml");
    const StandInNvidiaLibrary nvidia(ORVEX_FAKE_NVIDIA_LIBRARY,
                                      "init 0\nhang 2000\ndevice 1048576 0 NVIDIA A2\n");
    LiveGpuMemory gpus(dir.str(), nvidia.path(), 300ms);
    const std::vector<std::string> late = {"NVIDIA: not answering"};
    EXPECT_EQ(gpus.sample({}).problems, late);
    // Still inside the call: not asked again.
    EXPECT_EQ(gpus.sample({}).problems, late);
    platform::GpuSample answered;
    for (int attempt = 0; attempt < 200 && answered.devices.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        answered = gpus.sample({});
    }
    ASSERT_EQ(answered.devices.size(), 1u);
    EXPECT_EQ(answered.devices[0].name, "NVIDIA A2");
    EXPECT_TRUE(answered.problems.empty());
}

TEST(GpuPower, AsleepFromTheRuntimeStatusAndThePowerState) {
    using Text = std::optional<std::string_view>;
    const struct {
        Text status, state;
        bool asleep;
    } cases[] = {
        {"active\n", "D0\n", false},
        {"suspended\n", "D3cold\n", true},
        {"suspended\n", std::nullopt, true},
        {"suspending\n", "D0\n", true},
        {"resuming\n", "D3hot\n", true},  // not yet up: still asleep
        {"resuming\n", "D0\n", false},
        {std::nullopt, std::nullopt, false},  // no power files: awake, as on older kernels
        {std::nullopt, "D3cold", true},
        {"unsupported\n", std::nullopt, false},
        {"error\n", "unknown\n", false},
        {"  suspended  ", std::nullopt, true},
        {"suspendedish", "D3", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAsleep(c.status, c.state), c.asleep)
            << c.status.value_or("(none)") << " / " << c.state.value_or("(none)");
}

// Each runtime state of the AMD card: a sleeping card's figures are not read and its clients
// are skipped; a card without power files is awake.
TEST(LiveGpuMemory, ASleepingDrmDeviceIsLeftAlone) {
    using P = GpuMachinePids;
    const struct {
        const char* name;
        std::optional<std::string> status, state;
        bool asleep;
    } cases[] = {
        {"active", "active", "D0", false},
        {"suspended", "suspended", "D3cold", true},
        {"suspending", "suspending", "D0", true},
        {"no power files", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScratchDir dir("orvex-gpu");
        GpuMachine machine(dir);
        machine.write();
        machine.setPower(GpuMachine::kAmdCard, c.status, c.state);
        LiveGpuMemory gpus(dir.str(), (dir.path() / "no-such-library.so").string());
        const std::vector<int32_t> pids = allMachinePids();
        const platform::GpuSample sample = gpus.sample(pids);
        ASSERT_EQ(sample.devices.size(), 3u) << c.name;
        const auto& card = sample.devices[0];
        EXPECT_EQ(card.name, "AMD Radeon RX 7900 XTX") << c.name;
        EXPECT_EQ(card.asleep, c.asleep) << c.name;
        // Never seen awake: no figures.
        EXPECT_EQ(card.usedMB, c.asleep ? std::nullopt : std::optional<double>(22118.0)) << c.name;
        EXPECT_EQ(usage(sample, P::vllm, 0) != nullptr, !c.asleep) << c.name;
        EXPECT_EQ(usage(sample, P::trainer, 0) != nullptr, !c.asleep) << c.name;
        // The other devices are read as ever.
        EXPECT_FALSE(sample.devices[1].asleep) << c.name;
        EXPECT_NE(usage(sample, P::llama, 1), nullptr) << c.name;
    }
}

// Awake, asleep, awake again: while it sleeps the card shows what it held when last read,
// whatever its files say now, and its clients count again as soon as it wakes.
TEST(LiveGpuMemory, ASleepingDrmDeviceShowsItsLastFigures) {
    using P = GpuMachinePids;
    ScratchDir dir("orvex-gpu");
    GpuMachine machine(dir);
    machine.write();
    LiveGpuMemory gpus(dir.str(), (dir.path() / "no-such-library.so").string());
    const std::vector<int32_t> pids = allMachinePids();
    ASSERT_NE(usage(gpus.sample(pids), P::vllm, 0), nullptr);

    machine.setPower(GpuMachine::kAmdCard, "suspended", "D3cold");
    dir.write("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_used", "0\n");
    for (int i = 0; i < 10; ++i) {
        const platform::GpuSample sample = gpus.sample(pids);
        ASSERT_EQ(sample.devices.size(), 3u);
        EXPECT_TRUE(sample.devices[0].asleep);
        EXPECT_EQ(sample.devices[0].usedMB, 22118.0);
        EXPECT_EQ(sample.devices[0].totalMB, 24576.0);
        EXPECT_EQ(usage(sample, P::vllm, 0), nullptr);
    }

    machine.setPower(GpuMachine::kAmdCard, "active", "D0");
    const platform::GpuSample awake = gpus.sample(pids);
    EXPECT_FALSE(awake.devices[0].asleep);
    EXPECT_EQ(awake.devices[0].usedMB, 0.0);
    ASSERT_NE(usage(awake, P::vllm, 0), nullptr);
    EXPECT_EQ(usage(awake, P::vllm, 0)->localMB, 20480.0);
}

// The descriptors under /dev this process holds, by target.
std::vector<std::string> devDescriptors() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("/dev/")) out.push_back(target);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The counters of the stand-in copy the source loads: the test loads the same copy first.
struct StandInCounters {
    explicit StandInCounters(const std::string& path)
        : handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)),
          calls(handle ? reinterpret_cast<unsigned (*)()>(::dlsym(handle, "fake_nvml_calls"))
                       : nullptr),
          deviceCalls(handle ? reinterpret_cast<unsigned (*)(const char*)>(
                                   ::dlsym(handle, "fake_nvml_device_calls"))
                             : nullptr) {}
    void* handle;
    unsigned (*calls)();
    unsigned (*deviceCalls)(const char*);
};

// A sleeping NVIDIA card gets no call at all, and while every NVIDIA device sleeps Orvex holds
// no descriptor under /dev; awake again, it is read in the next sample.
TEST(LiveGpuMemory, ASleepingNvidiaCardGetsNoLibraryCall) {
    using P = GpuMachinePids;
    ScratchDir dir("orvex-gpu");
    GpuMachine machine(dir);
    machine.write();
    machine.setPower(GpuMachine::kNvidiaCard, "suspended", "D3cold");
    const StandInNvidiaLibrary library(ORVEX_FAKE_NVIDIA_LIBRARY, GpuMachine::nvidiaTable());
    const StandInCounters counters(library.path());
    ASSERT_TRUE(counters.calls && counters.deviceCalls) << ::dlerror();
    const std::vector<std::string> before = devDescriptors();

    LiveGpuMemory gpus(dir.str(), library.path());
    const std::vector<int32_t> pids = allMachinePids();
    for (int i = 0; i < 10; ++i) {
        const platform::GpuSample sample = gpus.sample(pids);
        ASSERT_EQ(sample.devices.size(), 4u);
        const auto& card = sample.devices[3];
        EXPECT_TRUE(card.asleep);
        EXPECT_EQ(card.source, "nvml");
        EXPECT_EQ(card.name, "NVIDIA GeForce RTX 4090");  // from pci.ids: never seen awake
        EXPECT_EQ(card.usedMB, std::nullopt);
        EXPECT_EQ(usage(sample, P::nvidiaUser, 3), nullptr);
        EXPECT_TRUE(sample.problems.empty());
    }
    EXPECT_EQ(counters.calls(), 0u);
    EXPECT_EQ(devDescriptors(), before);

    machine.setPower(GpuMachine::kNvidiaCard, "active", "D0");
    const platform::GpuSample awake = gpus.sample(pids);
    EXPECT_FALSE(awake.devices[3].asleep);
    EXPECT_EQ(awake.devices[3].usedMB, 22000.0);
    ASSERT_NE(usage(awake, P::nvidiaUser, 3), nullptr);
    EXPECT_GT(counters.calls(), 0u);
    // The library's own descriptor, held while it is started.
    EXPECT_EQ(devDescriptors().size(), before.size() + 1);

    machine.setPower(GpuMachine::kNvidiaCard, "suspending", "D0");
    const platform::GpuSample asleep = gpus.sample(pids);
    EXPECT_TRUE(asleep.devices[3].asleep);
    EXPECT_EQ(asleep.devices[3].usedMB, 22000.0);  // as last read
    EXPECT_EQ(asleep.devices[3].name, "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(usage(asleep, P::nvidiaUser, 3), nullptr);
    EXPECT_EQ(devDescriptors(), before);  // shut down
    const unsigned calls = counters.calls();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(gpus.sample(pids).devices[3].asleep);
    EXPECT_EQ(counters.calls(), calls);
    EXPECT_EQ(devDescriptors(), before);
}

// Of two NVIDIA cards one sleeps: the library stays started for the other, and nothing it is
// asked touches the sleeping one.
TEST(LiveGpuMemory, OnlyTheAwakeNvidiaCardIsAsked) {
    ScratchDir dir("orvex-gpu");
    GpuMachine machine(dir);
    machine.write();
    const std::string second = "0000:42:00.0";
    machine.addNvidiaCard(second);
    machine.setPower(second, "suspended", "D3cold");
    const StandInNvidiaLibrary library(ORVEX_FAKE_NVIDIA_LIBRARY,
                                       GpuMachine::nvidiaTable() +
                                           "device 25757220864 1048576 NVIDIA Second\n"
                                           "bus 0000:42:00.0\n");
    const StandInCounters counters(library.path());
    ASSERT_TRUE(counters.calls && counters.deviceCalls) << ::dlerror();
    LiveGpuMemory gpus(dir.str(), library.path());
    const std::vector<int32_t> pids = allMachinePids();
    for (int i = 0; i < 10; ++i) {
        const platform::GpuSample sample = gpus.sample(pids);
        ASSERT_EQ(sample.devices.size(), 5u);
        EXPECT_FALSE(sample.devices[3].asleep);
        EXPECT_EQ(sample.devices[3].usedMB, 22000.0);
        EXPECT_TRUE(sample.devices[4].asleep);
        EXPECT_EQ(sample.devices[4].name, "NVIDIA GeForce RTX 4090");
    }
    EXPECT_GT(counters.deviceCalls(GpuMachine::kNvidiaCard), 0u);
    EXPECT_EQ(counters.deviceCalls(second.c_str()), 0u);

    machine.setPower(second, "active", "D0");
    const platform::GpuSample both = gpus.sample(pids);
    ASSERT_EQ(both.devices.size(), 5u);
    EXPECT_FALSE(both.devices[4].asleep);
    EXPECT_EQ(both.devices[4].name, "NVIDIA Second");
    EXPECT_EQ(both.devices[4].usedMB, 1.0);
}

}  // namespace
