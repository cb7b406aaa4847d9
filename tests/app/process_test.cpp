// The real `velkaro` program in each start mode, with its data, runtime and home folders
// in a temporary folder, driven through `velkaro-page`.

#include "program_runs.h"

TEST(StartModes, McpStdioAnywhereSelectsTheBridgeAndReadsNoSettings) {
    Sandbox box;
    auto cmd = box.command(kVelkaro, {"--headless-export", "x.velkaro", "--mcp-stdio"});
    cmd.stdin_mode = platform::Stdio::Pipe;
    platform::WaitOptions w;
    w.timeout = 10s;
    w.stdin_data = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    auto out = platform::run_to_completion(cmd, w);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status.code, 0);
    // Answered by the server when one runs, else by the bridge itself: the same line.
    EXPECT_EQ(out->stdout_text(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    EXPECT_EQ(out->stderr_text(), "");
    EXPECT_FALSE(fs::exists(box.app_dir())) << "the bridge mode must not start the application";
}

TEST(StartModes, CursorWatchdogRestoresWhenTheParentDies) {
    Sandbox box;
    fs::create_directories(box.root / "with space");
    const auto marker = box.root / "with space" / "vfx_cursor_watchdog.flag";
    spit(marker, "1");
    auto parent = platform::spawn(platform::Command("sleep", {"30"}));
    ASSERT_TRUE(parent.has_value());
    auto watchdog = start_watchdog(box, {"--cursor-watchdog", std::to_string(parent->pid()), marker.string(),
                                         "--icons-watchdog", "1", "nothing"});
    ASSERT_TRUE(watchdog.has_value());
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(fs::exists(marker)) << "nothing is restored while the parent lives";
    EXPECT_FALSE(watchdog->try_wait().value().has_value());
    const auto killed_at = std::chrono::steady_clock::now();
    parent->kill_group();
    auto out = watchdog_end(*watchdog, killed_at, 2s);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(out->stderr_text().find("system cursors reloaded"), std::string::npos) << out->stderr_text();
    EXPECT_EQ(out->stderr_text().find("desktop icon list"), std::string::npos) << "only the cursor watchdog runs";
    EXPECT_FALSE(fs::exists(box.app_dir() / "settings.json")) << "a watchdog reads and writes no settings";
}

TEST(StartModes, WatchdogCases) {
    Sandbox box;
    auto gone = platform::spawn(platform::Command("true"));
    ASSERT_TRUE(gone.has_value());
    const auto gone_pid = gone->pid();
    ASSERT_TRUE(gone->wait_for(5s).value().has_value());  // reaped: the id names no process now

    struct Case {
        std::string name;
        std::vector<std::string> args;  // "{marker}" replaced
        bool marker_before;
        bool marker_after;
        std::string output;  // expected in the output ("" = nothing restored)
    };
    const std::vector<Case> cases = {
        {"parent already gone", {"--icons-watchdog", std::to_string(gone_pid), "{marker}"}, true, false,
         "desktop icon list shown"},
        {"no pid", {"--cursor-watchdog"}, true, true, ""},
        {"pid 0", {"--cursor-watchdog", "0", "{marker}"}, true, true, ""},
        {"unparsable pid", {"--cursor-watchdog", "12x", "{marker}"}, true, true, ""},
        {"no marker", {"--cursor-watchdog", std::to_string(gone_pid)}, false, false, ""},
    };
    for (const auto& c : cases) {
        const auto marker = box.root / ("marker_" + std::to_string(&c - cases.data()));
        if (c.marker_before) spit(marker, "{\"hidden\":true}");
        std::vector<std::string> args;
        for (auto a : c.args) args.push_back(a == "{marker}" ? marker.string() : a);
        const auto t0 = std::chrono::steady_clock::now();
        auto out = box.run(kVelkaro, args, 5s);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.name;
        EXPECT_EQ(out.status.code, 0) << c.name;
        EXPECT_EQ(fs::exists(marker), c.marker_after) << c.name;
        const auto text = out.stdout_text() + out.stderr_text();
        if (c.output.empty()) {
            EXPECT_EQ(text.find("stand-in"), std::string::npos) << c.name << ": " << text;
        } else {
            EXPECT_NE(text.find(c.output), std::string::npos) << c.name << ": " << text;
        }
    }
}

TEST(StartModes, WatchdogIsStartedWithAnArgumentVector) {
    Sandbox box;
    const auto folder = box.root / "we\"ird & 100% ^dir";
    fs::create_directories(folder);
    const auto marker = folder / "vfx cursor.flag";
    spit(marker, "1");
    auto pid = app::spawn_watchdog(kVelkaro, app::CURSOR_WATCHDOG_SWITCH, marker);
    ASSERT_TRUE(pid.has_value()) << pid.error().message;
    std::this_thread::sleep_for(100ms);
    std::string cmdline = slurp(fs::path("/proc") / std::to_string(*pid) / "cmdline");
    std::vector<std::string> argv;
    for (std::size_t start = 0, end; start < cmdline.size(); start = end + 1) {
        end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        argv.push_back(cmdline.substr(start, end - start));
    }
    EXPECT_EQ(argv, (std::vector<std::string>{kVelkaro.string(), "--cursor-watchdog", std::to_string(::getpid()),
                                              marker.string()}));
    // Our process lives on, so the watchdog waits; the marker going away ends it unrestored.
    EXPECT_TRUE(platform::process_running(*pid));
    fs::remove(marker);
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (platform::process_running(*pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(platform::process_running(*pid));
}

TEST(StartModes, WatchdogEndsWithoutRestoringWhenTheMarkerGoes) {
    Sandbox box;
    const auto marker = box.root / "desktop_icons_hidden.json";
    spit(marker, "{\"hidden\":true}");
    auto watchdog = start_watchdog(box, {"--icons-watchdog", std::to_string(::getpid()), marker.string()});
    ASSERT_TRUE(watchdog.has_value());
    std::this_thread::sleep_for(300ms);
    fs::remove(marker);
    const auto removed_at = std::chrono::steady_clock::now();
    auto out = watchdog_end(*watchdog, removed_at, 1s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((out->stdout_text() + out->stderr_text()).find("stand-in"), std::string::npos);
}

TEST(StartModes, DesktopApplicationAnswersPagesAndQuitsCleanly) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    spit(box.app_dir() / "settings.json", R"({"zeta":1,"disableGpu":true,"alpha":[1,2]})");
    auto app = box.start({});

    // The settings window can be closed (it is destroyed) and opened again by a page.
    EXPECT_EQ(box.page({"--window", "background", "call", "open_settings_window"}).status.code, 0);
    EXPECT_EQ(box.page({"call", "get_daily_mode_status"}).status.code, 0);

    // The default recordings folder is made at the start, before any recording.
    EXPECT_TRUE(fs::is_directory(box.recordings()));

    // Daily mode is switched on at every ordinary start.
    auto status = box.page({"call", "get_daily_mode_status"});
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(reply_of(status), true);
    EXPECT_EQ(box.page({"--window", "daily", "call", "get_daily_mode_status"}).status.code, 0);

    auto unknown = box.page({"call", "Log"});
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_NE(unknown.stderr_text().find("Command Log not found"), std::string::npos);

    // A module's asynchronous command through the whole stack, and its argument errors.
    auto parsed = box.page({"call", "director_parse_json", R"({"payload":{"raw":"{\"a\": 1}"}})"});
    EXPECT_EQ(parsed.status.code, 0) << parsed.stderr_text();
    EXPECT_EQ(reply_of(parsed), (Json{{"a", 1}}));
    auto missing = box.page({"call", "director_parse_json", "{}"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_NE(missing.stderr_text().find("invalid args `payload` for command `director_parse_json`: command "
                                         "director_parse_json missing required key payload"),
              std::string::npos)
        << missing.stderr_text();

    // Commands of a module linked into the program are registered at start.
    for (const char* command :
         {"get_deadzone_state", "is_vfx_overlay_active", "get_saved_settings", "set_tray_recording_state",
          "get_recording_base_path"}) {
        auto out = box.page({"call", command});
        EXPECT_EQ(out.stderr_text().find("not found"), std::string::npos) << command << ": " << out.stderr_text();
    }

    // exit_app outside one-shot mode only removes a runner window: the program goes on.
    auto exit_reply = box.page({"call", "exit_app"});
    EXPECT_EQ(exit_reply.status.code, 0);
    EXPECT_EQ(reply_of(exit_reply), nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(app.try_wait().value().has_value());

    auto background = box.page({"--window", "background", "call", "get_daily_mode_status"});
    EXPECT_EQ(background.status.code, 0) << "the background window exists";

    // A change right before the quit still reaches the disk (the writer would wait 250 ms).
    auto changed = box.page({"call", "update_settings", R"({"payload":{"language":"en","alpha":"x"}})"});
    EXPECT_EQ(changed.status.code, 0) << changed.stderr_text();
    ASSERT_NO_FATAL_FAILURE(expect_quits_cleanly(app));
    EXPECT_EQ(slurp(box.app_dir() / "settings.json"),
              "{\n  \"zeta\": 1,\n  \"disableGpu\": true,\n  \"alpha\": \"x\",\n  \"language\": \"en\"\n}");
    const auto log = box.log();
    EXPECT_NE(log.find("[WebView2] browser args: --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                       "--autoplay-policy=no-user-gesture-required --disable-gpu"),
              std::string::npos);
    EXPECT_NE(log.find("[Settings] settings.json written in"), std::string::npos);
}

TEST(StartModes, BrokenSettingsStartEmptyAndAreKept) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    spit(box.app_dir() / "settings.json", "{\"disableGpu\": tru");
    auto app = box.start({});
    app.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(app).has_value());
    EXPECT_EQ(slurp(box.app_dir() / "settings.json"), "{}");
    EXPECT_EQ(slurp(box.app_dir() / "settings.json.broken"), "{\"disableGpu\": tru");
    EXPECT_EQ(box.log().find("--disable-gpu"), std::string::npos);
}

// The data folder and the log name the person's recordings and hold their settings: the
// program's own, whether it makes them or finds them left open by an earlier run.
TEST(StartModes, TheDataFolderAndTheLogAreTheOwnersAlone) {
    const mode_t old_umask = ::umask(022);
    auto mode_of = [](const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    for (const bool earlier_run : {false, true}) {
        Sandbox box;
        if (earlier_run) {
            fs::create_directories(box.app_dir());
            spit(box.log_file(), "[earlier] line\n");
            ::chmod(box.app_dir().c_str(), 0755);
            ::chmod(box.log_file().c_str(), 0644);
        }
        auto app = box.start({});
        expect_quits_cleanly(app);  // at once: a quit in the middle of the start ends cleanly too
        EXPECT_EQ(mode_of(box.app_dir()), 0700) << (earlier_run ? "found open" : "made");
        EXPECT_EQ(mode_of(box.log_file()), 0600) << (earlier_run ? "found open" : "made");
        EXPECT_NE(box.log().find("[App] shell: headless"), std::string::npos);
    }
    ::umask(old_umask);
}

// A settings file the program cannot read is left exactly as it was through a start, a
// change a page asks for (refused with the reason) and a quit. Over the size limit stands
// in for "no permission" (the tests run as root, who may read anything).
TEST(StartModes, AnUnreadableSettingsFileSurvivesAStartAndAQuit) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    const auto settings = box.app_dir() / "settings.json";
    spit(settings, R"({"language":"en","disableGpu":true)");
    fs::resize_file(settings, kJsonDefaultMaxBytes + 1);  // sparse
    struct stat before {};
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);

    auto app = box.start({});
    auto changed = box.page({"call", "update_settings", R"({"payload":{"language":"fr"}})"});
    EXPECT_EQ(changed.status.code, 1);
    EXPECT_NE(changed.stderr_text().find("settings.json could not be read at start"), std::string::npos)
        << changed.stderr_text();
    ASSERT_NO_FATAL_FAILURE(expect_quits_cleanly(app));

    struct stat after {};
    ASSERT_EQ(::stat(settings.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "settings.json was replaced";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(settings, std::ios::binary);
    std::string head(34, '\0');
    in.read(head.data(), 34);
    EXPECT_EQ(head, R"({"language":"en","disableGpu":true)");
    EXPECT_FALSE(fs::exists(settings.string() + ".broken"));
    EXPECT_EQ(box.log().find("old file kept as"), std::string::npos);
}

namespace {
// A recording of `seconds` at 720p with a tone, as a person would export it.
void make_recording(const fs::path& video, int seconds, std::chrono::seconds timeout) {
    platform::WaitOptions w;
    w.timeout = timeout;
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
                                     "sine=frequency=500:sample_rate=48000:duration=" + std::to_string(seconds), "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()}),
        w);
    ASSERT_TRUE(made && made->status.success());
}
}  // namespace

// An export killed mid-way leaves half-written files beside its recording; the next start
// removes them (and only them).
TEST(StartModes, AnExportKilledMidWayLeavesNothingAfterTheNextStart) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    const auto folder = box.recordings();
    fs::create_directories(folder);
    const auto video = folder / "rec.mp4";
    ASSERT_NO_FATAL_FAILURE(make_recording(video, 30, 60s));
    spit(folder / "rec_zoom_1.mp4", "an earlier finished export");
    auto program_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "rec.mp4") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    auto app = box.start({});
    auto started = box.start_export(video, Json{{"aspect", "16:9"}});
    ASSERT_EQ(started.status.code, 0) << started.stderr_text();
    // Killed once the export has files of its own beside the recording.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (program_files().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_GE(program_files().size(), 2u) << "the export never started writing";
    std::this_thread::sleep_for(300ms);
    app.signal_group(SIGKILL);
    ASSERT_TRUE(wait_exit(app).has_value());
    std::string left;
    for (const auto& n : program_files()) left += n + " ";
    EXPECT_GE(program_files().size(), 2u) << "nothing half-written to clean up: " << left;

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    const auto swept_until = std::chrono::steady_clock::now() + 10s;
    while (program_files() != std::vector<std::string>{"rec_zoom_1.mp4"} && std::chrono::steady_clock::now() < swept_until)
        std::this_thread::sleep_for(50ms);
    left.clear();
    for (const auto& n : program_files()) left += n + " ";
    EXPECT_EQ(program_files(), std::vector<std::string>{"rec_zoom_1.mp4"}) << "left after the next start: " << left;
    EXPECT_EQ(slurp(folder / "rec_zoom_1.mp4"), "an earlier finished export");
    again.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(again).has_value());
}

// Music picked in the open dialog for a project, the project saved, the program ended and
// started again: the music was refused until the project is opened, then the export reads
// it into the film; a file the page names that nobody chose stays refused. The library
// lists the project beside its recording, and the finished film as a film.
TEST(ProjectAcrossRuns, MusicChosenBeforeARestartIsInTheFilmAfterIt) {
    Sandbox box;
    const auto folder = box.recordings();
    fs::create_directories(folder);
    fs::create_directories(box.root / "Music");
    const auto video = folder / "Recording 1.mp4";
    const auto music = box.root / "Music" / "music.wav";
    const auto unchosen = box.root / "Music" / "other.wav";
    const auto make = [](std::vector<std::string> args) {
        platform::WaitOptions w;
        w.timeout = 60s;
        args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
        auto made = platform::run_to_completion(platform::Command("ffmpeg", std::move(args)), w);
        return made && made->status.success();
    };
    // A still desktop with a small thing moving on it, and no sound of its own.
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "color=c=0x2b2b33:s=1280x720:r=30:d=4,drawbox=x=200+100*t:y=300:w=24:h=24:c=white:t=fill",
                      "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt", "yuv420p", video.string()}));
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", music.string()}));
    ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=6", unchosen.string()}));
    const auto project = folder / "Recording 1.velkaro";
    const auto project_text = [&](const fs::path& bed) {
        return Json{{"version", 2}, {"sourcePath", video.string()}, {"duration", 4.0}, {"bed", {{"path", bed.string()}, {"volume", 1.0}}}}.dump();
    };
    const auto readable = [&](const fs::path& file) {
        auto r = box.call("settings", "probe_audio_durations", Json{{"paths", {file.string()}}});
        return r ? std::string("<ok>") : r.error().message;
    };

    auto app = box.start({});
    ASSERT_EQ(box.page({"--window", "settings", "answer-dialog", music.string()}).status.code, 0);
    auto picked = box.call("settings", "plugin:dialog|open", Json{{"options", {{"title", "Choose music"}}}});
    ASSERT_TRUE(picked) << picked.error().message;
    ASSERT_EQ(*picked, Json(music.string()));
    ASSERT_TRUE(box.call("settings", "save_velkaro_project", Json{{"path", project.string()}, {"data", project_text(music)}}));
    EXPECT_EQ(readable(music), "<ok>");
    app.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(app).has_value());

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    EXPECT_NE(readable(music).find("is outside the folders"), std::string::npos) << readable(music);
    auto loaded = box.call("settings", "load_velkaro_project", Json{{"path", project.string()}});
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(readable(music), "<ok>");
    EXPECT_NE(readable(unchosen), "<ok>");

    // The export of the project, with its music.
    const auto made = export_to_its_end(box, video, Json{{"aspect", "16:9"}, {"bgmPath", music.string()}, {"bgmVolume", 1.0}});
    ASSERT_TRUE(made);
    const fs::path film = *made;
    ASSERT_TRUE(fs::exists(film));
    // The film's sound is the music (the recording has none): loud, not silence.
    const auto level = export_quality::mean_volume("ffmpeg", film.string());
    ASSERT_TRUE(level) << "the film's sound cannot be measured";
    EXPECT_GT(*level, -30.0);

    // The library: the project with the recording it belongs to, the film as a film.
    auto listed = box.call("settings", "recent_projects", Json{{"dir", folder.string()}, {"limit", 20}});
    ASSERT_TRUE(listed) << listed.error().message;
    std::map<std::string, std::pair<std::string, Json>> got;
    for (const auto& e : *listed) got[e["path"].get<std::string>()] = {e["kind"].get<std::string>(), e["source"]};
    EXPECT_EQ(got[project.string()], (std::pair<std::string, Json>{"project", video.string()})) << listed->dump();
    EXPECT_EQ(got[film.string()], (std::pair<std::string, Json>{"film", video.string()})) << listed->dump();
}

