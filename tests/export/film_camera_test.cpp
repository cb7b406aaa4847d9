// The camera of a film as the viewer sees it: the export's own camera choice and frame
// geometry over a generated desktop session (an editor far from the centre typed into
// with the pointer parked elsewhere, a burst of keys into a field across the screen, a
// long fast glide while zoomed, a drag, idle), for the default 16:9 film and the
// vertical 1080x1920 one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "export/render/camera_choice.h"
#include "export/render/frame_geometry.h"
#include "export/segment/segment.h"
#include "support/mouse_events.h"

namespace velkaro::exporting {
namespace {

constexpr std::uint32_t kSw = 1920, kSh = 1080;
constexpr double kOutFps = 30;
constexpr std::uint64_t kDurationMs = 42000;

constexpr auto ev = test::mouse_event_near;

// A key as the hook logs it: at the parked pointer, with the typing focus box of the
// caret (from the text field's left edge to the caret, 28 px taller than the caret).
struct Key {
    std::uint64_t t;
    double caret_x, caret_y;   // where the text goes: the caret's right edge, the line's middle
    double line_left, line_w;  // the line the key is typed on: its left edge and full width
};

struct Session {
    std::vector<MouseEvent> events;
    std::vector<Key> keys;
    double px = 960, py = 540;
    void glide(std::uint64_t t0, std::uint64_t t1, double bx, double by, const char* type = "move") {
        const double ax = px, ay = py;
        for (std::uint64_t t = t0 + 8; t <= t1; t += 8) {
            const double f = double(t - t0) / double(t1 - t0), s = f * f * (3 - 2 * f);
            events.push_back(ev(t, ax + (bx - ax) * s, ay + (by - ay) * s, type));
        }
        px = bx, py = by;
    }
    void click(std::uint64_t t) {
        events.push_back(ev(t, px, py, "mousedown"));
        events.push_back(ev(t, px, py, "click"));
        events.push_back(ev(t + 80, px, py, "mouseup"));
    }
    // `chars` keys from t0, one every `every` ms, into a field whose text starts at `left`
    // on the line at y (9 px a character, a 16 px caret).
    std::uint64_t type(std::uint64_t t0, std::uint64_t every, int chars, double left, double y) {
        std::uint64_t t = t0;
        const double line_w = 8 + 9.0 * chars;
        for (int i = 0; i < chars; ++i, t += every) {
            const double caret = left + 8 + 9.0 * (i + 1);
            MouseEvent k = ev(t, px, py, "keydown");
            k.fx = static_cast<std::int32_t>(std::lround((left + caret) / 2));
            k.fy = static_cast<std::int32_t>(std::lround(y));
            k.fw = static_cast<std::int32_t>(std::lround(caret - left));
            k.fh = 16 + 28;
            events.push_back(k);
            events.push_back(ev(t + 40, px, py, "keyup"));
            keys.push_back({t, caret, y, left, line_w});
        }
        return t;
    }
};

Session desktop_session() {
    Session s;
    s.glide(300, 1100, 400, 850);  // onto the editor at the bottom left, right away
    s.click(1300);
    s.glide(1600, 2400, 1700, 250);  // the pointer parks at the top right
    std::uint64_t t = s.type(3000, 110, 55, 120, 820);
    t = s.type(t + 400, 110, 55, 120, 850);
    t = s.type(t + 400, 110, 30, 120, 880);
    s.glide(t + 800, t + 1600, 300, 950);  // the pointer parks at the bottom left
    // A burst into a field across the screen, no click there.
    t = s.type(t + 3000, 100, 8, 1250, 160);
    // Zoomed in on a button the pointer rests on, then a long fast glide.
    s.glide(t + 1000, t + 1800, 1500, 300);
    s.click(t + 2000);
    s.glide(t + 4000, t + 4300, 200, 950);
    s.click(t + 4500);
    // A drag.
    s.glide(t + 5500, t + 6000, 700, 600);
    s.events.push_back(ev(t + 6300, 700, 600, "mousedown"));
    s.glide(t + 6300, t + 7100, 1000, 800, "drag");
    s.events.push_back(ev(t + 7200, 1000, 800, "mouseup"));
    std::stable_sort(s.events.begin(), s.events.end(), [](const MouseEvent& a, const MouseEvent& b) { return a.t < b.t; });
    return s;
}

// The film's camera for an aspect and height, as the export plans and draws it.
struct Film {
    CameraChoice choice;
    HighlightTrack track;
    GeometryContext geo;

