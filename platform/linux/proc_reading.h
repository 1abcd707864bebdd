// Reading and parsing the small text files of /proc and /sys. Private to the live host; the
// parsers are pure functions over the file's text so that odd contents can be tested directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace platform::linux_host {

// Files larger than this are refused: a hostile or runaway file must not exhaust memory.
inline constexpr std::size_t kMaxFileBytes = 8u << 20;

// The whole content of a regular file (or a /proc pseudo-file), read relative to dirFd (or
// AT_FDCWD). Absent when it cannot be opened or read, is not a regular file, or holds more than
// maxBytes. The file is opened non-blocking, so a FIFO in its place cannot hang the caller.
std::optional<std::string> readSmallFile(int dirFd, const char* path,
                                         std::size_t maxBytes = kMaxFileBytes);

// The fields of /proc/PID/status the host uses. A field the file lacks stays absent.
struct StatusFields {
    std::optional<uint64_t> rssAnonKB;
    std::optional<uint64_t> rssFileKB;
    std::optional<uint64_t> rssShmemKB;
    std::optional<uint64_t> vmSwapKB;
    std::optional<uint64_t> vmRssKB;
    std::optional<uint32_t> effectiveUid;  // second number of the Uid: line
    std::optional<int32_t> parentPid;      // the PPid: line
};
StatusFields parseStatusFields(std::string_view text);

// Footprint in MB from the status fields: anonymous memory plus swap, resident size when that
// sum is 0 or unknown, else 0.
double footprintMB(const StatusFields& fields);

// Field 22 (start time, clock ticks after boot) of /proc/PID/stat. The command name in field 2
// may hold blanks and parentheses, so the fields are counted from the last ")".
std::optional<uint64_t> parseStatStartTime(std::string_view text);
// Field 4 (the parent's pid) of /proc/PID/stat, counted the same way.
std::optional<int32_t> parseStatParent(std::string_view text);

// Start time, parent, short name and resident size (field 24, in pages of pageKB) from
// /proc/PID/stat.
// The name is what lies between the first "(" and the last ")", cut to 15 bytes as the kernel
// keeps it.
std::optional<platform::ProcessTable::Brief> parseStatBrief(std::string_view text, uint64_t pageKB);

// Resident and shared pages of /proc/PID/statm (its second and third numbers), in kB.
std::optional<platform::ProcessTable::Pages> parseStatm(std::string_view text, uint64_t pageKB);

// The "Key:   N kB" value of one /proc/meminfo line, absent when the key is not there.
std::optional<uint64_t> meminfoKB(std::string_view text, std::string_view key);

// The figures of /proc/meminfo. Absent without a MemFree line: without even the free figure the
// text is not the statistics it claims to be.
std::optional<platform::MemoryFigures> memoryFiguresFromMeminfo(std::string_view text);

// A decimal number made only of digits that fits 64 bits.
std::optional<uint64_t> parseUnsigned(std::string_view digits);

// The pid a /proc entry name stands for: only the name the kernel gives it, decimal without a
// leading zero, from 1 to the largest 32-bit pid. "0100" is not pid 100: taking it for one
// would list that process twice.
std::optional<int32_t> parsePidName(std::string_view name);

// The size of one memory block from block_size_bytes: hexadecimal, "0x" allowed, a line end
// allowed. Absent unless it is a power of two from 4 KiB to 1 TiB: anything else is not a
// block size the kernel uses, and multiplying it would give a nonsense total.
std::optional<uint64_t> parseMemoryBlockSize(std::string_view text);

// Installed memory as online blocks times their size. Absent when the product does not fit 64
// bits, or, with MemTotal known, when it is below MemTotal (the kernel cannot manage more than
// is online) or above twice it: such blocks are not the machine's memory, and MemTotal is the
// better answer.
std::optional<uint64_t> installedMemoryBytes(uint64_t blockBytes, uint64_t onlineBlocks,
                                             std::optional<uint64_t> memTotalKB);

// The control group path a service manager tracks the process under, from /proc/PID/cgroup: the
// "name=systemd" hierarchy's line where one is mounted beside the others, else the unified
// hierarchy's ("0::"). Absent when neither line is there, the path is not absolute, or the group
// was deleted.
std::optional<std::string> parseControlGroup(std::string_view text);

// The proportional figures of /proc/PID/smaps_rollup (Rss, Pss, and Pss_Anon, Pss_File,
// Pss_Shmem where the kernel splits it). Absent without a Pss line.
std::optional<platform::ProcessTable::ProportionalShares> parseSmapsRollup(std::string_view text);

// The file of /proc/PID/maps whose mappings span the most address space, all mappings of one
// file (one device and inode) summed. Only files count: anonymous mappings, devices (/dev, GPU
// apertures among them) and shared memory (/dev/shm, memfd, System V segments) are not files a
// user would look for. Absent when no file is mapped.
std::optional<platform::ProcessTable::MappedFile> parseLargestMappedFile(std::string_view text);

// The figures of a zram device's mm_stat: the data stored, and the RAM it takes, allocator
// overhead included (the third field: what the device really costs). Absent when the line is
// not the kernel's.
std::optional<platform::CompressedSwap> parseZramMmStat(std::string_view text);

// The groups the memory controller places the process in, from /proc/PID/cgroup: the unified
// hierarchy's ("0::PATH") and the older hierarchy's memory controller ("N:...memory...:PATH").
struct MemoryGroups {
    std::optional<std::string> unified;
    std::optional<std::string> memoryController;
    bool operator==(const MemoryGroups&) const = default;
};
MemoryGroups parseMemoryGroups(std::string_view text);

// A memory limit file (memory.max, memory.high, memory.limit_in_bytes): a number of bytes, a
// line end allowed. Absent for "max" (no limit) and for anything that is not a number.
std::optional<uint64_t> parseMemoryLimit(std::string_view text);

}  // namespace platform::linux_host
