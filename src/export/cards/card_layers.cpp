// A card's texts as sprites, its step badges, and the guide-panel layout of a tall output.
#include "export/cards/card_layers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "compositing/annotate.h"
#include "compositing/burn_in.h"
#include "export/records/export_log.h"
#include "export/render/burn_in_plan.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace {
std::uint32_t round_half(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(std::lround(v));
}
}  // namespace

GuideLayout guide_layout(std::uint32_t W, std::uint32_t H, double aspect, bool steps) {
    const double d = std::isfinite(aspect) ? std::clamp(aspect, 1.0, 16.0 / 9.0) : 4.0 / 3.0;
    GuideLayout g;
    if (H > 0 && static_cast<double>(W) / H < 0.6) {
        g.top = 2 * round_half(0.08 * H * 0.5);
        g.bottom = 2 * round_half(0.22 * H * 0.5);
    }
    const std::uint32_t free = H > g.top + g.bottom ? H - g.top - g.bottom : 0;
    g.band = std::min(free & ~1u, 2 * round_half(W / d * 0.5));
    const std::uint32_t rest = free > g.band ? free - g.band : 0;
    g.panel = std::min(rest, 2 * round_half(rest * (steps ? 0.52 : 1.0) * 0.5));
    g.band_top = g.top + g.panel;
    g.band_bottom = g.band_top + g.band;
    g.below = H > g.bottom + g.band_bottom ? H - g.bottom - g.band_bottom : 0;
    return g;
}

std::string guide_panel_colour(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == '#') ++i;
    std::string hex;
    for (; i < text.size() && hex.size() < 6; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
    return hex.size() == 6 ? "0x" + hex : "black";
}

std::optional<std::string> guide_fit_filter(const InsertCard& c, std::uint32_t W, std::uint32_t H, std::uint32_t mode, bool steps) {
    if (!c.guide) return std::nullopt;
    const double aspect = mode == 1 ? 4.0 / 3.0 : mode == 2 ? 1.0 : mode == 3 ? 16.0 / 9.0 : 0;
    if (H == 0 || static_cast<double>(W) / H > 0.8 || aspect == 0) return std::nullopt;
    const auto g = guide_layout(W, H, aspect, steps);
    const double zg = std::max(std::clamp(c.zoom, 0.1, 6.0), 1.0);
    const double ox = std::clamp(c.ofs_x, 0.0, 1.0), oy = std::clamp(c.ofs_y, 0.0, 1.0);
    return fmt::format("crop=w='min(iw,ih*{0:.6f})/{1:.4f}':h='min(ih,iw/{0:.6f})/{1:.4f}':x='(iw-ow)*{2:.4f}':y='(ih-oh)*{3:.4f}',"
                       "scale={4}:{5},pad={4}:{6}:x=0:y={7}:color={8},",
                       aspect, zg, ox, oy, W, g.band, H, g.band_top, guide_panel_colour(c.guide->first));
}

