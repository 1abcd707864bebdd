// What the menu, orvex-menu's report and the status-bar line say of the outlook: the warning,
// the latest kill, the half-hour picture, and nothing new under the core rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/menu_report.h"
#include "app/status_bar_line.h"
#include "collection/sample.h"
#include "menu/menu_composition.h"

namespace {

// The kill times below are read in one zone whatever the machine's.
class OutlookLines : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone) savedZone_ = zone;
        hadZone_ = zone != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadZone_)
            ::setenv("TZ", savedZone_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    bool hadZone_ = false;
    std::string savedZone_;
};

// 2026-03-04 14:02:00 UTC
constexpr int64_t kAt1402 = 1772632920;

std::shared_ptr<const collection::Sample> sample(pressure::Outlook outlook, bool warnings) {
    collection::Readings r;
    r.memory = {21.8, 24.0, 2.2, 0.0};
    r.outlook = std::move(outlook);
    r.warnings = warnings;
    OrvexProcess p;
    p.pid = 10;
    p.startTime = 1;
    p.displayName = "vLLM: Llama 3.1 8B";
    p.memMB = 15000;
    p.labRole = LabRole::inference;
    r.processes = {p};
    return collection::makeSample(std::move(r));
}

pressure::KillRecord kill(int64_t time, std::optional<double> mb) {
    return {time,
            10,
            1u,
            "vLLM: Llama 3.1 8B",
            LabRole::inference,
            mb,
            "vllm.service",
            pressure::KilledBy::kernel};
}

TEST_F(OutlookLines, WarningKillAndPictureInTheSummary) {
    pressure::Outlook tight;
    tight.state = pressure::MemoryState::tight;
    tight.growing = {{10, 1u, "vLLM: Llama 3.1 8B", "", 1228.8, true}};
    tight.recentKills = {kill(kAt1402, 21811.2), kill(kAt1402 - 3600, 100)};
    tight.picture = {
        {kAt1402 - 1790, 0.3, false}, {kAt1402 - 100, 0.95, true}, {kAt1402, 0.91, false}};
    const auto s = sample(tight, true);
    EXPECT_EQ(MenuComposition::outlookLines(*s),
              (std::vector<std::string>{
                  "Memory is tight: 21.8 of 24 GB, vLLM: Llama 3.1 8B growing 1.2 GB in 10 min",
                  "Ended by the kernel (out of memory) 14:02 \u2014 vLLM: Llama 3.1 8B, 21.3 GB"}));
    const auto summary =
        MenuComposition::summaryTitles(MenuComposition::compose(*s, std::nullopt).items);
    ASSERT_GE(summary.size(), 3u);
    // The picture first, under the strip: 30 cells, the kill marked in its minute.
    EXPECT_EQ(summary.front(), "Last 30 min  \u2583" + std::string(27, ' ') + "\u00D7\u2588");
    EXPECT_EQ(summary[summary.size() - 2], MenuComposition::outlookLines(*s)[0]);

    // Critical, nothing growing; a kill of another day has its date.
    pressure::Outlook critical;
    critical.state = pressure::MemoryState::critical;
    critical.recentKills = {kill(kAt1402 - 86400 * 2, std::nullopt)};
    critical.picture = {{kAt1402, 0.99, false}};
    EXPECT_EQ(MenuComposition::outlookLines(*sample(critical, true)),
              (std::vector<std::string>{
                  "Memory is critical: 21.8 of 24 GB",
                  "Ended by the kernel (out of memory) Mar  2 14:02 \u2014 vLLM: Llama 3.1 8B"}));
    // Growth alone, while memory is fine, is still said.
    pressure::Outlook growing;
    growing.growing = tight.growing;
    EXPECT_EQ(MenuComposition::outlookLines(*sample(growing, true)),
              std::vector<std::string>{"vLLM: Llama 3.1 8B growing 1.2 GB in 10 min"});
    EXPECT_TRUE(MenuComposition::outlookLines(*sample({}, true)).empty());
    EXPECT_FALSE(MenuComposition::pictureLine(critical).has_value());  // one point is now
}

TEST_F(OutlookLines, TheCoreRulesKeepEveryOutputAsItWas) {
    pressure::Outlook tight;
    tight.state = pressure::MemoryState::critical;
    tight.recentKills = {kill(kAt1402, 2000)};
    tight.picture = {{kAt1402 - 60, 0.5, true}, {kAt1402, 0.9, false}};
    const auto shown = sample(tight, true), kept = sample(tight, false), calm = sample({}, false);
    auto titles = [](const collection::Sample& s) {
        std::vector<std::string> out;
        for (const auto& item : MenuComposition::compose(s, std::nullopt).items)
            out.push_back(item.title);
        return out;
    };
    EXPECT_EQ(titles(*kept), titles(*calm));
    EXPECT_NE(titles(*shown), titles(*calm));

    const auto line = status_bar::barLine(status_bar::barInput(*shown));
    EXPECT_EQ(line["class"], nlohmann::ordered_json::array({"red", "critical"}));
    EXPECT_NE(line["tooltip"].get<std::string>().find("Memory is critical: 21.8 of 24 GB"),
              std::string::npos);
    EXPECT_EQ(status_bar::barLine(status_bar::barInput(*kept))["class"], "red");
    EXPECT_EQ(status_bar::barLine(status_bar::barInput(*kept)),
              status_bar::barLine(status_bar::barInput(*calm)));

    const auto menu = MenuComposition::compose(*kept, std::nullopt);
    const auto model = nlohmann::json::parse(menu_report::modelJson(*kept, menu, nullptr));
    EXPECT_FALSE(model.contains("recentKills"));
    const auto full = nlohmann::json::parse(
        menu_report::modelJson(*shown, MenuComposition::compose(*shown, std::nullopt), nullptr));
    ASSERT_EQ(full["recentKills"].size(), 1u);
    EXPECT_EQ(full["recentKills"][0], nlohmann::json({{"time", kAt1402},
                                                      {"pid", 10},
                                                      {"displayName", "vLLM: Llama 3.1 8B"},
                                                      {"labRole", "inference"},
                                                      {"memMB", 2000.0},
                                                      {"unit", "vllm.service"},
                                                      {"by", "kernel"}}));
    EXPECT_EQ(full["memoryState"]["state"], "critical");
    EXPECT_EQ(full["history"].size(), 2u);
    EXPECT_EQ(full["history"][1], nlohmann::json({{"time", kAt1402}, {"pressure", 0.9}}));
}

}  // namespace
