// A machine tree with GPUs, written into a folder: an AMD card, an AMD APU whose GTT holds a
// model, an Intel integrated GPU, an NVIDIA card (answered by the stand-in management library,
// which the tests hand to Orvex apart from the tree) and a display-only device that has no
// render node. The processes hold
// DRM clients in the ways that matter: keys of each driver, units, a client shared by a
// parent and its child, a descriptor closed before its fdinfo is read, garbage values.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace testing_support {

struct GpuMachinePids {
    static constexpr int32_t vllm = 920001;        // AMD card: 20 GiB VRAM
    static constexpr int32_t llama = 920002;       // APU: 24 GiB GTT, through two descriptors
    static constexpr int32_t trainer = 920004;     // AMD card: 1 GiB VRAM, shared with its child
    static constexpr int32_t worker = 920005;      // the child holding the same client
    static constexpr int32_t browser = 920006;     // Intel: 200 MiB resident system memory
    static constexpr int32_t closing = 920007;     // its descriptor is gone before fdinfo
    static constexpr int32_t nvidiaUser = 920008;  // 21000 MiB on the NVIDIA card
    static constexpr int32_t garbled = 920009;     // AMD card, values that are no numbers
};

// NVIDIA's management library as the tests hand it to Orvex: a copy of the stand-in under the
// real library's name, in a folder of its own outside every machine tree, beside the table it
// answers from. Its path goes to the live host's constructor; its folder, as LD_LIBRARY_PATH, to
// a program, whose loader then finds it as it would find the system's.
class StandInNvidiaLibrary {
  public:
    StandInNvidiaLibrary(const std::filesystem::path& standIn, const std::string& table)
        : dir_("orvex-nvml-lib") {
        std::filesystem::copy_file(standIn, dir_.path() / "libnvidia-ml.so.1");
        setTable(table);
    }
    std::string path() const { return (dir_.path() / "libnvidia-ml.so.1").string(); }
    std::string folder() const { return dir_.str(); }
    // Read again at each start of the library.
    void setTable(const std::string& table) const { dir_.write("libnvidia-ml.so.1.table", table); }

  private:
    ScratchDir dir_;
};

class GpuMachine {
  public:
    explicit GpuMachine(const ScratchDir& dir, uint32_t uid = static_cast<uint32_t>(::getuid()))
        : dir_(dir), uid_(uid) {}

    // The whole tree.
    void write() const {
        writeMemory(64);
        writeDevices();
        writeProcesses();
    }

    static std::string nvidiaTable() {
        return "init 0\n"
               "device 25757220864 23068672000 NVIDIA GeForce RTX 4090\n"
               "bus 0000:41:00.0\n"
               "compute 920008 22020096000\n"
               "graphics 920006 NA\n"
               "compute 4000001 524288000\n";
    }

    // The PCI addresses of the four GPUs: the AMD card, the APU, the Intel GPU, the NVIDIA card.
    static constexpr const char* kAmdCard = "0000:03:00.0";
    static constexpr const char* kApu = "0000:c5:00.0";
    static constexpr const char* kIntel = "0000:00:02.0";
    static constexpr const char* kNvidiaCard = "0000:41:00.0";

    // A device's runtime power status ("active", "suspended", …) and PCI power state ("D0",
    // "D3cold", …); an absent one has no file.
    void setPower(const std::string& slot, const std::optional<std::string>& runtimeStatus,
                  const std::optional<std::string>& powerState) const {
        const std::string device = "/sys/devices/pci0000:00/" + slot;
        const auto set = [&](const std::string& file, const std::optional<std::string>& value) {
            if (value)
                dir_.write(device + file, *value + "\n");
            else
                std::filesystem::remove(dir_.path() / (device.substr(1) + file));
        };
        set("/power/runtime_status", runtimeStatus);
        set("/power_state", powerState);
    }

    // Another NVIDIA card, bound to NVIDIA's driver, with no DRM nodes.
    void addNvidiaCard(const std::string& slot) const {
        writeDevice(slot, "nvidia", "10DE:2684", {}, {});
    }

