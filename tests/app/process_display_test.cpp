// The real `velkaro` program on a display and against what goes wrong around it: key grabs
// and the fluid desktop on a private X server, the cursor schemes and the command line, the
// display lost under a recording or an export, a read-only folder, an export killed
// anywhere, and the MCP server stopped and quit.

#include "program_runs.h"

namespace {

// A private X server for one test, so that key grabs meet no other program.
struct PrivateX {
    std::optional<platform::Child> server;
    std::string display;

    PrivateX() {
        if (!platform::find_program_on_path("Xvfb") || !platform::find_program_on_path("xdotool")) return;
        for (int n = 140 + (::getpid() % 50); n < 240; ++n) {
            if (!test::x_display_free(n)) continue;
            platform::Command cmd("Xvfb", {":" + std::to_string(n), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
            cmd.stdout_mode = platform::Stdio::Null;
            cmd.stderr_mode = platform::Stdio::Null;
            auto child = platform::spawn(cmd);
            if (!child) return;
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
                std::this_thread::sleep_for(20ms);
            }
            if (child->try_wait().value_or(std::nullopt)) continue;  // lost a race for the number
            if (!test::owns_x_display(n, child->pid())) {
                child->kill_group();
                continue;
            }
            server = std::move(*child);
            display = ":" + std::to_string(n);
            return;
        }
    }
    // Asked to end, the server removes its lock file and socket in /tmp; killed, it leaves
    // them behind.
    ~PrivateX() {
        if (server) server->kill_group({.term_first = true});
    }
    bool ok() const { return server.has_value(); }
};

// The program's sandbox on a private X display of its own.
class OnPrivateX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "needs Xvfb and xdotool";
        box.display = x.display;
    }
    PrivateX x;
    Sandbox box;
};
using ShortcutsOnX = OnPrivateX;
using FluidDesktopOnX = OnPrivateX;
using StartLog = OnPrivateX;

}  // namespace

TEST_F(ShortcutsOnX, AChordPressedOnTheDisplayReachesThePages) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    auto app = box.start({});
    ASSERT_TRUE(box.wait_for_log("[Shortcut] Registered 21 global shortcuts from settings"));

    auto listen = start_listener(
        box, {"--window", "settings", "listen", "force-interactive", "toggle-drag-style", "live-mark", "--count", "3",
              "--timeout", "60"});
    auto press = [&](const char* keys) {
        auto cmd = box.command("xdotool", {"key", keys});
        platform::WaitOptions w;
        w.timeout = 5s;
        auto pressed = platform::run_to_completion(cmd, w);
        ASSERT_TRUE(pressed.has_value());
        EXPECT_EQ(pressed->status.code, 0) << pressed->stderr_text();
    };
    // The mark chord with no recording running marks nothing.
    for (const char* keys : {"ctrl+alt+d", "alt+5", "super+alt+z"}) press(keys);
    // While a screen recording runs it marks the moment.
    auto started = box.run(kPage, {"--timeout", "60", "call", "start_ffmpeg_recording", Json{{"options", {{"fps", 25}}}}.dump()}, 70s);
    ASSERT_EQ(started.status.code, 0) << started.stderr_text();
    ASSERT_EQ(reply_of(started)["success"], true) << started.stdout_text();
    std::this_thread::sleep_for(2s);
    const double pressed_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    press("super+alt+z");
    platform::WaitOptions w;
    w.timeout = 65s;
    auto heard = listen->wait_with_output(w);
    ASSERT_TRUE(heard.has_value());
    const auto text = heard->stdout_text();
    const std::string first_two =
        "{\"event\":\"force-interactive\",\"payload\":true}\n"
        "{\"event\":\"toggle-drag-style\",\"payload\":\"arrow\"}\n";
    ASSERT_EQ(text.substr(0, first_two.size()), first_two) << text;
    auto mark = parse_json(text.substr(first_two.size()));
    ASSERT_TRUE(mark.has_value()) << text;
    EXPECT_EQ((*mark)["event"], "live-mark");
    // Dated two seconds before the press (a mark of the first press, made before the
    // recording started, would be more than two seconds earlier still).
    EXPECT_NEAR((*mark)["payload"].get<double>(), pressed_at - 2.0, 1.0);
    app.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(app).has_value());
}

