// Takes that meet an unlucky computer, recorded as a person records them in the real
// program (home window, HUD, openbox, a private sound server): a recordings folder on a
// slow disk, and the system clock moved during the take. Each take is measured from the
// outside: the frames and the sound its file holds, what the stop said, what the HUD and
// the home window showed while it ran.
#include <sys/mount.h>
#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "../recording/loud_stretches.h"
#include "export_quality_measure.h"
#include "input/input_log_reader.h"
#include "page_program.h"
#include "platform/storage.h"
#include "support/regex.h"
#include "support/read_only_folder.h"
#include "support/small_disk.h"
#include "support/sound_server.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;

// A slow disk of the test's own: the throttled pass-through file system mounted on `dir`
// over a backing folder, writes at `rate` bytes a second.
struct SlowDisk {
    fs::path backing, dir;
    std::optional<platform::Child> server;

    SlowDisk(const fs::path& root, double rate) : backing(root / "slow-backing"), dir(root / "usb") {
        fs::create_directories(backing);
        fs::create_directories(dir);
        platform::Command c{VELKARO_THROTTLED_FS, {backing.string(), fmt::format("{:.0f}", rate), dir.string(), "-f"}};
        c.stdout_mode = c.stderr_mode = platform::Stdio::Null;
        if (auto s = platform::spawn(c)) server = std::move(*s);
        for (int i = 0; i < 100 && !mounted(); ++i) std::this_thread::sleep_for(50ms);
    }
    bool mounted() const {
        struct statfs st{};
        return ::statfs(dir.c_str(), &st) == 0 && st.f_type == kFuseMagic;
    }
    ~SlowDisk() {
        ::umount2(dir.c_str(), MNT_DETACH);
        if (server) {
            server->kill_group();
            (void)server->wait_for(5s);
        }
    }
};

// What a take's file holds.
struct TakeFile {
    double picture_s = 0;        // the picture's length
    std::uint64_t frames = 0;    // its frames
    std::uint64_t pictures = 0;  // frames that differ from the one before
    double sound_s = 0;          // the sound stream's length
    double heard_s = 0;          // how much of it the tone is heard, in all
};

class TakeFaults : public test::PageProgram {
protected:
    explicit TakeFaults(std::string screen = "1280x800x24") : PageProgram(std::move(screen)) {}

    test::SoundServer pulse;
    std::optional<platform::Child> tone, busy;

    ~TakeFaults() override {
        for (auto* c : {&tone, &busy})
            if (*c) (*c)->kill_group();
    }

    std::string status() {
        return eval("settings", "document.getElementById('status') ? document.getElementById('status').textContent : '?'")
            .value_or(Json("?"))
            .dump();
    }
    // The person's desk: the sound server playing a steady tone, the window manager, and a
    // terminal that keeps printing (a picture that changes all the time).
    void set_the_desk() {
        ASSERT_TRUE(pulse.start(box.root / "pulse")) << "no pulseaudio";
        box.extra_env.push_back({"PULSE_SERVER", pulse.server()});
        ASSERT_TRUE(start_window_manager());
        auto play = box.command("ffmpeg", {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f",
                                           "pulse", "-device", "velkaro_speakers", "tone"});
        play.stdout_mode = play.stderr_mode = platform::Stdio::Null;
        auto t = platform::spawn(play);
        ASSERT_TRUE(t);
        tone = std::move(*t);
        auto term = box.command("xterm", {"-geometry", "200x58+0+0", "-fn", "fixed", "-T", "busy terminal", "-e", "sh", "-c",
                                          "i=0; while :; do i=$((i+1)); echo \"line $i: the quick brown fox jumps over the lazy "
                                          "dog, again and again\"; sleep 0.02; done"});
        term.stdout_mode = term.stderr_mode = platform::Stdio::Null;
        auto b = platform::spawn(term);
        ASSERT_TRUE(b);
        busy = std::move(*b);
        // Under the window manager the title is on its frame's child: xdotool finds it.
        ASSERT_TRUE(wait_for([&] { return box.run("xdotool", {"search", "--onlyvisible", "--name", "busy terminal"}).status.code == 0; }, 30s));
    }
    // Records from the home window's Record until the HUD offers its Stop; every state the
    // home window hears is kept in window.__states.
    void record_from_home() {
        start_program();
        ASSERT_TRUE(wait_page("settings", "!!window.__home && !!document.getElementById('record') && "
                                          "!document.getElementById('record').disabled",
                              60s));
        ASSERT_TRUE(eval("settings", "window.__states = []; window.__VELKARO__.listen('recording-state', (m) => "
                                     "window.__states.push(m.payload)); 1"));
        click("settings", "#record");
        ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop') && !document.getElementById('stop').disabled", 60s))
            << status();
    }
    // The last state the home window heard with `phase`.
    Json last_state(const std::string& phase) {
        return eval("settings", "(window.__states || []).filter((s) => s && s.phase === " + Json(phase).dump() + ").pop() || null")
            .value_or(Json());
    }

