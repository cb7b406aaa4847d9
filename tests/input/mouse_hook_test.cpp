#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/mouse_hook.h"
#include "x_test_support.h"

using namespace velkaro;
using namespace velkaro::input;
using platform::MouseButton;
using platform::RawInput;
using platform::RawInputKind;

namespace {

struct PageEvent {
    std::string name;
    Json payload;
    std::optional<std::string> target;
};

std::vector<PageEvent>& captured() {
    static std::vector<PageEvent> v;
    return v;
}

void capture_page_events() {
    captured().clear();
    set_key_display(true);
    set_hook_page_sink([](std::string_view n, const Json& p, const std::optional<std::string>& t) {
        captured().push_back({std::string(n), p, t});
    });
}

RawInput mouse(RawInputKind kind, int x, int y, MouseButton b = MouseButton::None, int delta = 0) {
    RawInput r;
    r.kind = kind;
    r.x = x;
    r.y = y;
    r.button = b;
    r.wheel_delta = delta;
    return r;
}

RawInput raw_key(RawInputKind kind, std::uint32_t vk) {
    RawInput r;
    r.kind = kind;
    r.vk = vk;
    return r;
}

std::vector<HookEvent> drain(const HookReceiver& rx) {
    std::vector<HookEvent> out;
    while (auto e = rx->try_recv()) out.push_back(*e);
    return out;
}

}  // namespace

TEST(HookRules, KeyCodesAndClasses) {
    struct Case { std::uint32_t vk, code; std::uint8_t cls; };
    const Case cases[] = {
        {8, 14, 0},   {9, 15, 5},         {13, 28, 5},        {16, 42, 0},     {17, 29, 4},  {18, 56, 4},
        {27, 1, 1},   {32, 57, 0},        {37, 0xE04B, 2},    {38, 0xE048, 2}, {39, 0xE04D, 2}, {40, 0xE050, 2},
        {33, 33, 3},  {36, 36, 3},        {48, 11, 0},        {49, 2, 0},      {57, 10, 0},  {65, 30, 0},
        {77, 50, 0},  {78, 49, 0},        {90, 44, 0},        {91, 3675, 4},   {92, 3676, 4}, {112, 112, 0},
        {160, 160, 4}, {165, 165, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_code_from_vk(c.vk), c.code) << "vk " << c.vk;
        EXPECT_EQ(key_class_from_vk(c.vk), c.cls) << "vk " << c.vk;
    }
}

