// Measuring a rendered film with FFmpeg: the analysis pass, blur-scored frame grabs and
// the loudness readings.
#include "director/film_check/film_measure.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/image_codec.h"
#include "media_io/wav_header.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::film_check {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string_view trim(std::string_view s) { return trim_unicode_white(s); }

// The text after the first `key`, up to a second one if any.
std::optional<std::string_view> after_key(std::string_view line, std::string_view key) {
    const auto p = line.find(key);
    if (p == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(p + key.size());
    const auto q = rest.find(key);
    return q == std::string_view::npos ? rest : rest.substr(0, q);
}

std::optional<std::uint32_t> read_u32_plus(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

void read_size(std::string_view line, FilmMeasures& m) {
    std::size_t pos = 0;
    while (pos <= line.size()) {
        std::size_t cut = line.find_first_of(", ", pos);
        if (cut == std::string_view::npos) cut = line.size();
        const std::string_view piece = line.substr(pos, cut - pos);
        pos = cut + 1;
        if (std::count(piece.begin(), piece.end(), 'x') != 1) continue;
        const auto x = piece.find('x');
        const auto w = read_u32_plus(piece.substr(0, x)), h = read_u32_plus(piece.substr(x + 1));
        if (w && h && *w >= 16 && *h >= 16) {
            m.width = *w;
            m.height = *h;
            return;
        }
    }
}

std::optional<double> read_duration_line(std::string_view rest) {
    rest = rest.substr(0, std::min(rest.find(','), rest.size()));
    std::vector<double> nums;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t c = std::min(rest.find(':', pos), rest.size());
        if (auto v = read_decimal(rest.substr(pos, c - pos))) nums.push_back(*v);
        pos = c + 1;
    }
    if (nums.size() != 3) return std::nullopt;
    return nums[0] * 3600 + nums[1] * 60 + nums[2];
}

std::string strip_repeated(std::string_view s, std::string_view prefix, std::string_view suffix) {
    while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
    s = trim(s);
    while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return std::string(trim(s));
}

std::optional<std::vector<unsigned char>> read_grey_png(const fs::path& file, std::size_t& w, std::size_t& h) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto png = media_io::decode_png(bytes);
    if (!png) return std::nullopt;
    w = png->image.width;
    h = png->image.height;
    std::vector<unsigned char> grey(w * h);
    // The grabs are grey already: red, green and blue carry the same value.
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const auto* p = &png->image.pixels[i * 4];
        grey[i] = static_cast<unsigned char>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
    }
    return grey;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
    text = trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> number_after_key(std::string_view line, std::string_view key) {
    auto rest = after_key(line, key);
    if (!rest) return std::nullopt;
    const auto pieces = split_unicode_white(*rest);
    if (pieces.empty()) return std::nullopt;
    return read_decimal(pieces.front());
}

std::optional<std::string> find_max_volume_text(std::string_view text) {
    for (auto line : text_lines(text))
        if (auto rest = after_key(line, "max_volume:")) return std::string(*rest);
    return std::nullopt;
}

std::optional<double> parse_db_value(std::string_view text) { return read_decimal(strip_repeated(text, "", "dB")); }

FilmMeasures parse_analysis_output(std::string_view stderr_text) {
    FilmMeasures m;
    constexpr double kOpen = std::numeric_limits<double>::quiet_NaN();
    std::vector<bool> open;
    for (auto raw : text_lines(stderr_text)) {
        const std::string_view line = trim(raw);
        if (line.starts_with("Duration: "))
            if (auto d = read_duration_line(line.substr(10))) m.duration = *d;
        if (line.starts_with("Stream #") && line.find("Video:") != std::string_view::npos && m.width == 0)
            read_size(line, m);
        if (line.find("black_start:") != std::string_view::npos) {
            auto a = number_after_key(line, "black_start:"), b = number_after_key(line, "black_end:");
            if (a && b) m.black.emplace_back(*a, *b);
        }
        if (auto rest = after_key(line, "lavfi.freezedetect.freeze_start: "))
            if (auto v = read_decimal(*rest)) {
                m.frozen.emplace_back(*v, kOpen);
                open.push_back(true);
            }
        if (auto rest = after_key(line, "lavfi.freezedetect.freeze_end: "))
            if (auto v = read_decimal(*rest))
                for (std::size_t i = open.size(); i-- > 0;)
                    if (open[i]) {
                        m.frozen[i].second = *v;
                        open[i] = false;
                        break;
                    }
        if (line.size() >= 4 && line.starts_with("I:") && line.ends_with("LUFS"))
            m.lufs = read_decimal(strip_repeated(line, "I:", "LUFS"));
    }
    for (std::size_t i = 0; i < open.size(); ++i)
        if (open[i]) m.frozen[i].second = m.duration;
    return m;
}

