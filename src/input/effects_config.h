// The cursor-effect settings record: highlight ring, click ripple, trail and the look of
// the drawn cursor, plus two optional flags about what a recording already contains.
// Read strictly from JSON (each sub-record all or nothing, repeated keys refused),
// written as JSON, and shown in logs in a compact text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::input {

struct HighlightConfig {
    bool enabled = true;
    std::string color = "#50dcff";
    double radius = 28;
    double thickness = 3;
    double glow_spread = 8;
    double opacity = 0.45;
    bool operator==(const HighlightConfig&) const = default;
};

struct ClickConfig {
    bool enabled = true;
    std::string style = "ripple";  // "press" shrinks the cursor instead of a ripple
    std::string color = "#ffc850";
    double max_radius = 60;
    std::uint64_t duration_ms = 500;
    bool operator==(const ClickConfig&) const = default;
};

struct TrailConfig {
    bool enabled = false;
    std::string style = "glow";
    std::uint32_t length = 20;
    double opacity = 0.6;
    double particle_size = 4;
    std::string color = "#50dcff";
    bool operator==(const TrailConfig&) const = default;
};

struct CursorVisualConfig {
    std::string color = "#00d4ff";
    double size = 32;
    double opacity = 1;
    bool operator==(const CursorVisualConfig&) const = default;
};

struct EffectsConfig {
    HighlightConfig highlight;
    ClickConfig click;
    TrailConfig trail;
    CursorVisualConfig cursor;
    std::optional<bool> cursor_baked;
    std::optional<bool> pen_captured;
    bool operator==(const EffectsConfig&) const = default;
};

// Reads one JSON value (object or array form). Errors: the JSON reader's message with
// its position, "missing field `x`", "duplicate field `x`", invalid-length and type errors.
Result<EffectsConfig> read_effects_config(std::string_view text);

// The JSON form: the four sub-records in order, then each flag only when set.
Json effects_config_to_json(const EffectsConfig& config);

// The side-file text: two-space indentation.
std::string write_effects_config(const EffectsConfig& config);

// "EffectsConfig { highlight: HighlightConfig { enabled: true, ... }, cursor_baked: None, ... }"
std::string effects_config_text(const EffectsConfig& config);

}  // namespace velkaro::input
