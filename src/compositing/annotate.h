// Annotation primitives: colour texts, numbers as filled digit outlines from a built-in
// vector digit font, signed distances to such outlines, shape marks with number badges,
// arrows and lead lines, all anti-aliased onto rgb24 frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::compositing {

using Rgb = std::array<std::uint8_t, 3>;

// Trimmed text, leading '#'s dropped, then exactly six hex digits; else nothing.
std::optional<Rgb> parse_hex_rgb(std::string_view text);

struct Point2 {
    double x = 0, y = 0;
};
using Contour = std::vector<Point2>;

// The number's digits, `height` tall (squeezed to at most 1.5 x height wide), the box of
// the outlines centred on (cx, cy).
std::vector<Contour> layout_digit_outlines(std::uint32_t number, double cx, double cy, double height);

// Distance to the nearest outline edge, negative inside (even-odd over all contours).
double signed_distance_to_outlines(const std::vector<Contour>& contours, double px, double py);

// ---- shape marks and number badges ----

struct ShapeMark {
    double cx = 0, cy = 0, hx = 0, hy = 0, corner_radius = 0, stroke = 0;
    int kind = 0;  // 0 box, 1 ellipse, 2 none
};

struct NumberBadge {
    std::vector<Contour> digits;
    double cx = 0, cy = 0, r = 0, ring = 0;
};

struct ShapeLayout {
    ShapeMark shape;
    std::optional<NumberBadge> badge;
};

ShapeLayout layout_number_badge(double x, double y, double w, double h, double frame_w, double frame_h,
                                std::optional<double> stroke_factor, std::optional<std::string> corner,
                                std::optional<std::uint32_t> number, bool hide_frame,
                                std::optional<double> radius_factor, bool ellipse);

void draw_shape_marks(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                      const std::optional<ShapeMark>& shape, const std::optional<NumberBadge>& badge,
                      std::string_view colour, double opacity, double progress);

struct EllipsePoint {
    double x, y, theta;
};
EllipsePoint closest_point_on_ellipse(double px, double py, double a, double b);

using Span = std::pair<std::int64_t, std::int64_t>;
std::vector<Span> merge_spans(std::vector<Span> spans);

// ---- arrows and lead lines ----

struct ArrowItem {
    Point2 tail, head_base, tip, corner1, corner2;
    double stroke = 0;
};

struct LeadPoint {
    double x = 0, y = 0;
    std::optional<Point2> end;
};

struct LeadLine {
    std::vector<LeadPoint> points;
    double line_width = 0;
    double dot_radius = 0;
};

void draw_stroke_item(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                      const ArrowItem& arrow, std::string_view colour, double opacity);

void draw_lead_line(std::uint8_t* frame, std::size_t frame_len, std::uint32_t width, std::uint32_t height,
                    const LeadLine& line, std::string_view colour, double line_alpha, double opacity);

namespace detail {
extern const char* const kDigitFontJson;
}

}  // namespace velkaro::compositing
