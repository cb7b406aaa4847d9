// Whole screen recordings on a private X display: the start and stop commands through the
// dispatch, pointer activity from xdotool, the MP4 and its input log checked with ffprobe
// and the log's times; the faults a recording must survive and the starts it refuses.
#include "recording_display_fixture.h"

TEST_F(OnDisplay, RecordsTheScreenWithAnAlignedInputLog) {
    ASSERT_TRUE(input_test::xdotool({"mousemove", "10", "10"}));
    Json opts = {{"fps", 25}, {"output_path", dir.string()}, {"system_audio", "__auto__"}};
    Json start = call("start_ffmpeg_recording", {{"options", opts}});
    const auto started = Clock::now();
    ASSERT_EQ(start["success"], true) << start.dump();
    EXPECT_EQ(start["encoder"], "libx264");
    EXPECT_EQ(start["resolution"], "wgc-monitor");
    EXPECT_TRUE(is_recording_active());

    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "640", "360"}));
    const double click_at = seconds_since(started);
    ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "900", "700"}));
    std::this_thread::sleep_for(1000ms);

    const double recorded = seconds_since(started);
    const auto stop_unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    Json stop = call("stop_ffmpeg_recording", Json::object());
    const auto stopped_unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    ASSERT_EQ(stop["success"], true) << stop.dump();
    EXPECT_FALSE(is_recording_active());
    fs::path mp4 = stop["path"].get<std::string>();
    EXPECT_EQ(mp4.extension(), ".mp4");
    EXPECT_EQ(mp4.parent_path().parent_path(), dir);
    EXPECT_FALSE(fs::exists(mp4.parent_path() / (mp4.stem().string() + "_video.mkv")));

    auto duration = duration_seconds(media_facts(ffmpeg, mp4.string()));
    ASSERT_TRUE(duration);
    // The log's time 0 is the video's first frame (its Unix time in "_mouse.basetime");
    // the video runs from there to the stop: to when it was asked for at the least, and
    // at the most to when it had finished (FFmpeg keeps grabbing until it reads the
    // request, which a loaded machine delays).
    std::ifstream base_in(mp4.parent_path() / (mp4.stem().string() + "_mouse.basetime"));
    long long base_unix_ms = 0;
    base_in >> base_unix_ms;
    ASSERT_GT(base_unix_ms, 0);
    const double recorded_from_first_frame = (stop_unix_ms - base_unix_ms) / 1000.0;
    const double finished_from_first_frame = (stopped_unix_ms - base_unix_ms) / 1000.0;
    EXPECT_GT(*duration, recorded_from_first_frame - 0.5);
    EXPECT_LT(*duration, finished_from_first_frame + 0.25)
        << "asked to stop " << recorded_from_first_frame << " s after the first frame";
    EXPECT_GT(*duration, recorded - 0.2);
    EXPECT_EQ(probe(mp4, "stream=r_frame_rate"), "25/1\n");

    ASSERT_TRUE(stop["mouse_log"].is_string());
    fs::path log = stop["mouse_log"].get<std::string>();
    EXPECT_EQ(log, mp4.parent_path() / (mp4.stem().string() + "_mouse.json"));
    auto events = read_json_file(log);
    ASSERT_TRUE(events && events->is_array()) << log;
    // The click happened `click_at` s after the start replied; the video's first frame
    // came a little before the reply, so the logged time is at or just after that.
    std::optional<double> click_t;
    for (const auto& e : *events) {
        if (e.value("type", "") == "click") {
            click_t = e["t"].get<double>() / 1000.0;
            EXPECT_EQ(e.value("x", -1), 640);
            EXPECT_EQ(e.value("y", -1), 360);
            break;
        }
    }
    ASSERT_TRUE(click_t) << events->dump();
    const double reply_after_first_frame = recorded_from_first_frame - recorded;
    EXPECT_NEAR(*click_t, click_at + reply_after_first_frame, 0.2);
    EXPECT_LT(*click_t, *duration);
}

