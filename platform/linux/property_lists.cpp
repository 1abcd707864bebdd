// Property-list files through libplist, which reads both the XML and the binary form.
#include "platform/linux/property_lists.h"

#include <fcntl.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/live_host.h"
#include "platform/linux/proc_reading.h"
#include "platform/text.h"

namespace platform::linux_host {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Strings and keys come back malloc'ed.
std::string takeString(char* raw) {
    if (raw == nullptr) return {};
    std::string out = text::decodeLossy(raw);
    std::free(raw);
    return out;
}

// Nesting beyond this is not something a launch agent has; deeper values are kept only as
// their kind, so a hostile file cannot exhaust the stack here.
constexpr int kMaxDepth = 64;

PlistValue convert(plist_t node, int depth);

PlistValue::Dict convertDict(plist_t node, int depth) {
    PlistValue::Dict dict;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (iter == nullptr) return dict;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (value == nullptr) {
            std::free(key);
            break;
        }
        dict.insert_or_assign(takeString(key), convert(value, depth + 1));
    }
    std::free(iter);
    return dict;
}

PlistValue convert(plist_t node, int depth) {
    if (depth > kMaxDepth) return {PlistValue::Other{}};
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            // Not plist_get_string_val: the installed libplist asserts (aborts) when a string
            // holds a NUL byte. Like a key, the text ends at the first NUL.
            const char* raw = plist_get_string_ptr(node, nullptr);
            return {raw ? text::decodeLossy(raw) : std::string()};
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return {value != 0};
        }
        case PLIST_UINT: {
            // Negative integers are stored as their two's complement.
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return {static_cast<int64_t>(value)};
        }
        case PLIST_REAL: {
            double value = 0.0;
            plist_get_real_val(node, &value);
            return {value};
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            const uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (uint32_t i = 0; i < size; ++i) {
                plist_t item = plist_array_get_item(node, i);
                array.push_back(item ? convert(item, depth + 1) : PlistValue{PlistValue::Other{}});
            }
            return {std::move(array)};
        }
        case PLIST_DICT:
            return {convertDict(node, depth)};
        default:
            return {PlistValue::Other{}};
    }
}

}  // namespace

std::optional<PlistValue::Dict> parsePropertyListDictionary(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::nullopt;
    // The form is decided here, so that the form checked is the form libplist reads.
    plist_t raw = nullptr;
    const auto size = static_cast<uint32_t>(bytes.size());
    if (bytes.starts_with("bplist00")) {
        if (!binaryPropertyListIsSound(bytes)) return std::nullopt;
        plist_from_bin(bytes.data(), size, &raw);
    } else {
        if (!xmlPropertyListIsSafe(bytes)) return std::nullopt;
        plist_from_xml(bytes.data(), size, &raw);
    }
    if (raw == nullptr) return std::nullopt;
    PlistPtr root(raw);
    if (plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    return convertDict(root.get(), 0);
}

std::optional<PlistValue::Dict> LiveHost::readPropertyListDictionary(const std::string& path) {
    auto bytes = readSmallFile(AT_FDCWD, underRoot(path).c_str());
    if (!bytes) return std::nullopt;
    return parsePropertyListDictionary(*bytes);
}

}  // namespace platform::linux_host
