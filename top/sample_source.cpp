#include "top/sample_source.h"

#include "collection/collector.h"
#include "memory/process_color.h"
#include "menu/menu_composition.h"

namespace top_source {

namespace {

top_model::Rgb rgbOf(const platform::Color& color) {
    const platform::Color::Rgb8 c = color.rgb8();
    return {static_cast<uint8_t>(c.red), static_cast<uint8_t>(c.green),
            static_cast<uint8_t>(c.blue)};
}

}  // namespace

struct SampleSource::Impl {
    collection::Collector collector;
};

SampleSource::SampleSource(platform::Host& host, bool coreRules)
    : impl_(new Impl{collection::Collector(
          host,
          // Rows keep their start times: a command checks it is the same process.
          collection::liveSources(
              coreRules ? ProcessScanner::RuleSet::core : ProcessScanner::RuleSet::extended,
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
        // Through processes that are not rows: a small launcher still holds its job together.
        sample.parents.push_back(in.listedParentOf(p->pid));
    }
    sample.agents = in.agents;
    return sample;
}

}  // namespace top_source
