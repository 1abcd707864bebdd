// The commands orvex-top sends: quitting and force-quitting a process, stopping and starting a
// service unit. Each checks that its process is still the one shown and that it is the user's,
// and answers how it went with the message to show.
#pragma once

#include <string>

#include "platform/host.h"
#include "top/screen_model.h"

namespace top_commands {

struct Outcome {
    bool ok = false;
    std::string message;
};

class Commands {
  public:
    virtual ~Commands() = default;
    virtual Outcome run(const top_model::Command& command) = 0;
};

// On the live machine, as the tray carries them out: a process is signalled only while its pid
// still names the process shown and it is the user's; an agent through its own manager.
class LiveCommands : public Commands {
  public:
    explicit LiveCommands(platform::Host& host) : host_(host) {}
    Outcome run(const top_model::Command& command) override;

  private:
    platform::Host& host_;
};

// Under --root the rows come from a fixture tree: their pids name nothing on this machine, so
// no command is sent anywhere.
class NoCommands : public Commands {
  public:
    Outcome run(const top_model::Command& command) override;
};

}  // namespace top_commands