// An export killed while its cards are inserted (the joined cut moved aside, the film's
// name claimed, temporary files in use): after the next start nothing of that export is
// left, neither beside the recording nor in the temporary folder.
TEST(StartModes, AnExportKilledWhileItsCardsAreInsertedLeavesNothingAfterTheNextStart) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    const fs::path tmp = box.root / "tmp";
    fs::create_directories(tmp);
    box.extra_env.push_back({"TMPDIR", tmp.string()});
    const auto folder = box.recordings();
    fs::create_directories(folder);
    const auto video = folder / "rec.mp4";
    const auto card = folder / "card.png";
    {
        ASSERT_NO_FATAL_FAILURE(make_recording(video, 40, 120s));
        platform::WaitOptions w;
        w.timeout = 120s;
        auto drawn = platform::run_to_completion(
            platform::Command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=1280x720:d=1",
                                         "-frames:v", "1", card.string()}),
            w);
        ASSERT_TRUE(drawn && drawn->status.success());
    }
    const std::set<std::string> before = {"rec.mp4", "card.png"};
    auto program_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (!before.contains(e.path().filename().string())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp))
            if (e.is_regular_file() && e.path().filename().string().starts_with("velkaro_")) names.push_back(e.path().filename().string());
        return names;
    };
    auto listed = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += n + " ";
        return out;
    };

    auto app = box.start({});
    const Json args = {{"aspect", "16:9"},
                       {"smartZoom", false},
                       {"trimSegments", Json::parse("[[0,15],[17,40]]")},
                       {"inserts", Json::array({{{"image_path", card.string()}, {"time", 6.0}, {"duration", 2.0}},
                                                {{"image_path", card.string()}, {"time", 20.0}, {"duration", 2.0}}})},
                       {"reveal", false}};
    auto started = box.start_export(video, args);
    ASSERT_EQ(started.status.code, 0) << started.stderr_text();
    // Killed once the cards' pass has moved the joined cut aside.
    const auto until = std::chrono::steady_clock::now() + 90s;
    bool inserting = false;
    // (the export's intermediates live in its own working folder beside the recording)
    auto cut_aside = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().starts_with(".velkaro_exportwork_") && fs::exists(e.path() / "rec_stitched_insert_in.mp4", ec))
                return true;
        return fs::exists(folder / "rec_stitched_insert_in.mp4", ec);
    };
    while (!inserting && std::chrono::steady_clock::now() < until) {
        inserting = cut_aside();
        if (!inserting) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(inserting) << "the export never reached its cards: " << listed(program_files());
    std::this_thread::sleep_for(150ms);
    app.signal_group(SIGKILL);
    ASSERT_TRUE(wait_exit(app).has_value());
    EXPECT_FALSE(program_files().empty());

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    const auto swept_until = std::chrono::steady_clock::now() + 10s;
    while ((!program_files().empty() || !temporaries().empty()) && std::chrono::steady_clock::now() < swept_until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(program_files(), std::vector<std::string>{}) << "left beside the recording: " << listed(program_files());
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "left in the temporary folder: " << listed(temporaries());
    again.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(again).has_value());
}

