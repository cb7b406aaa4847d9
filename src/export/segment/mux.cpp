// The segment mux: sound under the picture, freezes and speed changes cut in, and the
// finished segment file.
#include "export/segment/mux.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "export/cards/outro.h"
#include "export/finishing/finishing.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/render/timing.h"
#include "global_mux/global_mux.h"
#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/file_move.h"
#include "util/log.h"

namespace velkaro::exporting {

struct ExportContext;

namespace fs = std::filesystem;

namespace {

constexpr auto kStepTimeout = std::chrono::hours(6);

std::string t3(double v) { return fmt::format("{:.3f}", v); }

std::string file_out(const std::string& path) { return "file:" + fs::absolute(path).string(); }

// The cancel of the export the request belongs to (none given: the running export's).
CancelToken cancel_of(const MuxRequest& r) { return r.context ? r.context->cancel : CancelToken{}; }
// The request's context, or one made for this call.
ContextOrCall context_of(const MuxRequest& r) { return ContextOrCall(r.context); }

// One FFmpeg run of a step: a time-out, the program's child rules, the export's cancel.
// What a step's FFmpeg run came to: nothing when it succeeded, else "cancelled" or the
// last lines FFmpeg wrote.
Result<void> step_outcome(const Result<platform::ProcessOutput>& out, std::string_view step, const CancelToken& cancel) {
    const bool music = step == "Step3";
    if (!out) {
        if (music) logger()->warn("[AutoZoom] Step3 spawn err: {}", out.error().message);
        return fail("Spawn: {}", out.error().message);
    }
    if (out->cancelled || cancel.cancelled()) {
        logger()->info("[AutoZoom] export cancelled by user during ffmpeg step");
        return fail_text("cancelled");
    }
    if (out->timed_out) return fail("Mux {} did not finish within {} hours", step, kStepTimeout.count());
    if (!out->status.success()) {
        auto err = out->stderr_text();
        if (music) logger()->warn("[AutoZoom] Step3 BGM FAILED: {}", err.substr(0, 300));
        else logger()->error("[AutoZoom] Mux {} FAILED: {}", step, err.substr(0, 500));
        auto cause = media_io::ffmpeg_failure_cause(err, 4);
        return fail_text(cause.empty() ? out->status.describe() : cause);
    }
    logger()->info("[AutoZoom] Mux {} OK", music ? "Step3 BGM" : step);
    return {};
}

Result<void> run_step(const std::string& ffmpeg, std::vector<std::string> args, std::string_view step, const CancelToken& cancel) {
    logger()->info("[AutoZoom] Mux {} cmd: ffmpeg {}", step, fmt::join(args, " "));
    return step_outcome(media_io::run_ffmpeg_cancellable(ffmpeg, std::move(args), kStepTimeout, [&] { return cancel.cancelled(); }),
                        step, cancel);
}

// Step 1 for a prepared sound: the picture's first video stream and the sound, both
// copied, the index in front. `first` is the picture's input index.
std::vector<std::string> laid_sound_args(const std::string& picture_in, const std::string& sound_in, const std::string& target,
                                         int first) {
    return {"-i", picture_in, "-i", sound_in, "-map", fmt::format("{}:v:0", first), "-map", fmt::format("{}:a:0", first + 1),
            "-c", "copy", "-shortest", "-movflags", "+faststart", target};
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        auto e = s.find(sep, pos);
        out.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return out;
}

std::uint32_t parse_u32_or(std::string_view s, std::uint32_t fallback) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty() ? v : fallback;
}

std::optional<double> parse_f64(std::string_view s) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Moves a finished step into place (copied when the places are on two disks).
bool move_into(const std::string& from, const std::string& to, std::string& why) {
    auto moved = move_file(from, to);
    if (!moved) why = moved.error().message;
    return moved.has_value();
}
bool move_into(const std::string& from, const std::string& to) {
    std::string why;
    return move_into(from, to, why);
}
}  // namespace

