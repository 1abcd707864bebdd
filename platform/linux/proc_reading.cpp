#include "platform/linux/proc_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "platform/linux/posix.h"

namespace platform::linux_host {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The text after "Key:" on the line that starts with exactly that key.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return trimmed(line.substr(key.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

uint64_t saturatingSum(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

// The first whitespace-separated word of a value ("1234 kB" gives "1234").
std::string_view firstWord(std::string_view value) {
    value = trimmed(value);
    std::size_t end = value.find_first_of(" \t");
    return end == std::string_view::npos ? value : value.substr(0, end);
}

// Each "Key: N kB" line of a text whose key is one of `keys`, the first line of a key counting.
template <typename Figures, std::size_t N>
void takeLines(std::string_view text,
               const std::pair<std::string_view, std::optional<uint64_t> Figures::*> (&keys)[N],
               Figures& figures) {
    bool seen[N] = {};
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        for (std::size_t i = 0; i < N; ++i) {
            if (seen[i] || keys[i].first != key) continue;
            seen[i] = true;
            figures.*keys[i].second = parseUnsigned(firstWord(line.substr(colon + 1)));
            break;
        }
    }
}

std::optional<uint64_t> kilobytes(std::string_view text, std::string_view key) {
    auto value = lineValue(text, key);
    if (!value) return std::nullopt;
    return parseUnsigned(firstWord(*value));
}

}  // namespace

std::optional<uint64_t> parseUnsigned(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<int32_t> parsePidName(std::string_view name) {
    if (name.empty() || name.front() == '0') return std::nullopt;
    auto value = parseUnsigned(name);
    if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<uint64_t> parseMemoryBlockSize(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    constexpr uint64_t kSmallest = uint64_t{1} << 12;
    constexpr uint64_t kLargest = uint64_t{1} << 40;
    if (value < kSmallest || value > kLargest || (value & (value - 1)) != 0) return std::nullopt;
    return value;
}

std::optional<uint64_t> installedMemoryBytes(uint64_t blockBytes, uint64_t onlineBlocks,
                                             std::optional<uint64_t> memTotalKB) {
    uint64_t bytes = 0;
    if (blockBytes == 0 || onlineBlocks == 0 ||
        __builtin_mul_overflow(blockBytes, onlineBlocks, &bytes))
        return std::nullopt;
    if (memTotalKB) {
        // Compared in kB, which cannot overflow: bytes / 1024 against MemTotal and twice it.
        const uint64_t kb = bytes / 1024;
        if (kb < *memTotalKB || kb / 2 > *memTotalKB) return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> readSmallFile(int dirFd, const char* path, std::size_t maxBytes) {
    const Fd fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // The size only sizes the first buffer: /proc files report 0 and /sys files a whole page,
    // whatever they hold. The cap is kept while reading.
    std::string content;
    if (info.st_size > 0 && static_cast<uint64_t>(info.st_size) <= maxBytes)
        content.reserve(static_cast<std::size_t>(info.st_size));
    // Read through a small buffer: growing the string first would zero-fill it on every read.
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > maxBytes) return std::nullopt;
    }
    return content;
}

StatusFields parseStatusFields(std::string_view text) {
    // One pass over the lines; the first line of each key counts, as a search by key would give.
    // Only the wanted lines are taken apart, and the pass ends once all of them were seen.
    StatusFields fields;
    bool uidSeen = false, seenRssAnon = false, seenVmSwap = false, seenVmRss = false;
    bool seenRssFile = false, seenRssShmem = false, seenParent = false;
    std::size_t pos = 0;
    while (pos < text.size() && !(uidSeen && seenRssAnon && seenVmSwap && seenVmRss &&
                                  seenRssFile && seenRssShmem && seenParent)) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const char first = line.empty() ? '\0' : line.front();
        if (first != 'R' && first != 'V' && first != 'U' && first != 'P') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        const std::string_view key = line.substr(0, colon);
        auto take = [&](std::optional<uint64_t>& field, bool& seen) {
            if (seen) return;
            seen = true;
            field = parseUnsigned(firstWord(line.substr(colon + 1)));
        };
        if (key == "RssAnon") {
            take(fields.rssAnonKB, seenRssAnon);
        } else if (key == "RssFile") {
            take(fields.rssFileKB, seenRssFile);
        } else if (key == "RssShmem") {
            take(fields.rssShmemKB, seenRssShmem);
        } else if (key == "VmSwap") {
            take(fields.vmSwapKB, seenVmSwap);
        } else if (key == "VmRSS") {
            take(fields.vmRssKB, seenVmRss);
        } else if (key == "PPid" && !seenParent) {
            seenParent = true;
            const auto parent = parseUnsigned(firstWord(line.substr(colon + 1)));
            if (parent && *parent <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                fields.parentPid = static_cast<int32_t>(*parent);
        } else if (key == "Uid" && !uidSeen) {
            uidSeen = true;
            // real, effective, saved, filesystem: the effective one is what the kernel checks.
            const std::string_view value = trimmed(line.substr(colon + 1));
            const std::size_t gap = value.find_first_of(" \t");
            if (gap != std::string_view::npos) {
                auto uid = parseUnsigned(firstWord(value.substr(gap)));
                if (uid && *uid <= std::numeric_limits<uint32_t>::max())
                    fields.effectiveUid = static_cast<uint32_t>(*uid);
            }
        }
    }
    return fields;
}

double footprintMB(const StatusFields& fields) {
    // Summed as doubles: garbled numbers near 2^64 must not wrap around to a small footprint.
    const double owned = static_cast<double>(fields.rssAnonKB.value_or(0)) +
                         static_cast<double>(fields.vmSwapKB.value_or(0));
    if (owned > 0) return owned / 1024.0;
    if (fields.vmRssKB && *fields.vmRssKB > 0) return static_cast<double>(*fields.vmRssKB) / 1024.0;
    return 0.0;
}

std::optional<uint64_t> parseStatStartTime(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Fields after the command name start at field 3 (the state); the start time is field 22.
    int field = 2;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\n')) ++pos;
        if (pos >= rest.size()) break;
        std::size_t end = rest.find_first_of(" \n", pos);
        if (end == std::string_view::npos) end = rest.size();
        ++field;
        if (field == 22) return parseUnsigned(rest.substr(pos, end - pos));
        pos = end;
    }
    return std::nullopt;
}

std::optional<platform::ProcessTable::Brief> parseStatBrief(std::string_view text,
                                                            uint64_t pageKB) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // Fields after the name start at field 3; the parent is field 4, the start time 22, the
    // resident size 24.
    std::optional<uint64_t> parent;
    std::optional<uint64_t> start;
    std::optional<uint64_t> resident;
    const std::string_view rest = text.substr(close + 1);
    int field = 2;
    std::size_t pos = 0;
    // Every process's stat is parsed at every refresh: the fields are walked by hand, since a
    // search for either of two characters costs a call per character.
    auto separates = [](char c) { return c == ' ' || c == '\n'; };
    while (pos < rest.size() && field < 24) {
        while (pos < rest.size() && separates(rest[pos])) ++pos;
        if (pos >= rest.size()) break;
        std::size_t end = pos;
        while (end < rest.size() && !separates(rest[end])) ++end;
        ++field;
        if (field == 4) parent = parseUnsigned(rest.substr(pos, end - pos));
        if (field == 22) start = parseUnsigned(rest.substr(pos, end - pos));
        if (field == 24) resident = parseUnsigned(rest.substr(pos, end - pos));
        pos = end;
    }
    if (!start || !resident) return std::nullopt;
    platform::ProcessTable::Brief brief;
    brief.startTime = *start;
    if (parent && *parent <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        brief.parent = static_cast<int32_t>(*parent);
    brief.residentKB = *resident * pageKB;
    const std::string_view comm =
        text.substr(open + 1, std::min<std::size_t>(close - open - 1, 15));
    std::copy(comm.begin(), comm.end(), brief.comm.begin());
    return brief;
}

std::optional<platform::ProcessTable::Pages> parseStatm(std::string_view text, uint64_t pageKB) {
    // "size resident shared text lib data dirty", in pages.
    std::array<uint64_t, 3> numbers{};
    std::size_t pos = 0;
    for (uint64_t& number : numbers) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const std::optional<uint64_t> value = parseUnsigned(text.substr(pos, end - pos));
        if (!value) return std::nullopt;
        number = *value;
        pos = end;
    }
    if (numbers[2] > numbers[1]) return std::nullopt;
    return platform::ProcessTable::Pages{.residentKB = numbers[1] * pageKB,
                                         .sharedKB = numbers[2] * pageKB};
}

std::optional<int32_t> parseStatParent(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // " S 1234 ...": the state, then the parent.
    std::size_t pos = rest.find_first_not_of(' ');
    if (pos == std::string_view::npos) return std::nullopt;
    pos = rest.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = rest.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    std::size_t end = rest.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::optional<uint64_t> parent = parseUnsigned(rest.substr(pos, end - pos));
    if (!parent || *parent > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(*parent);
}

std::optional<uint64_t> meminfoKB(std::string_view text, std::string_view key) {
    return kilobytes(text, key);
}

std::optional<platform::MemoryFigures> memoryFiguresFromMeminfo(std::string_view text) {
    using F = platform::MemoryFigures;
    static constexpr std::pair<std::string_view, std::optional<uint64_t> F::*> kKeys[] = {
        {"MemTotal", &F::memTotalKB},
        {"MemFree", &F::memFreeKB},
        {"MemAvailable", &F::memAvailableKB},
        {"Buffers", &F::buffersKB},
        {"Cached", &F::cachedKB},
        {"Shmem", &F::shmemKB},
        {"SwapTotal", &F::swapTotalKB},
        {"SwapFree", &F::swapFreeKB},
        {"Active(anon)", &F::activeAnonKB},
        {"Inactive(anon)", &F::inactiveAnonKB},
        {"Unevictable", &F::unevictableKB},
        {"KernelStack", &F::kernelStackKB},
        {"PageTables", &F::pageTablesKB},
        {"SUnreclaim", &F::sUnreclaimKB},
        {"Zswap", &F::zswapKB},
        {"Zswapped", &F::zswappedKB},
    };
    platform::MemoryFigures figures;
    takeLines(text, kKeys, figures);
    if (!figures.memFreeKB) return std::nullopt;
    return figures;
}

}  // namespace platform::linux_host

namespace platform::linux_host {

namespace {

// Each "ID:CONTROLLERS:PATH" line of /proc/PID/cgroup; the path itself may hold colons.
template <typename Each>
void forEachControlGroupLine(std::string_view text, Each each) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        each(line.substr(0, first), line.substr(first + 1, second - first - 1),
             line.substr(second + 1));
    }
}

}  // namespace

std::optional<std::string> parseControlGroup(std::string_view text) {
    std::optional<std::string_view> named, unified;
    forEachControlGroupLine(
        text, [&](std::string_view id, std::string_view controllers, std::string_view path) {
            if (controllers == "name=systemd" && !named) named = path;
            if (id == "0" && controllers.empty() && !unified) unified = path;
        });
    const std::optional<std::string_view> path = named ? named : unified;
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    if (path->ends_with(" (deleted)")) return std::nullopt;
    return std::string(*path);
}

namespace {

// The next blank-separated word of a maps line from `pos`, which moves past it.
std::string_view nextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
}

std::optional<uint64_t> parseHex(std::string_view digits) {
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

bool isFileWorthNaming(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (std::string_view notAFile : {"/dev/", "/memfd:", "/SYSV", "/proc/", "/sys/"})
        if (path.starts_with(notAFile)) return false;
    return true;
}

}  // namespace

std::optional<platform::ProcessTable::ProportionalShares> parseSmapsRollup(std::string_view text) {
    using S = platform::ProcessTable::ProportionalShares;
    static constexpr std::pair<std::string_view, std::optional<uint64_t> S::*> kKeys[] = {
        {"Rss", &S::residentKB},  {"Pss", &S::totalKB},        {"Pss_Anon", &S::anonymousKB},
        {"Pss_File", &S::fileKB}, {"Pss_Shmem", &S::sharedKB},
    };
    S shares;
    takeLines(text, kKeys, shares);
    if (!shares.totalKB) return std::nullopt;
    return shares;
}

std::optional<platform::ProcessTable::MappedFile> parseLargestMappedFile(std::string_view text) {
    // Per file: its span so far, and the path it was first seen under.
    struct File {
        std::string_view path;
        uint64_t bytes = 0;
    };
    std::vector<std::pair<std::pair<std::string_view, uint64_t>, File>> files;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // "start-end perms offset dev inode   path"
        std::size_t at = 0;
        const std::string_view range = nextWord(line, at);
        nextWord(line, at);  // permissions
        nextWord(line, at);  // offset
        const std::string_view device = nextWord(line, at);
        const auto inode = parseUnsigned(nextWord(line, at));
        while (at < line.size() && line[at] == ' ') ++at;
        std::string_view path = line.substr(at);
        if (!inode || *inode == 0 || device.empty()) continue;
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        if (!isFileWorthNaming(path)) continue;
        const std::size_t dash = range.find('-');
        if (dash == std::string_view::npos) continue;
        const auto start = parseHex(range.substr(0, dash));
        const auto stop = parseHex(range.substr(dash + 1));
        if (!start || !stop || *stop <= *start) continue;
        const std::pair<std::string_view, uint64_t> key{device, *inode};
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == files.end()) {
            files.push_back({key, File{path, 0}});
            it = files.end() - 1;
        }
        it->second.bytes = saturatingSum(it->second.bytes, *stop - *start);
    }
    // A path that ends in "/" names no file: it never stands in for the largest one.
    const File* largest = nullptr;
    for (const auto& [key, file] : files)
        if (!file.path.ends_with('/') && (!largest || file.bytes > largest->bytes)) largest = &file;
    if (!largest) return std::nullopt;
    const std::size_t slash = largest->path.rfind('/');
    const std::string_view name = largest->path.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    return platform::ProcessTable::MappedFile{std::string(name), largest->bytes / 1024};
}

