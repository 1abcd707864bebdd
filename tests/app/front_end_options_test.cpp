// The tray program's options, and the scripts that start the programs: an option meant for the
// terminal front end must reach it, never silently start the tray.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using app_tests::runProgram;
using app_tests::RunResult;

using Environment = std::map<std::string, std::optional<std::string>>;

#ifdef ORVEX_BINARY
// Read before anything looks at the display: the same answer with no display at all, on a
// screen without a tray, and with a display that cannot be reached (which would abort inside Qt
// if it were tried first).
TEST(OrvexOptions, AnsweredBeforeAnyDisplayIsLookedAt) {
    testing_support::ScratchDir folder("orvex-opts");
    const Environment displays[] = {
        {{"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"QT_QPA_PLATFORM", std::nullopt}},
        {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}},
        {{"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}},
    };
    for (const auto& environment : displays) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"},
                                                     {"--bogus"},
                                                     {"--root", "/"},
                                                     {"-x"},
                                                     {"extra"},
                                                     {"--help", "--bogus"}}) {
            SCOPED_TRACE(args[0]);
            RunResult run = runProgram(ORVEX_BINARY, args, folder.path(), environment, 30);
            if (args[0] == "--help") {
                EXPECT_EQ(run.status, 0) << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
            EXPECT_TRUE(run.err.starts_with("orvex: unknown option " + args[0] + "\n")) << run.err;
            EXPECT_NE(run.err.find("usage: orvex "), std::string::npos) << run.err;
        }
        RunResult help = runProgram(ORVEX_BINARY, {"--help"}, folder.path(), environment, 30);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(help.out.starts_with("usage: orvex ")) << help.out;
        EXPECT_TRUE(help.err.empty()) << help.err;
        RunResult version = runProgram(ORVEX_BINARY, {"--version"}, folder.path(), environment, 30);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, std::string("orvex ") + ORVEX_VERSION + "\n");
    }
    // No option and no display: the display check still speaks, with its own status.
    RunResult none = runProgram(ORVEX_BINARY, {}, folder.path(), displays[0], 30);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no display"), std::string::npos) << none.err;
}
#endif

void writeFile(const fs::path& path, const std::string& content, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable) fs::permissions(path, fs::perms::owner_all);
}

// A copy of the source tree's script in a scratch tree, beside stand-ins for what it calls, so
// that it runs without installing or building anything and cannot touch the real tree.
void copyScript(const std::string& name, const fs::path& tree) {
    fs::create_directories(tree / "scripts");
    fs::copy_file(fs::path(ORVEX_SOURCE_DIR) / "scripts" / name, tree / "scripts" / name);
}

TEST(RunScript, OptionsOfTheTerminalFrontEndReachIt) {
    testing_support::ScratchDir folder("orvex-run");
    const fs::path tree = folder.path() / "src";
    copyScript("run.sh", tree);
    writeFile(tree / "scripts/setup.sh", "exit 0\n");
    writeFile(tree / "scripts/build.sh", "exit 0\n");
    writeFile(tree / "build/app/orvex", "#!/bin/sh\necho tray \"$@\"\n", true);
    writeFile(tree / "build/app/orvex-menu", "#!/bin/sh\necho menu \"$@\"\n", true);

    const Environment desktop{
        {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", std::nullopt}, {"BUILD_DIR", std::nullopt}};
    const Environment wayland{
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}, {"BUILD_DIR", std::nullopt}};
    const Environment terminal{
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"BUILD_DIR", std::nullopt}};
    const struct {
        const char* name;
        Environment environment;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"desktop, JSON", desktop, {"--json"}, "menu --json\n"},
        {"desktop, a root", desktop, {"--root", "/srv/m"}, "menu --root /srv/m\n"},
        {"desktop, a root in one", desktop, {"--root=/srv/m"}, "menu --root=/srv/m\n"},
        {"wayland, JSON", wayland, {"--json"}, "menu --json\n"},
        {"desktop, nothing", desktop, {}, "tray\n"},
        {"desktop, version", desktop, {"--version"}, "tray --version\n"},
        {"terminal, nothing", terminal, {}, "menu\n"},
        {"terminal, JSON", terminal, {"--json"}, "menu --json\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{(tree / "scripts/run.sh").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = runProgram("/bin/bash", args, folder.path(), c.environment, 30);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(RenderMenuScript, WritesOutsideTheSourceTreeUnlessTold) {
    testing_support::ScratchDir folder("orvex-render");
    const fs::path tree = folder.path() / "src";
    copyScript("render-menu.sh", tree);
    copyScript("menu_scene.py", tree);  // the scene the script renders by default
    writeFile(tree / "docs/menu.png", "tracked picture");
    const std::string renderer = "#!/bin/sh\nprintf rendered > \"$1\"\n";
    writeFile(tree / "build/app/orvex-render-menu", renderer, true);
    writeFile(folder.path() / "other/app/orvex-render-menu", renderer, true);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> buildDir;
        fs::path written;
    } cases[] = {
        {"no argument", {}, std::nullopt, tree / "build/menu.png"},
        {"build folder from the environment",
         {},
         (folder.path() / "other").string(),
         folder.path() / "other/menu.png"},
        {"a path given",
         {(folder.path() / "pictures/m.png").string()},
         std::nullopt,
         folder.path() / "pictures/m.png"},
        {"the README picture, by name",
         {(tree / "docs/menu.png").string()},
         std::nullopt,
         tree / "docs/menu.png"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{(tree / "scripts/render-menu.sh").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run =
            runProgram("/bin/bash", args, folder.path(), {{"BUILD_DIR", c.buildDir}}, 30);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(app_tests::readWhole(c.written), "rendered") << c.name;
        EXPECT_EQ(run.out, "wrote " + c.written.string() + "\n") << c.name;
        if (c.written != tree / "docs/menu.png") {
            EXPECT_EQ(app_tests::readWhole(tree / "docs/menu.png"), "tracked picture") << c.name;
        }
        fs::remove(c.written);
    }
}

}  // namespace
