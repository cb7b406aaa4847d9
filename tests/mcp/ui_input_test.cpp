// Synthetic input on a private X server: the glide's plan, key chords, and real pointer
// motion, clicks, chords and typed text observed by a window this test owns (and by
// xdotool); keys refused while another process's window is in front, and typing stopped
// when the focus leaves mid-way.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/ui_input.h"
#include "mcp/ui_tools.h"
#include "platform/private_x.h"
#include "platform/process.h"
#include "platform/synthetic_input.h"

// Last: the X headers define names (None, Status) that other headers use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

TEST(GlidePlan, DurationStepsAndEnd) {
    struct Case {
        int distance;
        double speed;
        std::size_t steps;
        int last_ms;
    };
    const std::vector<Case> cases = {
        {2, 1, 37, 300}, {2000, 1, 125, 1000}, {3000, 1, 137, 1100}, {3000, 4, 34, 275},
        {3000, 10, 34, 275}, {3000, 0.1, 550, 4400},
    };
    for (const auto& c : cases) {
        JitterRng rng(12345);
        const auto plan = glide_plan(10, 20, 10 + c.distance, 20, c.speed, rng);
        ASSERT_EQ(plan.size(), c.steps + 1) << c.distance << " " << c.speed;
        EXPECT_EQ(plan.back().x, 10 + c.distance);
        EXPECT_EQ(plan.back().y, 20);
        EXPECT_EQ(plan.back().at_ms, c.last_ms);
        // The curve bends to one side by at most 12 % of the distance.
        for (const auto& p : plan) EXPECT_LE(std::abs(p.y - 20), c.distance * 0.12 + 1);
    }
    JitterRng rng(1);
    EXPECT_TRUE(glide_plan(5, 5, 6, 5, 1, rng).empty());
    JitterRng a(42), b(42);
    for (int i = 0; i < 5; ++i) {
        const auto d = a.draw();
        EXPECT_EQ(d, b.draw());
        EXPECT_LT(d, 10000u);
    }
}

TEST(KeyChords, Grammar) {
    const std::vector<std::tuple<std::string, std::vector<std::uint16_t>, std::uint16_t>> good = {
        {"Enter", {}, 13},         {"ctrl+shift+s", {17, 16}, 83}, {" Ctrl + Z ", {17}, 90},
        {"F1", {}, 112},           {"f12", {}, 123},               {"f05", {}, 116},
        {"f", {}, 70},             {"ctrl+ctrl+a", {17, 17}, 65},  {"alt+Left", {18}, 37},
        {"control+7", {17}, 55},   {"Escape", {}, 27},             {"pagedown", {}, 34},
    };
    for (const auto& [text, mods, key] : good) {
        auto chord = parse_key_chord(text);
        ASSERT_TRUE(chord.has_value()) << text << ": " << chord.error().message;
        EXPECT_EQ(chord->modifiers, mods) << text;
        EXPECT_EQ(chord->key, key) << text;
    }
    const std::vector<std::pair<std::string, std::string>> bad = {
        {" + + ", "empty key"},
        {"ctrl+", "unknown key \"ctrl\""},
        {"win+d", "unknown modifier \"win\" (use ctrl / shift / alt)"},
        {"f0", "unknown key \"f0\""},
        {"F13", "unknown key \"f13\""},
        {"fx", "unknown key \"fx\""},
        {"ctrl+!", "unknown key \"!\""},
    };
    for (const auto& [text, error] : bad) {
        auto chord = parse_key_chord(text);
        ASSERT_FALSE(chord.has_value()) << text;
        EXPECT_EQ(chord.error().message, error);
    }
}

// A private X server for the whole binary; DISPLAY points at it before any X call.
platform::test_support::PrivateX* g_x = nullptr;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_x = platform::test_support::program_x("1280x800x24");
        ASSERT_NE(g_x, nullptr);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// A window of this process that the test reads input from, put in front the way a window
// manager would (_NET_ACTIVE_WINDOW, input focus).
struct OwnWindow : ::testing::Test {
    Display* dpy = nullptr;
    Window win = 0;
    std::mutex m;
    std::vector<XEvent> events;
    std::atomic<bool> reading{true};
    std::thread reader;

