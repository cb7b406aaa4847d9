// A segment's audio steps: system and microphone tracks remixed, and synthesised click
// sounds planned and mixed in.
#include "compositing/click_sound.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <fmt/format.h>

#include "compositing/compositing_log.h"
#include "compositing/ffmpeg_access.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::compositing {
namespace {

constexpr std::uint64_t kRate = 48000;
constexpr std::uint64_t kMaxSamples = 691'200'000;  // four hours
// FFmpeg steps over a long recording take minutes at most; a hung child must not hold
// the export for ever.
constexpr std::chrono::minutes kMixTimeout{30};

// The last `n` lines of a text, the last line first, joined by " | ".
std::string last_lines(const std::string& text, int n) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    std::string out;
    for (int i = 0; i < n && i < int(lines.size()); ++i) {
        if (i) out += " | ";
        out += lines[lines.size() - 1 - i];
    }
    return out;
}

std::string tail_chars(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

// A mix that writes its file and says only what went wrong.
platform::Command mix_command(const std::string& ffmpeg, std::vector<std::string> args) {
    return ffmpeg_command(ffmpeg, std::move(args), platform::Stdio::Null, platform::Stdio::Pipe);
}

}  // namespace

ClickSoundSpec click_sound_spec(std::uint8_t style, bool press) {
    struct Row {
        double f, f2, n, tau, a;
    };
    Row r;
    if (style == 2)
        r = press ? Row{1050, 320, 0.35, 46, 1.0} : Row{1450, 320, 0.3, 30, 0.6};
    else if (style == 3)
        r = press ? Row{2300, 0, 0.22, 17, 0.48} : Row{2900, 0, 0.18, 12, 0.32};
    else
        r = press ? Row{3800, 0, 0.55, 22, 0.85} : Row{4700, 0, 0.5, 15, 0.55};
    ClickSoundSpec s;
    s.f = r.f;
    s.f2 = r.f2;
    s.n = r.n;
    s.tau = r.tau;
    s.amplitude = r.a;
    s.seed = (std::uint32_t{style} * 16) ^ (press ? 0x12345678u : 0x12345478u);
    s.samples = static_cast<std::uint32_t>(r.tau * 48000.0 * 4 / 1000);
    return s;
}

std::vector<float> synth_click(const ClickSoundSpec& spec) {
    std::vector<float> out(spec.samples);
    std::uint32_t seed = spec.seed;
    for (std::uint32_t i = 0; i < spec.samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double s = double(i) / 48000.0;
        double tone = std::sin(2 * std::numbers::pi * spec.f * s);
        if (spec.f2 > 0) tone = 0.7 * tone + 0.3 * std::sin(2 * std::numbers::pi * spec.f2 * s);
        const double noise = double(seed >> 8) * (1.0 / 8388608.0) - 1.0;
        const double env = std::exp(-s * 1000.0 / spec.tau);
        const double attack = std::min(s / 0.0002, 1.0);
        out[i] = static_cast<float>((noise * spec.n + tone * (1 - spec.n)) * env * attack * spec.amplitude);
    }
    return out;
}

