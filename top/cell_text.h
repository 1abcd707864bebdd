// Text measured in terminal cells: what a name takes on screen, and cutting it to a width.
#pragma once

#include <string>
#include <string_view>

namespace top_text {

// The cells the text takes in a terminal (wide characters two, combining marks none), as the
// terminal library counts them; invalid UTF-8 counts one cell per byte.
int displayWidth(std::string_view utf8);

// The text cut to at most `width` cells, with "…" where it was cut, then padded with spaces to
// exactly `width` cells.
std::string fitted(std::string_view utf8, int width);

// The same, right-aligned: padding goes in front.
std::string fittedRight(std::string_view utf8, int width);

// What other processes control, made safe to show on one line: control characters as escapes,
// line breaks included.
std::string oneLine(std::string_view utf8);

}  // namespace top_text