MuxWorkingNames mux_working_names(const std::string& output_path, bool music) {
    std::string stem = output_path;
    while (stem.size() >= 4 && stem.ends_with(".mp4")) stem.resize(stem.size() - 4);
    return {stem, stem + "_audiomux.mp4", stem + "_fx_filter.txt", music ? stem + "_fxdone.mp4" : output_path};
}

std::string fit_to_picture(std::optional<double> length) {
    return length && *length > 0 ? fmt::format(",apad,atrim=end={:.6f}", *length) : std::string();
}

namespace {
// The programme sound's first filters: onto the picture's clock (when it is off it), then
// its gaps filled from the first instant on.
std::string programme_sound(double shift) {
    return media_io::sound_clock_prefix(shift) + "aresample=async=1:first_pts=0";
}
}  // namespace

std::string music_bed_graph(int programme_input, int music_input, double volume, double fade_in, double fade_out,
                            double length, const std::string& fit, double shift) {
    const double out_start = std::max(length - fade_out, 0.0);
    return fmt::format(
        "[{}:a]{}{},aformat=sample_rates=48000:channel_layouts=stereo[orig];"
        "[{}:a]volume={:.2f},afade=t=in:d={:.1f},afade=t=out:st={:.1f}:d={:.1f},"
        "aformat=sample_rates=48000:channel_layouts=stereo[bgm];"
        "[orig][bgm]amix=inputs=2:duration=first:normalize=0[aout]",
        programme_input, programme_sound(shift), fit, music_input, volume, fade_in, out_start, fade_out);
}

std::vector<std::string> mux_step1_args(const MuxRequest& r, const std::string& rendered_in, const std::string& source_in,
                                        const std::optional<std::string>& music_in, const Step1Sound& sound,
                                        double music_length, const std::string& target) {
    std::vector<std::string> args = {"-y", "-i", rendered_in};
    bool finite = true;
    if (sound.source_has_audio) {
        if (r.segment_start) args.insert(args.end(), {"-ss", t3(*r.segment_start)});
        if (r.segment_end) args.insert(args.end(), {"-to", t3(*r.segment_end)});
        args.insert(args.end(), {"-i", source_in});
    } else if (sound.silent_length) {
        args.insert(args.end(), {"-f", "lavfi", "-t", t3(*sound.silent_length), "-i", "anullsrc=r=48000:cl=stereo"});
    } else {
        args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
        finite = false;
    }
    const std::string fit = r.speed_in_frame_loop ? std::string() : fit_to_picture(sound.picture_length);
    if (!music_in) {
        args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0?", "-af", programme_sound(sound.shift) + fit, "-c:v", "copy",
                                 "-c:a", "aac", "-b:a", "128k", "-shortest", "-movflags", "+faststart", target});
    } else {
        // The same bed as Step 3: the music looped, faded out at the segment's end. Unlooped,
        // a short track fell silent halfway through a segment that had no time pieces while
        // the same track ran to the end of one that had; and a fade placed at a fixed 300 s
        // (a segment without an end time) cut the music off unfaded at the segment's end.
        args.insert(args.end(), {"-stream_loop", "-1", "-i", *music_in, "-filter_complex",
                                 music_bed_graph(1, 2, r.music_volume, r.music_fade_in, r.music_fade_out, music_length, fit,
                                                 sound.shift),
                                 "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                                 "-shortest", "-movflags", "+faststart", target});
    }
    if (r.speed_in_frame_loop && finite) strip_shortest_flag(args);
    return args;
}

std::pair<std::uint32_t, std::uint32_t> speed_pass_target(std::uint32_t w, std::uint32_t h, std::uint32_t max_height,
                                                          const std::string& aspect) {
    const std::uint32_t limit = max_height & ~1u;
    if (max_height == 0 || h == 0 || limit >= h) return {w, h};
    auto [aw, ah] = parse_aspect_ratio(aspect);
    const double ratio = aw > 0 && ah > 0 ? static_cast<double>(aw) / ah : static_cast<double>(std::max<std::uint32_t>(w, 1)) / h;
    double W = std::round(limit * ratio);
    W = std::clamp(W, 0.0, 4294967295.0);
    return {static_cast<std::uint32_t>(W) & ~1u, limit};
}

// FFmpeg's tempo filter stretches in overlapping windows of 1/24 s of its sample rate
// (rounded up to a power of two samples), and its output starts half a window into its
// input, a little less where it slows (measured: about (2 + tempo) / 3 of half a window).
// Each stage here runs on a sample rate declared half the real one (a quarter for a
// slowing stage after the first), which halves the windows in real time and with them
// how far an onset can wander: at the full window a 0.25x chain moved beeps by 65 ms and
// their spread was 40 ms; now each lands within about 10 ms of its place. A stage takes
// tempi from 0.5 to 2, so a speed outside that is a chain of halvings or doublings.
TempoChain tempo_chain(double speed) {
    std::vector<double> stages;
    double x = speed;
    while (x < 0.5) {
        stages.push_back(0.5);
        x *= 2;
    }
    while (x > 2) {
        stages.push_back(2.0);
        x /= 2;
    }
    if (std::abs(x - 1) > 0.01) stages.push_back(x);
    TempoChain chain;
    double before = 1;  // the tempo of the stages before this one
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const double t = stages[i];
        const int declared = kTempoRate / (i > 0 && t < 1 ? 4 : 2);
        int window = 1;
        while (window < declared / 24) window *= 2;
        const double half = window / 2.0 / kTempoRate;
        chain.lead += before * (t >= 1 ? half : half * (2 + t) / 3);
        before *= t;
        chain.filters += fmt::format(",asetrate={},atempo={:.6f},asetrate={}", declared, t, kTempoRate);
    }
    return chain;
}

