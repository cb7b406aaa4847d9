// The facts of media files made by Debian's FFmpeg: one prober run per file version,
// a file written again asked again, callers at once sharing a run, the kept answers
// bounded.
#include "media_io/media_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace velkaro::media_io;

namespace {

std::string ffmpeg() { return find_ffmpeg().value_or("ffmpeg"); }

void make(std::vector<std::string> args) {
    std::vector<std::string> full = {"-nostdin", "-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    velkaro::platform::WaitOptions o;
    o.timeout = std::chrono::seconds(60);
    auto r = velkaro::platform::run_to_completion(velkaro::platform::Command(ffmpeg(), full), o);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->stderr_text() : r.error().message);
}

std::size_t runs_of(const fs::path& p, const std::string& what = "facts") {
    std::size_t n = 0;
    const std::string real = fs::canonical(p).string();
    for (const auto& r : prober_runs()) n += r.path == real && r.what == what;
    return n;
}

struct MediaFactsTest : ::testing::Test {
    fs::path dir = velkaro::test::fresh_dir("media_facts");
    void SetUp() override {
        forget_media_facts();
        reset_prober_runs();
    }
    void TearDown() override { fs::remove_all(dir); }
};

// What each kind of file says: a turned picture with sound, sound alone, picture alone.
TEST_F(MediaFactsTest, ReadsEveryStreamOfRealFiles) {
    const auto plain = dir / "plain.mp4", turned = dir / "turned.mp4", sound = dir / "sound.m4a", picture = dir / "picture.mkv";
    make({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=2", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", plain.string()});
    make({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()});
    make({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1.5", "-c:a", "aac", sound.string()});
    make({"-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=1", "-c:v", "libx264", picture.string()});

    auto t = media_facts(ffmpeg(), turned.string());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, fs::canonical(turned).string());
    ASSERT_TRUE(t->video());
    ASSERT_TRUE(t->audio());
    const auto& v = *t->video();
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.pix_fmt, "yuv420p");
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 240u);
    EXPECT_EQ(v.r_frame_rate, "30/1");
    EXPECT_EQ(v.avg_frame_rate, "30/1");
    EXPECT_FALSE(v.time_base.empty());
    EXPECT_NEAR(v.duration_seconds().value_or(0), 2.0, 0.05);
    EXPECT_EQ(v.nb_frames, "60");
    ASSERT_TRUE(v.rotation);
    EXPECT_EQ(std::abs(*v.rotation), 90.0);
    EXPECT_TRUE(v.extradata_hash.starts_with("MD5:")) << v.extradata_hash;
    const auto& a = *t->audio();
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sample_rate, "44100");
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.channel_layout, "stereo");
    EXPECT_TRUE(a.start_seconds());
    EXPECT_NEAR(t->duration_seconds().value_or(0), 2.0, 0.1);
    EXPECT_FALSE(t->format_size.empty());

    auto p = media_facts(ffmpeg(), plain.string());
    ASSERT_TRUE(p && p->video());
    EXPECT_FALSE(p->video()->rotation) << "no display matrix, no rotate tag";

    // A file name that is no UTF-8 (the prober writes it into its answer as it is).
    const auto odd = dir / std::string("clip\xff\xfe.mp4");
    fs::copy_file(plain, odd);
    auto o = media_facts(ffmpeg(), odd.string());
    ASSERT_TRUE(o && o->video());
    EXPECT_EQ(o->path, fs::canonical(odd).string());
    EXPECT_EQ(o->video()->width, 320u);

    auto s = media_facts(ffmpeg(), sound.string());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->video());
    ASSERT_TRUE(s->has_audio());
    EXPECT_EQ(s->audio()->sample_rate, "48000");
    EXPECT_NEAR(s->duration_seconds().value_or(0), 1.5, 0.05);

    auto m = media_facts(ffmpeg(), picture.string());
    ASSERT_TRUE(m && m->video());
    EXPECT_FALSE(m->has_audio());
    EXPECT_EQ(m->video()->r_frame_rate, "25/1");
    EXPECT_EQ(m->video()->duration, "") << "a Matroska stream carries no duration of its own";
    EXPECT_NEAR(m->duration_seconds().value_or(0), 1.0, 0.05);
}

