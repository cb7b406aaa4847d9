#include <gtest/gtest.h>

#include "compositing/click_sound.h"
#include "compositing/ffmpeg_access.h"
#include "media_io/media_facts.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

TEST(ClickSynth, SpecTable) {
    struct Case {
        std::uint8_t style;
        bool press;
        std::uint32_t samples;
        std::uint32_t seed;
    } cases[] = {
        {1, true, 4224, 0x12345668},  {1, false, 2880, 0x12345468}, {2, true, 8832, 0x12345658},
        {2, false, 5760, 0x12345458}, {3, true, 3264, 0x12345648},  {3, false, 2304, 0x12345448},
        {7, true, 4224, 0x12345608},
    };
    for (const auto& c : cases) {
        auto s = click_sound_spec(c.style, c.press);
        EXPECT_EQ(s.samples, c.samples) << int(c.style);
        EXPECT_EQ(s.seed, c.seed) << int(c.style);
        auto samples = synth_click(s);
        ASSERT_EQ(samples.size(), c.samples);
        EXPECT_EQ(samples[0], 0.0f);  // the attack starts from silence
        float peak = 0;
        for (float v : samples) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, s.amplitude + 1e-6);
    }
}

TEST(ClickPlanTest, PressesReleasesAndPlainClicks) {
    auto only_clicks = plan_click_track({{"click", 100}, {"move", 200}, {"click", 1000}}, 1);
    EXPECT_EQ(only_clicks.downs, 2u);
    ASSERT_EQ(only_clicks.placements.size(), 4u);
    EXPECT_EQ(only_clicks.placements[1].start, (100u + 90) * 48);
    EXPECT_FALSE(only_clicks.placements[1].press);
    EXPECT_EQ(only_clicks.length, 2000u * 48);

    auto mixed = plan_click_track({{"click", 100}, {"mousedown", 200}, {"mouseup", 300}, {"rclick", 400}}, 1);
    EXPECT_EQ(mixed.downs, 2u);
    EXPECT_EQ(mixed.ups, 1u);
    EXPECT_EQ(mixed.placements.size(), 3u);

    auto silent = plan_click_track({{"mousedown", 100}}, 0);
    EXPECT_TRUE(silent.placements.empty());
}

TEST(FilterEscape, BothLevels) {
    EXPECT_EQ(escape_filter_value("C:/a b/it's[1],x;y"), "C\\\\:/a b/it\\\\\\'s\\[1\\]\\,x\\;y");
}

class AudioMix : public ::testing::Test {
protected:
    void make_audio(const std::filesystem::path& p, double seconds, bool with_audio = true) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-v", "error", "-y"};
        if (with_audio) {
            argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a",
                                     "aac"});
        } else {
            argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("color=c=black:s=32x32:d={}", seconds), "-c:v",
                                     "mpeg4"});
        }
        argv.push_back(p.string());
        auto r = test::run_program(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    bool sound_in(const std::filesystem::path& p) {
        auto facts = media_io::media_facts(ffmpeg, p.string());
        return facts && facts->has_audio();
    }
    test::TempDir dir;
    std::string ffmpeg = "/usr/bin/ffmpeg";
};

TEST_F(AudioMix, ClicksMixIntoTheSourceAudio) {
    make_audio(dir / "rec.m4a", 1.5);
    const std::string stem = (dir / "out").string();
    auto r = mix_click_sounds(ffmpeg, dir / "rec.m4a", {{"mousedown", 100}, {"mouseup", 200}}, 1, 0.8, false, stem);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, stem + "_clickmix.m4a");
    ASSERT_EQ(r->temp_files.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(r->output));
    auto wav = test::read_bytes(stem + "_clicks.wav");
    ASSERT_EQ(wav.size(), 44u + 2 * (1200 * 48));
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_TRUE(sound_in(r->output));
}

TEST_F(AudioMix, MuteOrSilentSourceGivesClicksAlone) {
    make_audio(dir / "video.mp4", 1, false);
    const std::string stem = (dir / "v").string();
    auto r = mix_click_sounds(ffmpeg, dir / "video.mp4", {{"click", 100}}, 2, 3.0, false, stem);
    ASSERT_TRUE(r);
    EXPECT_TRUE(sound_in(r->output));
    auto muted = mix_click_sounds(ffmpeg, dir / "video.mp4", {{"move", 500}}, 0, 1, true, (dir / "m").string());
    ASSERT_TRUE(muted);  // a silent track of 1.5 s replaces the audio
    EXPECT_EQ(test::read_bytes(dir / "m_clicks.wav").size(), 44u + 2 * 1500 * 48);
}

TEST_F(AudioMix, NothingToDoOrUnknownSourceKeepsTheAudio) {
    const std::string stem = (dir / "n").string();
    EXPECT_FALSE(mix_click_sounds(ffmpeg, dir / "x.m4a", {{"move", 1}}, 1, 1, false, stem));  // no clicks
    EXPECT_FALSE(mix_click_sounds(ffmpeg, dir / "x.m4a", {}, 1, 1, true, stem));
    EXPECT_FALSE(mix_click_sounds(ffmpeg, dir / "x.m4a", {{"click", 14'399'001}}, 1, 1, false, stem));
    // A source ffprobe cannot read is not taken for silent: no clicks-only track.
    EXPECT_FALSE(mix_click_sounds(ffmpeg, dir / "missing.m4a", {{"click", 10}}, 1, 1, false, stem));
    EXPECT_FALSE(std::filesystem::exists(stem + "_clickmix.m4a"));
    EXPECT_FALSE(std::filesystem::exists(stem + "_clicks.wav"));
}

TEST_F(AudioMix, TrackMixNeedsBothTracks) {
    make_audio(dir / "rec_sys.m4a", 1);
    const std::string stem = (dir / "t").string();
    EXPECT_FALSE(mix_audio_tracks(ffmpeg, dir / "rec.mp4", 1, 1, stem));
    make_audio(dir / "rec_mic.m4a", 0.5);
    auto r = mix_audio_tracks(ffmpeg, dir / "rec.mp4", 1, 1, stem);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, stem + "_trackmix.m4a");
    EXPECT_TRUE(sound_in(r->output));
}

}  // namespace
}  // namespace velkaro::compositing
