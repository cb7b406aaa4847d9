#include "auto_zoom/global_mux/global_mux.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "recording/video_encoder.h"
#include "util/log.h"

namespace velkaro::global_mux {

namespace fs = std::filesystem;

namespace {
auto logger() { return log_for("ffmpeg_recorder"); }

std::optional<double> parse_positive(std::string text) {
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    text = text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
    try {
        std::size_t used = 0;
        double d = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(d) || !(d > 0)) return std::nullopt;
        return d;
    } catch (...) {
        return std::nullopt;
    }
}
}  // namespace

std::optional<double> probe_stream_duration(std::string_view ffmpeg, std::string_view media, std::string_view selector) {
    auto in = media_io::ffmpeg_input_arg(media);
    if (!in) return std::nullopt;
    platform::Command cmd(media_io::ffprobe_path_for(ffmpeg),
                          {"-v", "error", "-select_streams", std::string(selector), "-show_entries", "stream=duration", "-of",
                           "default=noprint_wrappers=1:nokey=1", *in});
    platform::WaitOptions o;
    o.timeout = media_io::kProbeTimeout;
    auto r = platform::run_to_completion(std::move(cmd), o);
    if (!r || !r->status.success()) return std::nullopt;
    auto text = r->stdout_text();
    // Several streams may match a selector such as "a"; the first line counts.
    text = text.substr(0, text.find('\n'));
    return parse_positive(text);
}

std::vector<std::string> mux_encoder_args(std::string_view encoder) {
    if (encoder == "hevc_nvenc")
        return {"-c:v", "hevc_nvenc", "-preset", "p4", "-cq", "20", "-b:v", "0", "-bf", "3", "-spatial-aq", "1",
                "-profile:v", "main", "-color_range", "pc", "-tag:v", "hvc1"};
    const std::vector<std::string> bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    std::vector<std::string> a;
    if (encoder == "h264_nvenc") a = {"-c:v", "h264_nvenc", "-preset", "p4", "-b:v", "16M"};
    else if (encoder == "h264_amf") a = {"-c:v", "h264_amf", "-quality", "balanced"};
    else if (encoder == "h264_qsv") a = {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "21"};
    else a = {"-c:v", "libx264", "-preset", "fast", "-crf", "21"};
    a.insert(a.end(), bt709.begin(), bt709.end());
    return a;
}

bool reencodes_picture(const GlobalEffectsRequest& r) {
    return !r.avatars.empty() || !r.chapter_bar.empty() || !r.pip_videos.empty() || (r.user_texts && !r.user_texts->empty()) ||
           (r.user_stickers && !r.user_stickers->empty()) || !r.screen_fx.empty() || r.outro_type || r.brand_badge;
}

std::optional<std::string> unsupported_effect(const GlobalEffectsRequest& r) {
    if (!r.chapter_bar.empty()) return "the chapter bar";
    if (!r.screen_fx.empty()) return "screen effects";
    if (r.user_texts && !r.user_texts->empty()) return "captions";
    if (!r.voiceover_clips.empty()) return "voice-over takes";
    if (!r.avatars.empty()) return "avatar clips";
    if (!r.pip_videos.empty()) return "picture-in-picture clips";
    if (r.brand_badge) return "the corner badge";
    if (r.sfx_mix && !r.sfx_mix->cues.empty()) return "sound effects";
    return std::nullopt;
}