    void addProcess(int32_t pid, const std::vector<std::string>& argv, double mb) const {
        const std::string base = "/proc/" + std::to_string(pid) + "/";
        std::string cmdline;
        for (const auto& arg : argv) cmdline += arg + '\0';
        dir_.write(base + "cmdline", cmdline);
        const auto kb = static_cast<long long>(mb * 1024);
        const std::string u = std::to_string(uid_);
        dir_.write(base + "status", "Name:\tx\nUid:\t" + u + "\t" + u + "\t" + u + "\t" + u +
                                        "\nVmRSS:\t" + std::to_string(kb + 2048) +
                                        " kB\nRssAnon:\t" + std::to_string(kb) +
                                        " kB\nVmSwap:\t0 kB\n");
        dir_.write(base + "stat", std::to_string(pid) +
                                      " (x) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                      std::to_string(1000 + pid) + " 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    }

    // A descriptor of the process: a link to target, with fdinfo text unless it is empty.
    void addDescriptor(int32_t pid, int fd, const std::string& target,
                       const std::string& fdinfo) const {
        const auto dir = dir_.path() / "proc" / std::to_string(pid);
        std::filesystem::create_directories(dir / "fd");
        std::filesystem::create_symlink(target, dir / "fd" / std::to_string(fd));
        if (!fdinfo.empty())
            dir_.write("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd),
                       "pos:\t0\nflags:\t02100002\nmnt_id:\t25\nino:\t1031\n" + fdinfo);
    }

  private:
    void writeMemory(int gibibytes) const {
        dir_.write("/sys/devices/system/memory/block_size_bytes", "40000000\n");
        for (int i = 0; i < gibibytes; ++i)
            dir_.write("/sys/devices/system/memory/memory" + std::to_string(i) + "/online", "1\n");
        const long long totalKB = static_cast<long long>(gibibytes) << 20;
        dir_.write("/proc/meminfo", "MemTotal:       " + std::to_string(totalKB) +
                                        " kB\nMemFree:        " + std::to_string(totalKB / 2) +
                                        " kB\nActive(anon):   8388608 kB\n"
                                        "Inactive(anon): 2097152 kB\nUnevictable:    0 kB\n"
                                        "KernelStack:    16384 kB\nPageTables:     32768 kB\n"
                                        "SUnreclaim:     131072 kB\nZswap:          0 kB\n");
    }

    // One PCI device with its uevent and memory files, and the DRM nodes that lead to it.
    void writeDevice(const std::string& slot, const std::string& driver, const std::string& id,
                     const std::vector<std::string>& nodes,
                     const std::vector<std::pair<std::string, uint64_t>>& files) const {
        const std::string device = "/sys/devices/pci0000:00/" + slot;
        dir_.write(device + "/uevent",
                   "DRIVER=" + driver + "\nPCI_ID=" + id + "\nPCI_SLOT_NAME=" + slot + "\n");
        for (const auto& [name, value] : files)
            dir_.write(device + "/" + name, std::to_string(value) + "\n");
        dir_.write(device + "/power/runtime_status", "active\n");
        dir_.write(device + "/power_state", "D0\n");
        const auto bus = dir_.path() / "sys/bus/pci/devices";
        std::filesystem::create_directories(bus);
        std::filesystem::create_symlink("../../../devices/pci0000:00/" + slot, bus / slot);
        // Where the driver is bound, its folder lists the device.
        const auto driverDir = dir_.path() / "sys/bus/pci/drivers" / driver;
        std::filesystem::create_directories(driverDir);
        std::filesystem::create_symlink("../../../../devices/pci0000:00/" + slot, driverDir / slot);
        for (const std::string& node : nodes) {
            const auto nodeDir = dir_.path() / "sys/class/drm" / node;
            std::filesystem::create_directories(nodeDir);
            std::filesystem::create_symlink("../../../devices/pci0000:00/" + slot,
                                            nodeDir / "device");
        }
    }

    void writeDevices() const {
        constexpr uint64_t MiB = 1 << 20, GiB = uint64_t{1} << 30;
        writeDevice("0000:03:00.0", "amdgpu", "1002:744C", {"card0", "renderD128"},
                    {{"mem_info_vram_total", 24 * GiB},
                     {"mem_info_vram_used", 22118 * MiB},
                     {"mem_info_vis_vram_total", 24 * GiB},
                     {"mem_info_gtt_total", 32 * GiB},
                     {"mem_info_gtt_used", 200 * MiB}});
        writeDevice("0000:c5:00.0", "amdgpu", "1002:1586", {"card1", "renderD129"},
                    {{"mem_info_vram_total", 512 * MiB},
                     {"mem_info_vram_used", 100 * MiB},
                     {"mem_info_vis_vram_total", 512 * MiB},
                     {"mem_info_gtt_total", 48640 * MiB},
                     {"mem_info_gtt_used", 25 * GiB}});
        writeDevice("0000:00:02.0", "i915", "8086:4680", {"card2", "renderD130"}, {});
        writeDevice("0000:41:00.0", "nvidia", "10DE:2684", {"card3", "renderD131"}, {});
        writeDevice("0000:00:01.0", "simpledrm", "", {"card4"}, {});
        // A connector is no device.
        std::filesystem::create_directories(dir_.path() / "sys/class/drm/card0-DP-1");
        dir_.write("/usr/share/misc/pci.ids",
                   "# pci.ids, cut down\n"
                   "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                   "\t1586  Strix Halo [Radeon 8060S Graphics]\n"
                   "\t744c  Navi 31 [Radeon RX 7900 XTX]\n"
                   "\t\t1002 0e3b  Sub-device line\n"
                   "8086  Intel Corporation\n"
                   "\t4680  AlderLake-S GT1 [UHD Graphics 770]\n"
                   "10de  NVIDIA Corporation\n"
                   "\t2684  AD102 [GeForce RTX 4090]\n");
    }

    void writeProcesses() const {
        using P = GpuMachinePids;
        const std::string amd = "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\n";
        addProcess(P::vllm, {"vllm", "serve", "Qwen/Qwen2.5-32B"}, 2000);
        // Newer kernels print the legacy key beside the standard ones: counted once.
        addDescriptor(P::vllm, 5, "/dev/dri/renderD128",
                      amd +
                          "drm-client-id:\t11\ndrm-engine-gfx:\t123 ns\n"
                          "drm-memory-vram:\t20971520 KiB\ndrm-memory-gtt:\t2048 KiB\n"
                          "drm-total-vram:\t20971520 KiB\ndrm-resident-vram:\t20971520 KiB\n"
                          "drm-shared-vram:\t0\n");
        addDescriptor(P::vllm, 1, "/dev/pts/0", "");
        addDescriptor(P::vllm, 6, "/dev/kfd", "");

        addProcess(P::llama, {"llama-server", "-m", "/models/qwen-32b-q4.gguf"}, 300);
        const std::string apu =
            "drm-driver:\tamdgpu\ndrm-pdev:\t0000:c5:00.0\ndrm-client-id:\t21\n"
            "drm-memory-vram:\t5348 KiB\ndrm-memory-gtt:\t25258000 KiB\ndrm-memory-cpu:\t0 KiB\n";
        addDescriptor(P::llama, 7, "/dev/dri/renderD129", apu);
        addDescriptor(P::llama, 8, "/dev/dri/renderD129", apu);  // the same client, duplicated

        const std::string shared = amd + "drm-client-id:\t31\ndrm-memory-vram:\t1024 MiB\n";
        addProcess(P::trainer, {"/usr/bin/python3", "train.py", "--lora-rank", "8"}, 3000);
        addDescriptor(P::trainer, 4, "/dev/dri/renderD128", shared);
        addProcess(P::worker, {"/usr/bin/python3", "train.py", "--lora-rank", "8", "--worker"},
                   1500);
        addDescriptor(P::worker, 4, "/dev/dri/renderD128", shared);

        addProcess(P::browser, {"/usr/lib/firefox/firefox"}, 900);
        addDescriptor(P::browser, 30, "/dev/dri/renderD130",
                      "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t41\n"
                      "drm-total-system0:\t409600 KiB\ndrm-resident-system0:\t204800 KiB\n"
                      "drm-total-stolen-system0:\t0\ndrm-engine-render:\t9 ns\n");

        addProcess(P::closing, {"/usr/bin/gnome-shell"}, 400);
        addDescriptor(P::closing, 9, "/dev/dri/renderD128", "");

        addProcess(P::nvidiaUser, {"/usr/local/bin/ollama", "serve"}, 1200);
        addDescriptor(P::nvidiaUser, 3, "/dev/nvidia0", "");

        addProcess(P::garbled, {"/usr/bin/blender"}, 600);
        addDescriptor(P::garbled, 12, "/dev/dri/renderD128",
                      amd +
                          "drm-client-id:\t51\ndrm-memory-vram:\tlots KiB\n"
                          "drm-memory-gtt:\t12 PiB\ndrm-total-vram:\t99999999999999999999 KiB\n"
                          "drm-resident-vram:\t-5 KiB\n");
    }

    const ScratchDir& dir_;
    uint32_t uid_;
};

}  // namespace testing_support
