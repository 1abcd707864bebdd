// Where orvex-top gets one refresh of the machine: the same scan, strip and menu lines the tray
// shows, turned into the screen model's sample. The only file that knows where they come from.
#pragma once

#include <memory>

#include "platform/host.h"
#include "top/screen_model.h"

namespace top_source {

class SampleSource {
  public:
    // `coreRules` recognises processes by the core rules alone.
    SampleSource(platform::Host& host, bool coreRules);
    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    // Scans the machine once.
    top_model::Sample next();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace top_source
