// Narration voicing: run grouping, clips, split estimates and drift as tables; per-line and
// run voicing with the speech stand-ins (Kokoro, whisper-cli backed by pocketsphinx).
#include "director/beats/narration.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "media_io/media_facts.h"
#include "settings/asset_store.h"
#include "support/http_stub.h"
#include "util/base64.h"
#include "support/log_capture.h"
#include "voice/voice_fixture.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using voice::test::VoiceTest;

std::vector<NarrSeg> segs_of(std::vector<std::string> texts) {
    std::vector<NarrSeg> out;
    for (auto& t : texts) out.push_back({std::move(t), 3.0});
    return out;
}

// The integrated loudness ffmpeg's ebur128 reports for a file, or for `length` s of it
// from `offset`.
double measured_lufs(const fs::path& file, double offset = 0, double length = 0) {
    std::vector<std::string> args = {"-hide_banner", "-nostats"};
    if (length > 0) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", offset), "-t", fmt::format("{:.3f}", length)});
    args.insert(args.end(), {"-i", file.string(), "-af", "ebur128", "-f", "null", "-"});
    platform::Command cmd(media_io::find_ffmpeg().value_or("ffmpeg"), args);
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(cmd, std::chrono::seconds(60), "measure");
    if (!out) return NAN;
    const std::string err = out->stderr_text();
    const auto summary = err.rfind("Summary:");
    if (summary == std::string::npos) return NAN;
    const auto i = err.find("I:", summary);
    return i == std::string::npos ? NAN : std::strtod(err.c_str() + i + 2, nullptr);
}

TEST(VoicePlan, RunsAndBudgets) {
    const std::string sixty(60, 'a');
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(group_runs(segs_of({sixty, sixty, sixty}), 180), (Runs{{0, 2}, {2, 3}}));
    EXPECT_EQ(group_runs(segs_of({std::string(500, 'x'), "b", "c"}), 450), (Runs{{0, 1}, {1, 3}}));
    EXPECT_EQ(group_runs(segs_of({"一二三", "四五"}), 5), (Runs{{0, 1}, {1, 2}}));  // code points, not bytes
    EXPECT_EQ(group_runs({}, 180), Runs{});
    struct Case {
        std::optional<std::string> engine;
        std::optional<std::string> provider;
        std::optional<std::size_t> budget;
    };
    const Case cases[] = {
        {"qwen-hq", std::nullopt, 180}, {"qwen-hq", "gemini", 1000}, {"qwen-hq", "minimax", 450},
        {std::nullopt, "gemini", 1000}, {"kokoro", "minimax", std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
        {"Qwen-HQ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        VoiceSettings s;
        s.engine = c.engine;
        if (c.provider) {
            s.cloud.emplace();
            s.cloud->provider = *c.provider;
        }
        EXPECT_EQ(run_mode_budget(s), c.budget) << c.engine.value_or("-") << " " << c.provider.value_or("-");
    }
}

TEST(VoicePlan, NarrSegReader) {
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"text":"a","slot":3,"extra":1})", ""},
        {R"(["a", 2.5])", ""},
        {R"({"slot":3})", "missing field `text`"},
        {R"({"text":"a"})", "missing field `slot`"},
        {R"(["a"])", "invalid length 1, expected struct NarrSeg with 2 elements"},
        {R"(["a", 1, 2])", "invalid length 3, expected fewer elements in array"},
        {R"({"text":"a","slot":"3"})", "invalid type: string \"3\", expected f64"},
    };
    for (const auto& c : cases) {
        auto r = read_narr_seg(Json::parse(c.text));
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
    }
    EXPECT_EQ(read_narr_seg(Json::parse(R"({"text":"a","slot":3})"))->slot, 3.0);
    EXPECT_FALSE(read_narr_segs(Json::parse(R"({"text":"a"})")));
}

TEST(VoicePlan, ClipNamesAndFilter) {
    const auto p = fs::path(narration_clip_path("/videos/match.final.mp4", 7));
    EXPECT_EQ(p.parent_path(), "/videos");
    EXPECT_TRUE(p.filename().string().starts_with("match.final_vo_dir_")) << p;
    EXPECT_TRUE(p.filename().string().ends_with("_7.wav")) << p;
    EXPECT_TRUE(fs::path(narration_clip_path("/videos/", 0)).filename().string().starts_with("clip_vo_dir_"));
    EXPECT_EQ(narration_clip_filter(4.0 / 3, 4.0 / (4.0 / 3) - 0.01),
              "afade=t=in:st=0:d=0.01,atempo=1.3333,afade=t=out:st=2.990:d=0.01");
}

