// What cards carry besides their picture: their texts as transparent sprites, their
// numbered step badges as one layer, and the guide-panel layout of a tall output (the
// card in a band of the frame with a coloured panel above it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/cards/insert_cards.h"
#include "export_options/export_options.h"

namespace velkaro::exporting {

struct GuideLayout {
    std::uint32_t top = 0, bottom = 0, panel = 0, band_top = 0, band = 0, band_bottom = 0, below = 0;
};
GuideLayout guide_layout(std::uint32_t W, std::uint32_t H, double content_aspect, bool steps);

// The panel colour of a guide text: "0x" and its first six hex digits, else "black".
std::string guide_panel_colour(const std::string& text);

// The guide fit of a card, or none when the guide layout is not active for it.
std::optional<std::string> guide_fit_filter(const InsertCard& card, std::uint32_t W, std::uint32_t H, std::uint32_t mode,
                                            bool steps);

// The texts kept on a card of `duration` seconds, their times clamped to it.
std::vector<export_options::TextExportConfig> clip_card_texts(const std::vector<export_options::TextExportConfig>& texts,
                                                              double duration);

struct CardOverlay {
    std::string path;
    std::size_t card = 0;
    double start = 0, end = 0, fade = 0;
    std::int32_t x = 0, y = 0;
    float opacity = 1;
    bool rise = false;
};
// The layers of all cards: the text layers card by card, then each card's badge layer.
std::vector<CardOverlay> card_overlays(const std::string& ffmpeg, const std::string& video, std::uint32_t W, std::uint32_t H,
                                       const std::vector<InsertCard>& cards, const std::optional<std::string>& text_font);

// The chains of one card's overlays (`inputs[j]` the input of its j-th layer), from its
// base label "cvb{i}" to "cv{i}".
std::string card_overlay_chains(std::size_t card, const std::vector<const CardOverlay*>& layers, const std::vector<int>& inputs,
                                bool full_range);

}  // namespace velkaro::exporting