// A click made before the start (the hooks running, the pointer left still afterwards) is
// none of the recording: its log starts with no click, press or release, and the stop
// reports none.
TEST_F(OnDisplay, AClickBeforeTheStartIsNotInTheRecording) {
    input::start_mouse_hook();  // running before the start, as in the program
    ASSERT_TRUE(input::mouse_hook_running());
    struct Case {
        const char* label;
        const char* button;
    };
    for (const Case c : {Case{"a left click", "1"}, Case{"a right click", "3"}}) {
        ASSERT_TRUE(input_test::xdotool({"mousemove", "700", "420"}));
        ASSERT_TRUE(input_test::xdotool({"click", c.button}));
        std::this_thread::sleep_for(300ms);
        Json start = call("start_ffmpeg_recording", {{"options", {{"fps", 20}, {"output_path", dir.string()}}}});
        ASSERT_EQ(start["success"], true) << c.label << ": " << start.dump();
        std::this_thread::sleep_for(1500ms);
        Json stop = call("stop_ffmpeg_recording", Json::object());
        ASSERT_EQ(stop["success"], true) << c.label << ": " << stop.dump();
        ASSERT_TRUE(stop["mouse_log"].is_string()) << stop.dump();
        auto events = read_json_file(stop["mouse_log"].get<std::string>());
        ASSERT_TRUE(events && events->is_array()) << c.label;
        for (const auto& e : *events) {
            const std::string type = e.value("type", "");
            EXPECT_TRUE(type != "click" && type != "rclick" && type != "mousedown" && type != "mouseup")
                << c.label << ": " << e.dump();
        }
    }
}

// A desktop set as the root window's background by an image viewer (`display -window root`,
// which names no _XROOTPMAP_ID picture) under a window of the program's kept out of
// recordings that shows from before the start: every frame shows that desktop around the
// window and in its place, none of them black.
TEST_F(OnDisplay, ARootBackgroundShowsInEveryFrameWhileAWindowIsLeftOut) {
    if (!platform::find_program_on_path("display")) GTEST_SKIP() << "no ImageMagick display";
    const auto set_root = [&](const char* colour) {
        const fs::path png = dir / fmt::format("root_{}.png", colour);
        platform::WaitOptions w;
        w.timeout = 30s;
        auto made = platform::run_to_completion(
            platform::Command{ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", fmt::format("color=c={}:s=64x64", colour),
                                       "-frames:v", "1", png.string()}},
            w);
        if (!made) return false;
        // It sets the root's background and ends (with status 1 on success).
        return platform::run_to_completion(platform::Command{"display", {"-window", "root", png.string()}}, w).has_value();
    };
    ASSERT_TRUE(set_root("0x2060a0"));
    struct RootBack {
        std::function<bool(const char*)> set;
        ~RootBack() { (void)set("black"); }
    } back{set_root};
    capture::test::SolidWindow panel(700, 400, 400, 120, 0xff00ff,
                                     [](unsigned long win) { platform::keep_out_of_recordings(win, true); });
    ASSERT_TRUE(panel.dpy);
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options({{"fps", 20}, {"output_path", dir.string()}}));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    std::this_thread::sleep_for(1500ms);
    auto stop = stop_ffmpeg_recording(nullptr);
    platform::keep_out_of_recordings(panel.win, false);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    struct Spot {
        const char* what;
        int x, y;
    };
    const Spot spots[] = {{"the desktop's corner", 100, 100}, {"beside the window", 1400, 700}, {"the window's place", 900, 460}};
    std::size_t frames = 0;
    std::vector<std::string> wrong;
    export_quality::for_each_frame(ffmpeg, *stop.path, 1920, 1080, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        ++frames;
        for (const Spot& s : spots) {
            const std::uint8_t* c = &px[(static_cast<std::size_t>(s.y) * 1920 + s.x) * 3];
            if (std::abs(c[0] - 0x20) + std::abs(c[1] - 0x60) + std::abs(c[2] - 0xa0) > 40)
                wrong.push_back(fmt::format("frame {}, {}: {:02x}{:02x}{:02x}", i, s.what, c[0], c[1], c[2]));
        }
        return true;
    });
    EXPECT_GT(frames, 20u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << (wrong.empty() ? "" : wrong.front());
}

