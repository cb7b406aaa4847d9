// Where typed text appears, found in the frames around each key: the glyphs that show in
// step with the keys, never a flash elsewhere or the parked pointer; and the smart zoom
// framing that place.
#include <gtest/gtest.h>

#include "camera/camera.h"
#include "camera/typing_probe.h"

using namespace velkaro;

namespace {

constexpr std::uint32_t kProbeW = 320, kProbeH = 180;  // probe pixels, 6 source pixels each

void fill_rect(std::vector<std::uint8_t>& f, int x0, int y0, int w, int h, std::uint8_t v) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) f[static_cast<std::size_t>(y) * kProbeW + x] = v;
}

// Frames every 1/30 s from 0: a dark screen; from each key on (50 ms later) one more
// light glyph on a text line at (40, 120); a large flash from 1.0 s to 1.2 s; a blinking
// box under the parked pointer.
constexpr double kPointerX = 281 * 6, kPointerY = 43 * 6;
struct Screen {
    TypingFrames fr;
    std::vector<ProbeKey> keys;
    Screen() {
        fr.w = kProbeW;
        fr.h = kProbeH;
        fr.scale = 6;
        for (std::uint64_t t = 300; t <= 1500; t += 100) keys.push_back({t, kPointerX, kPointerY});
        for (int i = 0; i < 60; ++i) {
            const double t = i * 1000.0 / 30;
            std::vector<std::uint8_t> f(kProbeW * kProbeH, 20);
            int shown = 0;
            for (const auto& k : keys) shown += t >= k.t + 50;
            for (int g = 0; g < shown; ++g) fill_rect(f, 40 + 4 * g, 120, 3, 5, 230);
            if (t >= 1000 && t < 1200) fill_rect(f, 150, 10, 80, 30, 250);
            if (i % 8 < 4) fill_rect(f, 280, 40, 4, 6, 200);
            fr.frames.push_back(std::move(f));
        }
    }
};

TEST(TypingProbe, FindsTheGlyphsOfEachKeyAndNotTheFlashOrThePointer) {
    const Screen s;
    const auto boxes = text_boxes_from_frames(s.fr, s.keys);
    ASSERT_EQ(boxes.size(), s.keys.size());
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        ASSERT_TRUE(boxes[k]) << "key " << k;
        const auto& b = *boxes[k];
        // The key's glyph (probe x 40 + 4k, y 120) inside the box, in source pixels.
        const double gx = (40 + 4 * k + 1) * 6.0, gy = 122 * 6.0;
        EXPECT_LE(b[0], gx) << k;
        EXPECT_GE(b[2], gx) << k;
        EXPECT_LE(b[1], gy) << k;
        EXPECT_GE(b[3], gy) << k;
        EXPECT_LT(b[2] - b[0], 200) << "a glyph or two, not the flash: key " << k;
    }
    // Keys that change nothing, or fall outside the frames, name no place.
    const std::vector<ProbeKey> late = {{5000, kPointerX, kPointerY}}, early = {{10, kPointerX, kPointerY}};
    EXPECT_FALSE(text_boxes_from_frames(s.fr, late)[0]);
    EXPECT_FALSE(text_boxes_from_frames(s.fr, early)[0]);
    TypingFrames still = s.fr;
    for (auto& f : still.frames) f = still.frames.front();
    for (const auto& b : text_boxes_from_frames(still, s.keys)) EXPECT_FALSE(b);
}

TEST(TypingProbe, TheSmartZoomFramesTheTextNotTheParkedPointer) {
    // The pointer rests on a button at the right; the keys go to a terminal at the bottom
    // left, and the log names no caret.
    std::vector<MouseEvent> events;
    auto at = [&](std::uint64_t t, int x, int y, const char* type) {
        MouseEvent e;
        e.t = t;
        e.x = x;
        e.y = y;
        e.type = type;
        events.push_back(e);
    };
    for (std::uint64_t t = 0; t <= 800; t += 16) at(t, 960 + static_cast<int>(t), 300, "move");
    at(900, 1760, 300, "click");
    std::vector<ProbeKey> keys;
    for (std::uint64_t t = 3000; t <= 6000; t += 100) {
        at(t, 1760, 300, "keydown");
        at(t + 40, 1760, 300, "keyup");
        keys.push_back({t, 1760, 300});
    }
    SmartZoomOptions o;
    o.intensity = 1 + 2.2 * 0.7;
    std::vector<ProbeKey> asked;
    o.typing_probe = [&](const std::vector<ProbeKey>& k) {
        asked = k;
        std::vector<std::optional<std::array<double, 4>>> out;
        for (std::size_t i = 0; i < k.size(); ++i) out.push_back(std::array<double, 4>{200.0 + 6 * i, 900, 206.0 + 6 * i, 913});
        return out;
    };
    const auto path = compute_smart_zoom_path(events, 1920, 1080, 1920, 1080, 60, 9000, o);
    EXPECT_EQ(asked, keys);
    std::size_t framed = 0, typed = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& f = path[keys[i].t * 60 / 1000];
        const double w = std::min(1920 / f.zoom, 1080 / f.zoom * 16.0 / 9.0), h = w * 9.0 / 16.0;
        const double x = 203.0 + 6 * i, y = 906;
        framed += std::abs(x - f.center_x) <= w / 2 && std::abs(y - f.center_y) <= h / 2 && f.zoom > 1.3;
        ++typed;
    }
    // The camera needs a moment to get there from the button (it eases in).
    EXPECT_GE(framed * 100, typed * 90) << framed << " of " << typed;
}

}  // namespace
