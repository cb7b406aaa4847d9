// Editing and seek proxies on real FFmpeg: the verdict, the build with its meta file and
// progress, staleness, the sweeps and what may be deleted.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/path_rule.h"
#include "media/proxy.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/frame_similarity.h"
#include "media_io/media_facts.h"
#include "recording/video_encoder.h"
#include "media_fixture.h"
#include "support/files.h"

namespace velkaro::media {
namespace {
namespace fs = std::filesystem;

TEST(ProxyRules, VerdictMetaAndNames) {
    struct Case {
        std::optional<std::string> codec;
        double gap;
        bool needed;
        std::string reason;
    } table[] = {
        {"h264", 2.0, false, "h264 with a keyframe every 2.0s — already preview-friendly (a proxy would be the same resolution and keyframes at a higher bitrate)"},
        {"h264", 2.1, true, "h264, keyframe interval 2.1s — seeking decodes from far back"},
        {"h264", 1.7976931348623157e308, true, "h264, keyframe interval unknown — seeking decodes from far back"},
        {"hevc", 0, true, "hevc — the preview may not decode it, converting to H.264"},
        {std::nullopt, 0, false, "cannot probe the video codec"},
    };
    for (const auto& c : table) {
        auto v = proxy_verdict_for(c.codec, c.gap);
        EXPECT_EQ(v.needed, c.needed);
        EXPECT_EQ(v.reason, c.reason);
    }
    auto p = proxy_paths("/v/clip.final.mkv");
    EXPECT_EQ(p.proxy, "/v/clip.final.proxy.mp4");
    EXPECT_EQ(p.meta, "/v/clip.final.proxy.json");
    EXPECT_EQ(p.temp.filename().string(), "clip.final.proxy." + std::to_string(::getpid()) + ".part");
    EXPECT_TRUE(is_proxy_path("/x/A.PROXY.MP4"));
    EXPECT_EQ(ProxyMeta({1, 2, 3, 4, 9}).to_text(), R"({"src_size":1,"src_mtime":2,"w":3,"h":4,"gen":9})");
    EXPECT_EQ(parse_proxy_meta(R"({"src_size":1,"src_mtime":2,"h":4})").error().message, "missing field `w`");
    EXPECT_EQ(parse_proxy_meta(R"({"src_size":1,"src_mtime":2,"w":3,"h":4})")->gen, 0u);
    EXPECT_EQ(parse_proxy_meta(R"({"src_size":1,"src_size":1,"src_mtime":2,"w":3,"h":4})").error().message,
              "duplicate field `src_size`");
    for (const char* good : {"0123456789abcdef.mp4", "0123456789abcdef.123.spart"}) EXPECT_TRUE(is_speed_cache_name(good));
    for (const char* bad : {"0123456789ABCDEF.mp4", "notes.txt", "0123456789abcdef.x.spart", "0123456789abcde.mp4"})
        EXPECT_FALSE(is_speed_cache_name(bad));
    // Claims: one build per source; Windows spellings fold, Linux paths do not.
    auto a = begin_proxy_build("C:\\a.mkv");
    ASSERT_TRUE(a);
    EXPECT_EQ(begin_proxy_build("c:\\A.MKV").error().message, "proxy build already in progress for this video");
    auto b = begin_proxy_build("/v/A.mkv");
    auto c = begin_proxy_build("/v/a.mkv");
    EXPECT_TRUE(b && c);
    end_proxy_build(*a);
    end_proxy_build(*b);
    end_proxy_build(*c);
}

TEST(ProxyRules, TheRateCapLeavesThePictureItsBits) {
    struct Case {
        std::uint64_t bytes;
        double d;
        std::uint32_t w, h;
        double fps;
        std::uint64_t key_bytes;
        std::optional<std::uint64_t> cap;
        const char* what;
    } table[] = {
        // A still 720p desktop at 0.13 Mbit/s, nearly all of it two key frames of 90 kB: a
        // key frame every 30 frames at three fifths of theirs sets the cap.
        {227388, 14, 1280, 720, 30, 91853, 440894, "a still desktop: its key frames set the cap"},
        {227388, 14, 1280, 720, 60, 91853, 881789, "the same at 60 fps: twice the key frames"},
        {227388, 14, 1280, 720, 0, 91853, 440894, "an unknown frame rate counts as 30"},
        // A busy desktop at 0.6 Mbit/s and a busy 1080p source at 20 Mbit/s: twice their own rate.
        {11426253, 150.2, 1920, 1080, 30, 172339, 1217177, "a busy desktop: twice its own rate"},
        {25000000, 10, 1920, 1080, 30, 200000, 40000000, "a busy 1080p source"},
        {227388, 14, 1920, 1080, 30, 0, 746496, "key frames unknown: 0.6 bit a pixel each"},
        {350000, 0.5, 1280, 720, 30, 91853, std::nullopt, "no known duration"},
        {350000, 20, 0, 0, 30, 91853, std::nullopt, "no known picture size"},
    };
    for (const auto& c : table) EXPECT_EQ(proxy_rate_cap(c.bytes, c.d, c.w, c.h, c.fps, c.key_bytes), c.cap) << c.what;
    using P = media_io::PicturePacket;
    EXPECT_EQ(mean_key_frame_bytes({{0, true, 1000}, {0.1, false, 90}, {8.3, true, 3000}}), 2000u);
    EXPECT_EQ(mean_key_frame_bytes(std::vector<P>{{0.1, false, 90}}), 0u) << "no key frame listed";
}

struct ProxyTest : test::MediaTest {
    fs::path cache;
    void SetUp() override {
        test::MediaTest::SetUp();
        cache = dir / "cache";
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // The clips' folder is one the person chose: their copies go beside them.
        config::remember_chosen_folder(dir);
    }