namespace {
// What a recording reports when it stops by itself.
struct EndedReports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<StopRecordingResult> results;
    EndedReports() {
        set_recording_ended_listener([this](const StopRecordingResult& r) {
            {
                std::lock_guard lk(m);
                results.push_back(r);
            }
            cv.notify_all();
        });
    }
    ~EndedReports() { set_recording_ended_listener(nullptr); }
    std::optional<StopRecordingResult> wait(std::chrono::seconds limit) {
        std::unique_lock lk(m);
        if (!cv.wait_for(lk, limit, [&] { return !results.empty(); })) return std::nullopt;
        return results.front();
    }
};
}  // namespace

TEST_F(OnDisplay, FfmpegKilledMidRecordingStopsItAndKeepsAPlayableFile) {
    EndedReports reports;
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options({{"fps", 20}, {"output_path", dir.string()}}));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    // The encoder holds back its first second or so; a kill after that leaves the rest.
    std::this_thread::sleep_for(4s);
    {
        auto& slot = recording_session_slot();
        std::lock_guard lk(slot.mutex);
        ASSERT_TRUE(slot.session && slot.session->ffmpeg_child);
        slot.session->ffmpeg_child->signal_group(SIGKILL);
    }
    // The recording stops by itself and says why.
    auto stop = reports.wait(30s);
    ASSERT_TRUE(stop);
    EXPECT_FALSE(is_recording_active());
    ASSERT_TRUE(stop->success) << stop->error.value_or("");
    ASSERT_TRUE(stop->error);
    EXPECT_TRUE(stop->error->starts_with("The recording stopped early: the recorder ended")) << *stop->error;
    auto duration = duration_seconds(media_facts(ffmpeg, *stop->path));
    ASSERT_TRUE(duration);
    // What reached the disk before the kill is kept (how much depends on the machine's load).
    EXPECT_GE(*duration, 0.5);
    EXPECT_EQ(fs::path(*stop->path).extension(), ".mp4");
    EXPECT_TRUE(stop->mouse_log);
    EXPECT_TRUE(sessions_in_progress().empty());
}

// Too little room is refused before anything starts, with what is free and what is
// needed, and nothing is left in the folder.
TEST_F(OnDisplay, TooLittleRoomIsRefusedBeforeTheRecordingStarts) {
    test::SmallDisk disk(dir / "tiny", "4m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    const fs::path& small = disk.dir;
    const auto started = Clock::now();
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options({{"fps", 25}, {"output_path", small.string()}}));
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(start.success);
    EXPECT_FALSE(is_recording_active());
    ASSERT_TRUE(start.error);
    EXPECT_TRUE(start.error->starts_with("LOW_DISK_SPACE: ")) << *start.error;
    EXPECT_NE(start.error->find(" MB free in " + small.string() + ", "), std::string::npos) << *start.error;
    EXPECT_NE(start.error->find(" MB needed"), std::string::npos) << *start.error;
    EXPECT_TRUE(fs::is_empty(small));
    EXPECT_TRUE(sessions_in_progress().empty());
}

// A data folder where the list of recordings in progress cannot be written: the
// recording runs, and the person is told it has no crash protection.
TEST_F(OnDisplay, ARecordingWithoutCrashProtectionIsToldToThePerson) {
    (void)app::take_notices();
    const fs::path list = sessions_in_progress_path();
    fs::create_directories(list.parent_path());
    // As root no permission stops a write: a folder where the list's temporary file goes does.
    fs::create_directories(list.string() + ".tmp");
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options({{"fps", 25}, {"output_path", dir.string()}}));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    const Json notices = app::take_notices();
    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0]["kind"], "no-crash-protection");
    EXPECT_EQ(notices[0]["folder"], list.parent_path().string());
    EXPECT_FALSE(notices[0]["reason"].get<std::string>().empty());
    std::this_thread::sleep_for(500ms);
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    EXPECT_EQ(app::take_notices(), Json::array()) << "told once";
    fs::remove_all(list.string() + ".tmp");
}

