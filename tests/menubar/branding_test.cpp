#include "menubar/branding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    if (!text.empty() && text.back() == '\n') out.push_back("");
    return out;
}

TEST(Branding, AboutBodyReadsLineByLine) {
    const std::string body = Branding::aboutBody();
    EXPECT_EQ(lines(body),
              (std::vector<std::string>{
                  "See everything. Control everything.",
                  "",
                  "Menu bar process manager with a live color-coded memory pressure strip.",
                  "Same scale as Activity Monitor. Names match the graph.",
                  "",
                  "Spots model servers, agents, and fine-tunes (LoRA, SFT, Unsloth, \u2026)",
                  "from live process signals \u2014 not a fixed app list.",
                  "",
                  "Developed by K-VORN",
                  Branding::kMakerLine,
                  Branding::kCopyrightLine,
              }));
    EXPECT_NE(body.back(), '\n');
    // Between the tagline and the credit line: the fixed description of 253 bytes.
    const std::string tagline = Branding::kTagline;
    const std::size_t credit = body.find(Branding::kCreditLine);
    ASSERT_NE(credit, std::string::npos);
    EXPECT_EQ(credit - tagline.size(), 253u);
    EXPECT_EQ(std::string(Branding::kMakerLine).find("(K-VORN)") != std::string::npos, true);
}

TEST(Branding, OnLinuxTheScaleLineSaysWhatTheFiguresAre) {
    const std::vector<std::string> design = lines(Branding::aboutBody(false));
    const std::vector<std::string> linux = lines(Branding::aboutBody(true));
    ASSERT_EQ(linux.size(), design.size());
    for (std::size_t i = 0; i < design.size(); ++i) {
        if (design[i] == "Same scale as Activity Monitor. Names match the graph.")
            EXPECT_EQ(
                linux[i],
                "Sizes are each process's own memory in RAM and swap. Names match the graph.");
        else
            EXPECT_EQ(linux[i], design[i]);
    }
    EXPECT_EQ(Branding::aboutBody(), Branding::aboutBody(false));
}

}  // namespace