// Saves killed half-way (three pages saving one project, the program killed again and
// again): the project always reads, and the next start leaves no save's temporary file
// beside it.
TEST(StartModes, SavesKilledHalfWayLeaveNoTemporaryFilesAfterTheNextStart) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    const auto project = box.app_dir() / "talk.velkaro";
    const std::string text = R"({"sourcePath":"/v.mp4","note":")" + std::string(24u << 20, 'x') + "\"}";
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(box.app_dir()))
            if (e.path().filename().string().starts_with(".velkaro_save_")) names.push_back(e.path().filename().string());
        return names;
    };
    const std::string request = "{\"page\":\"settings\"}\n" +
                                Json{{"id", 1}, {"cmd", "save_velkaro_project"}, {"args", {{"path", project.string()}, {"data", text}}}}.dump() +
                                "\n";
    bool left_some = false;
    for (int round = 0; round < 5 && !left_some; ++round) {
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        auto app = box.start({});
        std::vector<std::thread> clients;
        std::atomic<bool> stop{false};
        for (int c = 0; c < 3; ++c)
            clients.emplace_back([&] {
                while (!stop) {
                    auto fd = platform::detail::connect_local(box.runtime / "velkaro" / "pages.sock");
                    if (!fd || !platform::detail::write_all(fd->get(), request)) return;
                    pollfd p{fd->get(), POLLIN, 0};
                    (void)::poll(&p, 1, 5000);
                }
            });
        // Killed while a save's temporary file is there.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (temporaries().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        app.signal_group(SIGKILL);
        (void)wait_exit(app);
        stop = true;
        for (auto& t : clients) t.join();
        left_some = !temporaries().empty();
    }
    ASSERT_TRUE(left_some) << "no save was ever caught half-way";
    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    if (fs::exists(project)) EXPECT_TRUE(parse_json(slurp(project), {.max_bytes = 64u << 20}).has_value());
    again.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(again).has_value());
}

