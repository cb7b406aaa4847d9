#include "director/daily/clip_extract.h"

#include <gtest/gtest.h>

#include "config/path_rule.h"
#include "director/daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "support/files.h"

namespace velkaro::daily {
namespace {

namespace fs = std::filesystem;

std::vector<Json> parse_lines(std::initializer_list<const char*> lines) {
    std::vector<Json> out;
    for (const char* l : lines) out.push_back(Json::parse(l));
    return out;
}

TEST(ClipEvents, ConversionCases) {
    struct Case {
        const char* what;
        std::vector<Json> in;
        std::uint64_t base;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 100, "[]"},
        {"all before the base", parse_lines({R"({"t":5,"type":"move","x":1,"y":2})"}), 100, "[]"},
        {"at the base, t 0", parse_lines({R"({"t":100,"type":"move","x":1,"y":2})"}), 100,
         R"([{"t":0,"type":"move","x":1,"y":2}])"},
        {"mousedown gets a click before it, target folded, second target ignored",
         parse_lines({R"({"t":110,"type":"target","uin":"OK","ct":50000,"win":"W"})",
                      R"({"t":110,"type":"target","uin":"second"})",
                      R"({"t":110,"type":"mousedown","x":3,"y":4,"uin":"own"})"}),
         100,
         R"([{"t":10,"type":"click","x":3,"y":4,"uin":"OK","win":"W","ct":50000},)"
         R"({"t":10,"type":"mousedown","x":3,"y":4,"uin":"OK","win":"W","ct":50000}])"},
        {"rclick one event, mousedown without target keeps its own fields",
         parse_lines({R"({"t":101,"type":"rclick","x":1,"y":1})", R"({"t":102,"type":"mousedown","x":2,"y":2,"uin":"own"})"}),
         100,
         R"([{"t":1,"type":"rclick","x":1,"y":1},{"t":2,"type":"click","x":2,"y":2,"uin":"own"},)"
         R"({"t":2,"type":"mousedown","x":2,"y":2,"uin":"own"}])"},
        {"keydown takes focus_ctl fields it has, keeps its own fw",
         parse_lines({R"({"t":120,"type":"focus_ctl","fx":7,"fy":8,"fh":9})",
                      R"({"t":120,"type":"keydown","x":0,"y":0,"fw":5})"}),
         100, R"([{"t":20,"type":"keydown","x":0,"y":0,"fw":5,"fx":7,"fy":8,"fh":9}])"},
        {"positions inherited; x without y, fractional x count as none",
         parse_lines({R"({"t":100,"type":"focus","win":"A"})", R"({"t":101,"type":"move","x":10,"y":20})",
                      R"({"t":102,"type":"scroll","x":5})", R"({"t":103,"type":"click","x":1.5,"y":3})"}),
         100,
         R"([{"t":0,"type":"focus","win":"A","x":0,"y":0},{"t":1,"type":"move","x":10,"y":20},)"
         R"({"t":2,"type":"scroll","x":10,"y":20},{"t":3,"type":"click","x":10,"y":20}])"},
        {"typed takes fx/fy as its position and passes it on",
         parse_lines({R"({"t":100,"type":"typed","text":"hi","fx":40,"fy":50})", R"({"t":101,"type":"keyup"})"}), 100,
         R"([{"t":0,"type":"typed","text":"hi","fx":40,"fy":50,"x":40,"y":50},{"t":1,"type":"keyup","x":40,"y":50}])"},
        {"values without integer t or text type left out",
         parse_lines({R"([1,2])", R"({"t":-1,"type":"move"})", R"({"t":101.5,"type":"move"})", R"({"t":101,"type":3})",
                      R"({"type":"move"})"}),
         100, "[]"},
    };
    for (const auto& c : cases) {
        Json got = Json::array();
        for (auto& e : clip_events_from_day(c.in, c.base)) got.push_back(e);
        EXPECT_EQ(got.dump(), Json::parse(c.want).dump()) << c.what;
    }
}

TEST(ClipExtract, CoveringSnapAndNumbers) {
    std::vector<Segment> segs = {{"a", 1000, 1000, 0}, {"b", 2000, 1000, 0}, {"c", 5000, 1000, 2000}};
    struct Case {
        std::uint64_t s, e;
        std::vector<std::string> want;
    };
    for (const auto& c : std::vector<Case>{{2000, 5000, {"b"}},  // touching on both sides does not cover
                                           {1999, 5001, {"a", "b", "c"}},
                                           {3000, 5000, {}},
                                           {0, 1500, {"a"}}}) {
        std::vector<std::string> got;
        for (auto* s : segments_covering(segs, c.s, c.e)) got.push_back(s->file);
        EXPECT_EQ(got, c.want) << c.s << ".." << c.e;
    }
    EXPECT_DOUBLE_EQ(pick_keyframe("0.000000\n2.000000\r\n30.000000\n32.000000\n", 30.2), 30.0);
    EXPECT_DOUBLE_EQ(pick_keyframe("0.000000,\n\n", 1.0), 0.0);  // ffprobe's first frame with side data
    EXPECT_DOUBLE_EQ(pick_keyframe("28.000000\n30.2000005\n", 30.2), 30.2000005);  // within 1 µs after
    EXPECT_DOUBLE_EQ(pick_keyframe("junk\n\n31\n", 30.2), 30.2);                     // none before: the offset
    EXPECT_EQ(plain_decimal(18.2), "18.2");
    EXPECT_EQ(plain_decimal(0.00001), "0.00001");
    EXPECT_EQ(plain_decimal(12.5), "12.5");
    EXPECT_EQ(clip_stem("a/b:c?d", "2026-12-16"), "a_b_c_d_20261216");
}

TEST(ClipExtract, VideoTimeThroughGaps) {
    // Two pieces: wall 1000..4000 is video 0..3000, wall 9000..10000 is video 3000..4000.
    std::vector<ClipPiece> pieces = {{1000, 4000, 0}, {9000, 10000, 3000}};
    struct Case {
        std::uint64_t t;
        std::optional<std::uint64_t> want;
    };
    for (const auto& c : std::vector<Case>{{999, std::nullopt},
                                           {1000, 0},
                                           {3999, 2999},
                                           {4000, std::nullopt},  // in the gap
                                           {8999, std::nullopt},
                                           {9000, 3000},
                                           {12000, 6000}})  // after the video: the last piece's clock
        EXPECT_EQ(clip_video_time(pieces, c.t), c.want) << c.t;
}

TEST(ClipExtract, SegmentListNeedsAManifestAndAddsUnlistedVideos) {
    auto dir = test::fresh_dir("daily_seglist");
    auto probe = [](const fs::path& p) -> std::optional<std::uint64_t> {
        return p.filename().string() == "day_20260316_090020.mp4" ? std::nullopt : std::optional<std::uint64_t>(5000);
    };
    EXPECT_EQ(list_day_segments(dir, probe).error().message, "this day has no manifest (manifest.json), so its video segments cannot be found");
    test::write(dir / "manifest.json", "{\"segments\": [");  // half written
    EXPECT_FALSE(list_day_segments(dir, probe));
    for (const char* n : {"day_20260316_090000.mp4", "day_20260316_090010.mp4", "day_20260316_090020.mp4",
                          "day_20260316_090030.proxy.mp4", "day_20261316_090040.mp4", "day_2026031_090050.mp4"})
        test::write(dir / n, "x");
    // The listed segment runs past the moment the next one was named (its writer was
    // readied 2 s before the rotation).
    const std::uint64_t nine = *segment_name_unix_ms("day_20260316_090000.mp4");
    Manifest m;
    append_segment(m, (dir / "day_20260316_090000.mp4").string(), nine, 180);  // 12 s
    ASSERT_TRUE(write_manifest(dir, m));
    auto list = list_day_segments(dir, probe);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);  // the listed one, and the unlisted one that probes
    EXPECT_EQ((*list)[0].file, (dir / "day_20260316_090000.mp4").string());
    EXPECT_EQ((*list)[1].file, (dir / "day_20260316_090010.mp4").string());
    EXPECT_EQ((*list)[1].dur_ms, 5000u);
    EXPECT_EQ((*list)[1].start_unix_ms, nine + 12000);
    fs::remove_all(dir);
}

