// The export's overlay elements drawn on each output frame: board tints, ink
// annotations, outlined boxes with number badges, arrows, redactions, pictures with
// callout leads, and the spotlight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compositing/annotate.h"
#include "compositing/composite.h"
#include "compositing/effects_renderer.h"
#include "compositing/redact.h"
#include "compositing/spotlight.h"
#include "export_options/export_options.h"

namespace velkaro::exporting {

using OverlayImages = std::map<std::string, compositing::MipSprite>;

// A built-in sticker picture: only plain names ([A-Za-z0-9_-]) are looked up, and only
// inside the given sticker folders (the first that holds it).
std::optional<std::filesystem::path> find_sticker_image(const std::string& name,
                                                        const std::vector<std::filesystem::path>& folders);
// Where stickers are looked for, in order: "public/sticker" and "sticker" under the working
// directory, then "sticker" beside the running executable (`exe_dir`).
struct StickerFolder {
    std::filesystem::path folder;
    bool exe_dir = false;
};
std::vector<StickerFolder> sticker_folders();

// Loads the pictures the elements need (each once): built-in stickers by name, and the
// media of "image" elements, which must be existing regular local files.
OverlayImages load_overlay_images(const std::vector<export_options::StickerExportConfig>& stickers);

struct OverlayFrame {
    std::span<std::uint8_t> frame;
    std::uint32_t out_w = 0, out_h = 0, src_w = 0, src_h = 0;
    const compositing::CompositeParams* geometry = nullptr;
    double source_time = 0;  // seconds of the recording
    double film_time = 0;    // seconds of the finished film
};

// Whether an element is active and its local time: by film time when the element has
// both film times, else by source time.
std::optional<double> element_local_time(const export_options::StickerExportConfig& s, double source_time, double film_time);

// Where an element sits on one output frame, in output pixels.
struct ElementPlacement {
    double cx = 0, cy = 0;  // centre
    double w = 0, h = 0;    // size
    double track_scale = 1; // the tracked scale factor (1 unless tracked)
    double track_x = 0, track_y = 0;  // tracked position, fractions of the source ("scene")
    bool scene = false;
};
ElementPlacement place_element(const OverlayFrame& f, const export_options::StickerExportConfig& s);

// Opacity, draw-on progress (0..1) and size factor of an element at its local time,
// `until` seconds before its window ends.
struct ElementLook {
    double alpha = 1;
    double progress = 1;
    double size = 1;
};
ElementLook animate_element(const export_options::StickerExportConfig& s, double since, double until);

// Redaction fill: "blur", "mosaic", anything else solid in `color` (#RRGGBB, leading '#'s
// skipped), (11, 11, 16) when the colour does not parse.
compositing::RedactMode parse_redact_fill(const std::optional<std::string>& fill, std::string_view color);

// The callout targets of an element in output pixels.
std::vector<compositing::Point2> map_lead_targets(const OverlayFrame& f, const export_options::StickerExportConfig& s,
                                                  const ElementPlacement& at);
// The lead from each target to the edge of the element's rounded callout box (no segment
// for a target inside the box).
compositing::LeadLine build_lead_path(const export_options::StickerExportConfig& s, const ElementPlacement& at,
                                      std::span<const compositing::Point2> targets);

// The first active spotlight track with a smooth fade at its ends.
void draw_spotlight_layer(const OverlayFrame& f, const std::vector<compositing::SpotTrack>& tracks,
                          compositing::BlurScratch& scratch);

void draw_board_tints(const OverlayFrame& f, const std::vector<export_options::StickerExportConfig>& stickers);
void draw_overlay_elements(const OverlayFrame& f, const std::vector<export_options::StickerExportConfig>& stickers,
                           const OverlayImages& images);

}  // namespace velkaro::exporting
