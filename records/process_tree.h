// Who started whom among every process a refresh sampled, listed or not: a small launcher that
// is not a row still links its job's rows together.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

struct ProcessTree {
    using Link = std::pair<int32_t, int32_t>;  // a pid and its parent's pid

    ProcessTree() = default;
    // Links in any order; a pid given twice keeps its first parent.
    ProcessTree(std::initializer_list<Link> links) : parents(links) { settle(); }

    // Each sampled process's parent pid (0 when it has none or it could not be read), ordered
    // by pid, each pid once: a refresh holds thousands, and a sorted list of them costs one
    // allocation where a map costs one per process.
    std::vector<Link> parents;

    // Orders links added to `parents` by pid, keeping the first link of a pid added twice.
    void settle() {
        std::stable_sort(parents.begin(), parents.end(),
                         [](const Link& a, const Link& b) { return a.first < b.first; });
        parents.erase(std::unique(parents.begin(), parents.end(),
                                  [](const Link& a, const Link& b) { return a.first == b.first; }),
                      parents.end());
    }

    int32_t parentOf(int32_t pid) const {
        auto it = std::lower_bound(parents.begin(), parents.end(), pid,
                                   [](const Link& link, int32_t p) { return link.first < p; });
        return it == parents.end() || it->first != pid ? 0 : it->second;
    }

    void erase(int32_t pid) {
        auto it = std::lower_bound(parents.begin(), parents.end(), pid,
                                   [](const Link& link, int32_t p) { return link.first < p; });
        if (it != parents.end() && it->first == pid) parents.erase(it);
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
