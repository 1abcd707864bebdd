#include "scanner/keyword_automaton.h"

#include <deque>

namespace ProcessScanner {

namespace {
constexpr uint32_t kHasTerms = 0x80000000u;
}  // namespace

KeywordAutomaton::KeywordAutomaton(std::span<const Entry> entries, bool foldAsciiCase) {
    // Only bytes that occur in some keyword need a column of their own.
    for (const Entry& entry : entries)
        for (char c : entry.keyword) {
            const auto byte = static_cast<unsigned char>(c);
            if (byteClass_[byte] == 0) byteClass_[byte] = static_cast<uint8_t>(classes_++);
        }
    if (foldAsciiCase)
        for (int c = 'A'; c <= 'Z'; ++c) byteClass_[c] = byteClass_[c - 'A' + 'a'];

    // The keyword tree; 0 marks a missing edge (the root is never a child).
    std::vector<uint32_t> tree(classes_, 0);
    terms_.assign(1, 0);
    for (const Entry& entry : entries) {
        uint32_t state = 0;
        for (char c : entry.keyword) {
            const std::size_t slot = state * classes_ + byteClass_[static_cast<unsigned char>(c)];
            if (tree[slot] == 0) {
                tree[slot] = static_cast<uint32_t>(terms_.size());
                terms_.push_back(0);
                tree.resize(tree.size() + classes_, 0);
            }
            state = tree[slot];
        }
        terms_[state] |= entry.terms;
    }

    // Breadth first, each state's missing edges are those of its longest proper suffix state,
    // which is already complete, and it inherits that state's terms.
    next_ = tree;
    std::vector<uint32_t> suffix(terms_.size(), 0);
    std::deque<uint32_t> queue;
    for (std::size_t k = 0; k < classes_; ++k)
        if (tree[k] != 0) queue.push_back(tree[k]);
    while (!queue.empty()) {
        const uint32_t state = queue.front();
        queue.pop_front();
        terms_[state] |= terms_[suffix[state]];
        for (std::size_t k = 0; k < classes_; ++k) {
            const uint32_t child = tree[state * classes_ + k];
            if (child != 0) {
                suffix[child] = next_[suffix[state] * classes_ + k];
                queue.push_back(child);
            } else {
                next_[state * classes_ + k] = next_[suffix[state] * classes_ + k];
            }
        }
    }

    // From state numbers to row offsets, marked when the state has terms.
    for (uint32_t& target : next_) {
        const bool hasTerms = terms_[target] != 0;
        target = target * static_cast<uint32_t>(classes_) | (hasTerms ? kHasTerms : 0u);
    }
}

uint64_t KeywordAutomaton::find(std::string_view text) const {
    return findInAscii(text).terms;
}

KeywordAutomaton::Found KeywordAutomaton::findInAscii(std::string_view text) const {
    uint64_t found = 0;
    unsigned char seen = 0;
    uint32_t row = 0;
    const uint32_t* next = next_.data();
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        seen |= byte;
        const uint32_t entry = next[row + byteClass_[byte]];
        row = entry & ~kHasTerms;
        if (entry & kHasTerms) found |= terms_[row / classes_];
    }
    return {found, (seen & 0x80) == 0};
}

}  // namespace ProcessScanner
