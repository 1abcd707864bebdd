// /proc/PID/maps: the file mapped most.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = parseLargestMappedFile(text);
    if (file) {
        // A name alone, taken from one line of the text, of a file that spans something.
        FUZZ_CHECK(!file->name.empty());
        FUZZ_CHECK(file->name.find('/') == std::string::npos);
        FUZZ_CHECK(file->name.find('\n') == std::string::npos);
        FUZZ_CHECK(text.find(file->name) != std::string_view::npos);
    }
    // Anonymous memory and devices after the text change nothing.
    const std::string more = std::string(text) +
                             "\n7f0000000000-7fff00000000 rw-p 00000000 00:00 0\n"
                             "7f0000000000-7fff00000000 rw-s 00000000 00:05 7 /dev/dri/card0\n";
    FUZZ_CHECK(parseLargestMappedFile(more) == file);
    // A file spanning the whole address space is the largest, and no sum wraps below it.
    const std::string larger =
        std::string(text) + "\n0-ffffffffffffffff r--p 00000000 fe:09 4242 /m/big.gguf\n";
    const auto big = parseLargestMappedFile(larger);
    FUZZ_CHECK(big.has_value() && big->spanKB == UINT64_MAX / 1024);
    return 0;
}