// A FIFO named to each reader of a file a page names is refused at once (the open never
// waits for a writer), and the UI thread and the workers go on answering.
TEST(StartModes, AFifoNamedToEachReaderIsRefusedAtOnce) {
    Sandbox box;
    fs::create_directories(box.app_dir());
    auto app = box.start({});
    const struct {
        const char* command;
        const char* name;
        const char* key;
    } readers[] = {
        {"read_text_file_head", "pipe.log", "path"},   {"read_subtitle_file", "pipe.srt", "path"},
        {"load_velkaro_project", "pipe.velkaro", "path"}, {"open_project_file", "pipe2.velkaro", "path"},
        {"probe_media_duration", "pipe.mp4", "path"},  {"extract_thumbs", "pipe2.mp4", "videoPath"},
    };
    for (const auto& r : readers) {
        const auto fifo = box.app_dir() / r.name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Json args = {{r.key, fifo.string()}, {"maxLines", 3}, {"times", {0}}};
        const auto start = std::chrono::steady_clock::now();
        auto out = box.page({"call", r.command, args.dump()});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(out.status.code, 1) << r.command << ": " << out.stderr_text();
        EXPECT_TRUE(out.stderr_text().find("is a FIFO") != std::string::npos ||
                    out.stderr_text().find("not a regular file") != std::string::npos)
            << r.command << ": " << out.stderr_text();
        EXPECT_LT(took, 2s) << r.command;
        EXPECT_EQ(box.page({"call", "get_daily_mode_status"}).status.code, 0) << "after " << r.command;
    }
    expect_quits_cleanly(app);
}

