// The product's identity texts: the About body and its lines.
#include "menubar/branding.h"

#include <string>

namespace Branding {

const char* const kTagline = "See everything. Control everything.";
const char* const kCreditLine = "Developed by K-VORN";
const char* const kMakerLine = "K-VORN Labs (K-VORN)";
const char* const kCopyrightLine = "\u00A9 2026 K-VORN. All rights reserved.";

namespace {
// What the program does, framed by the blank lines that set it apart from tagline and credits.
constexpr const char* kSummaryLine =
    "\n\n"
    "Menu bar process manager with a live color-coded memory pressure strip.\n";
constexpr const char* kScaleLine = "Same scale as Activity Monitor. Names match the graph.\n\n";
constexpr const char* kLinuxScaleLine =
    "Sizes are each process's own memory in RAM and swap. Names match the graph.\n\n";
constexpr const char* kSpotsLines =
    "Spots model servers, agents, and fine-tunes (LoRA, SFT, Unsloth, \u2026)\n"
    "from live process signals \u2014 not a fixed app list.\n\n";
}  // namespace

std::string aboutBody(bool linuxWords) {
    return std::string(kTagline) + kSummaryLine + (linuxWords ? kLinuxScaleLine : kScaleLine) +
           kSpotsLines + kCreditLine + "\n" + kMakerLine + "\n" + kCopyrightLine;
}

}  // namespace Branding
