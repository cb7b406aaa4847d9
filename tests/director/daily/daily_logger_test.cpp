#include "director/daily/daily_logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <tuple>

#include "director/daily/daily_capture.h"
#include "input/mouse_hook.h"
#include "input/uia_capture.h"
#include "support/files.h"
#include "../../input/hook_event_support.h"
#include "../../input/x_test_support.h"

namespace velkaro::daily {
namespace {

using input::HookEvent;
using input::UiaRequest;
using input::UiaRequestKind;
using input::UiaTarget;

// The core with its lines and requests collected.
struct Harness {
    std::vector<Json> lines;
    std::vector<UiaRequest> requests;
    InputLoggerCore core;
    explicit Harness(std::uint8_t fidelity)
        : core(fidelity, [this](const Json& l) { lines.push_back(l); },
               [this](const UiaRequest& r) { requests.push_back(r); }) {}
    std::vector<UiaRequest> focus_requests() const {
        std::vector<UiaRequest> out;
        for (const auto& r : requests)
            if (r.kind != UiaRequestKind::Text) out.push_back(r);
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l["type"]);
        return out;
    }
};

HookEvent hook_event(std::uint8_t kind, std::int32_t x = 1, std::int32_t y = 2, std::uint32_t key = 0, bool repeat = false) {
    return test::hev(0, kind, x, y, key, 0, 0, repeat);
}

UiaTarget focus_answer(std::uint64_t t, bool password) {
    UiaTarget r;
    r.t = t;
    r.name = "Field";
    r.focus_point = std::pair{10, 20};
    r.password = password;
    return r;
}

TEST(DailyLogger, MovesAtTheSamePlaceAreWrittenOnce) {
    Harness h(0);
    h.core.on_hook_event(hook_event(0, 5, 5), 100);
    h.core.on_hook_event(hook_event(0, 5, 5), 110);
    h.core.on_hook_event(hook_event(0, 6, 5), 120);
    h.core.on_hook_event(hook_event(0, 5, 5), 130);
    EXPECT_EQ(h.lines.size(), 3u);
    EXPECT_EQ(h.lines[0].dump(), R"({"t":100,"type":"move","x":5,"y":5})");
}

TEST(DailyLogger, KeyWindowsByPasswordAnswer) {
    // (answer, when it arrives) → what the window's two key presses become.
    enum class When { Before, Late, Never };
    struct Case {
        const char* what;
        bool password;
        When when;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"plain field, answer in time", false, When::Before, {"keydown", "keydown"}},
        {"password field, answer in time", true, When::Before, {"pwfield"}},
        {"plain field, answer after the 1.5 s quiet", false, When::Late, {"keydown", "keydown"}},
        {"password field, answer after the 1.5 s quiet", true, When::Late, {"pwfield"}},
        // No answer (a program without elements for the service): the presses as they are.
        {"no answer at all keeps the presses whole", false, When::Never, {"keydown", "keydown"}},
    };
    for (const auto& c : cases) {
        Harness h(2);
        h.core.on_hook_event(hook_event(3, 0, 0, 30), 1000);
        h.core.on_hook_event(hook_event(3, 0, 0, 31), 1100);
        ASSERT_EQ(h.focus_requests().size(), 1u);
        EXPECT_EQ(h.focus_requests()[0].kind, UiaRequestKind::Focus);
        if (c.when == When::Before) h.core.on_targets({focus_answer(1000, c.password)});
        h.core.on_tick(2700);  // 1.6 s without a key
        if (c.when == When::Late) {
            h.core.on_tick(3000);
            h.core.on_targets({focus_answer(1000, c.password)});
        }
        h.core.on_tick(5000);  // past the decision limit
        std::vector<std::string> keys;
        for (const auto& l : h.lines)
            if (l["type"] != "focus_ctl") keys.push_back(l["type"]);
        EXPECT_EQ(keys, c.want) << c.what;
        for (const auto& l : h.lines) {
            if (l["type"] == "pwfield") {
                EXPECT_EQ(l.dump(), R"({"t":1000,"type":"pwfield"})") << c.what;
            }
            if (c.password) EXPECT_FALSE(l.contains("key")) << c.what;
            if (l["type"] == "keydown") {
                EXPECT_TRUE(l["t"] == 1000 || l["t"] == 1100) << c.what;
                EXPECT_EQ(l["key_class"], 0) << c.what;
                EXPECT_TRUE(l.contains("key")) << c.what;
            }
        }
    }
}