TEST(RunSplits, EstimateCases) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<TranscriptPiece> transcript;
        std::vector<Silence> silences;
        double duration;
        std::vector<double> splits;
        std::vector<std::string> labels;
    };
    const std::string thirty(30, 'a'), ten(10, 'b');
    const Case cases[] = {
        {"plain estimate", {thirty, ten}, {}, {}, 8, {0, 6, 8}, {"est"}},
        {"white space weighs 1", {"   ", "x"}, {}, {}, 8, {0, 4, 8}, {"est"}},
        {"silence at 0.1 is no candidate", {"a", "b"}, {}, {{0.1, 0.5}}, 1, {0, 0.5, 1}, {"est"}},
        {"a silence near the estimate", {thirty, ten}, {}, {{5.5, 0.4}}, 8, {0, 5.5, 8}, {"sil"}},
        {"a long silence beats a short one on the estimate", {thirty, ten}, {}, {{6.0, 0.1}, {6.5, 0.9}}, 8, {0, 6.5, 8}, {"sil"}},
        {"cost exactly 1.6 stays without silence", {"aa", "bb"}, {}, {{6.0, 0.4}}, 8, {0, 4, 8}, {"est"}},
        {"just under 1.6 takes it", {"aa", "bb"}, {}, {{5.999, 0.4}}, 8, {0, 5.999, 8}, {"sil"}},
        {"a transcript edge within 0.3 s", {"aaaa", "bbbb"}, {{"aaaa", 0.5, 3.9}, {"bbbb", 4.1, 7.5}}, {}, 8, {0, 3.9, 8}, {"wseg"}},
        {"one silence for two boundaries", {"aa", "aa", "aa"}, {}, {{3.0, 0.5}}, 9, {0, 3.0, 6, 9}, {"sil", "est"}},
    };
    for (const auto& c : cases) {
        const auto r = estimate_run_splits(c.texts, c.transcript, c.silences, c.duration);
        ASSERT_EQ(r.splits.size(), c.texts.size() + 1) << c.name;
        for (std::size_t i = 0; i < r.splits.size(); ++i) EXPECT_NEAR(r.splits[i], c.splits[i], 1e-9) << c.name << " " << i;
        EXPECT_EQ(r.labels, c.labels) << c.name;
    }
    // Splits at least 0.15 s apart, under D - 0.05.
    const auto tight = estimate_run_splits(std::vector<std::string>(10, "a"), {}, {}, 3);
    for (std::size_t i = 1; i + 1 < tight.splits.size(); ++i) EXPECT_GE(tight.splits[i] - tight.splits[i - 1], 0.15 - 1e-9);
    for (std::size_t i = 1; i + 1 < tight.splits.size(); ++i) EXPECT_LE(tight.splits[i], 2.95 + 1e-9);
}

TEST(RunSplits, DriftAndSilenceLog) {
    auto tr = [](std::string t) { return std::vector<TranscriptPiece>{{std::move(t), 0, 1}}; };
    EXPECT_TRUE(run_drifted("zh-TW", tr("abcde中文字")));   // 3 of 8
    EXPECT_FALSE(run_drifted("zh", tr("abcd中文字母")));    // 4 of 8
    EXPECT_FALSE(run_drifted("zh", tr("abc 12345 !!")));  // only 3 letters
    EXPECT_FALSE(run_drifted("en", tr("hello world")));
    EXPECT_FALSE(run_drifted(std::nullopt, tr("hello world")));
    EXPECT_TRUE(run_drifted("ja", tr("hello world")));
    EXPECT_FALSE(run_drifted("ja", tr("こんにちは世界です")));
    const auto s = parse_silence_log(
        "[silencedetect @ 0x5] silence_end: 0.5 | silence_duration: 0.5\n"
        "[silencedetect @ 0x5] silence_start: 2.0\r\n"
        "something else\n"
        "[silencedetect @ 0x5] silence_end: 2.4 | silence_duration: 0.4\n"
        "[silencedetect @ 0x5] silence_start: 1.0\n[silencedetect @ 0x5] silence_end: 1.2 | silence_duration: 0.2\n");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].mid, 1.1, 1e-9);
    EXPECT_NEAR(s[1].mid, 2.2, 1e-9);
    EXPECT_NEAR(s[1].len, 0.4, 1e-9);
    EXPECT_EQ(parse_number_after("silence_end: 3.5 | silence_duration: 1", "silence_end:"), 3.5);
    EXPECT_EQ(parse_number_after("silence_end: x", "silence_end:"), std::nullopt);
}

