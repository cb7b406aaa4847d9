#include <gtest/gtest.h>

#include "app/shortcuts.h"
#include "kernel/app_state.h"
#include "platform/headless_shell.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using test::LogCapture;

namespace {

struct Recorder final : ShortcutRegistrar {
    std::vector<platform::KeyChord> chords;
    std::optional<std::string> refuse_key;  // keysym name the "other program" holds
    Result<void> register_chord(const platform::KeyChord& chord) override {
        if (refuse_key && chord.key == *refuse_key) return fail("BadAccess: the chord is grabbed by another client");
        chords.push_back(chord);
        return {};
    }
    void unregister_all() override { chords.clear(); }
};

platform::KeyChord chord(std::string_view text) {
    auto c = parse_chord(text);
    EXPECT_TRUE(c.has_value()) << text;
    return c ? *c : platform::KeyChord{};
}

class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::fresh_dir("shortcuts");
        state = std::make_unique<AppState>(dir / "settings.json", dir, Json::object());
        handle = AppHandle{&shell, state.get()};
        install_app(handle);
        for (const char* label : {"settings", "background"}) {
            platform::WindowOptions o;
            o.label = label;
            ASSERT_TRUE(shell.create_window(o));
        }
        set_shortcut_services({});
    }
    void TearDown() override {
        set_shortcut_services({});
        install_app({});
    }
    void set_shortcuts(Json shortcuts) {
        state->update_settings([&](Json& doc) { doc["shortcuts"] = std::move(shortcuts); });
    }
    void press(std::string_view text, bool pressed = true) {
        on_global_shortcut(handle, {chord(text), 0, pressed});
    }
    std::vector<std::pair<std::string, Json>> heard(const std::string& label = "settings") {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : shell.events_received(label)) out.emplace_back(e.event, e.payload);
        shell.clear_events_received(label);
        return out;
    }

    std::filesystem::path dir;
    platform::HeadlessShell shell;
    std::unique_ptr<AppState> state;
    AppHandle handle;
};

using Events = std::vector<std::pair<std::string, Json>>;

}  // namespace

TEST(ShortcutTable, EffectiveChords) {
    auto defaults = effective_shortcuts(Json::object());
    ASSERT_EQ(defaults.size(), 21u);
    EXPECT_EQ(defaults.front(), (ShortcutRow{"toggleDailyMode", "Ctrl+Shift+D"}));
    EXPECT_EQ(defaults[18], (ShortcutRow{"magnifierZoom", ""}));
    EXPECT_EQ(defaults.back(), (ShortcutRow{"markMoment", "Super+Alt+Z"}));

    struct Case {
        Json shortcuts;
        std::string action;
        std::string chord;
    };
    const std::vector<Case> cases = {
        {{{"toggleLiveZoom", "ALT+Z"}}, "toggleLiveZoom", "Alt+M"},
        {{{"toggleLiveZoom", "Alt+X"}}, "toggleLiveZoom", "Alt+X"},
        {{{"toggleTrail", ""}}, "toggleTrail", "Alt+T"},
        {{{"toggleTrail", 5}}, "toggleTrail", "Alt+T"},
        {{{"magnifierZoom", "Alt+W"}}, "magnifierZoom", "Alt+W"},
        {Json::array({"Alt+W"}), "toggleTrail", "Alt+T"},
    };
    for (const auto& c : cases) {
        auto rows = effective_shortcuts(Json{{"shortcuts", c.shortcuts}});
        auto it = std::find_if(rows.begin(), rows.end(), [&](const ShortcutRow& r) { return r.action == c.action; });
        ASSERT_NE(it, rows.end());
        EXPECT_EQ(it->chord, c.chord) << c.shortcuts.dump();
    }
    EXPECT_EQ(effective_shortcuts(Json::array()).size(), 21u);
}

TEST(ShortcutTable, ChordTexts) {
    EXPECT_EQ(chord("ctrl+shift+d"), chord("Ctrl+Shift+D"));
    EXPECT_EQ(platform::chord_id(chord("CTRL+SHIFT+D")), platform::chord_id(chord("Ctrl+Shift+D")));
    EXPECT_NE(platform::chord_id(chord("Ctrl+D")), platform::chord_id(chord("Ctrl+Shift+D")));
    EXPECT_EQ(chord("Ctrl+`").key, "grave");
    EXPECT_EQ(chord("Super+Alt+Z").modifiers, platform::kModSuper | platform::kModAlt);
    for (std::string_view bad : {"", "Ctrl+Alt", "ctrl++", "Alt+Q+W", "Ctrl+NoSuchKey", "+D"}) {
        EXPECT_FALSE(parse_chord(bad).has_value()) << bad;
    }
    EXPECT_TRUE(is_modifier_only_chord("Ctrl+Alt"));
    EXPECT_TRUE(is_modifier_only_chord("META+shift"));
    EXPECT_FALSE(is_modifier_only_chord("Ctrl+Alt+D"));
}