std::string speed_pass_graph(const std::vector<TimingPiece>& pieces, std::uint32_t W, std::uint32_t H, double F,
                             bool audio_only, bool copy_video, std::optional<double> sound_length, double sound_shift) {
    const std::size_t n = pieces.size();
    const std::string fit = fmt::format("scale={}:{}:flags=lanczos,setsar=1,format=yuv420p", W, H);
    std::string V, A;
    if (!audio_only) {
        V = fmt::format("[0:v]split={}", 2 * n + 1);
        for (std::size_t i = 0; i < n; ++i) V += fmt::format("[vn{}_raw][vo{}]", i, i);
        V += fmt::format("[vn{}_raw];\n", n);
    }
    std::string vlist, alist;
    // Re-timed pieces are stretched at one known rate; the whole sound then runs at it so
    // that the pieces join.
    const bool retimed = std::any_of(pieces.begin(), pieces.end(),
                                     [](const TimingPiece& p) { return !p.is_freeze && !tempo_chain(p.speed).filters.empty(); });
    A = fmt::format("[0:a]{}{}asplit={}", media_io::sound_clock_prefix(sound_shift),
                    retimed ? fmt::format("aresample={},", kTempoRate) : std::string(), 2 * n + 1);
    for (std::size_t k = 0; k <= 2 * n; ++k) A += fmt::format("[a{}]", k);
    A += ";\n";
    double c = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = pieces[i];
        if (!audio_only) V += fmt::format("[vn{}_raw]trim={:.3f}:{:.3f},setpts=PTS-STARTPTS,{}[vn{}];\n", i, c, p.start, fit, i);
        A += fmt::format("[a{}]atrim={:.3f}:{:.3f},asetpts=PTS-STARTPTS[an{}];\n", 2 * i, c, p.start, i);
        if (p.is_freeze) {
            logger()->info("[AutoZoom]   FX{}: freeze frame at {:.2f}s, dur={:.2f}s, focus=({:.2f},{:.2f})", i, p.start,
                           p.duration, p.focus_x, p.focus_y);
            // loop=N repeats the frame N more times: N+1 frames in all.
            const double frames = std::clamp(std::round(p.duration * F), 0.0, 4294967295.0);
            const auto loops = static_cast<std::uint64_t>(std::max(frames - 1, 0.0));
            if (!audio_only)
                V += fmt::format(
                    "[vo{}]trim={:.3f}:{:.3f},select='eq(n\\,0)',setpts=0,loop=loop={}:size=1:start=0,setpts=PTS-STARTPTS,{}[vf{}];\n",
                    i, p.start, p.start + 0.1, loops, fit, i);
            A += fmt::format("[a{}]volume=0,atrim=0:0.01,asetpts=PTS-STARTPTS,apad=whole_dur={:.3f}[af{}];\n", 2 * i + 1,
                             p.duration, i);
        } else {
            logger()->info("[AutoZoom]   FX{}: slow-motion speed={:.2f}x, dur={:.2f}s", i, p.speed, p.end - p.start);
            const std::string pts = std::abs(p.speed - 1) > 0.01 ? fmt::format(",setpts={:.6f}*(PTS-STARTPTS)", 1 / p.speed)
                                                                 : ",setpts=PTS-STARTPTS";
            if (!audio_only) V += fmt::format("[vo{}]trim={:.3f}:{:.3f}{},{}[vf{}];\n", i, p.start, p.end, pts, fit, i);
            const TempoChain chain = tempo_chain(p.speed);
            if (!chain.filters.empty()) {
                // The chain is given the sound before the range that its start swallows;
                // silence where the segment has none that early.
                const double from = std::max(0.0, p.start - chain.lead);
                const auto silence = static_cast<long long>(std::llround((chain.lead - (p.start - from)) * kTempoRate));
                const std::string pad = silence > 0 ? fmt::format(",adelay=delays={}S:all=1", silence) : std::string();
                A += fmt::format("[a{}]atrim={:.6f}:{:.3f},asetpts=PTS-STARTPTS{}{},apad,atrim=duration={:.6f}[af{}];\n", 2 * i + 1,
                                 from, p.end + 0.25, pad, chain.filters, (p.end - p.start) / p.speed, i);
            }
            else
                A += fmt::format("[a{}]atrim={:.3f}:{:.3f},asetpts=PTS-STARTPTS[af{}];\n", 2 * i + 1, p.start, p.end, i);
        }
        logger()->info("[AutoZoom] Highlight {}: {:.2f}s-{:.2f}s freeze={} speed={:.2f}x focus=({:.2f},{:.2f}) zoom={:.1f}x", i,
                       p.start, p.end, p.is_freeze, p.speed, p.focus_x, p.focus_y, p.zoom_extra + 1);
        vlist += fmt::format("[vn{}][vf{}]", i, i);
        alist += fmt::format("[an{}][af{}]", i, i);
        c = p.end;
    }
    if (!audio_only) {
        V += fmt::format("[vn{}_raw]trim={:.3f},setpts=PTS-STARTPTS,{}[vn{}];\n", n, c, fit, n);
        vlist += fmt::format("[vn{}]", n);
        const double fps = std::clamp(std::round(F), 0.0, 4294967295.0);
        V += fmt::format("{}concat=n={}:v=1:a=0,fps={}[vout];\n", vlist, 2 * n + 1, static_cast<std::uint64_t>(fps));
    } else if (!copy_video) {
        V = fmt::format("[0:v]{}[vout];\n", fit);
    }
    A += fmt::format("[a{}]atrim={:.3f},asetpts=PTS-STARTPTS[an{}];\n", 2 * n, c, n);
    alist += fmt::format("[an{}]", n);
    A += fmt::format("{}concat=n={}:v=0:a=1{}[aout]", alist, 2 * n + 1, fit_to_picture(sound_length));
    return V + "\n" + A;
}

