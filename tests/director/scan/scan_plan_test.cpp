#include "director/scan/scan_plan.h"

#include <cmath>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(ScanQuotas, FromKeptLength) {
    struct Case {
        double k;
        bool dense;
        unsigned f, c;
    };
    const Case cases[] = {{60, false, 4, 12}, {60, true, 9, 70}, {3600, true, 90, 30}, {3600, false, 30, 40},
                          {600, false, 28, 20}, {10, true, 6, 72}};
    for (const auto& c : cases) {
        auto q = scan_quotas(c.k, c.dense);
        EXPECT_EQ(q.uniform, c.f) << c.k << " " << c.dense;
        EXPECT_EQ(q.clicks, c.c) << c.k << " " << c.dense;
    }
}

TEST(UniformTimes, WholeVideoAndKeptRanges) {
    auto t = uniform_times(4, 60, {}, 60);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_NEAR(t[0], 0.5, 1e-9);
    EXPECT_NEAR(t[1], 20.1667, 1e-3);
    EXPECT_NEAR(t[2], 39.8333, 1e-3);
    EXPECT_NEAR(t[3], 59.5, 1e-9);

    auto r = uniform_times(4, 60, {{0, 10}, {50, 60}}, 20);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], 0.25, 1e-9);
    EXPECT_NEAR(r[1], 6.75, 1e-9);
    EXPECT_NEAR(r[2], 53.25, 1e-9);
    EXPECT_NEAR(r[3], 59.75, 1e-9);
    EXPECT_EQ(uniform_times(1, 60, {}, 60), std::vector<double>{0.5});
}

TEST(SceneTimes, CandidatesFromMetadataPrint) {
    const char* out =
        "frame:0    pts:2      pts_time:0.4\nlavfi.scene_score=0.9\r\n"
        "frame:1    pts:12     pts_time:3.0\n"
        "frame:2    pts:14     pts_time:3.5\n"
        "frame:3    pts:17     pts_time:4.3\n"
        "frame:4    pts:80     pts_time:20.0\n"
        "frame:5    pts:119    pts_time:29.8\n"
        "frame:6    pts:1      pts_time:N/A\n";
    EXPECT_EQ(scene_times_from_output(out, 30, {}), (std::vector<double>{0.5, 3.0, 4.3, 20.0}));
    // the range filter leaves 2: discarded later by the caller; here only the filter
    EXPECT_EQ(scene_times_from_output(out, 30, {{2, 5}}), (std::vector<double>{3.0, 4.3}));
    std::string many;
    for (int i = 1; i <= 40; ++i) many += "pts_time:" + std::to_string(i * 2) + "\n";
    auto picked = scene_times_from_output(many, 100, {});
    ASSERT_EQ(picked.size(), 14u);
    EXPECT_EQ(picked[0], 0.5);
    EXPECT_EQ(picked[1], 4.0);  // index floor(1 * 41 / 14) = 2
}

TEST(InputLog, ClickLabels) {
    struct Case {
        const char* event;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"({"uin":"Save","uir":"button","win":"report.docx - Word","app":"WINWORD.EXE"})",
         "Save(button) @ report.docx - Word (WINWORD.EXE)"},
        {R"({"uin":"Body","ct":50020,"uia":true,"uir":"text","win":"Untitled - Notepad","proc":"notepad"})",
         "text @ Untitled - Notepad"},
        {R"({"uin":"Go","uia":true,"uiv":"v 1","host":"example.com"})", "≈Go=\"v 1\" [example.com]"},
        {R"({"proc":"code","host":"h"})", "code [h]"},
        {R"({"host":"h"})", "[h]"},
        {R"({"uin":"  ","x":3})", std::nullopt},
        {R"({"uin":5,"win":7})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(click_label(parse(c.event)), c.want) << c.event;

    EXPECT_EQ(typed_target(parse(R"({"win":"Untitled - Notepad","app":"notepad"})")), "Untitled - Notepad");
    EXPECT_EQ(typed_target(parse(R"({"win":"Inbox","app":"mail"})")), "Inbox (mail)");
    EXPECT_EQ(typed_target(parse(R"({"proc":"mail"})")), "mail");
    EXPECT_EQ(typed_target(parse(R"({})")), std::nullopt);
}

TEST(InputLog, RawPass) {
    const Json log = parse(R"([
        {"t":1000,"type":"keydown","key":30},
        {"t":1040,"type":"keydown","key":30},
        {"t":1200,"type":"keydown","key":30},
        {"t":1270,"type":"keydown","key":30},
        {"t":1300,"type":"keydown"},
        {"t":1310,"type":"keydown"},
        {"t":3000,"type":"click","x":10,"y":20,"uin":"OK button"},
        {"t":3500.5,"type":"rclick","x":1.5},
        "not an object",
        {"type":7,"t":1},
        {"t":9000,"type":"scroll"},
        {"t":9500,"type":"click","x":5,"y":6},
        {"t":12000,"type":"typed","text":"  hello  ","win":"Inbox","app":"mail"},
        {"t":13000,"type":"typed","text":"   "},
        {"t":40000,"type":"click"}
    ])");
    auto in = read_scan_input(log, {});
    EXPECT_EQ(in.keydowns, 5u);  // 40 ms repeat counts once, 70 ms twice, no key always
    ASSERT_EQ(in.clicks.size(), 4u);
    EXPECT_DOUBLE_EQ(in.pauses[0], 3.0 - 1.31);
    EXPECT_DOUBLE_EQ(in.pauses[1], 0.5005);
    EXPECT_DOUBLE_EQ(in.pauses[2], 0.5);
    EXPECT_DOUBLE_EQ(in.pauses[3], 30.5);
    EXPECT_EQ(in.clicks[1].x, 0);  // not an integer
    EXPECT_EQ(in.clicks[0].label, "OK button");
    ASSERT_EQ(in.typed.size(), 1u);
    EXPECT_EQ(in.typed[0].text, "hello");
    EXPECT_EQ(in.typed[0].target, "Inbox (mail)");

    auto kept = read_scan_input(log, {{0, 10}});
    EXPECT_EQ(kept.clicks.size(), 3u);
    EXPECT_TRUE(kept.typed.empty());
    EXPECT_EQ(kept.keydowns, 5u);

    auto first = read_scan_input(parse(R"([{"t":2500,"type":"click"}])"), {});
    EXPECT_DOUBLE_EQ(first.pauses[0], 2.5);
    EXPECT_EQ(read_scan_input(parse(R"({"t":1})"), {}).clicks.size(), 0u);
}

