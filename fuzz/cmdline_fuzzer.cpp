// /proc/PID/cmdline: NUL-separated arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/text.h"
#include "scanner/process_sampling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto args = ProcessScanner::parseNulSeparatedArguments(bytes);
    for (const auto& arg : args) {
        FUZZ_CHECK(!arg.empty());
        FUZZ_CHECK(arg.find('\0') == std::string::npos);
        FUZZ_CHECK(platform::text::isValidUtf8(arg));
    }
    // What the split keeps splits again into itself.
    std::string rejoined;
    for (const auto& arg : args) rejoined.append(arg).push_back('\0');
    FUZZ_CHECK(ProcessScanner::parseNulSeparatedArguments(rejoined) == args);
    return 0;
}
