#include "commands/command.h"

#include <any>
#include <utility>
#include <vector>

namespace commands {

namespace {

// What each kind acts on, as a variant index of Target.
enum class Acts { nothing = 0, process = 1, agent = 2, label = 3 };

struct KindRow {
    Kind kind;
    std::string_view action;
    Acts acts;
};

constexpr KindRow kKinds[] = {
    {Kind::quitProcess, "quitProcess:", Acts::process},
    {Kind::forceQuitProcess, "forceProcess:", Acts::process},
    {Kind::showDetails, "showDetails:", Acts::process},
    {Kind::stopAgent, "unloadAgent:", Acts::agent},
    {Kind::stopAgentByLabel, "unloadByLabel:", Acts::label},
    {Kind::startAgent, "loadAgent:", Acts::agent},
    {Kind::openDockerHelp, "openDockerHelp", Acts::nothing},
    {Kind::refreshNow, "refreshNow", Acts::nothing},
    {Kind::openActivityMonitor, "openAM", Acts::nothing},
    {Kind::about, "about", Acts::nothing},
    {Kind::toggleStartAtLogin, "toggleStartAtLogin", Acts::nothing},
    {Kind::quitApp, "quitApp", Acts::nothing},
};

const KindRow* rowOf(Kind kind) {
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace

std::string_view actionName(Kind kind) {
    const KindRow* row = rowOf(kind);
    return row ? row->action : std::string_view();
}

platform::MenuItem menuItem(std::string title, const Command& command) {
    std::any represented;
    if (const OrvexProcess* p = command.process()) represented = *p;
    if (const OrvexLaunchAgent* a = command.agent()) represented = *a;
    if (const std::string* label = command.label()) represented = *label;
    return platform::MenuItem::command(std::move(title), std::string(actionName(command.kind)),
                                       std::move(represented));
}

std::optional<Command> fromMenuItem(const platform::MenuItem& item) {
    if (item.action.empty()) return std::nullopt;
    for (const KindRow& row : kKinds) {
        if (row.action != item.action) continue;
        const std::any& r = item.represented;
        switch (row.acts) {
            case Acts::nothing:
                return Command::plain(row.kind);
            case Acts::process:
                if (const auto* p = std::any_cast<OrvexProcess>(&r)) return Command{row.kind, *p};
                return std::nullopt;
            case Acts::agent:
                if (const auto* a = std::any_cast<OrvexLaunchAgent>(&r))
                    return Command{row.kind, *a};
                return std::nullopt;
            case Acts::label:
                if (const auto* label = std::any_cast<std::string>(&r))
                    return Command{row.kind, *label};
                return std::nullopt;
        }
    }
    return std::nullopt;
}

bool sameRows(const std::vector<platform::MenuItem>& a, const std::vector<platform::MenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const platform::MenuItem& x = a[i];
        const platform::MenuItem& y = b[i];
        if (x.title != y.title || x.enabled != y.enabled || x.separator != y.separator ||
            x.action != y.action || x.swatch != y.swatch || x.toolTip != y.toolTip ||
            !x.view != !y.view || x.viewText != y.viewText || x.checked != y.checked ||
            !x.submenu != !y.submenu)
            return false;
        if (x.represented.has_value() || y.represented.has_value()) {
            const std::optional<Command> cx = fromMenuItem(x), cy = fromMenuItem(y);
            if (!cx || !cy || cx->kind != cy->kind || cx->target != cy->target) return false;
        }
        if (x.submenu && !sameRows(x.submenu->items(), y.submenu->items())) return false;
    }
    return true;
}

}  // namespace commands
