// The FFmpeg child layer against Debian's real ffmpeg/ffprobe and small fake programs.
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/container_check.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkaro::platform::Command;
using velkaro::platform::Stdio;
using velkaro::platform::UniqueFd;
using namespace velkaro::media_io;

namespace {

void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

int count_lines(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

// Makes a small media file with FFmpeg's lavfi sources.
void make_media(const fs::path& out, const std::string& inputs_and_codecs) {
    std::vector<std::string> args{"-v", "error", "-y"};
    std::istringstream words(inputs_and_codecs);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("file:" + out.string());
    velkaro::platform::WaitOptions opt;
    opt.timeout = 20s;
    auto r = velkaro::platform::run_to_completion(Command("ffmpeg", args), opt);
    ASSERT_TRUE(r.has_value() && r->status.success()) << out << (r ? r->stderr_text() : r.error().message);
}

}  // namespace

TEST(FindFfmpeg, FindsTheSystemProgramOnce) {
    auto first = find_ffmpeg();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(fs::path(*first).is_absolute());
    EXPECT_TRUE(fs::exists(*first));
    EXPECT_EQ(find_ffmpeg(), first);
    EXPECT_EQ(fs::path(ffprobe_path_for(*first)).filename(), "ffprobe");
}

TEST(FindFfmpeg, SearchOrderTimeoutsAndCache) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_find");
    fs::path calls = dir / "calls.log";
    auto logging = [&](const std::string& rest) { return "echo $0 >> '" + calls.string() + "'\n" + rest; };
    write_script(dir / "failing" / "ffmpeg", logging("exit 1"));
    write_script(dir / "slow" / "ffmpeg", logging("sleep 5"));
    write_script(dir / "good" / "ffmpeg", logging("echo 'ffmpeg version fake'; exit 0"));
    write_script(dir / "silent" / "ffmpeg", logging("exit 0"));
    write_script(dir / "rel" / "ffmpeg", logging("exit 0"));

    struct Case {
        const char* name;
        std::optional<fs::path> sidecar;
        std::string path_list;
        std::vector<fs::path> fixed;
        std::optional<fs::path> expect;
        bool cached;  // a second call starts no process
    } cases[] = {
        {"failing sidecar is passed over for PATH", dir / "failing" / "ffmpeg", (dir / "good").string(), {},
         dir / "good" / "ffmpeg", true},
        {"slow sidecar is used uncached", dir / "slow" / "ffmpeg", (dir / "good").string(), {},
         dir / "slow" / "ffmpeg", false},
        {"nothing anywhere", std::nullopt, (dir / "failing").string(), {dir / "missing" / "ffmpeg"}, std::nullopt,
         false},
        {"fixed location after PATH", std::nullopt, (dir / "failing").string(),
         {dir / "missing" / "ffmpeg", dir / "good" / "ffmpeg"}, dir / "good" / "ffmpeg", true},
        {"empty version output still counts", std::nullopt, (dir / "silent").string(), {}, dir / "silent" / "ffmpeg",
         true},
        {"relative PATH entries are skipped", std::nullopt, "rel:" + (dir / "failing").string(), {}, std::nullopt,
         false},
    };
    auto cwd = fs::current_path();
    fs::current_path(dir);  // "rel" would resolve from here
    for (const auto& c : cases) {
        FfmpegSearch search;
        search.sidecar = c.sidecar;
        search.path_list = c.path_list;
        search.fixed = c.fixed;
        search.probe_timeout = 300ms;
        FfmpegPathCache cache;
        fs::remove(calls);
        auto got = find_ffmpeg_with(search, cache);
        EXPECT_EQ(got.has_value(), c.expect.has_value()) << c.name;
        if (got && c.expect) {
            EXPECT_EQ(fs::path(*got), *c.expect) << c.name;
        }
        int after_first = count_lines(calls);
        auto again = find_ffmpeg_with(search, cache);
        EXPECT_EQ(again, got) << c.name;
        if (c.cached)
            EXPECT_EQ(count_lines(calls), after_first) << c.name << ": the cache should answer";
        else
            EXPECT_GT(count_lines(calls), after_first) << c.name << ": nothing cached, so it searches again";
    }
    fs::current_path(cwd);
}