TEST_F(OnDisplay, AFullDiskStopsTheRecordingAndWhatWasWrittenIsRecovered) {
    // A small disk of its own (a tmpfs), filled up by another program mid-recording.
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};

    EndedReports reports;
    ASSERT_TRUE(input_test::xdotool({"mousemove", "100", "100"}));
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options({{"fps", 25}, {"output_path", small.string()}}));
    const std::uint64_t unix_started_ms = unix_ms_now();
    ASSERT_TRUE(start.success) << start.error.value_or("");
    ASSERT_TRUE(platform::input_hook_running()) << "no input hook on display " << std::getenv("DISPLAY");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "500", "400"}));
    const std::uint64_t click_ms = unix_ms_now();
    ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    std::this_thread::sleep_for(1500ms);
    const std::uint64_t full_ms = unix_ms_now();
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(1 << 20, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    auto stop = reports.wait(60s);
    ASSERT_TRUE(stop) << "the recording did not stop when the disk was full";
    EXPECT_FALSE(is_recording_active());
    EXPECT_FALSE(stop->success);
    ASSERT_TRUE(stop->error);
    EXPECT_NE(stop->error->find("is full"), std::string::npos) << *stop->error;
    EXPECT_NE(stop->error->find("finished at the next start"), std::string::npos) << *stop->error;
    // Kept for later, every file in place.
    auto listed = sessions_in_progress();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(listed[0].temp_video);
    EXPECT_GT(fs::file_size(*listed[0].temp_video), 0u);

    // What reached the disk before it was full (the encoder's look-ahead and the cluster
    // being written when the disk ran out never did).
    const fs::path written_copy = dir / "written.mp4";
    {
        platform::Command c{ffmpeg, {"-v", "error", "-i", listed[0].temp_video->string(), "-c", "copy", written_copy.string()}};
        platform::WaitOptions w;
        w.timeout = 30s;
        ASSERT_TRUE(platform::run_to_completion(c, w));
    }
    const auto written = duration_seconds(media_facts(ffmpeg, written_copy.string()));
    ASSERT_TRUE(written);
    EXPECT_GT(*written, 0.5);
    EXPECT_GT(*written, (static_cast<double>(full_ms) - static_cast<double>(unix_started_ms)) / 1000.0 - 2.5);

    // Once there is room again, the next start finishes it.
    fs::remove(small / "filler");
    test::list_as_left_by_an_earlier_run();
    auto outcomes = recover_sessions_in_progress();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].finished) << outcomes[0].note;
    ASSERT_TRUE(outcomes[0].recovered && outcomes[0].input_log);
    EXPECT_EQ(*outcomes[0].recovered, listed[0].output);
    EXPECT_TRUE(sessions_in_progress().empty());
    std::ifstream base_in(input::side_file_path(*outcomes[0].input_log, "basetime"));
    std::uint64_t base_ms = 0;
    base_in >> base_ms;
    ASSERT_GT(base_ms, 0u);
    auto duration = duration_seconds(media_facts(ffmpeg, outcomes[0].recovered->string()));
    ASSERT_TRUE(duration);
    EXPECT_GE(*duration, *written - 0.05);
    auto log = input::load_input_log(outcomes[0].input_log->string());
    ASSERT_TRUE(log) << log.error().message;
    auto click = std::find_if(log->begin(), log->end(), [](const MouseEvent& e) { return e.type == "click"; });
    ASSERT_NE(click, log->end());
    EXPECT_EQ(click->x, 500);
    EXPECT_NEAR(static_cast<double>(click->t), static_cast<double>(click_ms - base_ms), 200.0);
}

