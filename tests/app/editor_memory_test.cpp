// The editor opened and closed again and again in the real program (graphical shell,
// private X server), as a person does over a day: what the program's own process keeps
// once the editor has closed, and what the whole program holds with the editor open; and a
// day of a recording, snips and clips of the all-day recording opened in the editor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "daily_desk.h"
#include "process_memory.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Held;
using test::held_kb;

constexpr double kMb = 1024.0;

class EditorMemory : public test::DailyDesk<test::EditorPageProgram> {
protected:
    // A desktop recording as this program makes them, `dir`/`stem`.mp4: 1920x1080 at 30 fps
    // with sound, a still desktop with one small window playing something (about 2 MB a
    // minute), a key frame every 8 s (so the editor builds its smooth copy); and its input
    // log beside it, the pointer moving at 30 events a second with a click every 2.5 s.
    static bool make_recording(const fs::path& dir, const std::string& stem, int seconds) {
        fs::create_directories(dir);
        const std::string d = std::to_string(seconds);
        platform::Command make("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2b303b:s=1920x1080:r=30:d=" + d, "-f",
                                          "lavfi", "-i", "testsrc2=s=320x180:r=30:d=" + d, "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=" + d, "-filter_complex",
                                          "[0:v][1:v]overlay=x=800:y=450,format=yuv420p[v]", "-map", "[v]", "-map", "2:a", "-c:v",
                                          "libx264", "-preset", "veryfast", "-crf", "30", "-g", "240", "-c:a", "aac", "-shortest",
                                          (dir / (stem + ".mp4")).string()});
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(120 + seconds);
        auto made = platform::run_to_completion(make, w);
        EXPECT_TRUE(made && made->status.code == 0) << (made ? made->stderr_text() : made.error().message);
        std::ofstream log(dir / (stem + "_mouse.json"));
        log << "[";
        for (int i = 0; i <= seconds * 30; ++i) {
            const int x = 200 + (i * 7) % 1500, y = 150 + (i * 3) % 800;
            log << (i ? "," : "") << fmt::format(R"({{"t":{},"x":{},"y":{},"type":"{}"}})", i * 100 / 3, x, y, i % 75 == 0 ? "click" : "move");
        }
        log << "]";
        EXPECT_TRUE(static_cast<bool>(log));
        return made && made->status.code == 0 && static_cast<bool>(log);
    }
    // The same recording of `seconds` in the program's recordings folder, made once per
    // length and kept in the temp folder for the runs after it (a 20-minute one takes
    // minutes to encode): the folder gets links to it.
    fs::path kept_recording(int seconds) {
        const fs::path kept = fs::temp_directory_path() / fmt::format("velkaro_bench_editor_memory_1_{}s", seconds);
        std::error_code ec;
        if (!fs::exists(kept / "rec_mouse.json", ec)) {
            const fs::path making = fs::path(kept.string() + fmt::format(".{}", ::getpid()));
            if (!make_recording(making, "rec", seconds)) return {};
            fs::rename(making, kept, ec);
            if (ec) fs::remove_all(making, ec);  // another run made it meanwhile
        }
        fs::create_directories(box.recordings());
        for (const char* name : {"rec.mp4", "rec_mouse.json"}) {
            fs::create_hard_link(kept / name, box.recordings() / name, ec);
            if (ec) fs::copy_file(kept / name, box.recordings() / name, ec);
            EXPECT_FALSE(ec) << name << ": " << ec.message();
        }
        return box.recordings() / "rec.mp4";
    }

    // The program's own process (not its web processes).
    Held main_kb() { return held_kb(program.pid()); }
    // The program and every process below it.
    Held tree_kb() {
        std::vector<int> pids;
        test::descendants(program.pid(), pids);
        Held sum;
        for (int pid : pids) {
            const Held h = held_kb(pid);
            sum.pss += h.pss;
            sum.own += h.own;
            sum.anon += h.anon;
        }
        return sum;
    }
    // `look` once the program has come to rest: two looks 5 s apart whose anonymous memory
    // is within 2 MB of each other (the last work of an opening or a closing, such as a
    // picture grabbed for the timeline, has ended), at most a minute on.
    template <typename Look>
    Held at_rest(Look look) {
        Held last = look();
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(5s);
            const Held now = look();
            if (std::abs(now.anon - last.anon) <= 2 * 1024) return now;
            last = now;
        }
        return last;
    }

    // The editor opened on a recording as the home page opens one, or on a saved project
    // as its recent projects open one, until it has all it loads on its own.
    void open_until_loaded(const fs::path& what) {
        move_to(2, 2);
        if (what.extension() == ".velkaro") {
            ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", what.string()}}));
            ASSERT_TRUE(wait_page("!!document.getElementById('export') && !document.getElementById('export').disabled", 60s));
        } else {
            open_editor(what);
        }
        ASSERT_NO_FATAL_FAILURE(wait_loaded());
    }
    // The open editor with all it loads on its own: the smooth copy where it makes one, the
    // scrub copy, the preview's tracks, the camera plan, the pointer log and the sound's
    // peaks, and the frame the preview shows.
    void wait_loaded() {
        ASSERT_TRUE(wait_page("(() => { const m = window.__editor.store.state.media.value; return m.proxyKnown && "
                              "m.proxy.state !== 'building' && !!m.scrubPath && !!m.tracks && m.tracks.for === m.previewPath "
                              "&& m.plan.state === 'ready' && !!m.cursorLog && !!m.peaks && window.__editor.settled(); })()",
                              600s))
            << eval("JSON.stringify(window.__editor.store.state.media.value, (k, v) => Array.isArray(v) ? v.length : v)")
                   .value_or(Json())
                   .dump();
    }

    // The editor's window closed as its window manager closes it when the person clicks
    // its close button (WM_DELETE_WINDOW), until the window is gone.
    void close_editor() {
        const auto ids = editor_windows();
        ASSERT_FALSE(ids.empty()) << "no editor window";
        const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        for (Window w : ids) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(del);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, w, False, NoEventMask, &e);
        }
        XFlush(dpy);
        ASSERT_TRUE(wait_for([&] { return editor_windows().empty(); }, 30s)) << "the editor did not close";
    }
    // The editor's top-level windows on the screen.
    std::vector<Window> editor_windows() { return windows_named({"Velkaro Editor", "Velkaro Export"}); }
    // The top-level windows shown whose titles hold one of `names`.
    std::vector<Window> windows_named(const std::vector<std::string>& names) {
        std::vector<Window> out;
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            const std::string title = window_name(children[i]);
            const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& s) { return title.find(s) != std::string::npos; });
            if (named && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    // A talk's edit of a recording `seconds` long: a cut, a slowed stretch, six highlights
    // the camera follows, a caption every half minute.
    static Json talk_edit(double seconds) {
        Json ops = Json::array();
        ops.push_back({{"op", "del_range"}, {"start", seconds * 0.30}, {"end", seconds * 0.32}});
        ops.push_back({{"op", "set_speed"}, {"start", seconds * 0.50}, {"end", seconds * 0.52}, {"speed", 0.5}});
        for (int i = 1; i <= 6; ++i)
            ops.push_back({{"op", "add_highlight"}, {"t", seconds * i / 7.0}, {"dur", 3}, {"zoom", 2}, {"x", 0.3 + 0.05 * i}, {"y", 0.4}});
        for (double t = 5; t + 3 < seconds; t += 30) ops.push_back({{"op", "add_text"}, {"t", t}, {"dur", 3}, {"en", fmt::format("Step at {:.0f} s", t)}});
        return ops;
    }
    // The open recording edited by `ops` and saved beside it by the editor's Save button;
    // the project's path.
    fs::path edit_and_save(const Json& ops) {
        EXPECT_TRUE(eval("(window.__editor.model().apply(" + ops.dump() + ", {label: 'Edit'}), true)").value_or(Json(false)) == true);
        click("zoom-export", "[data-ui-id=\"topbar.save\"]");
        EXPECT_TRUE(wait_page("!!window.__editor.model().projectPath && !window.__editor.model().dirty", 30s));
        return eval("window.__editor.model().projectPath").value_or(Json("")).get<std::string>();
    }
    // How many times the program's log says `line` from byte `from` on.
    int log_count(const std::string& line, std::size_t from) {
        const std::string log = box.log();
        int n = 0;
        for (auto at = log.find(line, from); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }

    static void say(const std::string& line) {
        std::printf("editor memory bench: %s\n", line.c_str());
        std::fflush(stdout);
    }
};

// Opened again and again, the editor keeps nothing of its openings: a 90-second 1080p
// recording opened, edited into a project and closed, then the project opened and closed
// four times. The main process's anonymous memory at rest after the last closing is within
// 6 MB of its figure after the second (the first ones warm the program's threads up); each
// opening kept 8 MB or more of a recording this long, in memory its threads had freed but
// the heap held.
TEST_F(EditorMemory, OpenedAgainAndAgainItKeepsNothingOfItsOpenings) {
    constexpr int kSeconds = 90;
    ASSERT_TRUE(make_recording(box.recordings(), "talk", kSeconds));
    start_program();
    std::vector<Held> closed;
    fs::path project;
    for (int i = 0; i < 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(open_until_loaded(project.empty() ? box.recordings() / "talk.mp4" : project));
        if (project.empty()) project = edit_and_save(talk_edit(kSeconds));
        ASSERT_FALSE(project.empty());
        ASSERT_NO_FATAL_FAILURE(close_editor());
        closed.push_back(at_rest([&] { return main_kb(); }));
    }
    std::string figures;
    for (const auto& h : closed) figures += fmt::format(" {:.1f}", h.anon / kMb);
    say("the main process's anonymous memory after each closing (MB):" + figures);
    EXPECT_LT((closed.back().anon - closed[1].anon) / kMb, 6.0)
        << "the main process's anonymous memory after each closing (MB):" << figures;
}

// A recording opened again once its project is saved beside it: the editor offers the
// project and the person opens it. The project's camera plan has the same inputs as the
// recording's (a caption changes none of them; the log is found instead of named): the
// path is planned once and the project's ask answered from it.
TEST_F(EditorMemory, TheRecordingAndThenItsProjectPlanTheCameraOnce) {
    ASSERT_TRUE(make_recording(box.recordings(), "demo", 30));
    const fs::path video = box.recordings() / "demo.mp4";
    start_program();
    ASSERT_NO_FATAL_FAILURE(open_until_loaded(video));
    ASSERT_FALSE(edit_and_save(Json::array({{{"op", "add_text"}, {"t", 2}, {"dur", 3}, {"en", "Welcome"}}})).empty());
    ASSERT_NO_FATAL_FAILURE(close_editor());
    const std::size_t mark = box.log().size();
    ASSERT_NO_FATAL_FAILURE(open_until_loaded(video));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 30s)) << "the project was not offered";
    click("zoom-export", "[data-ui-id=\"recovery.restore\"]");
    ASSERT_TRUE(wait_page("!!window.__editor.model().projectPath && window.__editor.model().doc.subtitles.length === 1", 30s))
        << model("m.doc").dump();
    ASSERT_NO_FATAL_FAILURE(wait_loaded());
    // (The log file is written a moment after the line is logged.)
    EXPECT_TRUE(wait_for([&] { return log_count("Preview path of the same inputs kept", mark) == 1; }, 10s))
        << "the project's plan was not answered from the recording's";
    EXPECT_EQ(log_count("Generated preview path", mark), 1) << "the camera path was planned again for the same inputs";
}

