// Who started whom among every process a refresh sampled, listed or not: a small launcher that
// is not a row still links its job's rows together.
#pragma once

#include <cstdint>
#include <unordered_map>

struct ProcessTree {
    // Each sampled process's parent pid; 0 when it has none or it could not be read.
    std::unordered_map<int32_t, int32_t> parents;

    int32_t parentOf(int32_t pid) const {
        auto it = parents.find(pid);
        return it == parents.end() ? 0 : it->second;
    }

    // The nearest ancestor of `pid` that `accept` takes, at most `generations` up; 0 when there
    // is none. What was read may hold a cycle (pids reused while reading): the walk is bounded.
    template <class Accept>
    int32_t nearestAncestor(int32_t pid, Accept&& accept, int generations = 64) const {
        int32_t at = pid;
        for (int g = 0; g < generations; ++g) {
            const int32_t up = parentOf(at);
            if (up <= 0 || up == pid) return 0;
            if (accept(up)) return up;
            at = up;
        }
        return 0;
    }

    bool operator==(const ProcessTree&) const = default;
};