std::optional<platform::CompressedSwap> parseZramMmStat(std::string_view text) {
    // orig_data_size compr_data_size mem_used_total mem_limit mem_used_max same_pages ...
    std::size_t at = 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    uint64_t fields[3] = {};
    for (uint64_t& field : fields) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
        const auto value = parseUnsigned(text.substr(start, at - start));
        if (!value) return std::nullopt;
        field = *value;
    }
    return platform::CompressedSwap{fields[0], fields[2]};
}

MemoryGroups parseMemoryGroups(std::string_view text) {
    MemoryGroups groups;
    forEachControlGroupLine(
        text, [&](std::string_view id, std::string_view controllers, std::string_view path) {
            if (path.empty() || path.front() != '/') return;
            if (id == "0" && controllers.empty()) {
                if (!groups.unified) groups.unified = std::string(path);
                return;
            }
            // "memory" as one of the comma-separated controllers, not a part of another's name.
            std::size_t from = 0;
            while (from <= controllers.size()) {
                std::size_t comma = controllers.find(',', from);
                if (comma == std::string_view::npos) comma = controllers.size();
                if (controllers.substr(from, comma - from) == "memory" && !groups.memoryController)
                    groups.memoryController = std::string(path);
                from = comma + 1;
            }
        });
    return groups;
}

std::optional<uint64_t> parseMemoryLimit(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    return parseUnsigned(text);
}

}  // namespace platform::linux_host
