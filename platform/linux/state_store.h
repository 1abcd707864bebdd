// The program's own state folder on disk ($XDG_STATE_HOME/orvex, ~/.local/state/orvex).
#pragma once

#include <optional>
#include <string>

#include "platform/pressure_sources.h"

namespace platform::linux_host {

class LiveStateStore : public platform::StateStore {
  public:
    explicit LiveStateStore(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }

    std::optional<std::string> read(const std::string& name) override;
    // Written to a new file beside it, flushed to the disk and renamed over it.
    std::string write(const std::string& name, const std::string& text) override;
    // Renamed to NAME.corrupt (replacing an older one).
    void setAside(const std::string& name) override;

  private:
    std::string folder_;
};

// The folder the environment names: $XDG_STATE_HOME/orvex when that is an absolute path, else
// HOME/.local/state/orvex; empty without either.
std::string stateFolder(const char* xdgStateHome, const char* home);

// The settings file: $XDG_CONFIG_HOME/orvex/orvex.conf when that is an absolute path, else
// HOME/.config/orvex/orvex.conf; empty without either.
std::string settingsFile(const char* xdgConfigHome, const char* home);
// That file's text; absent when there is none or it cannot be read.
std::optional<std::string> settingsText(const char* xdgConfigHome, const char* home);

}  // namespace platform::linux_host
