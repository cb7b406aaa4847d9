// Transcription end to end: an FFmpeg-made recording whose sound is stand-in speech of
// known sentences with silences between them, recognised by the whisper-cli stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "media_io/media_facts.h"
#include "platform/child_guard.h"
#include "settings/asset_store.h"
#include "support/log_capture.h"
#include "support/regex.h"
#include "voice/asr.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

const char* const kSentences[] = {"the weather is nice today", "we will go to the park", "the quick brown fox jumps"};

class Transcribe : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        touch(settings::get_data_dir() / "asr" / "ggml-small.bin", "model");
    }

    void run_ffmpeg(std::vector<std::string> args) {
        platform::Command c(ffmpeg(), args);
        c.stdin_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Pipe;
        auto child = platform::spawn(c);
        ASSERT_TRUE(child);
        auto out = child->wait_with_output({.timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : "");
    }

    // Sentences spoken with flite, 1.5 s of silence around each, under a still picture.
    // `audio_speed` > 1 stretches the sound (a side track longer than the picture).
    fs::path make_recording(bool with_audio = true, double audio_offset = 0) {
        std::vector<std::string> args = {"-y", "-v", "error"};
        std::string graph;
        int n = 0;
        auto silence = [&](double secs) {
            args.insert(args.end(), {"-f", "lavfi", "-t", fmt::format("{}", secs), "-i", "anullsrc=r=16000:cl=mono"});
            graph += fmt::format("[{}:a]", n++);
        };
        silence(1.0);
        for (const char* s : kSentences) {
            const fs::path wav = home / fmt::format("s{}.wav", n);
            platform::Command f("flite", {"-voice", "slt", "-t", s, "-o", wav.string()});
            (void)platform::spawn(f)->wait_with_output({.timeout = std::chrono::seconds(30)});
            args.insert(args.end(), {"-i", wav.string()});
            graph += fmt::format("[{}:a]", n++);
            silence(1.5);
        }
        const fs::path audio = home / "speech.wav";
        args.insert(args.end(), {"-filter_complex", graph + fmt::format("concat=n={}:v=0:a=1[a]", n), "-map", "[a]",
                                 "-ar", "16000", "-ac", "1", audio.string()});
        run_ffmpeg(args);
        const fs::path video = videos / (with_audio ? "talk.mp4" : "mute.mp4");
        std::vector<std::string> v = {"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=160x120:r=10"};
        if (with_audio) {
            if (audio_offset > 0) v.insert(v.end(), {"-itsoffset", fmt::format("{}", audio_offset)});
            v.insert(v.end(), {"-i", audio.string(), "-c:a", "aac", "-shortest"});
        } else {
            v.insert(v.end(), {"-t", "3"});
        }
        v.insert(v.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()});
        run_ffmpeg(v);
        return video;
    }

    std::vector<double> silence_starts;  // of the last speech_onsets call

    // Speech onsets as FFmpeg's silencedetect finds them (the end of each silence).
    std::vector<double> speech_onsets(const fs::path& media) {
        platform::Command c(ffmpeg(), {"-hide_banner", "-nostats", "-i", media.string(), "-af",
                                       "silencedetect=n=-40dB:d=0.5", "-f", "null", "-"});
        c.stdin_mode = platform::Stdio::Null;
        auto out = platform::run_child_tracked(c, {.timeout = std::chrono::seconds(60)});
        std::vector<double> onsets;
        static const Regex ends_re = velkaro::test::regex(R"(silence_end: ([0-9.]+))");
        const std::string err = out->stderr_text();
        for (const auto& t : velkaro::test::captures(ends_re, err)) onsets.push_back(std::stod(t));
        // A silence that runs to the end of the file also reports an end; speech is what a
        // later silence start closes.
        static const Regex starts_re = velkaro::test::regex(R"(silence_start: ([0-9.]+))");
        silence_starts.clear();
        for (const auto& t : velkaro::test::captures(starts_re, err)) silence_starts.push_back(std::stod(t));
        const double last_start = silence_starts.empty() ? 0 : silence_starts.back();
        std::erase_if(onsets, [&](double t) { return t >= last_start; });
        return onsets;
    }
};