TEST_F(OnDisplay, UnwritableOutputFolderIsAClearError) {
    fs::path file = dir / "a_file";
    std::ofstream(file) << "x";
    Json start = call("start_ffmpeg_recording", {{"options", {{"output_path", (file / "sub").string()}}}});
    EXPECT_EQ(start["success"], false);
    ASSERT_TRUE(start["error"].is_string());
    // The refusal names the cause: the folder is a file.
    EXPECT_NE(start["error"].get<std::string>().find(file.string() + " is a file, not a folder"), std::string::npos)
        << start.dump();
    EXPECT_FALSE(is_recording_active());
    // Nothing held: the next start works.
    auto again = start_ffmpeg_recording(nullptr, *read_recording_options({{"output_path", dir.string()}}));
    EXPECT_TRUE(again.success) << again.error.value_or("");
    EXPECT_TRUE(stop_ffmpeg_recording(nullptr).success);
}

TEST_F(OnDisplay, SecondAndConcurrentStartsAreRefused) {
    auto opts = *read_recording_options({{"output_path", dir.string()}, {"fps", 15}});
    std::vector<StartRecordingResult> results(3);
    {
        std::vector<std::thread> threads;
        for (auto& r : results) threads.emplace_back([&r, &opts] { r = start_ffmpeg_recording(nullptr, opts); });
        for (auto& t : threads) t.join();
    }
    int ok = 0;
    for (const auto& r : results) {
        if (r.success) ++ok;
        else EXPECT_EQ(r.error, "Already recording");
    }
    EXPECT_EQ(ok, 1);
    auto later = start_ffmpeg_recording(nullptr, opts);
    EXPECT_FALSE(later.success);
    EXPECT_EQ(later.error, "Already recording");
    std::this_thread::sleep_for(1s);
    auto stop = stop_ffmpeg_recording(nullptr);
    EXPECT_TRUE(stop.success) << stop.error.value_or("");
    // Exactly one session folder was made.
    int folders = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string().rfind("Recording_", 0) == 0) ++folders;
    EXPECT_EQ(folders, 1);
    auto none = stop_ffmpeg_recording(nullptr);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error, "No active recording");
}