void add_gain_stage(AudioStageState& st, double volume, const std::vector<std::tuple<double, double, double>>& ranges,
                    const std::vector<std::pair<double, double>>& card_spans, bool has_audio) {
    const double vol = std::clamp(std::isnan(volume) ? 1.0 : volume, 0.0, 2.0);
    if (ranges.empty() && std::abs(vol - 1) < 0.001) return;
    if (!has_audio) return;
    std::string cards;
    for (const auto& [a, b] : card_spans)
        if (b > a) cards += fmt::format("{}between(t,{:.3f},{:.3f})", cards.empty() ? "" : "+", a, b);
    std::string filter = fmt::format("volume={:.3f}{}", vol, cards.empty() ? "" : fmt::format(":enable='not({})'", cards));
    for (const auto& [a, b, v] : ranges) {
        if (!(b > a)) continue;
        const std::string window = cards.empty() ? fmt::format("between(t,{:.3f},{:.3f})", a, b)
                                                 : fmt::format("between(t,{:.3f},{:.3f})*not({})", a, b, cards);
        filter += fmt::format(",volume={:.3f}:enable='{}'", std::clamp(std::isnan(v) ? 1.0 : v, 0.0, 2.0), window);
    }
    st.statements.push_back(fmt::format("[0:a:0]{}[ag{}]", filter, st.stage_count));
    st.audio_label = fmt::format("[ag{}]", st.stage_count);
    ++st.stage_count;
    logger()->info("[AudioGain] vol={:.2f} ranges={}", vol, ranges.size());
}

void add_music_stage(AudioStageState& st, int m, double volume, double fade_in, double fade_out, bool duck, double L) {
    const std::string src = st.audio_label.starts_with("[") ? st.audio_label : "[" + st.audio_label + "]";
    const double out_start = L - fade_out > 0 ? L - fade_out : 0;
    const std::string music = fmt::format("[{}:a:0]volume={:.2f},afade=t=in:d={:.1f},afade=t=out:st={:.1f}:d={:.1f},"
                                          "aformat=sample_rates=48000:channel_layouts=stereo",
                                          m, volume, fade_in, out_start, fade_out);
    if (duck)
        st.statements.push_back(fmt::format("{}aformat=sample_rates=48000:channel_layouts=stereo,asplit=2[aorig][asc];{}[abgm0];"
                                            "[abgm0][asc]sidechaincompress=threshold=0.03:ratio=8:attack=120:release=500[abgm];"
                                            "[aorig][abgm]amix=inputs=2:duration=first:normalize=0[a{}]",
                                            src, music, st.stage_count));
    else
        st.statements.push_back(fmt::format("{}aformat=sample_rates=48000:channel_layouts=stereo[aorig];{}[abgm];"
                                            "[aorig][abgm]amix=inputs=2:duration=first:normalize=0[a{}]",
                                            src, music, st.stage_count));
    st.audio_label = fmt::format("[a{}]", st.stage_count);
    ++st.stage_count;
}

void add_fade_stage(AudioStageState& st, double fin, double fout, bool has_audio, std::optional<double> duration) {
    if (!(fin > 0.01) && !(fout > 0.01)) return;
    if (!has_audio) {
        logger()->info("[AutoZoom] Audio fade skipped: input has no audio stream");
        return;
    }
    fin = std::max(fin, 0.0);
    fout = std::max(fout, 0.0);
    if (duration) {
        fin = std::min(fin, *duration / 2);
        fout = std::min(fout, *duration / 2);
    } else if (fout > 0.01) {
        fout = 0;
        logger()->warn("[AutoZoom] Duration probe failed — dropping fade-out, keeping fade-in");
    }
    std::vector<std::string> pieces;
    if (fin > 0.01) pieces.push_back(fmt::format("afade=t=in:st=0:d={:.2f}:curve=qsin", fin));
    if (fout > 0.01) pieces.push_back(fmt::format("afade=t=out:st={:.3f}:d={:.2f}:curve=qsin", std::max(duration.value_or(0) - fout, 0.0), fout));
    if (pieces.empty()) return;
    std::string joined;
    for (auto& p : pieces) joined += (joined.empty() ? "" : ",") + p;
    const std::string src = st.stage_count == 0 ? "[0:a:0]" : st.audio_label;
    st.statements.push_back(fmt::format("{}{}[af{}]", src, joined, st.stage_count));
    st.audio_label = fmt::format("[af{}]", st.stage_count);
    ++st.stage_count;
    logger()->info("[AutoZoom] Head/tail audio fade: in {:.1f}s, out {:.1f}s", fin, fout);
}

