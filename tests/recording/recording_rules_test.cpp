// The pure rules of a recording: reading the options, encoder settings, the crop, the
// writer's size and rate, device lists and the audio ladder, session folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <map>

#include <unistd.h>

#include "config/path_rule.h"
#include "media_io/ffmpeg_child.h"
#include "platform/cpu_info.h"
#include "platform/headless_shell.h"
#include "recording/audio_devices.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_options.h"
#include "recording/recording_session.h"
#include "recording/video_encoder.h"
#include "recording/webcam_files.h"
#include "support/log_capture.h"
#include "util/temp_name.h"

using namespace velkaro;
using namespace velkaro::media_io;
using namespace velkaro::recording;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& purpose) {
    fs::path d = temp_file_path(purpose);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(RecordingOptionsReader, AcceptsAndRefusesAsTheTypesSay) {
    struct Case {
        const char* json;
        bool ok;
        const char* error_part;
    };
    const Case cases[] = {
        {"null", true, ""},
        {"{}", true, ""},
        {R"({"fps":60,"foo":1})", true, ""},
        {R"({"fps":null,"quality":null})", true, ""},
        {R"({"fps":29.97})", false, "fps"},
        {R"({"fps":-1})", false, "fps"},
        {R"({"fps":"30"})", false, "fps"},
        {R"({"fps":4294967296})", false, "fps"},
        {R"({"audio_only":"yes"})", false, "audio_only"},
        {R"({"region":{"x":-10,"y":0,"width":800,"height":600}})", true, ""},
        {R"({"region":{"x":0,"y":0,"width":800}})", false, "missing field `height`"},
        {R"({"region":{"y":0,"width":800}})", false, "missing field `x`"},
        {R"({"region":null})", true, ""},
        {R"({"window_hwnd":-1})", true, ""},
        {R"({"window_hwnd":1.5})", false, "window_hwnd"},
        {"5", false, ""},
        {R"("text")", false, ""},
    };
    for (const auto& c : cases) {
        auto r = read_recording_options(Json::parse(c.json));
        EXPECT_EQ(r.has_value(), c.ok) << c.json;
        if (!r) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.json << ": " << r.error().message;
        }
    }
    auto r = read_recording_options(Json::parse(R"({"fps":60,"region":{"x":1,"y":2,"width":3,"height":4,"dpi_scale":2}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fps_or_default(), 60u);
    EXPECT_EQ(r->quality_or_default(), "medium");
    ASSERT_TRUE(r->region && r->region->dpi_scale);
    EXPECT_DOUBLE_EQ(*r->region->dpi_scale, 2.0);
    auto d = read_recording_options(Json(nullptr));
    EXPECT_EQ(d->fps_or_default(), 30u);
    EXPECT_EQ(d->audio_format_or_default(), "wav");
}

TEST(RecordingReplies, KeysInOrderWithNulls) {
    EXPECT_EQ(StartRecordingResult::failed("Already recording").to_json().dump(),
              R"({"success":false,"encoder":null,"resolution":null,"error":"Already recording"})");
    StartRecordingResult ok;
    ok.success = true;
    ok.encoder = "libx264";
    ok.resolution = "ddagrab-native";
    EXPECT_EQ(ok.to_json().dump(), R"({"success":true,"encoder":"libx264","resolution":"ddagrab-native","error":null})");
    StopRecordingResult none;
    none.error = "No active recording";
    EXPECT_EQ(none.to_json().dump(),
              R"({"success":false,"path":null,"error":"No active recording","mouse_log":null,"warning":null,"sound_lost_at_s":null,"microphone_lost_at_s":null})");
}

TEST(VideoEncoderArgs, TablePerEncoderAndQuality) {
    auto joined = [](const std::vector<std::string>& v) {
        std::string s;
        for (auto& a : v) s += (s.empty() ? "" : " ") + a;
        return s;
    };
    EXPECT_EQ(joined(video_encoder_args("libx264", "Low")), "-preset veryfast -crf 23");
    EXPECT_EQ(joined(video_encoder_args("libx264", "low")), "-preset ultrafast -crf 28");
    EXPECT_EQ(joined(video_encoder_args("libx264", "high")), "-preset slow -crf 18");
    EXPECT_EQ(video_encoder_args("hevc_nvenc", "high").size(), 20u);
    EXPECT_EQ(video_encoder_args("h264_amf", "low"), video_encoder_args("h264_amf", "high"));
    EXPECT_EQ(video_encoder_args("h264_qsv", "low"), video_encoder_args("h264_qsv", "medium"));
    EXPECT_EQ(joined(video_encoder_args("some_other", "high")), "-preset veryfast -crf 23");
    EXPECT_TRUE(is_hardware_encoder("h264_qsv"));
    EXPECT_FALSE(is_hardware_encoder("h264_mf"));
    EXPECT_EQ(speed_proxy_encoder("hevc_nvenc"), "h264_nvenc");
    EXPECT_EQ(speed_proxy_encoder("h264_mf"), "libx264");
}

TEST(RegionCrop, ScaledClippedAndEven) {
    struct Case {
        CropRegion region;
        bool usable;
        RegionCrop crop;
    };
    const Case cases[] = {
        {{100, 50, 801, 601, 1.5}, true, {150, 75, 1202, 902}},
        {{-20, 0, 100, 100, std::nullopt}, true, {0, 0, 80, 100}},
        {{-100, 0, 101, 500, std::nullopt}, false, {}},
        {{10, 10, 101, 51, 0.8}, true, {10, 10, 100, 50}},
    };
    for (const auto& c : cases) {
        auto crop = region_crop(c.region);
        ASSERT_EQ(crop.has_value(), c.usable) << c.region.x;
        if (!crop) continue;
        EXPECT_EQ(crop->x, c.crop.x);
        EXPECT_EQ(crop->y, c.crop.y);
        EXPECT_EQ(crop->width, c.crop.width);
        EXPECT_EQ(crop->height, c.crop.height);
    }
    EXPECT_EQ(ddagrab_source(60, false, std::nullopt), "ddagrab=output_idx=0:framerate=60:draw_mouse=0");
    EXPECT_EQ(ddagrab_source(30, true, CropRegion{100, 50, 801, 601, 1.5}),
              "ddagrab=output_idx=0:framerate=30:draw_mouse=1:offset_x=150:offset_y=75:video_size=1202x902");
    EXPECT_EQ(region_meta(CropRegion{-20, 0, 801, 100, 1.5}).dump(),
              R"({"region_x":0,"region_y":0,"region_w":1202,"region_h":150,"dpi_scale":1.5})");
}

// A live encoder gets the frame threads its stream needs, not x264's one and a half per
// logical processor (each holds frames of its own).
TEST(LiveEncoderThreads, FollowTheWorkAndStayWithinTheCores) {
    struct Case {
        const char* quality;
        std::uint32_t w, h, fps;
        unsigned cores;
        int threads;
    };
    const Case cases[] = {
        {"medium", 1920, 1080, 30, 8, 3},  {"medium", 904, 574, 30, 8, 2},   {"medium", 1920, 1080, 60, 8, 5},
        {"medium", 3840, 2160, 30, 16, 8}, {"high", 1920, 1080, 30, 8, 8},   {"high", 1920, 1080, 30, 4, 4},
        {"low", 1920, 1080, 30, 8, 2},     {"medium", 1920, 1080, 30, 1, 1}, {"medium", 2, 2, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(live_encoder_threads(c.quality, c.w, c.h, c.fps, c.cores), c.threads)
            << c.quality << " " << c.w << "x" << c.h << "@" << c.fps << " on " << c.cores;
    VideoCommandSettings pipe;
    pipe.path = CapturePathKind::Pipe;
    pipe.canvas_width = 1920;
    pipe.canvas_height = 1080;
    pipe.output = "/tmp/x/v.mkv";
    const std::string line = command_line_text(build_video_command(pipe));
    EXPECT_NE(line.find(" -threads " + std::to_string(live_encoder_threads("medium", 1920, 1080, 30,
                                                                           platform::physical_core_count())) + " "),
              std::string::npos)
        << line;
    pipe.encoder = "h264_nvenc";
    EXPECT_EQ(command_line_text(build_video_command(pipe)).find(" -threads "), std::string::npos);
}

TEST(GrabCommand, RegionBecomesX11GrabOffsetAndSize) {
    VideoCommandSettings settings;
    settings.ffmpeg = "/usr/bin/ffmpeg";
    settings.display = ":7";
    settings.fps = 24;
    settings.cursor_visible = false;
    settings.region = CropRegion{100, 50, 640, 480, std::nullopt};
    settings.output = "/tmp/x/Recording_1_video.mkv";
    auto cmd = build_video_command(settings);
    const std::string line = command_line_text(cmd);
    EXPECT_NE(line.find("-f x11grab -framerate 24 -draw_mouse 0 -video_size 640x480 -i :7+100,50"), std::string::npos)
        << line;
    // The plain conversion's colours are said in the file (BT.601 matrix, limited range).
    const int threads = live_encoder_threads("medium", 640, 480, 24, platform::physical_core_count());
    EXPECT_NE(line.find("-vf format=yuv420p -c:v libx264 -preset veryfast -crf 23 -threads " + std::to_string(threads) +
                        " -x264-params sliced-threads=1:sync-lookahead=0:rc-lookahead=1:bframes=0 -color_range tv -colorspace smpte170m "
                        "-color_primaries bt709 -color_trc bt709 -flush_packets 1 -cluster_time_limit 1000 "
                        "file:/tmp/x/Recording_1_video.mkv"),
              std::string::npos)
        << line;
    // Without a region the primary monitor's area is grabbed.
    settings.region.reset();
    settings.screen_area = RegionCrop{1920, 0, 1281, 1024};
    EXPECT_NE(command_line_text(build_video_command(settings)).find("-video_size 1280x1024 -i :7+1920,0"), std::string::npos);
    settings.full_color_range = true;
    settings.path = CapturePathKind::Pipe;
    settings.canvas_width = 800;
    settings.canvas_height = 600;
    settings.pipe_fps = 30;
    const std::string pipe = command_line_text(build_video_command(settings));
    EXPECT_NE(pipe.find("-f rawvideo -pix_fmt bgra -s 800x600 -r 30 -i pipe:0"), std::string::npos) << pipe;
    EXPECT_NE(pipe.find("-color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709"), std::string::npos);
}

// The pipe command reads what the pacing thread writes: yuv420p from the capture for the
// plain colours (no filter, the BT.601 limited-range tags), BGRA converted by the encoder
// for the full-range colours and for NVENC.
TEST(VideoEncoderPipeCommand, InputAndTagsFollowThePipedPixels) {
    const bool converts = capture::yuv420p_conversion_built_in();
    struct Case {
        const char* encoder;
        bool full_range;
        capture::PipePixels pixels;
        std::string input;  // from the pixel format up to the encoder
        const char* tags;   // empty: none
    };
    const std::string size = " -s 800x600 -r 30 -i pipe:0 ";
    const Case cases[] = {
        {"libx264", false, converts ? capture::PipePixels::Yuv420p : capture::PipePixels::Bgra,
         converts ? "yuv420p" + size + "-c:v libx264" : "bgra" + size + "-vf format=yuv420p -c:v libx264",
         "-color_range tv -colorspace smpte170m "},
        {"libx264", true, capture::PipePixels::Bgra,
         "bgra" + size + "-vf scale=in_range=full:out_range=full:out_color_matrix=bt709,format=yuv420p -c:v libx264",
         "-color_range pc -colorspace bt709 "},
        {"h264_nvenc", false, capture::PipePixels::Bgra, "bgra" + size + "-c:v h264_nvenc", ""},
    };
    for (const auto& c : cases) {
        VideoCommandSettings settings;
        settings.ffmpeg = "/usr/bin/ffmpeg";
        settings.path = CapturePathKind::Pipe;
        settings.encoder = c.encoder;
        settings.full_color_range = c.full_range;
        settings.canvas_width = 800;
        settings.canvas_height = 600;
        settings.pipe_fps = 30;
        settings.output = "/tmp/x/Recording_1_video.mkv";
        EXPECT_EQ(pipe_pixels(settings), c.pixels) << c.encoder << " " << c.full_range;
        const std::string line = command_line_text(build_video_command(settings));
        EXPECT_NE(line.find("-f rawvideo -pix_fmt " + c.input + " "), std::string::npos) << line;
        if (*c.tags) EXPECT_NE(line.find(c.tags), std::string::npos) << line;
        else EXPECT_EQ(line.find("-color_range"), std::string::npos) << line;
        // Asked for BGRA whatever the build, every kind gets the command of a build
        // without the conversion: the encoder converts, with the same colour tags.
        const std::string bgra = command_line_text(build_video_command(settings, capture::PipePixels::Bgra));
        const std::string bgra_input = c.full_range || c.encoder != std::string("libx264")
                                           ? c.input
                                           : "bgra" + size + "-vf format=yuv420p -c:v libx264";
        EXPECT_NE(bgra.find("-f rawvideo -pix_fmt " + bgra_input + " "), std::string::npos) << bgra;
        if (*c.tags) EXPECT_NE(bgra.find(c.tags), std::string::npos) << bgra;
    }
}

TEST(WriterSizeAndRate, ScaledAndClamped) {
    EXPECT_EQ(scaled_output_size(3840, 2160, 1080u), std::make_pair(1920u, 1080u));
    EXPECT_EQ(scaled_output_size(1366, 768, 720u), std::make_pair(1280u, 720u));
    EXPECT_EQ(scaled_output_size(1920, 1080, 1080u), std::make_pair(1920u, 1080u));
    EXPECT_EQ(scaled_output_size(1, 1, std::nullopt), std::make_pair(2u, 2u));
    EXPECT_EQ(zero_copy_bitrate(30, 1920, 1080, std::nullopt, "medium"), 6000000u);
    EXPECT_EQ(zero_copy_bitrate(60, 3840, 2160, std::nullopt, "high"), 40000000u);
}

TEST(EncoderDetection, FallsBackToSoftwareWithoutGpuAndLeavesNoTestFiles) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    EncoderDetectTimings t;
    EXPECT_EQ(detect_video_encoder_uncached(*ffmpeg, t), "libx264");
    // Test files carry the process id; other test processes may be probing right now.
    const std::string mine = "_" + std::to_string(::getpid()) + "_";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.rfind("velkaro_enc_test_", 0) == 0 && name.find(mine) != std::string::npos) << e.path();
    }
    // A program that is no FFmpeg lists nothing: still libx264.
    EXPECT_EQ(detect_video_encoder_uncached("/bin/false", t), "libx264");
}

TEST(AudioDevices, ParsersAndChoices) {
    const char* pactl =
        "0\talsa_output.pci-0000_00_1f.3.analog-stereo.monitor\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tSUSPENDED\n"
        "1\talsa_input.pci-0000_00_1f.3.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tSUSPENDED\n"
        "2\tnull.monitor\tmodule-null-sink.c\tfloat32le 2ch 48000Hz\tIDLE\n";
    auto sources = parse_pactl_sources(pactl);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[1], "alsa_input.pci-0000_00_1f.3.analog-stereo");
    EXPECT_TRUE(is_loopback_device_name(sources[0]));
    EXPECT_FALSE(is_loopback_device_name(sources[1]));
    EXPECT_EQ(pick_default_microphone("__auto__", false, sources), sources[1]);
    EXPECT_EQ(pick_default_microphone("__auto__", true, sources), "__loopback__");
    EXPECT_EQ(pick_default_microphone("named", false, sources), "named");
    EXPECT_EQ(pick_default_microphone("__auto__", false, {}), std::nullopt);
    EXPECT_EQ(pick_loopback_device(sources), sources[0]);

    // The DirectShow listing in its newer and older forms.
    const char* newer =
        "[dshow @ 0000] \"Integrated Camera\" (video)\n"
        "[dshow @ 0000]   Alternative name \"@device_pnp_\\\\?\\usb\"\n"
        "[dshow @ 0000] \"麦克风阵列 (Realtek(R) Audio)\" (audio)\n"
        "[dshow @ 0000]   Alternative name \"@device_cm_{33D9A762}\\wave_{A}\"\n"
        "[dshow @ 0000] \"Stereo Mix (Realtek(R) Audio)\" (audio)\n";
    EXPECT_EQ(parse_dshow_audio_devices(newer),
              (std::vector<std::string>{"麦克风阵列 (Realtek(R) Audio)", "Stereo Mix (Realtek(R) Audio)"}));
    const char* older =
        "[dshow @ 03ACF580] DirectShow video devices\n"
        "[dshow @ 03ACF580]  \"Integrated Camera\"\n"
        "[dshow @ 03ACF580] DirectShow audio devices\n"
        "[dshow @ 03ACF580]  \"Microphone (Realtek High Definition Audio)\"\n";
    EXPECT_EQ(parse_dshow_audio_devices(older),
              (std::vector<std::string>{"Microphone (Realtek High Definition Audio)"}));
}

