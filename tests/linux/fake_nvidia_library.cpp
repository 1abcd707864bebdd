// A stand-in for NVIDIA's management library, built as a shared object and loaded by the live
// host exactly as the real one is. It answers from a table read at each start: the file named
// by $FAKE_NVML_TABLE, else the library's own path with ".table" added. Lines:
//   init RC                      what the start returns (0 = success)
//   hang MS                      the first device count takes this long
//   device TOTAL USED NAME...    bytes or NA (the library's "not available")
//   bus ADDRESS                  the last device's PCI address ("0000:41:00.0")
//   compute PID BYTES|NA         a process on the last device; graphics likewise
// Like the real library it holds a descriptor under /dev from its start to its shutdown (here
// /dev/null). Every call is counted (fake_nvml_calls(), and fake_nvml_device_calls(ADDRESS) for
// those about one device, for a test that loads the same copy) and, when $FAKE_NVML_CALL_LOG
// names a file, written there one name a line.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned long long kNotAvailable = ~0ULL;

struct Process {
    unsigned pid;
    unsigned long long used;
};
struct Device {
    std::string name;
    std::string bus;
    unsigned long long total = kNotAvailable, used = kNotAvailable;
    std::vector<Process> compute, graphics;
};
struct Table {
    int init = 0;
    unsigned hangMs = 0;
    std::vector<Device> devices;
};

Table table;
bool started = false;
int deviceFile = -1;
std::atomic<unsigned> calls = 0;

void called(const char* name) {
    ++calls;
    if (const char* log = getenv("FAKE_NVML_CALL_LOG")) {
        if (FILE* out = std::fopen(log, "a")) {
            std::fprintf(out, "%s\n", name);
            std::fclose(out);
        }
    }
}

unsigned long long bytes(const std::string& word) {
    return word == "NA" ? kNotAvailable : std::stoull(word);
}

std::string tablePath() {
    if (const char* path = getenv("FAKE_NVML_TABLE")) return path;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&tablePath), &info) && info.dli_fname)
        return std::string(info.dli_fname) + ".table";
    return {};
}

void readTable() {
    table = Table{};
    std::ifstream in(tablePath());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "init") {
            words >> table.init;
        } else if (kind == "hang") {
            words >> table.hangMs;
        } else if (kind == "device") {
            std::string total, used, name;
            words >> total >> used;
            std::getline(words >> std::ws, name);
            table.devices.push_back({name, {}, bytes(total), bytes(used), {}, {}});
        } else if (kind == "bus" && !table.devices.empty()) {
            words >> table.devices.back().bus;
        } else if ((kind == "compute" || kind == "graphics") && !table.devices.empty()) {
            unsigned pid = 0;
            std::string used;
            words >> pid >> used;
            auto& list =
                kind == "compute" ? table.devices.back().compute : table.devices.back().graphics;
            list.push_back({pid, bytes(used)});
        }
    }
}

struct ProcessInfo {
    unsigned pid;
    unsigned long long usedGpuMemory;
    unsigned gpuInstanceId;
    unsigned computeInstanceId;
};
struct Memory {
    unsigned long long total, free, used;
};

std::map<std::string, unsigned> deviceCalls;  // by PCI address

Device* device(void* handle) {
    const auto index = reinterpret_cast<std::size_t>(handle) - 1;
    if (!started || index >= table.devices.size()) return nullptr;
    ++deviceCalls[table.devices[index].bus];
    return &table.devices[index];
}

int list(const std::vector<Process>& from, unsigned* count, ProcessInfo* infos) {
    if (*count < from.size()) {
        *count = static_cast<unsigned>(from.size());
        return 7;  // insufficient size
    }
    for (std::size_t i = 0; i < from.size(); ++i) infos[i] = {from[i].pid, from[i].used, 0, 0};
    *count = static_cast<unsigned>(from.size());
    return 0;
}

}  // namespace

extern "C" {

unsigned fake_nvml_calls() {
    return calls;
}

// The calls that asked for, or about, the device at one PCI address.
unsigned fake_nvml_device_calls(const char* bus) {
    auto found = deviceCalls.find(bus);
    return found == deviceCalls.end() ? 0 : found->second;
}

int nvmlInit_v2() {
    called("nvmlInit_v2");
    readTable();
    started = table.init == 0;
    if (started && deviceFile < 0) deviceFile = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return table.init;
}

int nvmlShutdown() {
    called("nvmlShutdown");
    started = false;
    if (deviceFile >= 0) ::close(deviceFile);
    deviceFile = -1;
    return 0;
}

int nvmlDeviceGetCount_v2(unsigned* count) {
    called("nvmlDeviceGetCount_v2");
    if (!started) return 1;
    if (table.hangMs) ::usleep(std::exchange(table.hangMs, 0u) * 1000);
    *count = static_cast<unsigned>(table.devices.size());
    return 0;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** handle) {
    called("nvmlDeviceGetHandleByIndex_v2");
    if (!started || index >= table.devices.size()) return 2;
    *handle = reinterpret_cast<void*>(static_cast<std::size_t>(index) + 1);
    return 0;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* bus, void** handle) {
    called("nvmlDeviceGetHandleByPciBusId_v2");
    ++deviceCalls[bus];
    if (!started) return 1;
    for (std::size_t i = 0; i < table.devices.size(); ++i) {
        if (table.devices[i].bus != bus) continue;
        *handle = reinterpret_cast<void*>(i + 1);
        return 0;
    }
    return 6;  // not found
}

int nvmlDeviceGetName(void* handle, char* name, unsigned length) {
    called("nvmlDeviceGetName");
    Device* d = device(handle);
    if (!d) return 2;
    if (d->name == "-") return 3;  // not supported
    if (d->name.size() + 1 > length) return 7;
    std::copy(d->name.begin(), d->name.end(), name);
    name[d->name.size()] = '\0';
    return 0;
}

int nvmlDeviceGetMemoryInfo(void* handle, Memory* memory) {
    called("nvmlDeviceGetMemoryInfo");
    Device* d = device(handle);
    if (!d) return 2;
    *memory = {d->total, 0, d->used};
    return 0;
}

int nvmlDeviceGetComputeRunningProcesses_v3(void* handle, unsigned* count, ProcessInfo* infos) {
    called("nvmlDeviceGetComputeRunningProcesses_v3");
    Device* d = device(handle);
    return d ? list(d->compute, count, infos) : 2;
}

int nvmlDeviceGetGraphicsRunningProcesses_v3(void* handle, unsigned* count, ProcessInfo* infos) {
    called("nvmlDeviceGetGraphicsRunningProcesses_v3");
    Device* d = device(handle);
    return d ? list(d->graphics, count, infos) : 2;
}

}  // extern "C"