std::optional<AudioStepResult> mix_audio_tracks(const std::string& ffmpeg, const std::filesystem::path& recording,
                                                double sys_volume, double mic_volume, const std::string& stem) {
    const auto folder = recording.parent_path();
    const auto base = recording.stem();
    if (folder.empty() || base.empty()) return std::nullopt;
    const auto sys = folder / (base.string() + "_sys.m4a");
    const auto mic = folder / (base.string() + "_mic.m4a");
    std::error_code ec;
    if (!std::filesystem::exists(sys, ec) || !std::filesystem::exists(mic, ec)) return std::nullopt;
    const double vs = std::clamp(sys_volume, 0.0, 2.0), vm = std::clamp(mic_volume, 0.0, 2.0);
    const std::string out = stem + "_trackmix.m4a";
    const std::string graph = fmt::format(
        "[0:a]volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo[a0];"
        "[1:a]volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo[a1];"
        "[a0][a1]amix=inputs=2:duration=longest:normalize=0[aout]",
        vs * 0.5, vm * 0.5);
    platform::WaitOptions wait;
    wait.timeout = kMixTimeout;
    auto run = platform::run_to_completion(
        mix_command(ffmpeg, {"-y", "-i", ffmpeg_file_arg(sys), "-i", ffmpeg_file_arg(mic), "-filter_complex", graph,
                             "-map", "[aout]", "-c:a", "aac", "-b:a", "192k", ffmpeg_file_arg(out)}),
        wait);
    if (!run) {
        logger()->warn("[TrackMix] ffmpeg spawn failed: {}", run.error().message);
        return std::nullopt;
    }
    if (!run->status.success() || run->timed_out) {
        logger()->warn("[TrackMix] remix failed: {}",
                       run->timed_out ? std::string("timed out") : last_lines(run->stderr_text(), 3));
        return std::nullopt;
    }
    logger()->info("[TrackMix] sys={:.2f} mic={:.2f} → {}", vs, vm, out);
    return AudioStepResult{out, {}};
}

ClickPlan plan_click_track(const std::vector<ClickEvent>& events, std::uint8_t style) {
    ClickPlan plan;
    if (events.empty()) return plan;
    plan.length = (events.back().t + 1000) * 48;
    if (style == 0) return plan;
    for (const auto& e : events) {
        if (e.type == "mousedown" || e.type == "rclick" || e.type == "mclick") {
            plan.placements.push_back({e.t * 48, true});
            ++plan.downs;
        } else if (e.type == "mouseup") {
            plan.placements.push_back({e.t * 48, false});
            ++plan.ups;
        }
    }
    if (plan.downs == 0) {
        for (const auto& e : events) {
            if (e.type != "click") continue;
            plan.placements.push_back({e.t * 48, true});
            plan.placements.push_back({(e.t + 90) * 48, false});
            ++plan.downs;
        }
    }
    return plan;
}

namespace {

void put16(std::ofstream& f, std::uint16_t v) {
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    f.write(b, 2);
}
void put32(std::ofstream& f, std::uint32_t v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    f.write(b, 4);
}

// Writes the click track block by block, so that a long recording needs only the
// sounds and one block in memory rather than the whole float track.
bool write_click_wav(const std::filesystem::path& path, const ClickPlan& plan, const std::vector<float>& press,
                     const std::vector<float>& release, std::string& error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        error = "cannot create " + path.string();
        return false;
    }
    const std::uint64_t n = plan.length;
    f.write("RIFF", 4);
    put32(f, static_cast<std::uint32_t>(36 + 2 * n));
    f.write("WAVE", 4);
    f.write("fmt ", 4);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, 48000);
    put32(f, 96000);
    put16(f, 2);
    put16(f, 16);
    f.write("data", 4);
    put32(f, static_cast<std::uint32_t>(2 * n));

    auto placements = plan.placements;
    std::stable_sort(placements.begin(), placements.end(), [](auto& a, auto& b) { return a.start < b.start; });
    constexpr std::uint64_t kBlock = 4096;  // 8 KB of 16-bit samples
    std::vector<float> block(kBlock);
    std::vector<char> bytes(kBlock * 2);
    std::size_t first_active = 0;
    const std::uint64_t longest = std::max(press.size(), release.size());
    for (std::uint64_t b0 = 0; b0 < n; b0 += kBlock) {
        const std::uint64_t len = std::min(kBlock, n - b0);
        std::fill(block.begin(), block.begin() + len, 0.0f);
        while (first_active < placements.size() && placements[first_active].start + longest <= b0) ++first_active;
        for (std::size_t i = first_active; i < placements.size() && placements[i].start < b0 + len; ++i) {
            const auto& snd = placements[i].press ? press : release;
            const std::uint64_t s = placements[i].start;
            for (std::uint64_t j = std::max(s, b0); j < std::min(b0 + len, s + snd.size()); ++j)
                block[j - b0] += snd[j - s];
        }
        for (std::uint64_t j = 0; j < len; ++j) {
            const float v = std::clamp(block[j], -1.0f, 1.0f) * 32767.0f;
            const auto s = static_cast<std::int16_t>(v);
            bytes[2 * j] = char(static_cast<std::uint16_t>(s) & 0xff);
            bytes[2 * j + 1] = char(static_cast<std::uint16_t>(s) >> 8);
        }
        f.write(bytes.data(), static_cast<std::streamsize>(len * 2));
        if (!f) break;
    }
    f.flush();
    if (!f) {
        error = "write to " + path.string() + " failed";
        return false;
    }
    return true;
}

}  // namespace

