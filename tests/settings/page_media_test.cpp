// Media probes and frame grabs against the real FFmpeg on media made with lavfi.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "fixture.h"
#include "platform/process.h"
#include "settings/data_url.h"
#include "settings/page_media.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

// Small media made once for the whole suite.
struct Media {
    fs::path dir = fresh_dir("media");
    fs::path video = dir / "clip.mp4";   // 2 s, 320x240
    fs::path wav = dir / "tone.wav";     // 1.5 s
    fs::path mp3 = dir / "tone.mp3";     // 1 s
    fs::path faststart = dir / "front.mp4";  // 4 s, its index at the front
    Media() {
        run({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "4", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
             faststart.string()});
        run({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2", "-pix_fmt", "yuv420p", video.string()});
        run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "1.5", wav.string()});
        run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "1", mp3.string()});
    }
    static void run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-y", "-v", "error"});
        platform::WaitOptions wait;
        wait.timeout = 30s;
        auto out = platform::run_to_completion(platform::Command("ffmpeg", args), wait);
        ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : out.error().message);
    }
};
Media& media() {
    static Media m;
    return m;
}

// Width and height from the IHDR of a PNG data URL.
std::pair<int, int> png_size(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto bytes = base64_decode(url.substr(prefix.size()));
    if (!bytes || bytes->size() < 24 || bytes->substr(1, 3) != "PNG") return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>((*bytes)[at]) << 24) | (static_cast<unsigned char>((*bytes)[at + 1]) << 16) |
               (static_cast<unsigned char>((*bytes)[at + 2]) << 8) | static_cast<unsigned char>((*bytes)[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

int leftover_thumbs() {
    const std::string mine = "velkaro_vthumb_" + std::to_string(::getpid()) + "_";
    int n = 0;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
        n += e.path().filename().string().starts_with(mine);
    return n;
}

}  // namespace

TEST(MediaProbe, SeekAndWidthRules) {
    struct Case {
        std::optional<double> at;
        std::string seek;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, "0.100"}, {2, "2.100"}, {-5, "0.100"}, {1.23456, "1.335"}})
        EXPECT_EQ(frame_seek_text(c.at), c.seek);
    EXPECT_EQ(frame_width(std::nullopt), 480u);
    EXPECT_EQ(frame_width(50), 120u);
    EXPECT_EQ(frame_width(4000), 1600u);
    EXPECT_EQ(frame_width(640), 640u);
}

TEST(MediaProbe, FrameGrabsScaleAndReplyPng) {
    App app("frames");
    const std::string video = media().video.string();
    struct Case {
        Json args;
        int width;
    };
    for (const auto& c : std::vector<Case>{{{{"path", video}, {"at", nullptr}, {"maxW", nullptr}}, 480},
                                           {{{"path", video}, {"at", 1.0}, {"maxW", 50}}, 120},
                                           {{{"path", video}, {"maxW", 4000}}, 1600}}) {
        auto r = app.call("read_video_frame_data_url", c.args);
        ASSERT_TRUE(r.has_value()) << c.args.dump() << ": " << r.error().message;
        auto [w, h] = png_size(r->get<std::string>());
        EXPECT_EQ(w, c.width) << c.args.dump();
        EXPECT_EQ(h, c.width * 3 / 4 / 2 * 2) << c.args.dump();
    }
    EXPECT_EQ(leftover_thumbs(), 0);
}

TEST(MediaProbe, FrameGrabFailures) {
    App app("frame_fail");
    const std::string video = media().video.string();
    auto past_end = app.call("read_video_frame_data_url", {{"path", video}, {"at", 60}});
    ASSERT_FALSE(past_end.has_value());
    EXPECT_EQ(past_end.error().message, "frame extract failed");
    // Only existing local files reach FFmpeg: no URLs, protocols or devices.
    for (std::string bad : {std::string("http://127.0.0.1:9/x.mp4"), "concat:" + video + "|" + video,
                            (media().dir / "missing.mp4").string(), std::string("/dev/zero"), std::string("-i")}) {
        auto r = app.call("read_video_frame_data_url", {{"path", bad}});
        EXPECT_FALSE(r.has_value()) << bad;
    }
    // A grab that runs past its time-out is stopped and reported.
    const auto t0 = std::chrono::steady_clock::now();
    auto slow = read_video_frame_data_url(video, 0.5, 320, std::chrono::milliseconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().message, "frame extract failed");
    EXPECT_EQ(leftover_thumbs(), 0);
}

