// The default window icon: a white mouse pointer on a dark blue rounded square, drawn
// once into a constant 256 x 256 RGBA buffer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "config/app_context.h"

namespace velkaro::config {
namespace {

constexpr int kSize = 256;

struct Point {
    double x, y;
};

// The pointer outline, tip first.
constexpr std::array<Point, 7> kPointer = {{
    {84, 44}, {84, 204}, {122, 168}, {148, 224}, {176, 211}, {150, 156}, {202, 156},
}};

bool inside_pointer(double x, double y) {
    bool inside = false;
    for (std::size_t i = 0, j = kPointer.size() - 1; i < kPointer.size(); j = i++) {
        const Point a = kPointer[i], b = kPointer[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

bool inside_square(double x, double y) {
    constexpr double lo = 8, hi = kSize - 8, r = 44;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    const double cx = std::clamp(x, lo + r, hi - r);
    const double cy = std::clamp(y, lo + r, hi - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::array<std::uint8_t, kSize * kSize * 4> draw() {
    std::array<std::uint8_t, kSize * kSize * 4> px{};
    constexpr int kSub = 4;  // 4 x 4 samples a pixel smooth the edges
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const double fx = x + (sx + 0.5) / kSub, fy = y + (sy + 0.5) / kSub;
                    if (inside_pointer(fx, fy)) {
                        r += 255, g += 255, b += 255, a += 255;
                    } else if (inside_square(fx, fy)) {
                        r += 24, g += 44, b += 110, a += 255;
                    }
                }
            }
            constexpr double n = kSub * kSub;
            std::uint8_t* p = &px[static_cast<std::size_t>((y * kSize + x) * 4)];
            // Colours are stored straight (not premultiplied): undo the coverage weight.
            const double cover = a / 255.0;
            p[0] = static_cast<std::uint8_t>(cover > 0 ? std::lround(r / cover) : 0);
            p[1] = static_cast<std::uint8_t>(cover > 0 ? std::lround(g / cover) : 0);
            p[2] = static_cast<std::uint8_t>(cover > 0 ? std::lround(b / cover) : 0);
            p[3] = static_cast<std::uint8_t>(std::lround(a / n));
        }
    }
    return px;
}

}  // namespace

WindowIcon default_window_icon() {
    static const auto pixels = draw();
    return WindowIcon{std::span<const std::uint8_t>(pixels.data(), pixels.size()), kSize, kSize};
}

}  // namespace velkaro::config
