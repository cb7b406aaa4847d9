// Global shortcuts: key names, chord identifiers, and real key grabs under an X server
// driven by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include "platform/global_shortcuts.h"
#include "private_x.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

TEST(GlobalShortcutKeys, WordsMapToKeysymNames) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"d", "d"},           {"D", "d"},         {"1", "1"},        {"f9", "F9"},
        {"f24", "F24"},       {"f0", std::nullopt}, {"f99", std::nullopt}, {"`", "grave"},
        {"-", "minus"},       {"space", "space"}, {"enter", "Return"}, {"esc", "Escape"},
        {"pageup", "Prior"},  {"up", "Up"},       {"num5", "KP_5"},  {"Print", "Print"},
        {"nosuchkey", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [word, name] : cases) {
        EXPECT_EQ(keysym_name_for_word(word), name) << word;
    }
}

TEST(GlobalShortcutKeys, EqualChordsHaveEqualIds) {
    KeyChord a{kModCtrl | kModShift, "d"};
    KeyChord a_upper{kModCtrl | kModShift, "D"};
    KeyChord other_mods{kModCtrl, "d"};
    KeyChord other_key{kModCtrl | kModShift, "s"};
    EXPECT_NE(chord_id(a), 0u);
    EXPECT_EQ(chord_id(a), chord_id(a_upper));
    EXPECT_NE(chord_id(a), chord_id(other_mods));
    EXPECT_NE(chord_id(a), chord_id(other_key));
    EXPECT_EQ(chord_id(KeyChord{kModAlt, "no-such-key"}), 0u);
    EXPECT_EQ(chord_text(KeyChord{kModSuper | kModAlt | kModCtrl, "z"}), "Ctrl+Alt+Super+z");
}

using test_support::PrivateX;

// Presses keys with xdotool on `display`. (Ctrl+Alt+F<n> is avoided: the X server's
// keymap turns it into a console switch before any client sees it.)
int xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string display_var = "DISPLAY=" + display;
    std::vector<char*> envp{display_var.data()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves the symbols of the key that carries "z" to a key code that carries nothing.
bool move_key_z(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    int count = setup->max_keycode - setup->min_keycode + 1;
    auto* km = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    bool ok = false;
    if (km != nullptr) {
        int per = km->keysyms_per_keycode;
        xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
        int from = -1, to = -1;
        for (int i = 0; i < count; ++i) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty = empty && syms[i * per + k] == 0;
            if (syms[i * per] == 'z' && from < 0) from = i;
            if (empty && i > 100 && to < 0) to = i;
        }
        if (from >= 0 && to >= 0) {
            std::vector<xcb_keysym_t> moved(syms + from * per, syms + (from + 1) * per);
            std::vector<xcb_keysym_t> cleared(per, 0);
            xcb_change_keyboard_mapping(c, 1, setup->min_keycode + to, per, moved.data());
            xcb_change_keyboard_mapping(c, 1, setup->min_keycode + from, per, cleared.data());
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
            ok = true;
        }
        std::free(km);
    }
    xcb_disconnect(c);
    return ok;
}

struct Presses {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ShortcutPress> seen;
    ShortcutHandler handler() {
        return [this](const ShortcutPress& p) {
            std::lock_guard lock(mu);
            seen.push_back(p);
            cv.notify_all();
        };
    }
    // Waits until `n` events came (or `limit` passed) and returns them.
    std::vector<ShortcutPress> wait_for(std::size_t n, std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
        return seen;
    }
    void clear() {
        std::lock_guard lock(mu);
        seen.clear();
    }
};

class GlobalShortcutsX : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(x.start("640x480x24")) << "cannot start Xvfb";
    }
    int key(const std::string& chord) { return xdotool(x.display, {"key", chord}); }
    PrivateX x;
};

