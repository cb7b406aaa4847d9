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

#include <fmt/format.h>

#include "../recording/loud_stretches.h"
#include "page_program.h"
#include "support/regex.h"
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
    TakeFaults() : PageProgram("1280x800x24") {}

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
// has none (a full disk of its own under the program's work area).
TEST_F(TakeFaults, ATakeOnASlowDiskIsWholeOrToldWhileItRunsAndAtTheStop) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
    struct Case {
        const char* label;
        const char* disk;
        bool work_area_full;
    } cases[] = {{"the data folder's disk has room", "usb1", false}, {"the data folder's disk is full", "usb2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SlowDisk disk(box.root / c.disk, 100000);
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
        if (!tone) {
            ASSERT_NO_FATAL_FAILURE(set_the_desk());
        }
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
        program.kill_group();
        (void)program.wait_for(10s);
        program = platform::Child{};
        full.reset();
        std::error_code ec;
        fs::remove_all(box.app_dir() / "recording-work", ec);
    }
}

}  // namespace