TEST(HookRules, LiveZoomStepAndWheelGestures) {
    EXPECT_FLOAT_EQ(step_live_zoom_level(1.0f, false), 1.0f);
    EXPECT_FLOAT_EQ(step_live_zoom_level(1.05f, false), 1.0f);
    EXPECT_FLOAT_EQ(step_live_zoom_level(3.9f, true), 4.0f);
    EXPECT_FLOAT_EQ(step_live_zoom_level(1.0f, true), 1.1f);

    struct Case { int setting; bool ctrl, alt, shift; WheelGesture g; };
    const Case cases[] = {
        {0, false, true, false, WheelGesture::LiveZoom}, {0, false, true, true, WheelGesture::PassOn},
        {1, false, true, true, WheelGesture::LiveZoom},  {1, false, true, false, WheelGesture::PassOn},
        {2, true, false, true, WheelGesture::LiveZoom},  {2, false, true, false, WheelGesture::PassOn},
        {0, true, true, false, WheelGesture::Magnifier}, {2, true, true, true, WheelGesture::Magnifier},
        {0, false, false, false, WheelGesture::PassOn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_wheel_gesture(c.setting, c.ctrl, c.alt, c.shift), c.g) << c.setting << c.ctrl << c.alt << c.shift;
}

TEST(HookRules, TypingFocusBoxFromTheCaret) {
    // caret (x, y, w, h) and its field on the screen
    const struct {
        const char* name;
        std::array<int, 4> caret, field;
        std::optional<FocusBox> box;
    } rows[] = {
        // the caret 2000 px into a wide editor: 1800 px ending at the caret, 28 px taller
        {"far from the edge", {2100, 500, 2, 20}, {100, 300, 2600, 900}, FocusBox{1202, 510, 1800, 48}},
        // 500 px in: the box starts at the field's edge
        {"near the edge", {600, 500, 2, 20}, {100, 300, 1000, 400}, FocusBox{351, 510, 502, 48}},
        // a caret at the field's very edge is still one pixel wide
        {"caret on the edge", {100, 40, 1, 16}, {100, 30, 300, 30}, FocusBox{100, 48, 1, 44}},
        // a field that starts right of the caret's end keeps the box one pixel wide
        {"field right of caret", {100, 40, 1, 16}, {300, 30, 300, 30}, FocusBox{300, 48, 1, 44}},
        {"centre rounds towards zero", {-12, -10, 1, 4}, {-20, -10, 40, 4}, FocusBox{-15, -8, 9, 32}},
        {"empty caret", {600, 500, 0, 20}, {100, 300, 1000, 400}, std::nullopt},
        {"flat caret", {600, 500, 2, 0}, {100, 300, 1000, 400}, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(typing_focus_box(r.caret, r.field), r.box) << r.name;
}

TEST(HookSubscribers, NoSlotMeansNoEventsAndSharedBase) {
    reset_hook_state_for_tests();
    EXPECT_FALSE(has_hook_subscribers());
    mouse_hook_proc(mouse(RawInputKind::Move, 5, 5));  // nobody listening: nothing queued anywhere

    auto first = open_hook_subscription(0);
    EXPECT_LE(first.offset_ms, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    auto second = open_hook_subscription(1);
    EXPECT_GE(second.offset_ms, 110u);
    EXPECT_LE(second.offset_ms, 400u);

    mouse_hook_proc(mouse(RawInputKind::Move, 10, 20));
    auto a = drain(first.receiver), b = drain(second.receiver);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_GE(a[0].t, 110u);  // counted from the first open, not the second

    close_hook_subscription(0);
    close_hook_subscription(1);
    EXPECT_FALSE(has_hook_subscribers());
    EXPECT_EQ(hook_base_time_ns(), 0u);
    auto again = open_hook_subscription(2);
    mouse_hook_proc(mouse(RawInputKind::Move, 11, 20));
    auto c = drain(again.receiver);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_LE(c[0].t, 50u);  // a new base
    close_hook_subscription(2);
}

TEST(HookSubscribers, ReopenClosesOldReceiverAndFullChannelDropsOnlyItsCopies) {
    reset_hook_state_for_tests();
    auto old_sub = open_hook_subscription(0);
    mouse_hook_proc(mouse(RawInputKind::Move, 1, 1));
    auto new_sub = open_hook_subscription(0);
    mouse_hook_proc(mouse(RawInputKind::Move, 2, 2));
    EXPECT_TRUE(old_sub.receiver->try_recv().has_value());  // queued before the reopen
    EXPECT_FALSE(old_sub.receiver->try_recv().has_value());
    EXPECT_TRUE(old_sub.receiver->closed());
    EXPECT_EQ(drain(new_sub.receiver).size(), 1u);

    auto reader = open_hook_subscription(1);
    for (int i = 0; i < 16384 + 50; ++i) mouse_hook_proc(mouse(RawInputKind::Move, i, 0));
    EXPECT_EQ(drain(new_sub.receiver).size(), 16384u);
    EXPECT_EQ(drain(reader.receiver).size(), 16384u);

    auto bad = open_hook_subscription(7);
    EXPECT_TRUE(bad.receiver->closed());
    close_hook_subscription(0);
    close_hook_subscription(1);
}

TEST(HookProcedures, MouseEventsAndPageEvents) {
    reset_hook_state_for_tests();
    capture_page_events();
    set_border_offset(100, 50);
    auto sub = open_hook_subscription(0);
    mouse_hook_proc(mouse(RawInputKind::ButtonDown, 300, 200, MouseButton::Left));
    mouse_hook_proc(mouse(RawInputKind::Move, 310, 205));
    mouse_hook_proc(mouse(RawInputKind::ButtonUp, 310, 205, MouseButton::Left));
    mouse_hook_proc(mouse(RawInputKind::ButtonDown, 310, 205, MouseButton::Right));
    mouse_hook_proc(mouse(RawInputKind::ButtonUp, 310, 205, MouseButton::Right));
    mouse_hook_proc(mouse(RawInputKind::ButtonDown, 310, 205, MouseButton::Middle));
    mouse_hook_proc(mouse(RawInputKind::Wheel, 310, 205, MouseButton::None, 120));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 162));  // Ctrl held
    mouse_hook_proc(mouse(RawInputKind::Wheel, 310, 205, MouseButton::None, -120));
    keyboard_hook_proc(raw_key(RawInputKind::KeyUp, 162));

    std::vector<std::uint8_t> kinds;
    for (const auto& e : drain(sub.receiver)) kinds.push_back(e.kind);
    const std::vector<std::uint8_t> want = {kHookLeftDown,  kHookMove,  kHookLeftUp,        kHookRightDown,
                                            kHookMiddleDown, kHookWheel, kHookKeyDown, kHookWheelModified,
                                            kHookKeyUp};
    EXPECT_EQ(kinds, want);  // a right button release gives nothing

    std::vector<std::string> names;
    for (const auto& p : captured()) names.push_back(p.name);
    const std::vector<std::string> want_pages = {"mouse-click", "drag-start", "mouse-move", "drag-end", "mouse-click",
                                                 "keydown"};
    EXPECT_EQ(names, want_pages);
    EXPECT_EQ(captured()[0].payload.dump(), R"({"x":200.0,"y":150.0})");
    EXPECT_EQ(captured()[2].payload.dump(), R"({"x":210.0,"y":155.0,"s":true,"c":true,"t":"default"})");
    EXPECT_EQ(captured()[3].payload.dump(), "{}");
    EXPECT_EQ(captured()[4].payload.dump(), R"({"x":210.0,"y":155.0,"button":"right"})");
    EXPECT_EQ(take_pending_click(), 2);
    EXPECT_EQ(take_pending_click(), 0);
    close_hook_subscription(0);
}

TEST(HookProcedures, KeysRepeatModifiersAndEscape) {
    reset_hook_state_for_tests();
    capture_page_events();
    bool magnifier_stopped = false;
    HookOverlayServices ov;
    ov.stop_magnifier = [&] { magnifier_stopped = true; };
    set_hook_overlay_services(ov);
    auto sub = open_hook_subscription(0);
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 65));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 65));
    keyboard_hook_proc(raw_key(RawInputKind::KeyUp, 65));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 27));
    keyboard_hook_proc(raw_key(RawInputKind::KeyUp, 27));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 160));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 27));

    auto ev = drain(sub.receiver);
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(ev[0].kind, kHookKeyDown);
    EXPECT_FALSE(ev[0].repeat);
    EXPECT_EQ(ev[0].key, 30u);
    EXPECT_EQ(ev[0].fx, kNoFocus);
    EXPECT_TRUE(ev[1].repeat);
    EXPECT_EQ(ev[2].kind, kHookKeyUp);
    EXPECT_EQ(ev[3].key_class, 1);
    EXPECT_EQ(ev[6].mods, 2);  // Shift held while Escape went down
    EXPECT_EQ(ev[5].mods, 0);  // the Shift press itself sees no Shift yet

    std::vector<std::string> names;
    for (const auto& p : captured()) names.push_back(p.name);
    const std::vector<std::string> want = {"keydown", "keydown", "escape-deactivate", "keydown", "keydown", "keydown"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(captured()[3].payload.dump(), R"({"keycode":1,"modifiers":[]})");
    EXPECT_EQ(captured()[5].payload.dump(), R"({"keycode":1,"modifiers":["Shift"]})");
    EXPECT_EQ(captured()[0].target, std::optional<std::string>("daily-keys")) << "keys go to the chips' page alone";
    EXPECT_TRUE(magnifier_stopped);
    // With the keystroke chips off no page hears keys.
    set_key_display(false);
    captured().clear();
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 66));
    EXPECT_TRUE(captured().empty());
    set_key_display(true);
    close_hook_subscription(0);
}