// Sets an environment variable for one test.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// A clip of the day goes into the recordings folder, never loose in the videos folder: the
// default one while none is set, else the one set.
TEST(ClipExtract, ClipsGoIntoTheRecordingsFolder) {
    const fs::path home = test::fresh_dir("daily_clip_home");
    ScopedEnv h("HOME", home.string()), data("XDG_DATA_HOME", (home / "data").string()),
        config("XDG_CONFIG_HOME", (home / "config").string());
    fs::create_directories(home / "config");
    fs::create_directories(home / "data" / "Velkaro");
    test::write(home / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    EXPECT_EQ(clip_output_dir(), home / "Films" / "Velkaro Recordings");
    const fs::path chosen = home / "My recordings";
    fs::create_directories(chosen);
    test::write(home / "data" / "Velkaro" / "settings.json", Json{{"recordingSavePath", chosen.string()}}.dump());
    EXPECT_EQ(clip_output_dir(), chosen);
    fs::remove_all(home);
}

// Real segments with keyframes every 2 s, one gap between the second and the third.
class ClipExtractRun : public ::testing::Test {
protected:
    void SetUp() override {
        auto ff = media_io::find_ffmpeg();
        if (!ff) GTEST_SKIP() << "FFmpeg is not installed";
        ffmpeg_ = *ff;
        root_ = test::fresh_dir("daily_extract");
        out_ = root_ / "out";
        day_ = root_ / "2026-12-16";
        fs::create_directories(day_);
        const char* names[] = {"day_20261216_090000.mp4", "day_20261216_090010.mp4", "day_20261216_090025.mp4"};
        for (const char* n : names) {
            platform::Command cmd(ffmpeg_, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=15:d=10",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-sc_threshold", "0", "-tune", "zerolatency", "-movflags",
                                            "frag_keyframe+empty_moov", (day_ / n).string()});
            cmd.stdout_mode = platform::Stdio::Null;
            cmd.stderr_mode = platform::Stdio::Null;
            ASSERT_TRUE(media_io::run_command_timed(cmd, std::chrono::seconds(60), "test"));
        }
        Manifest m;
        append_segment(m, (day_ / names[0]).string(), kStart, 150);
        append_segment(m, (day_ / names[1]).string(), kStart + 10000, 150);
        append_segment(m, (day_ / names[2]).string(), kStart + 25000, 150);  // 5 s gap before
        ASSERT_TRUE(write_manifest(day_, m));
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    ExtractPlaces places() const { return {root_, out_, ffmpeg_, std::nullopt}; }
    double duration(const fs::path& p) const { return media_io::duration_seconds(media_io::media_facts(ffmpeg_, p.string())).value_or(-1); }

    static constexpr std::uint64_t kStart = 1'800'000'000'000ull;
    std::string ffmpeg_;
    fs::path root_, out_, day_;
};

TEST_F(ClipExtractRun, AcrossSegmentsAndAGapWithAnApostrophe) {
    // Input: before t0 (left out), at the keyframe (t 0), in the second segment, in the gap
    // (left out), in the third segment with its click target, after the video.
    const std::uint64_t t0 = kStart + 4000;
    std::string log;
    auto line = [&](std::uint64_t t, const std::string& rest) { log += "{\"t\":" + std::to_string(t) + rest + "}\n"; };
    line(t0 - 1, R"(,"type":"move","x":1,"y":1)");
    line(t0, R"(,"type":"move","x":2,"y":2)");
    line(kStart + 11000, R"(,"type":"move","x":3,"y":3)");
    line(kStart + 22000, R"(,"type":"move","x":4,"y":4)");
    line(kStart + 25500, R"(,"type":"target","uin":"Save")");
    line(kStart + 25500, R"(,"type":"mousedown","x":5,"y":5)");
    line(kStart + 28000, R"(,"type":"move","x":6,"y":6)");
    line(kStart + 28001, R"(,"type":"move","x":7,"y":7)");
    log += "{\"t\":" + std::to_string(kStart + 26000) + ",\"type\":\"mo";  // cut last line
    test::write(day_ / "input_20261216_090000.jsonl", log);

    config::reset_path_rule();
    ExtractRequest req{"2026-12-16", kStart + 4300, kStart + 28000, "Bob's clip"};
    auto project = extract_daily_clip_at(places(), req);
    ASSERT_TRUE(project) << project.error().message;
    const fs::path dir = out_ / "Bob's clip_20261216";
    // The editor may open what the clip's folder holds, and nothing beside it.
    test::write(out_ / "other.velkaro", "{}");
    EXPECT_TRUE(config::check_page_path(*project, config::PathUse::Read));
    EXPECT_TRUE(config::check_page_path((dir / "Bob's clip_20261216.mp4").string(), config::PathUse::Read));
    EXPECT_FALSE(config::check_page_path((out_ / "other.velkaro").string(), config::PathUse::Read));
    config::reset_path_rule();
    EXPECT_EQ(fs::path(*project), dir / "Bob's clip_20261216_quickedit.velkaro");
    // 6 s + 10 s + 3 s of video; the parts and the list are gone.
    EXPECT_NEAR(duration(dir / "Bob's clip_20261216.mp4"), 19.0, 0.2);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    EXPECT_EQ(test::slurp(dir / "Bob's clip_20261216_mouse.basetime"), std::to_string(t0));
    EXPECT_EQ(Json::parse(test::slurp(dir / "Bob's clip_20261216_mouse.effects.json")), Json::parse(R"({"cursor_baked":true})"));
    auto events = Json::parse(test::slurp(dir / "Bob's clip_20261216_mouse.json"));
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& e : events) got.emplace_back(e["t"].get<std::uint64_t>(), e["type"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {0, "move"}, {7000, "move"}, {16500, "click"}, {16500, "mousedown"}, {19000, "move"}}));
    EXPECT_EQ(events[2]["uin"], "Save");
    auto proj = Json::parse(test::slurp(*project));
    EXPECT_EQ(proj["version"], 1);
    EXPECT_EQ(proj["sourcePath"], (dir / "Bob's clip_20261216.mp4").string());
    EXPECT_EQ(proj["fromDaily"]["label"], "Bob's clip");
    EXPECT_EQ(proj["fromDaily"]["start_ms"], kStart + 4300);
    EXPECT_EQ(proj["autoSavedBy"], "daily");

    // Again with the same name: a folder of its own, the first clip untouched.
    auto before = fs::last_write_time(dir / "Bob's clip_20261216.mp4");
    ExtractRequest one{"2026-12-16", kStart + 1000, kStart + 3000, "Bob's clip"};
    auto second = extract_daily_clip_at(places(), one);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(fs::path(*second), out_ / "Bob's clip_20261216-2" / "Bob's clip_20261216-2_quickedit.velkaro");
    EXPECT_EQ(fs::last_write_time(dir / "Bob's clip_20261216.mp4"), before);
    // One part only: renamed, no list ever written.
    EXPECT_NEAR(duration(out_ / "Bob's clip_20261216-2" / "Bob's clip_20261216-2.mp4"), 3.0, 0.2);
}

TEST_F(ClipExtractRun, Failures) {
    struct Case {
        ExtractRequest req;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{"2026-12-16", kStart + 20500, kStart + 24000, "gap"}, "there is no video for this time"},
        {{"2026-12-17", kStart, kStart + 1000, "no day"}, "this day has no manifest (manifest.json), so its video segments cannot be found"},
        {{"..", kStart, kStart + 1000, "bad"}, ""},
    };
    ExtractPlaces nowhere = places();
    nowhere.output_dir.reset();
    auto r = extract_daily_clip_at(nowhere, {"2026-12-16", kStart, kStart + 1000, "x"});
    EXPECT_EQ(r.error().message, "no folder to save in");
    for (const auto& c : cases) {
        auto r = extract_daily_clip_at(places(), c.req);
        ASSERT_FALSE(r) << c.req.name;
        EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    }
    EXPECT_FALSE(fs::exists(out_ / "gap_20261216"));
}

}  // namespace
}  // namespace velkaro::daily