    std::string run_text(const std::string& program, std::vector<std::string> args, bool err = false) {
        auto out = box.run(program, std::move(args), 300s);
        return err ? out.stderr_text() : out.stdout_text();
    }
    TakeFile measure(const fs::path& file) {
        TakeFile f;
        const auto num = [](const std::string& s) { return s.empty() ? 0.0 : std::atof(s.c_str()); };
        f.picture_s = num(run_text("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "format=duration", "-of",
                                               "csv=p=0", file.string()}));
        f.frames = static_cast<std::uint64_t>(num(run_text("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                                       file.string()})));
        f.pictures = static_cast<std::uint64_t>(
            num(run_text("ffprobe", {"-v", "error", "-f", "lavfi", "-i", "movie=" + file.string() + ",mpdecimate=hi=0:lo=0:frac=0",
                                     "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"})));
        f.sound_s = num(run_text("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of",
                                             "csv=p=0", file.string()}));
        const auto pcm = box.run("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                                            "s16le", "pipe:1"},
                                 300s)
                             .stdout_bytes;
        for (double ms : test::loud_stretches_ms(pcm)) f.heard_s += ms / 1000.0;
        return f;
    }
};

// A recordings folder on a disk that writes about 100 kB a second (a USB stick, a network
// share), a 25 s take of a terminal that keeps printing, the tone playing throughout.
// Either the take is whole (its frames, its sound), or the person is told while it runs
// (on the HUD and in the home window) and at the stop (the picture's real length and the
// frames lost); never a plain success for a take that lost frames, never the sound cut to
// a shorter picture without a word. The data folder's disk has room for the take, or it
// has none (a full disk of its own under the program's work area): each a case of its own
// (a take and its slow stop last a minute and a half).
struct SlowDiskCase {
    const char* label;
    bool work_area_full;
};
class SlowDiskTakes : public TakeFaults, public ::testing::WithParamInterface<SlowDiskCase> {};

TEST_P(SlowDiskTakes, ATakeIsWholeOrToldWhileItRunsAndAtTheStop) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
    const SlowDiskCase& c = GetParam();
    SCOPED_TRACE(c.label);
    SlowDisk disk(box.root, 100000);
    ASSERT_TRUE(disk.mounted()) << "the slow disk did not mount";
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json")
        << Json{{"language", "en"}, {"recordingSavePath", disk.dir.string()}, {"systemAudioDevice", "__auto__"}}.dump();
    std::optional<test::SmallDisk> full;
    if (c.work_area_full) {
        full.emplace(box.app_dir() / "recording-work", "1m");
        ASSERT_TRUE(full->mounted) << full->why;
        full->fill(0);
    }
    ASSERT_NO_FATAL_FAILURE(set_the_desk());
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    const auto started = std::chrono::steady_clock::now();