TEST_F(Transcribe, RecognisesTheSentencesWithCuesAtTheirOnsets) {
    const fs::path video = make_recording();
    auto cues = dispatch("asr_transcribe", Json{{"videoPath", video.string()}});
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_FALSE(cues->empty());
    std::string all;
    for (const auto& c : *cues) all += c["text"].get<std::string>() + " ";
    int found = 0, total = 0;
    for (const char* s : kSentences) {
        std::istringstream words(s);
        for (std::string w; words >> w; ++total) found += all.find(w) != std::string::npos;
    }
    EXPECT_GE(found * 10, total * 7) << all;
    const auto onsets = speech_onsets(video);
    ASSERT_EQ(onsets.size(), 3u) << fmt::format("{}", fmt::join(onsets, " "));
    for (const double onset : onsets) {
        const auto first = std::find_if(cues->begin(), cues->end(), [&](const Json& c) {
            return c["start"].get<double>() > onset - 1.0;
        });
        ASSERT_NE(first, cues->end());
        EXPECT_NEAR((*first)["start"].get<double>(), onset, 0.3) << first->dump();
    }
    // No cue lies wholly inside a silence: each overlaps a stretch of speech.
    for (const auto& c : *cues) {
        bool on_speech = false;
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const double speech_end = *std::upper_bound(silence_starts.begin(), silence_starts.end(), onsets[i]);
            on_speech |= c["start"].get<double>() < speech_end && c["end"].get<double>() > onsets[i];
        }
        EXPECT_TRUE(on_speech) << c.dump();
    }
}

// A recogniser that now and then reports every word of a file 2.5 s late, the last ones
// beyond the file's end: the stand-in passes on no time outside its sound.
TEST_F(Transcribe, WordTimesStayInsideTheAudio) {
    const fs::path video = make_recording();  // about 9.5 s of sound
    auto length = media_io::duration_seconds(media_io::media_facts(ffmpeg(), video.string()));
    ASSERT_TRUE(length);
    const fs::path bin = home / "late-recogniser";
    fs::create_directories(bin);
    std::string lines;
    for (int i = 0; i < 24; ++i)
        lines += fmt::format("word{} {:.3f} {:.3f} 0.9\n", i, 2.76 + i * 0.45, 2.76 + i * 0.45 + 0.4);  // to 13.5 s
    write(bin / "pocketsphinx_continuous", "#!/bin/sh\nprintf '" + lines + "'\n");
    fs::permissions(bin / "pocketsphinx_continuous", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    auto cues = dispatch("asr_transcribe", Json{{"videoPath", video.string()}});
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_FALSE(cues->empty());
    for (const auto& c : *cues) {
        EXPECT_LE(c["end"].get<double>(), *length + 0.05) << c.dump();
        EXPECT_LT(c["start"].get<double>(), c["end"].get<double>()) << c.dump();
    }
}

TEST_F(Transcribe, RangesAreShiftedBackOntoTheWholeFile) {
    const fs::path video = make_recording();
    const auto onsets = speech_onsets(video);
    ASSERT_EQ(onsets.size(), 3u) << fmt::format("{}", fmt::join(onsets, " "));
    auto cues = dispatch("asr_transcribe", Json{{"videoPath", video.string()},
                                                {"ranges", Json::array({Json::array({onsets[1] - 0.5, onsets[2] - 0.6})})},
                                                {"language", "en"}});
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_FALSE(cues->empty());
    EXPECT_NEAR((*cues)[0]["start"].get<double>(), onsets[1], 0.3) << cues->dump();
    EXPECT_NE((*cues)[0]["text"].get<std::string>().find("park"), std::string::npos) << cues->dump();
}

TEST_F(Transcribe, StartOffsetOfTheAudioStreamIsCompensated) {
    const fs::path video = make_recording(true, 0.5);
    velkaro::test::LogCapture log("asr");
    auto cues = dispatch("asr_transcribe", Json{{"videoPath", video.string()}, {"language", "en"}});
    ASSERT_TRUE(cues) << cues.error().message;
    EXPECT_TRUE(log.contains("[ASR] sound stream start offset")) << "audio stream starts 0.5 s after the picture";
}

TEST_F(Transcribe, MicSideTrackLongerThanTheVideoScalesTheCues) {
    const fs::path video = make_recording();
    // The microphone side track runs 2 % longer than the picture.
    run_ffmpeg({"-y", "-v", "error", "-i", video.string(), "-vn", "-af", "atempo=0.98039", "-c:a", "aac",
                (videos / "talk_mic.m4a").string()});
    velkaro::test::LogCapture log("asr");
    auto cues = dispatch("asr_transcribe", Json{{"videoPath", video.string()}, {"language", "en"}});
    ASSERT_TRUE(cues) << cues.error().message;
    EXPECT_TRUE(log.contains("they differ by over 1%")) << "scale ≈ 0.98 applied";
    const auto onsets = speech_onsets(video);
    ASSERT_FALSE(cues->empty());
    EXPECT_NEAR((*cues)[0]["start"].get<double>(), onsets[0], 0.3);
}

TEST_F(Transcribe, NoAudioTrackAndMissingModel) {
    const fs::path mute = make_recording(false);
    auto r = dispatch("asr_transcribe", Json{{"videoPath", mute.string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("NO_AUDIO_TRACK: ")) << r.error().message;
    fs::remove(settings::get_data_dir() / "asr" / "ggml-small.bin");
    r = dispatch("asr_transcribe", Json{{"videoPath", mute.string()}});
    EXPECT_EQ(r.error().message, "model not downloaded: ggml-small.bin");
}

// Recognisers of this program's own transcriptions running now: `main` the main runs
// (with progress lines), `probes` the language probes. Only this program's descendants
// count: other tests beside it run theirs too.
struct Recognisers {
    int main = 0, probes = 0;
};
// The whole of a /proc file, empty when it cannot be read: the process may end while it
// is read, which a file stream reports by throwing.
std::string read_proc(const fs::path& file) {
    std::string out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The program's descendants, found through each thread's list of children, so that no
// other process's files are read: those of a busy process can block a reader for long.
std::vector<std::string> own_descendants() {
    std::vector<std::string> found, todo{std::to_string(::getpid())};
    while (!todo.empty() && found.size() < 4096) {
        const std::string pid = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(fs::path("/proc") / pid / "task", ec), end; !ec && it != end; it.increment(ec)) {
            std::istringstream children(read_proc(it->path() / "children"));
            for (std::string child; children >> child;) {
                found.push_back(child);
                todo.push_back(child);
            }
        }
    }
    return found;
}

Recognisers own_recognisers() {
    Recognisers found;
    for (const std::string& pid : own_descendants()) {
        const std::string cmd = read_proc(fs::path("/proc") / pid / "cmdline");
        std::vector<std::string> args;
        for (std::size_t at = 0; at < cmd.size();) {
            const auto nul = cmd.find('\0', at);
            args.push_back(cmd.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
            at = nul == std::string::npos ? cmd.size() : nul + 1;
        }
        if (args.empty() || !args[0].ends_with("whisper-cli")) continue;
        if (std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.find("velkaro_asr_") != std::string::npos; }))
            continue;
        ++(std::find(args.begin(), args.end(), "--print-progress") != args.end() ? found.main : found.probes);
    }
    return found;
}

// Starts a transcription, cancels it once `busy` sees its recogniser at work and returns
// the command's answer together with the recognisers still running the moment it came.
std::pair<Result<Json>, Recognisers> cancel_when(const std::function<Result<Json>()>& transcribe,
                                                 const std::function<bool(const Recognisers&)>& busy) {
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, transcribe);
    // A cancel that comes before the run has begun is forgotten by it, so keep asking.
    bool seen = false;
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        seen = seen || busy(own_recognisers());
        // Never seen in two minutes: cancel anyway, so the stalled run ends within the
        // test's time instead of holding it until the runner's limit.
        const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(120);
        if (seen || late) asr_cancel_transcribe();
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(200)) {
            ADD_FAILURE() << "the cancel never ended the run";
            break;
        }
    }
    auto answer = pending.get();
    const auto left = own_recognisers();
    EXPECT_TRUE(seen) << "the recogniser was never seen at work";
    return {std::move(answer), left};
}

