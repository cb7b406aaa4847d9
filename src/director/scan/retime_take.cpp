// Re-timing a voice take into a tempo-changed WAV copy, and its command.
#include "director/scan/retime_take.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "director/beats/voicing.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/temp_name.h"

namespace velkaro::director {

Result<RetimeRequest> retime_request_from(const Json& payload) {
    if (!payload.is_object() || !payload.contains("path") || !payload["path"].is_string())
        return fail_text("director_retime_take: path");
    if (!payload.contains("tempo") || !payload["tempo"].is_number()) return fail_text("director_retime_take: tempo");
    const double tempo = payload["tempo"].get<double>();
    if (std::isnan(tempo)) return fail_text("director_retime_take: tempo");
    return RetimeRequest{payload["path"].get<std::string>(), std::min(std::max(tempo, kMinTempo), kMaxTempo)};
}

std::vector<std::string> retime_args(const std::string& take, double tempo, const std::string& out) {
    return {"-y", "-hide_banner", "-nostats", "-i", take, "-af", fmt::format("atempo={:.4f}", tempo),
            "-ar", "24000", "-ac", "1", "-c:a", "pcm_s16le", out};
}

std::string retime_output_path(const std::string& take) {
    const std::filesystem::path p(take);
    std::string stem = p.has_filename() ? p.stem().string() : std::string("take");
    // unique_clock_id_ms: the millisecond clock, bumped when two calls meet in one millisecond
    return (p.parent_path() / fmt::format("{}_rt{}.wav", stem, unique_clock_id_ms())).string();
}

Result<Json> director_retime_take(const RetimeRequest& req) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    // The take comes from a page: it must be an existing local file, handed to FFmpeg
    // with the "file:" prefix so that its name is never read as an option or protocol.
    auto input = media_io::ffmpeg_input_arg(req.path);
    if (!input) return std::unexpected(input.error());
    const auto real = media_io::checked_media_path(req.path);
    const std::string out = retime_output_path(real ? real->string() : req.path);
    if (auto run = run_ffmpeg_hidden(*ffmpeg, retime_args(*input, req.tempo, out)); !run)
        return std::unexpected(run.error());
    auto duration = media_io::duration_seconds(media_io::media_facts(*ffmpeg, out));
    if (!duration) return fail_text("probe failed");
    Json reply = Json::object();
    reply["path"] = out;
    reply["duration"] = std::isfinite(*duration) ? Json(*duration) : Json(nullptr);
    return reply;
}

}  // namespace velkaro::director