TEST(FfprobePath, IsTheSiblingFileOfFfmpeg) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_probe_path");
    write_script(dir / "a" / "ffmpeg", "");
    write_script(dir / "a" / "ffprobe", "");
    write_script(dir / "ffmpeg" / "bin" / "ffmpeg", "");
    write_script(dir / "ffmpeg" / "bin" / "ffprobe", "");
    write_script(dir / "b" / "ffmpeg", "");
    write_script(dir / "c" / "ffmpeg-6", "");
    write_script(dir / "c" / "ffprobe-6", "");
    write_script(dir / "d" / "avconv", "");
    write_script(dir / "e" / "ffmpeg.exe", "");
    write_script(dir / "e" / "ffprobe.exe", "");
    struct Case {
        std::string ffmpeg;
        std::string expect;
    } cases[] = {
        {(dir / "a" / "ffmpeg").string(), (dir / "a" / "ffprobe").string()},
        {(dir / "ffmpeg" / "bin" / "ffmpeg").string(), (dir / "ffmpeg" / "bin" / "ffprobe").string()},  // folder kept
        {(dir / "b" / "ffmpeg").string(), "ffprobe"},  // no sibling
        {(dir / "c" / "ffmpeg-6").string(), (dir / "c" / "ffprobe-6").string()},
        {(dir / "d" / "avconv").string(), "ffprobe"},  // never FFmpeg itself
        {(dir / "e" / "ffmpeg.exe").string(), (dir / "e" / "ffprobe.exe").string()},
        {"ffmpeg", "ffprobe"},
    };
    for (const auto& c : cases) EXPECT_EQ(ffprobe_path_for(c.ffmpeg), c.expect) << c.ffmpeg;
}

TEST(PathText, KeepsValidNamesAndReplacesBrokenBytes) {
    struct Case {
        const char* name;
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "/tmp/take.wav", "/tmp/take.wav"},
        {"non-ASCII kept", "/tmp/录音 café.mp4", "/tmp/录音 café.mp4"},
        {"stray byte replaced", "/tmp/a\xff.mp4", "/tmp/a\xEF\xBF\xBD.mp4"},
        {"cut sequence replaced", "/tmp/\xE5\xBD", "/tmp/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_text(fs::path(c.path)), c.text);
        EXPECT_EQ(lossy_text(c.path), c.text);
    }
}

TEST(RunCommandTimed, ReturnsAllOutputOrNothing) {
    Command flood(VELKARO_PROC_CHILD, {"flood", "3000000"});
    flood.stdout_mode = Stdio::Pipe;
    flood.stderr_mode = Stdio::Pipe;
    clear_probe_timed_out();
    auto out = run_command_timed(flood, 10s, "flood");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 0u);
    EXPECT_EQ(out->stdout_bytes.size(), 3000000u + 8);
    EXPECT_EQ(out->stderr_bytes.size(), 3000000u + 9);
    EXPECT_FALSE(probe_timed_out());

    Command code(VELKARO_PROC_CHILD, {"exit", "3"});
    auto coded = run_command_timed(code, 10s, "exit");
    ASSERT_TRUE(coded.has_value());  // a non-zero exit is not a failure here
    EXPECT_EQ(coded->exit_code, 3u);

    EXPECT_FALSE(run_command_timed(Command("velkaro-no-such-program"), 1s, "missing").has_value());
    EXPECT_FALSE(probe_timed_out());

    Command stuck(VELKARO_PROC_CHILD, {"grandchild"});
    stuck.stdout_mode = Stdio::Pipe;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_command_timed(stuck, 300ms, "stuck").has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(probe_timed_out());
    bool other_thread_sees = true;
    std::thread([&] { other_thread_sees = probe_timed_out(); }).join();
    EXPECT_FALSE(other_thread_sees);
}

TEST(WatchFfmpegStderr, SignalsFirstFrameStoresFirstErrorAndReadsOn) {
    struct Case {
        const char* name;
        std::string text;
        FirstFrameChannel::Wait wait;
        std::optional<std::string> error;
    } cases[] = {
        {"indented frame= line", "Input #0\n   frame=    1 fps=0.0 q=0.0 size=0kB\r", FirstFrameChannel::Wait::Signalled,
         std::nullopt},
        {"Output #0 anywhere", "[mp4 @ 0x1] Output #0, mp4, to 'x.mp4':\n", FirstFrameChannel::Wait::Signalled,
         std::nullopt},
        {"first of two failures, any case", "Device FAILED to open  \nsomething failed too\n",
         FirstFrameChannel::Wait::Closed, "Device FAILED to open"},
        {"invalid UTF-8 does not stop reading", "bad \xff\xfe line\nError after it\nsize=  10kB\n",
         FirstFrameChannel::Wait::Signalled, "Error after it"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        auto channel = std::make_shared<FirstFrameChannel>();
        auto slot = std::make_shared<FirstErrorSlot>();
        std::thread watcher(watch_ffmpeg_stderr, channel, std::string("test"), slot, UniqueFd(fds[0]));
        ASSERT_EQ(write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size())) << c.name;
        close(fds[1]);
        watcher.join();
        EXPECT_EQ(channel->wait_for(1s), c.wait) << c.name;
        EXPECT_EQ(slot->get(), c.error) << c.name;
    }

    // No output yet: the waiter times out; then the stream ends without a frame.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    auto channel = std::make_shared<FirstFrameChannel>();
    std::thread watcher(watch_ffmpeg_stderr, channel, std::string("test"), nullptr, UniqueFd(fds[0]));
    EXPECT_EQ(channel->wait_for(50ms), FirstFrameChannel::Wait::TimedOut);
    close(fds[1]);
    EXPECT_EQ(channel->wait_for(2s), FirstFrameChannel::Wait::Closed);
    watcher.join();
}

