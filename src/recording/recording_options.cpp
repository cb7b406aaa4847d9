// Reading a recording request's options and crop region, and the start and stop replies as
// JSON.
#include "recording/recording_options.h"

#include <limits>

#include "util/record_writer.h"

namespace velkaro::recording {

namespace {

Result<std::optional<bool>> read_bool(const Json& v, std::string_view key) {
    if (v.is_null()) return std::optional<bool>{};
    if (!v.is_boolean()) return fail("invalid type: {} for `{}`, expected a boolean", v.type_name(), key);
    return std::optional<bool>(v.get<bool>());
}

Result<std::optional<std::string>> read_text(const Json& v, std::string_view key) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return fail("invalid type: {} for `{}`, expected a string", v.type_name(), key);
    return std::optional<std::string>(v.get<std::string>());
}

// An integer in [lo, hi]; fractions and exponents are not integers.
Result<std::int64_t> read_int(const Json& v, std::string_view key, std::int64_t lo, std::int64_t hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return fail("invalid value: {} for `{}`, out of range", u, key);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) return fail("invalid value: {} for `{}`, out of range", i, key);
        return i;
    }
    return fail("invalid type: {} for `{}`, expected an integer", v.type_name(), key);
}

}  // namespace

Result<std::optional<std::uint32_t>> read_u32_value(const Json& value) {
    if (value.is_null()) return std::optional<std::uint32_t>{};
    auto i = read_int(value, "u32", 0, std::numeric_limits<std::uint32_t>::max());
    if (!i) return std::unexpected(i.error());
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*i));
}

Result<CropRegion> read_crop_region(const Json& value) {
    if (!value.is_object()) return fail("invalid type: {} for `region`, expected an object", value.type_name());
    for (const char* k : {"x", "y", "width", "height"}) {
        if (!value.contains(k)) return fail("missing field `{}`", k);
    }
    CropRegion r;
    auto x = read_int(value["x"], "x", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!x) return std::unexpected(x.error());
    auto y = read_int(value["y"], "y", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!y) return std::unexpected(y.error());
    auto w = read_int(value["width"], "width", 0, std::numeric_limits<std::uint32_t>::max());
    if (!w) return std::unexpected(w.error());
    auto h = read_int(value["height"], "height", 0, std::numeric_limits<std::uint32_t>::max());
    if (!h) return std::unexpected(h.error());
    r.x = static_cast<std::int32_t>(*x);
    r.y = static_cast<std::int32_t>(*y);
    r.width = static_cast<std::uint32_t>(*w);
    r.height = static_cast<std::uint32_t>(*h);
    if (auto it = value.find("dpi_scale"); it != value.end() && !it->is_null()) {
        if (!it->is_number()) return fail("invalid type: {} for `dpi_scale`, expected a number", it->type_name());
        r.dpi_scale = it->get<double>();
    }
    return r;
}

Result<RecordingOptions> read_recording_options(const Json& value) {
    RecordingOptions o;
    if (value.is_null()) return o;
    if (!value.is_object()) return fail("invalid type: {}, expected struct RecordingOptions", value.type_name());
    for (const auto& [key, v] : value.items()) {
        Result<void> ok{};
        auto take_bool = [&](std::optional<bool>& dst) {
            auto r = read_bool(v, key);
            if (!r) ok = std::unexpected(r.error()); else dst = *r;
        };
        auto take_text = [&](std::optional<std::string>& dst) {
            auto r = read_text(v, key);
            if (!r) ok = std::unexpected(r.error()); else dst = *r;
        };
        auto take_u32 = [&](std::optional<std::uint32_t>& dst) {
            auto r = read_u32_value(v);
            if (!r) ok = fail("`{}`: {}", key, r.error().message); else dst = *r;
        };
        if (key == "fps") take_u32(o.fps);
        else if (key == "quality") take_text(o.quality);
        else if (key == "full_color_range") take_bool(o.full_color_range);
        else if (key == "output_path") take_text(o.output_path);
        else if (key == "region") {
            if (!v.is_null()) {
                auto r = read_crop_region(v);
                if (!r) ok = std::unexpected(r.error()); else o.region = *r;
            }
        } else if (key == "window_hwnd") {
            if (!v.is_null()) {
                auto r = read_int(v, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
                if (!r) ok = std::unexpected(r.error()); else o.window_hwnd = *r;
            }
        } else if (key == "system_audio") take_text(o.system_audio);
        else if (key == "mic_audio") take_text(o.mic_audio);
        else if (key == "audio_only") take_bool(o.audio_only);
        else if (key == "audio_format") take_text(o.audio_format);
        else if (key == "replace_cursor") take_bool(o.replace_cursor);
        else if (key == "exclude_overlay") take_bool(o.exclude_overlay);
        else if (key == "max_output_height") take_u32(o.max_output_height);
        else if (key == "hide_desktop_icons") take_bool(o.hide_desktop_icons);
        else if (key == "start_at_unix_ms") {
            if (!v.is_null()) {
                auto r = read_int(v, key, 0, std::numeric_limits<std::int64_t>::max());
                if (!r) ok = std::unexpected(r.error()); else o.start_at_unix_ms = static_cast<std::uint64_t>(*r);
            }
        }
        if (!ok) return std::unexpected(ok.error());
    }
    return o;
}

Json StartRecordingResult::to_json() const {
    using R = StartRecordingResult;
    Json j = records::write_fields(*this, "success", &R::success, "encoder", &R::encoder, "resolution", &R::resolution,
                                   "error", &R::error);
    records::put_given_fields(j, *this, "started_unix_ms", &R::started_unix_ms, "warning", &R::warning,
                              "microphone_missing", &R::microphone_missing);
    return j;
}

StartRecordingResult StartRecordingResult::failed(std::string error, std::optional<std::string> encoder) {
    StartRecordingResult r;
    r.error = std::move(error);
    r.encoder = std::move(encoder);
    return r;
}

StartRecordingResult StartRecordingResult::started(std::string encoder, std::string resolution) {
    return {.success = true, .encoder = std::move(encoder), .resolution = std::move(resolution)};
}

Json StopRecordingResult::to_json() const {
    using R = StopRecordingResult;
    Json j = records::write_fields(*this, "success", &R::success, "path", &R::path, "error", &R::error, "mouse_log",
                                   &R::mouse_log, "warning", &R::warning, "sound_lost_at_s", &R::sound_lost_at_s,
                                   "microphone_lost_at_s", &R::microphone_lost_at_s);
    // Only a take that lost frames has these (the reply of any other keeps its shape).
    if (frames_dropped)
        records::put_fields(j, *this, "frames_dropped", &R::frames_dropped, "picture_s", &R::picture_s, "take_s",
                            &R::take_s, "frames_lost_cause", &R::frames_lost_cause);
    return j;
}

}  // namespace velkaro::recording
