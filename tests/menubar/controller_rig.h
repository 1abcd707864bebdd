// A controller on an in-memory machine and desktop, with the scan results set by the test.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menu_rows.h"
#include "menubar/status_bar_controller.h"
#include "support/fake_desktop.h"
#include "support/fake_host.h"

namespace menubar_testing {

// "System  %4.1f / %.0f GB used" reads 5.0 of 16 with these counts.
inline void useFiveOfSixteenGB(testing_support::FakeHost& host) {
    host.physicalBytes = 16ull << 30;
    host.memory = platform::MemoryFigures{.memFreeKB = 0, .unevictableKB = 5ull << 20};
}

struct Rig {
    testing_support::FakeHost host;
    testing_support::FakeDesktop desk;
    std::vector<OrvexProcess> rows;           // what every process scan answers
    std::vector<OrvexLaunchAgent> agentRows;  // what every agent scan answers
    int processScans = 0;
    // What every GPU scan answers, and the pids it was last asked about.
    platform::GpuSample gpus;
    std::vector<int32_t> gpuPids;
    // Whether the rows carry their memory parts, as under the extended rules.
    bool memoryParts = false;
    std::shared_ptr<StatusBarController> controller;

    Rig() { useFiveOfSixteenGB(host); }

    StatusBarController& start() {
        StatusBarController::Sources sources;
        sources.scanProcesses = [this](platform::Host&, double minMemMB) {
            EXPECT_EQ(minMemMB, 50.0);
            ++processScans;
            return rows;
        };
        sources.scanAgents = [this](platform::Host&) { return agentRows; };
        sources.scanGpus = [this](platform::Host&, std::span<const int32_t> pids) {
            gpuPids.assign(pids.begin(), pids.end());
            return gpus;
        };
        sources.memoryParts = memoryParts;
        controller = StatusBarController::create(host, desk.desktop(), sources);
        return *controller;
    }

    platform::Menu& menu() { return *controller->rootMenu(); }
    const std::vector<platform::Alert>& alerts() const { return desk.alerts.shown; }

    std::vector<std::string> rootTitles() const {
        std::vector<std::string> out;
        for (const auto& item : controller->rootMenu()->items()) out.push_back(item.title);
        return out;
    }

    // The first item with that title, searched depth-first through submenus; fails the test
    // when there is none.
    const platform::MenuItem& find(const std::string& title) {
        const platform::MenuItem* found = search(*controller->rootMenu(), title);
        if (!found) {
            ADD_FAILURE() << "no menu item titled " << title;
            static const platform::MenuItem none;
            return none;
        }
        return *found;
    }
    bool has(const std::string& title) { return search(*controller->rootMenu(), title) != nullptr; }

    // The item in the submenu of the root row whose title begins with rowPrefix.
    const platform::MenuItem& inRow(const std::string& rowPrefix, const std::string& title) {
        for (const auto& item : controller->rootMenu()->items()) {
            if (item.submenu && item.title.rfind(rowPrefix, 0) == 0)
                for (const auto& sub : item.submenu->items())
                    if (sub.title == title) return sub;
        }
        ADD_FAILURE() << "no item " << title << " under a row " << rowPrefix;
        static const platform::MenuItem none;
        return none;
    }

    void open() {
        controller->menuNeedsUpdate(menu());
        controller->menuWillOpen(menu());
    }
    void close() { controller->menuDidClose(menu()); }

  private:
    static const platform::MenuItem* search(const platform::Menu& m, const std::string& title) {
        for (const auto& item : m.items()) {
            if (item.title == title) return &item;
            if (item.submenu)
                if (const auto* inner = search(*item.submenu, title)) return inner;
        }
        return nullptr;
    }
};

}  // namespace menubar_testing
