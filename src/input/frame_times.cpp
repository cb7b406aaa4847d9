// The grab times of a screen recording's frames: the side file and its lookups.
#include "input/frame_times.h"

#include <algorithm>
#include <cmath>

#include "input/input_log_files.h"
#include "util/atomic_json.h"
#include "util/json.h"

namespace velkaro::input {

std::uint64_t FrameTimes::frame_at(double video_ms) const {
    if (rate == 0 || !(video_ms > 0)) return 0;
    // A hair of slack: a time computed as k / rate lands on frame k, not k - 1.
    return static_cast<std::uint64_t>(std::floor(video_ms * rate / 1000.0 + 1e-6));
}

double FrameTimes::offset_ms(std::uint64_t frame) const {
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), frame,
                                     [](const std::pair<std::uint64_t, double>& o, std::uint64_t f) { return o.first < f; });
    return it != offsets.end() && it->first == frame ? it->second : 0.0;
}

double FrameTimes::grab_ms(double video_ms) const {
    if (empty()) return video_ms;
    const std::uint64_t frame = frame_at(video_ms);
    const double off = offset_ms(frame);
    if (off == 0.0) return video_ms;
    return static_cast<double>(frame) * 1000.0 / rate + off;
}

Result<void> write_frame_times(const std::filesystem::path& log, const FrameTimes& times) {
    Json offsets = Json::array();
    for (const auto& [frame, off] : times.offsets) offsets.push_back(Json::array({frame, std::round(off * 10) / 10}));
    const Json doc{{"version", 1}, {"rate", times.rate}, {"offsets", std::move(offsets)}};
    auto text = dump_json(doc);
    if (!text) return std::unexpected(text.error());
    return write_text_atomic(input_log_side_file(log, InputLogSide::FrameTimes), *text);
}

FrameTimes read_frame_times_of_log(const std::filesystem::path& log) {
    FrameTimes out;
    std::error_code ec;
    const auto path = input_log_side_file(log, InputLogSide::FrameTimes);
    if (!std::filesystem::is_regular_file(path, ec)) return out;
    auto doc = read_json_file(path.string(), {.what = "frame grab times"});
    if (!doc || !doc->is_object()) return out;
    const auto rate = doc->find("rate");
    const auto offsets = doc->find("offsets");
    if (rate == doc->end() || !rate->is_number_unsigned() || offsets == doc->end() || !offsets->is_array()) return out;
    const auto r = rate->get<std::uint64_t>();
    if (r == 0 || r > 1000) return out;
    out.rate = static_cast<std::uint32_t>(r);
    for (const auto& o : *offsets) {
        if (!o.is_array() || o.size() != 2 || !o[0].is_number_unsigned() || !o[1].is_number()) continue;
        const double off = o[1].get<double>();
        if (!std::isfinite(off) || std::abs(off) > kFrameOffsetLimitMs) continue;
        out.offsets.emplace_back(o[0].get<std::uint64_t>(), off);
    }
    // Frame order, one offset a frame (the first given).
    std::stable_sort(out.offsets.begin(), out.offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.offsets.erase(std::unique(out.offsets.begin(), out.offsets.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                      out.offsets.end());
    return out;
}

FrameTimes read_frame_times(const std::filesystem::path& video) {
    const auto log = locate_input_log(video, InputLogKind::ScreenInput);
    if (!log) return {};
    return read_frame_times_of_log(log.path);
}

}  // namespace velkaro::input