std::optional<AudioStepResult> mix_click_sounds(const std::string& ffmpeg, const std::filesystem::path& source,
                                                const std::vector<ClickEvent>& events, std::uint8_t style,
                                                double volume, bool mute, const std::string& stem) {
    if ((style == 0 && !mute) || events.empty()) return std::nullopt;
    const auto press = synth_click(click_sound_spec(style, true));
    const auto release = synth_click(click_sound_spec(style, false));
    const ClickPlan plan = plan_click_track(events, style);
    if (plan.length > kMaxSamples) {
        logger()->warn("[ClickSound] Recording too long for click track, skipping");
        return std::nullopt;
    }
    if (plan.downs == 0 && !mute) return std::nullopt;
    logger()->info("[ClickSound] style={} vol={:.2f} mute_orig={}: {} downs, {} ups over {}ms", style, volume, mute,
                   plan.downs, plan.ups, events.back().t + 1000);

    const std::filesystem::path wav = stem + "_clicks.wav";
    std::string werr;
    if (!write_click_wav(wav, plan, press, release, werr)) {
        logger()->warn("[ClickSound] wav write failed: {}", werr);
        std::error_code ec;
        std::filesystem::remove(wav, ec);
        return std::nullopt;
    }
    const double v = std::clamp(volume, 0.0, 2.0);
    const std::string out = stem + "_clickmix.m4a";

    bool has_audio = false;
    if (!mute) {
        auto probe = source_has_audio(ffmpeg, source);
        if (!probe) {
            // Not knowing is not the same as silence: the clicks must not replace a
            // recording's sound because the prober could not read it.
            logger()->warn("[ClickSound] audio probe failed, keeping the original audio: {}", probe.error().message);
            std::error_code ec;
            std::filesystem::remove(wav, ec);
            return std::nullopt;
        }
        has_audio = *probe;
    }
    std::vector<std::string> args;
    if (has_audio) {
        args = {"-y", "-i", ffmpeg_file_arg(source), "-i", ffmpeg_file_arg(wav), "-filter_complex",
                fmt::format("[0:a]aresample=sample_rate=48000:async=1:first_pts=0,aformat=channel_layouts=stereo[orig];"
                            "[1:a]volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo[clk];"
                            "[orig][clk]amix=inputs=2:duration=longest:normalize=0[aout]",
                            v),
                "-map", "[aout]", "-c:a", "aac", "-b:a", "192k", ffmpeg_file_arg(out)};
    } else {
        args = {"-y", "-i", ffmpeg_file_arg(wav), "-af",
                fmt::format("volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo", v), "-c:a", "aac",
                "-b:a", "128k", ffmpeg_file_arg(out)};
    }
    platform::WaitOptions wait;
    wait.timeout = kMixTimeout;
    auto run = platform::run_to_completion(mix_command(ffmpeg, std::move(args)), wait);
    std::error_code ec;
    if (!run) {
        logger()->warn("[ClickSound] ffmpeg spawn failed: {}", run.error().message);
        std::filesystem::remove(wav, ec);
        return std::nullopt;
    }
    if (!run->status.success() || run->timed_out) {
        logger()->warn("[ClickSound] mix failed: {}", run->timed_out ? std::string("timed out") : tail_chars(run->stderr_text(), 300));
        std::filesystem::remove(wav, ec);
        return std::nullopt;
    }
    return AudioStepResult{out, {wav}};
}

}  // namespace velkaro::compositing
