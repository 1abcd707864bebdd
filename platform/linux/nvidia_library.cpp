#include "platform/linux/nvidia_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::linux_host {

namespace {

// The library's C interface, as its public documentation gives it.
struct NvmlDeviceSt;
using NvmlDevice = NvmlDeviceSt*;
struct NvmlMemory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
struct NvmlProcessInfoV1 {
    unsigned int pid;
    unsigned long long usedGpuMemory;
};
struct NvmlProcessInfoV2 {
    unsigned int pid;
    unsigned long long usedGpuMemory;
    unsigned int gpuInstanceId;
    unsigned int computeInstanceId;
};

constexpr int kSuccess = 0;
constexpr int kInsufficientSize = 7;
constexpr int kDriverNotLoaded = 9;
constexpr unsigned long long kValueNotAvailable = ~0ULL;
constexpr unsigned kNameBufferSize = 96;
// More devices than any machine holds: a garbled count must not run away.
constexpr unsigned kMaxDevices = 64;

using InitFn = int (*)();
using ShutdownFn = int (*)();
using CountFn = int (*)(unsigned*);
using HandleFn = int (*)(unsigned, NvmlDevice*);
using BusHandleFn = int (*)(const char*, NvmlDevice*);
using NameFn = int (*)(NvmlDevice, char*, unsigned);
using MemoryFn = int (*)(NvmlDevice, NvmlMemory*);
using ProcessesV2Fn = int (*)(NvmlDevice, unsigned*, NvmlProcessInfoV2*);
using ProcessesV1Fn = int (*)(NvmlDevice, unsigned*, NvmlProcessInfoV1*);

struct EntryPoints {
    InitFn init = nullptr;
    ShutdownFn shutdown = nullptr;
    CountFn count = nullptr;
    HandleFn handle = nullptr;
    BusHandleFn busHandle = nullptr;
    NameFn name = nullptr;
    MemoryFn memory = nullptr;
    ProcessesV2Fn computeV3 = nullptr, graphicsV3 = nullptr;
    ProcessesV1Fn computeV1 = nullptr, graphicsV1 = nullptr;
};

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

std::optional<uint64_t> known(unsigned long long value) {
    if (value == kValueNotAvailable) return std::nullopt;
    return static_cast<uint64_t>(value);
}

// A process list, asked again with room for what the library says it has (processes come and
// go between the calls). Absent when the library cannot give one.
template <typename Info, typename Fn>
std::optional<std::vector<NvidiaProcess>> processList(Fn fn, NvmlDevice device) {
    if (!fn) return std::nullopt;
    unsigned capacity = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<Info> infos(capacity);
        unsigned count = capacity;
        const int rc = fn(device, &count, infos.data());
        if (rc == kInsufficientSize) {
            capacity = std::max(count, capacity * 2) + 8;
            if (capacity > 4096) return std::nullopt;
            continue;
        }
        if (rc != kSuccess) return std::nullopt;
        std::vector<NvidiaProcess> out;
        for (unsigned i = 0; i < std::min(count, capacity); ++i)
            out.push_back({infos[i].pid, known(infos[i].usedGpuMemory)});
        return out;
    }
    return std::nullopt;
}

// A process in both lists is one holder: its figure is the larger one known.
void addProcesses(std::vector<NvidiaProcess>& into, const std::vector<NvidiaProcess>& more) {
    for (const NvidiaProcess& p : more) {
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](const NvidiaProcess& q) { return q.pid == p.pid; });
        if (same == into.end()) {
            into.push_back(p);
        } else if (p.usedBytes && (!same->usedBytes || *p.usedBytes > *same->usedBytes)) {
            same->usedBytes = p.usedBytes;
        }
    }
}

}  // namespace