    // What the HUD and the home window show while the take runs.
    const std::string hud_line = "(() => { const e = document.getElementById('frames-dropped'); return e && !e.hidden ? e.textContent : ''; })()";
    std::string hud_told, home_told;
    bool shown = false;
    while (std::chrono::steady_clock::now() - started < 25s) {
        if (hud_told.empty()) hud_told = eval("record-hud", hud_line).value_or(Json("")).get<std::string>();
        if (home_told.empty()) {
            const std::string s = status();
            if (s.find("cannot keep up") != std::string::npos) home_told = s;
        }
        if (!shown && !hud_told.empty() && !home_told.empty()) {
            // As the person sees it, in both languages.
            shown = true;
            (void)screenshot("record-hud", shots() / "record-hud-disk-slow-en.png");
            (void)screenshot("settings", shots() / "home-disk-slow-recording-en.png");
            set_language("zh-CN");
            EXPECT_TRUE(wait_page("record-hud", "document.getElementById('frames-dropped').textContent.includes('丢帧')", 10s));
            (void)screenshot("record-hud", shots() / "record-hud-disk-slow-zh.png");
            (void)screenshot("settings", shots() / "home-disk-slow-recording-zh.png");
            set_language("en");
        }
        std::this_thread::sleep_for(500ms);
    }
    const double take_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto asked = std::chrono::steady_clock::now();
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "(window.__states || []).some((s) => s && ['stopped', 'error'].includes(s.phase))", 600s))
        << status() << "\n" << box.log().substr(box.log().size() > 6000 ? box.log().size() - 6000 : 0);
    const double stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const Json stopped = last_state("stopped");
    ASSERT_TRUE(stopped.is_object()) << eval("settings", "JSON.stringify(window.__states)").value_or(Json()).dump();
    const fs::path film = stopped["ended"]["path"].get<std::string>();
    EXPECT_EQ(film.parent_path().parent_path(), disk.dir);

    const TakeFile f = measure(film);
    const std::string log = box.log();
    // This take's accounting: the log's last.
    const auto accounts = test::captures(test::regex(R"(\[WGC\] Capture accounting: [0-9]+ frames, ([0-9]+) dropped)"), log);
    ASSERT_FALSE(accounts.empty());
    const std::uint64_t dropped = std::stoull(accounts.back());
    const std::string warning = stopped["warning"].is_string() ? stopped["warning"].get<std::string>() : "";
    std::fprintf(stderr,
                 "%s: a %.1f s take, its stop took %.1f s; the file: picture %.2f s, %llu frames (%llu pictures), sound %.2f "
                 "s, the tone heard %.2f s; %llu frames dropped; HUD: \"%s\"; home: %s; the stop's warning: \"%s\"\n",
                 c.label, take_s, stop_s, f.picture_s, static_cast<unsigned long long>(f.frames),
                 static_cast<unsigned long long>(f.pictures), f.sound_s, f.heard_s, static_cast<unsigned long long>(dropped),
                 hud_told.c_str(), home_told.c_str(), warning.c_str());

    // 30 frames a second, from the HUD's start to the Stop (the HUD opens once the
    // file's frames run, and the stop ends the picture after it is asked).
    const double fps = 30;
    const bool whole = f.picture_s >= take_s - 1.0 && f.frames >= (take_s - 1.0) * fps && dropped <= fps / 2;
    if (whole) {
        EXPECT_GE(f.heard_s, f.picture_s - 1.0) << "the sound of a whole take is whole";
        EXPECT_TRUE(hud_told.empty() && warning.empty()) << "a whole take was told it lost frames";
    } else {
        EXPECT_FALSE(hud_told.empty()) << "frames were lost and the HUD said nothing";
        EXPECT_NE(hud_told.find("The disk cannot keep up: frames are being dropped"), std::string::npos) << hud_told;
        EXPECT_FALSE(home_told.empty()) << "frames were lost and the home window said nothing";
        ASSERT_FALSE(warning.empty()) << "a take that lost frames stopped with a plain success";
        EXPECT_NE(warning.find(fmt::format("{:.1f} s", f.picture_s)), std::string::npos) << "the picture's length: " << warning;
        EXPECT_NE(warning.find(" frames were dropped"), std::string::npos) << warning;
        EXPECT_NE(warning.find("the sound"), std::string::npos) << "the sound cut to the picture without a word: " << warning;
        EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes('frames were dropped')", 10s))
            << status();
        if (!c.work_area_full) ADD_FAILURE() << "the take was not kept whole though the data folder's disk had room";
    }
    if (c.work_area_full) {
        set_language("zh-CN");
        EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes('丢')", 10s)) << status();
        (void)screenshot("settings", shots() / "home-disk-slow-stopped-zh.png");
        set_language("en");
        (void)screenshot("settings", shots() / "home-disk-slow-stopped-en.png");
    }
    // The program ends before its work area's disk goes.
    program.kill_group();
    (void)program.wait_for(10s);
    program = platform::Child{};
}

INSTANTIATE_TEST_SUITE_P(OnADiskOf100kBs, SlowDiskTakes,
                         ::testing::Values(SlowDiskCase{"the data folder's disk has room", false},
                                           SlowDiskCase{"the data folder's disk is full", true}));

// The program dies (its process alone, as a crash ends it) while a take on a slow disk
// starts: its capture folder in the data folder's work area is there, the take is not yet
// in the list of recordings in progress. Nothing can finish that capture, so the next
// start removes its folder, once nothing writes into it any more.
TEST_F(TakeFaults, ACaptureFolderOfATakeACrashEndedBeforeItWasListedIsGoneAfterTheNextStart) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
    SlowDisk disk(box.root, 100000);
    ASSERT_TRUE(disk.mounted()) << "the slow disk did not mount";
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json")
        << Json{{"language", "en"}, {"recordingSavePath", disk.dir.string()}, {"systemAudioDevice", "__auto__"}}.dump();
    ASSERT_NO_FATAL_FAILURE(set_the_desk());
    const fs::path area = box.app_dir() / "recording-work";
    const fs::path list = box.app_dir() / "recordings_in_progress.json";
    const auto capture_folders = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(area, ec))
            if (e.path().filename().string().starts_with("capture_")) found.push_back(e.path());
        return found;
    };
    const auto listed = [&](const fs::path& folder) {
        std::error_code ec;
        return fs::exists(list, ec) && test::slurp(list).find(folder.filename().string()) != std::string::npos;
    };
    std::optional<fs::path> orphan;
    for (int attempt = 0; attempt < 5 && !orphan; ++attempt) {
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        start_program();
        ASSERT_TRUE(wait_page("settings",
                              "!!window.__home && !!document.getElementById('record') && "
                              "!document.getElementById('record').disabled",
                              60s));
        click("settings", "#record");
        // Killed once the capture has begun in its folder (a first file there).
        std::optional<fs::path> begun;
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             !begun && std::chrono::steady_clock::now() < until;) {
            for (const auto& f : capture_folders()) {
                std::error_code ec;
                if (!fs::is_empty(f, ec) && !ec) begun = f;
            }
            if (!begun) std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(begun) << status();
        ::kill(static_cast<pid_t>(program.pid()), SIGKILL);
        (void)program.wait_for(10s);
        program = platform::Child{};
        const fs::path folder = *begun;
        // The recorders the program started end without it; until then they write there.
        const fs::path real = fs::canonical(area);
        EXPECT_TRUE(wait_for([&] { return platform::files_open_under(real).empty(); }, 60s))
            << "the recorders outlived the program";
        if (!listed(folder)) {
            orphan = folder;
        } else {
            // Listed already: that is the recovery's case, not this one.
            fs::remove(list);
            fs::remove_all(folder);
        }
    }
    ASSERT_TRUE(orphan) << "the program was never caught between the capture folder and the list";
    std::string held;
    for (const auto& e : fs::directory_iterator(*orphan)) held += e.path().filename().string() + " ";
    std::fprintf(stderr, "left by the crash: %s, holding %s\n", orphan->string().c_str(), held.c_str());

    fs::remove(box.runtime / "velkaro" / "pages.sock");
    start_program();
    EXPECT_TRUE(wait_for([&] { return !fs::exists(*orphan); }, 30s))
        << "the capture folder a crash left is still there\n"
        << box.log().substr(box.log().size() > 4000 ? box.log().size() - 4000 : 0);
    EXPECT_TRUE(fs::is_directory(area)) << "the work area itself stays";
    EXPECT_TRUE(box.wait_for_log("[FFmpeg] Removed capture folder " + orphan->string(), 10s));
}