void add_loudness_stage(AudioStageState& st, bool on, bool has_audio) {
    if (!on) return;
    if (!has_audio) {
        logger()->info("[AutoZoom] Loudness norm skipped: input has no audio stream");
        return;
    }
    const std::string src = st.stage_count == 0 ? "[0:a:0]" : st.audio_label;
    st.statements.push_back(fmt::format("{}loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000,aformat=channel_layouts=mono|stereo[an{}]", src, st.stage_count));
    st.audio_label = fmt::format("[an{}]", st.stage_count);
    ++st.stage_count;
    logger()->info("[AutoZoom] Loudness normalization: -14 LUFS / -1.5 dBTP");
}

Result<void> mux_global_effects(const GlobalEffectsRequest& r) {
    if (auto missing = unsupported_effect(r)) {
        auto text = fmt::format("the effects pass cannot apply {} in this build", *missing);
        logger()->error("[AutoZoom] Global Mux FAILED: {}", text);
        return fail_text(text);
    }
    auto in = media_io::ffmpeg_input_arg(r.input_path);
    if (!in) return std::unexpected(in.error());
    std::vector<std::string> args = {"-nostdin", "-y", "-i", *in};
    const bool reencode = reencodes_picture(r);
    const bool has_audio = media_io::has_audio_stream(r.ffmpeg_path, r.input_path);

    AudioStageState st;
    add_gain_stage(st, r.original_volume, r.audio_gain_ranges, r.card_spans, has_audio);
    if (r.bgm_path) {
        // Music from the page: an existing local file, passed as one.
        auto music = media_io::ffmpeg_input_arg(*r.bgm_path);
        if (!music) {
            logger()->error("[AutoZoom] Global Mux FAILED: background music: {}", music.error().message);
            return fail("background music: {}", music.error().message);
        }
        const int m = static_cast<int>(std::count(args.begin(), args.end(), std::string("-i")));
        args.insert(args.end(), {"-stream_loop", "-1", "-i", *music});
        add_music_stage(st, m, r.bgm_volume, r.bgm_fade_in, r.bgm_fade_out, r.bgm_duck,
                        media_io::probe_format_duration(r.ffmpeg_path, r.input_path).value_or(300.0));
    }
    if (r.audio_fade_in > 0.01 || r.audio_fade_out > 0.01)
        add_fade_stage(st, r.audio_fade_in, r.audio_fade_out, has_audio, media_io::probe_format_duration(r.ffmpeg_path, r.input_path));
    add_loudness_stage(st, r.loudness_norm, has_audio);

    if (!st.statements.empty()) {
        std::string graph;
        for (auto& s : st.statements) graph += (graph.empty() ? "" : ";") + s;
        args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v:0", "-map", st.audio_label});
    }
    if (reencode) {
        for (auto& a : mux_encoder_args(recording::detect_video_encoder(r.ffmpeg_path))) args.push_back(a);
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    } else {
        args.insert(args.end(), {"-c:v", "copy"});
    }
    if (st.stage_count == 0) args.insert(args.end(), {"-c:a", "copy"});
    else args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    auto length = probe_stream_duration(r.ffmpeg_path, r.input_path, "v:0");
    if (!length) length = media_io::probe_format_duration(r.ffmpeg_path, r.input_path);
    if (length && *length > 0.05) args.insert(args.end(), {"-t", fmt::format("{:.3f}", *length)});
    args.insert(args.end(), {"-movflags", "+faststart", "file:" + fs::absolute(r.output_path).string()});
    std::string joined;
    for (auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    logger()->info("[AutoZoom] Mux Global Effects cmd: ffmpeg {}", joined);

    platform::Command cmd(r.ffmpeg_path, args);
    cmd.stdout_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = std::chrono::hours(12);
    auto out = platform::run_to_completion(std::move(cmd), o);
    if (!out) return std::unexpected(out.error());
    if (!out->status.success()) {
        auto text = out->stderr_text();
        if (text.empty()) text = out->status.describe();
        logger()->error("[AutoZoom] Global Mux FAILED: {}", text);
        return fail_text(text);
    }
    return {};
}

}  // namespace velkaro::global_mux
