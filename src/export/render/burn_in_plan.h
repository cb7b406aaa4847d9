// Whether an export burns its captions, chapter bar and corner badge into the frames in
// the frame loop, and the shared plan that carries them to every segment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compositing/burn_in.h"
#include "export_options/export_options.h"

namespace velkaro::exporting {

struct BurnInInputs {
    std::optional<std::vector<export_options::TextExportConfig>> texts;
    std::optional<std::vector<export_options::ChapterSpan>> chapters;
    std::optional<std::string> chapter_bar_bg, chapter_bar_fill;
    bool badge = false;
    bool avatars = false, pip_videos = false, screen_fx = false, audio_only = false;
    bool highlights = false;
    std::vector<bool> anchor_start;
    std::string font_path;
};

// The plan, or nothing when nothing is to be burned, something needs the later effects
// pass, or VELKARO_BURN_IN_LOOP is "0".
std::shared_ptr<compositing::BurnInSpec> decide_burn_in(const BurnInInputs& in);

}  // namespace velkaro::exporting