std::vector<std::size_t> spread_sample_indexes(std::size_t count, std::size_t budget) {
    std::vector<std::size_t> out;
    if (count <= budget) {
        for (std::size_t i = 0; i < count; ++i) out.push_back(i);
        return out;
    }
    for (std::size_t k = 0; k < budget; ++k) out.push_back(budget == 1 ? 0 : k * (count - 1) / (budget - 1));
    return out;
}

double laplacian_variance(const std::vector<unsigned char>& grey, std::size_t w, std::size_t h) {
    if (w < 3 || h < 3 || grey.size() < w * h) return 0;
    double sum = 0, sum_sq = 0;
    for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const double l = double(grey[y * w + x - 1]) + grey[y * w + x + 1] + grey[(y - 1) * w + x] +
                             grey[(y + 1) * w + x] - 4.0 * grey[y * w + x];
            sum += l;
            sum_sq += l * l;
        }
    const double n = double(w - 2) * double(h - 2);
    return sum_sq / n - (sum / n) * (sum / n);
}

Result<FilmMeasures> measure_film(std::string_view film, const std::vector<double>& times) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto input = media_io::ffmpeg_input_arg(film);
    if (!input) return std::unexpected(input.error());
    // A generous limit scaled to the film's length: the pass decodes the whole film once. Every
    // child of the check has a limit, so an FFmpeg that hangs cannot hold the command forever.
    const auto length = media_io::duration_seconds(media_io::media_facts(*ffmpeg, film));
    const auto timeout = std::chrono::milliseconds(
        120'000 + static_cast<long long>(std::clamp(length.value_or(1800.0), 0.0, 86400.0) * 4000.0));
    // The loudness meter logs its per-frame lines at the verbose level, below what the pass
    // prints; its summary still comes at the info level. FFmpeg builds we run on know no
    // "quiet" frame log level and would refuse the whole filter graph.
    auto pass = media_io::run_captured(*ffmpeg,
                                       {"-hide_banner", "-nostats", "-i", *input, "-vf",
                                        "scale=320:-2,fps=8,blackdetect=d=0.4:pix_th=0.10,freezedetect=n=0.003:d=2", "-af",
                                        "ebur128=framelog=verbose", "-f", "null", "-"},
                                       timeout, "filmcheck-analysis");
    if (!pass) return fail("ffmpeg spawn: the analysis pass did not start or ran past {} s", timeout.count() / 1000);
    const std::string err = pass->stderr_text();
    FilmMeasures m = parse_analysis_output(err);
    if (pass->exit_code != 0)
        return fail("the analysis pass of {} failed (exit code {})", media_io::path_text(fs::path(film)), pass->exit_code);
    if (!(m.duration > 0)) return fail("the analysis pass read no length from {}", media_io::path_text(fs::path(film)));

    auto dir = PrivateTempDir::create("filmcheck");
    if (!dir) return m;  // no folder: no grab can be made, the film has no sharpness samples
    for (std::size_t i : spread_sample_indexes(times.size())) {
        const double t = times[i];
        if (m.duration > 0 && t > m.duration - 0.05) continue;
        const fs::path frame = dir->path() / fmt::format("s{}.png", i);
        auto grab = media_io::run_captured(*ffmpeg,
                                           {"-v", "error", "-ss", fmt::format("{:.2f}", t), "-i", *input, "-frames:v", "1", "-vf",
                                            "scale=480:-2,format=gray", "-y", frame.string()},
                                           60s, "filmcheck-grab");
        if (!grab || grab->exit_code != 0) continue;
        std::size_t w = 0, h = 0;
        auto grey = read_grey_png(frame, w, h);
        if (!grey) continue;
        m.sharpness.emplace_back(t, laplacian_variance(*grey, w, h));
    }
    return m;
}