TEST(StopChildGracefully, StopsInStages) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        GracefulStop timing;
        int code;
        std::chrono::milliseconds at_least, at_most;
    } cases[] = {
        // Ends well before the interrupt would be sent.
        {"ends by itself", {"exit", "0"}, {20ms, 3000ms, 6000ms}, 0, 0ms, 2500ms},
        {"finishes on the interrupt", {"sigint-exits"}, {20ms, 200ms, 5000ms}, 42, 200ms, 4000ms},
        {"killed when it ignores the interrupt", {"ignore-term", "30"}, {20ms, 200ms, 1000ms}, 128 + SIGKILL, 1000ms,
         5000ms},
    };
    for (const auto& c : cases) {
        Command cmd(VELKARO_PROC_CHILD, c.args);
        cmd.stdout_mode = Stdio::Pipe;
        auto child = velkaro::platform::spawn(cmd);
        ASSERT_TRUE(child.has_value()) << c.name;
        if (c.args[0] != "exit") {
            char buf[8];
            ASSERT_GT(read(child->stdout_pipe().get(), buf, sizeof buf), 0);  // handlers are in place
        }
        auto t0 = std::chrono::steady_clock::now();
        stop_child_gracefully(*child, "test", c.timing);
        auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(child->status().has_value()) << c.name;
        EXPECT_EQ(child->status()->code, c.code) << c.name;
        EXPECT_GE(took, c.at_least) << c.name;
        EXPECT_LE(took, c.at_most) << c.name;
    }
}

TEST(StopChildGracefully, RealFfmpegFinishesItsFileOnQ) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_stop_q");
    fs::path out = dir / "rec.mp4";
    auto ffmpeg = find_ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value());
    Command cmd(*ffmpeg, {"-hide_banner", "-f", "lavfi", "-re", "-i", "testsrc=size=160x120:rate=25", "-c:v",
                          "libx264", "-preset", "ultrafast", "-y", out.string()});
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    auto child = velkaro::platform::spawn(cmd);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    auto channel = std::make_shared<FirstFrameChannel>();
    auto slot = std::make_shared<FirstErrorSlot>();
    std::thread watcher(watch_ffmpeg_stderr, channel, std::string("video"), slot, child->take_stderr());
    ASSERT_EQ(channel->wait_for(5s), FirstFrameChannel::Wait::Signalled);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(child->write_stdin("q").has_value());
    child->close_stdin();
    stop_child_gracefully(*child, "video");
    watcher.join();
    ASSERT_TRUE(child->status().has_value());
    EXPECT_EQ(child->status()->code, 0);
    EXPECT_FALSE(slot->get().has_value());
    auto d = duration_seconds(media_facts(*ffmpeg, out.string()));
    ASSERT_TRUE(d.has_value());
    EXPECT_GT(*d, 0.2);
}

TEST(Probes, DurationsAndAudioStreams) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_probes");
    auto ffmpeg = find_ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value());
    fs::path av = dir / "with 'quotes', [brackets]; and: colons.mp4";
    fs::path video = dir / "-silent.mp4";  // would read as an option without the file: prefix
    fs::path wav = dir / "tone.wav";
    fs::path m4a = dir / "tone.m4a";
    fs::path text = dir / "notes.txt";
    make_media(av, "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i sine=duration=2 -c:v libx264 "
                   "-preset ultrafast -c:a aac -shortest");
    make_media(video, "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast");
    make_media(wav, "-f lavfi -i sine=sample_rate=8000:duration=1.5 -c:a pcm_s16le");
    make_media(m4a, "-f lavfi -i sine=duration=1 -c:a aac");
    std::ofstream(text) << "not media\n";
    mkfifo((dir / "fifo").c_str(), 0600);

    struct Case {
        fs::path path;
        std::optional<double> duration;  // within 0.1 s
        bool audio;
    } cases[] = {
        {av, 2.0, true},
        {video, 1.0, false},
        {wav, 1.5, true},
        {text, std::nullopt, false},
        {dir / "missing.mp4", std::nullopt, false},
        {dir, std::nullopt, false},
        {dir / "fifo", std::nullopt, false},  // never opened, so never blocks
    };
    for (const auto& c : cases) {
        auto d = duration_seconds(media_facts(*ffmpeg, c.path.string()));
        ASSERT_EQ(d.has_value(), c.duration.has_value()) << c.path;
        if (d) {
            EXPECT_NEAR(*d, *c.duration, 0.1) << c.path;
        }
        const auto facts = media_facts(*ffmpeg, c.path.string());
        EXPECT_EQ(facts && facts->has_audio(), c.audio) << c.path;
    }

    // One entry per path, in order: WAV header, then ffprobe, then 0.
    auto durations = collect_audio_durations({wav.string(), m4a.string(), text.string(), (dir / "missing").string()});
    ASSERT_EQ(durations.size(), 4u);
    EXPECT_DOUBLE_EQ(durations[0], 1.5);
    EXPECT_NEAR(durations[1], 1.0, 0.1);
    EXPECT_EQ(durations[2], 0.0);
    EXPECT_EQ(durations[3], 0.0);
}

