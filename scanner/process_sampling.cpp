#include "scanner/process_sampling.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace ProcessScanner {

namespace {

bool usableArgument(std::string_view arg) {
    return !arg.empty() && platform::text::isValidUtf8(arg);
}

// The base name a process goes by: of its first argument, else of its executable's path; empty
// when neither gives one.
std::string processName(platform::ProcessTable& table, int32_t pid,
                        const std::vector<std::string>& argv) {
    // The argument vector's first element wins: it is what the process calls itself. The
    // executable's path is only asked for when there is none, which spares a readlink per process.
    return platform::text::lastPathComponent(
        argv.empty() ? platform::text::decodeLossy(table.executablePath(pid)) : argv.front());
}

}  // namespace

std::vector<int32_t> allPids(platform::ProcessTable& table) {
    std::vector<int32_t> pids = table.allPids();
    std::erase_if(pids, [](int32_t pid) { return pid < 1; });
    return pids;
}

namespace {

bool readArguments(platform::ProcessTable& table, int32_t pid, Sample& sample) {
    sample.argv = table.arguments(pid);
    sample.name = processName(table, pid, sample.argv);
    return !sample.name.empty();
}

void readStatus(platform::ProcessTable& table, int32_t pid, Sample& sample) {
    const platform::ProcessTable::Status status = table.status(pid);
    sample.memMB = status.footprintMB;
    sample.uid = status.uid.value_or(0);
    sample.residentKB = status.residentKB;
    sample.fileKB = status.fileKB;
    sample.shmemKB = status.sharedKB;
    if (status.parentPid) sample.parent = status.parentPid;
    if (status.residentKB && status.fileKB && status.sharedKB)
        sample.pages = platform::ProcessTable::Pages{.residentKB = *status.residentKB,
                                                     .sharedKB = *status.fileKB + *status.sharedKB};
    if (status.anonymousKB || status.fileKB || status.sharedKB || status.swapKB) {
        auto mb = [](std::optional<uint64_t> kb) {
            return static_cast<double>(kb.value_or(0)) / 1024.0;
        };
        sample.parts = MemoryParts{.anonymousMB = mb(status.anonymousKB),
                                   .swapMB = mb(status.swapKB),
                                   .fileMB = mb(status.fileKB),
                                   .sharedMB = mb(status.sharedKB)};
    }
}

double megabytes(uint64_t kb) {
    return static_cast<double>(kb) / 1024.0;
}

// The memory of a process whose status said it has no swap, from its resident and shared pages:
// what the status would say, computed the way it computes it. The shared pages are split into
// file and shared memory as the last status split them, shared memory first.
void takePages(const platform::ProcessTable::Pages& pages, const KnownProcess& known,
               Sample& sample) {
    const uint64_t anonymousKB = pages.residentKB - pages.sharedKB;
    sample.uid = known.uid;
    sample.residentKB = pages.residentKB;
    sample.memMB = anonymousKB > 0        ? megabytes(anonymousKB)
                   : pages.residentKB > 0 ? megabytes(pages.residentKB)
                                          : 0.0;
    sample.shmemKB = known.shmemKB;
    sample.pages = pages;
    if (!known.hadParts) return;
    const uint64_t shmemKB = std::min(known.shmemKB.value_or(0), pages.sharedKB);
    sample.parts = MemoryParts{.anonymousMB = megabytes(anonymousKB),
                               .swapMB = 0.0,
                               .fileMB = megabytes(pages.sharedKB - shmemKB),
                               .sharedMB = megabytes(shmemKB)};
}

}  // namespace

std::optional<Sample> sampleProcess(platform::ProcessTable& table, int32_t pid) {
    Sample sample;
    if (!readArguments(table, pid, sample)) return std::nullopt;
    readStatus(table, pid, sample);
    return sample;
}

std::optional<Sample> sampleKnownProcess(platform::ProcessTable& table, int32_t pid,
                                         const KnownProcess* known, bool argumentsDue,
                                         bool statusDue, bool swapInUse) {
    std::optional<platform::ProcessTable::Brief> brief = table.brief(pid);
    // A process without a name (a kernel thread) is remembered as one, so that it costs its stat.
    auto nameless = [&]() -> std::optional<Sample> {
        if (!brief) return std::nullopt;
        Sample sample;
        sample.brief = brief;
        sample.parent = brief->parent;
        sample.nameless = true;
        return sample;
    };
    if (!known || !brief || brief->startTime != known->brief.startTime) {
        std::optional<Sample> sample = sampleProcess(table, pid);
        if (!sample) return nameless();
        sample->brief = brief;
        if (brief && brief->parent) sample->parent = brief->parent;
        return sample;
    }
    const bool sameName = !argumentsDue && brief->comm == known->brief.comm;
    if (known->nameless && sameName) return nameless();
    Sample sample;
    sample.brief = brief;
    sample.parent = brief->parent;
    if (sameName && !known->nameless)
        sample.sameArguments = true;
    else if (!readArguments(table, pid, sample))
        return nameless();
    std::optional<platform::ProcessTable::Pages> pages;
    if (!statusDue && !swapInUse) {
        // The same resident size in the stat is the same memory: an idle process costs its stat
        // alone.
        if (known->pages && known->brief.residentKB == brief->residentKB)
            pages = known->pages;
        else
            pages = table.pages(pid);
    }
    if (pages)
        takePages(*pages, *known, sample);
    else
        readStatus(table, pid, sample);
    return sample;
}

std::string commandLine(const std::vector<std::string>& argv) {
    return platform::text::join(argv, " ");
}

std::string ownerName(platform::Users& users, uint32_t uid) {
    return users.userName(uid).value_or("uid " + std::to_string(uid));
}

std::vector<std::string> parseArgumentArea(std::span<const unsigned char> area) {
    std::vector<std::string> out;
    const std::size_t size = area.size();
    if (size < 4) return out;
    int32_t argc = 0;
    std::memcpy(&argc, area.data(), sizeof argc);
    if (argc < 1) return out;

    const auto* bytes = reinterpret_cast<const char*>(area.data());
    std::size_t pos = 4;
    while (pos < size && bytes[pos] != '\0') ++pos;  // executable path
    while (pos < size && bytes[pos] == '\0') ++pos;  // filler

    for (int32_t i = 0; i < argc; ++i) {
        if (pos >= size) break;
        std::size_t end = pos;
        while (end < size && bytes[end] != '\0') ++end;
        std::string_view arg(bytes + pos, end - pos);
        if (usableArgument(arg)) out.emplace_back(arg);
        pos = end;
        while (pos < size && bytes[pos] == '\0') ++pos;
    }
    return out;
}

std::vector<std::string> parseNulSeparatedArguments(std::string_view bytes) {
    return platform::text::splitNulSeparatedArguments(bytes);
}

}  // namespace ProcessScanner
