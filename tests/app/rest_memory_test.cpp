// The graphical program at rest with the home window and the editor open on a 1080p
// minute (its smooth preview built), under a private X server: the memory of the program,
// its web processes and the network process together; the frame the editor shows kept
// while its videos are let go at rest, and the editor still answering a person's first
// scrub, play and preview frame afterwards.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "page_program.h"
#include "process_memory.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comm;
using test::descendants;
using test::Held;
using test::held_kb;
using test::slurp;

// One process's mappings' Pss (kB) by name (anonymous ones as "[anon]"), largest first.
void pss_by_mapping(int pid, std::vector<std::pair<long, std::string>>* by_mapping) {
    std::map<std::string, long> named;
    std::string current;
    std::istringstream in(slurp(fs::path("/proc") / std::to_string(pid) / "smaps"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // "start-end perms offset dev inode   name"
            std::istringstream head(line);
            std::string range, perms, offset, dev, inode;
            head >> range >> perms >> offset >> dev >> inode;
            std::string name;
            std::getline(head, name);
            name.erase(0, name.find_first_not_of(' '));
            current = name.empty() ? "[anon]" : name;
        } else if (line.rfind("Pss:", 0) == 0) {
            named[current] += std::atol(line.c_str() + 4);
        }
    }
    for (const auto& [name, kb] : named) by_mapping->emplace_back(kb, name);
    std::sort(by_mapping->rbegin(), by_mapping->rend());
}

class RestMemory : public test::EditorPageProgram {
protected:
    // The program's processes now, each by name with its memory; with `trace` each one's
    // largest mappings are printed too.
    std::vector<std::pair<std::string, Held>> parts(bool trace) {
        std::vector<int> pids;
        descendants(program.pid(), pids);
        std::vector<std::pair<std::string, Held>> out;
        for (int pid : pids) {
            const Held h = held_kb(pid);
            if (trace) {
                std::vector<std::pair<long, std::string>> maps;
                pss_by_mapping(pid, &maps);
                std::printf("  %s %d: Pss %.1f MB, written %.1f MB\n", comm(pid).c_str(), pid, h.pss / 1024.0, h.own / 1024.0);
                for (std::size_t i = 0; i < std::min<std::size_t>(maps.size(), 12); ++i)
                    std::printf("    %8.1f MB  %s\n", maps[i].first / 1024.0, maps[i].second.c_str());
            }
            out.emplace_back(comm(pid), h);
        }
        return out;
    }
    // The whole tree's memory (MB: Pss, written), its parts printed as `what` when given.
    std::pair<double, double> total(const std::string& what = "", bool trace = false) {
        Held sum;
        std::string line;
        for (const auto& [process, h] : parts(trace)) {
            sum.pss += h.pss;
            sum.own += h.own;
            line += fmt::format("{}{} {:.0f} MB ({:.0f} MB written)", line.empty() ? "" : ", ", process, h.pss / 1024.0, h.own / 1024.0);
        }
        if (!what.empty()) {
            std::printf("rest memory bench: %s: %s\n", what.c_str(), line.c_str());
            std::fflush(stdout);
        }
        return {sum.pss / 1024.0, sum.own / 1024.0};
    }
    // The memory once the program has come to rest: two looks 5 s apart within 2 % of each
    // other (the last work of opening, such as a picture grabbed for the timeline or the
    // preview's file arriving, has ended), at most a minute on; printed as `what`.
    std::pair<double, double> at_rest(const std::string& what, bool trace) {
        auto last = total();
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(5s);
            const auto now = total();
            if (std::abs(now.first - last.first) <= 0.02 * last.first) break;
            last = now;
        }
        return total(what, trace);
    }


    // The editor open on `video` with its smooth copy built, at rest: the preview holds
    // its frame, and the pointer is away from the timeline.
    void open_at_rest(const fs::path& video) {
        move_to(2, 2);
        open_editor(video);
        ASSERT_TRUE(wait_page("(() => { const m = window.__editor.store.state.media.value; return m.proxy.state === 'ready' "
                              "&& !!m.scrubPath && !!m.tracks && m.tracks.for === m.previewPath && window.__editor.settled(); })()",
                              180s));
    }

    // The preview's frame as the screen shows it (RGB, a few pixels in from its edges).
    std::vector<int> frame_pixels() {
        auto r = eval("(() => { const b = document.querySelector('[data-ui-id=\"player.frame\"]').getBoundingClientRect(); "
                      "return {x: Math.round(window.screenX + b.left) + 4, y: Math.round(window.screenY + b.top) + 4, "
                      "w: Math.round(b.width) - 8, h: Math.round(b.height) - 8}; })()");
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        if (!r) return {};
        const int w = (*r)["w"].get<int>(), h = (*r)["h"].get<int>();
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), (*r)["x"].get<int>(), (*r)["y"].get<int>(), static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        EXPECT_NE(img, nullptr);
        if (!img) return {};
        std::vector<int> rgb;
        rgb.reserve(static_cast<std::size_t>(w) * h * 3);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) {
                const unsigned long p = XGetPixel(img, xx, yy);
                rgb.insert(rgb.end(), {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
            }
        XDestroyImage(img);
        return rgb;
    }

    // A person's first scrub, from rest: the pointer comes onto the ruler and presses at
    // once, drags from 2 s to 9 s and lets go. The preview follows the drag (each seek that
    // lands while the button is down is shown), and once it is let go the full picture
    // shows the exact frame at the playhead.
    void first_scrub() {
        ASSERT_TRUE(eval("(() => { window.__landed = []; const st = window.__editor.store.state; "
                         "document.addEventListener('seeked', (e) => { const el = e.target; if (st.scrubbing.value) "
                         "window.__landed.push({t: el.currentTime, shown: getComputedStyle(el).visibility === 'visible'}); }, true); "
                         "return 1; })()"));
        const auto from = at(2, ".tl-ruler");
        const auto to = at(9, ".tl-ruler");
        move_to(from.first, from.second);
        xdotool({"mousedown", "1"});
        constexpr int kSteps = 24;
        for (int i = 1; i <= kSteps; ++i) {
            move_to(from.first + (to.first - from.first) * i / kSteps, from.second);
            std::this_thread::sleep_for(40ms);
        }
        const auto during = eval("window.__landed");
        xdotool({"mouseup", "1"});
        ASSERT_TRUE(during) << during.error().message;
        std::set<double> shown_at;
        for (const auto& e : *during)
            if (e.at("shown").get<bool>()) shown_at.insert(e.at("t").get<double>());
        EXPECT_GE(shown_at.size(), 2u) << "the preview did not follow the first scrub: " << during->dump();
        const std::string full =
            "(() => { const v = document.getElementById('preview'), st = window.__editor.store.state; "
            "return {scrubbing: st.scrubbing.value, playhead: st.playhead.value, at: v.currentTime, "
            "shown: getComputedStyle(v).visibility === 'visible', settled: window.__editor.settled()}; })()";
        EXPECT_TRUE(wait_page("(() => { const p = " + full + "; return !p.scrubbing && p.shown && p.settled && Math.abs(p.at - p.playhead) < 1e-3; })()", 20s))
            << eval(full).value_or(Json()).dump();
        EXPECT_NEAR(eval("window.__editor.store.state.playhead.value").value_or(Json(0.0)).get<double>(), 9, 0.4);
    }
};