    // What a screen recorder makes of a desktop that changes little: a notes window and a
    // terminal full of small text, a line typed after 7 s and a pointer gliding about, at
    // the recorder's own settings (x264 "veryfast", quality 23, its default key frames
    // 8.3 s apart), which give a fraction of a megabit a second.
    fs::path make_still_desktop(const std::string& name, int seconds) {
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
        std::string notes, term;
        const char* words[] = {"meeting", "agenda", "budget", "report", "draft", "review", "commit", "build", "release", "notes"};
        for (int i = 0; i < 30; ++i) {
            for (int j = 0; j < 6 + i % 5; ++j) notes += std::string(words[(i * 3 + j * 7) % 10]) + " ";
            notes += "\n";
        }
        for (int i = 0; i < 18; ++i) term += fmt::format("$ make {} --jobs {} && ./run {}\n", words[i % 10], i + 1, words[(i * 7) % 10]);
        test::write(dir / "notes.txt", notes);
        test::write(dir / "term.txt", term);
        const auto video = dir / name;
        ff({"-f", "lavfi", "-i", fmt::format("color=c=0x2e3f52:s=1280x720:r=30:d={}", seconds), "-f", "lavfi", "-i",
            fmt::format("color=c=black:s=12x18:r=30:d={}", seconds), "-filter_complex",
            "[0:v]drawbox=x=0:y=0:w=iw:h=28:color=0x202020:t=fill,drawbox=x=90:y=70:w=620:h=520:color=0xf4f4f4:t=fill,"
            "drawbox=x=90:y=70:w=620:h=26:color=0xc8c8c8:t=fill,"
            "drawtext=fontfile=" + font + ":textfile=" + (dir / "notes.txt").string() + ":fontsize=13:fontcolor=0x222222:x=100:y=104:line_spacing=3,"
            "drawbox=x=760:y=140:w=460:h=400:color=0x101010:t=fill,"
            "drawtext=fontfile=" + mono + ":textfile=" + (dir / "term.txt").string() + ":fontsize=12:fontcolor=0x30e030:x=770:y=150:line_spacing=6,"
            "drawtext=fontfile=" + font + ":text='typed line appears here':fontsize=13:fontcolor=black:x=100:y=560:enable='gte(t,7)'[bg];"
            "[bg][1:v]overlay=x='300+200*sin(t/3)':y='300+120*cos(t/4)'[v]",
            "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", video.string()});
        return video;
    }

    // A busy working desktop at 1080p, as the recorder writes it (x264 "veryfast", quality
    // 23, a one-frame look-ahead with one B-frame, its default key frames 8.3 s apart): a
    // notes window, a terminal whose output moves up three lines a second, its window
    // shifted every 20 s, a line typed every 5 s and the pointer about; a few hundred
    // kilobits a second, the key frames a large part of it.
    fs::path make_busy_desktop(const std::string& name, int seconds) {
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
        const char* words[] = {"render", "commit", "branch", "merge", "socket", "buffer", "thread", "kernel", "packet", "frame"};
        std::string notes, log;
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 6 + i % 5; ++j) notes += std::string(words[(i * 3 + j * 7) % 10]) + " ";
            notes += "\n";
        }
        for (int i = 0; i < 300; ++i)
            log += fmt::format("$ make {} --jobs {} && ./run {}  [{:08x}] ok\n", words[i % 10], i % 16 + 1, words[(i * 7) % 10], i * 2654435761u);
        test::write(dir / "busy_notes.txt", notes);
        test::write(dir / "busy_log.txt", log);
        const auto tall = dir / "busy_log.png";
        ff({"-f", "lavfi", "-i", "color=c=0x101010:s=760x5600:d=1", "-vf",
            "drawtext=fontfile=" + mono + ":textfile=" + (dir / "busy_log.txt").string() + ":fontsize=14:fontcolor=0x30e030:x=10:y=10:line_spacing=4",
            "-frames:v", "1", tall.string()});
        const auto video = dir / name;
        const std::string d = std::to_string(seconds);
        ff({"-f", "lavfi", "-i", "color=c=0x2e3f52:s=1920x1080:r=30:d=" + d, "-loop", "1", "-framerate", "30", "-t", d, "-i", tall.string(),
            "-f", "lavfi", "-i", "color=c=black:s=12x18:r=30:d=" + d, "-filter_complex",
            "[0:v]drawbox=x=0:y=0:w=iw:h=32:color=0x202020:t=fill,drawbox=x=120:y=90:w=760:h=820:color=0xf4f4f4:t=fill,"
            "drawbox=x=120:y=90:w=760:h=28:color=0xc8c8c8:t=fill,"
            "drawtext=fontfile=" + font + ":textfile=" + (dir / "busy_notes.txt").string() + ":fontsize=15:fontcolor=0x222222:x=132:y=130:line_spacing=4,"
            "drawtext=fontfile=" + font + ":text='typed %{eif\\:floor(t/5)\\:d} lines so far':fontsize=15:fontcolor=black:x=132:y=860[bg];"
            "[1:v]crop=760:600:0:'mod(18*floor(t*3)\\,4900)'[log];[bg][log]overlay=x='1000+40*mod(floor(t/20)\\,3)':y=180[desk];"
            "[desk][2:v]overlay=x='700+500*sin(t/3)':y='500+300*cos(t/4)'[v]",
            "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-x264-params", "rc-lookahead=1:bframes=1", "-pix_fmt",
            "yuv420p", video.string()});
        return video;
    }

