// The argument area of a process: count, executable path, filler, arguments, environment.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_check.h"
#include "platform/text.h"
#include "scanner/process_sampling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto args = ProcessScanner::parseArgumentArea(std::span<const unsigned char>(data, size));

    int32_t argc = 0;
    if (size >= sizeof argc) std::memcpy(&argc, data, sizeof argc);
    // Never more arguments than the count promises, none empty, none with a NUL, all UTF-8.
    FUZZ_CHECK(args.size() <= static_cast<size_t>(argc > 0 ? argc : 0));
    for (const auto& arg : args) {
        FUZZ_CHECK(!arg.empty());
        FUZZ_CHECK(arg.find('\0') == std::string::npos);
        FUZZ_CHECK(platform::text::isValidUtf8(arg));
    }
    return 0;
}
