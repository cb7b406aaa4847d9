// In-loop burn-in: captions, background plates, gradient text, the chapter bar and the
// corner badge pre-rendered once per frame size with FFmpeg's drawtext into sprites, a
// per-export cache of that layer, and drawing it onto every output frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compositing/annotate.h"
#include "util/result.h"

namespace velkaro::compositing {

// ---- export option records read here ----

struct TextBgExport {
    std::vector<std::string> colors;  // "#rrggbb"
    std::vector<double> alphas;       // 0..1
    std::vector<double> positions;    // 0..1
    double angle = 90;                // degrees; 90 when the page gives none
    double radius = 0;
    double w = 0, h = 0;  // pixels at 720 lines
};

struct TextExportConfig {
    double start = 0, end = 0;
    std::string text;
    std::optional<std::string> font;
    double font_size = 36;  // pixels at 720 lines
    std::string color = "#ffffff";
    double pos_x = 0.5, pos_y = 0.5;
    std::string anim_style;
    bool keycap = false;
    std::optional<double> opacity;
    std::optional<TextBgExport> bg;
    std::optional<TextBgExport> grad;
};

struct ChapterSpan {
    double start = 0, end = 0;
    std::string label;
};

// ---- sprites (rendered by FFmpeg) ----

struct SpriteJob {
    std::string filter;  // empty: a placeholder, not rendered
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

struct BurnInSprite {
    bool rgba = false;                 // RGBA form (straight alpha) or two-pass form
    std::vector<std::uint8_t> colour;  // two-pass: render over black, w*h*3
    std::vector<std::uint8_t> uncovered;  // two-pass: white - black render, w*h*3
    std::vector<std::uint8_t> pixels;  // RGBA form, w*h*4
    std::uint32_t w = 0, h = 0;
    std::int32_t x = 0, y = 0;
};

struct ColourBlock {
    BurnInSprite sprite;
    double start = 0, end = 0;
};

struct CaptionSprite {
    BurnInSprite sprite;
    double start = 0, end = 0, fade = 0;
    float opacity = 1;
    bool slide = false;
};

struct ChapterBar {
    std::vector<std::int32_t> ticks;
    std::vector<BurnInSprite> labels;
    double total = 0;
    std::int32_t bar_height = 0;
    std::uint32_t tick_width = 0;
    Rgb background{}, fill{};
};

// Immutable once made; deletes its temporary files when the last user drops it.
struct BurnInLayer {
    std::vector<ColourBlock> blocks;
    std::vector<CaptionSprite> captions;
    std::vector<std::filesystem::path> temp_files;
    std::optional<ChapterBar> chapter_bar;
    std::optional<BurnInSprite> badge;
    std::uint32_t width = 0, height = 0;

    BurnInLayer() = default;
    BurnInLayer(BurnInLayer&&) = default;
    BurnInLayer& operator=(BurnInLayer&&) = default;
    ~BurnInLayer();
};

// The export's burn-in request, shared by its segments, with the layer cache.
struct BurnInSpec {
    std::vector<TextExportConfig> texts;
    std::vector<ChapterSpan> chapters;
    std::optional<std::string> chapter_bar_bg;
    std::optional<std::string> chapter_bar_fill;
    std::optional<std::string> font;
    bool badge = false;

    // cache
    std::mutex layer_mutex;
    std::shared_ptr<const BurnInLayer> layer;
    std::atomic<bool> failed{false};
};

// The caption font used when none is given or the given one does not exist.
std::string default_caption_font();

// Path text for a filter option value: "\\?\" prefixes dropped, separators turned to
// "/", then escaped for both levels of the filter graph (used without quotes).
std::string escape_filter_path(std::string_view path);

// Writes the text to a fresh caption file in the temp folder (private, never reused).
Result<std::filesystem::path> write_caption_file(std::string_view text);

Result<std::vector<std::uint8_t>> render_sprite_pass(const std::string& ffmpeg, std::uint32_t W, std::uint32_t H,
                                                     std::string_view background, std::string_view filter,
                                                     std::uint32_t x0, std::uint32_t y0, std::uint32_t cw,
                                                     std::uint32_t ch);

Result<std::vector<std::optional<BurnInSprite>>> render_sprite_jobs(const std::string& ffmpeg, std::uint32_t W,
                                                                    std::uint32_t H, const std::vector<SpriteJob>& jobs);

Result<void> save_alpha_sprite(const BurnInSprite& sprite, const std::filesystem::path& path);

// Page colour text -> FFmpeg colour ("0xrrggbb", "0xrrggbb@a", a colour name); "0xffffff"
// for anything unreadable.
std::string parse_color(std::string_view text);

// A TextBgExport's stops: at most three of the first `m0` colours (`fallback` for one
// that does not read), alphas 0..255, positions spread evenly unless given.
struct Stops {
    std::vector<Rgb> colours;
    std::vector<double> alphas, positions;
};
Stops stops_of(const TextBgExport& bg, std::size_t m0, Rgb fallback, bool spread_single);

// A PNG with a linear gradient through the stops (colours, alphas 0..255, positions
// 0..1) at `angle` degrees (0 left to right, 90 top to bottom) and rounded corners (radius a fraction of the shorter side).
Result<std::filesystem::path> write_gradient_png(const std::vector<Rgb>& colours, const std::vector<double>& alphas,
                                                 const std::vector<double>& positions, double angle,
                                                 std::uint32_t width, std::uint32_t height, double radius);

Result<BurnInLayer> prerender_burn_in(const std::string& ffmpeg, std::uint32_t W, std::uint32_t H, const BurnInSpec& spec);

// A caption's font size in pixels on a W x H film: its size on a 1280x720 frame scaled by
// the narrower of the film's width and height to that frame's, so a vertical film's
// caption takes the share of the width it has on a wide one (12 at least).
std::int32_t caption_font_px(double font_size, std::uint32_t W, std::uint32_t H);
// A caption line broken at its spaces (between any two characters of a script written
// without them) into lines that fit `max_width` pixels at `font_px`; the width of a text
// is estimated from its characters (wide scripts a full em, others about half).
std::vector<std::string> wrap_caption_line(std::string_view line, std::int32_t font_px, double max_width);

// The layer for this frame size (pre-rendered on first use or when the size changes);
// nothing once a pre-render of this spec has failed.
std::shared_ptr<const BurnInLayer> get_burn_in_layer(BurnInSpec& spec, const std::string& ffmpeg, std::uint32_t W,
                                                     std::uint32_t H);

// True when every segment so far got the burn-in (a layer is cached and no pre-render
// failed); only then may the final pass leave captions, bar and badge out.
bool burn_in_complete(BurnInSpec& spec);

void draw_burn_in_layer(const BurnInLayer& layer, std::span<std::uint8_t> frame, double t);

void fill_rect_alpha(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, std::int32_t x, std::int32_t y,
                     std::int32_t w, std::int32_t h, const Rgb& colour, float alpha);

void blit_sprite(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, const BurnInSprite& sprite,
                 float opacity, std::int32_t dy);

}  // namespace velkaro::compositing