    // A screen recording of a fast scroll through a page of small text, as the recorder
    // writes one: a still page for 2 s, then 1.5 screens a second; frames stamped to the
    // millisecond in a 1/16000 time base, one B-frame, key frames 250 frames apart, and,
    // with `drop`, the gaps a busy moment leaves (frames the screen never gave); the sound
    // placed a little after the first frame.
    fs::path make_fast_scroll(const std::string& name, int fps, bool drop, int seconds = 10) {
        const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
        std::string page;
        const char* words[] = {"render", "commit", "branch", "merge", "socket", "buffer", "thread", "kernel", "packet", "frame"};
        for (int i = 0; i < 240; ++i)
            page += fmt::format("{:05d}  {} {} {}  0x{:08x}  {}\n", i * 7, words[i % 10], words[(i * 3) % 10], words[(i * 7) % 10],
                                i * 2654435761u, std::string(static_cast<std::size_t>(10 + i * 13 % 50), "=#-"[i % 3]));
        test::write(dir / "page.txt", page);
        const auto tall = dir / "page.png";
        if (!fs::exists(tall))
            ff({"-f", "lavfi", "-i", "color=c=white:s=1920x4320:d=1", "-vf",
                "drawtext=fontfile=" + mono + ":textfile=" + (dir / "page.txt").string() + ":fontsize=15:fontcolor=black:x=24:y=10:line_spacing=3",
                "-frames:v", "1", tall.string()});
        const std::string speed = std::to_string(1620 / fps);  // pixels a frame
        std::string vf = fmt::format("crop=1920:1080:0:'if(lt(t,2),0,mod((n-2*{})*{},3240))',", fps, speed);
        if (drop) vf += "select='not(eq(mod(n,11),5))*not(eq(mod(n,17),9))*not(eq(mod(n,29),20))',";
        vf += "settb=1/1000,format=yuv420p";
        const auto video = dir / name;
        ff({"-loop", "1", "-framerate", std::to_string(fps), "-t", std::to_string(seconds), "-i", tall.string(), "-f", "lavfi", "-i",
            fmt::format("sine=f=330:d={}", seconds), "-filter_complex", "[0:v]" + vf + "[v];[1:a]adelay=240:all=1[a]", "-map", "[v]", "-map",
            "[a]", "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryfast", "-bf", "1", "-crf", "23", "-g", "250", "-c:a", "aac",
            "-video_track_timescale", "16000", "-movflags", "+faststart", video.string()});
        return video;
    }

    // The presentation times of a file's frames (s from its start), in order.
    std::vector<double> frame_times(const fs::path& f) {
        auto packets = media_io::picture_packets(ffmpeg, f.string());
        EXPECT_TRUE(packets) << f;
        std::vector<double> t;
        for (const auto& p : packets.value_or(std::vector<media_io::PicturePacket>{})) t.push_back(p.t);
        std::sort(t.begin(), t.end());
        return t;
    }