// One run per version: asked again, the kept answer; written again (even at the same size),
// asked again; Fresh always asks.
TEST_F(MediaFactsTest, OneRunPerFileVersion) {
    const auto f = dir / "clip.mp4", other = dir / "other.mp4";
    make({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx264", f.string()});
    make({"-f", "lavfi", "-i", "testsrc=s=96x48:r=10:d=1", "-c:v", "libx264", other.string()});
    auto first = media_facts(ffmpeg(), f.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(media_facts(ffmpeg(), (dir / "." / "clip.mp4").string()), first) << "the same file by another name";
    EXPECT_EQ(runs_of(f), 1u);
    EXPECT_EQ(media_facts(ffmpeg(), f.string()), first) << "asked again: the kept facts";
    EXPECT_EQ(runs_of(f), 1u);

    // Replaced by another film of the same name: new facts.
    fs::copy_file(other, f, fs::copy_options::overwrite_existing);
    auto second = media_facts(ffmpeg(), f.string());
    ASSERT_TRUE(second && second->video());
    EXPECT_EQ(second->video()->width, 96u);
    EXPECT_EQ(runs_of(f), 2u);

    // The same bytes written again in place: the same size, a new modification time.
    {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        in.close();
        std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    }
    ASSERT_TRUE(media_facts(ffmpeg(), f.string()));
    EXPECT_EQ(runs_of(f), 3u);

    ASSERT_TRUE(media_facts(ffmpeg(), f.string(), Freshness::Fresh));
    EXPECT_EQ(runs_of(f), 4u);
    EXPECT_TRUE(media_facts(ffmpeg(), f.string()));
    EXPECT_EQ(runs_of(f), 4u) << "the fresh answer is kept";
}

// What is no media file gets no facts; what is no regular file is not even asked.
TEST_F(MediaFactsTest, NoFactsForWhatIsNoMediaFile) {
    const auto text = dir / "notes.txt", fifo = dir / "pipe.mp4";
    std::ofstream(text) << "not a film\n";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(media_facts(ffmpeg(), text.string()));
    EXPECT_FALSE(media_facts(ffmpeg(), fifo.string()));
    EXPECT_FALSE(media_facts(ffmpeg(), (dir / "missing.mp4").string()));
    EXPECT_FALSE(media_facts(ffmpeg(), "-i"));
    EXPECT_EQ(runs_of(text), 1u);
    EXPECT_FALSE(media_facts(ffmpeg(), text.string()));
    EXPECT_EQ(runs_of(text), 2u) << "a failure is not kept";
    for (const auto& r : prober_runs()) EXPECT_EQ(r.path, fs::canonical(text).string());
}

// Stages of an export ask the same file at once: one run answers them all.
TEST_F(MediaFactsTest, CallersAtOnceShareOneRun) {
    const auto f = dir / "clip.mp4";
    make({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx264", f.string()});
    std::vector<std::future<std::shared_ptr<const MediaFacts>>> asks;
    for (int i = 0; i < 8; ++i) asks.push_back(std::async(std::launch::async, [&] { return media_facts(ffmpeg(), f.string()); }));
    std::shared_ptr<const MediaFacts> first;
    for (auto& a : asks) {
        auto got = a.get();
        ASSERT_TRUE(got);
        if (!first) first = got;
        EXPECT_EQ(got, first);
    }
    EXPECT_EQ(runs_of(f), 1u);
}

// The kept answers are bounded: after 256 other files the first is asked again.
TEST_F(MediaFactsTest, KeptAnswersAreBounded) {
    const auto wav = dir / "a0.wav";
    make({"-f", "lavfi", "-i", "sine=d=0.05", wav.string()});
    std::vector<fs::path> files = {wav};
    for (int i = 1; i <= 256; ++i) {
        files.push_back(dir / ("a" + std::to_string(i) + ".wav"));
        fs::copy_file(wav, files.back());
    }
    ASSERT_TRUE(media_facts(ffmpeg(), files[0].string()));
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (std::size_t i = 1 + w; i < files.size(); i += 8) EXPECT_TRUE(media_facts(ffmpeg(), files[i].string()));
        });
    for (auto& t : workers) t.join();
    ASSERT_TRUE(media_facts(ffmpeg(), files[0].string()));
    EXPECT_EQ(runs_of(files[0]), 2u);
    ASSERT_TRUE(media_facts(ffmpeg(), files[256].string()));
    EXPECT_EQ(runs_of(files[256]), 1u) << "the recent ones are kept";
}

// Packets and key frames: in the file's order, key packets marked, kept per version.
TEST_F(MediaFactsTest, PacketsAndKeyFrames) {
    const auto f = dir / "gop.mp4";
    make({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=3", "-c:v", "libx264", "-g", "10", "-bf", "0", f.string()});
    auto packets = media_packets(ffmpeg(), f.string());
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 30u);
    std::vector<double> keys;
    for (const auto& p : *packets) {
        ASSERT_TRUE(p.pts_time);
        EXPECT_GT(p.size, 0u);
        if (p.key()) keys.push_back(*p.pts_time);
    }
    EXPECT_EQ(keys, (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(media_packets(ffmpeg(), f.string()), packets);
    EXPECT_EQ(runs_of(f, "packets"), 1u);
    auto first_second = media_packets(ffmpeg(), f.string(), {"v:0", "%+1"});
    ASSERT_TRUE(first_second);
    EXPECT_LT(first_second->size(), 30u);
    // The read starts at the key frame before 1.5 s and runs 1.6 s from there.
    auto times = key_frame_times(ffmpeg(), f.string(), "v:0", "1.5%+1.6");
    ASSERT_TRUE(times);
    EXPECT_EQ(*times, (std::vector<double>{1.0, 2.0}));
    auto from_start = key_frame_times(ffmpeg(), f.string(), "v:0", "");
    ASSERT_TRUE(from_start);
    EXPECT_EQ(*from_start, (std::vector<double>{0.0, 1.0, 2.0})) << "the first frame's side data is no frame";
}

// What the record's readers give for prober answers: a stream's duration only when positive,
// the picture's size only when both sides are there and fit, the sound's lead only when both
// streams start and the gap is under 30 s; a missing record gives nothing.
TEST(MediaFactsReaders, ReadTheRecordAsTheProberGaveIt) {
    struct Case {
        const char* streams;
        const char* format_duration;
        std::optional<double> picture_length, sound_length, duration;
        std::optional<std::pair<int, int>> size;
        double lead;
    };
    const Case cases[] = {
        {R"([{"codec_type":"video","width":1920,"height":1080,"start_time":"0.000","duration":"10.0"},
             {"codec_type":"audio","start_time":"0.250","duration":"9.5"}])",
         "10.25", 10.0, 9.5, 10.25, std::pair{1920, 1080}, 0.25},
        // A sound that starts before the picture; a picture of no positive length.
        {R"([{"codec_type":"audio","start_time":"0.000","duration":"5"},{"codec_type":"video","width":64,"height":48,"start_time":"0.1","duration":"0"}])",
         "5", std::nullopt, 5.0, 5.0, std::pair{64, 48}, -0.1},
        // A stamp 40 s apart is broken, not a lead; a side of 0 or past INT_MAX is no size.
        {R"([{"codec_type":"video","width":0,"height":48,"start_time":"0"},{"codec_type":"audio","start_time":"40"}])",
         "N/A", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        {R"([{"codec_type":"video","width":4294967296,"height":48,"start_time":"0"}])", "1", std::nullopt, std::nullopt, 1.0,
         std::nullopt, 0},
        // Sound alone: no picture, no lead.
        {R"([{"codec_type":"audio","start_time":"0.5","duration":"2"}])", "2.5", std::nullopt, 2.0, 2.5, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto read = media_facts_from_json(std::string(R"({"format":{"format_name":"mov","duration":")") + c.format_duration +
                                          R"("},"streams":)" + c.streams + "}");
        ASSERT_TRUE(read) << c.streams;
        const MediaFactsPtr facts = std::make_shared<const MediaFacts>(*read);
        EXPECT_EQ(stream_duration(facts, "v:0"), c.picture_length) << c.streams;
        EXPECT_EQ(stream_duration(facts, "a"), c.sound_length) << c.streams;
        EXPECT_EQ(duration_seconds(facts), c.duration) << c.streams;
        EXPECT_EQ(facts->frame_size(), c.size) << c.streams;
        EXPECT_NEAR(sound_lead(facts), c.lead, 1e-9) << c.streams;
    }
    EXPECT_EQ(stream_duration(nullptr, "v:0"), std::nullopt);
    EXPECT_EQ(duration_seconds(nullptr), std::nullopt);
    EXPECT_EQ(sound_lead(nullptr), 0);
}

}  // namespace
