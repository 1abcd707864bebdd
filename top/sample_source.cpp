#include "top/sample_source.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "collection/collector.h"
#include "memory/process_color.h"
#include "menu/menu_composition.h"
#include "platform/text.h"

namespace top_source {

namespace {

top_model::Rgb rgbOf(const platform::Color& color) {
    const platform::Color::Rgb8 c = color.rgb8();
    return {static_cast<uint8_t>(c.red), static_cast<uint8_t>(c.green),
            static_cast<uint8_t>(c.blue)};
}

// The parent pid from /proc/PID/stat (the field after the state, past the name's last ")"),
// 0 when it cannot be read.
int32_t parentOf(const std::string& root, int32_t pid) {
    std::ifstream in(platform::text::underRoot(root, "/proc/" + std::to_string(pid) + "/stat"));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent <= 0 || parent > INT32_MAX) return 0;
    return static_cast<int32_t>(parent);
}

}  // namespace

struct SampleSource::Impl {
    std::string root;
    collection::Collector collector;
};

SampleSource::SampleSource(platform::Host& host, std::string root, bool coreRules)
    : impl_(new Impl{std::move(root),
                     collection::Collector(
                         host,
                         // Rows keep their start times: a command checks it is the same process.
                         collection::liveSources(coreRules ? ProcessScanner::RuleSet::core
                                                           : ProcessScanner::RuleSet::extended,
                                                 ProcessScanner::Identities::pinned))}) {}

SampleSource::~SampleSource() = default;

top_model::Sample SampleSource::next() {
    const std::shared_ptr<const collection::Sample> refresh = impl_->collector.collect();
    const collection::Sample& in = *refresh;

    top_model::Sample sample;
    // The menu's own lines and strip, so both read the same.
    const MenuComposition::Composition menu = MenuComposition::compose(in, std::nullopt);
    sample.summaryLines = MenuComposition::summaryTitles(menu.items);
    if (menu.pressureView) {
        for (const auto& s : menu.pressureView->segments)
            sample.strip.push_back(
                {s.fraction, s.color ? rgbOf(*s.color) : top_model::Rgb{128, 128, 128}, s.label});
    }
    sample.pressure = in.pressure;
    sample.linuxWords = in.memoryParts;
    sample.band = rgbOf(MemoryPressureView::bandColor(in.pressure));

    for (const OrvexProcess* p : in.byMemory) {
        sample.processes.push_back(*p);
        const platform::ColorRef color = ProcessColor::color(*p);
        sample.colors.push_back(color ? rgbOf(*color) : top_model::Rgb{128, 128, 128});
        sample.parents.push_back(parentOf(impl_->root, p->pid));
    }
    sample.agents = in.agents;
    return sample;
}

}  // namespace top_source