    // The structural similarity of the brightness of a's and b's frames at t, full size,
    // over the crop w:h:x:y when one is given. The measure itself holds on a loaded
    // machine: one decoding thread an input, minutes to answer, and a run that gave no
    // figure is tried again; a measure that still failed fails the test as such (-1).
    double ssim_at(const fs::path& a, const fs::path& b, double t, const std::string& crop = "") {
        const std::string cut = crop.empty() ? "" : "crop=" + crop + ",";
        const std::string ts = fmt::format("{:.3f}", t);
        std::string said;
        for (int attempt = 0; attempt < 3; ++attempt) {
            platform::Command c{ffmpeg, {"-hide_banner", "-nostats", "-v", "info", "-threads", "1", "-ss", ts, "-i", a.string(), "-threads", "1",
                                         "-ss", ts, "-i", b.string(), "-filter_threads", "1", "-lavfi",
                                         "[0:v]" + cut + "format=gray[a];[1:v]" + cut + "format=gray[b];[a][b]ssim", "-frames:v", "1", "-an",
                                         "-f", "null", "-"}};
            platform::WaitOptions w;
            w.timeout = std::chrono::minutes(3);
            auto out = platform::run_to_completion(c, w);
            said = out ? out->stderr_text() : out.error().message;
            const auto at = said.rfind("All:");
            if (out && !out->timed_out && at != std::string::npos) return std::stod(said.substr(at + 4));
        }
        ADD_FAILURE() << "no similarity measured at " << t << " s: " << said.substr(said.size() > 400 ? said.size() - 400 : 0);
        return -1;
    }
};

TEST_F(ProxyTest, LongGopClipLifecycle) {
    auto src = make_clip("long.mp4", {320, 240, 30, 5, 1, 5}, {"-g", "300"});
    auto st = proxy_status(src.string());
    EXPECT_EQ(st["state"], "absent") << st.dump();
    EXPECT_NE(st["reason"].get<std::string>().find("keyframe interval"), std::string::npos);
    std::vector<Json> events;
    ProxyHooks hooks;
    hooks.emit = [&](const Json& j) { events.push_back(j); };
    auto built = proxy_build(src.string(), hooks);
    ASSERT_TRUE(built) << built.error().message;
    const auto paths = proxy_paths(src);
    EXPECT_EQ(*built, paths.proxy.string());
    EXPECT_FALSE(fs::exists(paths.temp));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Json{{"pct", 100}, {"src", src.string()}, {"done", true}}));
    // Keyframes every 30 frames (1 s at 30 fps).
    EXPECT_NEAR(media_io::largest_key_frame_gap(ffmpeg, paths.proxy.string()), 1.0, 0.01);
    auto meta = parse_proxy_meta(test::slurp(paths.meta));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->w, 320u);
    EXPECT_EQ(meta->gen, PROXY_GEN);
    EXPECT_EQ(proxy_status(src.string()), (Json{{"state", "ready"}, {"path", paths.proxy.string()}, {"reason", "cached"}}));
    // Touching the source makes it stale; the file stays.
    fs::last_write_time(src, fs::last_write_time(src) + std::chrono::seconds(5));
    auto stale = proxy_status(src.string());
    EXPECT_EQ(stale["state"], "absent");
    EXPECT_EQ(stale["reason"], "existing proxy is stale (source changed, or it was made with older settings)");
    EXPECT_TRUE(fs::exists(paths.proxy));
    // Cleared: the size is replied, both files go.
    const auto size = fs::file_size(paths.proxy);
    EXPECT_EQ(proxy_clear(src.string()), size);
    EXPECT_FALSE(fs::exists(paths.proxy));
    EXPECT_FALSE(fs::exists(paths.meta));
    EXPECT_EQ(proxy_clear(src.string()), 0u);
    EXPECT_EQ(proxy_build(paths.proxy.string()).error().message, "refusing to build a proxy of a proxy");
}