// JSON nested 200,000 deep from every way in: the page bridge, settings.json at start, a
// project and an input log loaded through their commands. Each is refused with its error
// (it used to end the program) and the program keeps answering.
TEST(StartModes, DeeplyNestedInputIsRefusedAndTheProgramGoesOn) {
    Sandbox box;
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    fs::create_directories(box.app_dir());
    const std::string broken_settings = R"({"language":"en","x":)" + deep + "}";
    spit(box.app_dir() / "settings.json", broken_settings);
    auto app = box.start({});
    auto saved = box.page({"call", "get_saved_settings"});
    EXPECT_EQ(saved.status.code, 0) << saved.stderr_text();
    EXPECT_EQ(reply_of(saved), Json::object());
    EXPECT_EQ(slurp(box.app_dir() / "settings.json.broken"), broken_settings);
    EXPECT_NE(box.log().find("settings file nested deeper than 512 levels"), std::string::npos);

    // Over the page bridge itself (too long for a command-line argument of velkaro-page).
    auto fd = platform::detail::connect_local(box.runtime / "velkaro" / "pages.sock");
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_TRUE(platform::detail::write_all(fd->get(), "{\"page\":\"settings\"}\n{\"id\":4,\"cmd\":\"log\",\"args\":{\"payload\":" +
                                                           deep + "}}\n"));
    // The answer, past any event line sent to the page meanwhile.
    std::string got, answer;
    while (answer.empty()) {
        if (auto nl = got.find('\n'); nl != std::string::npos) {
            std::string line = got.substr(0, nl);
            got.erase(0, nl + 1);
            if (!line.starts_with("{\"event\"")) answer = line;
            continue;
        }
        pollfd p{fd->get(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0) << "no answer to the deep request";
        char buf[4096];
        const ssize_t n = ::read(fd->get(), buf, sizeof buf);
        ASSERT_GT(n, 0) << "the bridge closed the connection";
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(parse_json(answer).value(),
              (Json{{"id", 4}, {"error", "bad request line: request line nested deeper than 512 levels"}}));
    EXPECT_EQ(box.page({"call", "get_daily_mode_status"}).status.code, 0);

    // A project: the load answers with the reader's error.
    const auto project = box.app_dir() / "Deep.velkaro";
    spit(project, R"({"clips":)" + deep + "}");
    auto loaded = box.page({"call", "load_velkaro_project", Json{{"path", project.string()}}.dump()});
    EXPECT_EQ(loaded.status.code, 1);
    EXPECT_NE(loaded.stderr_text().find("Failed to load project: project file nested deeper than 512 levels"),
              std::string::npos)
        << loaded.stderr_text();

    // An input log: neither the strict nor the salvage read finds an event in it.
    fs::create_directories(box.recordings());
    const auto video = box.recordings() / "rec.mp4";
    spit(video, "");
    spit(box.recordings() / "rec_mouse.json", "[" + deep + "]");
    auto times = box.page({"call", "get_interaction_times", Json{{"videoPath", video.string()}}.dump()});
    EXPECT_EQ(times.status.code, 1);
    EXPECT_NE(times.stderr_text().find("Parse: "), std::string::npos) << times.stderr_text();

    EXPECT_EQ(box.page({"call", "get_daily_mode_status"}).status.code, 0);
    EXPECT_FALSE(app.try_wait().value().has_value()) << "the program ended";
    expect_quits_cleanly(app);
}

namespace {

// A still desktop with a small thing moving on it, at a low bitrate, and its project.
struct ExportMaterial {
    fs::path video, project, broken, unnamed, unsaved, out;
};

ExportMaterial make_export_material(const Sandbox& box) {
    ExportMaterial m;
    const auto folder = box.recordings();
    fs::create_directories(folder);
    fs::create_directories(box.root / "exports");
    m.video = folder / "Recording 1.mp4";
    platform::WaitOptions w;
    w.timeout = 60s;
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0x2b2b33:s=1280x720:r=30:d=3,drawbox=x=200+100*t:y=300:w=24:h=24:c=white:t=fill",
                                     "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt", "yuv420p",
                                     m.video.string()}),
        w);
    EXPECT_TRUE(made && made->status.success());
    m.project = folder / "Recording 1.velkaro";
    spit(m.project, Json{{"version", 2}, {"sourcePath", m.video.string()}, {"duration", 3.0}}.dump());
    // Cut off in the middle, as a full disk or a killed save leaves it.
    m.broken = folder / "Broken.velkaro";
    spit(m.broken, R"({"version": 2, "sourcePath": ")" + m.video.string());
    m.unnamed = folder / "Unnamed.velkaro";
    spit(m.unnamed, R"({"version": 2})");
    // An edit saved by an editor that did not keep the export request with it.
    m.unsaved = folder / "Older.velkaro";
    spit(m.unsaved, Json{{"version", 1}, {"sourcePath", m.video.string()}, {"kept", Json::parse("[[0, 1.5]]")},
                         {"exportOptions", {{"chapterBar", false}}}}.dump());
    m.out = box.root / "exports" / "film.mp4";
    return m;
}