std::uint64_t speed_pass_bitrate_k(std::uint32_t W, std::uint32_t H) { return media_io::picture_bitrate_cap_kbps(W, H); }

std::vector<std::string> speed_pass_encoder_args(std::string_view encoder, std::uint32_t W, std::uint32_t H) {
    return media_io::encode_args(media_io::EncodePurpose::Mux, encoder, {W, H, 0});
}

namespace {

// Step 2 over the audio-mux file into the Step 2 output; the audio-mux file is gone
// afterwards (deleted, or moved when nothing needs changing).
Result<void> run_speed_pass(const MuxRequest& r, const MuxWorkingNames& names, const std::vector<TimingPiece>& pieces) {
    auto u32_or = [](const std::optional<std::uint64_t>& v, std::uint32_t fallback) {
        return v && *v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*v) : fallback;
    };
    std::uint32_t w = 0, h = 0;
    const auto part = media_io::media_facts(r.ffmpeg_path, names.audio_mux);
    if (part && part->video()) {
        w = u32_or(part->video()->width, 0);
        h = u32_or(part->video()->height, 0);
    }
    auto [W, H] = speed_pass_target(w, h, r.max_height, r.aspect);
    if (W == 0 || H == 0) {
        logger()->error("[AutoZoom] Step2: the segment's picture size is unknown, cannot apply the time pieces");
        return fail_text("Mux Step2: cannot read the picture size of the segment");
    }
    double F = 60;
    std::uint32_t sw = W, sh = H;
    if (auto facts = media_io::media_facts(r.ffmpeg_path, r.rendered_video); facts && facts->video()) {
        const auto& v = *facts->video();
        sw = u32_or(v.width, W);
        sh = u32_or(v.height, H);
        const auto& f = v.r_frame_rate;
        if (auto slash = f.find('/'); slash != std::string::npos) {
            double num = parse_f64(f.substr(0, slash)).value_or(60), den = parse_f64(f.substr(slash + 1)).value_or(1);
            F = den > 0 ? num / den : 60;
        } else {
            F = parse_f64(f).value_or(60);
        }
    }
    if (!(F > 0) || !std::isfinite(F)) F = 60;
    logger()->info("[AutoZoom] Original source: {}x{} @ {:.1f}fps, Output: {}x{}", sw, sh, F, W, H);
    const std::size_t n = pieces.size();
    logger()->info("[AutoZoom] Step2: {} FX/speed segments    ?{} concat parts (FX from original source)", n, 2 * n + 1);
    if (n == 0 && w == W && h == H) {
        std::string why;
        if (move_into(names.audio_mux, names.step2_output, why)) {
            logger()->info("[AutoZoom] Step2: no time pieces and the size is unchanged — no re-encode");
            return {};
        }
        logger()->warn("[AutoZoom] Step2 skip: rename failed ({}); encoding the whole part again", why);
    }
    const bool copy_video = r.speed_in_frame_loop && w == W && h == H;
    if (r.speed_in_frame_loop)
        logger()->info("[AutoZoom] Step2 shapes the sound only (the picture was timed in the frame loop): {}", copy_video ? "picture copied" : "picture scaled only");
    // The frame loop's picture is final: the re-timed sound is fitted to it.
    const auto picture = r.speed_in_frame_loop ? media_io::stream_duration(part, "v:0") : std::nullopt;
    const double shift = media_io::sound_shift_at(media_io::sound_lead(part), 0);
    const std::string graph = speed_pass_graph(pieces, W, H, F, r.speed_in_frame_loop, copy_video, picture, shift);
    {
        std::ofstream out(names.filter_script, std::ios::binary | std::ios::trunc);
        out << graph;
        if (!out.flush()) {
            logger()->error("[AutoZoom] Step2: cannot write filter script: {}", names.filter_script);
            return fail("Mux Step2: cannot write the filter script {}", names.filter_script);
        }
    }
    logger()->info("[AutoZoom] Mux Step2: {} FX slo-mo segments, target={}x{}", n, W, H);
    logger()->info("[AutoZoom] Mux Step2 filter length: {} chars", graph.size());
    {
        std::size_t i = 0;
        for (const auto& line : split(graph, '\n')) logger()->info("[AutoZoom] filter[{}]: {}", i++, line);
    }
    std::vector<std::string> args = {"-y", "-i", file_out(names.audio_mux), "-filter_complex_script",
                                     fs::absolute(names.filter_script).string()};
    if (copy_video) {
        args.insert(args.end(), {"-map", "0:v:0", "-map", "[aout]", "-c:v", "copy"});
    } else {
        args.insert(args.end(), {"-map", "[vout]", "-map", "[aout]"});
        for (auto& a : speed_pass_encoder_args(context_of(r)->encoder, W, H)) args.push_back(std::move(a));
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    }
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", file_out(names.step2_output)});
    auto ran = run_step(r.ffmpeg_path, std::move(args), "Step2", cancel_of(r));
    std::error_code ec;
    fs::remove(names.filter_script, ec);
    if (!ran) {
        // No plain-scale fallback: without its speed changes and highlights the segment's
        // length differs from the edited timeline, so the cards, captions, music and joins
        // laid on that timeline would land in the wrong places. The export fails instead.
        if (ran.error().message != "cancelled")
            logger()->error("[AutoZoom] Step2 failed, so its speed changes and highlights would be lost; the segment is not delivered without them: {}",
                            ran.error().message);
        return ran.error().message == "cancelled" ? ran : fail("Mux Step2: {}", ran.error().message);
    }
    logger()->info("[AutoZoom] Mux Step2 FX OK");
    fs::remove(names.audio_mux, ec);
    return {};
}

}  // namespace