// A take on a slow disk (captured in the data folder's work area, finished into the
// recordings folder at the stop) whose folder turned read-only while it ran, so that the
// stop cannot put its film there. The stop keeps the take and says where it is and why;
// the next start, while the folder is still read-only, keeps it (the work area is swept at
// that start too) and tells the person again in the home window; once the folder takes
// files again, the start after that finishes the film there, whole.
TEST_F(TakeFaults, ATakeWhoseFolderTurnedReadOnlyIsKeptAndFinishedThereOnceItCan) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
    SlowDisk disk(box.root, 20e6);
    ASSERT_TRUE(disk.mounted()) << "the slow disk did not mount";
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json")
        << Json{{"language", "en"}, {"recordingSavePath", disk.dir.string()}, {"systemAudioDevice", "__auto__"}}.dump();
    ASSERT_NO_FATAL_FAILURE(set_the_desk());
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    const auto started = std::chrono::steady_clock::now();
    const fs::path area = box.app_dir() / "recording-work";
    // The take's folder in the recordings folder, its capture folder in the work area.
    const auto only_folder = [](const fs::path& in, std::string_view prefix) -> std::optional<fs::path> {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(in, ec))
            if (e.path().filename().string().starts_with(prefix)) return e.path();
        return std::nullopt;
    };
    const auto take_folder = only_folder(disk.dir, "Recording_");
    const auto capture = only_folder(area, "capture_");
    ASSERT_TRUE(take_folder && capture) << "the take is not where a take on a slow disk goes";
    const fs::path film = *take_folder / (take_folder->filename().string() + ".mp4");
    const fs::path kept = *capture / (take_folder->filename().string() + "_video.mkv");

    std::this_thread::sleep_for(3s);  // the take
    test::ReadOnlyFolder read_only(*take_folder);
    if (!read_only.on) GTEST_SKIP() << "cannot make a folder read-only here: " << read_only.why;
    std::this_thread::sleep_for(2s);
    const double take_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "(window.__states || []).some((s) => s && ['stopped', 'error'].includes(s.phase))", 300s))
        << status();
    const Json told = last_state("error");
    ASSERT_TRUE(told.is_object()) << "the stop said the take was saved: "
                                  << eval("settings", "JSON.stringify(window.__states)").value_or(Json()).dump();
    const std::string error = told.value("error", "");
    std::fprintf(stderr, "the stop said \"%s\"\n", error.c_str());
    EXPECT_NE(error.find(take_folder->string()), std::string::npos) << "where it should have gone: " << error;
    EXPECT_NE(error.find(capture->string()), std::string::npos) << "where it is: " << error;
    EXPECT_NE(error.find("Read-only file system"), std::string::npos) << "why: " << error;
    EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes(" +
                                          Json(capture->string()).dump() + ")",
                          10s))
        << status();
    ASSERT_GT(fs::exists(kept) ? fs::file_size(kept) : 0, 0u) << "the take's picture is gone";
    const auto kept_bytes = fs::file_size(kept);

    const auto restart = [&] {
        program.kill_group();
        (void)program.wait_for(10s);
        program = platform::Child{};
        fs::remove(box.runtime / "velkaro" / "pages.sock");
        const std::size_t from = box.log().size();
        start_program();
        return from;
    };
    const auto logged_since = [&](std::size_t from, std::string_view line) {
        return wait_for([&] { return box.log().find(line, from) != std::string::npos; }, 120s);
    };
    // The next start, the folder as it was at the stop.
    std::size_t from = restart();
    ASSERT_TRUE(wait_page("settings", "!!window.__home", 60s));
    EXPECT_TRUE(logged_since(from, "cannot be finished now")) << box.log().substr(from);
    const std::string toast = "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')";
    EXPECT_TRUE(wait_page("settings", toast + ".includes(" + Json(capture->string()).dump() + ")", 30s))
        << eval("settings", toast).value_or(Json()).dump();
    (void)screenshot("settings", shots() / "home-take-kept-en.png");
    set_language("zh-CN");
    EXPECT_TRUE(wait_page("settings", toast + ".includes('上次')", 10s)) << eval("settings", toast).value_or(Json()).dump();
    (void)screenshot("settings", shots() / "home-take-kept-zh.png");
    set_language("en");
    ASSERT_TRUE(fs::exists(kept)) << "the next start removed the only copy of the take";
    EXPECT_EQ(fs::file_size(kept), kept_bytes);

    // The folder takes files again: the start after finishes the film there.
    read_only.writable_again();
    from = restart();
    EXPECT_TRUE(logged_since(from, "[Recover] Recovered screen recording → " + film.string())) << box.log().substr(from);
    ASSERT_TRUE(fs::exists(film)) << "the take was lost";
    const TakeFile f = measure(film);
    std::fprintf(stderr, "a %.1f s take, finished at the start after: picture %.2f s, %llu frames, tone heard %.2f s\n",
                 take_s, f.picture_s, static_cast<unsigned long long>(f.frames), f.heard_s);
    EXPECT_GE(f.picture_s, take_s - 1.5);
    EXPECT_GE(f.heard_s, f.picture_s - 1.0) << "the sound did not come with the picture";
    EXPECT_TRUE(fs::exists(*take_folder / (take_folder->filename().string() + "_mouse.json"))) << "the input log";
    EXPECT_FALSE(fs::exists(*capture)) << "the work area keeps what was finished";
    EXPECT_EQ(test::slurp(box.app_dir() / "recordings_in_progress.json").find(film.string()), std::string::npos);
    program.kill_group();
    (void)program.wait_for(10s);
    program = platform::Child{};
}

