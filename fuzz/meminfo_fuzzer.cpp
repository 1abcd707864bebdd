// /proc/meminfo: single values and the page counts derived from them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/proc_reading.h"

namespace {

// kB to pages without overflow, saturated at the largest count.
uint64_t referencePages(uint64_t kb, uint64_t pageSize) {
    const unsigned __int128 pages = static_cast<unsigned __int128>(kb) * 1024 / pageSize;
    return pages > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(pages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (std::string_view key : {"MemTotal", "MemFree", "Zswap", "Active(anon)"}) {
        const auto kb = meminfoKB(text, key);
        // The first line with the key decides; lines after it do not.
        const std::string later = std::string(text) + "\n" + std::string(key) + ": 1 kB\n";
        if (kb) FUZZ_CHECK(meminfoKB(later, key) == kb);
    }

    for (uint64_t pageSize : {4096u, 16384u, 65536u}) {
        const auto counts = vmCountsFromMeminfo(text, pageSize);
        const auto freeKB = meminfoKB(text, "MemFree");
        FUZZ_CHECK(counts.has_value() == freeKB.has_value());
        if (!counts) continue;
        FUZZ_CHECK(counts->pageSize == pageSize);
        FUZZ_CHECK(counts->freeCount == referencePages(*freeKB, pageSize));
        // A sum of lines is at least each of its lines: no count wraps around.
        for (std::string_view key : {"Unevictable", "KernelStack", "PageTables", "SUnreclaim"})
            FUZZ_CHECK(counts->wireCount >=
                       referencePages(meminfoKB(text, key).value_or(0), pageSize));
        for (std::string_view key : {"Active(anon)", "Inactive(anon)"})
            FUZZ_CHECK(counts->internalPageCount >=
                       referencePages(meminfoKB(text, key).value_or(0), pageSize));
        FUZZ_CHECK(counts->compressorPageCount ==
                   referencePages(meminfoKB(text, "Zswap").value_or(0), pageSize));
    }
    return 0;
}
