// Local speech synthesis with the stand-in engines, through the command dispatch.
#include <gtest/gtest.h>

#include "config/path_rule.h"

#include "media_io/media_facts.h"
#include "recording/audio_tools.h"
#include "support/log_capture.h"
#include "voice/tts_voices.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

struct PrepCase {
    const char* in;
    const char* out;
};

TEST(PrepareTtsText, MapsAndConverts) {
    const PrepCase cases[] = {
        {"  Hello\u200B   world \u00A0 again ", "Hello world again"},
        {"left\u2014right", "left, right"},
        {"\u201CQuoted\u201D and \u2018single\u2019", "\"Quoted\" and 'single'"},
        {"wait\u2026", "wait..."},
        {"頭髮很長", "头发很长"},
        {"\u200B\u200C\uFEFF", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_tts_text(c.in), c.out) << c.in;
}

TEST(DetectTextLanguage, PicksByScript) {
    const std::pair<const char*, const char*> cases[] = {
        {"日本語のテキスト", "japanese"}, {"한국어", "korean"}, {"中文文本", "chinese"},
        {"plain English", "english"},     {"", "english"}};
    for (const auto& [text, lang] : cases) EXPECT_EQ(detect_text_language(text), lang) << text;
}

TEST(ExplainEngineFailure, LastFourLinesAndHints) {
    EXPECT_EQ(explain_engine_failure("a\n\nb\r\nc\nd\ne\n  \n"), "b | c | d | e");
    EXPECT_EQ(explain_engine_failure(" \n"), "unknown");
    set_available_memory_for_tests(16'000'000'000ull);
    EXPECT_TRUE(explain_engine_failure("Failed to load model\n").ends_with("wait a few seconds and try again)"));
    set_available_memory_for_tests(3'200'000'000ull);
    EXPECT_NE(explain_engine_failure("Failed to load model\n").find("only 3.2 GB of memory is free"), std::string::npos);
    set_available_memory_for_tests(std::nullopt);
}

TEST(TtsNames, FinalPathBesideTheVideoAndUniqueStamps) {
    const auto p = tts_final_path("/rec/demo.mp4");
    EXPECT_EQ(p.parent_path(), fs::path("/rec"));
    EXPECT_TRUE(p.filename().string().starts_with("demo_vo_tts_"));
    EXPECT_EQ(p.extension(), ".wav");
    EXPECT_NE(unique_stamp(), unique_stamp());
    EXPECT_TRUE(tts_final_path("/rec/.hidden").filename().string().starts_with(".hidden_vo_tts_"));
    EXPECT_TRUE(tts_final_path("/rec/").filename().string().starts_with("clip_vo_tts_"));
}

class TtsGenerate : public VoiceTest {};

TEST_F(TtsGenerate, StatusFollowsTheInstalledFiles) {
    auto s = dispatch("tts_status", Json::object());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->dump(), R"({"ready":false,"kokoro_ready":false,"qwen_ready":false,"base_ready":false,"hq_ready":false,"my_voice_ready":false,"part_bytes":0,"voice_engine":"none"})");
    touch(tts_dir() / "kokoro-tts-v1.zip.part", std::string(1000, 'a'));
    touch(tts_dir() / "qwen3-tts-hq-v1.zip.part", std::string(3000, 'a'));
    touch(tts_dir() / "qwen3-tts-base-v1.zip.part", std::string(9000, 'a'));
    install_qwen(/*zh=*/false, /*hq=*/true, /*base=*/true);
    fs::remove(qwen_dir() / "bin" / kQwenProgram);
    s = dispatch("tts_status", Json::object());
    EXPECT_EQ((*s)["part_bytes"], 3000);
    EXPECT_EQ((*s)["hq_ready"], false) << "the model without the program is not ready";
    EXPECT_EQ((*s)["base_ready"], true);
    install_kokoro();
    fs::remove(kokoro_model_dir() / "model.onnx");
    fs::create_directories(kokoro_model_dir() / "model.onnx");  // a folder satisfies the marker
    s = dispatch("tts_status", Json::object());
    EXPECT_EQ((*s)["ready"], true);
    EXPECT_EQ((*s)["voice_engine"], "kokoro");
}

TEST_F(TtsGenerate, TheRunnerOnPathSpeaksWithAKokoroFolderThePersonPicked) {
    // A Kokoro model folder somewhere, and the runner installed on PATH (no bundle).
    const fs::path folder = home / "kokoro-multi-lang-v1_0";
    for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt", "number-zh.fst", "date-zh.fst",
                          "phone-zh.fst"})
        touch(folder / f);
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    fs::copy_file(fs::path(VELKARO_STANDIN_DIR) / kKokoroProgram, bin / kKokoroProgram);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // A folder the dialog did not give is refused; the picked one is looked at.
    auto unpicked = dispatch("tts_use_kokoro_folder", {{"path", folder.string()}});
    ASSERT_FALSE(unpicked);
    EXPECT_TRUE(unpicked.error().message.starts_with("Refused: " + folder.string() + " is outside")) << unpicked.error().message;
    config::remember_chosen_folder(folder);
    // Not a model folder yet: the model files the runner reads are missing.
    auto refused = dispatch("tts_use_kokoro_folder", {{"path", folder.string()}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not a Kokoro model folder (no espeak-ng-data)"), std::string::npos) << refused.error().message;
    EXPECT_EQ((*dispatch("tts_status", Json::object()))["ready"], false);
    fs::create_directories(folder / "espeak-ng-data");
    fs::create_directories(folder / "dict");
    auto s = dispatch("tts_use_kokoro_folder", {{"path", folder.string()}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ((*s)["voice_engine"], "kokoro");
    EXPECT_EQ((*s)["kokoro_ready"], true);
    EXPECT_NE(dispatch("tts_use_kokoro_folder", {{"path", folder.string()}}).error().message.find("installed already"), std::string::npos);
    auto r = dispatch("tts_generate", Json{{"text", "Spoken by the runner on the path."}, {"videoPath", (videos / "demo.mp4").string()}});
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GT((*r)["duration"].get<double>(), 0.5);
}

TEST_F(TtsGenerate, KokoroWritesALevelledWavBesideTheVideo) {
    install_kokoro();
    auto r = dispatch("tts_generate", Json{{"text", "Hello, this is a short narration line."},
                                           {"videoPath", (videos / "demo.mp4").string()}});
    ASSERT_TRUE(r) << r.error().message;
    const fs::path wav = (*r)["path"].get<std::string>();
    EXPECT_EQ(wav.parent_path(), videos);
    EXPECT_TRUE(wav.filename().string().starts_with("demo_vo_tts_"));
    EXPECT_EQ(audio_format(wav), "s16,24000,1");
    const double reported = (*r)["duration"].get<double>();
    EXPECT_GT(reported, 1.0);
    EXPECT_NEAR(*media_io::duration_seconds(media_io::media_facts(ffmpeg(), wav.string())), reported, 0.01);
    const auto loud = recording::measure_loudness(ffmpeg(), wav);
    ASSERT_TRUE(loud);
    EXPECT_NEAR(loud->integrated, -16.0, 1.0);
    // The take was made in a private folder that goes once no take is being made.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(e.is_directory() && e.path().filename().string().starts_with("velkaro_tts_")) << e.path();
}

TEST_F(TtsGenerate, QwenSpeakersPresetsAndRefusals) {
    install_qwen();
    const std::string video = (videos / "clip.mp4").string();
    auto named = dispatch("tts_generate", Json{{"text", "你好，世界。这是一段测试。"}, {"engine", "qwen"},
                                               {"voice", "serena"}, {"speed", 1.5}, {"videoPath", video}});
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(audio_format((*named)["path"].get<std::string>()), "s16,24000,1");
    auto preset = dispatch("tts_generate",
                           Json{{"text", "A preset voice speaks this line."}, {"voice", "hq:hq_news_m"}, {"videoPath", video}});
    ASSERT_TRUE(preset) << preset.error().message;
    const auto loud = recording::measure_loudness(ffmpeg(), (*preset)["path"].get<std::string>());
    ASSERT_TRUE(loud);
    EXPECT_NEAR(loud->integrated, -16.0, 1.0);

    const std::pair<Json, const char*> refused[] = {
        {Json{{"text", "x"}, {"voice", "hq:hq_other"}}, "unknown hq preset"},
        {Json{{"text", " \u200B "}, {"engine", "qwen"}}, "empty text"},
        {Json{{"text", std::string(1001, 'a')}}, "text too long (max 1000 chars)"},
        {Json{{"text", "hi"}, {"engine", "qwen"}, {"voice", "Vivian"}}, "invalid voice"},
        {Json{{"text", "hi"}, {"engine", "qwen"}, {"voice", "clone:v123"}}, "cloned voice not found"},
        {Json{{"text", "hi"}, {"engine", "qwen"}, {"voice", "clone:../../etc/passwd"}}, "cloned voice not found"},
        {Json{{"text", "hi"}, {"sid", 53}}, "invalid voice id"},
        {Json{{"text", "hi"}}, "tts engine not ready"},
    };
    for (auto [args, text] : refused) {
        args["videoPath"] = video;
        auto r = dispatch("tts_generate", args);
        ASSERT_FALSE(r) << args.dump();
        EXPECT_EQ(r.error().message, text) << args.dump();
    }
}

TEST_F(TtsGenerate, TextStartingWithADashIsSpokenNotReadAsAnOption) {
    install_kokoro();
    auto r = dispatch("tts_generate", Json{{"text", "--output-filename=/tmp/elsewhere.wav"},
                                           {"videoPath", (videos / "a.mp4").string()}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(fs::exists("/tmp/elsewhere.wav"));
}

TEST_F(TtsGenerate, EngineRetriesOnceAfterATransientLoadFailure) {
    install_qwen();
    velkaro::test::LogCapture log("tts");
    const fs::path flag = home / "fail-once";
    touch(flag);
    setenv("VELKARO_STANDIN_FAIL_ONCE", flag.c_str(), 1);
    auto r = dispatch("tts_generate", Json{{"text", "Retry me."}, {"engine", "qwen"}, {"videoPath", (videos / "a.mp4").string()}});
    unsetenv("VELKARO_STANDIN_FAIL_ONCE");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(log.contains("[TTS/qwen] engine failed (attempt 1)"));
    EXPECT_TRUE(log.contains("[TTS/qwen] retry after transient load failure succeeded"));
}

TEST_F(TtsGenerate, KokoroFailureNamesTheLastErrorLine) {
    install_kokoro();
    fs::remove(kokoro_model_dir() / "tokens.txt");
    auto r = dispatch("tts_generate", Json{{"text", "hi"}, {"videoPath", (videos / "a.mp4").string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("tts failed: Error: '")) << r.error().message;
    EXPECT_NE(r.error().message.find("tokens.txt"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::voice::test