TEST(DailyLogger, AHeldWindowWaitsForItsAnswerWhileTheNextOpens) {
    Harness h(1);
    h.core.on_hook_event(hook_event(3, 0, 0, 30), 1000);
    h.core.on_hook_event(hook_event(3, 0, 0, 31), 1350);  // 350 ms: same window
    h.core.on_hook_event(hook_event(3, 0, 0, 32), 1500);  // 500 ms after its first: a new window
    ASSERT_EQ(h.focus_requests().size(), 2u);
    h.core.on_tick(1600);
    EXPECT_TRUE(h.lines.empty()) << "the first window's answer has not come";
    // The second window's answer comes first; the first window still holds the order.
    h.core.on_targets({focus_answer(1500, false)});
    h.core.on_tick(1700);
    EXPECT_EQ(h.types(), std::vector<std::string>{"focus_ctl"});
    h.core.on_targets({focus_answer(1000, true)});
    h.core.on_tick(1800);
    EXPECT_EQ(h.types(), (std::vector<std::string>{"focus_ctl", "focus_ctl", "pwfield"}));
    h.core.on_tick(3100);
    EXPECT_EQ(h.types(), (std::vector<std::string>{"focus_ctl", "focus_ctl", "pwfield", "keydown"}));
}

TEST(DailyLogger, FidelityTable) {
    struct Case {
        std::uint8_t fidelity;
        std::vector<std::string> types;
        bool key_codes;
    };
    const Case cases[] = {
        {0, {"keydown", "keydown"}, false},
        {1, {"keydown", "keydown"}, true},
        {2, {"keydown", "keyrep", "keyup"}, true},
    };
    for (const auto& c : cases) {
        Harness h(c.fidelity);
        h.core.on_hook_event(hook_event(3, 0, 0, 30), 1000);
        h.core.on_hook_event(hook_event(3, 0, 0, 30, true), 1030);
        h.core.on_hook_event(hook_event(9, 0, 0, 30), 1060);
        h.core.on_targets({focus_answer(1000, false)});
        h.core.finish({});
        std::vector<std::string> keys;
        bool codes = false;
        for (const auto& l : h.lines) {
            if (l["type"] == "focus_ctl") continue;
            keys.push_back(l["type"]);
            codes = codes || l.contains("key");
        }
        EXPECT_EQ(keys, c.types) << int(c.fidelity);
        EXPECT_EQ(codes, c.key_codes) << int(c.fidelity);
    }
}

TEST(DailyLogger, ElementLinesTitlesNotesAndStopForm) {
    Harness h(2);
    h.core.on_hook_event(hook_event(5, 40, 50), 2000);
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].kind, UiaRequestKind::Click);
    UiaTarget t;
    t.t = 2000;
    t.name = "OK";
    t.role = "push button";
    t.window = "Dialog";
    t.control_type = 50000;
    UiaTarget empty;
    empty.t = 2100;
    h.core.on_targets({t, empty});
    h.core.on_foreground_title(2200, "Editor");
    h.core.on_foreground_title(2300, "Editor");
    h.core.on_foreground_title(2400, "");
    h.core.on_note(2500, "agent step");
    UiaTarget stop_rec;
    stop_rec.t = 2600;
    stop_rec.name = "Later";
    h.core.finish({stop_rec});
    ASSERT_EQ(h.lines.size(), 5u);
    EXPECT_EQ(h.lines[0].dump(), R"({"t":2000,"type":"mousedown","x":40,"y":50})");
    EXPECT_EQ(h.lines[1].dump(),
              R"({"t":2000,"type":"target","uin":"OK","uir":"push button","win":"Dialog","uia":true,"ct":50000})");
    EXPECT_EQ(h.lines[2].dump(), R"({"t":2200,"type":"focus","win":"Editor"})");
    EXPECT_EQ(h.lines[3].dump(), R"({"t":2500,"type":"milestone","label":"agent step"})");
    EXPECT_EQ(h.lines[4].dump(), R"({"t":2600,"type":"target","uin":"Later","uir":null,"win":null})");
    EXPECT_EQ(h.core.line_count(), 5u);
}

TEST(DailyNotes, RefusedWithoutARun) {
    clear_daily_notes();
    EXPECT_FALSE(push_daily_note("x"));
    EXPECT_TRUE(take_daily_notes().empty());
}

// Key presses with their Unix ms and what the element worker is asked for text.
HookEvent key_event(std::uint32_t code, std::uint8_t key_class = 0, std::uint8_t mods = 0, bool repeat = false) {
    HookEvent e = hook_event(3, 0, 0, code, repeat);
    e.key_class = key_class;
    e.mods = mods;
    return e;
}