// A day's work with the all-day recording running (VELKARO_BENCH=1): a screen recording
// opened in the editor from the home window and closed, three snips copied, and two
// stretches of the day opened in the editor from the day browser ("Edit this clip") and
// closed. The program's own process at rest after each, against its figure at rest after
// its start; the home window and the daily window are open throughout, as at the start.
TEST_F(EditorMemory, ADayOfARecordingSnipsAndClipEditors) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a bench: set VELKARO_BENCH=1";
    start_program();
    ASSERT_TRUE(daily_ready());
    const auto daily = page_rect("daily");
    ASSERT_TRUE(daily);
    const Held fresh = at_rest([&] { return main_kb(); });
    say(fmt::format("a day: the main process at rest after its start: Pss {:.1f} MB, anonymous {:.1f} MB", fresh.pss / kMb,
                    fresh.anon / kMb));
    std::vector<std::pair<std::string, Held>> steps;
    auto rested = [&](const std::string& what) {
        steps.emplace_back(what, at_rest([&] { return main_kb(); }));
        say(fmt::format("{}: the main process at rest {:.1f} MB, anonymous {:.1f} MB", what, steps.back().second.pss / kMb,
                        steps.back().second.anon / kMb));
    };

    // A screen recording of 20 s by its shortcut, then opened from the home window's list.
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return !windows_named({"Velkaro Recording"}).empty(); }, 30s)) << "no recording started";
    std::this_thread::sleep_for(20s);
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return windows_named({"Velkaro Recording"}).empty(); }, 60s)) << "the recording did not stop";
    fs::path recording;
    ASSERT_TRUE(wait_for([&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(box.recordings(), ec))
            if (e.path().extension() == ".mp4" && !e.path().string().ends_with(".proxy.mp4")) recording = e.path();
        return !recording.empty() && fs::exists(recording.parent_path() / (recording.stem().string() + "_mouse.json"), ec);
    }, 60s)) << "no recording with its input log in " << box.recordings();
    rested("after the recording");
    ASSERT_NO_FATAL_FAILURE(open_until_loaded(recording));
    ASSERT_NO_FATAL_FAILURE(close_editor());
    rested("after the recording's editor");

    // Three snips of the screen, each copied.
    for (int i = 0; i < 3; ++i) {
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snip .dm-hint')", 20s)) << daily_mode();
        drag(daily->x + 200 + 40 * i, daily->y + 150, daily->x + 620, daily->y + 450, 8);
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s));
        click("daily", "[data-ui-id=\"daily.snip.copy\"]");
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 20s)) << daily_mode();
    }
    rested("after three snips");

    // The day recorded over a minute of work in the home window, then two of its stretches
    // opened in the editor from the day browser, each closed again.
    test::NativeWindow origin;
    ASSERT_NO_FATAL_FAILURE(start_the_day(origin));
    for (int round = 0; round < 5; ++round) {
        ASSERT_NO_FATAL_FAILURE(work_in_the_home_window());
        if (round < 4) ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 640, origin.y + 500));
    }
    ASSERT_NO_FATAL_FAILURE(stop_the_day(origin));
    rested("after the day's recording");
    for (int clip = 0; clip < 2; ++clip) {
        // The browser, where the editor's opening closed it.
        if (eval("daily", "!!document.querySelector('.dm-browser')").value_or(Json(false)) != true)
            ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 640, origin.y + 500));
        ASSERT_TRUE(wait_page("daily", "document.querySelectorAll('.dm-beat').length >= 1", 60s))
            << eval("daily", "document.querySelector('.dm-daymain')?.textContent").value_or(Json()).dump();
        const std::string beat = fmt::format("document.querySelectorAll('.dm-beat')[Math.min({}, document.querySelectorAll('.dm-beat').length - 1)]", clip);
        ASSERT_TRUE(eval("daily", "(" + beat + ".scrollIntoView({block: 'nearest'}), 1)"));
        ASSERT_TRUE(eval("daily", "(" + beat + ".setAttribute('data-bench-beat', '1'), 1)"));
        click("daily", "[data-bench-beat]");
        ASSERT_TRUE(eval("daily", "(document.querySelector('[data-bench-beat]').removeAttribute('data-bench-beat'), 1)"));
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-frame img') || !!document.querySelector('.dm-frame .error-note')", 30s));
        click("daily", "[data-ui-id=\"daily.extract\"]");
        ASSERT_TRUE(wait_page("zoom-export", "document.readyState === 'complete' && !!window.__editor && !!window.__editor.model()", 120s))
            << eval("daily", "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')").value_or(Json()).dump();
        ASSERT_NO_FATAL_FAILURE(wait_loaded());
        ASSERT_NO_FATAL_FAILURE(close_editor());
        rested(fmt::format("after clip editor {}", clip + 1));
    }
    if (eval("daily", "!!document.querySelector('.dm-browser')").value_or(Json(false)) == true)
        click("daily", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
    rested("at the day's end");
    const Held end = steps.back().second;
    std::printf("day_main_fresh_start_pss_mb: %.1f\n", fresh.pss / kMb);
    std::printf("day_main_at_end_pss_mb: %.1f\n", end.pss / kMb);
    std::printf("day_main_growth_pss_mb: %.1f\n", (end.pss - fresh.pss) / kMb);
    std::printf("day_main_growth_anon_mb: %.1f\n", (end.anon - fresh.anon) / kMb);
}