// A video in a folder the program does not write in (not one of its folders, or read-only)
// gets its copy in the program's folder of copies, found there again and cleared there;
// nothing is written beside it.
TEST_F(ProxyTest, AVideoInAFolderNotTheProgramsGetsItsCopyInTheFolderOfCopies) {
    const fs::path elsewhere = dir.parent_path() / (dir.filename().string() + "_elsewhere");
    const fs::path shut = dir / "shut";
    struct Case {
        std::string what;
        fs::path folder;
        bool writable;
    } cases[] = {{"a folder the program does not write in", elsewhere, true}, {"a read-only folder", shut, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.folder);
        const auto src = c.folder / "talk.mp4";
        fs::copy_file(make_clip("talk_src.mp4", {320, 240, 30, 4, 1, 4}, {"-g", "300"}), src, fs::copy_options::overwrite_existing);
        if (!c.writable) fs::permissions(c.folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        if (!c.writable && ::access(c.folder.c_str(), W_OK) == 0) {
            fs::permissions(c.folder, fs::perms::owner_all, fs::perm_options::replace);
            continue;  // root writes anywhere: no read-only folder to try here
        }
        const auto copy = cached_proxy_paths(src);
        EXPECT_EQ(proxy_location(src).proxy, copy.proxy);
        ProxyHooks hooks;
        hooks.emit = [](const Json&) {};
        auto built = proxy_build(src.string(), hooks);
        ASSERT_TRUE(built) << built.error().message;
        EXPECT_EQ(*built, copy.proxy.string());
        EXPECT_EQ(copy.proxy.parent_path(), dir / "data" / "Velkaro" / "preview-copies");
        EXPECT_EQ(proxy_status(src.string()), (Json{{"state", "ready"}, {"path", copy.proxy.string()}, {"reason", "cached"}}));
        EXPECT_EQ(speed_proxy_path(src.string()), copy.proxy.string());
        for (const auto& e : fs::directory_iterator(c.folder)) EXPECT_EQ(e.path().filename(), "talk.mp4") << "written beside it";
        EXPECT_GT(proxy_clear(src.string()), 0u);
        EXPECT_FALSE(fs::exists(copy.proxy));
        EXPECT_FALSE(fs::exists(copy.meta));
        fs::permissions(c.folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    // A copy unused for longer than the sweep's age goes; one used since stays.
    const auto src = elsewhere / "talk.mp4";
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    ASSERT_TRUE(proxy_build(src.string(), hooks));
    const auto copy = cached_proxy_paths(src);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
    fs::last_write_time(copy.proxy, old);
    fs::last_write_time(copy.meta, old);
    EXPECT_EQ(proxy_status(src.string())["state"], "ready");
    EXPECT_EQ(sweep_proxy_copies(std::chrono::hours(24 * 30)), 0u);
    fs::last_write_time(copy.proxy, old);
    fs::last_write_time(copy.meta, old);
    EXPECT_GT(sweep_proxy_copies(std::chrono::hours(24 * 30)), 0u);
    EXPECT_FALSE(fs::exists(copy.proxy));
    fs::remove_all(elsewhere);
}

// A person's real recording of a still desktop is a fraction of a megabit a second; its
// smooth-playback copy must show the same picture (not flat grey or torn blocks) at every
// moment, the small text of the notes window included, and its key frames every 30 frames
// still leave it a few times the recording's size, not many.
TEST_F(ProxyTest, TheCopyOfAStillDesktopShowsItsPicture) {
    const auto src = make_still_desktop("desktop.mp4", 14);
    const double rate = static_cast<double>(fs::file_size(src)) * 8 / 14;
    ASSERT_LT(rate, 250e3) << "the material is a low-bitrate recording";
    ASSERT_GT(media_io::largest_key_frame_gap(ffmpeg, src.string()), 2.0);
    ASSERT_EQ(proxy_status(src.string())["state"], "absent");
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    auto built = proxy_build(src.string(), hooks);
    ASSERT_TRUE(built) << built.error().message;
    for (double t : {1.0, 4.0, 6.5, 9.0, 12.5}) {
        EXPECT_GE(ssim_at(src, *built, t), 0.97) << "the whole picture at " << t << " s";
        EXPECT_GE(ssim_at(src, *built, t, "600:470:100:100"), 0.95) << "the notes' text at " << t << " s";
    }
    EXPECT_LE(fs::file_size(*built), 4 * fs::file_size(src));
}

// A busy desktop's copy follows what its picture needs: no more than a small multiple of
// the recording however many key frames it adds, and still the recording's picture, the
// small text included.
TEST_F(ProxyTest, TheCopyOfABusyDesktopStaysNearTheRecordingsSize) {
    const auto src = make_busy_desktop("busy.mp4", 30);
    ASSERT_GT(media_io::largest_key_frame_gap(ffmpeg, src.string()), 2.0);
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    auto built = proxy_build(src.string(), hooks);
    ASSERT_TRUE(built) << built.error().message;
    const double ratio = static_cast<double>(fs::file_size(*built)) / static_cast<double>(fs::file_size(src));
    EXPECT_LE(ratio, 2.5) << fs::file_size(*built) << " bytes against the recording's " << fs::file_size(src);
    EXPECT_NEAR(media_io::largest_key_frame_gap(ffmpeg, *built), 1.0, 0.01) << "a key frame every 30 frames";
    for (double t : {3.5, 12.2, 25.9}) {
        EXPECT_GE(ssim_at(src, *built, t), 0.95) << "the whole picture at " << t << " s";
        EXPECT_GE(ssim_at(src, *built, t, "600:400:130:130"), 0.93) << "the notes' text at " << t << " s";
    }
}

// The check after a build tells a copy starved by a bit-rate cap at the source's own rate
// (the recipe before this one: flat grey) from a good one, comparing frames spread over
// the recording.
TEST_F(ProxyTest, ThePictureCheckTellsAStarvedCopyFromAGoodOne) {
    const auto src = make_still_desktop("desktop.mp4", 14);
    const auto rate = fs::file_size(src) * 8 / 14;
    const auto starved = dir / "starved.mp4", good = dir / "good.mp4";
    ff({"-i", src.string(), "-c:v", "libx264", "-crf", "20", "-maxrate", std::to_string(rate), "-bufsize", std::to_string(2 * rate), "-g", "30", "-keyint_min", "30",
        "-sc_threshold", "0", "-preset", "ultrafast", "-tune", "fastdecode", starved.string()});
    ff({"-i", src.string(), "-c:v", "libx264", "-crf", "20", "-g", "30", "-preset", "ultrafast", "-tune", "fastdecode", good.string()});
    const auto bad = check_proxy_picture(ffmpeg, src.string(), starved.string(), 14, 1280, 720);
    EXPECT_FALSE(bad.passed);
    EXPECT_LT(bad.worst, 0.7);
    EXPECT_GE(bad.compared, 4) << "moments spread over the recording, each near a key frame of it";
    const auto fine = check_proxy_picture(ffmpeg, src.string(), good.string(), 14, 1280, 720);
    EXPECT_TRUE(fine.passed);
    EXPECT_GE(fine.worst, 0.99);
    EXPECT_GE(fine.compared, 4);
}

// Where the check looks: in each span the frame that changed most (its packet the largest,
// a key frame's counted a quarter), among those near a key frame and the nearer preferred.
TEST(ProxyRules, ThePictureCheckLooksWhereThePictureChangesMost) {
    using P = media_io::PicturePacket;
    // Decoding order (a B-frame after the frame it leans on), 10 s, key frames at 0 and 6.
    const std::vector<P> packets{{0.0, true, 90000}, {0.1, false, 800}, {0.3, false, 52000}, {0.2, false, 900}, {1.9, false, 61000},
                                 {3.5, false, 99000}, {4.1, false, 700}, {6.0, true, 60000}, {6.4, false, 20000}, {8.2, false, 40000},
                                 {9.5, false, 1000}};
    struct Case {
        int moments;
        double past_key;
        std::vector<double> want;
        const char* what;
    } table[] = {
        {1, 3.0, {0.3}, "the largest frame within 3 s of its key frame, beating a larger one 1.9 s from it; 3.5 s is too far"},
        {2, 3.0, {0.3, 8.2}, "a span each; the key frame at 6 counts a quarter of its size"},
        {2, 10.0, {3.5, 8.2}, "without the bound the largest frame of the span"},
        {5, 3.0, {0.3, 6.4, 8.2}, "a span without a frame near a key frame is left out"},
    };
    for (const auto& c : table) EXPECT_EQ(picture_check_moments(packets, 10.0, c.moments, c.past_key), c.want) << c.what;
    EXPECT_TRUE(picture_check_moments(packets, 0.0, 5, 3.0).empty()) << "no length, no moments";
}

// Recordings of a fast scroll (a page of text moving 1.5 screens a second, where one frame
// is unlike the next): the smooth-playback copy passes its check and is the one the
// editor plays, every frame of the recording is in it at the recording's own time, with
// its picture, also when the recording has gaps; and the copy holds the picture only.
TEST_F(ProxyTest, TheCopyOfAFastScrollPassesItsCheckAndKeepsEveryFrameAtItsTime) {
    struct Case {
        const char* name;
        int fps;
        bool drop;
    } table[] = {{"scroll30.mp4", 30, true}, {"scroll60.mp4", 60, false}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto src = make_fast_scroll(c.name, c.fps, c.drop);
        ASSERT_EQ(proxy_status(src.string())["state"], "absent");
        ProxyHooks hooks;
        hooks.emit = [](const Json&) {};
        auto built = proxy_build(src.string(), hooks);
        ASSERT_TRUE(built) << built.error().message;
        EXPECT_EQ(proxy_status(src.string())["path"], *built) << "the editor plays the copy";
        const auto preview = media_io::media_facts(ffmpeg, *built);
        ASSERT_TRUE(preview);
        EXPECT_FALSE(preview->has_audio()) << "the preview plays the recording's sound itself";
        const auto want = frame_times(src), got = frame_times(*built);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 0.0011) << "frame " << i;
        // The frames after the gaps and the scroll's fastest moments, at full width.
        for (double t : {want[70], want[121], want[200], want[want.size() - 3]}) {
            auto same = media_io::frame_ssim(ffmpeg, src.string(), t, *built, t, 1920, 1080);
            ASSERT_TRUE(same) << t;
            EXPECT_GE(*same, 0.97) << "the copy's frame at " << t << " s";
        }
        const auto check = check_proxy_picture(ffmpeg, src.string(), *built, 10, 1920, 1080);
        EXPECT_TRUE(check.passed);
        EXPECT_GE(check.worst, 0.97);
        EXPECT_GE(check.compared, 3) << "a moment in each span near a key frame (250 frames apart)";
        EXPECT_GT(check.worst_at, 2.0) << "the check looked where the page scrolls";
    }
}

// The check compares each frame with the copy's frame at the same time: a copy whose
// frames all stand one frame early (its frames' times lost) is told from a good one,
// however sharp its frames are.
TEST_F(ProxyTest, ThePictureCheckTellsACopyOffByAFrame) {
    const auto src = make_fast_scroll("gaps.mp4", 30, true);
    const auto early = dir / "early.mp4", good = dir / "good.mp4";
    ff({"-i", src.string(), "-an", "-vf", "trim=start_frame=1,setpts=PTS-STARTPTS", "-c:v", "libx264", "-crf", "18", "-g", "30", "-preset",
        "ultrafast", "-fps_mode", "passthrough", early.string()});
    ff({"-i", src.string(), "-an", "-c:v", "libx264", "-crf", "18", "-g", "30", "-preset", "ultrafast", "-fps_mode", "passthrough",
        good.string()});
    const auto off = check_proxy_picture(ffmpeg, src.string(), early.string(), 10, 1920, 1080);
    EXPECT_FALSE(off.passed) << off.worst;
    EXPECT_LT(off.worst, 0.8);
    const auto fine = check_proxy_picture(ffmpeg, src.string(), good.string(), 10, 1920, 1080);
    EXPECT_TRUE(fine.passed) << fine.worst << " at " << fine.worst_at;
    EXPECT_GE(fine.worst, 0.97);
}

// The smooth-playback copy comes quickly: its build, the check of its picture against the
// recording included, takes about the work of one "veryfast" encode of the clip at the
// copy's key frames (no slower preset, and checks that decode only a little of the
// recording), counted in the processor time of the children (so that other work on the
// machine does not count).
TEST_F(ProxyTest, TheCopyIsBuiltQuickly) {
    const auto src = dir / "busy.mp4";
    ff({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-g", "300",
        "-pix_fmt", "yuv420p", src.string()});
    (void)recording::detect_video_encoder(ffmpeg);  // its probes are not the build's
    auto children_cpu = [] {
        rusage r{};
        ::getrusage(RUSAGE_CHILDREN, &r);
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    double t0 = children_cpu();
    platform::Command c{ffmpeg, {"-v", "error", "-y", "-i", src.string(), "-c:v", "libx264", "-crf", "20", "-g", "30", "-keyint_min", "30",
                                 "-sc_threshold", "0", "-preset", "veryfast", "-f", "mp4", (dir / "before.mp4").string()}};
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(120);
    ASSERT_TRUE(platform::run_to_completion(c, w));
    const double before = children_cpu() - t0;
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    t0 = children_cpu();
    ASSERT_TRUE(proxy_build(src.string(), hooks));
    const double now = children_cpu() - t0;
    EXPECT_LT(now, 1.4 * before) << "the copy took " << now << " s of processor time against " << before << " s";
}

// A copy is ready, stale or cleared by its meta file: one left without it would stay for
// good. A build that cannot write the meta file takes its copy back; a copy an earlier
// build left without one (it ended between the two) is cleared like any other.
TEST_F(ProxyTest, ACopyWithoutItsMetaFileIsNeverLeftBehind) {
    auto src = make_clip("nometa.mp4", {320, 240, 30, 3, 1, 3}, {"-g", "300"});
    const auto paths = proxy_paths(src);
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    fs::create_directories(paths.meta / "in the way");  // a folder where the meta file goes
    auto built = proxy_build(src.string(), hooks);
    ASSERT_FALSE(built) << "built " << *built << " without its meta file";
    EXPECT_TRUE(built.error().message.starts_with("cannot write the proxy's meta file: ")) << built.error().message;
    EXPECT_FALSE(fs::exists(paths.proxy));
    EXPECT_FALSE(fs::exists(paths.temp));

    fs::remove_all(paths.meta);
    ASSERT_TRUE(proxy_build(src.string(), hooks));
    fs::remove(paths.meta);
    const auto size = fs::file_size(paths.proxy);
    EXPECT_EQ(proxy_clear(src.string()), size);
    EXPECT_FALSE(fs::exists(paths.proxy));
}

TEST_F(ProxyTest, ForeignFilesAreKept) {
    // A short-GOP clip needs no proxy; a user's own file named like a proxy (no meta of
    // ours) is not deleted, nor is a proxy whose source cannot be probed.
    auto src = make_clip("short.mp4", {320, 240, 30, 2, 1, 2}, {"-g", "15"});
    const auto paths = proxy_paths(src);
    test::write(paths.proxy, "mine");
    auto st = proxy_status(src.string());
    EXPECT_EQ(st["state"], "not_needed");
    EXPECT_TRUE(fs::exists(paths.proxy));
    EXPECT_EQ(proxy_clear(src.string()), 0u);
    EXPECT_TRUE(fs::exists(paths.proxy));
    auto junk = dir / "junk.mp4";
    test::write(junk, "not a video");
    const auto jp = proxy_paths(junk);
    test::write(jp.proxy, "proxy");
    test::write(jp.meta, ProxyMeta{1, 1, 1, 1, PROXY_GEN}.to_text());
    auto js = proxy_status(junk.string());
    EXPECT_EQ(js["state"], "error");
    EXPECT_EQ(js["reason"], "cannot probe the video codec");
    EXPECT_TRUE(fs::exists(jp.proxy));
    // Stale partials: three minutes old go, a young one and other names stay.
    const auto old_part = dir / "short.proxy.77.part";
    const auto young_part = dir / "short.proxy.78.part";
    const auto other = dir / "short.proxy.mp4.bak";
    for (const auto& f : {old_part, young_part, other}) test::write(f, "x");
    fs::last_write_time(old_part, fs::file_time_type::clock::now() - std::chrono::minutes(3));
    fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::minutes(3));
    remove_stale_partial_proxies(src);
    EXPECT_FALSE(fs::exists(old_part));
    EXPECT_TRUE(fs::exists(young_part));
    EXPECT_TRUE(fs::exists(other));
}

// Links planted at the names a proxy build writes (its working file, the proxy and its
// meta) pointing at files outside: the build steps around the working file's link and
// replaces the others as links; no outside file is written or changed, and the link it
// did not make at the working name stays.
TEST_F(ProxyTest, LinksPlantedAtItsNamesAreNeverWrittenThrough) {
    auto src = make_clip("planted.mp4", {320, 240, 30, 3, 1, 3}, {"-g", "300"});
    const auto paths = proxy_paths(src);
    const auto outside = dir / "outside";
    fs::create_directories(outside);
    std::vector<fs::path> planted = {paths.temp, paths.proxy, paths.meta};
    std::vector<fs::file_time_type> times;
    for (const auto& p : planted) {
        test::write(outside / p.filename(), "outside");
        times.push_back(fs::last_write_time(outside / p.filename()));
        fs::create_symlink(outside / p.filename(), p);
    }
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    auto built = proxy_build(src.string(), hooks);
    ASSERT_TRUE(built) << built.error().message;
    for (std::size_t i = 0; i < planted.size(); ++i) {
        EXPECT_EQ(test::slurp(outside / planted[i].filename()), "outside") << planted[i];
        EXPECT_EQ(fs::last_write_time(outside / planted[i].filename()), times[i]) << planted[i];
    }
    EXPECT_TRUE(fs::is_symlink(paths.temp));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths.proxy)));
    EXPECT_TRUE(parse_proxy_meta(test::slurp(paths.meta)).has_value());
    EXPECT_EQ(proxy_status(src.string())["state"], "ready");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part") && !fs::is_symlink(e.path())) << e.path() << " left";
}

