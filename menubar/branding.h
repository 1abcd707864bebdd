// The product's identity texts: the About body and its lines.
#pragma once

#include <string>

namespace Branding {
std::string aboutBody();
extern const char* const kTagline;
extern const char* const kCreditLine;
extern const char* const kMakerLine;
extern const char* const kCopyrightLine;
}  // namespace Branding