TEST_F(OnDisplay, RegionRecordingHasTheRegionSizeAndItsMetaFile) {
    Json opts = {{"fps", 15},
                 {"output_path", dir.string()},
                 {"region", {{"x", 101}, {"y", 50}, {"width", 321}, {"height", 240}}}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    std::this_thread::sleep_for(1500ms);
    auto stop = stop_ffmpeg_recording(nullptr);
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    fs::path mp4 = *stop.path;
    EXPECT_EQ(probe(mp4, "stream=width,height"), "320\n240\n");
    auto meta = read_json_file(mp4.parent_path() / (mp4.stem().string() + "_mouse_meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->dump(), R"({"region_x":101,"region_y":50,"region_w":320,"region_h":240,"dpi_scale":1.0})");
}

TEST_F(OnDisplay, AudioOnlyNeedsADeviceAndNeverReportsAMissingFileAsSaved) {
    auto none = start_ffmpeg_recording(nullptr, *read_recording_options({{"audio_only", true}}));
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error, "No audio device selected for audio-only recording");
    auto r = start_ffmpeg_recording(
        nullptr, *read_recording_options({{"audio_only", true}, {"system_audio", "__auto__"}, {"output_path", dir.string()}}));
    if (!r.success) {
        // Without a sound server there is nothing to record from.
        EXPECT_EQ(r.error, "No usable audio device for audio-only recording");
        EXPECT_FALSE(is_recording_active());
        return;
    }
    EXPECT_EQ(r.resolution, "audio-only (wav)");
    std::this_thread::sleep_for(1s);
    auto stop = stop_ffmpeg_recording(nullptr);
    if (stop.success) EXPECT_GT(fs::file_size(*stop.path), 0u);
    else EXPECT_NE(stop.error.value_or("").find("Recording failed"), std::string::npos);
}

TEST_F(OnDisplay, OneWindowIsRecordedThroughTheFramePipe) {
    if (!platform::find_program_on_path("xmessage")) GTEST_SKIP() << "no xmessage";
    auto win = platform::spawn(platform::Command{"xmessage", {"-geometry", "400x300+200+150", "Velkaro window test"}});
    ASSERT_TRUE(win);
    std::string id;
    for (int i = 0; i < 50 && id.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        platform::Command search{"xdotool", {"search", "--name", "xmessage"}};
        search.stdout_mode = platform::Stdio::Pipe;
        platform::WaitOptions w;
        w.timeout = 5s;
        if (auto out = platform::run_to_completion(search, w); out && out->status.success()) {
            id = out->stdout_text();
            if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
        }
    }
    if (id.empty()) {
        win->kill_group();
        GTEST_SKIP() << "the test window did not appear";
    }
    // The window as the screen shows it, to hold the recording's colours against.
    const auto window = static_cast<platform::NativeWindow>(std::stoull(id));
    const auto area = platform::window_frame(window);
    ASSERT_TRUE(area);
    auto grabber = platform::ScreenGrabber::open(*area);
    ASSERT_TRUE(grabber) << grabber.error().message;
    platform::BgraFrame shown;
    ASSERT_TRUE((*grabber)->grab(shown));
    // Where the pointer is until the test moves it (drawn into the recording, not into
    // this grab), relative to the window.
    const auto pointer = platform::pointer_image();
    ASSERT_TRUE(pointer);
    const int pointer_x = pointer->x - area->x, pointer_y = pointer->y - area->y;
    Json opts = {{"fps", 15}, {"output_path", dir.string()}, {"window_hwnd", std::stoll(id)}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_TRUE(start.success) << start.error.value_or("");
    EXPECT_EQ(start.resolution, "wgc-window");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(input_test::xdotool({"mousemove", "550", "400"}));
    ASSERT_TRUE(input_test::xdotool({"click", "1"}));
    std::this_thread::sleep_for(1s);
    auto stop = stop_ffmpeg_recording(nullptr);
    win->kill_group();
    ASSERT_TRUE(stop.success) << stop.error.value_or("");
    auto d = duration_seconds(media_facts(ffmpeg, *stop.path));
    ASSERT_TRUE(d);
    EXPECT_GT(*d, 1.0);
    const std::string size = probe(*stop.path, "stream=width,height");
    EXPECT_NE(size, "1920\n1080\n") << size;  // the window, not the screen
    // The colours are the window's, decoded by the file's tags (the plain conversion:
    // BT.601 matrix, limited range), wherever the window is flat and the pointer is not.
    EXPECT_EQ(probe(*stop.path, "stream=pix_fmt,color_range,color_space,color_primaries,color_transfer"),
              "yuv420p\ntv\nsmpte170m\nbt709\nbt709\n");
    const std::uint32_t w = shown.width & ~1u, h = shown.height & ~1u;
    ASSERT_EQ(size, std::to_string(w) + "\n" + std::to_string(h) + "\n");
    const fs::path rgb = dir / "frame.rgb";
    platform::Command decode{ffmpeg, {"-v", "error", "-i", *stop.path, "-vf",
                                      "select=eq(n\\,5),scale=in_color_matrix=auto:in_range=auto,format=rgb24",
                                      "-frames:v", "1", "-f", "rawvideo", rgb.string()}};
    platform::WaitOptions wait;
    wait.timeout = 60s;
    auto decoded = platform::run_to_completion(decode, wait);
    ASSERT_TRUE(decoded && decoded->status.success());
    std::ifstream rgb_file(rgb, std::ios::binary);
    std::vector<std::uint8_t> px((std::istreambuf_iterator<char>(rgb_file)), {});
    ASSERT_EQ(px.size(), static_cast<std::size_t>(w) * h * 3);
    int compared = 0;
    for (std::uint32_t y = 8; y + 8 < h; y += 16) {
        for (std::uint32_t x = 8; x + 8 < w; x += 16) {
            const auto bgr = [&](std::uint32_t u, std::uint32_t v) {
                const std::uint8_t* p = &shown.pixels[(static_cast<std::size_t>(v) * shown.width + u) * 4];
                return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
            };
            bool flat = true;
            for (std::uint32_t v = y - 4; v <= y + 4 && flat; ++v)
                for (std::uint32_t u = x - 4; u <= x + 4 && flat; ++u) flat = bgr(u, v) == bgr(x, y);
            // Frame 5 comes a third of a second in, before the pointer moves.
            const bool near_pointer = std::abs(static_cast<int>(x) - pointer_x) < 48 &&
                                      std::abs(static_cast<int>(y) - pointer_y) < 48;
            if (!flat || near_pointer) continue;
            const std::uint8_t* got = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            const auto want = bgr(x, y);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[2 - i], 4) << x << "," << y << " channel " << i;
            ++compared;
        }
    }
    EXPECT_GE(compared, 50);
    // The log's pointer coordinates are relative to the window (placed at 200,150).
    ASSERT_TRUE(stop.mouse_log);
    auto events = read_json_file(*stop.mouse_log);
    ASSERT_TRUE(events && events->is_array());
    bool found = false;
    for (const auto& e : *events) {
        if (e.value("type", "") != "click") continue;
        found = true;
        EXPECT_LT(e.value("x", 9999), 400) << e.dump();
        EXPECT_LT(e.value("y", 9999), 300) << e.dump();
    }
    EXPECT_TRUE(found) << events->dump();
}

TEST_F(OnDisplay, CommandsCheckTheirArguments) {
    auto bad = [&](const std::string& command, Json args) { return dispatch(command, std::move(args)); };
    auto r = bad("start_ffmpeg_recording", {{"options", {{"fps", "30"}}}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("`options`"), std::string::npos) << r.error().message;
    EXPECT_FALSE(is_recording_active());
    auto region = bad("start_ffmpeg_recording", {{"options", {{"region", {{"x", 0}, {"y", 0}, {"width", 10}}}}}});
    ASSERT_FALSE(region);
    EXPECT_NE(region.error().message.find("missing field `height`"), std::string::npos) << region.error().message;
    auto exp = bad("export_recording", {{"options", {{"input_path", "a"}}}});
    ASSERT_FALSE(exp);
    EXPECT_NE(exp.error().message.find("`options`"), std::string::npos);
    auto dev = bad("test_audio_capture", {{"device", "x:video=evil"}});
    ASSERT_TRUE(dev);
    EXPECT_EQ((*dev)["success"], false);
    EXPECT_EQ((*dev)["exit_code"], nullptr);  // never handed to FFmpeg

    Json avail = call("check_ffmpeg_available", Json::object());
    EXPECT_EQ(avail["available"], true);
    EXPECT_EQ(avail["encoder"], "libx264");
    EXPECT_TRUE(call("get_recording_base_path", Json::object()).is_null());
}

TEST_F(OnDisplay, CaptureThatCannotStartIsAClearErrorAndLeavesNoSessionFolder) {
    // A region reaching past the screen: the grab refuses it at once.
    Json opts = {{"output_path", dir.string()}, {"region", {{"x", 1800}, {"y", 1000}, {"width", 640}, {"height", 480}}}};
    auto start = start_ffmpeg_recording(nullptr, *read_recording_options(opts));
    ASSERT_FALSE(start.success);
    ASSERT_TRUE(start.error);
    EXPECT_TRUE(start.error->starts_with("ddagrab crashed on startup (code Some(") ||
                start.error->starts_with("Screen capture failed to start: "))
        << *start.error;
    EXPECT_EQ(start.encoder, "libx264");
    EXPECT_FALSE(start.resolution);
    EXPECT_FALSE(is_recording_active());
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("Recording_", 0), 0u) << e.path();
    // The slot is free again.
    auto next = start_ffmpeg_recording(nullptr, *read_recording_options({{"output_path", dir.string()}}));
    EXPECT_TRUE(next.success) << next.error.value_or("");
    EXPECT_TRUE(stop_ffmpeg_recording(nullptr).success);
}
