// End to end through the page bridge: a recording with its own sound exported as two
// trims with a freeze, a speed range, music, a voice-over take, a caption, chapters,
// loudness normalisation and head and tail fades; and music that cannot be decoded. Music
// under a film with a card: its sound finished while the card is encoded.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "global_mux/global_mux.h"
#include "export_harness.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

platform::ProcessOutput run_ffmpeg_tool(std::vector<std::string> args) { return testing::run_tool(std::move(args), 120s); }

constexpr int kEffectsW = 320, kEffectsH = 180;

// Onsets (s) of the sound in a band around `hz`: 10 ms windows above a third of the
// loudest one, a new onset after 0.3 s of quiet.
std::vector<double> band_onsets(const fs::path& f, int hz) {
    auto r = run_ffmpeg_tool({"-nostdin", "-v", "error", "-i", f.string(), "-vn", "-af", fmt::format("bandpass=f={}:width_type=h:w={}", hz, hz / 8),
                  "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    const auto& pcm = r.stdout_bytes;
    std::vector<double> env;
    const std::size_t win = 480;  // 10 ms of samples
    for (std::size_t s = 0; (s + win) * 2 <= pcm.size(); s += win) {
        double sum = 0;
        for (std::size_t i = s; i < s + win; ++i) {
            double v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) | (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
            sum += v * v;
        }
        env.push_back(std::sqrt(sum / win));
    }
    double peak = 0;
    for (double e : env) peak = std::max(peak, e);
    std::vector<double> out;
    double last_loud = -10;
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (env[i] < peak / 3) continue;
        const double t = i * 0.01;
        if (t - last_loud > 0.3) out.push_back(t);
        last_loud = t;
    }
    return out;
}

// The frame length of `out`, whose picture lasts `seconds` to a frame and its sound to
// two frames; 0 when it cannot be read.
double frame_length_checking(const fs::path& out, double seconds) {
    auto info = video_info(media_io::media_facts(ffmpeg(), out.string()));
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "v:0");
    auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "a:0");
    EXPECT_TRUE(info && V && A);
    if (!info || !V || !A) return 0;
    const double fr = 1.0 / info->fps;
    EXPECT_NEAR(*V, seconds, fr);
    EXPECT_NEAR(*A, seconds, 2 * fr);
    return fr;
}

int channel_at(const std::string& rgb, int x, int y, int ch) { return static_cast<std::uint8_t>(rgb[(static_cast<std::size_t>(y) * kEffectsW + x) * 3 + ch]); }