// A cancel reaches the recogniser at work, the main run or a language probe: the command
// answers "cancelled" long before the slow model would have finished, and only once the
// recogniser is gone, so a run started at once is the only one.
TEST_F(Transcribe, CancelKillsTheRunningRecogniser) {
    const fs::path video = make_recording();
    struct Case {
        const char* stage;
        const char* stall;  // the stand-in's variable that makes this stage slow
        bool (*busy)(const Recognisers&);
    };
    const Case cases[] = {
        {"main run", "VELKARO_WHISPER_STALL", [](const Recognisers& now) { return now.main > 0; }},
        {"language probe", "VELKARO_WHISPER_STALL_DETECT", [](const Recognisers& now) { return now.probes > 0; }},
    };
    for (const auto& c : cases) {
        setenv(c.stall, "400", 1);
        auto [r, left] = cancel_when([&] { return dispatch("asr_transcribe", Json{{"videoPath", video.string()}}); }, c.busy);
        unsetenv(c.stall);
        ASSERT_FALSE(r) << c.stage;
        EXPECT_EQ(r.error().message, "cancelled") << c.stage;
        EXPECT_EQ(left.main + left.probes, 0) << "a recogniser outlived the cancel answer in the " << c.stage;
    }
    // The next run is not affected by the earlier cancels.
    auto again = dispatch("asr_transcribe", Json{{"videoPath", video.string()}});
    EXPECT_TRUE(again) << again.error().message;
}