TEST(HookProcedures, VfxOverlayGetsMovesAndClicksAgain) {
    reset_hook_state_for_tests();
    capture_page_events();
    HookOverlayServices ov;
    ov.vfx_overlay_active = [] { return true; };
    set_hook_overlay_services(ov);
    mouse_hook_proc(mouse(RawInputKind::Move, 1, 2));
    mouse_hook_proc(mouse(RawInputKind::ButtonDown, 1, 2, MouseButton::Left));
    std::vector<std::string> got;
    for (const auto& p : captured()) got.push_back(p.name + "@" + p.target.value_or("all"));
    const std::vector<std::string> want = {"mouse-move@all", "mouse-move@vfx", "mouse-click@all", "mouse-click@vfx",
                                           "drag-start@all"};
    EXPECT_EQ(got, want);
}

TEST(HookProcedures, LiveZoomWheelStepsOnlyWhileOn) {
    reset_hook_state_for_tests();
    capture_page_events();
    bool on = false;
    std::vector<bool> steps;
    HookOverlayServices ov;
    ov.live_zoom_on = [&] { return on; };
    ov.step_live_zoom = [&](bool up) { steps.push_back(up); };
    set_hook_overlay_services(ov);
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 164));  // Alt
    mouse_hook_proc(mouse(RawInputKind::Wheel, 0, 0, MouseButton::None, 120));
    on = true;
    mouse_hook_proc(mouse(RawInputKind::Wheel, 0, 0, MouseButton::None, 120));
    mouse_hook_proc(mouse(RawInputKind::Wheel, 0, 0, MouseButton::None, -120));
    keyboard_hook_proc(raw_key(RawInputKind::KeyDown, 162));  // Ctrl + Alt: magnifier
    mouse_hook_proc(mouse(RawInputKind::Wheel, 0, 0, MouseButton::None, 120));
    EXPECT_EQ(steps, (std::vector<bool>{true, false}));
    ASSERT_FALSE(captured().empty());
    EXPECT_EQ(captured().back().name, "magnifier-wheel");
    EXPECT_EQ(captured().back().payload.dump(), R"({"delta":120})");
}