TEST(EffectsExport, TwoTrimsWithFreezeSpeedMusicVoiceCaptionChaptersAndLoudness) {
    ExportHarness h;
    auto dir = fresh_dir("effects");
    // Marks at 3 s (after the freeze at 1 s) and 12 s (after the 2x range 8-9 s).
    auto video = marked_recording(dir, 14.0, {3.0, 12.0});
    // Music: a low tone with one 4 kHz marker at 6 s; the take: 2.5 kHz.
    auto music = dir / "music.m4a";
    run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.3*sin(2*PI*300*t)+0.9*sin(2*PI*4000*t)*between(t,6,6.2)':s=48000:d=20", "-c:a", "aac", music.string()});
    auto take = dir / "take.wav";
    run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=2500:sample_rate=48000:duration=0.3", "-af", "volume=3",
         take.string()});

    Json args = {{"aspect", "16:9"},
                 {"smartZoom", false},
                 {"trimSegments", Json::parse("[[0,6],[7,14]]")},
                 // A freeze of 1 s at 1 s, anchored at its start.
                 {"userHighlights", Json::parse("[[1000,0.5,0.5,1.0,1,1.2,1]]")},
                 {"speedRanges", Json::parse("[[8,9,2.0]]")},
                 {"bgmPath", music.string()},
                 {"voiceoverClips", Json::array({Json::array({take.string(), 2.5, 0, 0, 1})})},
                 {"userTexts", Json::parse(R"([{"start":9.5,"end":10.5,"text":"Hello","font_size":120,"color":"#ffffff",
                                              "pos_x":0.5,"pos_y":0.4,"anim_style":"","keycap":false}])")},
                 {"chapterBar", Json::parse(R"([{"label":"Intro","start":0,"end":1.5},{"label":"Part two","start":1.5,"end":3}])")},
                 {"loudnessNorm", true},
                 {"audioFadeIn", 2.0},
                 {"audioFadeOut", 2.0},
                 {"fileName", "film.mp4"}};
    auto film = h.export_film(video, args, 240s);
    ASSERT_TRUE(film);
    EXPECT_EQ(h.count("export-completed") + h.count("export-failed"), 1);
    EXPECT_EQ(h.count("export-warning"), 0);
    const fs::path out = *film;

    // Plan: trim 1 is 6 s plus the 1 s freeze; trim 2 is 7 s less 0.5 s of the 2x range.
    const double fr = frame_length_checking(out, 13.5);
    ASSERT_GT(fr, 0);

    EXPECT_NEAR(integrated_loudness(out), -14.0, 1.0);
    const double mid = rms(out, 6.5, 1.0);
    EXPECT_LT(20 * std::log10(rms(out, 0, 0.5) / mid), -6);
    EXPECT_LT(20 * std::log10(rms(out, 13.0, 0.5) / mid), -6);

    // The flash and its beep after the freeze (3 -> 4 s) and after the speed range (12 -> 11.5 s).
    expect_near_all(flash_times(out, 1 / fr), {4.0, 11.5}, fr + 1e-6, "flashes");
    expect_near_all(band_onsets(out, 1000), {4.0, 11.5}, fr, "beeps");
    expect_near_all(band_onsets(out, 2500), {2.5}, fr, "voice-over");
    expect_near_all(band_onsets(out, 4000), {6.0}, fr, "music marker, once: not restarted with the second trim");

    // The caption in its window only (white text on grey).
    auto bright = [](const std::string& f) {  // above the chapter bar
        int n = 0;
        for (std::size_t i = 0; i + 2 < f.size() && i < std::size_t(kEffectsW) * (kEffectsH - 30) * 3; i += 3)
            n += static_cast<std::uint8_t>(f[i]) > 200 && static_cast<std::uint8_t>(f[i + 2]) > 200;
        return n;
    };
    EXPECT_EQ(bright(frame(out, 9.0)), 0);
    EXPECT_GT(bright(frame(out, 10.0)), 50);
    EXPECT_EQ(bright(frame(out, 11.0)), 0);

    // The chapter bar along the bottom, filling left to right until 3 s.
    auto blue = [](const std::string& f, int x) { return channel_at(f, x, kEffectsH - 2, 2) > 150 && channel_at(f, x, kEffectsH - 2, 0) < 120; };
    auto quarter = frame(out, 0.75), later = frame(out, 6.5);
    EXPECT_TRUE(blue(quarter, 10));
    EXPECT_FALSE(blue(quarter, kEffectsW - 10));
    EXPECT_TRUE(blue(later, 10) && blue(later, kEffectsW - 10));
    EXPECT_FALSE(blue(later, kEffectsW / 2) && channel_at(later, kEffectsW / 2, kEffectsH / 2, 2) > 150) << "nothing blue in the middle";

    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "music.m4a", "take.wav", "film.mp4"}));
    fs::remove_all(dir);
}

// "Even out the loudness" off: the music bed comes out at its own level times its volume,
// not levelled to -14 LUFS; left out of the request the film is levelled (what stored
// requests and agents rely on). The film's own sound is muted, so the music is all of it.
TEST(EffectsExport, LoudnessLevellingOffLeavesTheMusicAtItsOwnLevel) {
    auto dir = fresh_dir("loudness_off");
    auto video = marked_recording(dir, 6.0, {1.0});
    // A quiet bed of pink noise, about -22 LUFS.
    auto music = dir / "bed.m4a";
    run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.45:sample_rate=48000:duration=10:seed=7",
                     "-ac", "2", "-c:a", "aac", "-b:a", "192k", music.string()});
    const double bed = integrated_loudness(music);
    ASSERT_TRUE(std::isfinite(bed));
    ASSERT_NEAR(bed, -22, 4) << "the bed as made";
    const double at_volume = bed + 20 * std::log10(0.3);
    struct Case {
        const char* name;
        std::optional<bool> flag;
        double want;
    };
    for (const Case& c : {Case{"turned off", false, at_volume}, Case{"left out", std::nullopt, -14.0}, Case{"turned on", true, -14.0}}) {
        Json args = {{"aspect", "16:9"},          {"smartZoom", false}, {"muteOriginal", true}, {"bgmPath", music.string()},
                     {"bgmVolume", 0.3},          {"bgmDuck", false},   {"bgmFadeIn", 0},       {"bgmFadeOut", 0},
                     {"fileName", fmt::format("film_{}.mp4", c.flag ? (*c.flag ? "on" : "off") : "unset")}};
        if (c.flag) args["loudnessNorm"] = *c.flag;
        ExportHarness h;
        auto film = h.export_film(video, args, 180s);
        ASSERT_TRUE(film) << c.name;
        EXPECT_NEAR(integrated_loudness(*film), c.want, 1.0) << c.name << " (the bed at " << bed << " LUFS, at 0.3 " << at_volume << ")";
        fs::remove(*film);
    }
    fs::remove_all(dir);
}

