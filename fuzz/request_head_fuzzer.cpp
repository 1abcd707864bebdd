// The head of a request as the exporter hands it to the HTTP library: only whole lines of what
// came, in order, the request line always, and never a header that asks for ranges,
// compression or an interim answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/connection_stream.h"
#include "fuzz_check.h"

namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto n = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// The header's name as the library would read it, lower-cased, blanks before the colon gone.
std::string nameOf(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string name;
    for (char c : line.substr(0, colon)) name += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const std::string kept = exporter::withoutAmplifyingHeaders(head);
    const auto in = lines(head);
    const auto out = lines(kept);
    FUZZ_CHECK(kept.size() <= head.size());
    if (!in.empty()) FUZZ_CHECK(!out.empty() && out[0] == in[0]);
    // The lines kept are lines of the head, in their order.
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        while (at < in.size() && in[at] != out[i]) ++at;
        FUZZ_CHECK(at < in.size());
        ++at;
        if (i == 0) continue;
        const std::string name = nameOf(out[i]);
        FUZZ_CHECK(name != "range" && name != "accept-encoding" && name != "expect");
    }
    FUZZ_CHECK(exporter::withoutAmplifyingHeaders(kept) == kept);
    return 0;
}
