// The control group files of the memory limit and a zram device's mm_stat.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const MemoryGroups groups = parseMemoryGroups(text);
    for (const auto& group : {groups.unified, groups.memoryController}) {
        if (!group) continue;
        FUZZ_CHECK(!group->empty() && group->front() == '/');
        FUZZ_CHECK(group->find('\n') == std::string::npos);
        FUZZ_CHECK(text.find(*group) != std::string_view::npos);
    }

    // A limit is a plain number and nothing else ("max" is none).
    if (parseMemoryLimit(text)) {
        std::string_view digits = text;
        if (digits.ends_with('\n')) digits.remove_suffix(1);
        FUZZ_CHECK(!digits.empty());
        for (char c : digits) FUZZ_CHECK(c >= '0' && c <= '9');
    }

    if (const auto zram = parseZramMmStat(text)) {
        // Both figures are numbers of the text.
        FUZZ_CHECK(text.find(std::to_string(zram->storedBytes)) != std::string_view::npos);
        FUZZ_CHECK(text.find(std::to_string(zram->compressedBytes)) != std::string_view::npos);
    }
    return 0;
}