std::string nvidiaProblemText(int code) {
    switch (code) {
        case 4:
            return "no permission to read the GPU";
        case 10:
            return "the GPU did not answer in time";
        case 12:
            return "a library it needs is missing";
        case 15:
            return "the GPU is lost (fallen off the bus)";
        case 16:
            return "the GPU needs a reset";
        case 18:
            return "driver and library versions differ (restart after the driver update)";
        case 20:
            return "out of memory";
        default:
            return "error " + std::to_string(code);
    }
}

struct NvidiaSource::Worker {
    void* handle = nullptr;
    EntryPoints api;

    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    bool busy = false;
    bool stop = false;
    uint64_t asked = 0;
    uint64_t answered = 0;
    NvidiaReading result;
    std::thread thread;

    std::optional<std::vector<std::string>> query;  // what the request asks for

    // Only the worker thread touches these.
    bool initialized = false;
    std::optional<std::chrono::steady_clock::time_point> nextInit;
    NvidiaReading initFailure;

    // One device's figures and processes.
    NvidiaDevice device(NvmlDevice handle, std::string busId) const {
        NvidiaDevice out;
        out.busId = std::move(busId);
        char name[kNameBufferSize + 1] = {};
        if (api.name(handle, name, kNameBufferSize) == kSuccess) out.name = name;
        if (out.name.empty()) out.name = "NVIDIA GPU";
        NvmlMemory memory{};
        if (api.memory(handle, &memory) == kSuccess) {
            out.totalBytes = known(memory.total);
            out.usedBytes = known(memory.used);
        }
        for (const auto& list :
             {api.computeV3 ? processList<NvmlProcessInfoV2>(api.computeV3, handle)
                            : processList<NvmlProcessInfoV1>(api.computeV1, handle),
              api.graphicsV3 ? processList<NvmlProcessInfoV2>(api.graphicsV3, handle)
                             : processList<NvmlProcessInfoV1>(api.graphicsV1, handle)})
            if (list) addProcesses(out.processes, *list);
        return out;
    }

    NvidiaReading collect(const std::optional<std::vector<std::string>>& busIds) {
        if (busIds && busIds->empty()) {
            // Every device sleeps: let go of the descriptors the library holds on them.
            if (initialized) api.shutdown();
            initialized = false;
            return {};
        }
        const auto now = std::chrono::steady_clock::now();
        if (!initialized) {
            if (nextInit && now < *nextInit) return initFailure;
            const int rc = api.init();
            if (rc != kSuccess) {
                // A failed start is tried again now and then: a driver may be loaded later.
                nextInit = now + std::chrono::seconds(60);
                initFailure = {};
                // No driver loaded: no NVIDIA GPU to speak of, so nothing to say.
                if (rc != kDriverNotLoaded) {
                    initFailure.present = true;
                    initFailure.problem = nvidiaProblemText(rc);
                }
                return initFailure;
            }
            initialized = true;
        }
        NvidiaReading reading;
        reading.present = true;
        if (busIds) {
            // Only the devices that are awake, by address: asking by index could reach one that
            // sleeps. An address the library does not know is a device it does not see here.
            for (const std::string& busId : *busIds) {
                NvmlDevice handle = nullptr;
                if (api.busHandle(busId.c_str(), &handle) == kSuccess)
                    reading.devices.push_back(device(handle, busId));
            }
            return reading;
        }
        unsigned count = 0;
        if (const int rc = api.count(&count); rc != kSuccess) {
            reading.problem = nvidiaProblemText(rc);
            return reading;
        }
        for (unsigned i = 0; i < std::min(count, kMaxDevices); ++i) {
            NvmlDevice handle = nullptr;
            if (api.handle(i, &handle) != kSuccess) continue;
            reading.devices.push_back(device(handle, {}));
        }
        return reading;
    }

    static void run(std::shared_ptr<Worker> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [&] { return self->requested || self->stop; });
            if (!self->requested) break;
            self->requested = false;
            self->busy = true;
            const uint64_t asked = self->asked;
            const std::optional<std::vector<std::string>> query = self->query;
            lock.unlock();
            NvidiaReading reading = self->collect(query);
            lock.lock();
            self->result = std::move(reading);
            self->busy = false;
            self->answered = asked;
            self->changed.notify_all();
        }
        lock.unlock();
        if (self->initialized) self->api.shutdown();
    }
};

