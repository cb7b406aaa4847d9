// Measuring and levelling voice takes with ffmpeg's ebur128 and a measured gain.
#include "voice/take_level.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media_io/ffmpeg_child.h"
#include "recording/audio_tools.h"
#include "util/temp_name.h"

namespace velkaro::voice {
namespace {

namespace fs = std::filesystem;

constexpr auto kTimeout = std::chrono::minutes(2);
// One gating block of EBU R128.
constexpr double kBlockSec = 0.4;

std::optional<std::string> run_for_stderr(std::string_view ffmpeg, std::vector<std::string> args) {
    platform::Command cmd(std::string(ffmpeg), std::move(args));
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(cmd), kTimeout, "take level");
    if (!out || out->exit_code != 0) return std::nullopt;
    return out->stderr_text();
}

struct Reading {
    double integrated = -70.0;
    double true_peak = -70.0;
};

std::optional<Reading> measure(std::string_view ffmpeg, const fs::path& file, double offset, double length) {
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-vn", "-sn", "-dn"};
    if (length > 0) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", std::max(offset, 0.0)), "-t", fmt::format("{:.3f}", length)});
    else if (offset > 0) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", offset)});
    args.insert(args.end(), {"-i", media_io::path_text(file), "-af",
                             fmt::format("apad=whole_dur={:.3f},ebur128=peak=true", kBlockSec), "-f", "null", "-"});
    auto err = run_for_stderr(ffmpeg, std::move(args));
    if (!err) return std::nullopt;
    // The summary at the end, not a running line.
    const auto summary = err->rfind("Summary:");
    const auto reading = recording::parse_loudness_report(summary == std::string::npos ? std::string_view(*err)
                                                                                       : std::string_view(*err).substr(summary));
    if (!reading || !std::isfinite(reading->integrated)) return std::nullopt;
    return Reading{reading->integrated, std::isfinite(reading->true_peak) ? reading->true_peak : -70.0};
}

}  // namespace

std::optional<double> measure_take_lufs(std::string_view ffmpeg, const fs::path& file, double offset, double length) {
    auto r = measure(ffmpeg, file, offset, length);
    if (!r) return std::nullopt;
    return r->integrated;
}

Result<TakeLevel> level_take(std::string_view ffmpeg, const fs::path& wav, double target) {
    auto first = measure(ffmpeg, wav, 0, 0);
    if (!first) return fail("could not measure the loudness of {}", media_io::path_text(wav));
    if (first->integrated <= -69.9) return fail("the take is silent ({:.1f} LUFS): nothing to level", first->integrated);
    TakeLevel level{first->integrated, first->integrated};
    fs::path tmp = wav;
    tmp.replace_extension(fmt::format("lvl{}.wav", unique_clock_id_ms()));
    Reading now = *first;
    // The first pass always runs, so the file always comes out in the takes' own format.
    for (int pass = 0; pass < 2 && (pass == 0 || std::abs(now.integrated - target) > 0.5); ++pass) {
        const double gain = std::clamp(target - now.integrated, -30.0, 40.0);
        // The limit is applied at four times the rate, so peaks between samples are held too.
        const std::string filter = fmt::format(
            "aformat=channel_layouts=mono,volume={:.2f}dB,aresample=96000,alimiter=limit=0.8414:level=disabled:latency=1,"
            "aresample=24000",
            gain);
        platform::Command apply(std::string(ffmpeg), {"-y", "-hide_banner", "-nostats", "-i", media_io::path_text(wav), "-af",
                                                      filter, "-ar", "24000", "-ac", "1", "-c:a", "pcm_s16le",
                                                      "file:" + media_io::path_text(tmp)});
        apply.stdout_mode = platform::Stdio::Null;
        apply.stderr_mode = platform::Stdio::Null;
        auto a = media_io::run_command_timed(std::move(apply), kTimeout, "take level");
        std::error_code ec;
        if (!a || a->exit_code != 0 || !fs::exists(tmp, ec)) {
            fs::remove(tmp, ec);
            return fail("levelling {} failed", media_io::path_text(wav));
        }
        fs::rename(tmp, wav, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return fail("levelling {} failed: {}", media_io::path_text(wav), ec.message());
        }
        auto again = measure(ffmpeg, wav, 0, 0);
        if (!again) return fail("could not measure the loudness of {}", media_io::path_text(wav));
        now = *again;
    }
    level.after = now.integrated;
    return level;
}

}  // namespace velkaro::voice
