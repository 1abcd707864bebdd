#include "top/cell_text.h"

#include <cwchar>

#include "platform/text.h"

namespace top_text {

namespace {

// One code point decoded at `i`, which moves past it; -1 for a byte that starts no valid
// sequence (it then moves by one).
char32_t decode(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return static_cast<char32_t>(-1);
    }
    char32_t c = length == 1 ? b : b & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + static_cast<std::size_t>(k)) & 0xc0) != 0x80) {
            ++i;
            return static_cast<char32_t>(-1);
        }
        c = (c << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3f);
    }
    i += static_cast<std::size_t>(length);
    return c;
}

int cellsOf(char32_t c) {
    if (c == static_cast<char32_t>(-1)) return 1;
    const int w = ::wcwidth(static_cast<wchar_t>(c));
    // Controls never reach here shown raw; anything the locale does not know takes one cell.
    return w < 0 ? 1 : w;
}

// The longest prefix of at most `width` cells, and the cells it takes.
std::pair<std::size_t, int> prefix(std::string_view s, int width) {
    std::size_t i = 0;
    int used = 0;
    while (i < s.size()) {
        std::size_t next = i;
        const int w = cellsOf(decode(s, next));
        if (used + w > width) break;
        used += w;
        i = next;
    }
    return {i, used};
}

std::string cut(std::string_view utf8, int width, int& used) {
    const int whole = displayWidth(utf8);
    if (whole <= width) {
        used = whole;
        return std::string(utf8);
    }
    if (width <= 0) {
        used = 0;
        return {};
    }
    auto [bytes, cells] = prefix(utf8, width - 1);
    used = cells + 1;
    return std::string(utf8.substr(0, bytes)) + "\u2026";
}

}  // namespace

int displayWidth(std::string_view utf8) {
    int cells = 0;
    for (std::size_t i = 0; i < utf8.size();) cells += cellsOf(decode(utf8, i));
    return cells;
}

std::string fitted(std::string_view utf8, int width) {
    int used = 0;
    std::string out = cut(utf8, width, used);
    if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
    return out;
}

std::string fittedRight(std::string_view utf8, int width) {
    int used = 0;
    std::string out = cut(utf8, width, used);
    if (used < width) out.insert(0, static_cast<std::size_t>(width - used), ' ');
    return out;
}

std::string oneLine(std::string_view utf8) {
    return platform::text::visibleControls(utf8);
}

}  // namespace top_text
