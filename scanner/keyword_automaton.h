// Which of a fixed set of keywords occur in a text, found in one pass over the text instead of
// one search per keyword.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ProcessScanner {

class KeywordAutomaton {
  public:
    // A keyword and the terms (bits) it counts for; several keywords may share a term.
    struct Entry {
        std::string_view keyword;
        uint64_t terms;
    };
    // With foldAsciiCase, "A"-"Z" in the text count as "a"-"z"; keywords are given in lower case.
    KeywordAutomaton(std::span<const Entry> entries, bool foldAsciiCase);

    // The terms of every keyword that occurs in the text, overlapping occurrences included.
    uint64_t find(std::string_view text) const;
    struct Found {
        uint64_t terms = 0;
        bool ascii = true;  // no byte of the text is 0x80 or above
    };
    // The same, and whether the text is ASCII, from the same pass.
    Found findInAscii(std::string_view text) const;

  private:
    std::array<uint8_t, 256> byteClass_{};
    std::size_t classes_ = 1;  // class 0: bytes no keyword holds
    // Row of each state, by class, holding the next state's row offset (state * classes_), so
    // that a step is one load; the top bit marks next states that have terms.
    std::vector<uint32_t> next_;
    std::vector<uint64_t> terms_;  // per state, with those of its suffix states
};

}  // namespace ProcessScanner
