#include "director/daily/day_events.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

TEST(DayEvents, LineTable) {
    struct Case {
        const char* line;
        std::optional<DayEventKind> kind;
    };
    const Case cases[] = {
        {R"({"t":5,"type":"mousedown","x":1,"y":2})", DayEventKind::Click},
        {R"({"t":5,"type":"rclick"})", DayEventKind::Click},
        {R"({"t":0,"type":"keydown"})", DayEventKind::Key},
        {R"({"t":5,"type":"ctrl_scroll"})", DayEventKind::Scroll},
        {R"({"t":5,"type":"jump"})", DayEventKind::Move},
        {R"({"t":5,"type":"milestone"})", DayEventKind::Mark},
        {R"({"t":5,"type":"mark","label":"  "})", std::nullopt},
        {R"({"t":5,"type":"mark","label":"x"})", DayEventKind::Mark},
        {R"({"t":5,"type":"keyup"})", std::nullopt},
        {R"({"t":5,"type":"KEYDOWN"})", std::nullopt},
        {R"({"t":-1,"type":"keydown"})", std::nullopt},
        {R"({"t":1.5,"type":"keydown"})", std::nullopt},
        {R"({"t":"5","type":"keydown"})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = day_event_from_json(Json::parse(c.line));
        ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.line;
        if (e) EXPECT_EQ(e->kind, *c.kind) << c.line;
    }
    auto clip = day_event_from_json(Json::parse(R"({"t":1,"type":"clip","n":9,"from":"Ed","s":"abc","ct":5,"uia":true})"));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->win, "Ed");
    EXPECT_EQ(clip->uin, "abc");
    EXPECT_EQ(clip->n, 9u);
    EXPECT_EQ(clip->ct, 0);
    EXPECT_FALSE(clip->uia);
    auto wide = day_event_from_json(Json::parse(R"({"t":1,"type":"target","ct":4294967297,"uia":1})"));
    EXPECT_EQ(wide->ct, 1);
    EXPECT_FALSE(wide->uia);
    EXPECT_EQ(day_event_from_json(Json::parse(R"({"t":1,"type":"target","ct":2.5})"))->ct, 0);
    EXPECT_FALSE(day_event_from_json(Json::parse(R"({"t":1,"type":"milestone"})"))->uin);
}

// The quick reader of the logger's own lines and the full JSON reader agree line by line.
TEST(DayEvents, QuickAndFullReadersAgree) {
    const char* lines[] = {
        R"({"t":5,"type":"target","uin":"OK","uir":"push button","win":"W","proc":"p","app":"a","url":"u","host":"h","uia":true,"ct":50000,"pw":true})",
        R"({"t":5,"type":"target","uin":"say \"hi\"","ct":-3})",
        R"({"t":5,"type":"target","ct":4294967297,"uia":1,"n":-2})",
        R"({"t":5,"type":"clip","n":9,"from":"Ed","s":"abc","nontext":true})",
        R"({"t":5,"type":"milestone","label":"x","t":6})",
        R"({"t":5,"type":"focus","win":"a","extra":{"nested":[1,2]}})",
        R"({"t":5.0,"type":"keydown"})",
        R"({"t":-0,"type":"keydown"})",
        R"( {"t":18446744073709551615,"type":"move","x":-1,"y":2} )",
        R"({"t":18446744073709551616,"type":"move"})",
        R"({"t":5,"type":"move",})",
        R"({"t":05,"type":"move"})",
    };
    for (const char* line : lines) {
        std::vector<DayEvent> quick;
        append_day_events(line, quick);
        auto parsed = parse_json_value(line);
        std::optional<DayEvent> full = parsed ? day_event_from_json(*parsed) : std::nullopt;
        ASSERT_EQ(quick.size(), full ? 1u : 0u) << line;
        if (full) EXPECT_EQ(quick[0], *full) << line;
    }
}

