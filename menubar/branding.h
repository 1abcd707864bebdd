// The product's identity texts: the About body and its lines.
#pragma once

#include <string>

namespace Branding {
// `linuxWords`: the scale line says what the figures are on Linux instead of naming a macOS
// program (the core rules keep the first wording).
std::string aboutBody(bool linuxWords = false);
extern const char* const kTagline;
extern const char* const kCreditLine;
extern const char* const kMakerLine;
extern const char* const kCopyrightLine;
}  // namespace Branding