// Five sentences in 10.7 s of sound, with the silences silencedetect would find around
// and between them.
TEST(RunSplits, TranscriptTimesAreCheckedAgainstTheVoice) {
    const double D = 10.7;
    const std::vector<Silence> silences = {{0.125, 0.25}, {1.95, 0.3}, {4.1, 0.4}, {6.175, 0.35}, {8.4, 0.4}, {10.575, 0.25}};
    const std::vector<TranscriptPiece> honest = {
        {"one", 0.25, 1.8}, {"two", 2.1, 3.9}, {"three", 4.3, 6.0}, {"four", 6.35, 8.2}, {"five", 8.6, 10.45}};
    // As given: nothing moves.
    const auto kept = fit_to_voicing(honest, silences, D);
    EXPECT_EQ(kept.shift, 0);
    EXPECT_FALSE(kept.dropped);
    ASSERT_EQ(kept.transcript.size(), 5u);
    EXPECT_EQ(kept.transcript[1].start, 2.1);

    // Every time 2.5 s late (the last sentence, beyond the file's end, already left out):
    // moved back onto the voice, so the first sentence is not lost.
    std::vector<TranscriptPiece> late;
    for (std::size_t i = 0; i + 1 < honest.size(); ++i) late.push_back({honest[i].text, honest[i].start + 2.5, honest[i].end + 2.5});
    const auto moved = fit_to_voicing(late, silences, D);
    EXPECT_NEAR(moved.shift, -2.5, 0.021);
    ASSERT_EQ(moved.transcript.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(moved.transcript[i].start, honest[i].start, 0.021) << i;
        EXPECT_NEAR(moved.transcript[i].end, honest[i].end, 0.021) << i;
    }
    // 0.4 s early: moved too; a slip of 60 ms is left as it is.
    std::vector<TranscriptPiece> early = honest, slight = honest;
    for (auto& p : early) p.start -= 0.4, p.end -= 0.4;
    for (auto& p : slight) p.start += 0.06, p.end += 0.06;
    early.front().start = 0;
    EXPECT_NEAR(fit_to_voicing(early, silences, D).shift, 0.4, 0.021);
    EXPECT_EQ(fit_to_voicing(slight, silences, D).shift, 0);

    // Mostly silence: a piece over all of it fits nowhere and is not split on.
    const std::vector<Silence> quiet = {{2.0, 4.0}, {7.85, 5.7}};
    const auto none = fit_to_voicing({{"all", 0.5, 9.5}}, quiet, D);
    EXPECT_TRUE(none.dropped);
    EXPECT_TRUE(none.transcript.empty());
    // Without silences there is nothing to check against.
    EXPECT_EQ(fit_to_voicing(late, {}, D).transcript.size(), 4u);
}

class Voicing : public VoiceTest {
protected:
    fs::path video;
    std::mutex m;
    std::vector<Json> events;
    VoicingContext ctx;

    void SetUp() override {
        VoiceTest::SetUp();
        voice::test::install_kokoro();
        voice::test::touch(settings::get_data_dir() / "asr" / "ggml-small.bin", "model");
        video = videos / "take.one.mp4";
        voice::test::write(video, "not read");
        ctx.settings = Json::object();
        ctx.log_dir = home / "logs";
        ctx.emit = [this](std::string_view e, const Json& p) {
            std::lock_guard g(m);
            if (e == "ai-director-progress") events.push_back(p);
        };
    }
    std::vector<fs::path> files(std::string_view needle) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(videos))
            if (e.path().filename().string().find(needle) != std::string::npos) out.push_back(e.path());
        return out;
    }
};

