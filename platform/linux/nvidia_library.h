// NVIDIA's management library, opened with dlopen only where it is installed: no build
// dependency, the few entry points declared here from its public interface. The library may
// hang (a GPU fallen off the bus), so every call runs on a thread of its own and the caller
// waits for it no longer than a deadline. Private to the live host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_host {

struct NvidiaProcess {
    uint32_t pid = 0;
    std::optional<uint64_t> usedBytes;  // absent when the library does not know it
    bool operator==(const NvidiaProcess&) const = default;
};

struct NvidiaDevice {
    std::string busId;  // the PCI address it was asked by, empty when asked by its index
    std::string name;
    std::optional<uint64_t> totalBytes, usedBytes;
    std::vector<NvidiaProcess> processes;  // compute and graphics, each pid once
    bool operator==(const NvidiaDevice&) const = default;
};

struct NvidiaReading {
    bool present = false;  // the library is installed and a driver is loaded
    std::vector<NvidiaDevice> devices;
    std::optional<std::string> problem;  // why a present library gives no devices
};

class NvidiaLibrary;

class NvidiaSource {
  public:
    // libraryPath goes to dlopen as given: a bare name is searched for as the loader does,
    // a path is taken as it is.
    NvidiaSource(std::string libraryPath, std::chrono::milliseconds deadline);
    ~NvidiaSource();
    NvidiaSource(const NvidiaSource&) = delete;
    NvidiaSource& operator=(const NvidiaSource&) = delete;

    // The devices at the given PCI addresses ("0000:41:00.0"), or every device when absent
    // (where the machine does not say which are NVIDIA's). No address at all means every device
    // sleeps: the library is shut down, if it was started, and is not called again until a
    // device is asked for; it is not even loaded before that.
    NvidiaReading read(const std::optional<std::vector<std::string>>& busIds);

  private:
    struct Worker;
    std::string libraryPath_;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<Worker> worker_;
    // Whether the worker may have started the library since it was last shut down.
    bool mayBeStarted_ = false;
    // When the library was last looked for; it is looked for again after a while, since a
    // driver can be installed while the program runs.
    std::optional<std::chrono::steady_clock::time_point> lastOpenAttempt_;
};

// The text a person reads for one of the library's error codes.
std::string nvidiaProblemText(int code);

}  // namespace platform::linux_host