TEST(HeldFfmpeg, OpensItsInputsOnlyOnceReleasedAndDiesUnreleased) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_held");
    auto ffmpeg = find_ffmpeg();
    ASSERT_TRUE(ffmpeg.has_value());
    const fs::path later = dir / "made later.wav", out = dir / "copy.wav";
    auto held = HeldFfmpeg::start(*ffmpeg, {"-i", "file:" + later.string(), "-map", "1:a:0", "-c", "copy", "file:" + out.string()});
    ASSERT_TRUE(held.has_value()) << held.error().message;
    // Loaded and waiting: the input it names does not exist yet, and it has not failed.
    std::this_thread::sleep_for(300ms);
    ASSERT_GT(held->pid(), 0);
    EXPECT_FALSE(fs::exists(out));
    make_media(later, "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le");
    auto done = held->release(20s, [] { return false; });
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_TRUE(done->status.success()) << done->stderr_text();
    auto d = duration_seconds(media_facts(*ffmpeg, out.string()));
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(*d, 1.0, 0.05);
    EXPECT_FALSE(held->release(1s, {}).has_value()) << "a run is released once";

    // One never released is killed with its object.
    int pid = -1;
    {
        auto idle = HeldFfmpeg::start(*ffmpeg, {"-i", "file:" + later.string(), "-f", "null", "-"});
        ASSERT_TRUE(idle.has_value());
        pid = idle->pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still there";
    fs::remove_all(dir);
}

TEST(RunFfmpegCancellable, EndsWithTheChildAndStopsItOnCancel) {
    // The cancel check must not hold the caller once the child has ended: quick children
    // (every mux step ends in one) would otherwise each wait out its polling interval.
    auto quickest = std::chrono::milliseconds::max();
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = run_ffmpeg_cancellable("/bin/true", {}, 10s, [] { return false; });
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_TRUE(r->status.success());
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
    }
    EXPECT_LT(quickest, 40ms);
    // A cancel stops a child that would run for a minute.
    std::atomic<bool> cancel = false;
    std::thread later([&cancel] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_ffmpeg_cancellable("/bin/sleep", {"60"}, 120s, [&cancel] { return cancel.load(); });
    later.join();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(QuickPictureFacts, ReadTheFirstVideoTracksIndex) {
    fs::path dir = velkaro::test::fresh_dir("ffchild_facts");
    auto with_rate = [](int fps) {
        return "-f lavfi -i testsrc=size=64x48:rate=" + std::to_string(fps) + ":duration=1 -c:v libx264 -preset ultrafast";
    };
    make_media(dir / "a.mp4", with_rate(30));
    make_media(dir / "b.mov", "-f lavfi -i sine=duration=1 " + with_rate(25) + " -map 0:a -map 1:v -c:a aac");  // sound first
    make_media(dir / "c.mp4", "-f lavfi -i testsrc=size=96x64:rate=60:duration=1 -c:v libx264 -preset ultrafast -movflags +faststart");
    make_media(dir / "tone.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
    std::ofstream(dir / "notes.txt") << "not media\n";
    std::ofstream(dir / "cut.mp4", std::ios::binary) << std::ifstream(dir / "a.mp4", std::ios::binary).rdbuf();
    fs::resize_file(dir / "cut.mp4", fs::file_size(dir / "cut.mp4") / 2);  // its index at the end is gone

    const struct {
        const char* name;
        std::optional<PictureFacts> facts;
    } cases[] = {
        {"a.mp4", PictureFacts{64, 48, 30}}, {"b.mov", PictureFacts{64, 48, 25}}, {"c.mp4", PictureFacts{96, 64, 60}},
        {"tone.m4a", std::nullopt},           {"notes.txt", std::nullopt},         {"cut.mp4", std::nullopt},
        {"missing.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = quick_picture_facts(dir / c.name);
        ASSERT_EQ(got.has_value(), c.facts.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->width, c.facts->width) << c.name;
        EXPECT_EQ(got->height, c.facts->height) << c.name;
        EXPECT_NEAR(got->fps, c.facts->fps, 1e-6) << c.name;
    }
    fs::remove_all(dir);
}
