#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hook_event_support.h"
#include "support/files.h"
#include "support/mouse_events.h"

#include "input/input_log.h"
#include "util/temp_name.h"
#include "x_test_support.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::input;

namespace {

fs::path input_log_dir() { return test::fresh_dir("input_log_test"); }
using test::slurp;
using test::write;

using test::hev;

struct Intake {
    IntakeState s;
    std::vector<UiaRequest> requests;
    std::uint64_t clock = 0;
    bool pen = false;
    explicit Intake(Fidelity f = Fidelity::Keys, bool worker = true) {
        s.fidelity = f;
        if (worker) s.send_request = [this](const UiaRequest& r) { requests.push_back(r); };
        s.clock_ms = [this] { return clock; };
        s.pen_on = [this] { return pen; };
    }
    std::string types() const {
        std::string out;
        for (const auto& e : s.events) out += (out.empty() ? "" : ",") + e.type;
        return out;
    }
    std::string request_kinds() const {
        std::string out;
        for (const auto& r : requests) {
            out += r.kind == UiaRequestKind::Click ? 'C' : r.kind == UiaRequestKind::Focus ? 'F' : 'T';
            if (r.commit) out += '!';
            if (r.idle) out += '~';
        }
        return out;
    }
};

// The collector saving the display's input on its own thread, as a recording runs it: the
// hooks' events through `sub`, all kept, into clip_mouse.json in `dir`. `finish` stops it
// and the hooks; `written` is then what it reported.
struct CollectorRun {
    CollectorParams p;
    std::optional<std::size_t> written;
    std::thread thread;

    CollectorRun(const fs::path& dir, const HookSubscription& sub, std::uint64_t offset_ms,
                 const std::function<void(CollectorParams&)>& more = {}) {
        p.log_path = dir / "clip_mouse.json";
        p.stop = std::make_shared<std::atomic<bool>>(false);
        p.hook = sub.receiver;
        p.offset_ms = offset_ms;
        p.fidelity = Fidelity::Full;
        if (more) more(p);
        thread = std::thread([this] { written = save_input_log(p); });
    }
    void finish() {
        if (!thread.joinable()) return;
        p.stop->store(true);
        thread.join();
        close_hook_subscription(0);
        stop_mouse_hook();
    }
    ~CollectorRun() { finish(); }
};

}  // namespace

TEST(CollectorIntake, PointerEventsBecomeLogTypes) {
    Intake in;
    for (const auto& e : {hev(10, kHookLeftDown, 5, 5), hev(20, kHookLeftUp, 5, 5), hev(110, kHookLeftDown, 5, 5),
                          hev(120, kHookLeftUp, 5, 5), hev(130, kHookMove, 5, 5), hev(140, kHookMove, 155, 5),
                          hev(150, kHookMove, 306, 5), hev(160, kHookRightDown, 306, 5), hev(170, kHookMiddleDown),
                          hev(180, kHookWheel), hev(190, kHookWheelModified), hev(200, 42)})
        intake_hook_event(in.s, e);
    EXPECT_EQ(in.types(), "click,mousedown,mouseup,click,mousedown,mouseup,move,jump,rclick,mclick,scroll,ctrl_scroll");
    EXPECT_EQ(in.s.events[0].t, in.s.events[1].t);
    EXPECT_EQ(in.s.events[0].cursor, "default");
    EXPECT_EQ(in.request_kinds(), "CCCC");

    Intake first;
    intake_hook_event(first.s, hev(0, kHookMove, 200, 0));
    EXPECT_EQ(first.types(), "jump");  // the first move is measured from (0, 0)
}

TEST(CollectorIntake, OffsetOriginAndCamera) {
    Intake in;
    in.s.offset_ms = 1000;
    in.s.origin = [] { return std::pair<std::int32_t, std::int32_t>{100, 50}; };
    in.s.camera = [](double x, double y) { return std::pair{x + 0.5, y}; };
    intake_hook_event(in.s, hev(400, kHookLeftDown, 400, 300));
    intake_hook_event(in.s, hev(1600, kHookMove, 500, 300));
    ASSERT_EQ(in.s.events.size(), 3u);
    EXPECT_EQ(in.s.events[0].t, 0u);  // before the video's t = 0: floored
    EXPECT_EQ(in.s.events[0].x, 300);
    EXPECT_EQ(in.s.events[0].y, 250);
    EXPECT_EQ(in.s.events[2].t, 600u);
    EXPECT_EQ(in.s.events[2].cam_x, 400.5);
    ASSERT_EQ(in.requests.size(), 1u);
    EXPECT_EQ(in.requests[0].x, 400);  // the worker gets screen coordinates
    EXPECT_EQ(in.requests[0].y, 300);
    EXPECT_EQ(mouse_event_to_json(in.s.events[2]).dump(),
              R"({"t":600,"x":400,"y":250,"type":"move","cursor":"default","cam_x":400.5,"cam_y":250.0})");
}