// A take the program did not stop from a page: killed mid-take (a crash; the next start
// finishes it) or ended mid-take (a quit, as the display going away ends it; the program
// stops it itself). No page heard that stop, yet the person must find the take: the next
// start lists it among the home window's recordings and says where it is, in the
// person's language; the film holds the take, picture and sound.
TEST_F(TakeFaults, ATakeTheProgramEndedDuringIsInTheHomeWindowAtTheNextStart) {
    struct Case {
        const char* label;
        int signal;
        const char* told;  // what the home window's note begins with
    };
    const Case cases[] = {{"killed (a crash)", SIGKILL, "A recording the last run did not finish"},
                          {"ended (a quit)", SIGTERM, "The program ended during a recording"}};
    const fs::path takes = box.root / "takes";
    fs::create_directories(takes);
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json")
        << Json{{"language", "en"}, {"recordingSavePath", takes.string()}, {"systemAudioDevice", "__auto__"}}.dump();
    ASSERT_NO_FATAL_FAILURE(set_the_desk());
    std::set<fs::path> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(record_from_home());
        const auto started = std::chrono::steady_clock::now();
        std::optional<fs::path> folder;
        ASSERT_TRUE(wait_for(
            [&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(takes, ec))
                    if (!seen.contains(e.path()) && e.path().filename().string().starts_with("Recording_")) folder = e.path();
                return folder.has_value();
            },
            30s));
        seen.insert(*folder);
        const fs::path film = *folder / (folder->filename().string() + ".mp4");
        std::this_thread::sleep_for(5s);  // the take
        const double take_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ::kill(program.pid(), c.signal);
        ASSERT_TRUE(program.wait_for(90s).has_value()) << "the program did not end";
        program = platform::Child{};
        fs::remove(box.runtime / "velkaro" / "pages.sock");

        start_program();
        const std::string listed = "[...document.querySelectorAll('#recordings li')].some((li) => li.dataset.path === " +
                                   Json(film.string()).dump() + ")";
        const std::string toast = "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')";
        EXPECT_TRUE(wait_page("settings", "!!window.__home && " + listed, 90s))
            << "the home window does not list the take\n"
            << box.log().substr(box.log().size() > 3000 ? box.log().size() - 3000 : 0);
        EXPECT_TRUE(wait_page("settings", toast + ".includes(" + Json(film.string()).dump() + ")", 10s))
            << eval("settings", toast).value_or(Json()).dump();
        EXPECT_NE(eval("settings", toast).value_or(Json("")).get<std::string>().find(c.told), std::string::npos)
            << eval("settings", toast).value_or(Json()).dump();
        const std::string name = c.signal == SIGKILL ? "crash" : "quit";
        (void)screenshot("settings", shots() / ("home-take-" + name + "-en.png"));
        set_language("zh-CN");
        EXPECT_TRUE(wait_page("settings", toast + ".includes('录像')", 10s)) << eval("settings", toast).value_or(Json()).dump();
        (void)screenshot("settings", shots() / ("home-take-" + name + "-zh.png"));
        set_language("en");
        // The note stays until the person dismisses it: they may not look at once.
        std::this_thread::sleep_for(6s);
        EXPECT_TRUE(wait_page("settings", toast + ".includes(" + Json(film.string()).dump() + ")", 1s))
            << "the note went by itself: " << eval("settings", toast).value_or(Json()).dump();

        ASSERT_TRUE(fs::exists(film)) << "the take was lost";
        const TakeFile f = measure(film);
        std::fprintf(stderr, "%s: a %.1f s take, picture %.2f s, %llu frames, sound %.2f s, tone heard %.2f s\n", c.label, take_s,
                     f.picture_s, static_cast<unsigned long long>(f.frames), f.sound_s, f.heard_s);
        EXPECT_GE(f.picture_s, take_s - 2.0);
        EXPECT_GE(f.heard_s, f.picture_s - 1.0) << "the sound did not come with the picture";
        program.kill_group();
        (void)program.wait_for(10s);
        program = platform::Child{};
        fs::remove(box.runtime / "velkaro" / "pages.sock");
    }
}

