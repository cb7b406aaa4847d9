// The export's overlay elements drawn on each output frame: board tints, ink
// annotations, outlined boxes with number badges, arrows, redactions and pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "auto_zoom/compositing/composite.h"
#include "auto_zoom/compositing/effects_renderer.h"
#include "auto_zoom/compositing/spotlight.h"
#include "auto_zoom/export_options/export_options.h"

namespace velkaro::exporting {

using OverlayImages = std::map<std::string, compositing::MipSprite>;

// A built-in sticker picture: only plain names ([A-Za-z0-9_-]) are looked up, and only
// inside the program's own sticker folders.
std::optional<std::filesystem::path> find_sticker_image(const std::string& name,
                                                        const std::vector<std::filesystem::path>& folders);
std::vector<std::filesystem::path> sticker_folders();

// Loads the pictures the elements need (each once).
OverlayImages load_overlay_images(const std::vector<export_options::StickerExportConfig>& stickers);

struct OverlayFrame {
    std::span<std::uint8_t> frame;
    std::uint32_t out_w = 0, out_h = 0, src_w = 0, src_h = 0;
    const compositing::CompositeParams* geometry = nullptr;
    double source_time = 0;  // seconds of the recording
    double film_time = 0;    // seconds of the finished film
};

// Whether an element is active and its local time.
std::optional<double> element_local_time(const export_options::StickerExportConfig& s, double source_time, double film_time);

// The first active spotlight track with a smooth fade at its ends.
void draw_spotlight_layer(const OverlayFrame& f, const std::vector<compositing::SpotTrack>& tracks,
                          compositing::BlurScratch& scratch);

void draw_board_tints(const OverlayFrame& f, const std::vector<export_options::StickerExportConfig>& stickers);
void draw_overlay_elements(const OverlayFrame& f, const std::vector<export_options::StickerExportConfig>& stickers,
                           const OverlayImages& images);

}  // namespace velkaro::exporting