TEST_F(Voicing, CutsAClipToItsSlot) {
    const auto src = home / "tone.wav";
    ASSERT_TRUE(media_io::run_command_timed(platform::Command(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                                         "sine=f=300:d=5", src.string()}),
                                            std::chrono::seconds(30), "t"));
    auto clip = cut_narration_clip(ffmpeg(), src.string(), 0, 5.0, 3.0, video.string(), 4);
    ASSERT_TRUE(clip) << clip.error().message;
    EXPECT_EQ((*clip)["tempo"], 1.35);
    EXPECT_NEAR((*clip)["duration"].get<double>(), 5.0 / 1.35, 0.06);
    EXPECT_EQ((*clip)["raw"], 5.0);
    EXPECT_EQ((*clip)["slot"], 3.0);
    EXPECT_EQ(audio_format((*clip)["path"].get<std::string>()), "s16,24000,1");
    auto slow = cut_narration_clip(ffmpeg(), src.string(), 1, 2.0, 3.0, video.string(), 5);
    ASSERT_TRUE(slow);
    EXPECT_EQ((*slow)["tempo"], 1.0);
    // A failed cut leaves nothing behind.
    const auto before = files("_vo_dir_").size();
    auto bad = cut_narration_clip(ffmpeg(), (home / "none.wav").string(), 0, 1, 1, video.string(), 6);
    EXPECT_FALSE(bad);
    EXPECT_EQ(files("_vo_dir_").size(), before);
}

// Real espeak-ng speech (about -20 LUFS as it comes) cut to takes of every length a line
// has: each lands within 2 LU of -16 LUFS, and the level the clip reports is the one
// ebur128 measures in its file.
TEST_F(Voicing, TakesOfEveryLengthAreLevelledAndReportTheirLevel) {
    const auto speech = home / "speech.wav";
    ASSERT_TRUE(media_io::run_command_timed(
        platform::Command(platform::find_program_on_path("espeak-ng").value_or("espeak-ng").string(), {"-v", "en", "-w", speech.string(),
                                        "The build finished without any errors, and next we open the settings page to "
                                        "pick the dark theme for the editor window."}),
        std::chrono::seconds(30), "espeak"));
    ASSERT_GT(media_io::duration_seconds(media_io::media_facts(ffmpeg(), speech.string())).value_or(0), 6.0);
    struct Case {
        double length, slot;
    };
    const Case cases[] = {{1.2, 3}, {1.9, 3}, {2.5, 3}, {3.0, 4}, {6.0, 7}, {2.83, 2.2}};
    std::size_t index = 0;
    for (const auto& c : cases) {
        auto clip = cut_narration_clip(ffmpeg(), speech.string(), 0, c.length, c.slot, video.string(), index++);
        ASSERT_TRUE(clip) << c.length << ": " << clip.error().message;
        const fs::path file = (*clip)["path"].get<std::string>();
        const double lufs = measured_lufs(file);
        EXPECT_NEAR(lufs, -16.0, 2.0) << c.length << " s take";
        ASSERT_TRUE((*clip)["lufs"].is_number()) << c.length;
        EXPECT_NEAR((*clip)["lufs"].get<double>(), lufs, 0.3) << c.length << " s take";
    }
}

// A run levelled as a whole with one sentence much softer than the rest: that line gets a
// levelled clip of its own; a line at the run's level keeps playing out of the run.
TEST_F(Voicing, ARunPartFarFromTheLevelGetsALevelledClip) {
    const auto run = home / "run.wav";
    // 2.5 s at about -16 LUFS, then 1.9 s 24 dB softer.
    ASSERT_TRUE(media_io::run_command_timed(
        platform::Command(ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "aevalsrc='if(lt(t,2.5),0.28,0.0177)*sin(2*PI*300*t)':s=24000:d=4.4", run.string()}),
        std::chrono::seconds(30), "t"));
    const Json loud = run_part_take(ffmpeg(), run.string(), 0, 2.5, video.string(), 0);
    EXPECT_EQ(loud["path"], run.string());
    EXPECT_EQ(loud["inOffset"], 0.0);
    EXPECT_NEAR(loud["lufs"].get<double>(), measured_lufs(run, 0, 2.5), 0.3);
    EXPECT_NEAR(loud["lufs"].get<double>(), -16.0, 1.5);
    const Json soft = run_part_take(ffmpeg(), run.string(), 2.5, 1.9, video.string(), 1);
    const fs::path clip = soft["path"].get<std::string>();
    EXPECT_NE(clip, run);
    EXPECT_FALSE(soft.contains("inOffset"));
    EXPECT_EQ(soft["tempo"], 1.0);
    EXPECT_NEAR(soft["duration"].get<double>(), 1.9, 0.05);
    EXPECT_NEAR(measured_lufs(clip), -16.0, 1.0);
    EXPECT_NEAR(soft["lufs"].get<double>(), measured_lufs(clip), 0.3);
}