// A recordings folder on a disk nearly full: the Record of the home window is refused
// before anything is recorded, and the home window says so in the person's words and
// language (how much room there is and how much a take needs), never the refusal's code.
TEST_F(TakeFaults, ARecordingsFolderWithoutRoomIsRefusedInThePersonsWords) {
    const fs::path takes = box.root / "takes";
    test::SmallDisk disk(takes, "12m");
    ASSERT_TRUE(disk.mounted) << disk.why;
    disk.fill(4u << 20);
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json") << Json{{"language", "en"}, {"recordingSavePath", takes.string()}}.dump();
    ASSERT_TRUE(start_window_manager());
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!window.__home && !!document.getElementById('record') && "
                                      "!document.getElementById('record').disabled",
                          60s));
    struct Case {
        const char* language;
        const char* words;  // what the status line says
    };
    for (const Case& c : {Case{"en", "Not enough disk space: " }, Case{"zh-CN", "磁盘空间不足"}}) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        click("settings", "#record");
        EXPECT_TRUE(wait_page("settings", "document.getElementById('status').textContent.includes(" + Json(c.words).dump() + ")", 60s))
            << status();
        EXPECT_EQ(status().find("LOW_DISK_SPACE"), std::string::npos) << status();
        EXPECT_NE(status().find(takes.string()), std::string::npos) << "which folder: " << status();
        (void)screenshot("settings", shots() / fmt::format("home-no-room-{}.png", c.language));
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(takes, ec))
        EXPECT_EQ(e.path().filename(), "filler") << "a refused take left " << e.path();
}

// Where the highlight ring and the pointer are in a frame of a film: the centre of the
// ring's light-blue pixels and its radius, and the tip of the pointer the picture holds
// near it (the top-left of the white and black pixels within three radii of the ring's
// centre, which nothing else on the plain grey desktop has).
struct RingAndPointer {
    double ring_x = -1, ring_y = -1, radius = 0;
    double tip_x = -1, tip_y = -1;
    std::size_t ring_pixels = 0, pointer_pixels = 0;
};
RingAndPointer ring_and_pointer(const std::string& rgb, int w, int h) {
    RingAndPointer r;
    const auto px = [&](int x, int y) {
        return reinterpret_cast<const std::uint8_t*>(rgb.data()) + (static_cast<std::size_t>(y) * w + x) * 3;
    };
    double sx = 0, sy = 0;
    std::vector<std::pair<int, int>> ring;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (const auto* p = px(x, y); p[2] > p[0] + 80 && p[1] > p[0] + 50) {
                sx += x, sy += y;
                ring.emplace_back(x, y);
            }
    r.ring_pixels = ring.size();
    if (ring.empty()) return r;
    r.ring_x = sx / ring.size(), r.ring_y = sy / ring.size();
    for (auto [x, y] : ring) r.radius += std::hypot(x - r.ring_x, y - r.ring_y) / ring.size();
    const int reach = static_cast<int>(3 * r.radius);
    int tx = w, ty = h;
    for (int y = std::max(0, static_cast<int>(r.ring_y) - reach); y < std::min(h, static_cast<int>(r.ring_y) + reach); ++y)
        for (int x = std::max(0, static_cast<int>(r.ring_x) - reach); x < std::min(w, static_cast<int>(r.ring_x) + reach); ++x)
            if (const auto* p = px(x, y); (p[0] > 235 && p[1] > 235 && p[2] > 235) || (p[0] < 20 && p[1] < 20 && p[2] < 20)) {
                ++r.pointer_pixels;
                if (y < ty || (y == ty && x < tx)) tx = x, ty = y;
            }
    if (r.pointer_pixels > 0) r.tip_x = tx, r.tip_y = ty;
    return r;
}