TEST(DailyTypedText, SnapshotRequests) {
    struct Press {
        std::uint64_t t;
        HookEvent e;
    };
    struct Case {
        const char* what;
        std::uint8_t fidelity;
        std::vector<Press> presses;
        std::uint64_t tick;  // one pass at this time after the presses
        // (t, commit, idle) of each text request
        std::vector<std::tuple<std::uint64_t, bool, bool>> want;
    };
    std::vector<Press> word;
    for (std::uint64_t i = 0; i < 5; ++i) word.push_back({1000 + i * 100, key_event(30)});
    std::vector<Press> long_run;
    for (std::uint64_t i = 0; i <= 20; ++i) long_run.push_back({1000 + i * 100, key_event(30)});
    std::vector<Press> enter = word;
    enter.push_back({1500, key_event(28, 5)});
    std::vector<Press> shift_enter = {{1000, key_event(28, 5, 2)}};
    const std::vector<Case> cases = {
        {"a quick word: first key, then idle with the last key's t", 1, word, 1900, {{1000, false, false}, {1400, false, true}}},
        {"not yet idle", 1, word, 1899, {{1000, false, false}}},
        {"typing on: again at 700 ms steps", 2, long_run, 3500,
         {{1000, false, false}, {1700, false, false}, {2400, false, false}, {3000, false, true}}},
        {"Enter: a commit at once, no idle after", 1, enter, 2500, {{1000, false, false}, {1500, true, false}}},
        {"Shift+Enter, arrows and repeats ask nothing", 2,
         {{1000, key_event(28, 5, 2)}, {1100, key_event(0xE04B, 2)}, {1200, key_event(30, 0, 0, true)}}, 1250, {}},
        {"fidelity 0 asks nothing", 0, word, 3000, {}},
    };
    for (const auto& c : cases) {
        Harness h(c.fidelity);
        for (const auto& p : c.presses) h.core.on_hook_event(p.e, p.t);
        h.core.on_tick(c.tick);
        std::vector<std::tuple<std::uint64_t, bool, bool>> got;
        for (const auto& r : h.requests)
            if (r.kind == UiaRequestKind::Text) got.emplace_back(r.t, r.commit, r.idle);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

UiaTarget snapshot(std::uint64_t t, std::string text, bool commit = false) {
    UiaTarget r;
    r.t = t;
    r.text = std::move(text);
    r.window = "Notes";
    r.process = "notes";
    r.focus_point = std::pair{40, 50};
    r.commit = commit;
    return r;
}

TEST(DailyTypedText, BatchesBecomeTypedLines) {
    {
        Harness h(1);
        h.core.on_targets({snapshot(1000, "hello"), snapshot(1500, "hello world", true)});
        // The snapshots are element lines of their own as they arrive; the typed line waits.
        EXPECT_EQ(h.types(), (std::vector<std::string>{"focus_ctl", "focus_ctl"}));
        EXPECT_EQ(h.lines[0]["t"], 1000);
        EXPECT_EQ(h.lines[0]["win"], "Notes");
        EXPECT_FALSE(h.lines[0].contains("text"));
        h.core.on_tick(61000);  // not yet a minute after the newest
        EXPECT_EQ(h.lines.size(), 2u);
        h.core.on_tick(61501);
        ASSERT_EQ(h.lines.size(), 3u);
        EXPECT_EQ(h.lines[2]["type"], "typed");
        EXPECT_EQ(h.lines[2]["text"], "hello world");
        EXPECT_EQ(h.lines[2]["win"], "Notes");
        EXPECT_EQ(h.lines[2]["app"], "notes");
        EXPECT_EQ(h.lines[2]["fx"], 40);
    }
    {
        // A snapshot of a password field at the window's first key decides the window too.
        Harness h(1);
        h.core.on_hook_event(hook_event(3, 0, 0, 30), 1000);
        UiaTarget pw = snapshot(1000, "");
        pw.password = true;
        h.core.on_targets({pw});
        h.core.on_tick(2600);
        EXPECT_EQ(h.types(), (std::vector<std::string>{"focus_ctl", "pwfield"}));
    }
    {
        Harness h(1);
        std::vector<UiaTarget> many;
        for (std::uint64_t i = 0; i < 201; ++i) many.push_back(snapshot(1000 + i, "x"));
        h.core.on_targets(many);
        h.core.on_tick(1300);
        EXPECT_FALSE(h.lines.empty());
    }
    {
        // A last snapshot is written at the stop, as typed text only; a secret typed is
        // not kept in clear.
        Harness h(2);
        h.core.finish({snapshot(1000, "mail me at someone@example.com", true)});
        ASSERT_EQ(h.types(), std::vector<std::string>{"typed"});
        EXPECT_EQ(h.lines[0]["text"], "mail me at ***");
    }
    {
        Harness h(0);
        h.core.on_targets({snapshot(1000, "hello", true)});
        h.core.finish({});
        EXPECT_EQ(h.types(), std::vector<std::string>{"focus_ctl"});
    }
}

TEST(DailyClipboard, Lines) {
    const std::string hundred(100, 'a');
    struct Case {
        const char* what;
        platform::ClipboardContent content;
        std::string title;
        std::string want;  // the line without "t", or "" for none
    };
    const std::vector<Case> cases = {
        {"three letters", {false, false, "abc"}, "Editor", R"({"type":"clip","n":3,"from":"Editor","s":"abc"})"},
        {"100 characters keep 64", {false, false, hundred}, "",
         R"({"type":"clip","n":100,"s":")" + std::string(64, 'a') + R"("})"},
        {"a picture", {false, true, ""}, "", R"({"type":"clip","n":0,"nontext":true})"},
        {"the source asked not to be watched", {true, false, ""}, "", R"({"type":"clip","n":0,"excluded":true})"},
        {"a password manager in front", {false, false, "hunter2"}, "Vault - KeePass",
         R"({"type":"clip","n":7,"from":"Vault - KeePass","excluded":true})"},
        {"a token is not kept in clear", {false, false, "key ghp_abcdefghijklmnopqrstuvwxyz0123456789"}, "",
         R"({"type":"clip","n":44,"s":"key ***"})"},
        {"blank", {false, false, " \n\t "}, "", ""},
    };
    for (const auto& c : cases) {
        Harness h(2);
        if (auto e = clip_event_from(c.content)) h.core.on_clipboard(5, *e, c.title);
        if (c.want.empty()) {
            EXPECT_TRUE(h.lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(h.lines.size(), 1u) << c.what;
        Json l = h.lines[0];
        EXPECT_EQ(l["t"], 5);
        l.erase("t");
        EXPECT_EQ(l.dump(), c.want) << c.what;
    }
    EXPECT_EQ(summarize_clip_text("汉字abc"), (std::pair<std::uint64_t, std::string>{5, "汉字abc"}));
    std::string han;
    for (int i = 0; i < 70; ++i) han += "汉";
    auto [n, head] = summarize_clip_text(han);
    EXPECT_EQ(n, 70u);
    EXPECT_EQ(head.size(), 64u * 3);
}

// A desktop without an element service: no element is ever found.
struct NoElements final : input::UiElementSource {
    void click(UiaTarget&, std::int32_t, std::int32_t) override {}
    void focus(UiaTarget&, bool) override {}
};

// A daily run's logger on a real display with an xterm and no element service: every
// press over the terminal has its release in the log, the drag ends where it was let go,
// and the typed keys are logged with their time and class but without their codes.
TEST(DailyLoggerOnDisplay, ReleasesAndKeysOverAClientWindow) {
    SKIP_WITHOUT_DISPLAY();
    input_test::ScopedXterm xterm;
    ASSERT_TRUE(xterm.shown()) << "no xterm showed";
    const auto dir = test::fresh_dir("daily_display");
    const auto log_path = dir / "input_test.jsonl";
    input::reset_hook_state_for_tests();
    input::start_mouse_hook();
    ASSERT_TRUE(input_test::xdotool({"mousemove", "120", "100"}));
    auto shared = std::make_shared<DailyShared>();
    shared->fidelity = 2;
    std::thread logger([&] { run_daily_input_logger(log_path, shared, std::make_unique<NoElements>()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousemove", "300", "220"}));
    ASSERT_TRUE(input_test::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(input_test::xdotool({"type", "--delay", "50", "ab"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shared->stop_requested = true;
    logger.join();
    input::stop_mouse_hook();

    std::ifstream in(log_path);
    int downs = 0, ups = 0, keydowns = 0;
    std::optional<Json> last_up;
    std::string all;
    for (std::string text; std::getline(in, text);) {
        all += text + "\n";
        const Json l = Json::parse(text);
        downs += l["type"] == "mousedown";
        if (l["type"] == "mouseup") {
            ++ups;
            last_up = l;
        }
        if (l["type"] == "keydown") {
            ++keydowns;
            EXPECT_TRUE(l.contains("t") && l.contains("key_class")) << text;
            EXPECT_TRUE(l.contains("key")) << text;  // no password field named: the code kept
        }
        EXPECT_NE(l["type"], "pwfield") << text;
    }
    EXPECT_EQ(downs, 4) << all;
    EXPECT_EQ(ups, 4) << all;
    ASSERT_TRUE(last_up) << all;
    EXPECT_EQ((*last_up)["x"], 300);
    EXPECT_EQ((*last_up)["y"], 220);
    EXPECT_EQ(keydowns, 2) << all;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkaro::daily