TEST(CollectorIntake, TypingRequestsByFidelity) {
    struct Case {
        const char* name;
        Fidelity fidelity;
        std::vector<HookEvent> events;
        std::uint64_t idle_clock;  // collector clock at the idle check (0: no check)
        const char* requests;
        const char* types;
    };
    const std::vector<Case> cases = {
        {"three letters, idle, enter", Fidelity::Keys,
         {hev(1000, kHookKeyDown, 0, 0, 30), hev(1100, kHookKeyDown, 0, 0, 48), hev(1200, kHookKeyDown, 0, 0, 46)},
         1700, "FTT~", "keydown,keydown,keydown"},
        {"enter commits, shift+enter does not", Fidelity::Keys,
         {hev(1000, kHookKeyDown, 0, 0, 28, 5), hev(1100, kHookKeyDown, 0, 0, 28, 5, 2)}, 0, "FT!", "keydown,keydown"},
        {"focus requests at most every 401 ms", Fidelity::Keys,
         {hev(1000, kHookKeyDown, 0, 0, 1, 1), hev(1400, kHookKeyDown, 0, 0, 1, 1), hev(1401, kHookKeyDown, 0, 0, 1, 1)},
         0, "FF", "keydown,keydown,keydown"},
        {"masked: no key codes, no text", Fidelity::Masked,
         {hev(1000, kHookKeyDown, 0, 0, 30), hev(1100, kHookKeyDown, 0, 0, 28, 5), hev(1200, kHookKeyUp, 0, 0, 30)},
         2000, "F", "keydown,keydown"},
        {"full: key ups, repeats send no snapshot", Fidelity::Full,
         {hev(1000, kHookKeyDown, 0, 0, 30), hev(2000, kHookKeyDown, 0, 0, 30, 0, 0, true), hev(2100, kHookKeyUp, 0, 0, 30)},
         0, "FTF", "keydown,keyrep,keyup"},
        {"keys: key ups dropped", Fidelity::Keys, {hev(1000, kHookKeyUp, 0, 0, 30)}, 0, "", ""},
    };
    for (const auto& c : cases) {
        Intake in(c.fidelity);
        for (const auto& e : c.events) intake_hook_event(in.s, e);
        if (c.idle_clock) {
            in.clock = c.idle_clock;
            intake_idle_check(in.s);
            intake_idle_check(in.s);  // only once
        }
        EXPECT_EQ(in.request_kinds(), c.requests) << c.name;
        EXPECT_EQ(in.types(), c.types) << c.name;
        if (c.fidelity == Fidelity::Masked) {
            for (const auto& e : in.s.events) EXPECT_FALSE(e.key.has_value()) << c.name;
        }
    }
}

TEST(CollectorIntake, PenOnSendsNoRequestsButLogsEvents) {
    Intake in;
    in.pen = true;
    intake_hook_event(in.s, hev(10, kHookLeftDown, 1, 1));
    intake_hook_event(in.s, hev(20, kHookKeyDown, 0, 0, 30));
    EXPECT_EQ(in.types(), "click,mousedown,keydown");
    EXPECT_TRUE(in.requests.empty());
}

TEST(CollectorIntake, AgentBoxesWithinTwoSecondsAndTwoPixels) {
    clear_agent_targets();
    push_agent_target(10, 10, 50, 40);
    EXPECT_EQ(take_agent_target(52, 42), (std::array<std::int32_t, 4>{-42, -32, -2, -2}));
    EXPECT_FALSE(take_agent_target(52, 42).has_value());  // taken
    push_agent_target(10, 10, 50, 40);
    EXPECT_FALSE(take_agent_target(53, 20).has_value());
    for (int i = 0; i < 70; ++i) push_agent_target(i, 0, i + 1, 1);
    EXPECT_FALSE(take_agent_target(3, 0).has_value());  // only the newest 64 are kept
    EXPECT_TRUE(take_agent_target(69, 0).has_value());
    clear_agent_targets();
}