// ---- Real X display --------------------------------------------------------------

namespace {

// Waits until `pred` holds over the collected events or the time runs out.
template <typename Pred>
std::vector<HookEvent> collect_until(const HookReceiver& rx, std::vector<HookEvent>& acc, Pred pred,
                                     int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred(acc) && std::chrono::steady_clock::now() < end)
        if (auto e = rx->recv_for(20)) acc.push_back(*e);
    return acc;
}

std::size_t count_kind(const std::vector<HookEvent>& v, std::uint8_t kind) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [&](const HookEvent& e) { return e.kind == kind; }));
}

}  // namespace

TEST(HookOnDisplay, XdotoolInputArrivesWithKindsPositionsAndTimes) {
    SKIP_WITHOUT_DISPLAY();
    reset_hook_state_for_tests();
    start_mouse_hook();
    ASSERT_TRUE(mouse_hook_running());
    auto sub = open_hook_subscription(0);
    const std::uint64_t base_ms = hook_base_time_ns() / 1'000'000;
    // Start from a known place so the timed move below really moves.
    ASSERT_TRUE(input_test::xdotool({"mousemove", "50", "60"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (sub.receiver->try_recv()) {
    }
    std::vector<HookEvent> got;

    const std::uint64_t before = input_test::wall_ms();
    ASSERT_TRUE(input_test::xdotool({"mousemove", "400", "300"}));
    const std::uint64_t after = input_test::wall_ms();
    collect_until(sub.receiver, got, [](auto& v) { return count_kind(v, kHookMove) > 0; });
    ASSERT_GE(count_kind(got, kHookMove), 1u);
    const HookEvent move = *std::find_if(got.begin(), got.end(), [](auto& e) { return e.kind == kHookMove; });
    EXPECT_EQ(move.x, 400);
    EXPECT_EQ(move.y, 300);
    EXPECT_GE(move.t + base_ms + 3, before);
    EXPECT_LE(move.t + base_ms, after + 20);  // warps are seen by a 5 ms pointer poll; slack for a busy machine

    ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    ASSERT_TRUE(input_test::xdotool({"click", "3"}));
    ASSERT_TRUE(input_test::xdotool({"click", "2"}));
    ASSERT_TRUE(input_test::xdotool({"click", "4"}));
    ASSERT_TRUE(input_test::xdotool({"click", "5"}));
    // A drag: press, move, release.
    ASSERT_TRUE(input_test::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousemove", "600", "450"}));
    ASSERT_TRUE(input_test::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(input_test::xdotool({"type", "--delay", "5", "ab"}));
    ASSERT_TRUE(input_test::xdotool({"key", "Return"}));
    collect_until(sub.receiver, got, [](auto& v) { return count_kind(v, kHookKeyUp) >= 3; });

    std::vector<std::uint8_t> kinds;
    for (const auto& e : got)
        if (e.kind != kHookMove) kinds.push_back(e.kind);
    const std::vector<std::uint8_t> want = {kHookLeftDown, kHookLeftUp, kHookRightDown, kHookMiddleDown,
                                            kHookWheel,    kHookWheel,  kHookLeftDown,  kHookLeftUp,
                                            kHookKeyDown,  kHookKeyUp,  kHookKeyDown,   kHookKeyUp,
                                            kHookKeyDown,  kHookKeyUp};
    EXPECT_EQ(kinds, want);
    std::vector<std::uint32_t> keys;
    for (const auto& e : got)
        if (e.kind == kHookKeyDown) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{30, 48, 28}));
    auto drag_up = std::find_if(got.rbegin(), got.rend(), [](auto& e) { return e.kind == kHookLeftUp; });
    EXPECT_EQ(drag_up->x, 600);
    EXPECT_EQ(drag_up->y, 450);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].t, got[i].t);
    close_hook_subscription(0);
    stop_mouse_hook();
    EXPECT_FALSE(mouse_hook_running());
}

TEST(HookOnDisplay, StopAndRestartNeverDoublesEvents) {
    SKIP_WITHOUT_DISPLAY();
    reset_hook_state_for_tests();
    for (int round = 0; round < 3; ++round) {
        start_mouse_hook();
        start_mouse_hook();  // a second start while running does nothing
        auto sub = open_hook_subscription(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_TRUE(input_test::xdotool({"click", "1"}));
        std::vector<HookEvent> got;
        collect_until(sub.receiver, got, [](auto& v) { return count_kind(v, kHookLeftUp) >= 1; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (auto e = sub.receiver->try_recv()) got.push_back(*e);
        EXPECT_EQ(count_kind(got, kHookLeftDown), 1u) << "round " << round;
        EXPECT_EQ(count_kind(got, kHookLeftUp), 1u) << "round " << round;
        close_hook_subscription(0);
        stop_mouse_hook();
    }
    // Stopped: input reaches nobody.
    auto sub = open_hook_subscription(0);
    ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(sub.receiver->try_recv().has_value());
    close_hook_subscription(0);
}

TEST(HookOnDisplay, AHookLeftRunningDoesNotBreakTheProgramsEnd) {
    SKIP_WITHOUT_DISPLAY();
    start_mouse_hook();
    ASSERT_TRUE(mouse_hook_running());
    // No stop: the process ends with the hook thread running, and must end cleanly.
}

TEST(HookOnDisplay, AHeldKeyRepeatsUntilReleased) {
    SKIP_WITHOUT_DISPLAY();
    reset_hook_state_for_tests();
    capture_page_events();
    start_mouse_hook();
    auto sub = open_hook_subscription(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(input_test::xdotool({"keydown", "a", "sleep", "1", "keyup", "a"}));
    std::vector<HookEvent> got;
    collect_until(sub.receiver, got, [](auto& v) { return count_kind(v, kHookKeyUp) >= 1; });
    close_hook_subscription(0);
    stop_mouse_hook();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front().kind, kHookKeyDown);
    EXPECT_FALSE(got.front().repeat);
    EXPECT_EQ(got.back().kind, kHookKeyUp);
    for (std::size_t i = 1; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, kHookKeyDown);
        EXPECT_TRUE(got[i].repeat);
        EXPECT_EQ(got[i].key, 30u);
    }
    // The server's repeat delay (660 ms by default) and rate (25/s) in one second.
    EXPECT_GE(got.size() - 2, 3u);
    EXPECT_LE(got.size() - 2, 20u);
    std::size_t page_keydowns = 0;
    for (const auto& p : captured()) page_keydowns += p.name == "keydown";
    EXPECT_EQ(page_keydowns, got.size() - 1);  // one page "keydown" per press and repeat
}

// A modifier released while no hook ran (presenter mode switched off and on by a chord
// that holds Ctrl) is not held once the hook runs again: the hook starts from the
// keyboard as it is, and a modifier held down before it starts counts.
TEST(HookOnDisplay, ModifiersStartFromTheKeyboardAsItIs) {
    SKIP_WITHOUT_DISPLAY();
    reset_hook_state_for_tests();
    capture_page_events();
    auto modifiers_of_the_last_key = [] {
        for (auto it = captured().rbegin(); it != captured().rend(); ++it)
            if (it->name == "keydown") return it->payload.value("modifiers", Json::array());
        return Json();
    };
    auto wait_keydowns = [](std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            std::size_t k = 0;
            for (const auto& p : captured()) k += p.name == "keydown";
            if (k >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    start_mouse_hook();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(input_test::xdotool({"keydown", "ctrl"}));
    ASSERT_TRUE(wait_keydowns(1));
    stop_mouse_hook();
    ASSERT_TRUE(input_test::xdotool({"keyup", "ctrl"}));
    start_mouse_hook();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(input_test::xdotool({"key", "a"}));
    ASSERT_TRUE(wait_keydowns(2));
    EXPECT_EQ(modifiers_of_the_last_key(), Json::array()) << "a Ctrl released while no hook ran is still held";
    stop_mouse_hook();
    // Held down before the hook starts: Shift counts with the next key.
    ASSERT_TRUE(input_test::xdotool({"keydown", "shift"}));
    start_mouse_hook();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(input_test::xdotool({"key", "b"}));
    ASSERT_TRUE(wait_keydowns(3));
    EXPECT_EQ(modifiers_of_the_last_key(), Json::array({"Shift"}));
    ASSERT_TRUE(input_test::xdotool({"keyup", "shift"}));
    stop_mouse_hook();
    reset_hook_state_for_tests();
}

// A press on a client window starts the server's implicit grab of the pointer. The hook
// still sees every release: clicks and a drag over an xterm each come with their ends.
TEST(HookOnDisplay, ReleasesOverAClientWindowArrive) {
    SKIP_WITHOUT_DISPLAY();
    input_test::ScopedXterm xterm;
    ASSERT_TRUE(xterm.shown()) << "no xterm showed";

    reset_hook_state_for_tests();
    start_mouse_hook();
    auto sub = open_hook_subscription(0);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "120", "100"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (sub.receiver->try_recv()) {
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(input_test::xdotool({"mousedown", "1"}));
        ASSERT_TRUE(input_test::xdotool({"mouseup", "1"}));
    }
    ASSERT_TRUE(input_test::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousemove", "300", "220"}));
    ASSERT_TRUE(input_test::xdotool({"mouseup", "1"}));
    std::vector<HookEvent> got;
    collect_until(sub.receiver, got, [](auto& v) { return count_kind(v, kHookLeftUp) >= 4; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (auto e = sub.receiver->try_recv()) got.push_back(*e);
    close_hook_subscription(0);
    stop_mouse_hook();

    std::vector<std::uint8_t> buttons;
    for (const auto& e : got)
        if (e.kind == kHookLeftDown || e.kind == kHookLeftUp) buttons.push_back(e.kind);
    const std::vector<std::uint8_t> want = {kHookLeftDown, kHookLeftUp, kHookLeftDown, kHookLeftUp,
                                            kHookLeftDown, kHookLeftUp, kHookLeftDown, kHookLeftUp};
    EXPECT_EQ(buttons, want);
    auto drag_end = std::find_if(got.rbegin(), got.rend(), [](auto& e) { return e.kind == kHookLeftUp; });
    ASSERT_NE(drag_end, got.rend());
    EXPECT_EQ(drag_end->x, 300);
    EXPECT_EQ(drag_end->y, 220);
}