    void SetUp() override {
        ASSERT_NE(g_x, nullptr);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 600, 400, 0, 0, 0);
        set_pid(win, static_cast<long>(::getpid()));
        XSelectInput(dpy, win, KeyPressMask | ButtonPressMask | ButtonReleaseMask);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        activate(win);
        reader = std::thread([this] {
            while (reading) {
                while (XPending(dpy)) {
                    XEvent e;
                    XNextEvent(dpy, &e);
                    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                    if (e.type == KeyPress) {
                        // The key's symbol now, before a later character remaps the spare key.
                        KeySym sym = 0;
                        char buf[8];
                        XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                        e.xkey.keycode = static_cast<unsigned>(sym);  // keep the symbol in the copy
                    }
                    std::lock_guard lock(m);
                    events.push_back(e);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void TearDown() override {
        reading = false;
        if (reader.joinable()) reader.join();
        if (dpy) XCloseDisplay(dpy);
    }
    void set_pid(Window w, long pid) {
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }
    void activate(Window w) {
        XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
    }
    std::vector<XEvent> take(std::chrono::milliseconds settle = 300ms) {
        std::this_thread::sleep_for(settle);
        std::lock_guard lock(m);
        return std::exchange(events, {});
    }
    std::vector<KeySym> keys(const std::vector<XEvent>& evs) {
        std::vector<KeySym> out;
        for (const auto& e : evs)
            if (e.type == KeyPress && !IsModifierKey(static_cast<KeySym>(e.xkey.keycode)))
                out.push_back(static_cast<KeySym>(e.xkey.keycode));
        return out;
    }
};

TEST_F(OwnWindow, GlideAndClickAreRealPointerInput) {
    platform::move_pointer(10, 10);
    glide_cursor_to(400, 300, 4);
    platform::ProcessOutput where;
    {
        platform::WaitOptions w;
        w.timeout = 10s;
        auto out = platform::run_to_completion(platform::Command("xdotool", {"getmouselocation"}), w);
        ASSERT_TRUE(out && out->status.success());
        where = *out;
    }
    EXPECT_NE(where.stdout_text().find("x:400 y:300"), std::string::npos) << where.stdout_text();
    EXPECT_EQ(platform::process_at_point(400, 300), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(platform::process_at_point(1200, 780), 0u);
    click_at_cursor(true);
    auto evs = take();
    std::vector<std::pair<int, unsigned>> buttons;
    for (const auto& e : evs)
        if (e.type == ButtonPress || e.type == ButtonRelease) buttons.emplace_back(e.type, e.xbutton.button);
    EXPECT_EQ(buttons, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 3}, {ButtonRelease, 3}}));
}

TEST_F(OwnWindow, KeysAndTextReachTheWindowInFront) {
    auto pressed = ui_key(default_ui_services(), {{"key", " ctrl+z "}, {"times", 2}});
    ASSERT_TRUE(pressed.has_value()) << pressed.error().message;
    EXPECT_EQ(pressed->dump(), R"({"pressed":"ctrl+z","times":2})");
    auto evs = take();
    int ctrl_z = 0;
    for (const auto& e : evs)
        if (e.type == KeyPress && e.xkey.keycode == XK_z && (e.xkey.state & ControlMask)) ++ctrl_z;
    EXPECT_EQ(ctrl_z, 2);

    auto typed = ui_type(default_ui_services(), {{"text", "Hé €x\n"}, {"delayMs", 30}});
    ASSERT_TRUE(typed.has_value()) << typed.error().message;
    EXPECT_EQ(typed->dump(), R"({"typed":6,"into":null,"committed":false,"note":"The \"zoom-export\" window is not open, so nothing confirmed the text was applied."})");
    EXPECT_EQ(keys(take()), (std::vector<KeySym>{XK_H, XK_eacute, XK_space, 0x10020AC, XK_x, XK_Return}));
}

TEST_F(OwnWindow, RefusedWhileAnotherProgramIsInFront) {
    Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
    set_pid(other, 1);
    XMapRaised(dpy, other);
    activate(other);
    auto key = ui_key(default_ui_services(), {{"key", "enter"}});
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message, "The foreground window is not Velkaro — key press refused.");
    auto typed = ui_type(default_ui_services(), {{"text", "secret"}});
    ASSERT_FALSE(typed.has_value());
    EXPECT_TRUE(typed.error().message.starts_with("The foreground window is not Velkaro — typing refused"));
    EXPECT_TRUE(keys(take()).empty());
    EXPECT_EQ(platform::process_at_point(20, 20), 1u);

    // The focus leaves after two characters: the rest is never sent.
    activate(win);
    int asked = 0;
    UiServices leaving{[&] { return ++asked <= 3; }};
    auto cut = ui_type(leaving, {{"text", "abcdef"}, {"delayMs", 5}});
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "The foreground window stopped being Velkaro after 2 of 6 characters — typing "
                                   "stopped so nothing lands in another program.");
    EXPECT_EQ(keys(take()), (std::vector<KeySym>{XK_a, XK_b}));
}

TEST(UiTools, ArgumentRefusals) {
    UiServices ours{[] { return true; }};
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"key", Json::object(), "\"key\" is required."},
        {"key", {{"key", "  "}}, "\"key\" is required."},
        {"key", {{"key", "hyper+x"}}, "unknown modifier \"hyper\" (use ctrl / shift / alt)"},
        {"type", Json::object(), "\"text\" is required (or pass clear / pressEnter)."},
        {"type", {{"text", std::string(2001, 'a')}}, "text is limited to 2000 characters per call."},
    };
    for (const auto& [tool, args, error] : cases) {
        auto r = tool == "key" ? ui_key(ours, args) : ui_type(ours, args);
        ASSERT_FALSE(r.has_value()) << args.dump();
        EXPECT_EQ(r.error().message, error);
    }
}

}  // namespace
}  // namespace velkaro::mcp
