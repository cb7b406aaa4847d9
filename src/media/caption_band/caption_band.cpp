// The caption band: grey grabs of the video, the detail per row, the calmest band between
// two heights, and its command.
#include "kernel/command_names.h"
#include "media/caption_band/caption_band.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "util/record_reader.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

namespace velkaro::caption_band {

namespace eo = velkaro::records;

namespace {
double thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }
Result<std::vector<Sample>> read_samples(const Json& v) { return eo::read_list_of<Sample>(v, &read_rect_sample_key); }
}  // namespace

Result<Sample> read_rect_sample_key(const Json& v) {
    static const std::vector<eo::Field<Sample>> fields = {
        eo::required("t", &Sample::t, &eo::read_number), eo::required("x", &Sample::x, &eo::read_number),
        eo::required("y", &Sample::y, &eo::read_number), eo::required("w", &Sample::w, &eo::read_number),
        eo::required("h", &Sample::h, &eo::read_number)};
    return eo::read_record(v, "Sample", fields);
}

Result<BandReq> read_band_req(const Json& v) {
    static const std::vector<eo::Field<BandReq>> fields = {
        eo::required("videoPath", &BandReq::videoPath, &eo::read_text),
        eo::required("samples", &BandReq::samples, &read_samples),
        eo::with_default("yMin", &BandReq::yMin, &eo::read_number),
        eo::with_default("yMax", &BandReq::yMax, &eo::read_number),
        eo::with_default("band", &BandReq::band, &eo::read_number)};
    return eo::read_record(v, "BandReq", fields, 2);
}

Json to_json(const BandResult& r) {
    Json o = Json::object();
    o["y"] = r.y;
    o["frames"] = r.frames;
    Json scores = Json::array();
    for (const auto& [y, s] : r.scores) scores.push_back(Json::array({y, std::isfinite(s) ? Json(s) : Json(nullptr)}));
    o["scores"] = std::move(scores);
    return o;
}

std::optional<GreyFrame> grab_band_frame(const std::string& ffmpeg, const std::string& input_arg, const Sample& s) {
    const double w = std::clamp(s.w, 0.05, 1.0), h = std::clamp(s.h, 0.05, 1.0);
    const double x = std::clamp(s.x, 0.0, 1.0 - w), y = std::clamp(s.y, 0.0, 1.0 - h);
    const double t = std::max(s.t, 0.0);
    if (!std::isfinite(w + h + x + y + t)) return std::nullopt;
    platform::Command cmd(ffmpeg, {"-v", "error", "-threads", "2", "-ss", fmt::format("{:.3f}", t), "-i", input_arg,
                                   "-frames:v", "1", "-vf",
                                   fmt::format("crop=iw*{:.4f}:ih*{:.4f}:iw*{:.4f}:ih*{:.4f},scale={}:{},format=gray", w,
                                               h, x, y, kFrameWidth, kFrameHeight),
                                   "-f", "rawvideo", "pipe:1"});
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto out = media_io::run_command_timed(std::move(cmd), std::chrono::seconds(60), "caption-band");
    if (!out || out->exit_code != 0 || out->stdout_bytes.size() != kFrameBytes) return std::nullopt;
    return GreyFrame(out->stdout_bytes.begin(), out->stdout_bytes.end());
}

std::optional<std::pair<double, std::vector<std::pair<double, double>>>> find_caption_band(
    const std::vector<GreyFrame>& all, double left, double right, double y_min, double y_max, double band) {
    std::vector<const GreyFrame*> frames;
    for (const auto& f : all)
        if (f.size() == kFrameBytes) frames.push_back(&f);
    if (frames.empty()) return std::nullopt;
    const std::size_t c0 = std::min<std::size_t>(static_cast<std::size_t>(left * kFrameWidth), 318);
    const std::size_t c1 = std::clamp<std::size_t>(static_cast<std::size_t>(right * kFrameWidth), 1, 319);
    if (c0 >= c1) return std::nullopt;
    const std::size_t cols = c1 - c0, rows = kFrameHeight - 1;
    const double n = static_cast<double>(frames.size());
    std::vector<double> row_score(rows, 0);
    std::vector<std::uint16_t> e(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        std::fill(e.begin(), e.end(), 0);
        for (const GreyFrame* f : frames)
            for (std::size_t c = c0; c < c1; ++c) {
                const int p = (*f)[r * kFrameWidth + c];
                const int d = std::abs(p - (*f)[r * kFrameWidth + c + 1]) + std::abs(p - (*f)[(r + 1) * kFrameWidth + c]);
                e[c - c0] += d > 40;
            }
        std::size_t stable = 0, total = 0;
        for (auto v : e) {
            stable += v >= 0.75 * n;
            total += v;
        }
        row_score[r] = 2.0 * stable / cols + total / (cols * n);
    }
    const long g = y_max < y_min ? 0 : std::max(0L, std::lround((y_max - y_min) / 0.01));
    std::vector<std::pair<double, double>> scores;
    double best_j = y_min, best_s = 0;
    bool have = false;
    for (long i = 0; i <= g; ++i) {
        const double j = y_min + i * 0.01, half = band / 2;
        const long top = std::clamp<long>(static_cast<long>(std::floor((j - half) * kFrameHeight)), 0, 178);
        const long bottom = std::max<long>(std::min<long>(static_cast<long>(std::ceil((j + half) * kFrameHeight)), 179), top + 1);
        double sum = 0;
        for (long r = top; r < bottom; ++r) sum += row_score[r];
        const double s = sum / (bottom - top) + 0.05 * (y_max - j);
        scores.emplace_back(thousandths(j), thousandths(s));
        if (!have || s < best_s - 1e-12) {
            best_j = j;
            best_s = s;
            have = true;
        }
    }
    if (!have) return std::nullopt;
    return std::make_pair(thousandths(best_j), std::move(scores));
}

Result<BandResult> run_caption_band(const BandReq& req) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto input = media_io::ffmpeg_input_arg(req.videoPath);
    if (!input) return fail("caption_band: {}", input.error().message);
    std::vector<GreyFrame> frames;
    for (std::size_t i = 0; i < req.samples.size() && i < kMaxSamples; ++i)
        if (auto f = grab_band_frame(*ffmpeg, *input, req.samples[i])) frames.push_back(std::move(*f));
    if (frames.size() < 3) return fail("caption_band: only {} frame(s) extracted", frames.size());
    auto found = find_caption_band(frames, 0.25, 0.75, req.yMin, req.yMax, req.band);
    if (!found) return fail_text("caption_band: no band");
    return BandResult{found->first, frames.size(), std::move(found->second)};
}

Result<void> register_caption_band_commands() {
    return app::register_command(
        {cmd::caption_band, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto payload = app::arg_value(ctx, args, "payload");
             if (!payload) return std::unexpected(payload.error());
             auto req = read_band_req(*payload);
             if (!req) return fail("caption_band: {}", req.error().message);
             auto r = run_caption_band(*req);
             if (!r) return std::unexpected(r.error());
             return to_json(*r);
         }});
}

}  // namespace velkaro::caption_band
