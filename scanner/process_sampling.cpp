#include "scanner/process_sampling.h"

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

std::optional<Sample> sampleProcess(platform::ProcessTable& table, int32_t pid) {
    Sample sample;
    sample.argv = table.arguments(pid);
    sample.name = processName(table, pid, sample.argv);
    if (sample.name.empty()) return std::nullopt;
    const platform::ProcessTable::Status status = table.status(pid);
    sample.memMB = status.footprintMB;
    sample.uid = status.uid.value_or(0);
    sample.residentKB = status.residentKB;
    if (status.anonymousKB || status.fileKB || status.sharedKB || status.swapKB) {
        auto mb = [](std::optional<uint64_t> kb) {
            return static_cast<double>(kb.value_or(0)) / 1024.0;
        };
        sample.parts = MemoryParts{.anonymousMB = mb(status.anonymousKB),
                                   .swapMB = mb(status.swapKB),
                                   .fileMB = mb(status.fileKB),
                                   .sharedMB = mb(status.sharedKB)};
    }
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