// The fluid wallpaper through the page bridge: started, drawn on the display, reported
// active, and gone after the shell's stop.
TEST_F(FluidDesktopOnX, StartedAndStoppedThroughThePageBridge) {
    auto app = box.start({});
    auto started = box.page({"call", "start_fluid_desktop", Json{{"payload", "ripple"}}.dump()});
    EXPECT_EQ(started.status.code, 0) << started.stderr_text();
    EXPECT_EQ(reply_of(started), Json(nullptr));
    EXPECT_EQ(reply_of(box.page({"call", "is_fluid_desktop_active"})), Json(true));
    ASSERT_TRUE(box.wait_for_log("[FluidDesktop] adapter = ", 10s)) << box.log();
    EXPECT_NE(box.log().find("[FluidDesktop] started (scene 1)"), std::string::npos);
    auto perf = box.page({"call", "set_fluid_desktop_perf", Json{{"payload", {{"mode", "saver"}}}}.dump()});
    EXPECT_EQ(perf.status.code, 0) << perf.stderr_text();
    auto stopped = box.page({"call", "stop_fluid_desktop"});
    EXPECT_EQ(stopped.status.code, 0) << stopped.stderr_text();
    ASSERT_TRUE(box.wait_for_log("[FluidDesktop] stopped", 5s)) << box.log();
    EXPECT_EQ(reply_of(box.page({"call", "is_fluid_desktop_active"})), Json(false));
    EXPECT_EQ(box.log().find("render loop failed"), std::string::npos);
    app.signal_group(SIGTERM);
    ASSERT_TRUE(wait_exit(app).has_value());
}

