// Speech-like stretches of a film's sound and the music's ducking gain over them.
#include "global_mux/speech_duck.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

namespace velkaro::global_mux {

namespace fs = std::filesystem;

Spans speech_like_spans(std::span<const float> levels, const SpeechRule& rule) {
    Spans joined;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!(levels[i] > rule.threshold)) continue;
        const double a = static_cast<double>(i) * rule.window, b = a + rule.window;
        if (!joined.empty() && a - joined.back().second <= rule.bridge + 1e-9) joined.back().second = b;
        else joined.emplace_back(a, b);
    }
    Spans out;
    for (const auto& s : joined)
        if (s.second - s.first >= rule.min_length - 1e-9) out.push_back(s);
    return out;
}

Result<Spans> speech_spans_of(const std::string& ffmpeg, const std::string& file, double gain, double lead, const SpeechRule& rule) {
    auto input = media_io::ffmpeg_input_arg(file);
    if (!input) return std::unexpected(input.error());
    constexpr int kRate = 8000;
    platform::Command c(ffmpeg, {"-nostdin", "-v", "error", "-i", *input, "-map", "0:a:0?", "-vn", "-ac", "1", "-ar", std::to_string(kRate),
                                 "-af", "highpass=f=250,lowpass=f=3500", "-f", "s16le", "pipe:1"});
    c.nice = 10;
    auto r = platform::run_to_completion(std::move(c), platform::WaitOptions::within(std::chrono::hours(1)));
    if (!r) return std::unexpected(r.error());
    if (!r->status.success()) return fail("the film's sound could not be read for the music's ducking: {}", r->status.describe());
    const auto& bytes = r->stdout_bytes;
    const std::size_t per = static_cast<std::size_t>(std::lround(rule.window * kRate));
    std::vector<float> levels;
    levels.reserve(bytes.size() / 2 / std::max<std::size_t>(per, 1) + 1);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        const double s = v / 32768.0 * gain;
        sum += s * s;
        if (++n == per) {
            levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(n))));
            sum = 0;
            n = 0;
        }
    }
    Spans spans = speech_like_spans(levels, rule);
    for (auto& s : spans) s = {s.first + lead, s.second + lead};
    return spans;
}

std::vector<float> duck_gain(const Spans& spans, double length, int rate, const DuckShape& shape) {
    const std::size_t n = static_cast<std::size_t>(std::max(0.0, std::ceil(length * rate)));
    std::vector<float> g(n, 1.0f);
    for (const auto& [a, b] : spans) {
        if (!(b > a)) continue;
        const auto from = static_cast<std::int64_t>(std::floor((a - shape.attack) * rate));
        const auto to = static_cast<std::int64_t>(std::ceil((b + shape.release) * rate));
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min<std::int64_t>(to, static_cast<std::int64_t>(n)); ++i) {
            const double t = static_cast<double>(i) / rate;
            // How far down: all the way inside the span, along the ramps outside it.
            double depth = 1;
            if (t < a) depth = shape.attack > 0 ? 1 - (a - t) / shape.attack : 0;
            else if (t > b) depth = shape.release > 0 ? 1 - (t - b) / shape.release : 0;
            const float v = static_cast<float>(1 - (1 - shape.duck) * std::clamp(depth, 0.0, 1.0));
            g[static_cast<std::size_t>(i)] = std::min(g[static_cast<std::size_t>(i)], v);
        }
    }
    return g;
}

Result<void> write_gain_wav(const fs::path& path, std::span<const float> samples, int rate) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write {}", path.string());
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.put(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    if (!out.flush()) return fail("cannot write {}", path.string());
    return {};
}

}  // namespace velkaro::global_mux