TEST(MediaProbe, ConcurrentIdenticalGrabsEachGetTheirOwnFile) {
    const std::string video = media().video.string();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    std::vector<std::string> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = read_video_frame_data_url(video, 1.0, 200);
            if (r) {
                results[i] = *r;
                ++ok;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    EXPECT_EQ(png_size(results[0]).first, 200);
    EXPECT_EQ(leftover_thumbs(), 0);
}

TEST(MediaProbe, DurationsFromFfprobeAndWavHeaders) {
    App app("durations");
    auto video = app.call("probe_media_duration", {{"path", media().video.string()}});
    ASSERT_TRUE(video.has_value());
    EXPECT_NEAR(video->get<double>(), 2.0, 0.15);
    EXPECT_NEAR(app.call("probe_media_duration", {{"path", media().faststart.string()}}).value().get<double>(), 4.0, 0.15);

    // What has no duration is an error that says why, never 0 s; the first 40 % of a file
    // whose index promises 4 s is one that was cut short.
    const auto cut = media().dir / "cut.mp4";
    fs::copy_file(media().faststart, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(media().faststart) * 4 / 10);
    const auto garbage = media().dir / "garbage.mp4";
    spit(garbage, std::string(5000, 'g'));
    const auto fifo = media().dir / "pipe.mp4";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string error;
    } refused[] = {
        {media().dir / "none.mp4", "media file not found: "},
        {cut, cut.string() + " is cut short: it ends inside its 'mdat' box ("},
        {garbage, "no duration could be read from " + garbage.string()},
        {fifo, "not a regular file: " + fifo.string()},
    };
    for (const auto& c : refused) {
        auto r = app.call("probe_media_duration", {{"path", c.path.string()}});
        ASSERT_FALSE(r.has_value()) << c.path << " -> " << r->dump();
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }

    auto list = app.call("probe_audio_durations",
                         {{"paths", {media().wav.string(), (media().dir / "none.mp3").string(), media().mp3.string()}}});
    ASSERT_TRUE(list.has_value()) << list.error().message;
    ASSERT_EQ(list->size(), 3u);
    EXPECT_NEAR((*list)[0].get<double>(), 1.5, 0.01);
    EXPECT_EQ((*list)[1].get<double>(), 0.0);
    EXPECT_NEAR((*list)[2].get<double>(), 1.0, 0.1);
    auto empty = app.call("probe_audio_durations", {{"paths", Json::array()}});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, Json::array());
}

TEST(MediaProbe, ImageDataUrlsOnlyOfPicturesByTheirBytes) {
    auto dir = fresh_dir("images");
    const std::string png = "\x89PNG\r\n\x1a\n....";
    const std::string jpeg = "\xff\xd8\xff\xe0....";
    struct Case {
        std::string name;
        std::string bytes;
        std::string mime;  // empty: refused
    };
    for (const auto& c : std::vector<Case>{{"photo.JPG", jpeg, "image/jpeg"},
                                           {"named.png", jpeg, "image/jpeg"},  // the bytes decide, not the name
                                           {"anim.gif", "GIF89a......", "image/gif"},
                                           {"noext", png, "image/png"},
                                           {"pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
                                           {"pic.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
                                           {"shadow.png", "root:*:19000:0:99999:7:::\n", ""},
                                           {"env.jpg", std::string("PATH=/usr/bin\0HOME=/root", 24), ""},
                                           {"riff.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
                                           {"empty.png", "", ""}}) {
        spit(dir / c.name, c.bytes);
        auto r = read_image_data_url((dir / c.name).string());
        if (c.mime.empty()) {
            EXPECT_EQ(r ? std::string("<ok>") : r.error().message, "Refused: " + (dir / c.name).string() + " is not a picture (PNG, JPEG, GIF, BMP or WebP)");
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        EXPECT_TRUE(r->starts_with("data:" + c.mime + ";base64,")) << c.name << ": " << *r;
    }
    const fs::path limit = dir / "limit.png";
    spit(limit, png);
    fs::resize_file(limit, kMaxImageBytes);
    auto at_limit = read_image_data_url(limit.string());
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->size(), std::string("data:image/png;base64,").size() + kMaxImageBytes / 3 * 4);
    fs::resize_file(limit, kMaxImageBytes + 1);
    auto over = read_image_data_url(limit.string());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "image too large (>30MB)");
    EXPECT_FALSE(read_image_data_url((dir / "missing.png").string()).has_value());
    EXPECT_FALSE(read_image_data_url("/dev/zero").has_value());
}