// Music that is not sound (a text or a picture named .mp3) is refused before the export
// starts, by its file; nothing is made.
TEST(EffectsExport, MusicThatIsNotSoundIsRefusedByItsName) {
    ExportHarness h;
    auto dir = fresh_dir("notsound");
    auto video = marked_recording(dir, 2.0, {1.0});
    std::ofstream(dir / "list.mp3") << "eggs\nmilk\nbread\n";
    run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:d=1", "-frames:v", "1", "-f", "image2",
                     "-c:v", "png", (dir / "picture.mp3").string()});
    ASSERT_TRUE(h.call("set_pending_export", {{"videoPath", video.string()}}));
    for (const char* name : {"list.mp3", "picture.mp3"}) {
        const auto music = (dir / name).string();
        auto reply = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"bgmPath", music}, {"fileName", "film.mp4"}});
        ASSERT_TRUE(reply) << name;
        EXPECT_FALSE((*reply)["success"].get<bool>()) << name;
        EXPECT_EQ((*reply)["error"], "The music file " + music + " is not a sound file") << reply->dump();
    }
    EXPECT_EQ(h.count("export-progress"), 0);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "list.mp3", "picture.mp3"}));
    fs::remove_all(dir);
}

TEST(EffectsExport, MusicThatCannotBeDecodedFailsAndLeavesNothing) {
    ExportHarness h;
    auto dir = fresh_dir("badmusic");
    auto video = marked_recording(dir, 3.0, {1.0});
    std::ofstream(dir / "music.mp3") << "not music at all";
    ASSERT_TRUE(h.call("set_pending_export", {{"videoPath", video.string()}}));
    auto reply = h.call("zoom_export_selected", {{"aspect", "16:9"},
                                                 {"smartZoom", false},
                                                 {"bgmPath", (dir / "music.mp3").string()},
                                                 {"trimSegments", Json::parse("[[0,2]]")},
                                                 {"fileName", "film.mp4"}});
    ASSERT_TRUE(reply);
    if ((*reply)["success"].get<bool>()) {
        auto [event, payload] = h.wait_end(120s);
        EXPECT_EQ(event, "export-failed") << payload.dump();
        EXPECT_EQ(h.count("export-completed"), 0);
    }
    EXPECT_FALSE(fs::exists(dir / "film.mp4"));
    // Nothing of the effects pass is left; the joined cut stays for the user to keep.
    for (auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with("velkaro_")) << e.path();
    fs::remove_all(dir);
}

// The user's cancel while the effects pass runs: its FFmpeg stops at once, the export
// reports "cancelled" and nothing is left at the chosen name.
TEST(EffectsExport, CancelDuringTheEffectsPassStopsIt) {
    ExportHarness h;
    auto dir = fresh_dir("passcancel");
    auto video = marked_recording(dir, 60.0, {1.0});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"},
                                       {"smartZoom", false},
                                       {"loudnessNorm", true},
                                       {"screenFx", Json::parse("[[0,60,0.2,60]]")},
                                       {"fileName", "film.mp4"}}));
    // Wait for the effects pass to start.
    ASSERT_TRUE(h.wait_step("Mixing audio & overlays...", 120s));
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto [event, payload] = h.wait_end(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "the pass's FFmpeg was not stopped";
    EXPECT_EQ(event, "export-failed");
    EXPECT_EQ(payload, Json("cancelled"));
    EXPECT_FALSE(fs::exists(dir / "film.mp4"));
    for (auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with("velkaro_")) << e.path();
    fs::remove_all(dir);
}

// A card and music under a film whose picture the effects pass would only copy: the sound
// is finished while the card is encoded and laid under the picture by the card's join.
fs::path music_with_marker(const fs::path& dir) {
    auto music = dir / "music.m4a";
    run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.3*sin(2*PI*300*t)+0.9*sin(2*PI*4000*t)*between(t,6,6.2)':s=48000:d=20", "-c:a", "aac", music.string()});
    return music;
}

TEST(EffectsExport, MusicUnderACardIsMixedBesideTheCardAndKeepsTheFilmsClock) {
    ExportHarness h;
    auto dir = fresh_dir("cardmusic");
    auto video = marked_recording(dir, 8.0, {2.0, 6.0});
    music_with_marker(dir);
    blue_card(dir);
    test::LogCapture log("auto_zoom::export");
    auto film = h.export_film(video, {{"aspect", "16:9"},
                                      {"smartZoom", false},
                                      {"trimSegments", Json::parse("[[0,8]]")},
                                      {"inserts", Json::array({{{"image_path", (dir / "card.png").string()}, {"time", 4.0}, {"duration", 1.0}}})},
                                      {"bgmPath", (dir / "music.m4a").string()},
                                      {"loudnessNorm", true},
                                      {"fileName", "film.mp4"}},
                              240s);
    ASSERT_TRUE(film);
    EXPECT_EQ(h.count("export-warning"), 0);
    EXPECT_TRUE(log.contains("laid by the cards' join")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    const fs::path out = *film;
    const double fr = frame_length_checking(out, 9.0);
    ASSERT_GT(fr, 0);
    EXPECT_NEAR(integrated_loudness(out), -14.0, 1.0);
    // The mark after the card moves with it (6 -> 7 s); the music runs on under the card.
    expect_near_all(flash_times(out, 1 / fr), {2.0, 7.0}, fr + 1e-6, "flashes");
    expect_near_all(band_onsets(out, 1000), {2.0, 7.0}, fr, "beeps");
    expect_near_all(band_onsets(out, 4000), {6.0}, fr, "music marker");
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "music.m4a", "card.png", "film.mp4"}));
    fs::remove_all(dir);
}

