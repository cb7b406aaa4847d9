// Page log lines and start signals, window resizing, opening with the default program,
// revealing files, and the shortcut pause.
#include <sys/stat.h>

#include "fixture.h"
#include "settings/shell_commands.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

// An opener stand-in that writes its arguments, one per line, to a file.
struct RecordingOpener {
    fs::path dir = fresh_dir("opener");
    fs::path script = dir / "opener.sh";
    fs::path out = dir / "args.txt";
    RecordingOpener() {
        spit(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + out.string() + "\"\n");
        fs::permissions(script, fs::perms::owner_all);
        set_opener_command({script.string()});
    }
    ~RecordingOpener() { set_opener_command({}); }
    // The arguments of the last run, waiting up to 5 s for it.
    std::optional<std::string> wait_args() {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(out)) {
                auto text = slurp(out);
                fs::remove(out);
                return text;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    bool nothing_started() {
        std::this_thread::sleep_for(300ms);
        return !fs::exists(out);
    }
};

}  // namespace

TEST(ShellCommands, FrontendLogRecordsThePagesStartSignals) {
    App app("frontend");
    struct Case {
        std::string text;
        bool settings;
        bool editor;
    };
    for (const auto& c : std::vector<Case>{{"[Boot] #/settings js-start 3", true, false},
                                           {"[Boot] #/settings js-end", false, false},
                                           {"[Boot] #/zoom-export?job=3 js-start", false, true},
                                           {"[Boot] #/zoom-export js-start-late", false, false},
                                           {"plain line", false, false}}) {
        settings_page_started_ms = 0;
        editor_page_started_ms = 0;
        LogCapture log("cmd_settings");
        ASSERT_TRUE(app.call("frontend_log", {{"payload", c.text}}).has_value());
        EXPECT_EQ(settings_page_started_ms.load() > 0, c.settings) << c.text;
        EXPECT_EQ(editor_page_started_ms.load() > 0, c.editor) << c.text;
        EXPECT_EQ(log.count("[Frontend] " + c.text), 1);
    }
}

TEST(ShellCommands, ResizeWindowTakesTheCallersWindowAndClamps) {
    App app("resize");
    app.open_window("zoom-export");
    struct Case {
        Json payload;
        std::pair<std::uint32_t, std::uint32_t> size;
    };
    for (const auto& c : std::vector<Case>{{Json::array({1024.7, 640}), {1024, 640}},
                                           {Json::array({-5}), {0, 600}},
                                           {Json("text"), {800, 600}},
                                           {Json::array(), {800, 600}},
                                           {Json::array({"a", 700}), {800, 700}},
                                           {Json::array({1e12, 1}), {4294967295u, 1}}})
        EXPECT_EQ(resize_request(c.payload), c.size) << c.payload.dump();
    ASSERT_TRUE(app.call("resize_window", {{"payload", {1024.7, 640}}}, "zoom-export").has_value());
    auto w = app.shell.window("zoom-export");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->width, 1024);
    EXPECT_EQ(w->height, 640);
}

TEST(ShellCommands, OpenExternalStartsTheOpenerWithOneArgumentOnlyForSafeTargets) {
    App app("open");
    RecordingOpener opener;
    const fs::path doc = opener.dir / "notes.txt";
    spit(doc, "x");
    for (std::string target : {std::string("https://example.com/a?b=1&c=\"2\";$(id)"), std::string("mailto:me@example.com"),
                               doc.string(), opener.dir.string()}) {
        ASSERT_TRUE(app.call("open_external", {{"payload", target}}).has_value());
        EXPECT_EQ(opener.wait_args(), target + "\n") << target;
    }
    for (std::string target : {std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
                               std::string("notes.txt"), opener.script.string(), std::string("/no/such/file"),
                               std::string("https://"), std::string("")}) {
        ASSERT_TRUE(app.call("open_external", {{"payload", target}}).has_value()) << target;
        EXPECT_TRUE(opener.nothing_started()) << target;
    }
}

TEST(ShellCommands, RevealOpensTheFolderOfAFileOrItsNearestExistingParent) {
    App app("reveal");
    RecordingOpener opener;
    const fs::path file = opener.dir / "clip.mp4";
    spit(file, "x");
    struct Case {
        std::string path;
        std::optional<fs::path> folder;
    };
    for (const auto& c : std::vector<Case>{{file.string(), opener.dir},
                                           {opener.dir.string(), opener.dir},
                                           {(opener.dir / "deleted.mp4").string(), opener.dir}}) {
        ASSERT_TRUE(app.call("reveal_in_explorer", {{"path", c.path}}).has_value());
        EXPECT_EQ(opener.wait_args(), c.folder->string() + "\n") << c.path;
    }
    LogCapture log("cmd_settings");
    ASSERT_TRUE(app.call("reveal_in_explorer", {{"path", "/no/such/drive/file.mp4"}}).has_value());
    EXPECT_TRUE(opener.nothing_started());
    EXPECT_EQ(log.count("[Reveal] path not found, nothing to show: /no/such/drive/file.mp4"), 1);
}

TEST(ShellCommands, PauseAndResumeShortcuts) {
    App app("shortcuts", Json{{"shortcuts", {{"toggleDailyMode", "Ctrl+Shift+D"}, {"startSnip", "bogus+"}}}});
    std::vector<std::pair<std::string, std::string>> registered;
    int unregistered = 0;
    set_shortcut_control(
        {[&]() -> Result<void> {
             ++unregistered;
             return {};
         },
         [](const Json& settings) {
             std::vector<ShortcutRow> rows;
             for (const auto& [k, v] : settings["shortcuts"].items()) rows.push_back({k, v.get<std::string>()});
             rows.push_back({"magnifierZoom", ""});
             rows.push_back({"markMoment", "Super+Alt+Z"});
             return rows;
         },
         [&](const std::string& action, const std::string& chord) -> std::pair<ChordRegistration, std::string> {
             if (chord.ends_with("+")) return {ChordRegistration::Unparsable, ""};
             if (action == "markMoment") return {ChordRegistration::Failed, "held by another program"};
             registered.emplace_back(action, chord);
             return {ChordRegistration::Registered, ""};
         }});
    LogCapture log("cmd_settings");
    ASSERT_TRUE(app.call("pause_shortcuts").has_value());
    ASSERT_TRUE(app.call("pause_shortcuts").has_value());
    EXPECT_EQ(unregistered, 2);
    EXPECT_EQ(log.count("[Shortcut] All shortcuts paused (unregistered)"), 2);
    ASSERT_TRUE(app.call("resume_shortcuts").has_value());
    EXPECT_EQ(registered, (std::vector<std::pair<std::string, std::string>>{{"toggleDailyMode", "ctrl+shift+d"}}));
    EXPECT_EQ(log.count("[Shortcut] Failed to re-register 'markMoment': held by another program"), 1);
    EXPECT_EQ(log.count("[Shortcut] Resumed: 1 shortcuts re-registered"), 1);
    set_shortcut_control({});
}