TEST_F(Voicing, PerLineClipsNullsAndProgress) {
    VoiceSettings s;
    auto r = run_narration_voicing(ctx, video.string(), segs_of({"Hello there.", " \u3000 ", "This is the second line."}), s);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 3u);
    EXPECT_TRUE((*r)[1].is_null());
    for (int i : {0, 2}) {
        const auto& c = (*r)[i];
        ASSERT_TRUE(c.is_object());
        const fs::path p = c["path"].get<std::string>();
        EXPECT_EQ(p.parent_path(), videos);
        EXPECT_TRUE(p.filename().string().starts_with("take.one_vo_dir_")) << p;
        EXPECT_TRUE(p.filename().string().ends_with(fmt::format("_{}.wav", i))) << p;
        EXPECT_EQ(audio_format(p), "s16,24000,1");
        std::vector<std::string> keys;
        for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"path", "duration", "raw", "tempo", "slot", "lufs"}));
        EXPECT_NEAR(c["lufs"].get<double>(), measured_lufs(p), 0.3) << p;
    }
    EXPECT_TRUE(files("_vo_tts_").empty());  // synthesised sources are removed
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], (Json{{"phase", "generate"}, {"done", 3}, {"total", 3}}));
}

TEST_F(Voicing, AllLinesFailingNamesTheLastError) {
    VoiceSettings s;
    s.voice = "hq:no-such-preset";
    auto r = run_narration_voicing(ctx, video.string(), segs_of({"one", "two"}), s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown hq preset (all 2 lines failed)");
    EXPECT_EQ(run_narration_voicing(ctx, video.string(), {}, s).error().message, "no segments");
}

TEST_F(Voicing, CancelKeepsFinishedLinesAndTheNextVoicingRuns) {
    VoiceSettings s;
    ctx.emit = [](std::string_view e, const Json& p) {
        if (e == "ai-director-progress" && p["done"] == 2) voice_cancel_flag().store(true);
    };
    test::LogCapture log("ai_director");
    auto r = run_narration_voicing(ctx, video.string(), segs_of({"one", "two", "three", "four", "five"}), s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE((*r)[0].is_object());
    EXPECT_TRUE((*r)[1].is_object());
    EXPECT_TRUE((*r)[2].is_null());
    EXPECT_TRUE((*r)[4].is_null());
    EXPECT_TRUE(log.contains("voicing cancelled, 2 / 5 lines done"));
    ctx.emit = nullptr;
    auto next = run_narration_voicing(ctx, video.string(), segs_of({"again"}), s);
    ASSERT_TRUE(next);
    EXPECT_TRUE((*next)[0].is_object());
}

TEST_F(Voicing, RunModeSplitsARunIntoLines) {
    VoiceSettings s;
    s.engine = "qwen-hq";
    s.lang = "en";
    auto r = run_narration_voicing(ctx, video.string(),
                                   segs_of({"The weather is nice today.", "We will go to the park.", "The quick brown fox jumps."}), s);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 3u);
    const std::string run_file = (*r)[0]["path"].get<std::string>();
    EXPECT_TRUE(fs::exists(run_file));  // a local run file stays: the lines play out of it
    EXPECT_EQ((*r)[0]["inOffset"], 0.0);
    double end = 0;
    for (const auto& e : *r) {
        EXPECT_EQ(e["path"], run_file);
        EXPECT_NEAR(e["inOffset"].get<double>(), end, 1e-9);
        EXPECT_GT(e["duration"].get<double>(), 0.5);
        // Each line's part of the run reports the level measured in it.
        ASSERT_TRUE(e["lufs"].is_number()) << e;
        EXPECT_NEAR(e["lufs"].get<double>(), measured_lufs(run_file, e["inOffset"], e["duration"]), 0.3);
        EXPECT_NEAR(e["lufs"].get<double>(), -16.0, 2.0);
        end = e["inOffset"].get<double>() + e["duration"].get<double>();
    }
    auto total = media_io::duration_seconds(media_io::media_facts(ffmpeg(), run_file));
    ASSERT_TRUE(total);
    EXPECT_NEAR(end, *total, 0.05);
    std::vector<std::string> phases;
    for (const auto& e : events) phases.push_back(e["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"generate", "align", "split"}));
}

// The same run voiced twice: once with the recogniser's own times, once with a transcript
// whose every time is 2.5 s late (the last sentence reported past the file's end). The
// late times are taken back onto the voice the silences leave, so the lines are split
// where the first run split them, rather than losing the first sentence and ending the
// first line at the end of the second.
TEST_F(Voicing, LateTranscriptTimesAreMovedOntoTheVoice) {
    VoiceSettings s;
    s.engine = "qwen-hq";
    s.lang = "en";
    const std::vector<std::string> lines = {"The build finished without any errors.", "Next we open the settings page.",
                                            "Then we pick the dark theme for the editor.", "After that the tests run again."};
    auto honest = run_narration_voicing(ctx, video.string(), segs_of(lines), s);
    ASSERT_TRUE(honest) << honest.error().message;
    ASSERT_EQ(honest->size(), lines.size());
    std::vector<double> bounds;
    for (const auto& r : *honest) bounds.push_back(r["inOffset"].get<double>());
    const double total = honest->back()["inOffset"].get<double>() + honest->back()["duration"].get<double>();
    bounds.push_back(total);

    Json transcription = Json::array();
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const double from = bounds[j] + 0.15 + 2.5, to = bounds[j + 1] - 0.15 + 2.5;
        transcription.push_back({{"offsets", {{"from", std::lround(from * 1000)}, {"to", std::lround(to * 1000)}}},
                                 {"text", lines[j]},
                                 {"tokens", Json::array()}});
    }
    const fs::path canned = home / "late.json";
    voice::test::write(canned, Json{{"transcription", transcription}}.dump());
    setenv("VELKARO_WHISPER_CANNED", canned.c_str(), 1);
    setenv("VELKARO_WHISPER_LANG", "en", 1);
    test::LogCapture log("ai_director");
    auto said = [&log] {
        std::string all;
        for (const auto& l : log.lines()) all += l + "\n";
        return all;
    };
    auto late = run_narration_voicing(ctx, video.string(), segs_of(lines), s);
    unsetenv("VELKARO_WHISPER_CANNED");
    unsetenv("VELKARO_WHISPER_LANG");
    ASSERT_TRUE(late) << late.error().message;
    ASSERT_EQ(late->size(), lines.size());
    EXPECT_TRUE(log.contains("transcript times off the voice by +2.")) << said();
    // The last sentence was reported past the file's end and is lost to the transcript;
    // the boundaries between the sentences it kept are where the honest run put them.
    for (std::size_t j = 1; j + 1 < lines.size(); ++j)
        EXPECT_NEAR((*late)[j]["inOffset"].get<double>(), bounds[j], 0.3) << "line " << j << "\n" << said();
}

TEST_F(Voicing, CancelledRunModeKeepsItsFinishedRuns) {
    VoiceSettings s;
    s.engine = "qwen-hq";
    s.lang = "en";
    ctx.emit = [](std::string_view e, const Json& p) {
        if (e == "ai-director-progress" && p["phase"] == "split") voice_cancel_flag().store(true);
    };
    test::LogCapture log("ai_director");
    const std::string a = "The weather is nice today and we will go to the park after lunch, as planned.";
    auto r = run_narration_voicing(ctx, video.string(), segs_of({a, "The quick brown fox jumps.", a, a}), s);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 4u);
    EXPECT_TRUE((*r)[0].is_object());
    EXPECT_TRUE((*r)[1].is_object());
    EXPECT_TRUE((*r)[2].is_null());
    EXPECT_TRUE((*r)[3].is_null());
    EXPECT_TRUE(log.contains("voicing cancelled, 2 / 4 lines done"));
    EXPECT_FALSE(voice_cancel_flag().load());
}

TEST_F(Voicing, DriftedRunIsVoicedAgainInHalves) {
    const fs::path canned = home / "canned.json";
    voice::test::write(canned,
                       R"({"transcription":[{"offsets":{"from":0,"to":1500},"text":"this came out in english instead","tokens":[]}]})");
    setenv("VELKARO_WHISPER_CANNED", canned.c_str(), 1);
    VoiceSettings s;
    s.engine = "qwen-hq";
    s.lang = "zh";
    test::LogCapture log("ai_director");
    auto r = run_narration_voicing(ctx, video.string(), segs_of({"今天天气很好。", "我们去公园。", "狐狸跳过去了。"}), s);
    unsetenv("VELKARO_WHISPER_CANNED");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 3u);
    // 3 → 1 + 2 → 1 + 1: every line ends up as a run of its own.
    EXPECT_EQ(log.count("run drifted"), 2);
    for (const auto& e : *r) EXPECT_EQ(e["inOffset"], 0.0);
    EXPECT_NE((*r)[0]["path"], (*r)[1]["path"]);
}