// The re-scan of a voiced stretch no cue covers writes it to a WAV of its own beside the
// sound; when that file cannot be written whole (here: a file-size limit below its size),
// the part written is removed and nothing is left beside the sound.
TEST_F(Transcribe, AGapWavThatCannotBeWrittenIsRemoved) {
    make_recording();
    const fs::path wav = home / "speech.wav";
    ASSERT_TRUE(fs::exists(wav));
    const auto gap_files = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(home))
            if (e.path().filename().string().find(".gap") != std::string::npos) found.push_back(e.path().filename().string());
        return found;
    };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<AsrCue> cues;  // no cue: the whole sound is one voiced gap
    AsrContext ctx;
    WhisperRun run;
    run.whisper = home / "no-whisper-here";
    rescan_voiced_gaps(ctx, run, wav, cues);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(cues.empty());
    EXPECT_EQ(gap_files(), std::vector<std::string>{});
}

// A sentence the main pass missed (no cue covers its voiced stretch) is heard again on its
// own: the re-scan puts a cue for it at its place in the sound, in time order between the
// cues around it, and leaves no WAV of the stretch behind.
TEST_F(Transcribe, AVoicedStretchWithoutACueIsHeardAgainInPlace) {
    const fs::path video = make_recording();
    const fs::path wav = home / "speech.wav";
    const auto onsets = speech_onsets(wav);
    ASSERT_EQ(onsets.size(), 3u) << fmt::format("{}", fmt::join(onsets, " "));
    const auto whisper = find_whisper_cli();
    ASSERT_TRUE(whisper);
    auto end_of = [&](double onset) { return *std::upper_bound(silence_starts.begin(), silence_starts.end(), onset); };
    // The middle sentence is missing from what the main pass heard (its neighbours' cues
    // reach into the silences around it, as recognised cues do).
    std::vector<AsrCue> cues = {{onsets[0], onsets[1] - 0.6, kSentences[0]},
                                {end_of(onsets[1]) + 0.6, end_of(onsets[2]), kSentences[2]}};
    AsrContext ctx;
    WhisperRun run{*whisper, settings::get_data_dir() / "asr" / "ggml-small.bin", "base.en", "en", "2", 1.0, 0, 1};
    velkaro::test::LogCapture log("asr");
    rescan_voiced_gaps(ctx, run, wav, cues);
    ASSERT_EQ(cues.size(), 3u) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_EQ(cues[0].text, kSentences[0]);
    EXPECT_EQ(cues[2].text, kSentences[2]);
    EXPECT_NE(cues[1].text.find("park"), std::string::npos) << cues[1].text;
    EXPECT_NEAR(cues[1].start, onsets[1], 0.4);
    EXPECT_GT(cues[1].end, cues[1].start);
    EXPECT_LE(cues[1].end, cues[2].start + 0.3);
    for (const auto& e : fs::directory_iterator(home))
        EXPECT_EQ(e.path().filename().string().find(".gap"), std::string::npos) << e.path();

    // Everything heard already: nothing is run again and nothing changes.
    const auto whole = cues;
    rescan_voiced_gaps(ctx, run, wav, cues);
    ASSERT_EQ(cues.size(), whole.size());
    for (std::size_t i = 0; i < cues.size(); ++i) EXPECT_EQ(cues[i].text, whole[i].text);
}

TEST_F(Transcribe, CannedChineseIsConvertedForASimplifiedInterface) {
    const fs::path video = make_recording();
    const fs::path canned = home / "canned.json";
    write(canned, R"({"transcription":[{"offsets":{"from":1000,"to":2600},"text":"這個問題很好。","tokens":[]}]})");
    setenv("VELKARO_WHISPER_CANNED", canned.c_str(), 1);
    AsrContext ctx;
    ctx.settings = Json{{"language", "zh-CN"}};
    std::vector<Json> telemetry;
    ctx.emit = [&](std::string_view e, const Json& p) {
        if (e == "asr-telemetry") telemetry.push_back(p);
    };
    auto cues = transcribe_media(ctx, video, std::nullopt, {}, std::nullopt);
    unsetenv("VELKARO_WHISPER_CANNED");
    ASSERT_TRUE(cues) << cues.error().message;
    ASSERT_FALSE(cues->empty());
    EXPECT_EQ((*cues)[0].text, "这个问题很好。");
    ASSERT_FALSE(telemetry.empty());
    EXPECT_EQ(telemetry[0]["lang"], "zh");
}

}  // namespace
}  // namespace velkaro::voice::test
