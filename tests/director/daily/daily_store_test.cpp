#include "director/daily/daily_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

TEST(DailyManifest, AppendRuleTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> opens;  // (open time, frames)
        std::vector<Segment> want;
    };
    const Case cases[] = {
        {"first segment starts at its open time", {{1000, 15}}, {{"a", 1000, 1000, 0}}},
        {"40 s after the previous end", {{0, 150}, {50000, 15}}, {{"a", 0, 10000, 0}, {"a", 50000, 1000, 40000}}},
        {"opened before the previous end", {{0, 150}, {9000, 15}}, {{"a", 0, 10000, 0}, {"a", 10000, 1000, 0}}},
        {"one frame", {{5, 1}}, {{"a", 5, 66, 0}}},
        {"13,500 frames", {{5, 13500}}, {{"a", 5, 900000, 0}}},
    };
    for (const auto& c : cases) {
        Manifest m;
        for (auto [t, f] : c.opens) append_segment(m, "a", t, f);
        EXPECT_EQ(m.segments, c.want) << c.what;
        // The invariant every written manifest keeps.
        for (std::size_t i = 1; i < m.segments.size(); ++i)
            EXPECT_EQ(m.segments[i].start_unix_ms, m.segments[i - 1].start_unix_ms + m.segments[i - 1].dur_ms +
                                                       m.segments[i].gap_before_ms)
                << c.what;
    }
}

TEST(DailyManifest, ParseTable) {
    struct Case {
        std::string text;
        bool ok;
        std::string error_part;
    };
    const Case cases[] = {
        {R"({"segments":[{"file":"a.mp4","start_unix_ms":1,"dur_ms":2,"gap_before_ms":0}]})", true, ""},
        {R"({"segments":[["a.mp4",1,2,0]]})", true, ""},
        {R"({"segments":[]})", true, ""},
        {R"({})", false, "missing field `segments`"},
        {R"({"segments":[{"file":"a.mp4","start_unix_ms":1,"dur_ms":2}]})", false, "missing field `gap_before_ms`"},
        {R"({"segments":[{"file":"a","file":"b","start_unix_ms":1,"dur_ms":2,"gap_before_ms":0}]})", false,
         "duplicate field `file`"},
        {R"({"segments":[{"file":"a","start_unix_ms":-1,"dur_ms":2,"gap_before_ms":0}]})", false, "u64"},
        {R"({"segments":[{"file":"a","start_unix_ms":1.5,"dur_ms":2,"gap_before_ms":0}]})", false, "u64"},
        {R"({"segments":[["a.mp4",1,2]]})", false, "4 elements"},
        {R"({"segments":[{"file":"a.mp4","start_unix_ms":1,"dur)", false, ""},  // cut mid-write
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.text);
        EXPECT_EQ(m.has_value(), c.ok) << c.text;
        if (!c.ok && !c.error_part.empty() && !m)
            EXPECT_NE(m.error().message.find(c.error_part), std::string::npos) << m.error().message;
    }
}

TEST(DailyManifest, TextRoundTripsPrettyWithoutFinalNewline) {
    Manifest m;
    append_segment(m, "/d/day_20260316_091500.mp4", 1000, 150);
    append_segment(m, "/d/day_20260316_091510.mp4", 11040, 15);
    std::string text = manifest_text(m);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"segments\": [\n    {\n      \"file\""), std::string::npos) << text;
    auto back = parse_manifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->segments, m.segments);
}

TEST(DailyStore, DayFolderRefusesPathTexts) {
    fs::path root = "/r";
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "../2026-03-01"})
        EXPECT_FALSE(day_folder(root, bad)) << bad;
    EXPECT_EQ(*day_folder(root, "2026-03-16"), root / "2026-03-16");
}

TEST(DailyStore, NamesAndTheirTimes) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    LocalStamp s{2026, 3, 16, 9, 15, 0};
    EXPECT_EQ(date_text(s), "2026-03-16");
    EXPECT_EQ(segment_file_name(s), "day_20260316_091500.mp4");
    EXPECT_EQ(input_log_file_name(s), "input_20260316_091500.jsonl");
    // 09:15 CET is 08:15 UTC; after the March change 09:15 CEST is 07:15 UTC.
    EXPECT_EQ(segment_name_unix_ms("day_20260316_091500.mp4"), 1773648900000ull);
    EXPECT_EQ(segment_name_unix_ms("day_20260330_091500_2.mp4"), 1774854900000ull);
    for (const char* bad : {"day_20260316_091500.mkv", "input_20260316_091500.jsonl", "day_2026031_091500.mp4",
                            "day_20261316_091500.mp4", "day_20260316_091500_.mp4"})
        EXPECT_FALSE(segment_name_unix_ms(bad)) << bad;
    unsetenv("TZ");
    tzset();
}

TEST(DailyStore, SameSecondSegmentsGetFreeNames) {
    auto dir = test::fresh_dir("daily_names");
    LocalStamp s{2026, 3, 16, 9, 15, 0};
    auto a = free_segment_path(dir, s);
    auto b = free_segment_path(dir, s);  // before anything was written into the first
    auto c = free_segment_path(dir, s);
    EXPECT_EQ(a.filename(), "day_20260316_091500.mp4");
    EXPECT_EQ(b.filename(), "day_20260316_091500_2.mp4");
    EXPECT_EQ(c.filename(), "day_20260316_091500_3.mp4");
    fs::remove_all(dir);
}