namespace {

MouseEvent me(std::uint64_t t, const char* type, int x = 0, int y = 0, std::optional<std::uint32_t> key = std::nullopt) {
    MouseEvent m = test::mouse_event(t, x, y, type);
    m.cursor = "default";
    m.key = key;
    return m;
}

UiaTarget focus_target(std::uint64_t t, bool password, std::optional<std::pair<int, int>> point = std::nullopt) {
    UiaTarget r;
    r.t = t;
    r.from_focus = true;
    r.password = password;
    r.window = "W";
    if (point) r.focus_point = std::pair<std::int32_t, std::int32_t>{point->first, point->second};
    return r;
}

std::string types_of(const Json& arr) {
    std::string out;
    for (const auto& e : arr) out += (out.empty() ? "" : ",") + e["type"].get<std::string>();
    return out;
}

}  // namespace

TEST(CollectorEnrichment, ClickTargetsMatchExactTimes) {
    EnrichInput in;
    in.events = {me(100, "click", 10, 10), me(100, "mousedown", 10, 10), me(201, "click"), me(300, "rclick")};
    UiaTarget a;
    a.t = 100;
    a.name = "Save";
    a.role = "button";
    a.window = "Editor";
    a.name_derived = true;
    a.control_type = 50000;
    a.bounds = std::array<std::int32_t, 4>{-5, -5, 5, 5};
    a.bounds_source = 1;
    UiaTarget b = a;
    b.t = 200;  // 1 ms off the click at 201
    UiaTarget c = a;
    c.t = 300;
    in.targets = {a, b, c};
    in.agent_boxes[201] = {-1, -2, 3, 4};
    Json arr = enrich_input_log(in);
    EXPECT_EQ(arr[0].dump(),
              R"({"t":100,"x":10,"y":10,"type":"click","cursor":"default","uin":"Save","uir":"button","win":"Editor","uia":true,"ct":50000,"ub":[-5,-5,5,5],"ubc":1})");
    EXPECT_FALSE(arr[1].contains("uin"));
    EXPECT_FALSE(arr[2].contains("uin"));
    EXPECT_EQ(arr[2]["ubc"], 3);  // the agent's box
    EXPECT_TRUE(arr[3].contains("uin"));
    EXPECT_FALSE(arr[3].contains("ub"));  // right clicks get no box
}

TEST(CollectorEnrichment, PasswordWindowsAndRuns) {
    struct Case {
        const char* name;
        std::vector<MouseEvent> events;
        std::vector<std::uint64_t> password_focus;  // times of focus records on a password field
        const char* types;
    };
    const std::vector<Case> cases = {
        {"1400 ms after the record: masked", {me(11400, "keydown", 0, 0, 30)}, {10000}, "pwfield"},
        {"1600 ms after: not masked", {me(11600, "keydown", 0, 0, 30)}, {10000}, "keydown"},
        {"a click between cuts the window", {me(11000, "click"), me(11400, "keydown", 0, 0, 30)}, {10000}, "click,keydown"},
        {"2 s pauses: one run, moves do not split it",
         {me(10000, "keydown", 0, 0, 30), me(11000, "move"), me(12000, "keydown", 0, 0, 30), me(14000, "keydown", 0, 0, 30)},
         {10000, 12000, 14000}, "pwfield,move"},
        {"3.1 s pause: two runs", {me(10000, "keydown", 0, 0, 30), me(13100, "keydown", 0, 0, 30)}, {10000, 13000},
         "pwfield,pwfield"},
    };
    for (const auto& c : cases) {
        EnrichInput in;
        in.events = c.events;
        for (auto t : c.password_focus) in.targets.push_back(focus_target(t, true));
        Json arr = enrich_input_log(in);
        EXPECT_EQ(types_of(arr), c.types) << c.name;
        for (const auto& e : arr)
            if (e["type"] == "pwfield") {
                EXPECT_FALSE(e.contains("key")) << c.name;
            }
    }
}