// The system clock moved during a take, as a person's computer does when its time is set
// by hand or by a time service: +1 h, then 2 h back. The program and its children see the
// clock move (libfaketime over their wall clock; the monotonic clock is the computer's).
// The clicks in the input log stay in order, each where it was made in the take; the HUD's
// clock keeps counting the take; in the exported film the highlight ring stays on the
// pointer the picture shows, and the sound on its picture.
// A screen with room beside the home window (780x800 in its middle) for the desktop the
// clicks land on and the player's window.
class ClockFaults : public TakeFaults {
protected:
    ClockFaults() : TakeFaults("1920x1080x24") {}
};

TEST_F(ClockFaults, AClockMovedDuringATakeLeavesTheClicksInOrderAndTheRingOnThePointer) {
    const fs::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    ASSERT_TRUE(fs::exists(faketime)) << "libfaketime is not installed (scripts/setup installs it)";
    ASSERT_TRUE(pulse.start(box.root / "pulse")) << "no pulseaudio";
    box.extra_env.push_back({"PULSE_SERVER", pulse.server()});
    ASSERT_TRUE(start_window_manager());
    // A plain grey desktop under the session player, which flashes and beeps before and
    // after each move of the clock.
    auto play = box.command(VELKARO_SESSION_PLAYER, {"--geometry", "400x180+1440+40", "--at", "4,7,11,14,17,20", "--end", "80",
                                                     "--backdrop", "606060"});
    play.stdout_mode = platform::Stdio::Pipe;
    play.stderr_mode = platform::Stdio::Null;
    auto player = platform::spawn(play);
    ASSERT_TRUE(player);
    auto told_pipe = player->take_stdout();
    ASSERT_TRUE(wait_for([&] { return box.run("xdotool", {"search", "--onlyvisible", "--name", "Velkaro session player"}).status.code == 0; }, 30s));
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json") << Json{{"language", "en"}, {"systemAudioDevice", "__auto__"}}.dump();

    // The program and what it starts read the wall clock through libfaketime, which
    // follows the offset in `clock` (read again every second).
    const fs::path clock = box.root / "clock";
    std::ofstream(clock) << "+0\n";
    const auto before = box.extra_env;
    box.extra_env.insert(box.extra_env.end(), {{"LD_PRELOAD", faketime.string()},
                                               {"FAKETIME_TIMESTAMP_FILE", clock.string()},
                                               {"FAKETIME_CACHE_DURATION", "1"},
                                               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_NO_FATAL_FAILURE(record_from_home());
    box.extra_env = before;
    const auto started = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    const auto set_clock = [&](const char* offset) {
        std::ofstream(clock, std::ios::trunc) << offset << "\n";
        std::this_thread::sleep_for(2s);  // libfaketime reads it again within a second
    };
    // Clicks at rest on the desktop, the pointer left there a while after each.
    struct Click {
        int x, y;
        double at_s = 0;
    };
    // Beside the home window, away from the player.
    std::vector<Click> clicks = {{200, 200}, {1600, 500}, {400, 800}, {1500, 900}, {150, 500}, {1750, 700}, {450, 300}, {1450, 350}};
    const auto click_at = [&](Click& c) {
        xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)});
        std::this_thread::sleep_for(300ms);
        c.at_s = since();
        xdotool({"click", "1"});
        std::this_thread::sleep_for(1200ms);
    };
    std::this_thread::sleep_for(1500ms);
    click_at(clicks[0]);
    set_clock("+1h");
    const auto hud_timer = [&] { return eval("record-hud", "document.getElementById('timer').textContent").value_or(Json("?")).get<std::string>(); };
    const std::string timer_ahead = hud_timer();
    click_at(clicks[1]);
    click_at(clicks[2]);
    set_clock("-1h");
    const std::string timer_back = hud_timer();
    for (std::size_t i = 3; i < clicks.size(); ++i) click_at(clicks[i]);
    const double take_s = since();
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "(window.__states || []).some((s) => s && s.phase === 'stopped')", 120s)) << status();
    const Json stopped = last_state("stopped");
    const fs::path raw = stopped["ended"]["path"].get<std::string>();
    player->signal_group(SIGTERM);
    (void)player->wait_for(10s);
    const std::string told = platform::read_to_end(std::move(told_pipe));
    // The HUD counted the take, not the clock.
    for (const auto& t : {timer_ahead, timer_back})
        EXPECT_TRUE(t.size() == 5 && t[2] == ':' && t.starts_with("00:")) << "the HUD's clock read " << t << " in a take of " << take_s << " s";

    // The clicks in the log: each one, in order, where it was made in the take.
    const fs::path mouse_log = raw.parent_path() / (raw.stem().string() + "_mouse.json");
    auto events = input::load_input_log(mouse_log.string());
    ASSERT_TRUE(events) << events.error().message;
    std::vector<const MouseEvent*> logged;
    for (const auto& e : *events)
        if (e.type == "click") logged.push_back(&e);
    std::string seen;
    for (const auto* e : logged) seen += fmt::format(" {} ms at ({},{})", e->t, e->x, e->y);
    // The last may be the click on the HUD's Stop.
    if (logged.size() == clicks.size() + 1 && logged.back()->x != clicks.back().x) logged.pop_back();
    std::fprintf(stderr, "the log's clicks:%s\n", seen.c_str());
    ASSERT_EQ(logged.size(), clicks.size()) << seen;
    const double film_s = measure(raw).picture_s;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(fmt::format("click {} at ({},{})", i + 1, clicks[i].x, clicks[i].y));
        EXPECT_EQ(logged[i]->x, clicks[i].x);
        EXPECT_EQ(logged[i]->y, clicks[i].y);
        EXPECT_LT(logged[i]->t / 1000.0, film_s);
        if (i > 0) {
            const double made = clicks[i].at_s - clicks[0].at_s, logged_after = (logged[i]->t - logged[0]->t) / 1000.0;
            EXPECT_NEAR(logged_after, made, 0.3) << "made " << made << " s after the first click, logged " << logged_after << " s after it";
        }
    }

    // The sound on the picture after each move of the clock: every beep within 20 ms of its
    // flash, as the player played them.
    const auto played = export_quality::played_gaps(told);
    ASSERT_GE(played.size(), 5u) << told;
    const double played_gap = export_quality::quantile(played, 0.5);
    const auto offsets = export_quality::beep_offsets(export_quality::red_bar_onsets("ffmpeg", raw.string()),
                                                      export_quality::tone_onsets("ffmpeg", raw.string()), 0.5);
    std::string gaps;
    for (double o : offsets) gaps += fmt::format(" {:.1f}", (o - played_gap) * 1000);
    std::fprintf(stderr, "beep minus flash in the recording, ms:%s\n", gaps.c_str());
    EXPECT_GE(offsets.size(), played.size()) << "a beep or a flash is missing from the recording";
    for (double o : offsets) EXPECT_NEAR(o - played_gap, 0.0, 0.020) << "a beep " << o * 1000 << " ms from its flash";

    // The film from the editor's Export: at each click, with the pointer at rest, the ring
    // is on the pointer the picture shows.
    // (The page's own buttons, pressed where they are: the window manager's frames move
    // the windows' content from where the pages place it.)
    const auto press = [&](const std::string& window, const std::string& selector) {
        ASSERT_TRUE(wait_page(window, "!!document.querySelector(" + Json(selector).dump() + ")", 60s)) << "no " << selector;
        ASSERT_TRUE(eval(window, "document.querySelector(" + Json(selector).dump() + ").click(); 1"));
    };
    press("settings", "#recordings li.recording button.open");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export') && !document.getElementById('export').disabled", 60s));
    press("zoom-export", "#export");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export-go')", 10s));
    press("zoom-export", "#export-go");
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.store.state.exportJob.value.state === 'done'", 300s))
        << eval("zoom-export", "JSON.stringify(window.__editor.store.state.exportJob.value)").value_or(Json("?"));
    const auto film = eval("zoom-export", "window.__editor.store.state.exportJob.value.path");
    ASSERT_TRUE(film && film->is_string());
    const int fw = 1920, fh = 1080;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(fmt::format("click {} at ({},{})", i + 1, clicks[i].x, clicks[i].y));
        const double t = logged[i]->t / 1000.0 + 0.5;
        const auto rgb = box.run("ffmpeg", {"-v", "error", "-ss", fmt::format("{:.3f}", t), "-i", film->get<std::string>(), "-frames:v", "1",
                                            "-vf", fmt::format("scale={}:{}", fw, fh), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                                 60s)
                             .stdout_bytes;
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(fw) * fh * 3);
        const auto f = ring_and_pointer(rgb, fw, fh);
        std::fprintf(stderr, "click %zu at %.2f s: ring at (%.0f,%.0f) r %.0f (%zu px), pointer tip at (%.0f,%.0f) (%zu px)\n", i + 1, t,
                     f.ring_x, f.ring_y, f.radius, f.ring_pixels, f.tip_x, f.tip_y, f.pointer_pixels);
        ASSERT_GT(f.ring_pixels, 50u) << "no ring";
        ASSERT_GT(f.pointer_pixels, 10u) << "the ring is off the pointer: no pointer in the picture near it";
        EXPECT_LT(std::hypot(f.ring_x - f.tip_x, f.ring_y - f.tip_y), std::max(12.0, 0.6 * f.radius)) << "the ring is off the pointer";
    }
}

}  // namespace