std::string video_codec(const fs::path& file) {
    platform::WaitOptions w;
    w.timeout = 30s;
    auto out = platform::run_to_completion(
        platform::Command("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                                      "default=nw=1:nk=1", file.string()}),
        w);
    return out ? out->stdout_text() : std::string();
}

// One headless export of a project and what it must end with: its exit code and what it
// says (on stdout for a film, on stderr for a failure).
struct HeadlessCase {
    fs::path project;
    int code;
    std::string said;
};

// Runs each case as `velkaro --headless-export`: the film exists exactly when the case says it
// succeeded, and the last film made is an H.264 film.
void expect_headless_exports(Sandbox& box, const ExportMaterial& m, const std::vector<HeadlessCase>& cases) {
    for (const auto& c : cases) {
        auto out = box.run(kVelkaro, {"--headless-export", c.project.string(), "--out", m.out.string()}, 120s);
        // How the run ended, for every message: a run cut off at the time-out says so.
        const std::string ended = c.project.string() + ": " + out.status.describe() + (out.timed_out ? " (timed out)" : "");
        EXPECT_EQ(out.status.code, c.code) << ended << "\n" << out.stderr_text();
        const std::string said = c.code == 0 ? out.stdout_text() : out.stderr_text();
        EXPECT_NE(said.find(c.said), std::string::npos) << ended << "\nsaid: " << said << "\nstderr: " << out.stderr_text();
        EXPECT_EQ(fs::exists(m.out), c.code == 0) << ended;
    }
    EXPECT_EQ(video_codec(m.out), "h264\n") << box.log();
}

}  // namespace

// A one-shot export under the headless shell (no page can load there): the film, or the
// cause, and the exit status says which.
TEST(StartModes, AHeadlessExportExportsWithoutAPageAndExitsWithItsOutcome) {
    Sandbox box;
    const auto m = make_export_material(box);
    expect_headless_exports(box, m,
                            {
                                {m.broken, 1, "Failed to load project"},
                                {m.unnamed, 1, "names no recording"},
                                {m.unsaved, 1, "open it in the editor and save it"},
                                {box.root / "gone.velkaro", 1, "gone.velkaro"},
                                {m.project, 0, m.out.string() + "\n"},
                            });
}

// The same export handed to a running instance: the second launch waits for the running
// instance's outcome and ends with its status; the instance runs on.
TEST(SingleInstance, AHandedOverHeadlessExportEndsWithTheRunningInstancesOutcome) {
    Sandbox box;
    const auto m = make_export_material(box);
    auto app = box.start({});
    expect_headless_exports(box, m,
                            {
                                {m.broken, 1, "Failed to load project"},
                                {m.unnamed, 1, "names no recording"},
                                {m.project, 0, m.out.string() + "\n"},
                            });
    EXPECT_FALSE(app.try_wait().value().has_value()) << "the running instance ended";
    expect_quits_cleanly(app);
}

TEST(StartModes, SceneEvalServesItsManifest) {
    Sandbox box;
    const auto manifest = box.root / "scene manifest.json";
    spit(manifest, "{\"scenes\": [\"intro\"]}\n");
    auto app = box.start({"--scene-eval", manifest.string(), "--headless-export", "/tmp/p.velkaro"}, "scene-eval");
    auto job = box.page({"--window", "scene-eval", "call", "get_scene_eval_job"});
    ASSERT_EQ(job.status.code, 0) << job.stderr_text();
    EXPECT_EQ(reply_of(job), "{\"scenes\": [\"intro\"]}\n");
    auto runner = box.page({"--window", "headless-export", "call", "get_headless_job"});
    EXPECT_EQ(runner.status.code, 2) << "with a manifest only the scene-evaluation window opens";
    EXPECT_EQ(box.page({"--window", "scene-eval", "call", "exit_app"}).status.code, 0);
    expect_clean_exit(app);
}

TEST(StartModes, ProjectOnTheCommandLineIsOpenedAtStart) {
    Sandbox box;
    const auto project = box.root / "Demo.VELKARO";
    spit(project, "{}");
    auto app = box.start({project.string()});
    EXPECT_TRUE(box.wait_for_log("[ColdStart] open .velkaro project: " + project.string()));
    EXPECT_TRUE(box.wait_for_window("zoom-export")) << "the project opens in the editor window";
    app.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(app).has_value());
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsOver) {
    Sandbox box;
    auto app = box.start({});
    const auto project = box.root / "p.velkaro";
    spit(project, "{}");

    // Record toggle: the pages hear it through the background window.
    auto listen = start_listener(
        box, {"--window", "background", "listen", "toggle-screen-record", "--count", "1", "--timeout", "5"});
    auto second = box.run(kVelkaro, {"--record-toggle", project.string()});
    EXPECT_EQ(second.status.code, 0);
    platform::WaitOptions w;
    w.timeout = 10s;
    auto heard = listen->wait_with_output(w);
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->status.code, 0);
    EXPECT_EQ(heard->stdout_text(), "{\"event\":\"toggle-screen-record\",\"payload\":null}\n");
    EXPECT_TRUE(box.wait_for_log("[SingleInstance] record-toggle request received by running instance"));
    EXPECT_EQ(box.log().find("[SingleInstance] open .velkaro project"), std::string::npos)
        << "only the first matching request is acted on";

    // Demo page: the settings window is asked to navigate.
    listen = start_listener(box, {"--window", "settings", "listen", "demo-navigate", "--count", "1", "--timeout", "5"});
    EXPECT_EQ(box.run(kVelkaro, {"--demo-state", "page=audio"}).status.code, 0);
    heard = listen->wait_with_output(w);
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->stdout_text(), "{\"event\":\"demo-navigate\",\"payload\":\"audio\"}\n");

    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "[SingleInstance] Another instance tried to start — blocked"},
        {{"--demo-state", "sch"}, "[SingleInstance] demo-state: unknown key sch"},
        {{"--demo-state", "scheme=scheme_builtin_gaming_red"},
         "[SingleInstance] demo-state scheme=scheme_builtin_gaming_red ok=true"},  // the built-in scheme is installed at start
        {{"--open-editor", "/v/a b.mp4", "--offset", "-1500"}, "[SingleInstance] open-editor: /v/a b.mp4 offset=-1500ms"},
        {{project.string()}, "[SingleInstance] open .velkaro project: " + project.string()},
    };
    for (const auto& c : cases) {
        auto out = box.run(kVelkaro, c.args);
        EXPECT_EQ(out.status.code, 0);
        EXPECT_TRUE(box.wait_for_log(c.line)) << c.line;
    }
    // A headless export waits for its outcome: this project names no recording.
    auto exported = box.run(kVelkaro, {"--headless-export", project.string(), "--out", "/tmp/o.mp4"});
    EXPECT_EQ(exported.status.code, 1);
    EXPECT_NE(exported.stderr_text().find("names no recording"), std::string::npos) << exported.stderr_text();
    EXPECT_TRUE(box.wait_for_log("[SingleInstance] headless-export request received by running instance"));
    EXPECT_FALSE(app.try_wait().value().has_value());

    expect_quits_cleanly(app);
}