TEST(AudioLadder, TiersFollowTheDevices) {
    auto labels = [](const std::vector<AudioTier>& t) {
        std::vector<std::string> out;
        for (auto& x : t) out.push_back(x.label);
        return out;
    };
    EXPECT_EQ(labels(audio_ladder(std::string("__loopback__"), std::string("mic"))),
              (std::vector<std::string>{"stems", "plain-mix", "mic-only", "sys-only"}));
    EXPECT_EQ(labels(audio_ladder(std::string("card.monitor"), std::string("mic"))),
              (std::vector<std::string>{"stems", "plain-mix", "direct+mic", "mic-only", "sys-only"}));
    EXPECT_EQ(labels(audio_ladder(std::string("card.monitor"), std::nullopt)),
              (std::vector<std::string>{"single", "direct"}));
    EXPECT_EQ(labels(audio_ladder(std::nullopt, std::string("mic"))), (std::vector<std::string>{"single"}));
    EXPECT_TRUE(audio_ladder(std::nullopt, std::nullopt).empty());
}

TEST(SessionFolders, UniquePerStartAndCleanupOnlyOwnFolder) {
    fs::path root = fresh_dir("session_dirs");
    auto a = make_session_output_path(root);
    auto b = make_session_output_path(root);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a.parent_path()));
    EXPECT_TRUE(fs::is_directory(b.parent_path()));
    EXPECT_EQ(a.parent_path().filename(), a.stem());
    EXPECT_EQ(b.parent_path().filename(), b.stem());

    // A failed session: known files go, the folder goes when empty.
    std::ofstream(a.parent_path() / (a.stem().string() + "_mouse.json")) << "[]";
    std::ofstream(a.parent_path() / (a.stem().string() + "_video.mkv"));
    remove_failed_session_dir(a);
    EXPECT_FALSE(fs::exists(a.parent_path()));

    // keep_media: a non-empty temporary video is the only copy of the picture.
    fs::path kept = b.parent_path() / (b.stem().string() + "_video.mkv");
    std::ofstream(kept) << "picture";
    remove_failed_session_dir(b, true);
    EXPECT_TRUE(fs::exists(kept));

    // A user-chosen file elsewhere: nothing is touched.
    fs::path user = root / "mine" / "clip.mp4";
    fs::create_directories(user.parent_path());
    std::ofstream(user.parent_path() / "clip_mouse.json") << "[]";
    remove_failed_session_dir(user);
    EXPECT_TRUE(fs::exists(user.parent_path() / "clip_mouse.json"));
    fs::remove_all(root);
}