NvidiaSource::NvidiaSource(std::string libraryPath, std::chrono::milliseconds deadline)
    : libraryPath_(std::move(libraryPath)), deadline_(deadline) {}

NvidiaSource::~NvidiaSource() {
    if (!worker_) return;
    bool stuck = false;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
        stuck = worker_->busy;
    }
    worker_->changed.notify_all();
    // A call that hangs in the library must not hang the program's exit with it.
    if (stuck)
        worker_->thread.detach();
    else
        worker_->thread.join();
}

NvidiaReading NvidiaSource::read(const std::optional<std::vector<std::string>>& busIds) {
    const bool allAsleep = busIds && busIds->empty();
    // Nothing started, so nothing to shut down: no call, and no load if it is not loaded yet.
    if (allAsleep && !mayBeStarted_) return {};
    if (!worker_) {
        const auto now = std::chrono::steady_clock::now();
        if (lastOpenAttempt_ && now - *lastOpenAttempt_ < std::chrono::minutes(5)) return {};
        lastOpenAttempt_ = now;
        void* handle = ::dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {};
        EntryPoints api;
        api.init = symbol<InitFn>(handle, "nvmlInit_v2");
        api.shutdown = symbol<ShutdownFn>(handle, "nvmlShutdown");
        api.count = symbol<CountFn>(handle, "nvmlDeviceGetCount_v2");
        api.handle = symbol<HandleFn>(handle, "nvmlDeviceGetHandleByIndex_v2");
        api.busHandle = symbol<BusHandleFn>(handle, "nvmlDeviceGetHandleByPciBusId_v2");
        api.name = symbol<NameFn>(handle, "nvmlDeviceGetName");
        api.memory = symbol<MemoryFn>(handle, "nvmlDeviceGetMemoryInfo");
        api.computeV3 = symbol<ProcessesV2Fn>(handle, "nvmlDeviceGetComputeRunningProcesses_v3");
        api.graphicsV3 = symbol<ProcessesV2Fn>(handle, "nvmlDeviceGetGraphicsRunningProcesses_v3");
        api.computeV1 = symbol<ProcessesV1Fn>(handle, "nvmlDeviceGetComputeRunningProcesses");
        api.graphicsV1 = symbol<ProcessesV1Fn>(handle, "nvmlDeviceGetGraphicsRunningProcesses");
        if (!api.init || !api.shutdown || !api.count || !api.handle || !api.busHandle ||
            !api.name || !api.memory) {
            ::dlclose(handle);
            NvidiaReading old;
            old.present = true;
            old.problem = "the installed library is too old";
            return old;
        }
        // The library stays loaded for the life of the program: a worker that hangs in it
        // may still be inside its code.
        auto worker = std::make_shared<Worker>();
        worker->handle = handle;
        worker->api = api;
        try {
            worker->thread = std::thread(&Worker::run, worker);
        } catch (const std::system_error&) {
            // Without a thread of its own the library is not called at all: it might hang.
            NvidiaReading none;
            none.present = true;
            none.problem = "cannot start a thread for the library";
            return none;
        }
        worker_ = std::move(worker);
    }

    std::unique_lock lock(worker_->mutex);
    NvidiaReading late;
    late.present = true;
    late.problem = "not answering";
    if (worker_->busy || worker_->requested) return late;
    const uint64_t asked = ++worker_->asked;
    worker_->requested = true;
    worker_->query = busIds;
    mayBeStarted_ = !allAsleep;
    worker_->changed.notify_all();
    if (!worker_->changed.wait_for(lock, deadline_, [&] { return worker_->answered == asked; })) {
        // A shutdown still under way may yet leave the library started.
        mayBeStarted_ = true;
        return late;
    }
    return worker_->result;
}

}  // namespace platform::linux_host
