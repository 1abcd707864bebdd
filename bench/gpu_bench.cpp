// What the GPU source costs a refresh on this machine.
//
//   NoGpu        the live machine as it is: without DRM render nodes or NVIDIA's library the
//                source must cost nothing next to the process scan (ProcessScan, for scale).
//   DrmRows      a DRM device made up under a scratch root whose proc/ is this machine's /proc:
//                the descriptors of the scan's rows are listed and read, as a refresh does.
//   DrmEveryone  the same for every process, the cost that reading only the rows avoids.
//   DrmAsleep    DrmRows with the device suspended: its power files alone are read, its
//                memory files and its clients' fdinfo are not.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/gpu_memory.h"
#include "platform/linux/live_host.h"
#include "scanner/process_sampling.h"
#include "scanner/scan_pipeline.h"

namespace {

namespace fs = std::filesystem;
constexpr double kMinMemMB = 50.0;

std::vector<int32_t> rowPids() {
    platform::linux_host::LiveHost host("/");
    std::vector<int32_t> pids;
    for (const OrvexProcess& p : ProcessScanner::scan(host, kMinMemMB, {})) pids.push_back(p.pid);
    return pids;
}

std::vector<int32_t> everyPid() {
    platform::linux_host::LiveHost host("/");
    return ProcessScanner::allPids(host);
}

// A root with one amdgpu render node whose proc/ is the live /proc.
class DrmRoot {
  public:
    explicit DrmRoot(bool asleep = false) {
        std::string pattern = (fs::temp_directory_path() / "orvex-gpu-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        fs::create_directory_symlink("/proc", path_ / "proc");
        const fs::path device = path_ / "sys/class/drm/renderD128/device";
        fs::create_directories(device);
        std::ofstream(device / "uevent") << "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n";
        std::ofstream(device / "mem_info_vram_total") << "25753026560\n";
        std::ofstream(device / "mem_info_vram_used") << "1073741824\n";
        // Read before anything else of the device, to leave it alone while it sleeps.
        fs::create_directories(device / "power");
        std::ofstream(device / "power/runtime_status") << (asleep ? "suspended\n" : "active\n");
        std::ofstream(device / "power_state") << (asleep ? "D3cold\n" : "D0\n");
    }
    ~DrmRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string str() const { return path_.string(); }

  private:
    fs::path path_;
};

void BM_ProcessScan(benchmark::State& state) {
    platform::linux_host::LiveHost host("/");
    for (auto _ : state) benchmark::DoNotOptimize(ProcessScanner::scan(host, kMinMemMB, {}));
}
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMillisecond);

void BM_NoGpu(benchmark::State& state) {
    platform::linux_host::LiveGpuMemory gpus("/");
    const std::vector<int32_t> pids = rowPids();
    for (auto _ : state) benchmark::DoNotOptimize(gpus.sample(pids));
    state.counters["devices"] = static_cast<double>(gpus.sample(pids).devices.size());
}
BENCHMARK(BM_NoGpu)->Unit(benchmark::kMicrosecond);

void drmBench(benchmark::State& state, const std::vector<int32_t>& pids, bool asleep = false) {
    DrmRoot root(asleep);
    platform::linux_host::LiveGpuMemory gpus(root.str());
    for (auto _ : state) benchmark::DoNotOptimize(gpus.sample(pids));
    state.counters["processes"] = static_cast<double>(pids.size());
}

void BM_DrmRows(benchmark::State& state) {
    drmBench(state, rowPids());
}
BENCHMARK(BM_DrmRows)->Unit(benchmark::kMicrosecond);

void BM_DrmEveryone(benchmark::State& state) {
    drmBench(state, everyPid());
}
BENCHMARK(BM_DrmEveryone)->Unit(benchmark::kMicrosecond);

// The device alone, no process read: awake, its power files and its memory files; asleep, its
// power files only.
void BM_DrmDeviceAwake(benchmark::State& state) {
    drmBench(state, {}, false);
}
BENCHMARK(BM_DrmDeviceAwake)->Unit(benchmark::kMicrosecond);

void BM_DrmDeviceAsleep(benchmark::State& state) {
    drmBench(state, {}, true);
}
BENCHMARK(BM_DrmDeviceAsleep)->Unit(benchmark::kMicrosecond);

void BM_DrmAsleep(benchmark::State& state) {
    drmBench(state, rowPids(), true);
}
BENCHMARK(BM_DrmAsleep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
