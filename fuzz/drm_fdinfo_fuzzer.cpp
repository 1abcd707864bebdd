// DRM client statistics (/proc/PID/fdinfo/FD), the pci.ids text devices are named from, and the
// power files that say whether a device sleeps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/drm_clients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linux_host;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto client = parseDrmFdinfo(text);
    if (client) FUZZ_CHECK(!client->driver.empty());

    // Lines that are no DRM keys change nothing, before the text or after it.
    const std::string framed = "pos:\t0\nflags:\t02100002\n" + std::string(text) + "\nino:\t7\n";
    FUZZ_CHECK(parseDrmFdinfo(framed) == client);

    // A region of its own adds exactly its bytes, unless the sums are already near the top.
    if (client && client->systemBytes < (uint64_t{1} << 62)) {
        const std::string more = std::string(text) + "\ndrm-resident-fuzzregion:\t3 KiB\n";
        const auto grown = parseDrmFdinfo(more);
        FUZZ_CHECK(grown.has_value());
        if (text.find("drm-resident-fuzzregion") == std::string_view::npos &&
            text.find("drm-memory-fuzzregion") == std::string_view::npos &&
            text.find("drm-total-fuzzregion") == std::string_view::npos)
            FUZZ_CHECK(grown->systemBytes == client->systemBytes + 3072);
        FUZZ_CHECK(grown->localBytes == client->localBytes);
    }

    if (auto name = pciDeviceName(text, "1002:744c")) FUZZ_CHECK(!name->empty());
    DrmDeviceFacts facts;
    parseUevent(text, facts);
    (void)isIntegrated(facts);

    // A power file's text: a line end changes nothing, and either file saying so is enough.
    const bool asleep = isAsleep(text, std::nullopt);
    FUZZ_CHECK(isAsleep(std::string(text) + "\n", std::nullopt) == asleep);
    FUZZ_CHECK(isAsleep(text, "D0\n") == asleep);
    FUZZ_CHECK(isAsleep(text, "D3cold\n") && isAsleep("suspended\n", text));
    FUZZ_CHECK(isAsleep(std::nullopt, text) == isAsleep("active\n", text));
    return 0;
}