TEST_F(GlobalShortcutsX, PressedChordReachesTheHandler) {
    Presses presses;
    auto gs = GlobalShortcuts::open(presses.handler(), x.display);
    ASSERT_TRUE(gs) << gs.error().message;
    const KeyChord chords[] = {
        {kModCtrl | kModShift, "F9"},
        {kModSuper | kModAlt, "z"},
        {kModCtrl | kModShift, "grave"},
    };
    const char* keys[] = {"ctrl+shift+F9", "super+alt+z", "ctrl+shift+grave"};
    for (const auto& c : chords) ASSERT_TRUE((*gs)->register_chord(c)) << chord_text(c);
    for (std::size_t i = 0; i < std::size(chords); ++i) {
        SCOPED_TRACE(keys[i]);
        presses.clear();
        ASSERT_EQ(key(keys[i]), 0);
        auto seen = presses.wait_for(1);
        ASSERT_GE(seen.size(), 1u);
        EXPECT_EQ(seen[0].chord, chords[i]);
        EXPECT_EQ(seen[0].id, chord_id(chords[i]));
        EXPECT_TRUE(seen[0].pressed);
    }

    // With Num Lock on the chord still fires (the lock variants are grabbed too).
    presses.clear();
    ASSERT_EQ(key("Num_Lock"), 0);
    ASSERT_EQ(key("ctrl+shift+F9"), 0);
    auto seen = presses.wait_for(1);
    ASSERT_EQ(key("Num_Lock"), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].chord, chords[0]);

    // The keyboard mapping changes: "z" moves to another key code. The grab follows.
    ASSERT_TRUE(move_key_z(x.display));
    presses.clear();
    ASSERT_EQ(key("super+alt+z"), 0);
    seen = presses.wait_for(1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].chord, chords[1]);

    // Other modifiers make another chord: nothing fires.
    presses.clear();
    ASSERT_EQ(key("alt+F9"), 0);
    EXPECT_TRUE(presses.wait_for(1, 400ms).empty());
}

TEST_F(GlobalShortcutsX, RegistrationFailuresAreErrors) {
    Presses first_presses, second_presses;
    auto first = GlobalShortcuts::open(first_presses.handler(), x.display);
    auto second = GlobalShortcuts::open(second_presses.handler(), x.display);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    KeyChord chord{kModCtrl | kModShift, "F10"};
    ASSERT_TRUE((*first)->register_chord(chord));
    EXPECT_TRUE((*first)->is_registered(chord));

    auto again = (*first)->register_chord(chord);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("already registered"), std::string::npos);

    auto held = (*second)->register_chord(chord);  // another client holds the grab
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message, "Ctrl+Shift+F10 is held by another program");
    EXPECT_FALSE((*second)->is_registered(chord));

    EXPECT_FALSE((*first)->register_chord(KeyChord{kModAlt, "no-such-key"}));
    EXPECT_FALSE((*first)->unregister_chord(KeyChord{kModAlt, "F11"}));

    // Released by the first, the chord can be taken by the second, and it fires there.
    ASSERT_TRUE((*first)->unregister_chord(chord));
    EXPECT_FALSE((*first)->is_registered(chord));
    ASSERT_TRUE((*second)->register_chord(chord));
    ASSERT_EQ(key("ctrl+shift+F10"), 0);
    EXPECT_FALSE(second_presses.wait_for(1).empty());
    EXPECT_TRUE(first_presses.wait_for(0).empty());

    (*second)->unregister_all();
    EXPECT_FALSE((*second)->is_registered(chord));
    EXPECT_TRUE((*first)->register_chord(chord));
}

TEST_F(GlobalShortcutsX, HandlerMayChangeRegistrations) {
    std::unique_ptr<GlobalShortcuts> gs;
    std::promise<Result<void>> result;
    KeyChord chord{kModCtrl | kModShift, "F12"};
    bool done = false;
    auto opened = GlobalShortcuts::open([&](const ShortcutPress& p) {
        if (p.pressed && !done) {
            done = true;
            result.set_value(gs->unregister_chord(p.chord));  // on the shortcut thread itself
        }
    }, x.display);
    ASSERT_TRUE(opened) << opened.error().message;
    gs = std::move(*opened);
    ASSERT_TRUE(gs->register_chord(chord));
    ASSERT_EQ(key("ctrl+shift+F12"), 0);
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(f.get());
    EXPECT_FALSE(gs->is_registered(chord));
}

}  // namespace
}  // namespace velkaro::platform
