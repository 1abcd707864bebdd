// What one refresh of the machine gave, and its text in the Prometheus exposition format. The text
// depends on nothing but the result it is given, so every scrape between two refreshes serves
// the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collection/sample.h"

namespace exporter {

// The exporter's account of itself, as of the end of the same refresh.
struct ExporterHealth {
    double lastRefreshSeconds = 0.0;      // wall time the last refresh took, failed or not
    double lastSuccessUnixSeconds = 0.0;  // 0 until one refresh succeeded
    uint64_t refreshes = 0;               // refreshes that gave a machine view
    uint64_t refreshErrors = 0;           // refreshes that failed; the previous view is kept
    double cpuSeconds = 0.0;              // the exporter's own user + system time
    double residentBytes = 0.0;           // the exporter's resident set
};

struct RefreshResult {
    // The last sample of the machine a refresh gave, masked names and all; null until a refresh
    // succeeded.
    std::shared_ptr<const collection::Sample> machine;
    ExporterHealth health;
    std::string version;
};

// Label values carry names taken from other programs: invalid UTF-8 becomes U+FFFD, and
// backslash, double quote and line feed are escaped as the format requires.
std::string escapeLabelValue(std::string_view value);

// Every family has its HELP and TYPE lines, whether or not it has samples.
std::string exposition(const RefreshResult& result);

// The Content-Type of the text above.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace exporter
