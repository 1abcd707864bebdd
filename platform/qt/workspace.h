// Opening applications, finding the program's resources and ending the program, on a Linux
// desktop.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform::qt {

class QtWorkspace : public Workspace {
  public:
    // `resourceDirs` are searched after <executable dir>/../share/orvex and
    // <executable dir>/resources.
    explicit QtWorkspace(std::vector<std::string> resourceDirs = {});

    // The system monitor's bundle path opens the desktop's own system monitor; any other path
    // that exists is handed to the desktop. Failures are not reported.
    void openApplication(const std::string& path) override;
    bool fileExists(const std::string& path) override;
    std::optional<std::string> resourcePath(const std::string& name,
                                            const std::string& extension) override;
    bool loadsAsImage(const std::string& path) override;
    void terminateApplication() override;

    // The first of the known system monitors found on PATH, empty when there is none.
    static std::string systemMonitorProgram();
    std::vector<std::string> resourceDirectories() const;

  private:
    std::vector<std::string> extraDirs_;
};

using platform::kActivityMonitorPath;

}  // namespace platform::qt
