// The output of `launchctl list`: a header line, then PID, status and label per line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agents/launch_agents.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const auto loaded = LaunchAgentScanner::parseLoadedList(output);

    size_t lines = 0;
    for (char c : output) lines += c == '\n';
    FUZZ_CHECK(loaded.size() <= lines);
    // Blank lines count for nothing, wherever they are.
    FUZZ_CHECK(LaunchAgentScanner::parseLoadedList("\n\n" + output + "\n\n") == loaded);
    return 0;
}