// Each file a recording writes beside its video takes the name: a recording named after a
// free demo.mp4 writes over none of demo's side files. A failed session's folder loses each
// of them, keeping (when asked) the only copies of its picture and sound.
TEST(SessionFolders, EachSideFileTakesTheNameAndGoesWithAFailedSession) {
    const struct {
        const char* suffix;
        bool media;
    } cases[] = {
        {"_mouse.json", false},      {"_mouse.basetime", false}, {"_mouse.fidelity", false}, {"_mouse.effects.json", false},
        {"_mouse_meta.json", false}, {"_pen.json", false},       {"_webcam.webm", false},    {"_webcam_pos.json", false},
        {"_video.mkv", true},        {"_audio.aac", true},       {"_sys_tmp.m4a", true},     {"_mic_tmp.m4a", true},
        {"_sys.m4a", true},          {"_mic.m4a", true},         {"_sound.aac", true},
        {"_mouse.own_windows.json", false}, {"_mouse.frame_times.json", false}, {"_mouse.frame_times.journal", false},
    };
    const fs::path root = fresh_dir("side_files");
    EXPECT_FALSE(recording_name_taken(root / "demo.mp4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const fs::path named = root / "named";
        fs::create_directories(named);
        std::ofstream(named / (std::string("demo") + c.suffix)) << "mine";
        EXPECT_TRUE(recording_name_taken(named / "demo.mp4"));
        EXPECT_EQ(unused_recording_name(named / "demo.mp4"), named / "demo (2).mp4");
        fs::remove_all(named);

        const fs::path out = make_session_output_path(root);
        const fs::path side = out.parent_path() / (out.stem().string() + c.suffix);
        std::ofstream(side) << "take";
        remove_failed_session_dir(out, /*keep_media=*/true);
        EXPECT_EQ(fs::exists(side), c.media);
        remove_failed_session_dir(out);
        EXPECT_FALSE(fs::exists(out.parent_path()));
    }
    fs::remove_all(root);
}

TEST(ProbeNumbers, FirstMatchingLineDecides) {
    EXPECT_EQ(read_probe_number("sample_rate=48000\r\nnb_read_packets=94\n", "nb_read_packets="), 94.0);
    EXPECT_EQ(read_probe_number("x=1\nsample_rate= 44100 \n", "sample_rate="), 44100.0);
    EXPECT_EQ(read_probe_number("sample_rate=N/A\nsample_rate=1\n", "sample_rate="), std::nullopt);
    EXPECT_EQ(read_probe_number("", "a="), std::nullopt);
}

TEST(TailFade, ThresholdAndShiftedAudioEnd) {
    EXPECT_EQ(tail_fade_filter(2.0, std::nullopt, 0), std::nullopt);
    EXPECT_EQ(tail_fade_filter(2.1, std::nullopt, 0), "afade=t=out:st=1.400:d=0.7:curve=qsin");
    EXPECT_EQ(tail_fade_filter(10.0, 5.0, 0.4), "afade=t=out:st=4.700:d=0.7:curve=qsin");
    EXPECT_EQ(tail_fade_filter(std::nullopt, 5.0, 0.4), std::nullopt);
}

TEST(WebcamFiles, ConfinedToRecordingsAndFollowTheRenamedLog) {
    fs::path d = fresh_dir("webcam");
    std::ofstream(d / "Rec_1.mp4") << "v";
    // Beside a recording: written byte for byte.
    auto saved = save_webcam_recording(std::string("\x1a\x45\xdf\xa3", 4), (d / "Rec_1_webcam.webm").string(),
                                       "not json", (d / "Rec_1_webcam_pos.json").string(), std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(fs::file_size(d / "Rec_1_webcam.webm"), 4u);
    ASSERT_TRUE(append_webcam_chunk("more", (d / "Rec_1_webcam.webm").string(), std::nullopt));
    EXPECT_EQ(fs::file_size(d / "Rec_1_webcam.webm"), 8u);
    // Anywhere else, or under another name: refused, nothing written.
    EXPECT_FALSE(append_webcam_chunk("x", (d / "notes.txt").string(), std::nullopt));
    EXPECT_FALSE(append_webcam_chunk("x", (d / "Other_webcam.webm").string(), std::nullopt));
    EXPECT_FALSE(fs::exists(d / "Other_webcam.webm"));
    EXPECT_TRUE(append_webcam_chunk("x", (d / "Live_webcam.webm").string(), (d / "Live").string()));
    EXPECT_FALSE(append_webcam_chunk("x", "relative_webcam.webm", std::nullopt));

    // A telemetry run's webcam follows the name its log took, never over existing files.
    std::ofstream(d / "Match 3.velkaro_log.json") << "[]";
    auto t = save_webcam_recording("cam", (d / "GameTelemetry_5_webcam.webm").string(), "{}",
                                   (d / "GameTelemetry_5_webcam_pos.json").string(), std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_TRUE(fs::exists(d / "Match 3_webcam.webm"));
    EXPECT_TRUE(fs::exists(d / "Match 3_webcam_pos.json"));
    std::ofstream(d / "GameTelemetry_6_webcam.webm") << "second";
    align_webcam_to_log(d / "GameTelemetry_6_webcam.webm");
    EXPECT_TRUE(fs::exists(d / "GameTelemetry_6_webcam.webm"));
    std::ifstream kept(d / "Match 3_webcam.webm");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "cam");
    fs::remove_all(d);
}

TEST(AudioDevices, DescriptionsAndLevels) {
    // `pactl list sources` as the sound server writes it (with the field names in English).
    const char* listing =
        "Source #0\n\tState: SUSPENDED\n\tName: velkaro_speakers.monitor\n\tDescription: Monitor of Velkaro Speakers\n"
        "\tDriver: module-null-sink.c\n\tProperties:\n\t\tdevice.description = \"Monitor of Velkaro Speakers\"\n"
        "Source #1\n\tName: alsa_input.usb-mic\n\tDescription: USB Microphone Analog Stereo\n"
        "Source #2\n\tName: nameless\n";
    const std::map<std::string, std::string> want = {{"velkaro_speakers.monitor", "Monitor of Velkaro Speakers"},
                                                     {"alsa_input.usb-mic", "USB Microphone Analog Stereo"}};
    EXPECT_EQ(parse_pactl_descriptions(listing), want);
    EXPECT_TRUE(parse_pactl_descriptions("").empty());

    // A device list tells apart the sources of one description by their names.
    const std::map<std::string, std::string> twins = {{"usb-a", "USB Microphone"},
                                                      {"usb-b", "USB Microphone"},
                                                      {"speakers.monitor", "Monitor of Speakers"},
                                                      {"", "Nameless"}};
    const std::map<std::string, std::string> labels = {{"usb-a", "USB Microphone (usb-a)"},
                                                       {"usb-b", "USB Microphone (usb-b)"},
                                                       {"speakers.monitor", "Monitor of Speakers"},
                                                       {"", "Nameless"}};
    EXPECT_EQ(distinct_device_labels(twins), labels);

    // 16-bit samples: the peak of each stretch, whatever the sign; an odd last byte is no sample.
    auto pcm = [](std::vector<std::int16_t> v) {
        std::string bytes;
        for (auto s : v) {
            bytes.push_back(static_cast<char>(s & 0xff));
            bytes.push_back(static_cast<char>((static_cast<std::uint16_t>(s) >> 8) & 0xff));
        }
        return bytes;
    };
    const struct {
        std::vector<std::int16_t> samples;
        std::size_t windows;
        std::vector<double> levels;
    } cases[] = {
        {{0, 0, 0, 0}, 2, {0, 0}},
        {{0, 32767, 0, -16384}, 2, {1.0, 16384.0 / 32767.0}},
        {{-32768, 0, 0, 0, 0, 100}, 3, {1.0, 0, 100.0 / 32767.0}},
        {{}, 4, {}},
    };
    for (const auto& c : cases) {
        const auto got = pcm16_levels(pcm(c.samples), c.windows);
        ASSERT_EQ(got.size(), c.levels.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.levels[i], 1e-9) << i;
    }
    EXPECT_EQ(pcm16_levels(pcm({1000}) + "x", 1).size(), 1u);
}

TEST(RecordHud, OpensOnceClosesQuietlyWhenAbsent) {
    platform::HeadlessShell shell;
    test::LogCapture log("ffmpeg_recorder");
    open_record_hud(&shell);
    open_record_hud(&shell);  // already open: left as it is
    ASSERT_TRUE(shell.window("record-hud"));
    EXPECT_EQ(shell.window("record-hud")->width, 260);
    EXPECT_EQ(log.count("[RecordHUD] Shown (decorated=false)"), 1);
    close_record_hud(&shell);
    close_record_hud(&shell);  // nothing open: nothing logged
    EXPECT_FALSE(shell.window("record-hud"));
    EXPECT_EQ(log.count("[RecordHUD] Closed"), 1);
}

// A recording named by the page never replaces or sits over a file it did not make: a
// taken name (the file or a side file the recording writes beside it) gets the next
// " (n)" name; only video or sound names, only where the path rule lets pages write.
TEST(SessionFolders, ANamedRecordingNeverMeetsAFileItDidNotMake) {
    const fs::path box = fs::canonical(fresh_dir("named_rec"));
    const fs::path rec = box / "rec", outside = box / "outside";
    fs::create_directories(rec);
    fs::create_directories(outside);
    config::reset_path_rule();
    config::set_program_folders([rec] { return std::vector<fs::path>{rec}; });
    std::ofstream(rec / "precious.mp4") << "mine";
    std::ofstream(rec / "notes_mouse.json") << "mine";
    std::ofstream(rec / "take.mkv") << "mine";       // what a failed remux of take.mp4 would be kept as
    std::ofstream(rec / "b (2).mp4") << "mine";
    std::ofstream(rec / "b.mp4") << "mine";
    fs::create_symlink(outside / "x.mp4", rec / "dangling.mp4");
    constexpr std::string_view kVideo[] = {".mp4", ".mkv", ".mov", ".webm"};
    const auto name_of = [&](const fs::path& p) {
        auto r = named_recording_output(p.string(), kVideo);
        return r ? r->filename().string() : r.error().message;
    };
    EXPECT_EQ(name_of(rec / "fresh.mp4"), "fresh.mp4");
    EXPECT_EQ(name_of(rec / "precious.mp4"), "precious (2).mp4");
    EXPECT_EQ(name_of(rec / "notes.mp4"), "notes (2).mp4");
    EXPECT_EQ(name_of(rec / "take.mp4"), "take (2).mp4");
    EXPECT_EQ(name_of(rec / "b.mp4"), "b (3).mp4");
    EXPECT_EQ(name_of(rec / "Clip.MOV"), "Clip.MOV");
    EXPECT_TRUE(name_of(rec / "dangling.mp4").starts_with("Refused: "));  // a link at the name
    EXPECT_EQ(name_of(rec / "precious.txt"),
              "Refused: " + (rec / "precious.txt").string() + " is not a name a recording can have (.mp4, .mkv, .mov, .webm)");
    EXPECT_TRUE(name_of(outside / "precious.mp4").starts_with("Refused: " + (outside / "precious.mp4").string() + " is outside"));
    EXPECT_TRUE(name_of(fs::path("/etc/passwd.mp4")).starts_with("Refused: /etc/passwd.mp4 is outside"));
    // Nothing was made or changed on the way.
    std::ifstream kept(rec / "precious.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    EXPECT_FALSE(fs::exists(rec / "precious (2).mp4"));
    config::reset_path_rule();
}
