// The pure steps of speech recognition: cue cutting and timing, the energy envelope, the
// cue repairs, range normalisation, the language vote and the script helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/log_capture.h"
#include "voice/asr.h"
#include "voice/asr_cues.h"

namespace velkaro::voice {
namespace {

std::vector<std::string> texts(const std::vector<AsrCue>& cues) {
    std::vector<std::string> out;
    for (const auto& c : cues) out.push_back(c.text);
    return out;
}

TEST(SplitSegment, CutsAtStopsAndLengths) {
    struct Case {
        const char* text;
        std::vector<std::string> cues;
    };
    const Case cases[] = {
        {"你好。我们今天来看一下这个问题，然后再说。", {"你好。我们今天来看一下这个问题，", "然后再说。"}},
        {"Hello world, this is a test of the splitting rule.", {"Hello world,", "this is a test of the", "splitting rule."}},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", {"abcdefghijklmnopqrstuvwxyzabcdefgh", "ijklmn"}},
    };
    for (const auto& c : cases) {
        std::vector<AsrCue> cues;
        std::uint64_t forced = 0;
        split_segment_into_cues(c.text, 0, 10, {}, cues, 1.0, forced);
        EXPECT_EQ(texts(cues), c.cues) << c.text;
    }
}

// Words of a recogniser without punctuation: cues end at pauses (the audio's, else the
// gaps between the words), and a long stretch is cut into even pieces of one line each.
TEST(CuesFromWords, EndAtPausesAndAtALineLength) {
    auto words_at = [](const char* text, double start, double step) {
        std::vector<TimedWord> out;
        std::istringstream in(text);
        for (std::string w; in >> w; start += step) out.push_back({w, start, start + step - 0.05});
        return out;
    };
    auto join = [](std::vector<TimedWord> a, const std::vector<TimedWord>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto two = join(words_at("we open the settings", 1.0, 0.3), words_at("then we press record", 2.6, 0.3));
    const std::vector<std::pair<double, double>> pause{{2.2, 2.6}}, lead_and_pause{{0.0, 0.9}, {2.2, 2.6}};
    const std::vector<std::pair<double, double>> none;
    struct Case {
        const char* what;
        std::vector<TimedWord> words;
        const std::vector<std::pair<double, double>>* pauses;
        std::vector<std::string> cues;
    };
    const std::vector<Case> cases = {
        {"a gap of 0.45 s between the words", two, nullptr, {"we open the settings", "then we press record"}},
        {"gaps of 0.05 s", words_at("we open the settings then we press record", 1.0, 0.3), nullptr,
         {"we open the settings then we press record"}},
        {"the audio's pause", two, &pause, {"we open the settings", "then we press record"}},
        {"no pause in the audio, whatever the words' gap", two, &none, {"we open the settings then we press record"}},
        {"a long stretch in even lines",
         words_at("the weather is very nice today and the sun is shining over the park", 1.0, 0.3), nullptr,
         {"the weather is very nice today and", "the sun is shining over the park"}},
        {"at most six seconds", words_at("a b c d e f g h i j k l m n o", 0.0, 0.5), nullptr,
         {"a b c d e f g h", "i j k l m n o"}},
    };
    for (const auto& c : cases) {
        const auto cues = cues_from_words(c.words, c.pauses, 1.0);
        EXPECT_EQ(texts(cues), c.cues) << c.what;
    }
    // Next to a pause a cue starts where the speech does and ends where the pause begins.
    const auto cues = cues_from_words(two, &lead_and_pause, 1.0);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_DOUBLE_EQ(cues[0].start, 0.9);
    EXPECT_NEAR(cues[0].end, 2.25, 1e-9);
    EXPECT_DOUBLE_EQ(cues[1].start, 2.6);
}

TEST(SplitSegment, LeadingClosersJoinThePreviousCueAndTimesFollowTokens) {
    std::vector<AsrCue> cues = {{0, 1, "他说「走吧。"}};
    std::uint64_t forced = 0;
    split_segment_into_cues("」好的", 1, 2, {}, cues, 1.0, forced);
    EXPECT_EQ(cues[0].text, "他说「走吧。」");
    EXPECT_EQ(cues.back().text, "好的");

    cues.clear();
    split_segment_into_cues("一二三四五六七八九十", 1.0, 3.0, {}, cues, 1.0, forced);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_DOUBLE_EQ(cues[0].start, 1.0);
    EXPECT_DOUBLE_EQ(cues[0].end, 3.0);

    const std::vector<double> times = {1.0, 1.2, 1.4, 1.6, 1.8};
    cues.clear();
    split_segment_into_cues("一二三四五", 0, 2, times, cues, 1.0, forced);
    EXPECT_NEAR(cues[0].start, 0.75, 1e-9);
    EXPECT_NEAR(cues[0].end, 1.9, 1e-9);
    cues = {{0, 2.0, "前"}};
    {
        velkaro::test::LogCapture log("asr");
        split_segment_into_cues("一二三四五", 0, 2, times, cues, 1.0, forced);
        EXPECT_TRUE(log.contains("[ASR] a caption's time runs back before the one before it (1.90 < 2.00); clamped short: 一二三四五")) << "times with two decimals";
    }
    EXPECT_EQ(forced, 1u);
    EXPECT_NEAR(cues[1].start, 2.0, 1e-9);
    EXPECT_NEAR(cues[1].end, 2.3, 1e-9);

    cues.clear();
    split_segment_into_cues("一二三四五六七八九十", 10.0, 12.0, {}, cues, 1.01, forced);
    EXPECT_NEAR(cues[0].start, 10.1, 1e-9);
    EXPECT_NEAR(cues[0].end, 12.12, 1e-9);
}

// A 16 kHz mono WAV: a 44-byte header, optionally a chunk before the samples.
std::string wav_bytes(const std::vector<std::int16_t>& samples, const std::string& extra_chunk = {}) {
    std::string body(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string out = "RIFF" + u32(static_cast<std::uint32_t>(36 + extra_chunk.size() + body.size())) + "WAVE";
    out += "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16);
    out += extra_chunk;
    out += "data" + u32(static_cast<std::uint32_t>(body.size())) + body;
    return out;
}

// Frames of silence, then frames of a loud tone from `voice_from` (frame index).
std::vector<std::int16_t> voice_after(std::size_t frames, std::size_t voice_from) {
    std::vector<std::int16_t> s(frames * 160, 0);
    for (std::size_t i = voice_from * 160; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i % 2 ? 8000 : -8000);
    return s;
}

TEST(SpeechEnvelope, FramesThresholdAndChunks) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("velkaro_env_{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto env = speech_envelope(write("a.wav", wav_bytes(std::vector<std::int16_t>(24000, 0))));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->frames.size(), 150u);
    EXPECT_FLOAT_EQ(env->threshold, 0.000025f);
    EXPECT_FALSE(env->voiced(0));
    EXPECT_FALSE(speech_envelope(write("b.wav", wav_bytes(std::vector<std::int16_t>(14400, 0)))));
    EXPECT_FALSE(speech_envelope(dir / "missing.wav"));
    // A LIST chunk whose text holds "data" comes before the samples: the chunk walk skips it.
    const std::string list = "LIST" + std::string("\x08\0\0\0", 4) + "datadata";
    env = speech_envelope(write("c.wav", wav_bytes(voice_after(200, 100), list)));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->frames.size(), 200u);
    EXPECT_FALSE(env->voiced(99));
    EXPECT_TRUE(env->voiced(100));
    std::filesystem::remove_all(dir);
}

TEST(CueRepairs, SnapRemoveMergeAsDescribed) {
    const auto env = *speech_envelope_of_samples(
        std::string_view(reinterpret_cast<const char*>(voice_after(1000, 550).data()), 1000 * 320));
    std::vector<AsrCue> cues = {{5.0, 7.0, "a"}, {5.0, 5.55, "b"}, {1.0, 2.0, "silent"}};
    snap_starts_to_onset(cues, env, 1.0);
    EXPECT_NEAR(cues[0].start, 5.42, 1e-9);
    EXPECT_DOUBLE_EQ(cues[1].start, 5.0);
    remove_silent_cues(cues, env, 1.0);
    EXPECT_EQ(texts(cues), (std::vector<std::string>{"a", "b"}));

    std::vector<AsrCue> repeats = {{1.0, 2.0, "好"}, {3.9, 4.5, "好"}, {7.0, 7.5, "好"}, {7.6, 8.0, "好。"}};
    merge_repeated_cues(repeats);
    ASSERT_EQ(repeats.size(), 3u);
    EXPECT_DOUBLE_EQ(repeats[0].end, 4.5);
    EXPECT_DOUBLE_EQ(repeats[1].start, 7.0);
}

TEST(AsrRanges, NormaliseFilterSortMerge) {
    using R = std::vector<std::pair<double, double>>;
    EXPECT_EQ(normalize_asr_ranges(R{{3, 3.1}}), R{});
    EXPECT_EQ(normalize_asr_ranges(R{{5, 20}, {0, 10}}), (R{{0, 20}}));
    EXPECT_EQ(normalize_asr_ranges(R{{0, 10}, {10.4, 20}}), (R{{0, 20}}));
    EXPECT_EQ(normalize_asr_ranges(R{{0, 10}, {10.6, 20}}), (R{{0, 10}, {10.6, 20}}));
    EXPECT_EQ(normalize_asr_ranges(R{{-4, 2}}), (R{{0, 2}}));
}

TEST(LanguageVote, CountThenProbability) {
    auto v = vote_languages({{"en", 0.9}, {"en", 0.6}, {"zh", 0.95}});
    EXPECT_EQ(v->code, "en");
    EXPECT_NEAR(v->confidence, 0.96, 1e-9);
    v = vote_languages({{"en", 0.7}, {"zh", 0.9}});
    EXPECT_EQ(v->code, "zh");
    EXPECT_NEAR(v->confidence, 0.45, 1e-9);
    EXPECT_NEAR(vote_languages({{"ja", 0.8}})->confidence, 0.8, 1e-9);
    EXPECT_NEAR(vote_languages({{"ja", -1.0}})->confidence, 0.0, 1e-9);
    EXPECT_FALSE(vote_languages({}));
}

TEST(AsrSettings, ModelChoiceLanguageAndScript) {
    EXPECT_EQ(select_asr_model(std::nullopt, Json{{"asrModel", "Turbo "}}).id, "large-v3-turbo");
    EXPECT_EQ(select_asr_model("  ", Json{{"asrModel", "large-v3-turbo"}}).id, "large-v3-turbo");
    EXPECT_EQ(select_asr_model(std::nullopt, Json{{"asrModel", "large.v3.turbo"}}).id, "small");
    EXPECT_EQ(recognition_lang_setting(Json{{"recognitionLang", "zh-TW"}}), "zh");
    EXPECT_EQ(recognition_lang_setting(Json{{"recognitionLang", "en_US"}}), "en");
    EXPECT_FALSE(recognition_lang_setting(Json{{"recognitionLang", "AUTO"}}));
    EXPECT_EQ(whisper_prompt_for(Json{{"language", " ZH-TW "}}), "以下是國語的句子。");
    EXPECT_EQ(whisper_prompt_for(Json{{"language", "zh_sg"}}), "以下是普通话的句子。");
    EXPECT_TRUE(ui_language_is_simplified(Json{{"language", "zh-Hans"}}));
    EXPECT_TRUE(has_simplified_only_chars("这"));
    EXPECT_TRUE(has_simplified_only_chars("“好”"));
    EXPECT_FALSE(has_simplified_only_chars("好"));
}

TEST(ChineseScript, ConvertsForASimplifiedInterfaceAndReportsOtherwise) {
    std::vector<Json> events;
    AsrContext ctx;
    ctx.emit = [&](std::string_view, const Json& p) { events.push_back(p); };
    ctx.settings = Json{{"language", "zh-CN"}};
    std::vector<AsrCue> cues = {{0, 1, "這個問題"}, {1, 2, "好"}};
    apply_chinese_script(ctx, "zh", cues);
    EXPECT_EQ(cues[0].text, "这个问题");
    EXPECT_EQ(events.back().dump(), R"({"lang":"zh","uiSimplified":true,"simpLeft":false})");
    ctx.settings = Json{{"language", "zh-TW"}};
    cues = {{0, 1, "这个"}};
    apply_chinese_script(ctx, "zh", cues);
    EXPECT_EQ(cues[0].text, "这个");
    EXPECT_EQ(events.back().dump(), R"({"lang":"zh","uiSimplified":false,"simpLeft":true})");
    apply_chinese_script(ctx, "ja", cues);
    EXPECT_EQ(events.back()["simpLeft"], false);
}

}  // namespace
}  // namespace velkaro::voice