TEST_F(Voicing, CloudRunIsCutIntoClipsAndTheRunFileRemoved) {
    const fs::path speech = home / "speech.wav";
    platform::Command f("flite", {"-voice", "slt", "-t", "The weather is nice today. We will go to the park.", "-o",
                                  speech.string()});
    ASSERT_TRUE(platform::spawn(f)->wait_with_output({.timeout = std::chrono::seconds(30)}));
    const std::string wav = voice::test::slurp(speech);
    ASSERT_GT(wav.size(), 1000u);
    velkaro::test::StubServer server;
    server.http().Post("/v1beta/interactions", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"steps", Json::array({Json{{"content", Json::array({Json{{"data", base64_encode(wav)}}})}}})}}.dump(),
                        "application/json");
    });
    server.start();
    ctx.settings = Json{{"GEMINI_BASE_URL", server.base()}};
    VoiceSettings s;
    s.cloud.emplace();
    s.cloud->provider = "gemini";
    s.cloud->api_key = "sk-live-SECRET-4242";
    s.cloud->voice = "Kore";
    s.lang = "en";
    test::LogCapture log("ai_director");
    auto r = run_narration_voicing(ctx, video.string(), segs_of({"The weather is nice today.", "We will go to the park."}), s);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const fs::path p = (*r)[i]["path"].get<std::string>();
        EXPECT_TRUE(fs::exists(p));
        EXPECT_TRUE(p.filename().string().ends_with(fmt::format("_{}.wav", i))) << p;
        EXPECT_EQ(audio_format(p), "s16,24000,1");
    }
    for (const auto& left : files("_cloud_")) ADD_FAILURE() << "left behind: " << left << " reply " << r->dump();
    EXPECT_TRUE(log.contains("2 segments → 1 run(s) (char budget 1000, cloud=true)"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    std::vector<std::string> phases;
    for (const auto& e : events) phases.push_back(e["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"generate", "align", "split", "generate"}));
}


// The speaking rate of the voice that will speak the lines, measured on a fixed sample
// (the stand-in speaks it with espeak-ng, as the system voice does): Mandarin far below the
// 4.4 characters a second a fixed rate assumed, English in words; measured once per voice,
// then read from the cache; a cloud voice is not voiced for it.
class SpeakingRateTest : public Voicing {};

TEST_F(SpeakingRateTest, MeasuredOncePerVoiceAndCached) {
    const fs::path cache = home / "voice_rates.json";
    struct Case {
        const char* lang;
        bool characters;
        double lo, hi;
    };
    for (const Case& c : {Case{"zh", true, 1.2, 3.8}, Case{"en", false, 1.5, 4.0}}) {
        VoiceSettings s;
        s.lang = c.lang;
        auto first = measure_speaking_rate(ctx, video.string(), s, cache);
        ASSERT_TRUE(first) << c.lang << ": " << first.error().message;
        EXPECT_EQ(first->characters, c.characters) << c.lang;
        EXPECT_GT(first->per_second, c.lo) << c.lang;
        EXPECT_LT(first->per_second, c.hi) << c.lang;
        EXPECT_FALSE(first->cached);
        // The sample's file is gone; the second ask is answered from the cache.
        EXPECT_TRUE(files(".wav").empty()) << c.lang;
        auto again = measure_speaking_rate(ctx, video.string(), s, cache);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->cached);
        EXPECT_DOUBLE_EQ(again->per_second, first->per_second);
        // A faster setting of the same voice is another voice to measure.
        s.speed = 1.5;
        auto fast = measure_speaking_rate(ctx, video.string(), s, cache);
        ASSERT_TRUE(fast) << fast.error().message;
        EXPECT_FALSE(fast->cached);
        EXPECT_GT(fast->per_second, first->per_second * 1.2) << c.lang;
    }
    VoiceSettings cloud;
    cloud.cloud = voice::CloudTts{};
    EXPECT_FALSE(measure_speaking_rate(ctx, video.string(), cloud, cache));
}

}  // namespace
}  // namespace velkaro::director