namespace {

// Whether an argument of this name carries a path (the test's own list, kept apart from
// the rule's so that a name the rule forgets shows here).
bool path_argument(std::string_view name) {
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "defaultpath" || n.ends_with("command") || n.ends_with("data")) return false;
    for (const char* part : {"path", "file", "folder", "dir", "video", "image", "source", "recording", "project", "dest"})
        if (n.find(part) != std::string::npos && !n.ends_with("name") && !n.ends_with("url") && !n.ends_with("id") &&
            !n.ends_with("ms") && !n.ends_with("s_count"))
            return true;
    return n == "savedir" || n == "output_path";
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The path arguments of each command, read where its handler is registered (the text
// from its registration to the next one) and where the pages call it (the wrappers'
// parameters in the command catalogue): the string literals that name a path. A handler
// that reads an "options" or "payload" record gets the record's usual path fields too.
std::map<std::string, std::set<std::string>> path_arguments_of(const std::vector<std::string>& names) {
    const fs::path src = fs::path(VELKARO_SOURCE_DIR) / "src";
    const fs::path web = fs::path(VELKARO_SOURCE_DIR) / "web" / "src" / "kit" / "commands";
    const Regex registration = velkaro::test::regex(
        R"re((?:add|register_command|must)[[:space:]]*\([[:space:]]*\{?[[:space:]]*cmd::([a-z0-9_]+)|)re"
        R"re(\{[[:space:]]*cmd::([a-z0-9_]+)[[:space:]]*,[[:space:]]*(?:app::)?CommandKind)re");
    const Regex literal = velkaro::test::regex(R"re("([A-Za-z_][A-Za-z0-9_]*)")re");
    const Regex word = velkaro::test::regex(R"re(([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*(?::|,|$))re");
    const std::set<std::string> wanted(names.begin(), names.end());
    std::map<std::string, std::set<std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string text = read_text(entry.path());
        std::vector<std::pair<std::size_t, std::string>> marks;
        for (const auto& m : registration.find_all(text)) {
            const auto name = m.group(1) ? m.group(1) : m.group(2);
            marks.emplace_back(m.start, std::string(*name));
        }
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (!wanted.contains(marks[i].second)) continue;
            const std::size_t from = marks[i].first;
            const std::size_t to = i + 1 < marks.size() ? marks[i + 1].first : std::min(text.size(), from + 3000);
            const std::string block = text.substr(from, to - from);
            auto& args = out[marks[i].second];
            for (const std::string& key : velkaro::test::captures(literal, block)) {
                if (key == marks[i].second) continue;
                if (path_argument(key)) args.insert(key);
                if (marks[i].second == "update_settings") {
                    // The settings are a stored document; the one path in them the rule
                    // trusts is the recordings folder.
                    if (key == "payload") args.insert("payload.recordingSavePath");
                } else if (key == "options" || key == "payload") {
                    for (const char* inner : {"path", "videoPath", "output_path", "outputPath"}) args.insert(key + "." + inner);
                }
            }
        }
    }
    // The pages' side: the parameters of each command's wrappers in the catalogue they are
    // generated from, and the record a shaped wrapper hands to its call.
    const auto catalogue = parse_json(read_text(fs::path(VELKARO_SOURCE_DIR) / "src/kernel/commands.json"));
    EXPECT_TRUE(catalogue) << "src/kernel/commands.json does not read";
    const Regex call = velkaro::test::regex(R"re(call\([[:space:]]*\{([^}]*)\})re");
    auto note_words = [&](const std::string& name, const std::string& fields) {
        for (const std::string& w : velkaro::test::captures(word, fields))
            if (path_argument(w)) out[name].insert(w);
    };
    for (const auto& c : catalogue ? (*catalogue)["commands"] : Json::array()) {
        const std::string name = c.value("name", "");
        if (!wanted.contains(name) || !c.contains("page")) continue;
        for (const auto& w : c["page"]) {
            if (w.value("shaped", false)) {
                const std::string text = read_text(web / "shaped" / (w.value("in", "") + ".js"));
                const std::string head = "export const " + w.value("js", "") + " = ";
                const auto from = text.find(head);
                if (from == std::string::npos) continue;
                const auto to = text.find("export const ", from + head.size());
                const std::string block = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
                for (const std::string& fields : velkaro::test::captures(call, block)) note_words(name, fields);
                continue;
            }
            const Json& args = w.value("args", Json());
            for (const char* form : {"", "pick", "payload"}) {
                const Json list = !*form ? args : args.is_object() ? args.value(form, Json()) : Json();
                if (list.is_array())
                    for (const auto& a : list) note_words(name, a.get<std::string>());
            }
        }
    }
    // The export request's fields are listed in a file its reader is generated from.
    const std::string fields = read_text(fs::path(VELKARO_SOURCE_DIR) / "web/src/lib/edit-model/export-fields.json");
    if (wanted.contains(cmd::zoom_export_selected)) {
        const Regex key = velkaro::test::regex(R"re("key"[[:space:]]*:[[:space:]]*"([A-Za-z0-9_]+)")re");
        for (const std::string& k : velkaro::test::captures(key, fields))
            if (path_argument(k)) out[cmd::zoom_export_selected].insert(k);
    }
    for (auto it = out.begin(); it != out.end();) it = it->second.empty() ? out.erase(it) : std::next(it);
    return out;
}

}  // namespace