    Film(const Session& s, const std::string& aspect, std::uint32_t max_height) {
        SegmentParams sp;
        sp.video_path = "/nonexistent/recording.mp4";
        sp.aspect = aspect;
        sp.strength = 0.7;
        sp.smart_zoom = true;
        sp.target_fps = 30;
        if (max_height) sp.max_height = max_height;
        CameraChoiceInputs in;
        in.events = &s.events;
        in.src_w = kSw;
        in.src_h = kSh;
        auto [ow, oh] = segment_output_size(kSw, kSh, aspect, max_height);
        in.out_w = ow;
        in.out_h = oh;
        in.duration_ms = kDurationMs;
        in.src_fps = 30;
        in.strength = 0.7;
        in.smart = true;
        in.log_event_count = s.events.size();
        in.ffmpeg_path = "/nonexistent/ffmpeg";
        choice = choose_segment_camera(sp, in);
        track = build_highlight_track(choice.path.size(), choice.path_fps, 0, true, {});
        geo.path = &choice.path;
        geo.track = &track;
        geo.path_fps = choice.path_fps;
        geo.out_fps = kOutFps;
        geo.src_w = kSw;
        geo.src_h = kSh;
        geo.out_w = choice.out_w;
        geo.out_h = choice.out_h;
        geo.smart_zoom = true;
        prepare_layout(geo);
    }
    std::uint64_t frames() const { return static_cast<std::uint64_t>(kDurationMs / 1000.0 * kOutFps); }
    FrameGeometry at(std::uint64_t k) const { return compute_frame_geometry(geo, k); }
    compositing::Crop crop(std::uint64_t k) const {
        return at(k).params.crop;
    }
    std::uint64_t frame_of(std::uint64_t t_ms) const { return static_cast<std::uint64_t>(t_ms / 1000.0 * kOutFps); }
};

struct Aspect {
    const char* name;
    const char* aspect;
    std::uint32_t max_height;
};
const Aspect kAspects[] = {{"default film", "16:9", 0}, {"vertical film", "9:16", 1920}};

// The share of keys whose caret lies inside the film's picture (10 source px in from its
// edges) a tenth of a second after the key.
double keys_framed_pct(const Film& film, const std::vector<Key>& keys, std::string* missed = nullptr) {
    std::size_t inside = 0;
    for (const auto& k : keys) {
        const auto c = film.crop(film.frame_of(k.t + 100));
        const bool in = k.caret_x >= c.x + 10 && k.caret_x <= c.x + c.width - 10 && k.caret_y >= c.y + 10 &&
                        k.caret_y <= c.y + c.height - 10;
        inside += in;
        if (!in && missed) *missed += " " + std::to_string(k.t);
    }
    return keys.empty() ? 0 : 100.0 * inside / keys.size();
}

TEST(FilmCamera, TypingFarFromTheParkedPointerIsFramedInBothFilms) {
    const Session s = desktop_session();
    for (const auto& a : kAspects) {
        const Film film(s, a.aspect, a.max_height);
        std::string missed;
        const double pct = keys_framed_pct(film, s.keys, &missed);
        std::printf("%s: %.0f %% of %zu keys framed\n", a.name, pct, s.keys.size());
        EXPECT_GE(pct, 90.0) << a.name << ", keys missed at:" << missed;
        // The burst across the screen is framed too, if a moment late.
        std::vector<Key> burst(s.keys.end() - 8, s.keys.end());
        EXPECT_GE(keys_framed_pct(film, burst), 60.0) << a.name << ": the burst into the far field";
    }
}

TEST(FilmCamera, TheVerticalFilmShowsWholeLinesOfTheTextBeingTyped) {
    const Session s = desktop_session();
    const Film film(s, "9:16", 1920);
    ASSERT_EQ(film.choice.out_w, 1080u);
    ASSERT_EQ(film.choice.out_h, 1920u);
    // The widest picture the vertical film has: its crop at zoom 1.
    const double widest = film.crop(0).width;
    for (const auto& k : s.keys) {
        const auto c = film.crop(film.frame_of(k.t + 100));
        EXPECT_GE(c.width + 1, std::min(k.line_w * 1.05, widest)) << "a line of " << k.line_w << " px shown " << c.width
                                                                  << " px wide at t=" << k.t;
    }
}

TEST(FilmCamera, TheVerticalFilmAtZoomOneFillsTheFrameWithTheWorkNotAStrip) {
    const Session s = desktop_session();
    const Film film(s, "9:16", 1920);
    std::size_t at_one = 0;
    for (std::uint64_t k = 0; k < film.frames(); ++k) {
        const auto g = film.at(k);
        if (g.zoom > 1.001) continue;
        ++at_one;
        const auto& p = g.params;
        // The whole height of the desktop, no wider than the frame can show legibly, in
        // a picture that takes most of the frame.
        ASSERT_DOUBLE_EQ(p.crop.height, kSh) << "frame " << k;
        ASSERT_LT(p.crop.width, 0.5 * kSw) << "frame " << k;
        ASSERT_GE(p.panel_h, 0.65 * film.choice.out_h) << "frame " << k;
        ASSERT_GE(p.panel_w, 0.9 * film.choice.out_w) << "frame " << k;
    }
    EXPECT_GT(at_one, 30u * 5) << "the film rests at zoom 1 while idle";
    // At zoom 1 the picture goes where the work is: in the idle spell at the end, the
    // drag's end (the last place of the pointer) is in it.
    const auto c = film.crop(film.frame_of(kDurationMs - 500));
    EXPECT_TRUE(1000 >= c.x && 1000 <= c.x + c.width) << c.x << " + " << c.width;
}

TEST(FilmCamera, NoPanOverSixtyOutputPixelsAFrameAtAnyZoomAndZoomsEaseIn) {
    const Session s = desktop_session();
    for (const auto& a : kAspects) {
        const Film film(s, a.aspect, a.max_height);
        double worst = 0, worst_zoom = 1, worst_step = 0, prev_step = 0, prev_dz = 0, worst_rise = 0;
        std::uint64_t worst_at = 0;
        for (std::uint64_t k = 1; k < film.frames(); ++k) {
            const auto p = film.at(k - 1), g = film.at(k);
            const auto &b = p.params.crop, &c = g.params.crop;
            const double scale = film.choice.out_w / c.width;
            const double step = std::hypot(c.x + c.width / 2 - b.x - b.width / 2, c.y + c.height / 2 - b.y - b.height / 2) * scale;
            if (step > worst) worst = step, worst_at = k, worst_zoom = g.zoom;
            worst_rise = std::max(worst_rise, step - prev_step);
            prev_step = step;
            // The zoom never jumps: at most 5 % a frame, and from rest at most 1 %.
            const double dz = std::abs(std::log(c.width / b.width));
            worst_step = std::max(worst_step, dz);
            if (prev_dz < 1e-4) {
                EXPECT_LE(dz, 0.01) << a.name << ": zoom from rest at frame " << k << ", zoom " << g.zoom;
            }
            prev_dz = dz;
        }
        std::printf("%s: largest pan %.0f output px at frame %llu (zoom %.2f), largest zoom step %.3f\n", a.name, worst,
                    static_cast<unsigned long long>(worst_at), worst_zoom, worst_step);
        EXPECT_LE(worst, 60.0) << a.name << " at frame " << worst_at << ", zoom " << worst_zoom;
        // Pans ease in: the speed grows by 12 px a frame at most (and the crop's rounding
        // to whole source pixels).
        EXPECT_LE(worst_rise, 20.0) << a.name;
        EXPECT_LE(worst_step, 0.05) << a.name;
    }
}

TEST(FilmCamera, BothFilmsOpenOnTheFullView) {
    // The pointer sets off at once: the film still opens on the whole picture, held a
    // moment before the camera goes in.
    const Session s = desktop_session();
    for (const auto& a : kAspects) {
        const Film film(s, a.aspect, a.max_height);
        for (std::uint64_t k = 0; k < 15; ++k) {
            const auto g = film.at(k);
            EXPECT_DOUBLE_EQ(g.zoom, 1.0) << a.name << " frame " << k;
            EXPECT_DOUBLE_EQ(g.params.crop.height, kSh) << a.name << " frame " << k;
        }
        if (std::string(a.aspect) == "16:9") {
            const auto c = film.crop(0);
            EXPECT_DOUBLE_EQ(c.x, 0);
            EXPECT_DOUBLE_EQ(c.width, kSw);
        }
    }
}

}  // namespace
}  // namespace velkaro::exporting