namespace {

// The cursor schemes as a page sees them: the built-ins listed with their art, a 7z
// package imported through a scripted dialog, a scheme applied with settings.json on disk
// before the reply and "scheme-updated" reaching the pages.
TEST(CursorSchemes, ThroughThePageBridge) {
    Sandbox box;
    auto app = box.start({});
    ASSERT_TRUE(box.wait_for_log("[BuiltinSchemes] Installed 'scheme_builtin_contributor_gold'", 10s));
    auto listed = box.page({"call", "get_cursor_schemes", R"({"full":true})"});
    ASSERT_EQ(listed.status.code, 0) << listed.stderr_text();
    const Json schemes = reply_of(listed);
    ASSERT_EQ(schemes.size(), 13u);
    std::set<std::string> looks;
    for (const auto& s : schemes) {
        EXPECT_EQ(s["previews"].size(), 17u) << s["id"];
        for (const auto& p : s["previews"]) {
            EXPECT_EQ(p["isAnimated"], p["type"] == "Working" || p["type"] == "Busy") << s["id"] << p["type"];
            EXPECT_TRUE(p["hotspot"].is_object());
            if (p["type"] == "Normal") looks.insert(p["url"].get<std::string>());
        }
    }
    EXPECT_EQ(looks.size(), 13u);

    // A package made by 7z from a built-in scheme's files, picked in the scripted dialog.
    const fs::path scheme = box.app_dir() / "cursors" / "scheme_builtin_b2";
    const fs::path zip = box.root / "b2.zip";
    platform::Command z("7z", {"a", "-tzip", zip.string(), "Normal.cur", "Normal.png", "meta.json"});
    z.working_dir = scheme;
    z.stdout_mode = platform::Stdio::Null;
    platform::WaitOptions w;
    w.timeout = 30s;
    auto zipped = platform::run_to_completion(z, w);
    ASSERT_TRUE(zipped && zipped->status.code == 0);
    ASSERT_EQ(box.page({"--window", "settings", "answer-dialog", zip.string()}).status.code, 0);
    auto imported = box.page({"call", "import_cursor_scheme"});
    ASSERT_EQ(imported.status.code, 0) << imported.stderr_text();
    const Json result = reply_of(imported);
    ASSERT_EQ(result["success"], true) << result.dump();
    EXPECT_TRUE(fs::exists(box.app_dir() / "cursors" / result["schemeId"].get<std::string>() / "Normal.cur"));

    auto listen = start_listener(box, {"--window", "settings", "listen", "scheme-updated", "--count", "1", "--timeout", "5"});
    auto applied = box.page({"call", "apply_saved_scheme", R"({"payload":"scheme_builtin_b2"})"});
    ASSERT_EQ(applied.status.code, 0) << applied.stderr_text();
    EXPECT_EQ(reply_of(applied)["success"], true);
    auto settings = parse_json(slurp(box.app_dir() / "settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["activeSchemeId"], "scheme_builtin_b2");
    auto heard = listen->wait_with_output(w);
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->stdout_text(), "{\"event\":\"scheme-updated\",\"payload\":null}\n");

    app.signal_group(SIGTERM);
    auto st = wait_exit(app);
    ASSERT_TRUE(st.has_value());
}

// What a newcomer types first is answered at once, before anything starts: no window, no
// single-instance socket, no data folder, no log.
TEST(CommandLine, HelpVersionAndUnknownOptionsAnswerBeforeAnythingStarts) {
    const struct {
        std::vector<std::string> args;
        int code;
        const char* out;  // begins standard output ("" when it must be empty)
        const char* err;  // begins standard error ("" when it must be empty)
    } cases[] = {
        {{"--help"}, 0, "Usage: velkaro", ""},
        {{"-h"}, 0, "Usage: velkaro", ""},
        {{"--headless-export", "p.velkaro", "--help"}, 0, "Usage: velkaro", ""},
        {{"--version"}, 0, "velkaro 1.0.8\n", ""},
        {{"--verbose"}, 2, "", "velkaro: unknown option --verbose\n\nUsage: velkaro"},
        {{"-x", "a.velkaro"}, 2, "", "velkaro: unknown option -x\n"},
        {{"--verbose.velkaro", "a.velkaro"}, 2, "", "velkaro: unknown option --verbose.velkaro\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Sandbox box;
        auto out = box.run(kVelkaro, c.args);
        EXPECT_EQ(out.status.code, c.code);
        EXPECT_TRUE(out.stdout_text().starts_with(c.out)) << out.stdout_text();
        EXPECT_TRUE(out.stderr_text().starts_with(c.err)) << out.stderr_text();
        if (std::string_view(c.out).empty()) EXPECT_EQ(out.stdout_text(), "");
        if (std::string_view(c.err).empty()) EXPECT_EQ(out.stderr_text(), "");
        EXPECT_FALSE(fs::exists(box.app_dir())) << "the application started";
        EXPECT_TRUE(fs::is_empty(box.runtime)) << "a single-instance socket was made";
    }
    // The usage names the start modes and the environment the program reads.
    Sandbox box;
    const auto help = box.run(kVelkaro, {"--help"}).stdout_text();
    for (const char* word : {"--headless-export", "--scene-eval", "--mcp-stdio", "--cursor-watchdog", "--icons-watchdog",
                             "--open-editor", "--record-toggle", "--demo-state", "--version", "VELKARO_SHELL",
                             "VELKARO_TEST_AUTOMATION"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// A plain start on a display, as a newcomer meets it: every log line in one layout, none
// at warning level or above, no broken characters.
TEST_F(StartLog, APlainHeadlessStartOnADisplayWritesCleanLines) {
    auto app = box.start({});
    ASSERT_TRUE(box.wait_for_log("[Shortcut] Registered"));
    std::this_thread::sleep_for(1500ms);  // the background threads' first lines
    ASSERT_NO_FATAL_FAILURE(expect_quits_cleanly(app));
    const std::string log = box.log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(is_valid_utf8(log));
    EXPECT_EQ(log.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character";
    std::size_t lines = 0;
    for (std::size_t at = 0; at < log.size();) {
        const auto end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        ++lines;
        // "[2026-01-02 03:04:05.678] [info] [app_lib::module] [Tag] text"
        static const Regex layout = velkaro::test::regex(
            R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[(info|debug)\] \[app_lib::[a-z0-9_]+\] [^[:space:]][^\r\n]*$)");
        EXPECT_TRUE(layout.is_match(line)) << line;
    }
    EXPECT_GT(lines, 10u);
}

// The display goes away under the program (idle, and in the middle of a recording): it
// finishes the recording, writes the settings and ends with code 0, instead of aborting.
TEST(LostDisplay, TheProgramEndsCleanlyWithItsSettingsAndRecording) {
    const auto ffmpeg = media_io::find_ffmpeg();
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "while recording" : "idle");
        if (recording && !ffmpeg) GTEST_SKIP() << "no ffmpeg";
        PrivateX x;
        if (!x.ok()) GTEST_SKIP() << "needs Xvfb";
        Sandbox box;
        box.display = x.display;
        auto app = box.start({});
        ASSERT_TRUE(box.wait_for_log("[Shortcut] Registered"));
        auto changed = box.page({"call", "update_settings", R"({"payload":{"language":"en"}})"});
        ASSERT_EQ(changed.status.code, 0) << changed.stderr_text();
        const fs::path rec = box.recordings();
        fs::create_directories(rec);
        if (recording) {
            auto started = box.run(kPage, {"--timeout", "60", "call", "start_ffmpeg_recording",
                                           Json{{"options", {{"output_path", rec.string()}, {"fps", 25}}}}.dump()},
                                   70s);
            ASSERT_EQ(started.status.code, 0) << started.stderr_text();
            ASSERT_EQ(reply_of(started)["success"], true) << started.stdout_text();
            std::this_thread::sleep_for(4s);
        }
        x.server->kill_group();  // the X server dies at once
        auto st = wait_exit(app, 60s);
        ASSERT_TRUE(st.has_value()) << "the program did not end\n" << box.log();
        EXPECT_EQ(st->signal, 0) << st->describe() << "\n" << box.log();
        EXPECT_EQ(st->code, 0) << box.log();
        const auto settings = parse_json(slurp(box.app_dir() / "settings.json"));
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ((*settings)["language"], "en");
        const std::string log = box.log();
        EXPECT_NE(log.find("the connection to the X display was lost"), std::string::npos) << log;
        if (!recording) continue;
        EXPECT_NE(log.find("[FFmpeg] Recording saved at quit"), std::string::npos) << log;
        std::vector<fs::path> mp4s;
        for (const auto& e : fs::recursive_directory_iterator(rec))
            if (e.path().extension() == ".mp4") mp4s.push_back(e.path());
        ASSERT_EQ(mp4s.size(), 1u) << log;
        auto duration = media_io::duration_seconds(media_io::media_facts(*ffmpeg, mp4s.front().string()));
        ASSERT_TRUE(duration.has_value());
        EXPECT_GT(*duration, 2.0);
        auto listed = parse_json(slurp(box.app_dir() / "recordings_in_progress.json"));
        if (listed) EXPECT_EQ((*listed)["sessions"].size(), 0u) << "the recording was left for the next start";
    }
}

namespace {

// A recording of `seconds` of a still picture with a tone (quick to make at any length).
void make_still_recording(const fs::path& video, int seconds) {
    platform::WaitOptions w;
    w.timeout = 180s;
    const std::string d = std::to_string(seconds);
    auto made = platform::run_to_completion(
        platform::Command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2b2b33:s=1280x720:r=30:d=" + d, "-f",
                                     "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()}),
        w);
    ASSERT_TRUE(made && made->status.success());
}

// What an export left in `folder` besides `kept`: hidden working folders, name markers,
// empty or partial films.
std::vector<std::string> export_leftovers(const fs::path& folder, const std::set<std::string>& kept) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!kept.contains(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// Waits until the export has its working folder in `folder` with a file in it.
bool export_is_working_in(const fs::path& folder, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().starts_with(".velkaro_exportwork_") && !fs::is_empty(e.path(), ec)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A project beside its recording, opened by the person in the open dialog and read into
// the editor: the recording is theirs to export from then on.
void open_project_as_a_person(const Sandbox& box, const fs::path& project) {
    ASSERT_EQ(box.page({"--window", "settings", "answer-dialog", project.string()}).status.code, 0);
    auto picked = box.call("settings", "plugin:dialog|open", Json{{"options", {{"title", "Open a project"}}}});
    ASSERT_TRUE(picked) << picked.error().message;
    auto loaded = box.call("settings", "load_velkaro_project", Json{{"path", project.string()}});
    ASSERT_TRUE(loaded) << loaded.error().message;
}

std::string project_for(const fs::path& video, double seconds) {
    return Json{{"version", 2}, {"sourcePath", video.string()}, {"duration", seconds}}.dump();
}

}  // namespace

// The display goes away while an export renders: the export needs none, so the program
// finishes it before it ends (code 0, the film whole under its name); one that cannot
// finish in the time the program has left is stopped and failed saying why, the program
// ends with code 1, leaves nothing of it (no empty film under its name, no working folder)
// and the next start tells the person the film was not made.
TEST(LostDisplay, AnExportUnderWayIsFinishedOrFailedSayingSo) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        const char* name;
        int seconds;
        bool finishes;
        const char* shell;
    } cases[] = {{"a short export finishes", 3, true, "headless"},
                 {"a short export finishes (graphical shell)", 3, true, "gtk"},
                 {"a long one is cut off", 900, false, "headless"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateX x;
        if (!x.ok()) GTEST_SKIP() << "needs Xvfb";
        Sandbox box;
        box.display = x.display;
        box.shell = c.shell;
        const fs::path folder = box.recordings();
        fs::create_directories(folder);
        const fs::path video = folder / "rec.mp4";
        ASSERT_NO_FATAL_FAILURE(make_still_recording(video, c.seconds));
        auto app = box.start({});
        ASSERT_TRUE(box.wait_for_log("[Shortcut] Registered"));
        auto started = box.start_export(video, Json{{"aspect", "16:9"}, {"reveal", false}});
        ASSERT_EQ(started.status.code, 0) << started.stderr_text();
        ASSERT_TRUE(export_is_working_in(folder, 60s)) << "the export never started\n" << box.log();

        x.server->kill_group();  // the X server dies at once
        const auto lost_at = std::chrono::steady_clock::now();
        auto st = wait_exit(app, 60s);
        ASSERT_TRUE(st.has_value()) << "the program did not end\n" << box.log();
        EXPECT_LT(std::chrono::steady_clock::now() - lost_at, 21s);
        EXPECT_EQ(st->signal, 0) << st->describe();
        const std::string log = box.log();
        const fs::path film = folder / "rec_edit_16x9.mp4";
        if (c.finishes) {
            EXPECT_EQ(st->code, 0) << log;
            ASSERT_TRUE(fs::exists(film)) << "the film was not made: " << joined_names(export_leftovers(folder, {"rec.mp4"})) << "\n" << log;
            const auto length = media_io::duration_seconds(media_io::media_facts(*ffmpeg, film.string()));
            ASSERT_TRUE(length.has_value());
            EXPECT_NEAR(*length, c.seconds, 0.5);
            EXPECT_NE(log.find("[Exit] the export under way finished"), std::string::npos) << log;
            EXPECT_EQ(export_leftovers(folder, {"rec.mp4", "rec_edit_16x9.mp4"}), std::vector<std::string>{})
                << joined_names(export_leftovers(folder, {"rec.mp4", "rec_edit_16x9.mp4"}));
            EXPECT_FALSE(fs::exists(box.app_dir() / "unfinished_export.json"));
            continue;
        }
        EXPECT_EQ(st->code, 1) << "work was lost, yet the program said it ended well\n" << log;
        EXPECT_NE(log.find("is stopped: the display went away"), std::string::npos) << log;
        // Nothing under the film's name (no empty film), nothing of its work.
        EXPECT_EQ(export_leftovers(folder, {"rec.mp4"}), std::vector<std::string>{}) << joined_names(export_leftovers(folder, {"rec.mp4"}));

        // The next start (without a display) says the film was not made.
        box.display.reset();
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        auto again = box.start({});
        auto notices = box.call("settings", "take_notices");
        ASSERT_TRUE(notices) << notices.error().message;
        bool told = false;
        for (const auto& n : *notices)
            if (n.value("kind", "") == "export-lost" && n.value("video", "") == video.string() &&
                n.value("reason", "").find("display went away") != std::string::npos)
                told = true;
        EXPECT_TRUE(told) << notices->dump();
        EXPECT_FALSE(fs::exists(box.app_dir() / "unfinished_export.json")) << "told again at every start";
        expect_quits_cleanly(again);
    }
}

// A recording (and its project) in a folder nobody may write to, opened by the person:
// the export into a folder they chose makes the film and leaves nothing behind; a save
// there is refused naming the project (not a temporary file) and its cause; the smooth
// preview is made in the program's own folder.
TEST(ReadOnlyFolder, ARecordingThereExportsIntoAChosenFolderAndSavesSayWhyTheyFail) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    Sandbox box;
    const fs::path share = box.root / "share";
    fs::create_directories(share);
    // Read-only for everyone, root included: a file system mounted read-only (chmod does
    // not stop root); for another user the folder's mode does.
    struct ReadOnly {
        fs::path at;
        bool mounted = false;
        ~ReadOnly() {
            if (mounted) (void)std::system(("umount -l '" + at.string() + "'").c_str());
            else ::chmod(at.c_str(), 0755);
        }
    } read_only{share};
    const bool root = ::geteuid() == 0;
    if (root) {
        if (std::system(("mount -t tmpfs -o size=64m tmpfs '" + share.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "cannot mount a file system here";
        read_only.mounted = true;
    }
    const fs::path video = share / "rec.mp4";
    const fs::path project = share / "rec.velkaro";
    ASSERT_NO_FATAL_FAILURE(make_still_recording(video, 3));
    spit(project, project_for(video, 3));
    if (root) {
        ASSERT_EQ(std::system(("mount -o remount,ro '" + share.string() + "'").c_str()), 0);
    } else {
        ASSERT_EQ(::chmod(share.c_str(), 0555), 0);
    }
    ASSERT_NE(::access(share.c_str(), W_OK), 0) << "the folder is still writable";

    const fs::path chosen = box.recordings();
    fs::create_directories(chosen);
    auto app = box.start({});
    ASSERT_NO_FATAL_FAILURE(open_project_as_a_person(box, project));

    // Saves there: refused, naming the project's own file and why.
    struct Save {
        const char* command;
        Json args;
        std::string names;
    } saves[] = {
        {"save_velkaro_project", Json{{"path", project.string()}, {"data", project_for(video, 3)}}, "rec.velkaro"},
        {"save_project_recovery", Json{{"path", (share / "rec_recovery.velkaro").string()}, {"data", project_for(video, 3)}, {"project", project.string()}},
         "rec_recovery.velkaro"},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.command);
        auto saved = box.call("settings", save.command, save.args);
        ASSERT_FALSE(saved) << saved->dump();
        const std::string said = saved.error().message;
        EXPECT_NE(said.find(save.names), std::string::npos) << said;
        EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
        EXPECT_EQ(said.find(".velkaro_save_"), std::string::npos) << said;
        EXPECT_EQ(said.find(".tmp"), std::string::npos) << said;
    }
    // The smooth preview cannot be made beside it: it is made in the program's own folder.
    auto proxy = box.call("settings", "proxy_build", Json{{"videoPath", video.string()}});
    ASSERT_TRUE(proxy) << proxy.error().message;
    EXPECT_EQ(fs::path(proxy->get<std::string>()).parent_path(), box.app_dir() / "preview-copies");

    // The export into the chosen folder.
    const auto made = export_to_its_end(box, video, Json{{"aspect", "16:9"}, {"saveDir", chosen.string()}, {"reveal", false}});
    ASSERT_TRUE(made);
    const fs::path film = *made;
    EXPECT_EQ(film.parent_path(), chosen);
    const auto length = media_io::duration_seconds(media_io::media_facts(*ffmpeg, film.string()));
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 3.0, 0.5);
    EXPECT_EQ(export_leftovers(chosen, {film.filename().string()}), std::vector<std::string>{})
        << joined_names(export_leftovers(chosen, {film.filename().string()}));
    expect_quits_cleanly(app);
}

// An export killed (kill -9) while it renders a recording outside the recordings folder:
// the next start removes its whole working folder, not only the files it had listed.
TEST(StartModes, AnExportKilledAnywhereLeavesNoWorkingFolderAfterTheNextStart) {
    if (!media_io::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Sandbox box;
    const fs::path elsewhere = box.root / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path video = elsewhere / "rec.mp4";
    const fs::path project = elsewhere / "rec.velkaro";
    ASSERT_NO_FATAL_FAILURE(make_still_recording(video, 120));
    spit(project, project_for(video, 120));
    const std::set<std::string> kept = {"rec.mp4", "rec.velkaro"};

    auto app = box.start({});
    ASSERT_NO_FATAL_FAILURE(open_project_as_a_person(box, project));
    auto started = box.start_export(video, Json{{"aspect", "16:9"}, {"reveal", false}});
    ASSERT_EQ(started.status.code, 0) << started.stderr_text();
    ASSERT_TRUE(export_is_working_in(elsewhere, 60s)) << "the export never started\n" << box.log();
    std::this_thread::sleep_for(500ms);
    app.signal_group(SIGKILL);
    ASSERT_TRUE(wait_exit(app).has_value());
    ASSERT_FALSE(export_leftovers(elsewhere, kept).empty());

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    auto again = box.start({});
    const auto swept_until = std::chrono::steady_clock::now() + 10s;
    while (!export_leftovers(elsewhere, kept).empty() && std::chrono::steady_clock::now() < swept_until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(export_leftovers(elsewhere, kept), std::vector<std::string>{}) << "left after the next start: "
                                                                              << joined_names(export_leftovers(elsewhere, kept));
    expect_quits_cleanly(again);
}

// Quitting with the MCP server on ends the program with code 0; a stopped server no
// longer listens.
TEST(McpServerLifeCycle, StopClosesThePortAndAQuitWithTheServerOnExitsCleanly) {
    ASSERT_TRUE(test::mcp_port_free());
    Sandbox box;
    fs::create_directories(box.app_dir());
    spit(box.app_dir() / "settings.json", R"({"mcpServer":true})");
    auto app = box.start({});
    if (!box.wait_for_log("[MCP] server listening", 8s)) {
        app.signal_group(SIGTERM);
        (void)wait_exit(app);
        FAIL() << "the MCP server did not start listening on 127.0.0.1:19827\n" << box.log();
    }
    auto listens = [] { return test::loopback_answers(19827); };
    EXPECT_TRUE(listens());
    ASSERT_EQ(box.page({"call", "mcp_server_stop"}).status.code, 0);
    EXPECT_EQ(reply_of(box.page({"call", "mcp_server_status"}))["running"], false);
    EXPECT_FALSE(listens()) << "a stopped server still listens";
    ASSERT_EQ(box.page({"call", "mcp_server_start"}).status.code, 0);
    EXPECT_TRUE(listens());

    // An editor window whose page never answers: a forwarded call waits for it (up to ten
    // minutes for check_film), and meanwhile a ping is answered at once.
    fs::create_directories(box.recordings());
    std::ofstream(box.recordings() / "a.mp4") << "x";
    std::ofstream(box.recordings() / "b.mp4") << "x";
    auto opened = box.page({"call", "open_editor_stitch",
                            Json{{"paths", {(box.recordings() / "a.mp4").string(), (box.recordings() / "b.mp4").string()}}}.dump()});
    ASSERT_EQ(opened.status.code, 0) << opened.stderr_text();
    // The window is made after the answer (on its own thread): the call goes to it once it is there.
    const auto shown_by = std::chrono::steady_clock::now() + 30s;
    while (reply_of(box.page({"call", "is_highlight_editor_open"})) != Json(true) && std::chrono::steady_clock::now() < shown_by)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(reply_of(box.page({"call", "is_highlight_editor_open"})), Json(true)) << "no editor window";
    auto post = [](const std::string& body, int timeout_s) {
        httplib::Client c("127.0.0.1", 19827);
        c.set_read_timeout(timeout_s, 0);
        return c.Post("/mcp", body, "application/json");
    };
    std::atomic<int> stalled_status{0};
    std::string stalled_body;
    std::thread stalled([&] {
        auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check_film","arguments":{}}})", 60);
        if (res) {
            stalled_body = res->body;
            stalled_status = res->status;
        }
    });
    std::this_thread::sleep_for(500ms);
    const auto t0 = std::chrono::steady_clock::now();
    auto ping = post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", 10);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "ping waited behind the forwarded call";
    EXPECT_EQ(stalled_status.load(), 0) << stalled_body;

    // A stop with that call in hand: the port closes at once and the call is answered.
    ASSERT_EQ(box.page({"call", "mcp_server_stop"}).status.code, 0);
    EXPECT_FALSE(listens()) << "a stopped server still listens";
    stalled.join();
    EXPECT_EQ(stalled_status.load(), 200);
    EXPECT_NE(stalled_body.find("The MCP server was stopped"), std::string::npos) << stalled_body;

    app.signal_group(SIGTERM);
    auto st = wait_exit(app);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->signal, 0) << st->describe();
    EXPECT_EQ(st->code, 0);
    EXPECT_NE(box.log().find("[MCP] server stopped"), std::string::npos);
}

}  // namespace

