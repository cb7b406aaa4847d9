// Ink annotations: hand-drawn items (pen strokes, lines, rectangles, arrows, ellipses,
// numbered badges, a full-frame board) drawn with their drawing-on animation and eraser
// dabs, anti-aliased through a max-combined coverage mask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::compositing {

struct InkDab {
    double x = 0, y = 0, size = 0, t_on = 0;
    std::optional<double> t_off;  // never switched off when absent
};

struct InkCfg {
    std::string kind;  // pen, line, rect, arrow, circle, badge, board
    double w = 0;
    std::optional<std::vector<std::array<double, 3>>> pts;
    std::optional<std::array<double, 2>> from, to, at;
    std::optional<double> t0, t1, head, r, ring;
    std::optional<std::vector<std::array<double, 3>>> drag;
    std::optional<std::uint32_t> num;
    std::optional<std::vector<InkDab>> mask;
};

// kind 0, w 1, pts 2, from 3, to 4, t0 5, t1 6, head 7, drag 8, at 9, num 10, r 11,
// ring 12, mask 13; any other key 14 (ignored).
int visit_ink_field(std::string_view key);

// Reads an ink entry (null counts as absent; a missing kind or w fails).
Result<InkCfg> read_ink_cfg(const Json& value);

std::optional<std::array<double, 2>> ink_end_point(const InkCfg& ink, double time);

struct ActiveDab {
    double x, y, half;
};
std::vector<ActiveDab> active_mask_dabs(const std::vector<InkDab>& mask, double time, double offset_x,
                                        double offset_y, double scale);

// Coverage of one item over a clipped frame rectangle; every primitive keeps the max.
struct CoverageMask {
    std::int64_t x0 = 0, y0 = 0, cols = 0, rows = 0;
    std::vector<float> cells;
    void put(std::int64_t x, std::int64_t y, float v) {
        if (x < x0 || y < y0 || x >= x0 + cols || y >= y0 + rows) return;
        float& c = cells[static_cast<std::size_t>((y - y0) * cols + (x - x0))];
        if (v > c) c = v;
    }
};

void cover_capsule(CoverageMask& m, double ax, double ay, double bx, double by, double h);
void cover_rect_outline(CoverageMask& m, double cx, double cy, double hx, double hy, double h);
void cover_ellipse_outline(CoverageMask& m, double cx, double cy, double rx, double ry, double h);
void cover_triangle(CoverageMask& m, double ax, double ay, double bx, double by, double cx, double cy);

void draw_ink_annotation(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                         const InkCfg& ink, std::string_view colour, double opacity, double offset_x, double offset_y,
                         double scale, double time);

}  // namespace velkaro::compositing