// Left at rest, the editor holds no scrub proxy, and after a while no file in its full
// picture either (each video would keep a decoder and its frames for nobody): the frame
// it showed stays on the screen as it was. Space then plays the film from it; the first
// scrub after that still follows the pointer, playback still runs, and a frame asked for
// still shows.
TEST_F(RestMemory, AtRestTheEditorHoldsNoVideoKeepsItsFrameAndStillScrubsPlaysAndShowsFrames) {
    start_program();
    ASSERT_NO_FATAL_FAILURE(open_at_rest(make_clip("rest.mp4", 20, "1920x1080")));
    // A frame with detail (the test picture's moving parts and counter), away from the start.
    ASSERT_TRUE(eval("(window.__frame = null, window.__editor.showFilm(6.4).then((r) => (window.__frame = r)), true)"));
    ASSERT_TRUE(wait_page("!!window.__frame", 20s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(eval("document.querySelectorAll('video.ed-scrub').length").value_or(Json(-1)), 0)
        << "the scrub proxy is loaded while nobody scrubs";
    const std::string full = "(() => { const v = document.getElementById('preview'), still = document.querySelector('canvas.ed-still'); "
                             "return `file ${v.hasAttribute('src')}, frame ${v.readyState >= 2}, video ${getComputedStyle(v).visibility}, "
                             "still ${getComputedStyle(still).visibility}`; })()";
    ASSERT_EQ(eval(full).value_or(Json()), "file true, frame true, video visible, still hidden");
    const auto shown = frame_pixels();
    EXPECT_TRUE(screenshot(shots() / "editor-in-use-en.png"));
    std::this_thread::sleep_for(36s);
    EXPECT_EQ(eval(full).value_or(Json()), "file false, frame false, video hidden, still visible")
        << "the full picture still holds its file at rest";
    const auto kept = frame_pixels();
    ASSERT_EQ(kept.size(), shown.size());
    ASSERT_FALSE(shown.empty());
    long differ = 0, total_difference = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int d = std::abs(kept[i] - shown[i]);
        total_difference += d;
        differ += d > 24;
    }
    EXPECT_LT(static_cast<double>(total_difference) / shown.size(), 1.5) << "the frame at rest is not the frame shown";
    EXPECT_LT(static_cast<double>(differ) / shown.size(), 0.005) << "the frame at rest is not the frame shown";
    EXPECT_TRUE(screenshot(shots() / "editor-at-rest-en.png"));
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    EXPECT_TRUE(screenshot(shots() / "editor-at-rest-zh.png"));
    // Played from rest by the keyboard alone (the pointer stays away): the film runs from
    // the frame shown, and stops where Space is pressed again.
    ASSERT_TRUE(eval("(window.__from = window.__editor.store.state.playhead.value, true)"));
    xdotool({"key", "space"});
    EXPECT_TRUE(wait_page("document.getElementById('preview').currentTime > window.__from + 1 && "
                          "getComputedStyle(document.getElementById('preview')).visibility === 'visible'", 20s))
        << "playback from rest did not run: " << eval(full).value_or(Json()).dump();
    xdotool({"key", "space"});
    EXPECT_TRUE(wait_page("!window.__editor.store.state.playing.value", 10s));
    ASSERT_NO_FATAL_FAILURE(first_scrub());
    // Play a second from 9 s, by the play button.
    const std::string play = "document.querySelector('[data-ui-id=\"player.play\"]')";
    ASSERT_TRUE(eval("(window.__from = document.getElementById('preview').currentTime, " + play + ".click(), true)"));
    EXPECT_TRUE(wait_page("document.getElementById('preview').currentTime > window.__from + 1", 20s))
        << "playback did not run: " << eval("document.getElementById('preview').currentTime").value_or(Json()).dump();
    ASSERT_TRUE(eval("(" + play + ".click(), true)"));
    EXPECT_TRUE(wait_page("!window.__editor.store.state.playing.value", 10s));
    // A frame asked for (as an agent or a mark asks) lands and is shown.
    ASSERT_TRUE(eval("(window.__frame = null, window.__editor.showFilm(4.5).then((r) => (window.__frame = r)), true)"));
    ASSERT_TRUE(wait_page("!!window.__frame", 20s));
    EXPECT_NEAR(eval("document.getElementById('preview').currentTime").value_or(Json(0.0)).get<double>(), 4.5, 0.05);
}

// The program at rest with the home window and the editor open on a 1080p minute, its
// smooth copy built; then after a scrub, once the pointer has been off the timeline for a
// while (the scrub proxy let go). VELKARO_BENCH_TRACE=1 prints each process's largest
// mappings as well.
TEST_F(RestMemory, TheProgramAtRestWithTheEditorOpen) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a bench: set VELKARO_BENCH=1";
    const bool trace = std::getenv("VELKARO_BENCH_TRACE") != nullptr;
    start_program();
    ASSERT_NO_FATAL_FAILURE(open_at_rest(make_clip("long.mp4", 60, "1920x1080")));
    // A person who has left the editor for 40 s (its videos let go after 30 s).
    std::this_thread::sleep_for(40s);
    const auto [rest, rest_own] = at_rest("at rest with the home window and the editor open, left for 40 s", trace);
    ASSERT_NO_FATAL_FAILURE(first_scrub());
    move_to(2, 2);
    std::this_thread::sleep_for(40s);
    EXPECT_EQ(eval("document.querySelectorAll('video.ed-scrub').length").value_or(Json(-1)), 0) << "the scrub proxy was kept";
    const auto [after, after_own] = at_rest("after a scrub, the pointer off the timeline for 40 s and more", trace);
    // Pss is what the machine gives the program; its written pages do not change with what
    // else runs (other programs mapping the same libraries lower its Pss).
    std::printf("program_rest_written_mb: %.1f\n", rest_own);
    std::printf("program_after_scrub_written_mb: %.1f\n", after_own);
    std::printf("program_after_scrub_pss_mb: %.1f\n", after);
    std::printf("program_rest_pss_mb: %.1f\n", rest);
}

}  // namespace
}  // namespace velkaro