TEST(CollectorEnrichment, KeydownFocusPointsFromKeyboardRecords) {
    EnrichInput in;
    MouseEvent boxed = me(5000, "keydown", 0, 0, 30);
    boxed.fx = 50;
    boxed.fy = 60;
    in.events = {me(1000, "keydown", 0, 0, 30), boxed, me(9100, "keydown", 0, 0, 30)};
    auto rec = focus_target(900, false, std::pair{120, 80});
    rec.bounds = std::array<std::int32_t, 4>{-10, -5, 10, 5};
    auto rec2 = focus_target(4900, false, std::pair{40, 70});
    rec2.bounds = std::array<std::int32_t, 4>{-1, -1, 1, 1};
    in.targets = {rec, rec2};
    in.origin_map[900] = {20, 30};
    Json arr = enrich_input_log(in);
    EXPECT_EQ(arr[0]["fx"], 100);
    EXPECT_EQ(arr[0]["fy"], 50);
    EXPECT_EQ(arr[0]["fb"].dump(), "[-10,-5,10,5]");
    EXPECT_EQ(arr[1]["fx"], 50);  // kept
    EXPECT_EQ(arr[1]["fb"].dump(), "[-11,9,-9,11]");
    EXPECT_FALSE(arr[2].contains("fx"));  // the newest record with a point is 4200 ms old
}

