// The basic recogniser (pocketsphinx behind whisper-cli's command line) on real speech:
// two sentences spoken by flite with a short pause between them.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/regex.h"
#include "util/text.h"
#include "voice/asr.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

class BasicRecogniser : public VoiceTest {
protected:
    // The pause between the sentences as FFmpeg's silencedetect finds it.
    double pause_start = 0, pause_end = 0;

    void run(const std::string& program, std::vector<std::string> args) {
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(60);
        auto out = platform::run_to_completion(platform::Command(program, std::move(args)), w);
        ASSERT_TRUE(out && out->status.success()) << program << (out ? out->stderr_text() : "");
    }

    fs::path two_sentences() {
        const fs::path a = home / "a.wav", b = home / "b.wav", wav = home / "talk.wav";
        run("flite", {"-voice", "slt", "-t", "the weather is very nice today and the sun is shining", "-o", a.string()});
        run("flite", {"-voice", "slt", "-t", "we will walk to the park after lunch with our friends", "-o", b.string()});
        // The voice's own silence at a sentence's end and a little more: about half a second.
        run(ffmpeg(), {"-y", "-v", "error", "-f", "lavfi", "-t", "0.6", "-i", "anullsrc=r=16000:cl=mono", "-i", a.string(), "-f",
                       "lavfi", "-t", "0.1", "-i", "anullsrc=r=16000:cl=mono", "-i", b.string(), "-f", "lavfi", "-t", "0.8", "-i",
                       "anullsrc=r=16000:cl=mono", "-filter_complex", "[0:a][1:a][2:a][3:a][4:a]concat=n=5:v=0:a=1[a]", "-map",
                       "[a]", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav.string()});
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(60);
        auto probe = platform::run_to_completion(
            platform::Command(ffmpeg(), {"-hide_banner", "-nostats", "-i", wav.string(), "-af", "silencedetect=n=-45dB:d=0.25", "-f",
                                         "null", "-"}),
            w);
        EXPECT_TRUE(probe);
        const std::string err = probe ? probe->stderr_text() : "";
        std::vector<double> starts, ends;
        static const Regex s_re = velkaro::test::regex(R"(silence_start: ([0-9.]+))");
        static const Regex e_re = velkaro::test::regex(R"(silence_end: ([0-9.]+))");
        for (const auto& t : velkaro::test::captures(s_re, err)) starts.push_back(std::stod(t));
        for (const auto& t : velkaro::test::captures(e_re, err)) ends.push_back(std::stod(t));
        // Lead silence, the pause, the tail: the pause is the second.
        EXPECT_GE(starts.size(), 3u) << err;
        EXPECT_GE(ends.size(), 2u) << err;
        if (starts.size() >= 3 && ends.size() >= 2) {
            pause_start = starts[1];
            pause_end = ends[1];
        }
        return wav;
    }

    static WhisperRun basic_run() {
        return WhisperRun{VELKARO_BASIC_RECOGNISER, "/usr/share/pocketsphinx/model/en-us", "", "en", "2", 1.0, 0, 1};
    }
};

// What the recogniser was unsure of says so: clear speech gives captions as they are,
// the same sentence under noise (its words mostly wrong) gives captions marked rough.
TEST_F(BasicRecogniser, CaptionsOfSpeechItCouldNotMakeOutAreMarkedRough) {
    const fs::path clear = two_sentences();
    const fs::path said = home / "said.wav", noisy = home / "noisy.wav";
    run("flite", {"-voice", "slt", "-t", "the weather is very nice today and the sun is shining", "-o", said.string()});
    run(ffmpeg(), {"-y", "-v", "error", "-i", said.string(), "-f", "lavfi", "-i", "anoisesrc=a=0.08:d=5:seed=7", "-filter_complex",
                   "[0:a][1:a]amix=inputs=2:duration=first", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", noisy.string()});
    for (const auto& [wav, rough] : {std::pair{clear, false}, std::pair{noisy, true}}) {
        auto cues = run_whisper(AsrContext{}, basic_run(), wav, /*main_pass=*/false);
        ASSERT_TRUE(cues) << cues.error().message;
        ASSERT_FALSE(cues->empty()) << wav;
        const Json json = cues_to_json(*cues);
        for (const auto& c : json) EXPECT_EQ(c.value("rough", false), rough) << wav << ": " << json.dump();
    }
}

TEST_F(BasicRecogniser, CaptionsBreakAtThePauseBetweenSentences) {
    const fs::path wav = two_sentences();
    ASSERT_GT(pause_end - pause_start, 0.35) << pause_start << "-" << pause_end;
    auto cues = run_whisper(AsrContext{}, basic_run(), wav, /*main_pass=*/false);
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_GE(cues->size(), 2u);
    std::string all;
    for (const auto& c : *cues) all += fmt::format("[{:.2f}-{:.2f} {}] ", c.start, c.end, c.text);
    bool starts_after_pause = false;
    for (const auto& c : *cues) {
        // No cue runs across the pause: it ends before it or starts after it.
        EXPECT_TRUE(c.end <= pause_start + 0.15 || c.start >= pause_end - 0.3)
            << "pause " << pause_start << "-" << pause_end << ": " << all;
        starts_after_pause |= std::abs(c.start - pause_end) < 0.35;
        // A cue reads at once: a line of text, a few seconds.
        EXPECT_LE(c.text.size(), 42u) << all;
        EXPECT_LE(c.end - c.start, 6.5) << all;
        // Cut between words, never inside one.
        EXPECT_EQ(c.text, std::string(trim_ascii(c.text))) << all;
    }
    EXPECT_TRUE(starts_after_pause) << "pause " << pause_start << "-" << pause_end << ": " << all;
}

// It knows one language: it says it cannot tell, instead of a certainty it does not have.
TEST_F(BasicRecogniser, LanguageDetectionIsNotClaimed) {
    const fs::path wav = two_sentences();
    const auto guess = detect_spoken_language(std::nullopt, basic_run(), ffmpeg(), wav, {});
    EXPECT_FALSE(guess.has_value()) << (guess ? fmt::format("{} p={}", guess->code, guess->confidence) : "");
}

}  // namespace
}  // namespace velkaro::voice::test