TEST(DailyStore, DriveRuleTable) {
    constexpr std::uint64_t G = 1'000'000'000ull;
    struct Case {
        const char* what;
        std::vector<DriveSpace> drives;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"roomier data drive", {{"/", 50 * G, true}, {"/data", 75 * G, false}}, fs::path("/data")},
        {"exactly the margin is not enough", {{"/", 50 * G, true}, {"/data", 70 * G, false}}, std::nullopt},
        {"equal drives: the first", {{"/", 1 * G, true}, {"/a", 40 * G, false}, {"/b", 40 * G, false}}, fs::path("/a")},
        {"no system drive counts 0", {{"/a", 21 * G, false}}, fs::path("/a")},
        {"system drive itself never beats itself", {{"/", 500 * G, true}}, std::nullopt},
        {"no drives", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_roomiest_drive(c.drives), c.want) << c.what;
}

TEST(DailyStore, SavePathFromSettingsFile) {
    auto dir = test::fresh_dir("daily_settings");
    fs::create_directories(dir / "Rec");
    struct Case {
        std::string doc;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {R"({"recordingSavePath":"  )" + (dir / "Rec").string() + R"(  "})", dir / "Rec"},
        {R"({"recordingSavePath":")" + (dir / "missing").string() + R"("})", std::nullopt},
        {R"({"recordingSavePath":"   "})", std::nullopt},
        {R"({"recordingSavePath":5})", std::nullopt},
        {R"({"recordingSavePath":)", std::nullopt},
    };
    for (const auto& c : cases) {
        test::write(dir / "settings.json", c.doc);
        EXPECT_EQ(read_recording_save_path_from(dir / "settings.json"), c.want) << c.doc;
    }
    EXPECT_FALSE(read_recording_save_path_from(dir / "none.json"));
    fs::remove_all(dir);
}

TEST(DailyRetention, RemovesOnlyOldRecorderDayFoldersUnderTheRoot) {
    auto root = test::fresh_dir("daily_retention");
    auto now = std::chrono::system_clock::now();
    auto make = [&](const std::string& name, int age_days, std::vector<std::string> files) {
        fs::path p = root / name;
        fs::create_directories(p);
        for (auto& f : files) test::write(p / f, "x");
        fs::last_write_time(p, std::chrono::file_clock::from_sys(now - std::chrono::hours(24 * age_days)));
        return p;
    };
    auto old = make("2026-03-01", 8, {"manifest.json", "day_20260301_090000.mp4", "input_20260301_090000.jsonl"});
    auto young = make("2026-03-03", 6, {"manifest.json"});
    auto bad_name = make("2026-3-1", 30, {"manifest.json"});
    auto photos = make("2026-02-01", 30, {"IMG_0001.jpg"});  // a date-named folder that is not ours
    auto today = make("2026-02-02", 30, {"manifest.json"});
    auto labels = make("labels", 30, {"2026-03-01.json"});
    test::write(root / "2026-01-01", "a file with a day name");
    auto removed = remove_old_day_folders(root, today, std::chrono::hours(24 * 7), now);
    EXPECT_EQ(removed, std::vector<fs::path>{old});
    EXPECT_FALSE(fs::exists(old));
    for (const auto& kept : {young, bad_name, photos, today, labels, root / "2026-01-01"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    fs::remove_all(root);
}

TEST(DailyManifest, LoadRebuildsAHalfWrittenManifestAndAddsUnlistedSegments) {
    setenv("TZ", "UTC", 1);
    tzset();
    auto day = test::fresh_dir("daily_load");
    for (const char* n : {"day_20260316_090000.mp4", "day_20260316_090010.mp4", "day_20260316_090020.mp4"})
        test::write(day / n, "video");
    auto probe = [](const fs::path&) -> std::optional<std::uint64_t> { return 10000; };
    // Half written: every segment comes back from the folder.
    test::write(day / "manifest.json", R"({"segments":[{"file":"x","start_unix_m)");
    auto m = load_day_manifest(day, probe);
    ASSERT_EQ(m.segments.size(), 3u);
    EXPECT_EQ(m.segments[0].start_unix_ms, 1773651600000ull);
    EXPECT_EQ(m.segments[2].gap_before_ms, 0u);
    // A readable manifest listing the first two (a killed run's open segment unlisted).
    Manifest two;
    append_segment(two, (day / "day_20260316_090000.mp4").string(), 1773651600000ull, 150);
    append_segment(two, (day / "day_20260316_090010.mp4").string(), 1773651610000ull, 150);
    ASSERT_TRUE(write_manifest(day, two));
    m = load_day_manifest(day, probe);
    ASSERT_EQ(m.segments.size(), 3u);
    EXPECT_EQ(m.segments[2].file, (day / "day_20260316_090020.mp4").string());
    EXPECT_EQ(m.segments[2].start_unix_ms, 1773651620000ull);
    // An unreadable video is left out instead of listed with no length.
    m = load_day_manifest(day, [](const fs::path&) -> std::optional<std::uint64_t> { return std::nullopt; });
    EXPECT_EQ(m.segments.size(), 2u);
    fs::remove_all(day);
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace velkaro::daily