// Five openings and closings of the editor on one long recording (VELKARO_BENCH_SECONDS,
// 20 minutes unless told): the program's own process at rest after each closing, and the
// whole program at rest with the editor open, left 40 s (its videos let go). The headline
// is the main process's growth of anonymous memory per opening after the first, over its
// figure after the first closing (the floor).
TEST_F(EditorMemory, OpenedAndClosedFiveTimesOnALongRecording) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a bench: set VELKARO_BENCH=1";
    int seconds = 1200;
    if (const char* s = std::getenv("VELKARO_BENCH_SECONDS")) seconds = std::clamp(std::atoi(s), 10, 3600);
    const fs::path video = kept_recording(seconds);
    ASSERT_FALSE(video.empty());
    start_program();
    const Held fresh = at_rest([&] { return main_kb(); });
    say(fmt::format("{} s recording; the main process at rest after its start: Pss {:.1f} MB, anonymous {:.1f} MB", seconds,
                    fresh.pss / kMb, fresh.anon / kMb));
    std::vector<Held> closed;
    double open_peak = 0;
    fs::path project;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(open_until_loaded(project.empty() ? video : project));
        if (project.empty()) project = edit_and_save(talk_edit(seconds));
        ASSERT_FALSE(project.empty());
        std::this_thread::sleep_for(40s);
        const Held main_open = main_kb();
        const Held open = at_rest([&] { return tree_kb(); });
        open_peak = std::max(open_peak, open.pss / kMb);
        ASSERT_NO_FATAL_FAILURE(close_editor());
        closed.push_back(at_rest([&] { return main_kb(); }));
        say(fmt::format("opening {}: the program with the editor open {:.1f} MB (the main process {:.1f} MB, anonymous {:.1f} MB); "
                        "the main process after closing {:.1f} MB, anonymous {:.1f} MB",
                        i, open.pss / kMb, main_open.pss / kMb, main_open.anon / kMb, closed.back().pss / kMb, closed.back().anon / kMb));
    }
    // Pss is what the machine gives the program, and also moves as other programs map the
    // same libraries or let them go; its anonymous memory (its heap and the blocks it
    // mapped) does not, and leads the headline.
    const double openings = static_cast<double>(closed.size()) - 1;
    const double first = closed.front().pss / kMb, last = closed.back().pss / kMb;
    const double first_anon = closed.front().anon / kMb, last_anon = closed.back().anon / kMb;
    std::printf("main_fresh_start_pss_mb: %.1f\n", fresh.pss / kMb);
    std::printf("main_after_first_closing_pss_mb: %.1f\n", first);
    std::printf("main_after_fifth_closing_pss_mb: %.1f\n", last);
    std::printf("main_after_first_closing_anon_mb: %.1f\n", first_anon);
    std::printf("main_after_fifth_closing_anon_mb: %.1f\n", last_anon);
    std::printf("program_with_editor_open_pss_mb: %.1f\n", open_peak);
    std::printf("main_growth_per_opening_pss_mb: %.1f\n", (last - first) / openings);
    std::printf("main_growth_per_opening_anon_mb: %.1f\n", (last_anon - first_anon) / openings);
    std::printf("main_growth_per_opening_over_first_closing: %.3f\n", (last_anon - first_anon) / openings / first_anon);
}

}  // namespace
}  // namespace velkaro