FilmMeasures rebase_measures(FilmMeasures m, double cover, double body) {
    const double c = std::max(cover, 0.0);
    auto move = [&](std::vector<TimePair>& list) {
        std::vector<TimePair> out;
        for (const auto& [s, e] : list) {
            const double s2 = std::max(s - c, 0.0);
            double e2 = e - c;
            if (body > 0) e2 = std::min(e2, body);
            if (e2 > s2) out.emplace_back(s2, e2);
        }
        list = std::move(out);
    };
    move(m.black);
    move(m.frozen);
    std::vector<TimePair> samples;
    for (const auto& [t, v] : m.sharpness) {
        const double t2 = t - c;
        if (t2 >= 0 && (!(body > 0) || t2 <= body)) samples.emplace_back(t2, v);
    }
    m.sharpness = std::move(samples);
    return m;
}

std::optional<double> file_seconds(std::string_view path) {
    if (auto d = media_io::wav_header_duration(fs::path(path))) return *d;
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    auto d = media_io::duration_seconds(media_io::media_facts(*ffmpeg, path));
    if (d && *d > 0) return d;
    return std::nullopt;
}

std::optional<double> measure_take_lufs(const Span& line) {
    if (!line.audio || line.audio->empty()) return std::nullopt;
    auto input = media_io::ffmpeg_input_arg(*line.audio);
    if (!input) return std::nullopt;
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-vn"};
    if (line.inOffset > 0)
        args.insert(args.end(), {"-ss", fmt::format("{:.3f}", line.inOffset), "-t", fmt::format("{:.3f}", std::max(line.end - line.start, 0.1))});
    args.insert(args.end(), {"-i", *input, "-af", "apad=whole_dur=0.4,ebur128", "-f", "null", "-"});
    auto out = media_io::run_captured(*ffmpeg, args, std::chrono::milliseconds(120'000), "filmcheck-take");
    if (!out) return std::nullopt;
    const auto lufs = parse_analysis_output(out->stderr_text()).lufs;
    if (!lufs || !std::isfinite(*lufs)) return std::nullopt;
    return lufs;
}

std::optional<double> measure_voice_cut(const Span& line) {
    if (line.continues || !line.audio || line.audio->empty()) return std::nullopt;
    auto input = media_io::ffmpeg_input_arg(*line.audio);
    if (!input) return std::nullopt;
    const auto d = file_seconds(*line.audio);
    if (!d) return std::nullopt;
    const double x = line.end - line.start + line.inOffset;
    const double over = *d - x;
    if (!(over >= 0.05)) return std::nullopt;
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    auto tail = media_io::run_captured(*ffmpeg,
                                       {"-hide_banner", "-nostats", "-ss", fmt::format("{:.3f}", x), "-i", *input, "-af",
                                        "volumedetect", "-f", "null", "-"},
                                       std::chrono::milliseconds(60'000 + static_cast<long long>(std::min(*d, 86400.0) * 1000)),
                                       "filmcheck-voice");
    if (!tail) return std::nullopt;
    const auto text = find_max_volume_text(tail->stderr_text());
    if (!text) return std::nullopt;
    const auto peak = parse_db_value(*text);
    if (!peak) return std::nullopt;
    const bool speech = *peak > -40.0;
    log_for("film_check")
        ->info("[FilmCheck] the voice-over is cut by {:.2f} s (at {:.1f} s of the film); the cut part peaks at {:.1f} dBFS → {}", over, line.end, *peak,
               speech ? "speech was cut" : "only silence was cut");
    if (speech) return over;
    return std::nullopt;
}

}  // namespace velkaro::film_check