// The sound made beside the card fails (music that is sound in a form no decoder reads: the
// pass after the cards then fails the same way, and says why) or
// is cancelled while it is made: the export ends so, at once, and leaves none of its
// working files.
TEST(EffectsExport, TheSoundBesideACardFailingOrCancelledEndsTheExportAndLeavesNothing) {
    struct Case {
        const char* name;
        bool cancel;
        double seconds;
        const char* ending;
    };
    for (const Case& c : {Case{"undecodable music", false, 4.0, "EXPORT_EFFECTS_FAILED: The effects pass over the film failed: "}, Case{"cancel", true, 90.0, "cancelled"}}) {
        SCOPED_TRACE(c.name);
        ExportHarness h;
        auto dir = fresh_dir("cardsound");
        auto video = marked_recording(dir, c.seconds, {1.0});
        if (c.cancel) {
            music_with_marker(dir);
        } else {
            // A WAV whose format tag no decoder knows: ffprobe finds its sound, FFmpeg cannot
            // decode it.
            run_ffmpeg_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=20", "-f", "wav", (dir / "music.m4a").string()});
            std::fstream wav(dir / "music.m4a", std::ios::in | std::ios::out | std::ios::binary);
            wav.seekp(20);
            wav.write("\x34\x12", 2);
        }
        blue_card(dir);
        ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"},
                                           {"smartZoom", false},
                                           {"inserts", Json::array({{{"image_path", (dir / "card.png").string()}, {"time", 2.0}, {"duration", 1.0}}})},
                                           {"bgmPath", (dir / "music.m4a").string()},
                                           {"loudnessNorm", true},
                                           {"fileName", "film.mp4"}}));
        auto started = std::chrono::steady_clock::now();
        if (c.cancel) {
            // Cancelled once the sound's last run writes beside the film, while the card is made.
            ASSERT_TRUE(h.wait_step("Inserting clips...", 180s));
            bool mixing = false;
            for (auto until = std::chrono::steady_clock::now() + 60s; !mixing && std::chrono::steady_clock::now() < until;) {
                // The export works in a folder of its own inside the recording's.
                std::error_code ec;
                for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                    const auto name = it->path().filename().string();
                    mixing = mixing || (name.starts_with("velkaro_mux_out_") && name.ends_with(".m4a"));
                }
                if (!mixing) std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(mixing) << "the sound was not finished beside the card";
            EXPECT_EQ(h.count("export-completed") + h.count("export-failed"), 0);
            started = std::chrono::steady_clock::now();
            ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
        }
        auto [event, payload] = h.wait_end(180s);
        EXPECT_EQ(event, "export-failed");
        const std::string said = payload.is_string() ? payload.get<std::string>() : payload.dump();
        if (c.cancel) EXPECT_EQ(said, c.ending);
        else EXPECT_TRUE(said.starts_with(c.ending) && said.find("Decoder (codec none) not found") != std::string::npos) << said;
        for (const char* noise : {"libav", "Stream mapping", "ffmpeg version", "Input #"}) EXPECT_EQ(said.find(noise), std::string::npos) << said;
        if (c.cancel) EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the sound's FFmpeg was not stopped";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(h.count("export-completed"), 0);
        EXPECT_FALSE(fs::exists(dir / "film.mp4"));
        // A failed pass keeps the joined cut (here the one part) for the user; nothing else
        // of the export stays.
        std::set<std::string> left = {"rec.mp4", "rec_mouse.json", "music.m4a", "card.png"};
        if (!c.cancel) left.insert("rec.mp4_part0.mp4");
        EXPECT_EQ(file_names_in(dir), left);
        // The kept cut took the card's sound when the finished sound failed: sound and
        // picture as long as the recording and the card.
        if (!c.cancel) EXPECT_GT(frame_length_checking(dir / "rec.mp4_part0.mp4", c.seconds + 1.0), 0);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace velkaro::exporting