std::vector<export_options::TextExportConfig> clip_card_texts(const std::vector<export_options::TextExportConfig>& texts, double duration) {
    std::vector<export_options::TextExportConfig> out;
    for (auto t : texts) {
        if (!(duration - 0.02 > t.start && t.end > t.start + 0.02)) continue;
        t.start = std::max(t.start, 0.0);
        t.end = std::min(t.end, duration);
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<CardOverlay> card_overlays(const std::string& ffmpeg, const std::string& video, std::uint32_t W, std::uint32_t H,
                                       const std::vector<InsertCard>& cards, const std::optional<std::string>& text_font) {
    std::vector<CardOverlay> out;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto texts = clip_card_texts(cards[i].texts, cards[i].duration);
        if (texts.empty()) continue;
        compositing::BurnInSpec spec;
        spec.texts = texts;
        if (text_font) spec.font = text_font;
        auto layer = compositing::prerender_burn_in(ffmpeg, W, H, spec);
        if (!layer) {
            logger()->warn("[InsertCards] card {}: its texts could not be drawn, the card goes without them: {}", i, layer.error().message);
            continue;
        }
        std::size_t k = 0, added = 0;
        auto add = [&](const compositing::BurnInSprite& sprite, double start, double end, double fade, float opacity, bool rise) {
            const std::string path = beside_film(video, fmt::format("_cardtxt{}_{}.png", i, k++));
            if (auto w = compositing::save_alpha_sprite(sprite, path); !w) {
                logger()->warn("[InsertCards] card {}: its text sprite could not be written: {}", i, w.error().message);
                return;
            }
            out.push_back({path, i, start, end, fade, sprite.x, sprite.y, opacity, rise});
            ++added;
        };
        for (const auto& b : layer->blocks) add(b.sprite, b.start, b.end, 0, 1, false);
        for (const auto& c : layer->captions) add(c.sprite, c.start, c.end, c.fade, c.opacity, c.slide);
        logger()->info("[InsertCards] card {}: {} texts → {} overlays", i, texts.size(), added);
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto& c = cards[i];
        if (!c.guide || c.guide->second.empty()) continue;
        if (W == 0 || H == 0) {
            logger()->warn("[InsertCards] card {}: its step badges failed, the card goes without them: {}", i, "empty frame");
            continue;
        }
        std::vector<std::uint8_t> black(static_cast<std::size_t>(W) * H * 3, 0), white(black.size(), 255);
        for (const auto& b : c.guide->second) {
            // A step badge stands alone (no frame around it): a disc at its centre with the
            // number in it. Number 0 still shows the disc, with no digits written in it.
            auto marks = compositing::layout_number_badge(b.x * W, b.y * H, 2.0, 2.0, W, H, b.stroke, std::nullopt,
                                                          std::max<std::uint32_t>(b.num, 1), true, std::nullopt, false);
            if (marks.badge && b.num == 0) marks.badge->digits.clear();
            const std::optional<compositing::ShapeMark> no_frame;
            for (auto* canvas : {&black, &white})
                compositing::draw_shape_marks(canvas->data(), canvas->size(), W, H, no_frame, marks.badge, b.color, 1.0, 1.0);
        }
        compositing::BurnInSprite rgba;
        rgba.rgba = true;
        rgba.w = W;
        rgba.h = H;
        rgba.pixels.assign(static_cast<std::size_t>(W) * H * 4, 0);
        for (std::size_t p = 0; p < static_cast<std::size_t>(W) * H; ++p) {
            int diff = 0;
            for (int ch = 0; ch < 3; ++ch) diff += white[p * 3 + ch] - black[p * 3 + ch];
            const double a = std::clamp(255.0 - diff / 3.0, 0.0, 255.0);
            if (a < 0.5) continue;
            for (int ch = 0; ch < 3; ++ch)
                rgba.pixels[p * 4 + ch] = static_cast<std::uint8_t>(std::clamp(std::round(black[p * 3 + ch] * 255.0 / a), 0.0, 255.0));
            rgba.pixels[p * 4 + 3] = static_cast<std::uint8_t>(std::round(a));
        }
        const std::string path = beside_film(video, fmt::format("_cardbadge{}.png", i));
        if (auto w = compositing::save_alpha_sprite(rgba, path); !w) {
            logger()->warn("[InsertCards] card {}: its step badges failed, the card goes without them: {}", i, w.error().message);
            continue;
        }
        out.push_back({path, i, 0, c.duration, 0, 0, 0, 1, false});
    }
    return out;
}

std::string card_overlay_chains(std::size_t i, const std::vector<const CardOverlay*>& layers, const std::vector<int>& inputs,
                                bool full_range) {
    std::string g;
    std::string in = fmt::format("[cvb{}]", i);
    for (std::size_t j = 0; j < layers.size(); ++j) {
        const auto& o = *layers[j];
        g += fmt::format("[{}:v]format=rgba", inputs[j]);
        if (o.opacity < 0.999) g += fmt::format(",colorchannelmixer=aa={:.3f}", std::max(o.opacity, 0.0f));
        if (o.fade > 0.001)
            g += fmt::format(",fade=t=in:st={:.3f}:d={:.3f}:alpha=1,fade=t=out:st={:.3f}:d={:.3f}:alpha=1", o.start, o.fade,
                             std::max(o.start, o.end - o.fade), o.fade);
        g += fmt::format(",scale=out_color_matrix=bt709:out_range={},format=yuva420p[cp{}_{}];", full_range ? "pc" : "tv", i, j);
        const std::string y = o.rise ? fmt::format("'{}+if(lt(t-{:.3f},0.2),50*(1-(t-{:.3f})/0.2),0)'", o.y, o.start, o.start)
                                     : fmt::format("{}", o.y);
        const std::string out = j + 1 == layers.size() ? fmt::format("[cv{}]", i) : fmt::format("[cvo{}_{}]", i, j);
        g += fmt::format("{}[cp{}_{}]overlay=x={}:y={}:eof_action=pass:enable='between(t,{:.3f},{:.3f})',format=yuv420p{};", in, i, j, o.x,
                         y, o.start, o.end, out);
        in = out;
    }
    return g;
}

}  // namespace velkaro::exporting
