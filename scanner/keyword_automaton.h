// Which of a fixed set of keywords occur in a text, found in one pass over the text instead of
// one search per keyword. The tables are built by the compiler: a program that classifies
// command lines does not spend its first scan building them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ProcessScanner {

// A keyword and the terms (bits) it counts for; several keywords may share a term.
struct KeywordEntry {
    std::string_view keyword;
    uint64_t terms;
};

// The number of states and byte classes of the automaton of a set of keywords.
struct KeywordAutomatonSize {
    std::size_t states = 1;
    std::size_t classes = 1;
};

namespace keyword_automaton_detail {

// Only bytes that occur in some keyword need a column of their own; class 0 holds the others.
// With foldAsciiCase, "A"-"Z" share the class of "a"-"z"; keywords are given in lower case.
constexpr std::array<uint8_t, 256> byteClasses(std::span<const KeywordEntry> entries,
                                               bool foldAsciiCase, std::size_t& classes) {
    std::array<uint8_t, 256> byteClass{};
    classes = 1;
    for (const KeywordEntry& entry : entries)
        for (char c : entry.keyword) {
            const auto byte = static_cast<unsigned char>(c);
            if (byteClass[byte] == 0) byteClass[byte] = static_cast<uint8_t>(classes++);
        }
    if (foldAsciiCase)
        for (int c = 'A'; c <= 'Z'; ++c) byteClass[c] = byteClass[c - 'A' + 'a'];
    return byteClass;
}

}  // namespace keyword_automaton_detail

// A state per distinct prefix of the keywords, the empty one included: sorted, each keyword
// adds the part it does not share with the one before it.
constexpr KeywordAutomatonSize keywordAutomatonSize(std::span<const KeywordEntry> entries,
                                                    bool foldAsciiCase) {
    KeywordAutomatonSize size;
    keyword_automaton_detail::byteClasses(entries, foldAsciiCase, size.classes);
    std::vector<std::string_view> keywords;
    for (const KeywordEntry& entry : entries) keywords.push_back(entry.keyword);
    std::sort(keywords.begin(), keywords.end());
    std::string_view before;
    for (std::string_view keyword : keywords) {
        std::size_t shared = 0;
        while (shared < before.size() && shared < keyword.size() &&
               before[shared] == keyword[shared])
            ++shared;
        size.states += keyword.size() - shared;
        before = keyword;
    }
    return size;
}

// Built from the entries whose size keywordAutomatonSize gave.
template <KeywordAutomatonSize Size>
class KeywordAutomaton {
  public:
    constexpr KeywordAutomaton(std::span<const KeywordEntry> entries, bool foldAsciiCase) {
        std::size_t classes = 0;
        byteClass_ = keyword_automaton_detail::byteClasses(entries, foldAsciiCase, classes);

        // The keyword tree, by state number; 0 marks a missing edge (the root is never a
        // child). More states than the size says would not compile.
        std::size_t states = 1;
        for (const KeywordEntry& entry : entries) {
            uint32_t state = 0;
            for (char c : entry.keyword) {
                uint32_t& edge = next_[state * kClasses + byteClass_[static_cast<uint8_t>(c)]];
                if (edge == 0) edge = static_cast<uint32_t>(states++);
                state = edge;
            }
            terms_.at(state) |= entry.terms;
        }

        // Breadth first, each state's missing edges become those of its longest proper suffix
        // state, which is already complete, and it inherits that state's terms. A state's row
        // still holds its tree edges when it is reached.
        std::array<uint32_t, Size.states> suffix{};
        std::array<uint32_t, Size.states> queue{};
        std::size_t tail = 0;
        for (std::size_t k = 0; k < kClasses; ++k)
            if (next_[k] != 0) queue[tail++] = next_[k];
        for (std::size_t head = 0; head < tail; ++head) {
            const uint32_t state = queue[head];
            terms_[state] |= terms_[suffix[state]];
            for (std::size_t k = 0; k < kClasses; ++k) {
                uint32_t& edge = next_[state * kClasses + k];
                const uint32_t viaSuffix = next_[suffix[state] * kClasses + k];
                if (edge != 0) {
                    suffix[edge] = viaSuffix;
                    queue[tail++] = edge;
                } else {
                    edge = viaSuffix;
                }
            }
        }

        // From state numbers to row offsets, marked when the state has terms.
        for (uint32_t& target : next_)
            target =
                target * static_cast<uint32_t>(kClasses) | (terms_[target] != 0 ? kHasTerms : 0u);
    }

    // The terms of every keyword that occurs in the text, overlapping occurrences included.
    uint64_t find(std::string_view text) const { return findInAscii(text).terms; }

    struct Found {
        uint64_t terms = 0;
        bool ascii = true;  // no byte of the text is 0x80 or above
    };
    // The same, and whether the text is ASCII, from the same pass.
    Found findInAscii(std::string_view text) const {
        uint64_t found = 0;
        unsigned char seen = 0;
        uint32_t row = 0;
        const uint32_t* next = next_.data();
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            seen |= byte;
            const uint32_t entry = next[row + byteClass_[byte]];
            row = entry & ~kHasTerms;
            if (entry & kHasTerms) found |= terms_[row / kClasses];
        }
        return {found, (seen & 0x80) == 0};
    }

  private:
    static constexpr std::size_t kClasses = Size.classes;
    static constexpr uint32_t kHasTerms = 0x80000000u;
    static_assert(Size.states * Size.classes < kHasTerms, "row offsets must leave the top bit");

    std::array<uint8_t, 256> byteClass_{};
    // Row of each state, by class, holding the next state's row offset (state * classes), so
    // that a step is one load; the top bit marks next states that have terms.
    std::array<uint32_t, Size.states * Size.classes> next_{};
    std::array<uint64_t, Size.states> terms_{};  // per state, with those of its suffix states
};

}  // namespace ProcessScanner