TEST(DayEvents, LoadMergesFilesAndSkipsOnlyBrokenLines) {
    auto root = test::fresh_dir("daily_events");
    auto day = root / "2026-03-16";
    fs::create_directories(day);
    test::write(day / "input_20260316_090000.jsonl",
                "{\"t\":30,\"type\":\"keydown\"}\r\n   \n{\"t\":10,\"type\":\"focus\",\"win\":\"A\"}\nnot json\n"
                "{\"t\":20,\"type\":\"click\"}");  // last line without a line feed
    // The running log: its last line cut inside a character ("é" is two bytes).
    test::write(day / "input_20260316_100000.jsonl",
                "{\"t\":20,\"type\":\"scroll\"}\n{\"t\":40,\"type\":\"focus\",\"win\":\"caf\xc3");
    test::write(day / "notes.jsonl", "{\"t\":5,\"type\":\"milestone\",\"label\":\"m\"}\n");
    test::write(day / "upper.JSONL", "{\"t\":1,\"type\":\"keydown\"}\n");
    test::write(day / "other.json", "{\"t\":1,\"type\":\"keydown\"}\n");
    auto events = load_day_events(root, "2026-03-16");
    ASSERT_TRUE(events) << events.error().message;
    std::vector<std::pair<std::uint64_t, DayEventKind>> got;
    for (const auto& e : *events) got.emplace_back(e.t, e.kind);
    const std::vector<std::pair<std::uint64_t, DayEventKind>> want = {
        {5, DayEventKind::Mark},   {10, DayEventKind::Focus},  {20, DayEventKind::Click},
        {20, DayEventKind::Scroll}, {30, DayEventKind::Key}};
    EXPECT_EQ(got, want);

    auto missing = load_day_events(root, "2026-03-17");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find((root / "2026-03-17").string() + " cannot be opened: "), std::string::npos);
    fs::create_directories(root / "2026-03-18");
    test::write(root / "2026-03-18" / "input_x.jsonl", "");
    EXPECT_EQ(load_day_events(root, "2026-03-18").error().message,
              "2026-03-18 has no input log: that day's all-day recording may have run before input logs were kept");
    EXPECT_FALSE(load_day_events(root, "../etc"));
    fs::remove_all(root);
}

TEST(DayEvents, RepeatedClicksTable) {
    auto ev = [](std::uint64_t t, DayEventKind k) {
        DayEvent e;
        e.t = t;
        e.kind = k;
        return e;
    };
    using K = DayEventKind;
    struct Case {
        std::vector<std::pair<std::uint64_t, K>> in, want;
    };
    const Case cases[] = {
        {{}, {}},
        {{{5, K::Click}, {5, K::Key}, {5, K::Click}}, {{5, K::Click}, {5, K::Key}}},
        {{{1000, K::Click}, {1001, K::Click}}, {{1000, K::Click}, {1001, K::Click}}},
        {{{5, K::Key}, {5, K::Key}, {5, K::Focus}}, {{5, K::Key}, {5, K::Key}, {5, K::Focus}}},
        {{{5, K::Click}, {6, K::Click}, {5, K::Click}}, {{5, K::Click}, {6, K::Click}, {5, K::Click}}},
    };
    for (const auto& c : cases) {
        std::vector<DayEvent> in;
        for (auto [t, k] : c.in) in.push_back(ev(t, k));
        std::vector<std::pair<std::uint64_t, K>> got;
        for (const auto& e : drop_repeated_clicks(in)) got.emplace_back(e.t, e.kind);
        EXPECT_EQ(got, c.want);
    }
}

TEST(DayTools, SanitizeFileNameTable) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "字";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "字";
    const std::pair<std::string, std::string> cases[] = {
        {"a/b:c?d", "a_b_c_d"},
        {"a\tb\nc", "a_b_c"},
        {"  ..word..  ", "word"},
        {"...", "skill"},
        {"   ", "skill"},
        {"", "skill"},
        {hundred, sixty},
        {"会议 🎉 notes", "会议 🎉 notes"},
        {"it's", "it's"},
        {"x\xc2\x85y", "x_y"},  // a C1 control
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_file_name(in), want) << in;
}

TEST(DayTools, FfmpegRunnerTexts) {
    auto dir = test::fresh_dir("daily_runner");
    auto script = dir / "fake-ffmpeg";
    test::write(script, "#!/bin/sh\nif [ \"$1\" = quiet ]; then exit 3; fi\necho one >&2\necho 'last line' >&2\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(run_ffmpeg_checked(script.string(), {"loud"}).error().message, "ffmpeg failed: last line");
    EXPECT_EQ(run_ffmpeg_checked(script.string(), {"quiet"}).error().message, "ffmpeg failed: (no output)");
    auto none = run_ffmpeg_checked((dir / "missing").string(), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message.rfind("ffmpeg failed: ", 0), 0u);
    // A program that is there but cannot start names the start's own failure, whatever
    // the thread's errno was left at.
    const auto broken = dir / "broken-ffmpeg";
    test::write(broken, "#!/nonexistent/interpreter\n");
    fs::permissions(broken, fs::perms::owner_all);
    errno = EPERM;
    auto unstartable = run_ffmpeg_checked(broken.string(), {});
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error().message,
              "ffmpeg failed: failed to start '" + broken.string() + "': No such file or directory");
    test::write(script, "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(run_ffmpeg_checked(script.string(), {}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::daily