TEST_F(ProxyTest, SeekProxyAndCacheSweep) {
    // Key frames close together: no editing copy, so a seek copy is made.
    auto src = make_clip("seek.mp4", {640, 360, 30, 1, 0.5, 1}, {"-g", "5"});
    EXPECT_EQ(speed_proxy_file(src.string()).parent_path(), cache / "Velkaro" / "speed-cache");
    EXPECT_EQ(speed_proxy_file(src.string()).filename().string().size(), 20u);
    EXPECT_EQ(speed_proxy_file("C:\\Rec\\a.mp4"), speed_proxy_file("c:\\rec\\A.MP4"));
    EXPECT_NE(speed_proxy_file("/rec/a.mp4"), speed_proxy_file("/rec/A.mp4"));
    EXPECT_FALSE(speed_proxy_path(src.string()));
    EXPECT_FALSE(speed_proxy_path((dir / "missing.mp4").string()));
    std::optional<std::string> ready;
    for (int i = 0; i < 100 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = speed_proxy_path(src.string());
    }
    ASSERT_TRUE(ready);
    auto info = run_ff({"-hide_banner", "-i", *ready});
    EXPECT_NE(info.stderr_text().find("960x540"), std::string::npos);
    EXPECT_EQ(info.stderr_text().find("Audio:"), std::string::npos);
    // The sweep: our names older than 72 h or dated ahead go; younger ones and other names stay.
    const auto sc = cache / "Velkaro" / "speed-cache";
    const auto old_file = sc / "00000000000000aa.mp4", young = sc / "00000000000000bb.mp4", ahead = sc / "00000000000000cc.1.spart",
               foreign = sc / "notes.txt";
    for (const auto& f : {old_file, young, ahead, foreign}) test::write(f, "x");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(old_file, now - std::chrono::hours(73));
    fs::last_write_time(young, now - std::chrono::hours(71));
    fs::last_write_time(ahead, now + std::chrono::hours(24));
    fs::last_write_time(foreign, now - std::chrono::hours(100));
    sweep_speed_cache();
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(ahead));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(*ready));
}

// A recording that gets an editing copy gets no seek copy beside it: none is made while the
// editing copy is awaited, the editing copy is the file to scrub on once it is there, and
// a seek copy made before it is removed.
TEST_F(ProxyTest, TheEditingCopyServesScrubbing) {
    auto src = make_clip("long.mp4", {640, 360, 30, 4, 0.5, 1}, {"-g", "300"});
    EXPECT_FALSE(speed_proxy_path(src.string()));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(speed_proxy_file(src.string()))) << "no seek copy is made while the editing copy is awaited";
    test::write(speed_proxy_file(src.string()), "an older seek copy");
    ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    auto built = proxy_build(src.string(), hooks);
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(speed_proxy_path(src.string()), *built);
    EXPECT_FALSE(fs::exists(speed_proxy_file(src.string())));
    std::error_code ec;
    std::size_t cached = 0;
    for (fs::directory_iterator it(speed_cache_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++cached;
    EXPECT_EQ(cached, 0u) << "nothing of this recording in the cache";
}

}  // namespace
}  // namespace velkaro::media