TEST(InputLog, TheStopClickOnTheRecordingHudIsNotTheCreatorsInput) {
    // A 30 s recording: the HUD sits at the top right, the home window was open for a while
    // at the left; the last click is the HUD's Stop, 0.3 s after the HUD was last noted.
    const Json log = parse(R"([
        {"t":2000,"type":"click","x":300,"y":200,"uin":"Open notes"},
        {"t":9000,"type":"click","x":1700,"y":20,"uin":"File"},
        {"t":14000,"type":"click","x":120,"y":400,"uin":"Record"},
        {"t":30100,"type":"click","x":1760,"y":30,"uin":"Stop"}
    ])");
    const std::vector<input::OwnWindowSpan> own = {
        {{input::kRecordHudLabel, 1660, 10, 260, 40}, 12.0, 29.8},
        {{"main", 0, 0, 800, 600}, 10.0, 20.0},
    };
    auto in = read_scan_input(log, {});
    EXPECT_EQ(drop_record_hud_clicks(in, own), 1u);
    std::vector<std::optional<std::string>> labels;
    for (const auto& c : in.clicks) labels.push_back(c.label);
    // The click at the HUD's place before the HUD showed is the desktop's; a click in the
    // home window is the person's own doing.
    EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"Open notes", "File", "Record"}));
    ASSERT_EQ(in.pauses.size(), 3u);
    EXPECT_DOUBLE_EQ(in.pauses[2], 5.0);

    auto none = read_scan_input(log, {});
    EXPECT_EQ(drop_record_hud_clicks(none, {}), 0u);
    EXPECT_EQ(none.clicks.size(), 4u);
}

TEST(ClickSelection, BucketsThenLongestPauses) {
    std::vector<ScanClick> clicks;
    std::vector<double> pauses;
    for (int i = 0; i < 100; ++i) {
        clicks.push_back({i * 6.0, 0, 0, {}});
        pauses.push_back(double((i * 37) % 100));
    }
    auto sel = select_clicks(clicks, pauses, 40);
    ASSERT_EQ(sel.size(), 40u);
    EXPECT_TRUE(std::is_sorted(sel.begin(), sel.end()));
    // every one of the 20 buckets (5 clicks each) has its longest-pause click
    for (int b = 0; b < 20; ++b) {
        int best = b * 5;
        for (int i = b * 5; i < b * 5 + 5; ++i)
            if (pauses[i] > pauses[best]) best = i;
        EXPECT_NE(std::find(sel.begin(), sel.end(), std::size_t(best)), sel.end()) << b;
    }
    // within quota: all, in order
    EXPECT_EQ(select_clicks({clicks.begin(), clicks.begin() + 3}, pauses, 12), (std::vector<std::size_t>{0, 1, 2}));
    // equal pauses: the earlier ones win
    std::vector<ScanClick> same(5, ScanClick{1.0, 0, 0, {}});
    EXPECT_EQ(select_clicks(same, std::vector<double>(5, 2.0), 2), (std::vector<std::size_t>{0, 1}));
}

TEST(StillMask, HexDigitsLeastSignificantBitFirst) {
    std::string hex(5184, '0');
    hex[0] = '1';
    hex[1] = 'a';
    auto m = decode_still_mask(hex);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 20736u);
    EXPECT_EQ((std::vector<std::uint8_t>(m->begin(), m->begin() + 8)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 1, 0, 1}));
    EXPECT_FALSE(decode_still_mask(std::string(5183, 'f')));
    hex[100] = 'g';
    EXPECT_FALSE(decode_still_mask(hex));
    EXPECT_TRUE(decode_still_mask(std::string(5200, 'F')));
}

TEST(SampleTimes, MarksAndRanges) {
    std::vector<double> a{0.5, 12.0, 30.0};
    merge_mark_times(a, {13.0, 20.0, 21.0});
    EXPECT_EQ(a, (std::vector<double>{0.5, 12.0, 20.0, 30.0}));
    std::vector<double> b{14.4};
    merge_mark_times(b, {13.0});
    EXPECT_EQ(b, (std::vector<double>{14.4}));

    auto r = normalise_ranges({{20, 20.1}, {10, 1e9}, {-5, 3.1}, {1, std::nan("")}}, 60);
    EXPECT_EQ(r, (TimeRanges{{0, 3.1}, {1, 60}, {10, 60}}));
    EXPECT_TRUE(in_ranges({}, 5));
    EXPECT_TRUE(in_ranges({{1, 2}}, 2));
    EXPECT_FALSE(in_ranges({{1, 2}}, 2.01));
}

}  // namespace
}  // namespace velkaro::director