// The command catalogue (src/kernel/commands.json) against the program as it starts: every
// command it lists is registered, with the kind it gives, and nothing else is. The one
// exception is the page-script command, which only the graphical shell has.
TEST(CommandCatalogue, TheProgramRegistersEveryCommandItListsAndNoOther) {
    test::Sandbox box;
    box.extra_env.emplace_back("VELKARO_TEST_AUTOMATION", "1");
    auto program = box.start({});
    auto kinds = box.call("settings", "test_command_names", Json{{"kinds", true}});
    ASSERT_TRUE(kinds && kinds->is_object()) << (kinds ? kinds->dump() : kinds.error().message);
    std::set<std::string> listed;
    for (const auto& e : cmd::catalogue) {
        listed.emplace(e.name);
        if (e.name == cmd::test_eval_page) continue;
        const auto it = kinds->find(std::string(e.name));
        if (it == kinds->end()) {
            ADD_FAILURE() << e.name << " (" << e.module << ") is in the catalogue but was not registered";
            continue;
        }
        EXPECT_EQ(it->get<std::string>(), e.kind) << e.name << " runs otherwise than the catalogue says";
    }
    for (const auto& [name, kind] : kinds->items())
        EXPECT_TRUE(listed.contains(name)) << name << " is registered but not in the catalogue";
    program.signal_group(SIGTERM);
    (void)program.wait_for(std::chrono::seconds(30));
}

// Every registered command, called as a page calls it, with each of its path arguments
// leading out of the program's folders (a file elsewhere, a ".." path, a link out of the
// recordings folder, a folder elsewhere): each call is refused by the path rule itself
// ("Refused: ..."), and nothing outside is touched. Commands without a path argument are
// not called. Every probe leads to the sandbox's own file, never the machine's, and the
// file is checked after each call: a command that slips past the rule and writes or
// deletes fails the test instead of harming anything.
TEST(PathRuleOfCommands, EveryCommandThatTakesAPathRefusesOnesOutsideTheFolders) {
    test::Sandbox box;
    box.extra_env.emplace_back("VELKARO_TEST_AUTOMATION", "1");
    fs::create_directories(box.recordings());
    const fs::path outside = box.root / "outside";
    fs::create_directories(outside);
    const fs::path precious = outside / "precious.mp4";
    const std::string own = "the person's own file";
    spit(precious, own);
    fs::create_symlink(outside / "precious.mp4", box.recordings() / "linked.mp4");
    auto program = box.start({});
    auto names = box.call("settings", "test_command_names");
    ASSERT_TRUE(names && names->is_array() && names->size() > 100) << (names ? names->dump() : names.error().message);
    const auto args_of = path_arguments_of(names->get<std::vector<std::string>>());
    // The walk finds what it is for (if it found nothing it would prove nothing).
    for (const char* known : {"read_image_data_url", "read_video_frame_data_url", "start_ffmpeg_recording", "zoom_export_selected",
                              "proxy_build", "scan_folder_videos", "file_exists", "paths_exist", "asr_use_model_file",
                              "tts_use_kokoro_folder", "update_settings", "delete_file", "read_text_file_head",
                              "save_velkaro_project"})
        EXPECT_TRUE(args_of.contains(known)) << known << " has no path argument the walk could find";

    const std::vector<std::string> probes = {precious.string(), (box.recordings() / ".." / ".." / ".." / "outside" / "precious.mp4").string(),
                                             (box.recordings() / "linked.mp4").string(), outside.string()};
    const auto value_for = [](const std::string& key, const std::string& probe) -> Json {
        // The settings' folder, and lists of paths.
        if (key.ends_with("s") && !key.ends_with("ss")) return Json::array({probe});
        return Json(probe);
    };
    struct Probe {
        std::string command, key, value;
    };
    std::vector<Probe> work;
    for (const auto& [command, keys] : args_of)
        for (const auto& key : keys)
            for (const auto& probe : probes) work.push_back({command, key, probe});
    std::mutex mu;
    std::vector<std::string> failures;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> touched{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; !touched && (i = next.fetch_add(1)) < work.size();) {
                const auto& w = work[i];
                Json args = Json::object();
                if (const auto dot = w.key.find('.'); dot != std::string::npos) {
                    const std::string outer = w.key.substr(0, dot), inner = w.key.substr(dot + 1);
                    args[outer] = Json{{inner, w.value}};
                } else {
                    args[w.key] = value_for(w.key, w.value);
                }
                auto r = box.call("settings", w.command, args, 20);
                std::string got = r ? "answered " + r->dump().substr(0, 200) : r.error().message;
                // A reply record with an error text (the recording's) counts as its refusal.
                if (r && r->is_object() && r->contains("error") && (*r)["error"].is_string()) got = (*r)["error"].get<std::string>();
                if (got.find("Refused: ") == std::string::npos) {
                    std::lock_guard lock(mu);
                    failures.push_back(w.command + " " + args.dump() + "\n    -> " + got);
                }
                // The calls run four at a time: the one that changed the file is this one
                // or one beside it. No call is made after that.
                if (slurp(precious) != own && !touched.exchange(true)) {
                    std::lock_guard lock(mu);
                    failures.push_back(w.command + " " + args.dump() + "\n    -> the file outside was changed or removed"
                                       " (by this call or one running beside it)");
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    std::sort(failures.begin(), failures.end());
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(slurp(precious), own);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(outside)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"precious.mp4"}) << "nothing is written beside the person's file";
    program.signal_group(SIGTERM);
    (void)program.wait_for(std::chrono::seconds(30));
}