namespace {
// The time pieces on the segment's clock; none when no highlight or speed range is left
// on it.
std::optional<std::vector<TimingPiece>> mux_pieces(const MuxRequest& r, bool verbose) {
    const UserHighlights none;
    const double start = r.segment_start.value_or(0);
    auto rel = segment_relative_times(r.highlights ? *r.highlights : none, start);
    auto ranges = segment_speed_ranges(r.speed_ranges.value_or(std::vector<SpeedRange>{}), start);
    if (rel.times.empty() && ranges.empty()) return std::nullopt;
    return plan_speed_pieces(rel, ranges, verbose);
}

// Step 3 (the music bed, when there is music) and the outro, after the time pieces.
Result<void> finish_after_pieces(const MuxRequest& r, const MuxWorkingNames& names, const std::optional<std::string>& music_in) {
    if (cancel_of(r).cancelled()) return fail_text("cancelled");
    std::error_code ec;
    if (music_in && fs::exists(names.step2_output, ec)) {
        double D = 300;
        if (auto facts = media_io::media_facts(r.ffmpeg_path, names.step2_output)) D = parse_f64(facts->format_duration).value_or(300);
        logger()->info("[AutoZoom] Mux Step3: BGM mix vol={:.0f}%, dur={:.1f}s", r.music_volume * 100, D);
        std::vector<std::string> args = {"-y", "-i", file_out(names.step2_output), "-stream_loop", "-1", "-i", *music_in,
                                         "-filter_complex",
                                         music_bed_graph(0, 1, r.music_volume, r.music_fade_in, r.music_fade_out, D),
                                         "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                                         "-shortest", "-movflags", "+faststart", file_out(r.output_path)};
        auto s3 = run_step(r.ffmpeg_path, std::move(args), "Step3", cancel_of(r));
        if (!s3 && s3.error().message == "cancelled") return s3;
        if (!s3) {
            // The segment without its music is still the segment: Step 2's file becomes the
            // output, and the person is told what is missing.
            fs::rename(names.step2_output, r.output_path, ec);
            // Not moved: the segment is not at its name, and that is no success.
            if (ec) return fail("Mux Step3 (music): {}", s3.error().message);
            logger()->warn("[AutoZoom] Mux Step3: the segment goes on without its music");
            if (r.warnings) r.warnings->push_back(fmt::format("{}: {}", kNoMusicWarning, s3.error().message));
        } else {
            fs::remove(names.step2_output, ec);
        }
    } else if (music_in) {
        // With music the segment reaches its own name only through this step: without
        // Step 2's file there is no segment, and success would deliver nothing.
        return fail("Mux: the segment file {} is missing before the music", names.step2_output);
    }
    if (r.outro_type && r.outro_data) append_outro(r.ffmpeg_path, r.output_path, *r.outro_type, *r.outro_data, r.context);
    if (cancel_of(r).cancelled()) return fail_text("cancelled");
    return {};
}
}  // namespace

Result<void> prepare_segment_sound(const MuxRequest& r, const std::string& out, double picture_length) {
    auto src = media_io::ffmpeg_input_arg(r.source_video);
    const auto source = src ? media_io::media_facts(r.ffmpeg_path, r.source_video) : nullptr;
    const bool has_audio = source && source->has_audio();
    std::vector<std::string> args = {"-y"};
    std::vector<fs::path> temps;
    if (has_audio) {
        if (r.segment_start) args.insert(args.end(), {"-ss", t3(*r.segment_start)});
        if (r.segment_end) args.insert(args.end(), {"-to", t3(*r.segment_end)});
        args.insert(args.end(), {"-i", *src});
        const double shift = media_io::sound_shift_at(media_io::sound_lead(source), r.segment_start.value_or(0), r.source_fps);
        std::string graph = speed_pass_graph(mux_pieces(r, false).value_or(std::vector<TimingPiece>{}), 0, 0, 30, true, true,
                                             picture_length, shift);
        graph.erase(0, graph.find_first_not_of('\n'));
        global_mux::hand_over_graph(args, graph, temps);
        args.insert(args.end(), {"-map", "[aout]"});
    } else {
        // Silence as long as the edited picture: no piece changes it.
        args.insert(args.end(), {"-f", "lavfi", "-t", fmt::format("{:.6f}", picture_length), "-i", "anullsrc=r=48000:cl=stereo"});
    }
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-f", "mp4", file_out(out)});
    auto r1 = run_step(r.ffmpeg_path, std::move(args), "Step1+2 (sound beside the frame loop)", cancel_of(r));
    for (const auto& t : temps) remove_temp_files({t.string()});
    if (!r1) remove_temp_files({out});
    return r1;
}

std::optional<HeldStep1> hold_step1(const std::string& ffmpeg, const std::string& rendered_video,
                                    const std::string& prepared_sound, const std::string& working_output) {
    auto picture_in = media_io::ffmpeg_input_arg(rendered_video);
    if (!picture_in) return std::nullopt;
    // The sound is still being made: its name is ours, so it needs no check to be passed.
    auto run = media_io::HeldFfmpeg::start(
        ffmpeg, laid_sound_args(*picture_in, file_out(prepared_sound), file_out(working_output), 1));
    if (!run) {
        logger()->warn("[AutoZoom] Mux Step1 could not start ahead: {}", run.error().message);
        return std::nullopt;
    }
    return HeldStep1{std::move(*run), working_output};
}

Result<void> mux_and_finish(const MuxRequest& r) {
    if (cancel_of(r).cancelled()) return fail_text("cancelled");
    const bool pass = (r.highlights && !r.highlights->times_ms.empty()) || r.outro_type ||
                      (r.speed_ranges && !r.speed_ranges->empty());
    std::optional<std::string> music_in;
    if (r.music_path) {
        // Music from the page: an existing local file, passed as one.
        auto m = media_io::ffmpeg_input_arg(*r.music_path);
        if (!m) return fail("background music: {}", m.error().message);
        music_in = *m;
    }
    const auto names = mux_working_names(r.output_path, r.music_path.has_value());
    auto rendered_in = media_io::ffmpeg_input_arg(r.rendered_video);
    if (!rendered_in) return fail("Mux: no rendered video: {}", rendered_in.error().message);

    // Working files go whatever happens; on failure the output's name is cleared too.
    TempFileGuard working({names.audio_mux, names.filter_script});
    if (names.step2_output != r.output_path) working.add(names.step2_output);
    struct ClearOnFailure {
        const std::string& path;
        bool armed = true;
        ~ClearOnFailure() {
            if (armed) remove_temp_files({path});
        }
    } clear_output{r.output_path};

    if (r.prepared_sound) {
        // Steps 1 and 2 were made beside the frame loop: the sound goes under the picture.
        auto sound_in = media_io::ffmpeg_input_arg(*r.prepared_sound);
        if (!sound_in) return fail("Mux: the prepared sound is missing: {}", sound_in.error().message);
        Result<void> laid = fail_text("not run");
        if (r.held_step1) {
            // Started ahead: FFmpeg is loaded and only waits to open the finished files.
            auto& held = *r.held_step1;
            logger()->info("[AutoZoom] Mux Step1 (started ahead) cmd: ffmpeg {}", fmt::join(held.run.args(), " "));
            const CancelToken cancel = cancel_of(r);
            laid = step_outcome(held.run.release(kStepTimeout, [&] { return cancel.cancelled(); }), "Step1", cancel);
            if (laid && !move_into(held.output, names.step2_output)) laid = fail("Mux: cannot move {} into place", held.output);
            if (!laid && laid.error().message == "cancelled") return laid;
            if (!laid) logger()->warn("[AutoZoom] Mux Step1 started ahead failed ({}); running it again", laid.error().message);
        }
        if (!laid) {
            std::vector<std::string> args = {"-y"};
            for (auto& a : laid_sound_args(*rendered_in, *sound_in, file_out(names.step2_output), 0)) args.push_back(std::move(a));
            laid = run_step(r.ffmpeg_path, std::move(args), "Step1", cancel_of(r));
        }
        if (!laid) return laid;
        final_scale_pass(r.ffmpeg_path, names.step2_output, names.step2_output, true, r.max_height, r.context);
        auto done = finish_after_pieces(r, names, music_in);
        if (done) clear_output.armed = false;
        return done;
    }

    // Step 1.
    Step1Sound sound;
    std::string source_in;
    auto src = media_io::ffmpeg_input_arg(r.source_video);
    const auto source = src ? media_io::media_facts(r.ffmpeg_path, r.source_video) : nullptr;
    sound.source_has_audio = source && source->has_audio();
    if (sound.source_has_audio) {
        source_in = *src;
        sound.shift = media_io::sound_shift_at(media_io::sound_lead(source), r.segment_start.value_or(0), r.source_fps);
    }
    const double start = r.segment_start.value_or(0);
    std::optional<double> length;
    if (r.segment_end) length = *r.segment_end - start;
    else if (auto d = media_io::duration_seconds(source)) length = *d - start;
    if (!sound.source_has_audio) {
        logger()->info("[AutoZoom] the recording has no sound: a silent track is added (step 2 needs [0:a])");
        if (length && *length > 0) {
            logger()->info("[AutoZoom] silent track of {:.3f}s (the part's length)", *length);
            sound.silent_length = length;
        } else {
            logger()->warn("[AutoZoom] the part's length is unknown: the silent track runs on and -shortest ends it");
        }
    }
    sound.picture_length = media_io::stream_duration(media_io::media_facts(r.ffmpeg_path, r.rendered_video), "v:0");
    const bool music_in_step1 = music_in && !pass;
    if (!music_in) logger()->info("[AutoZoom] Mux Step1: simple audio copy");
    else if (pass) logger()->info("[AutoZoom] Mux Step1: game audio only (BGM deferred to Step3)");
    else logger()->info("[AutoZoom] Mux Step1: BGM mix vol={:.0f}%", r.music_volume * 100);
    const std::string step1_target = pass ? names.audio_mux : r.output_path;
    auto step1 = run_step(r.ffmpeg_path,
                          mux_step1_args(r, *rendered_in, source_in, music_in_step1 ? music_in : std::nullopt, sound,
                                         length && *length > 0 ? *length : 300.0, file_out(step1_target)),
                          "Step1", cancel_of(r));
    if (!step1) return step1;

    if (!pass) {
        final_scale_pass(r.ffmpeg_path, r.output_path, r.output_path, true, r.max_height, r.context);
        clear_output.armed = false;
        return {};
    }

    // Step 2 (or the final scale when no piece is left on the segment's clock).
    if (auto pieces = mux_pieces(r, true); !pieces) {
        final_scale_pass(r.ffmpeg_path, names.audio_mux, names.step2_output, true, r.max_height, r.context);
    } else if (auto s2 = run_speed_pass(r, names, *pieces); !s2) {
        return s2;
    }
    auto done = finish_after_pieces(r, names, music_in);
    if (done) clear_output.armed = false;
    return done;
}

}  // namespace velkaro::exporting
