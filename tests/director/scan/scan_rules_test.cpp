#include <gtest/gtest.h>
#include <memory>

#include <fmt/format.h>

#include "director/scan/frame_tools.h"
#include "director/scan/pointer_targets.h"
#include "director/scan/retime_take.h"
#include "director/scan/scan.h"
#include "director/scan/strip_series.h"
#include "media_io/media_facts.h"
#include "scan_media.h"

namespace velkaro::director {
namespace {

TEST(PickMostFrequent, FirstMetWinsTies) {
    EXPECT_EQ(pick_most_frequent({}), std::nullopt);
    EXPECT_EQ(pick_most_frequent({{"Mining", 2}, {"Fishing", 3}, {"Cooking", 3}}), "Fishing");
    EXPECT_EQ(pick_most_frequent({{"b", 1}, {"a", 1}}), "b");
}

TEST(SystemMessages, FirstSightingsIntoTheTimeline) {
    std::vector<SceneRecord> records;
    // the same achievement in ten frames: written once, into the earliest
    for (int i = 9; i >= 0; --i) records.push_back({double(10 + i), {AchievementEarned{"Level 10"}}});
    auto texts = system_message_texts(records);
    std::size_t total = 0;
    for (auto& t : texts) total += t.size();
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(texts[9], std::vector<std::string>{"【系统】获得成就:[Level 10]"});

    // skill levels 150, 150, 151; an unnamed skill-up takes the most frequent name
    auto skills = system_message_texts({{1, {SkillUp{"Mining", 150}}},
                                        {2, {SkillUp{"Mining", 150}}},
                                        {3, {SkillUp{"", 151}, SkillUp{"Fishing", 1}}}});
    EXPECT_EQ(skills[0], std::vector<std::string>{"【系统】Mining技能提高到了 150"});
    EXPECT_TRUE(skills[1].empty());
    EXPECT_EQ(skills[2], (std::vector<std::string>{"【系统】Mining技能提高到了 151", "【系统】Fishing技能提高到了 1"}));

    // items: 3 at 100 s, 4 at 130 s, 4 at 200 s give 3, 1 and 4 lines
    auto items = [](double t, int n) {
        SceneRecord r{t, {}};
        for (int i = 0; i < n; ++i) r.messages.emplace_back(ItemReceived{"Linen Cloth"});
        return r;
    };
    auto got = system_message_texts({items(100, 3), items(130, 4), items(200, 4)});
    EXPECT_EQ(got[0].size(), 3u);
    EXPECT_EQ(got[1].size(), 1u);
    EXPECT_EQ(got[2].size(), 4u);
    EXPECT_EQ(got[1][0], "【系统】获得物品:[Linen Cloth]");
}

TEST(ChatSends, EnterPressesThatSentALine) {
    using P = std::vector<std::pair<double, std::int64_t>>;
    struct Case {
        const char* name;
        P presses;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"Enter a b Enter", {{1, 28}, {2, 30}, {3, 48}, {4, 28}}, {4}},
        {"Esc in between", {{1, 28}, {2, 30}, {2.5, 1}, {3, 48}, {3.5, 46}, {4, 28}}, {}},
        {"one other key only", {{1, 30}, {2, 28}}, {}},
        {"keys older than 30 s do not count", {{1, 30}, {2, 31}, {40, 28}}, {}},
        {"first Enter with two keys before it", {{1, 30}, {2, 31}, {3, 28}}, {3}},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_send_times(c.presses), c.want) << c.name;
}

TEST(Cutscenes, RunsOfEmptyProbes) {
    using S = std::vector<std::pair<double, std::uint64_t>>;
    using C = std::vector<std::pair<double, double>>;
    EXPECT_EQ(cutscenes_from(S{{0, 5}, {2, 0}, {4, 0}, {6, 0}, {8, 4}}), (C{{2, 8}}));
    EXPECT_EQ(cutscenes_from(S{{0, 5}, {2, 0}, {4, 0}, {6, 0}, {7, 4}}), C{});
    EXPECT_EQ(cutscenes_from(S{{8, 0}, {0, 3}, {2, 0}, {4, 0}}), (C{{2, 8}}));  // sorted; a run to the end
    EXPECT_EQ(cutscenes_from(S{{0, 0}, {10, 0}}), C{});                           // fewer than three samples
}

TEST(ClickCrops, ClampedToTheVideo) {
    struct Case {
        std::int64_t x, y;
        std::uint32_t w, h;
        ClickCrop want;
    };
    const Case cases[] = {
        {10, 2000, 1920, 1080, {1000, 560, 0, 520}},
        {960, 540, 1920, 1080, {1000, 560, 460, 260}},
        {1900, 5, 1920, 1080, {1000, 560, 920, 0}},
        {700, 470, 800, 480, {800, 480, 0, 0}},
        {700, 600, 800, 1200, {800, 560, 0, 320}},
    };
    for (const auto& c : cases) {
        auto got = click_crop(c.x, c.y, c.w, c.h);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
        EXPECT_EQ(got.left, c.want.left) << c.x;
        EXPECT_EQ(got.top, c.want.top) << c.y;
    }
}

TEST(FrameTools, ScanSizeIsTheFirstPictureOfAtLeast160x120) {
    struct Case {
        const char* streams;
        std::pair<std::uint32_t, std::uint32_t> want;
    };
    const Case cases[] = {
        {R"([{"codec_type":"video","codec_name":"h264","width":2560,"height":1440}])", {2560, 1440}},
        {R"([{"codec_type":"video","codec_name":"png","width":128,"height":96}])", {1920, 1080}},
        {R"([{"codec_type":"audio","codec_name":"aac"}])", {1920, 1080}},
        {R"([{"codec_type":"video","width":100,"height":50},{"codec_type":"video","width":640,"height":480}])", {640, 480}},
        {R"([{"codec_type":"video","width":800,"height":600},{"codec_type":"video","width":640,"height":480}])", {800, 600}},
        {R"([{"codec_type":"audio"},{"codec_type":"video","width":1280,"height":720}])", {1280, 720}},
    };
    for (const auto& c : cases) {
        auto facts = media_io::media_facts_from_json(fmt::format(R"({{"format":{{"format_name":"mov"}},"streams":{}}})", c.streams));
        ASSERT_TRUE(facts) << c.streams;
        EXPECT_EQ(scan_frame_size(std::make_shared<const media_io::MediaFacts>(*facts)), c.want) << c.streams;
    }
    EXPECT_EQ(scan_frame_size(nullptr), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

TEST(FrameTools, GrabsProbesAndPrivateFolders) {
    const test::ScopedDir scoped_dir("frame_tools");
    const auto& dir = scoped_dir.path;
    const auto video = (dir / "v.mp4").string();
    ASSERT_TRUE(test::make_text_video(dir / "v.mp4", 3, 640, 360, {{0, 9, 20, 20, 24, "x"}}));
    const std::string ffmpeg = test::scan_ffmpeg();
    EXPECT_EQ(scan_frame_size(media_io::media_facts(ffmpeg, video)), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));

    EXPECT_TRUE(extract_frame_to_file(ffmpeg, video, 1.0, "scale=320:-2", dir / "a.png"));
    auto size = png_size((dir / "a.png").string());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 320u);
    // a rejected filter fails even though an older file of that name exists
    auto bad = extract_frame_to_file(ffmpeg, video, 3.14159, "nosuchfilter", dir / "a.png");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "frame extract failed @3.1s");
    // a program that cannot start: the system's reason follows the prefix
    test::write(dir / "not-a-program", "text");
    const struct {
        std::filesystem::path program;
        const char* reason;
    } unstartable[] = {{dir / "no-ffmpeg", "No such file"}, {dir / "not-a-program", "Permission denied"}};
    for (const auto& c : unstartable) {
        auto spawn = extract_frame_to_file(c.program.string(), video, 1, "null", dir / "b.png");
        ASSERT_FALSE(spawn);
        EXPECT_TRUE(spawn.error().message.starts_with("ffmpeg spawn: ")) << spawn.error().message;
        EXPECT_NE(spawn.error().message.find(c.reason), std::string::npos) << spawn.error().message;
        auto strip = extract_strip_series(c.program.string(), video, dir, "s", std::nullopt);
        ASSERT_FALSE(strip);
        EXPECT_TRUE(strip.error().message.starts_with("ffmpeg spawn: ")) << strip.error().message;
        EXPECT_NE(strip.error().message.find(c.reason), std::string::npos) << strip.error().message;
    }