TEST_F(Shortcuts, RegistrationSkipsAndReports) {
    LogCapture log("shortcuts");
    Recorder defaults;
    EXPECT_EQ(register_global_shortcuts(handle, defaults), 21);
    EXPECT_EQ(defaults.chords.back(), chord("ctrl+alt+d"));
    EXPECT_TRUE(log.contains("[Shortcut] Registered 21 global shortcuts from settings"));

    set_shortcuts({{"toggleCursor", "Ctrl+Alt+D"}, {"magnifierZoom", "Ctrl+Alt"}, {"toggleTrail", "Alt+D"},
                   {"toggleArrow", "Alt+Nope"}});
    Recorder refusing;
    refusing.refuse_key = "z";  // markMoment's key is held by another program
    const int count = register_global_shortcuts(handle, refusing);
    EXPECT_TRUE(log.contains("[Shortcut] Skipping modifier-only combo for 'magnifierZoom': 'Ctrl+Alt' (handled by mouse hook)"));
    EXPECT_TRUE(log.contains("[Shortcut] Invalid shortcut string for 'toggleArrow': 'Alt+Nope'"));
    EXPECT_EQ(log.count("already registered by another action"), 2);  // toggleTrail (toggleDrag's Alt+D) and layout
    EXPECT_TRUE(log.contains("for 'layout' (already registered by another action)"));
    EXPECT_TRUE(log.contains("for markMoment (may conflict with another app)"));
    EXPECT_EQ(count, static_cast<int>(refusing.chords.size()));
    EXPECT_EQ(count, 21 - 1 /*arrow*/ - 1 /*trail dup*/ - 1 /*layout dup*/ - 1 /*refused*/);
    const Events expected = {{"hotkey-register-failed",
                              Json{{"action", "markMoment"}, {"key", platform::chord_id(chord("Super+Alt+Z"))}}}};
    EXPECT_EQ(heard("settings"), expected);
    EXPECT_EQ(heard("background"), expected);

    Recorder resumed;  // resume registers the table rows only
    register_global_shortcuts(handle, resumed, false);
    EXPECT_EQ(std::count(resumed.chords.begin(), resumed.chords.end(), chord("ctrl+alt+d")), 1);  // toggleCursor's
}

TEST_F(Shortcuts, PressesPerformTheirActions) {
    LogCapture log("shortcuts");
    press("Alt+D", false);
    EXPECT_TRUE(heard().empty()) << "releases do nothing";

    press("alt+d");
    press("Alt+C");
    press("Alt+T");
    press("Ctrl+`");
    press("Alt+2");
    press("Alt+8");
    press("Ctrl+Shift+S");
    press("Alt+Q");
    EXPECT_EQ(heard(), (Events{{"toggle-drag-effect", nullptr},
                               {"toggle-cursor", nullptr},
                               {"toggle-trail", nullptr},
                               {"toggle-drawing-mode", nullptr},
                               {"toggle-drag-style", "reading-guide"},
                               {"toggle-drag-style", "pixel"},
                               {"start-snip", nullptr},
                               {"toggle-radial-menu", Json{{"x", 0}, {"y", 0}}}}));
    EXPECT_TRUE(log.contains("[Shortcut] toggleDrag triggered"));

    press("Ctrl+Alt+D");
    press("Ctrl+Alt+D");
    EXPECT_EQ(heard(), (Events{{"force-interactive", true}, {"force-interactive", false}}));

    heard("background");
    press("Ctrl+Shift+F9");
    EXPECT_EQ(heard("background"), (Events{{"toggle-screen-record", nullptr}}));
    EXPECT_TRUE(log.contains("[Shortcut] Active windows when toggling record: [\"settings\", \"background\"]"));

    press("Super+Alt+Z");  // no mark can be made: nothing is emitted
    EXPECT_TRUE(heard().empty());

    // A chord changed in the settings stops matching at once.
    set_shortcuts({{"toggleDrag", "Alt+W"}});
    press("Alt+D");
    EXPECT_TRUE(heard().empty());
    EXPECT_TRUE(log.contains("[Shortcut] Unknown shortcut pressed: id="));
    press("ALT+W");
    EXPECT_EQ(heard(), (Events{{"toggle-drag-effect", nullptr}}));
}

TEST_F(Shortcuts, ActionsThatUseOtherModules) {
    bool magnifier = false;
    Json started;
    ShortcutServices s;
    s.magnifier_running = [&] { return magnifier; };
    s.start_magnifier = [&](double size, double zoom, const std::string& shape) {
        magnifier = true;
        started = Json{size, zoom, shape};
    };
    s.stop_magnifier = [&] { magnifier = false; };
    s.last_cursor_position = [] { return std::pair{-5, 1200}; };
    s.add_live_mark = [] { return std::optional<double>(1700000000.25); };
    bool lens = false;
    s.toggle_live_zoom_lens = [&] { return lens = !lens; };
    set_shortcut_services(s);
    state->update_settings([](Json& doc) {
        doc["magnifierSize"] = 640.0;
        doc["magnifierShape"] = 3;  // not a string: the default shape
    });

    press("Alt+1");
    EXPECT_TRUE(magnifier);
    EXPECT_EQ(started, (Json{640.0, 2.0, "rect"}));
    press("Alt+3");  // another style stops the magnifier first
    EXPECT_FALSE(magnifier);
    press("Alt+1");
    press("Alt+1");
    EXPECT_FALSE(magnifier);
    press("Alt+Q");
    press("Super+Alt+Z");
    press("Alt+M");
    EXPECT_EQ(heard(), (Events{{"toggle-drag-style", "spotlight"},
                               {"toggle-magnifier", nullptr},
                               {"toggle-magnifier", nullptr},
                               {"toggle-drag-style", "laser"},
                               {"toggle-drag-style", "spotlight"},
                               {"toggle-magnifier", nullptr},
                               {"toggle-drag-style", "spotlight"},
                               {"toggle-magnifier", nullptr},
                               {"toggle-radial-menu", Json{{"x", -5}, {"y", 1200}}},
                               {"live-mark", 1700000000.25},
                               {"live-zoom-changed", true}}));
}
