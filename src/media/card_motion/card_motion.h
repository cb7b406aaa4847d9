// Motion cards: a background and fading, rising overlays composed into an H.264 clip with
// one FFmpeg run (`compose_card_clip`), and frames rendered by the page baked into a
// fast-start H.264 clip (`bake_motion_card`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::card_motion {

struct CardLayer {
    std::string path;
    double delay = 0;
    double fade = 0.35;
    double rise = 0;
};

struct ComposeRequest {
    std::vector<CardLayer> layers;
    std::string outPath;  // empty: the program's card area
    double duration = 0;
    std::optional<std::uint32_t> fps;
    bool cleanup = false;
};

// Object (duplicate keys refused) or 1-4 element array.
Result<CardLayer> read_card_layer(const Json& v);

// The filter graph of one composition (fps and duration already clamped).
std::string card_filter_graph(const std::vector<CardLayer>& layers, std::uint32_t fps, double duration);

// Without an outPath the clip goes to `card_clip_dir()`, named by a hash of its graph and
// its layers' bytes; a clip already there is returned without composing again. Answers
// the clip's path.
Result<std::string> compose_card_clip(const ComposeRequest& request);

// The raw body: u32 LE head length, the JSON head {outPath?, fps, frames}, JPEG frames.
// Without an outPath the clip goes to `card_clip_dir()`, named by a hash of its frames;
// a clip already there is returned without baking again. Answers the clip's path.
Result<std::string> bake_motion_card(std::string_view body);

// The program's own folder of baked card clips: "<data folder>/cards".
std::filesystem::path card_clip_dir();

// Removes the clips (and unfinished ".part" files) in `dir` last written `max_age` ago or
// more; a project that still names one bakes it again before its export. Answers how many.
std::size_t sweep_card_clips(const std::filesystem::path& dir, std::chrono::hours max_age);

// Only layer files the program wrote itself are removed by `cleanup`: files named
// "velkaro_..." inside the system temporary folder.
bool is_own_card_layer(const std::string& path);

Result<void> register_card_motion_commands();

}  // namespace velkaro::card_motion