    std::filesystem::path kept;
    {
        auto a = PrivateTempDir::create("director");
        auto b = PrivateTempDir::create("director");
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        EXPECT_TRUE(a->path().filename().string().starts_with("velkaro_director_"));
        const auto perms = std::filesystem::status(a->path()).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
        test::write(a->path() / "x.png", "x");
        kept = a->path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(StripSeries, ShowinfoTimesAndOnePass) {
    const char* log =
        "[Parsed_showinfo_5 @ 0x1] n:   0 pts:      0 pts_time:0       duration:1\n"
        "[Parsed_showinfo_5 @ 0x1] n:   1 pts:  12400 pts_time:12.4 duration:1\n"
        "[Parsed_showinfo_5 @ 0x1] n:   2 pts:  12400 pts_time:N/A duration:1\n"
        "[other @ 0x2] pts_time:5\n";
    EXPECT_EQ(showinfo_times(log), (std::vector<double>{0, 12.4}));
    EXPECT_EQ(round_tenth(0.05), 0.1);
    EXPECT_EQ(round_tenth(0.04), 0.0);

    const test::ScopedDir scoped_dir("strip");
    const auto& dir = scoped_dir.path;
    const auto video = (dir / "game.mp4").string();
    ASSERT_TRUE(test::make_text_video(dir / "game.mp4", 4, 640, 360, {{0, 2, 200, 20, 30, "BANNER"}}));
    auto whole = extract_strip_series(test::scan_ffmpeg(), video, dir, "strip", std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->frames.size(), 4u);  // one keyframe a second
    EXPECT_EQ(whole->frames[1].t, 1.0);
    EXPECT_EQ(whole->motion.size(), 4u);
    EXPECT_EQ(whole->motion[0].pixels.size(), 3072u);
    EXPECT_TRUE(std::filesystem::exists(whole->frames[0].band_image));
    EXPECT_TRUE(std::filesystem::exists(whole->frames[0].ui_probe_image));
    EXPECT_FALSE(std::filesystem::exists(dir / "strip_motion.gray"));
    auto part = extract_strip_series(test::scan_ffmpeg(), video, dir, "strip1", std::pair{2.0, 4.0});
    ASSERT_TRUE(part) << part.error().message;
    ASSERT_FALSE(part->frames.empty());
    EXPECT_GE(part->frames[0].t, 2.0);
    auto none = extract_strip_series(test::scan_ffmpeg(), (dir / "none.mp4").string(), dir, "s", std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "strip series empty (showinfo 0 times)");
}

TEST(Pointer, WordsOfALine) {
    struct Case {
        const char* line;
        std::optional<std::string> want;
    };
    const Case cases[] = {{"Save As...", "Save"}, {"一一设置一", "设置"}, {"OK", std::nullopt},
                          {"文件 编辑", "编辑"}, {"Exp: 导出文件", "导出文件"}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(pointer_word_of_line(c.line), c.want) << c.line;
}

TEST(Pointer, CropsAndItems) {
    auto small = pointer_crop({0, 0.5, 0.5, 0.01, 0.02});
    EXPECT_NEAR(small.cw, 0.15, 1e-12);
    EXPECT_NEAR(small.ch, 0.26666666666, 1e-9);
    EXPECT_NEAR(small.cx, 0.425, 1e-12);
    EXPECT_EQ(small.filter, "crop=iw*0.1500:ih*0.2667:iw*0.4250:ih*0.3667,scale='min(2400,iw*2)':-2");
    auto corner = pointer_crop({0, 0.98, 0.02, 0.01, 0.02});
    EXPECT_NEAR(corner.cx, 0.85, 1e-12);
    EXPECT_EQ(corner.cy, 0.0);
    auto wide = pointer_crop({0, 0.5, 0.5, 0.5, 0.1});
    EXPECT_EQ(wide.cw, 1.0);
    EXPECT_EQ(wide.cx, 0.0);
    EXPECT_EQ(wide.ch, 1.0);

    auto arr = pointer_item_from_json(Json::parse("[1.5, 0.5, 0.5, 0.1, 0.1]"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->t, 1.5);
    auto obj = pointer_item_from_json(Json::parse(R"({"t":1,"x":0.5,"y":0.5,"w":0.1,"h":0.1,"other":3})"));
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->w, 0.1);
    EXPECT_EQ(pointer_item_from_json(Json::parse(R"({"t":1,"x":0.5,"y":0.5,"w":0.1})")).error().message, "missing field `h`");
    EXPECT_EQ(pointer_item_from_json(Json::parse("[1,2,3,4]")).error().message,
              "invalid length 4, expected struct PointerItem with 5 elements");

    EXPECT_EQ(pointer_targets(Json::parse(R"({"items":[]})")).error().message, "pointer_targets: video is missing");
    EXPECT_TRUE(pointer_targets(Json::parse(R"({"video":"v.mp4"})")).error().message.starts_with("pointer_targets: invalid type: null"));
    EXPECT_EQ(pointer_targets(Json::parse(R"({"video":"v.mp4","items":[[1,2,3,4]]})")).error().message,
              "pointer_targets: invalid length 4, expected struct PointerItem with 5 elements");
    auto empty = pointer_targets(Json::parse(R"({"video":"v.mp4","items":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json::array());
}

TEST(RetimeTake, RequestsArgumentsAndARealRun) {
    EXPECT_EQ(retime_request_from(Json::parse(R"({"tempo":1})")).error().message, "director_retime_take: path");
    EXPECT_EQ(retime_request_from(Json::parse(R"({"path":"a.wav","tempo":"1.2"})")).error().message,
              "director_retime_take: tempo");
    EXPECT_EQ(retime_request_from(Json::parse(R"([1])")).error().message, "director_retime_take: path");
    EXPECT_EQ(retime_request_from(Json::parse(R"({"path":"a.wav","tempo":2})"))->tempo, 1.35);
    EXPECT_EQ(retime_request_from(Json::parse(R"({"path":"a.wav","tempo":0.5})"))->tempo, kMinTempo);
    EXPECT_EQ(retime_request_from(Json::parse(R"({"path":"a.wav","tempo":1})"))->tempo, 1.0);
    EXPECT_EQ(retime_args("in", 1.35, "out")[6], "atempo=1.3500");
    EXPECT_EQ(retime_args("in", kMinTempo, "out")[6], "atempo=0.7407");
    EXPECT_EQ(retime_args("in", 1, "out").size(), 14u);

    const test::ScopedDir scoped_dir("retime");
    const auto& dir = scoped_dir.path;
    const auto take = dir / "take3.mp3";
    ASSERT_TRUE(test::run_ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2.7", "-ac", "2", take.string()}));
    auto reply = director_retime_take(*retime_request_from(Json{{"path", take.string()}, {"tempo", 2}}));
    ASSERT_TRUE(reply) << reply.error().message;
    const std::filesystem::path out = (*reply)["path"].get<std::string>();
    EXPECT_EQ(out.parent_path(), std::filesystem::canonical(dir));
    EXPECT_TRUE(out.filename().string().starts_with("take3_rt"));
    EXPECT_EQ(out.extension(), ".wav");
    // the "fmt " chunk right after the RIFF header: PCM, mono, 24 kHz, 16 bits
    const std::string wav = test::slurp(out);
    ASSERT_GT(wav.size(), 44u);
    auto u16 = [&](std::size_t o) { return unsigned(std::uint8_t(wav[o])) | unsigned(std::uint8_t(wav[o + 1])) << 8; };
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u16(24) | u16(26) << 16, 24000u);
    EXPECT_EQ(u16(34), 16u);
    const double source = media_io::duration_seconds(media_io::media_facts(test::scan_ffmpeg(), take.string())).value_or(0);
    EXPECT_NEAR((*reply)["duration"].get<double>(), source / 1.35, 0.05);

    auto missing = director_retime_take({(dir / "none.wav").string(), 1.0});
    ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace velkaro::director