TEST(CollectorEnrichment, MarksAwaySpansAndTypedText) {
    EnrichInput in;
    in.base_time_ms = 1'000'000;
    in.now_ms = 1'010'000;
    in.events = {me(100, "click"), me(5000, "move")};
    LiveMark early{"early", "hotkey", std::nullopt, 999'000, std::nullopt};
    LiveMark kept{"m", "hotkey", "s1", 1'003'000, std::array<std::int32_t, 4>{1, 2, 3, 4}};
    LiveMark late{"late", std::nullopt, std::nullopt, 1'013'000, std::nullopt};
    in.marks = {early, kept, late};
    in.away_spans = {{1'001'000, 1'002'499}, {1'004'000, 1'005'500}};
    auto t1 = focus_target(200, false);
    t1.text = "hello";
    auto t2 = focus_target(900, false);
    t2.commit = true;
    t2.text = "hello world";
    t2.app = "chat";
    in.targets = {t1, t2};
    Json arr = enrich_input_log(in);
    EXPECT_EQ(types_of(arr), "click,typed,mark,away,move");
    EXPECT_EQ(arr[1].dump(), R"({"t":900,"x":0,"y":0,"type":"typed","text":"hello world","win":"W","app":"chat"})");
    EXPECT_EQ(arr[2].dump(),
              R"({"t":3000,"x":0,"y":0,"type":"mark","label":"m","source":"hotkey","session":"s1","fx":1,"fy":2,"fw":3,"fh":4})");
    EXPECT_EQ(arr[3].dump(), R"({"t":4000,"x":0,"y":0,"type":"away","d":1500})");

    in.base_time_ms = 0;  // unknown base: no marks, no spans
    EXPECT_EQ(types_of(enrich_input_log(in)), "click,typed,move");

    in.base_time_ms = 1'000'000;
    in.fidelity = Fidelity::Masked;  // masked recordings keep typed text out
    EXPECT_EQ(types_of(enrich_input_log(in)), "click,mark,away,move");
}

TEST(CollectorWriteOut, EffectSnapshotRules) {
    struct Case { const char* settings; const char* check; };
    auto cfg = effects_config_from_settings(Json::parse(R"({"trailLength":7,"trailOpacity":0.05,"cursorSize":40})"), {});
    EXPECT_EQ(cfg.trail.length, 15u);
    EXPECT_DOUBLE_EQ(cfg.trail.opacity, 0.5);
    EXPECT_DOUBLE_EQ(cfg.highlight.radius, 36.0);
    EXPECT_DOUBLE_EQ(cfg.cursor.size, 40.0);
    auto defaults = effects_config_from_settings(Json::parse("[1,2]"), {true, std::nullopt, std::nullopt});
    EXPECT_DOUBLE_EQ(defaults.highlight.radius, 28.8);
    EXPECT_EQ(defaults.highlight.color, "#00d4ff");
    EXPECT_EQ(defaults.trail.length, 20u);
    EXPECT_EQ(defaults.cursor_baked, true);
    EXPECT_FALSE(defaults.pen_captured.has_value());
    auto weird = effects_config_from_settings(
        Json::parse(R"({"trailLength":-3,"trailParticleSize":0.5,"cursorColor":"","trailEnabled":"yes"})"), {});
    EXPECT_EQ(weird.trail.length, 15u);
    EXPECT_DOUBLE_EQ(weird.trail.particle_size, 4.0);
    EXPECT_EQ(weird.click.color, "");
    EXPECT_FALSE(weird.trail.enabled);
    // The glow colour chosen on the Effects tab colours the ring and its glow; the click
    // and the trail keep the cursor's colour, and a glow colour that is no colour is passed over.
    const struct {
        const char* settings;
        const char* ring;
    } glows[] = {
        {R"({"cursorColor":"#112233","cursorGlowColor":"#ff3366","cursorGlowEnabled":true})", "#ff3366"},
        {R"({"cursorGlowColor":"#ff3366"})", "#ff3366"},
        {R"({"cursorColor":"#112233","cursorGlowColor":"red"})", "#112233"},
        {R"({"cursorColor":"#112233","cursorGlowColor":7})", "#112233"},
    };
    for (const auto& g : glows) {
        const auto fx = effects_config_from_settings(Json::parse(g.settings), {});
        EXPECT_EQ(fx.highlight.color, g.ring) << g.settings;
        EXPECT_EQ(fx.click.color, Json::parse(g.settings).value("cursorColor", "#00d4ff")) << g.settings;
    }
}

TEST(CollectorWriteOut, SideFilesFollowTheRecordingAndStaleOnesGo) {
    const fs::path dir = input_log_dir();
    const fs::path log = dir / "rec_mouse.json";
    const fs::path settings = dir / "settings.json";
    write(settings, R"({"cursorSize":40})");
    // An earlier recording of the same name left every side file.
    for (const char* f : {"rec_mouse.fidelity", "rec_mouse.basetime", "rec_mouse.effects.json", "rec_pen.json"})
        write(dir / f, "old");

    WriteOutInput w;
    w.log_path = log;
    w.events = Json::array();
    w.fidelity = Fidelity::Keys;
    w.base_time_ms = 0;
    w.settings_candidates = {dir / "missing.json", dir / "bad.json"};
    write(dir / "bad.json", "{not json");
    ASSERT_TRUE(write_input_log_files(w));
    EXPECT_EQ(slurp(log), "[]");
    for (const char* f : {"rec_mouse.fidelity", "rec_mouse.basetime", "rec_mouse.effects.json", "rec_pen.json"})
        EXPECT_FALSE(fs::exists(dir / f)) << f;

    w.fidelity = Fidelity::Full;
    w.base_time_ms = 1234567;
    w.settings_candidates = {settings};
    ASSERT_TRUE(write_input_log_files(w));
    EXPECT_EQ(slurp(dir / "rec_mouse.fidelity"), "full");
    EXPECT_EQ(slurp(dir / "rec_mouse.basetime"), "1234567");
    const std::string fx = slurp(dir / "rec_mouse.effects.json");
    EXPECT_NE(fx.find("\n  \"highlight\": {"), std::string::npos) << fx;
    EXPECT_NE(fx.find("\"radius\": 36.0"), std::string::npos) << fx;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // no temporaries left
}

TEST(CollectorWriteOut, FailedLogWriteLeavesEarlierFilesAlone) {
    // A log path whose folder is a file (folder permissions do not stop root).
    const fs::path dir = input_log_dir();
    write(dir / "blocker", "file, not folder");
    const fs::path log = dir / "blocker" / "rec_mouse.json";
    WriteOutInput w;
    w.log_path = log;
    w.events = Json::array();
    w.fidelity = Fidelity::Full;
    w.base_time_ms = 5;
    EXPECT_FALSE(write_input_log_files(w));
    EXPECT_EQ(slurp(dir / "blocker"), "file, not folder");

    // Over an existing log, a failed write keeps the old log and its side files together.
    const fs::path ok_dir = input_log_dir();
    const fs::path ok_log = ok_dir / "a_mouse.json";
    write(ok_log, "[1]");
    write(ok_dir / "a_mouse.basetime", "99");
    WriteOutInput bad;
    bad.log_path = ok_log;
    bad.events = Json::array({Json(std::nan(""))});  // cannot be serialised
    EXPECT_FALSE(write_input_log_files(bad));
    EXPECT_EQ(slurp(ok_log), "[1]");
    EXPECT_EQ(slurp(ok_dir / "a_mouse.basetime"), "99");
}

TEST(CollectorWriteOut, PenLogAndPenMarks) {
    const fs::path dir = input_log_dir();
    reset_pen_state();
    start_pen_log();
    take_pen_ops();
    WriteOutInput w;
    w.log_path = dir / "v_mouse.json";
    w.events = Json::array();
    for (auto [t, ty] : std::vector<std::pair<int, const char*>>{{100, "click"}, {500, "mousedown"}, {900, "mouseup"},
                                                                 {1500, "click"}, {2500, "rclick"}})
        w.events.push_back(Json{{"t", t}, {"x", 0}, {"y", 0}, {"type", ty}});
    w.pen_logging = true;
    w.pen_base_ms = 10'000;
    // Ops as the collector took them during the recording (already stamped).
    for (auto [at, on] : std::vector<std::pair<int, bool>>{{10'400, true}, {11'000, false}, {12'000, true}}) {
        Json op{{"at", at}, {"on", on}};
        stamp_pen_op(op, w.pen_base_ms, std::nullopt);
        w.pen_ops.push_back(op);
    }
    ASSERT_TRUE(write_input_log_files(w));
    auto log = Json::parse(slurp(w.log_path));
    std::string pens;
    for (const auto& e : log) pens += e.value("pen", false) ? '1' : '0';
    EXPECT_EQ(pens, "01101");  // spans 400..1000 and 2000..end
    auto pen = Json::parse(slurp(dir / "v_pen.json"));
    EXPECT_EQ(pen["frame0_epoch_ms"], 10'000);
    EXPECT_EQ(pen["ops"][0]["t"], 400);

    // Pen never used: no pen log, no marks.
    const fs::path dir2 = input_log_dir();
    start_pen_log();
    w.log_path = dir2 / "v_mouse.json";
    w.pen_ops = {Json{{"at", 10'400}, {"on", false}, {"visible", Json::array()}}};
    ASSERT_TRUE(write_input_log_files(w));
    EXPECT_FALSE(fs::exists(dir2 / "v_pen.json"));
    stop_pen_logging();
}

TEST(CollectorNames, SideFilesAndBaseTime) {
    EXPECT_EQ(side_file_path("/a/rec_mouse.json", "basetime"), fs::path("/a/rec_mouse.basetime"));
    EXPECT_EQ(side_file_path("/a/G_1.velkaro_log.json", "effects.json"), fs::path("/a/G_1.velkaro_log.effects.json"));
    EXPECT_EQ(pen_log_path("/a/rec_mouse.json"), fs::path("/a/rec_pen.json"));
    EXPECT_EQ(pen_log_path("/a/G_1.velkaro_log.json"), fs::path("/a/G_1.velkaro_log_pen.json"));
    EXPECT_EQ(input_log_base_time_ms(5'000'000'000, 250, 7), 5250u);
    EXPECT_EQ(input_log_base_time_ms(0, 250, 7), 7u);
}

// ---- The whole collector on a real display ----------------------------------------

// Clicks and a drag over an xterm: every press in the recording's input log has its
// release, and the drag ends where the pointer was let go.
TEST(CollectorOnDisplay, ReleasesOverAClientWindowReachTheLog) {
    SKIP_WITHOUT_DISPLAY();
    input_test::ScopedXterm xterm;
    ASSERT_TRUE(xterm.shown()) << "no xterm showed";
    const fs::path dir = input_log_dir();
    reset_hook_state_for_tests();
    start_mouse_hook();
    ASSERT_TRUE(input_test::xdotool({"mousemove", "120", "100"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sub = open_hook_subscription(0);
    CollectorRun collector(dir, sub, sub.offset_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(input_test::xdotool({"mousemove", "300", "220"}));
    ASSERT_TRUE(input_test::xdotool({"mouseup", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    collector.finish();

    ASSERT_TRUE(collector.written.has_value());
    const Json log = Json::parse(slurp(dir / "clip_mouse.json"));
    int downs = 0, ups = 0;
    const Json* last_up = nullptr;
    for (const auto& e : log) {
        downs += e["type"] == "mousedown";
        if (e["type"] == "mouseup") {
            ++ups;
            last_up = &e;
        }
    }
    EXPECT_EQ(downs, 4) << log.dump();
    EXPECT_EQ(ups, 4) << log.dump();
    ASSERT_NE(last_up, nullptr);
    EXPECT_EQ((*last_up)["x"], 300);
    EXPECT_EQ((*last_up)["y"], 220);
}

TEST(CollectorOnDisplay, RecordsXdotoolInputWithTimesAndSideFiles) {
    SKIP_WITHOUT_DISPLAY();
    const fs::path dir = input_log_dir();
    write(dir / "settings.json", R"({"cursorColor":"#112233"})");
    reset_hook_state_for_tests();
    start_mouse_hook();
    ASSERT_TRUE(mouse_hook_running());
    ASSERT_TRUE(input_test::xdotool({"mousemove", "10", "10"}));
    // The hook must have seen the starting position before the recording opens, or a
    // loaded machine reports that move inside the recording.
    for (int i = 0; i < 200; ++i) {
        const auto at = last_cursor_pos();
        if (at.x == 10 && at.y == 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto sub = open_hook_subscription(0);
    const std::uint64_t video_offset = 40;  // the first frame came 40 ms after the open
    const std::uint64_t t0 = hook_base_time_ns() / 1'000'000 + sub.offset_ms + video_offset;

    CollectorRun collector(dir, sub, sub.offset_ms + video_offset, [&](CollectorParams& p) {
        p.base_time_ms = 1;  // must not be used: the hooks have a base
        p.settings_candidates = std::vector<fs::path>{dir / "settings.json"};
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct Sent { std::string what; std::uint64_t before, after; };  // wall ms around each xdotool run
    std::vector<Sent> sent;
    auto send = [&](const char* what, std::initializer_list<std::string> args) {
        const std::uint64_t before = input_test::wall_ms();
        ASSERT_TRUE(input_test::xdotool(args));
        sent.push_back({what, before, input_test::wall_ms()});
    };
    send("jump", {"mousemove", "400", "300"});
    send("click", {"click", "1"});
    send("rclick", {"click", "3"});
    send("scroll", {"click", "5"});
    send("drag-down", {"mousedown", "1"});
    send("drag-move", {"mousemove", "450", "320"});
    send("drag-up", {"mouseup", "1"});
    send("key", {"key", "a"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    collector.finish();

    ASSERT_TRUE(collector.written.has_value());
    const Json log = Json::parse(slurp(dir / "clip_mouse.json"));
    std::string types;
    for (const auto& e : log) types += (types.empty() ? "" : ",") + e["type"].get<std::string>();
    EXPECT_EQ(types, "jump,click,mousedown,mouseup,rclick,scroll,click,mousedown,move,mouseup,keydown,keyup");
    auto find = [&](const char* type, int nth = 0) -> const Json& {
        for (const auto& e : log)
            if (e["type"] == type && nth-- == 0) return e;
        static const Json none;
        return none;
    };
    EXPECT_EQ(find("jump")["x"], 400);
    EXPECT_EQ(find("jump")["y"], 300);
    EXPECT_EQ(find("move")["x"], 450);
    EXPECT_EQ(find("move")["y"], 320);
    EXPECT_EQ(find("keydown")["key"], 30);
    EXPECT_EQ(find("keydown")["cursor"], "default");
    // Each event lies at basetime + t, within the run of the xdotool that made it (a
    // warp is seen by the hook's 5 ms pointer poll, hence a few ms after).
    const std::uint64_t basetime = std::stoull(slurp(dir / "clip_mouse.basetime"));
    EXPECT_EQ(basetime, t0);
    const std::pair<const char*, const char*> pairs[] = {{"jump", "jump"},     {"click", "click"},
                                                          {"rclick", "rclick"}, {"scroll", "scroll"},
                                                          {"mouseup", "drag-up"}, {"keydown", "key"}};
    for (const auto& [type, what] : pairs) {
        const auto it = std::find_if(sent.begin(), sent.end(), [&](auto& s) { return s.what == what; });
        const Json& e = std::string(type) == "mouseup" ? find("mouseup", 1) : find(type);
        ASSERT_TRUE(e.is_object()) << type;
        const std::uint64_t at = basetime + e["t"].get<std::uint64_t>();
        EXPECT_GE(at + 2, it->before) << type;
        EXPECT_LE(at, it->after + 20) << type;  // slack for a busy machine
    }
    EXPECT_EQ(slurp(dir / "clip_mouse.fidelity"), "full");
    EXPECT_NE(slurp(dir / "clip_mouse.effects.json").find("#112233"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "clip_pen.json"));
}
