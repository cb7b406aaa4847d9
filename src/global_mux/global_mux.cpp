// The global effects pass: the stages of its FFmpeg filter graph over the joined film, the
// final sound mix and its run.
#include "global_mux/global_mux.h"
#include "global_mux/speech_duck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "media/sfx_mix.h"
#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/image_codec.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "compositing/annotate.h"
#include "compositing/burn_in.h"
#include "recording/video_encoder.h"
#include "util/log.h"
#include "util/partial_files.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::global_mux {

namespace fs = std::filesystem;

namespace {
auto logger() { return log_for("ffmpeg_recorder"); }

// The loudness measurement: the programme upsampled to 192 kHz (the true peak), as the
// dynamic form of loudnorm takes it, and measured by its linear form at unity gain (the
// figures given select that form: I -14 on a -14 target, peak and range well inside).
// The second pass reads the input's figures only; the reported target offset is unused
// there, as the linear form works its gain out of the measured I.
constexpr std::string_view kLoudnessMeasure =
    "aresample=192000,loudnorm=I=-14:TP=-1.5:LRA=11:measured_I=-14:measured_TP=-10:measured_LRA=1:measured_thresh=-24:"
    "linear=true:print_format=json";

double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// A caption whose letters are filled with a gradient (two stops or more); one with fewer
// stops is drawn as plain text.
bool is_gradient_text(const export_options::TextExportConfig& t) {
    return t.grad && t.grad->colors.size() >= 2 && t.grad->alphas.size() >= 2 && !t.keycap;
}

bool is_existing_file(const std::optional<std::string>& p) {
    if (!p || p->empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(*p, ec);
}

std::string bracketed(const std::string& label) { return label.starts_with("[") ? label : "[" + label + "]"; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

}  // namespace

std::vector<std::string> mux_encoder_args(std::string_view encoder) {
    return media_io::encode_args(media_io::EncodePurpose::GlobalEffects, encoder);
}

// Only what this pass draws changes the picture: the outro is joined after it, and stickers
// are drawn in the frame loop, so neither is a reason to encode the film's picture again.
bool reencodes_picture(const GlobalEffectsRequest& r) {
    return !r.avatars.empty() || !r.chapter_bar.empty() || !r.pip_videos.empty() || (r.user_texts && !r.user_texts->empty()) ||
           !r.screen_fx.empty() || r.brand_badge;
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

std::uint64_t delay_ms(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<std::uint64_t>(std::floor(seconds * 1000 + 0.5));
}

std::string duck_expression(std::vector<std::pair<double, double>> spans, double duck_db, double ramp) {
    if (!(duck_db > 0.01) || spans.empty()) return {};
    std::sort(spans.begin(), spans.end());
    // Spans whose ramps would meet stay down between them.
    std::vector<std::pair<double, double>> merged;
    for (const auto& [a, b] : spans) {
        if (!(b > a)) continue;
        if (!merged.empty() && a - 2 * ramp <= merged.back().second) merged.back().second = std::max(merged.back().second, b);
        else merged.emplace_back(a, b);
    }
    if (merged.empty()) return {};
    // Each span: 1 inside, ramping to 0 over `ramp` s outside it; the deepest one counts.
    std::string depth;
    for (const auto& [a, b] : merged) {
        const std::string one = fmt::format("clip(min((t-{:.3f})/{:.3f},({:.3f}-t)/{:.3f}),0,1)", a - ramp, ramp, b + ramp, ramp);
        depth = depth.empty() ? one : fmt::format("max({},{})", depth, one);
    }
    const double floor = std::pow(10.0, -std::min(duck_db, 60.0) / 20.0);
    return fmt::format("1-{:.4f}*{}", 1 - floor, depth);
}

void add_voiceover_stage(AudioStageState& st, const std::vector<export_options::VoiceoverTake>& takes, int first_input,
                         double voiceover_volume, bool has_audio, std::optional<double> pad_to,
                         const std::vector<ClipSound>& clip_sounds, double duck_db) {
    if (takes.empty() && clip_sounds.empty()) return;
    const double vo = std::clamp(std::isnan(voiceover_volume) ? 1.0 : voiceover_volume, 0.0, 3.0);
    std::vector<std::string> chains, labels;
    if (has_audio) {
        // The film's own sound gives way to the voice while a take plays.
        std::vector<std::pair<double, double>> spans;
        if (vo > 0)
            for (const auto& t : takes)
                if (t.length > 0 && t.gain > 0) spans.emplace_back(std::max(t.start, 0.0), t.start + t.length);
        const std::string duck = duck_expression(spans, duck_db);
        chains.push_back(fmt::format("{}aresample=async=1:first_pts=0,aformat=sample_rates=48000:channel_layouts=stereo{}{}[aorig0]",
                                     bracketed(st.audio_label), pad_to ? fmt::format(",apad=whole_dur={:.3f}", *pad_to) : "",
                                     duck.empty() ? "" : fmt::format(",volume='{}':eval=frame", duck)));
        labels.push_back("[aorig0]");
        if (!duck.empty()) logger()->info("[AutoZoom] Own sound ducked {:.0f} dB under {} voice take(s)", duck_db, spans.size());
    }
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const auto& t = takes[i];
        // A take that starts before the film plays from the point that falls on 0.
        const double head = t.start < 0 ? -t.start : 0;
        double offset = std::max(t.in_point, 0.0) + head;
        double length = t.length;
        std::string trim;
        if (length > 0) {
            length -= head;
            if (length <= 0) continue;
            trim = fmt::format("atrim=start={:.3f}:end={:.3f},", offset, offset + length);
        } else if (offset > 0) {
            trim = fmt::format("atrim=start={:.3f},", offset);
        }
        const double vol = std::clamp(std::isnan(t.gain) ? 1.0 : t.gain, 0.0, 2.0) * vo;
        chains.push_back(fmt::format("[{}:a:0]{}asetpts=PTS-STARTPTS,volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo,"
                                     "adelay={}:all=1[vc{}]",
                                     first_input + static_cast<int>(i), trim, vol, delay_ms(t.start), i));
        labels.push_back(fmt::format("[vc{}]", i));
    }
    for (std::size_t j = 0; j < clip_sounds.size(); ++j) {
        const auto& c = clip_sounds[j];
        chains.push_back(fmt::format("[{}:a:0]atrim=start=0:end={:.3f},{},volume={:.3f},aformat=sample_rates=48000:"
                                     "channel_layouts=stereo,adelay={}:all=1[pa{}]",
                                     c.input, c.dur, media_io::sound_on_picture_clock(c.shift), std::clamp(c.volume, 0.0, 2.0),
                                     delay_ms(c.t_start), j));
        labels.push_back(fmt::format("[pa{}]", j));
    }
    if (labels.size() == (has_audio ? 1u : 0u)) return;
    st.statements.push_back(fmt::format("{};{}amix=inputs={}:duration={}:normalize=0[apre]", join(chains, ";"), join(labels, ""),
                                        labels.size(), has_audio ? "first" : "longest"));
    st.audio_label = "[apre]";
    ++st.stage_count;
    logger()->info("[AutoZoom] Voiceover mixed: {} takes (vol {:.0f}%) + {} PiP audio", takes.size(), vo * 100, clip_sounds.size());
}

void add_music_stage(AudioStageState& st, int m, double volume, double fade_in, double fade_out, std::optional<int> duck_gain,
                     double L) {
    const std::string src = st.audio_label.starts_with("[") ? st.audio_label : "[" + st.audio_label + "]";
    const double out_start = L - fade_out > 0 ? L - fade_out : 0;
    const std::string music = fmt::format("[{}:a:0]volume={:.2f},afade=t=in:d={:.1f},afade=t=out:st={:.1f}:d={:.1f},"
                                          "aformat=sample_rates=48000:channel_layouts=stereo",
                                          m, volume, fade_in, out_start, fade_out);
    if (duck_gain)
        st.statements.push_back(fmt::format("{}aformat=sample_rates=48000:channel_layouts=stereo[aorig];{}[abgm0];"
                                            "[{}:a:0]aresample=48000,pan=stereo|c0=c0|c1=c0,"
                                            "aformat=sample_rates=48000:channel_layouts=stereo[aduck];"
                                            "[abgm0][aduck]amultiply[abgm];"
                                            "[aorig][abgm]amix=inputs=2:duration=first:normalize=0[a{}]",
                                            src, music, *duck_gain, st.stage_count));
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

std::optional<LoudnessMeasure> parse_loudnorm_report(std::string_view text) {
    const auto open = text.rfind('{');
    const auto close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    auto j = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    LoudnessMeasure m;
    for (auto [key, out] : {std::pair{"input_i", &m.input_i}, {"input_tp", &m.input_tp}, {"input_lra", &m.input_lra},
                            {"input_thresh", &m.input_thresh}, {"target_offset", &m.target_offset}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        const std::string v = it->get<std::string>();
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !std::isfinite(d)) return std::nullopt;  // "-inf": silence
        *out = v;
    }
    return m;
}

bool takes_one_gain(const LoudnessMeasure& m) {
    const double I = std::stod(m.input_i), TP = std::stod(m.input_tp), LRA = std::stod(m.input_lra);
    return TP + (-14 - I) <= -1.5 && LRA <= 11;
}

void add_loudness_stage(AudioStageState& st, bool on, bool has_audio, const std::optional<LoudnessMeasure>& measured) {
    if (!on) return;
    if (!has_audio) {
        logger()->info("[AutoZoom] Loudness norm skipped: input has no audio stream");
        return;
    }
    const std::string src = st.stage_count == 0 ? "[0:a:0]" : st.audio_label;
    std::string norm = "loudnorm=I=-14:TP=-1.5:LRA=11";
    if (measured) {
        const double offset = -14 - std::stod(measured->input_i) + measured->limited_correction_db;
        if (takes_one_gain(*measured)) {
            // The measured values let loudnorm apply one constant gain.
            norm += fmt::format(":measured_I={}:measured_TP={}:measured_LRA={}:measured_thresh={}:offset={}:linear=true",
                                measured->input_i, measured->input_tp, measured->input_lra, measured->input_thresh,
                                measured->target_offset);
        } else {
            // Too wide or too peaky for one gain within the ceiling: the gain that meets the
            // target, then a limiter at -1.5 dBFS for the peaks.
            norm = fmt::format("volume={:.2f}dB,alimiter=limit=0.841:attack=5:release=50:level=false", offset);
        }
    }
    st.statements.push_back(fmt::format("{}{},aresample=48000,aformat=channel_layouts=mono|stereo[an{}]", src, norm, st.stage_count));
    st.audio_label = fmt::format("[an{}]", st.stage_count);
    ++st.stage_count;
    logger()->info("[AutoZoom] Loudness normalization: -14 LUFS / -1.5 dBTP");
}

std::string pass_font(const std::optional<std::string>& font) {
    return compositing::escape_filter_path(is_existing_file(font) ? *font : compositing::default_caption_font());
}

namespace {
// Writes one caption or chapter-name text file and registers it; the escaped path, or
// none when it could not be written.
std::optional<std::string> text_file(PictureStageState& st, std::string_view text, std::string_view what) {
    auto p = compositing::write_caption_file(text);
    if (!p) {
        logger()->warn("{}: {}", what, p.error().message);
        return std::nullopt;
    }
    st.temp_files.push_back(*p);
    return compositing::escape_filter_path(p->string());
}

std::string hex_or(const std::optional<std::string>& text, std::string_view fallback) {
    if (!text) return std::string(fallback);
    auto rgb = compositing::parse_hex_rgb(*text);
    if (!rgb) return std::string(fallback);
    return fmt::format("{:02x}{:02x}{:02x}", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
}
}  // namespace

void add_chapter_bar_stage(PictureStageState& st, const std::vector<export_options::ChapterSpan>& chapters,
                           const std::optional<std::string>& bg, const std::optional<std::string>& fill,
                           const std::optional<std::string>& font, std::optional<double> film_length) {
    std::vector<export_options::ChapterSpan> kept;
    for (const auto& c : chapters)
        if (c.end > c.start + 0.05 && !trim_ascii(c.label).empty()) kept.push_back(c);
    if (kept.empty()) return;
    double T = 0.1;
    for (const auto& c : kept) T = std::max(T, c.end);
    const int H = st.height, W = st.width;
    const int Hb = std::max(28, static_cast<int>(round_half_away(0.042 * H))) & ~1;
    const int font_px = static_cast<int>(round_half_away(Hb * 0.5));
    const int dw = std::max(2, static_cast<int>(round_half_away(H / 540.0)));
    const int bar_w = static_cast<int>(round_half_away(std::max(W, 16))) & ~1;
    const std::string F = pass_font(font);

    st.statements.push_back(
        fmt::format("{}drawbox=x=0:y=ih-{}:w=iw:h={}:color=0x{}@0.72:t=fill[cbb]", bracketed(st.video_label), Hb, Hb, hex_or(bg, "10141a")));
    // The fill source covers the whole film: once full at T it stays full to the end.
    const double fill_len = std::max(T + 5, film_length.value_or(0) + 1);
    st.statements.push_back(fmt::format("color=c=0x{}@0.88:s={}x{}:d={:.3f},format=rgba[cbf]", hex_or(fill, "3f8ae0"), bar_w, Hb, fill_len));
    st.statements.push_back(fmt::format("[cbb][cbf]overlay=x='-w+w*min(t/{:.3f},1)':y=H-{}:eof_action=repeat[cbo]", T, Hb));
    std::vector<std::string> filters;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& c = kept[i];
        if (i > 0) {
            int x = static_cast<int>(round_half_away(c.start * W / T)) - dw / 2;
            if (x < 1) x = 0;
            filters.push_back(fmt::format("drawbox=x={}:y=ih-{}:w={}:h={}:color=0x404040:t=fill", x, Hb, dw, Hb));
        }
        auto file = text_file(st, trim_ascii(c.label), "[ChapterBar] a chapter name's file could not be written; left out");
        if (!file) continue;
        filters.push_back(fmt::format("drawtext=textfile={}:expansion=none:fontfile={}:fontsize={}:fontcolor=white@0.93:"
                                      "x={:.0f}-text_w/2:y=h-{}+({}-text_h)/2",
                                      *file, F, font_px, (c.start + c.end) * W * 0.5 / T, Hb, Hb));
    }
    if (!filters.empty()) {
        st.statements.push_back("[cbo]" + join(filters, ",") + "[cbd]");
        st.video_label = "[cbd]";
    } else {
        st.video_label = "[cbo]";
    }
    logger()->info("[ChapterBar] {} chapters, bar {}px high, {:.1f}s in all", kept.size(), Hb, T);
}

std::vector<std::uint8_t> spotlight_mask(std::uint32_t Wm, std::uint32_t Hm, double cx, double cy, double radius, double feather) {
    const double cxp = std::clamp(cx, 0.0, 1.0) * Wm, cyp = std::clamp(cy, 0.0, 1.0) * Hm;
    const double R = std::max(std::clamp(radius, 0.01, 2.0) * Hm, 1.0);
    const double r0 = std::max(0.0, std::min(R - 0.75, R * (1 - std::clamp(feather, 0.01, 1.0))));
    const double s = std::max(R - r0, 0.000001);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(Wm) * Hm * 4, 0);
    for (std::uint32_t y = 0; y < Hm; ++y)
        for (std::uint32_t x = 0; x < Wm; ++x) {
            const double d = std::hypot(x + 0.5 - cxp, y + 0.5 - cyp);
            double v = 255;
            if (d <= r0) v = 0;
            else if (d < R) {
                const double u = (d - r0) / s;
                v = std::clamp(round_half_away(255 * u * u * (3 - 2 * u)), 0.0, 255.0);
            }
            auto* p = &px[(static_cast<std::size_t>(y) * Wm + x) * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
            p[3] = 255;
        }
    return px;
}

void add_screen_fx_stage(PictureStageState& st, const std::vector<std::vector<double>>& entries) {
    if (entries.empty()) return;
    if (logger()->should_log(spdlog::level::info)) {
        std::string described;
        for (const auto& e : entries) {
            if (!described.empty()) described += " | ";
            described += e.size() < 4 ? std::string("bad")
                                      : fmt::format("{:.2f}-{:.2f} dim={:.2f} blur={:.2f}", e[0], e[1], e[2], e[3]);
        }
        logger()->info("[Mux] screen_fx: {} entries: {}", entries.size(), described);
    }
    const int W = st.width, H = st.height;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.size() < 4) continue;
        const double start = e[0], end = e[1];
        if (!(end - start >= 0.05)) {
            logger()->info("[Mux] screen_fx #{}: its span of {:.3f}s is too short; left out", i, end - start);
            continue;
        }
        const double dim = std::clamp(std::isnan(e[2]) ? 0.0 : e[2], 0.0, 0.95);
        const double sigma = std::clamp(std::isnan(e[3]) ? 0.0 : e[3], 0.0, 1.0) * 0.01 * H;
        const std::string window = fmt::format("between(t,{:.3f},{:.3f})", start, end);
        bool full = e.size() < 8;
        std::optional<fs::path> mask;
        if (!full && (sigma >= 0.5 || dim > 0.01)) {
            media_io::RgbaImage img;
            img.width = static_cast<std::uint32_t>(std::max(W, 1));
            img.height = static_cast<std::uint32_t>(std::max(H, 1));
            img.pixels = spotlight_mask(img.width, img.height, e[4], e[5], e[6], e[7]);
            auto png = media_io::encode_png(img);
            const auto path = temp_file_path("spotmask", ".png");
            std::ofstream f(path, std::ios::binary);
            if (png) f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
            f.close();
            if (png && f) {
                mask = path;
                st.temp_files.push_back(path);
            } else {
                std::error_code ec;
                fs::remove(path, ec);
                logger()->warn("[Mux] the round spotlight mask failed ({}); the whole frame is used", png ? "mask png write" : png.error().message);
                full = true;
            }
        }
        const std::string in = bracketed(st.video_label);
        if (full) {
            std::vector<std::string> pieces;
            if (sigma >= 0.5) pieces.push_back(fmt::format("gblur=sigma={:.2f}:enable='{}'", sigma, window));
            if (dim > 0.01) pieces.push_back(fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=black@{:.3f}:t=fill:enable='{}'", dim, window));
            if (pieces.empty()) continue;
            st.statements.push_back(fmt::format("{}{}[sfx{}]", in, join(pieces, ","), i));
        } else {
            if (!mask) continue;  // nothing to apply
            std::vector<std::string> pieces;
            if (sigma >= 0.5) pieces.push_back(fmt::format("gblur=sigma={:.2f}", sigma));
            if (dim > 0.01) pieces.push_back(fmt::format("lutrgb=r=val*{0:.4f}:g=val*{0:.4f}:b=val*{0:.4f}", 1 - dim));
            st.statements.push_back(fmt::format("{}split[sfo{}][sfb{}]", in, i, i));
            st.statements.push_back(fmt::format("movie={},loop=loop=-1:size=1,format=rgba[sfm{}]",
                                                compositing::escape_filter_path("file:" + mask->string()), i));
            st.statements.push_back(fmt::format("[sfb{0}]{1},format=rgba[sfd{0}]", i, join(pieces, ",")));
            st.statements.push_back(fmt::format("[sfd{0}][sfm{0}]alphamerge[sfa{0}]", i));
            st.statements.push_back(fmt::format("[sfo{0}][sfa{0}]overlay=format=auto:enable='{1}'[sfx{0}]", i, window));
            logger()->info("[Mux] screen_fx #{} round c=({:.3f},{:.3f}) r={:.3f} feather={:.2f}", i, e[4], e[5], e[6], e[7]);
        }
        st.video_label = fmt::format("[sfx{}]", i);
    }
}

void add_avatar_stage(PictureStageState& st, const std::vector<export_options::AvatarClip>& clips, int first_input) {
    if (clips.empty()) return;
    auto fmt_rgb = [](const std::string& text) -> std::optional<std::array<double, 3>> {
        auto rgb = compositing::parse_hex_rgb(text);
        if (!rgb) return std::nullopt;
        return std::array<double, 3>{double((*rgb)[0]), double((*rgb)[1]), double((*rgb)[2])};
    };
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        const double start = std::max(c.t_start, 0.0), end = start + std::max(c.dur, 0.05);
        const double fade = std::clamp((end - start) / 3, 0.0, 0.25);
        // Back-to-back clips join without a dip.
        const bool joined_before = i > 0 && std::abs(clips[i - 1].t_start + clips[i - 1].dur - start) <= 0.06;
        const bool joined_after = i + 1 < clips.size() && std::abs(clips[i + 1].t_start - end) <= 0.06;
        const double fade_in = joined_before ? 0 : fade, fade_out = joined_after ? 0 : fade;
        std::string fin, fout, trim, crop, hold;
        if (fade_in > 0.001) fin = fmt::format(",fade=t=in:st={:.3f}:d={:.3f}:alpha=1", start, fade_in);
        if (fade_out > 0.001) fout = fmt::format(",fade=t=out:st={:.3f}:d={:.3f}:alpha=1", std::max(start, end - fade_out), fade_out);
        if (c.offset > 0.001) trim = fmt::format("trim=start={:.3f},setpts=PTS-STARTPTS,", c.offset);
        const double aspect = std::clamp(std::isnan(c.aspect) ? 0.0 : c.aspect, 0.0, 4.0);
        const double zoom = std::clamp(std::isnan(c.zoom) ? 1.0 : c.zoom, 1.0, 6.0);
        const double ox = std::clamp(std::isnan(c.ofs_x) ? 0.5 : c.ofs_x, 0.0, 1.0), oy = std::clamp(std::isnan(c.ofs_y) ? 0.5 : c.ofs_y, 0.0, 1.0);
        if (aspect > 0.01 || zoom > 1.001 || std::abs(ox - 0.5) > 0.001 || std::abs(oy - 0.5) > 0.001) {
            const std::string cw = aspect > 0.01 ? fmt::format("if(gt(a,{0:.4f}),ih*{0:.4f},iw)", aspect) : "iw";
            const std::string ch = aspect > 0.01 ? fmt::format("if(gt(a,{0:.4f}),ih,iw/{0:.4f})", aspect) : "ih";
            crop = fmt::format("crop=w='({0})/{1:.4f}':h='({2})/{1:.4f}':x='(iw-ow)*{3:.4f}':y='(ih-oh)*{4:.4f}',", cw, zoom, ch, ox, oy);
        }
        if (c.hold_pad > 0.01) hold = fmt::format("tpad=stop_mode=clone:stop_duration={:.3f},", std::min(c.hold_pad, 600.0) + 0.5);
        st.statements.push_back(fmt::format("[{0}:v]{1}{2}{3}setpts=PTS-STARTPTS+{4:.3f}/TB,format=yuva420p{5}{6}[dhp{7}]",
                                            first_input + static_cast<int>(i), trim, crop, hold, start, fin, fout, i));
        const double size = std::clamp(std::isnan(c.size) ? 0.05 : c.size, 0.05, 0.8);
        // In scale2ref iw is the reference's (the film's) width and mdar the clip's display
        // aspect: the clip at its share of the film's width, its own shape kept.
        st.statements.push_back(fmt::format("[dhp{0}]{1}scale2ref=w=iw*{2:.4f}:h=ow/mdar[dhs{0}][dhb{0}]", i, bracketed(st.video_label), size));
        const double radius = std::clamp(std::isnan(c.radius) ? 0.0 : c.radius, 0.0, 0.5);
        const double border = std::clamp(std::isnan(c.border_w_frac) ? 0.0 : c.border_w_frac, 0.0, 0.2);
        const auto c1 = border > 0.0005 ? fmt_rgb(c.border_c1) : std::nullopt;
        const auto c2 = c1 ? fmt_rgb(c.border_c2).value_or(*c1) : std::array<double, 3>{};
        std::string source = fmt::format("[dhs{}]", i);
        if (radius > 0.001 || c1) {
            const std::string alpha =
                radius > 0.001 ? fmt::format("st(1,min(W,H)*{:.4f});st(2,abs(X-W/2)-(W/2-ld(1)));st(3,abs(Y-H/2)-(H/2-ld(1)));"
                                             "if(gt(ld(2),0)*gt(ld(3),0),clip((ld(1)-hypot(ld(2),ld(3))+0.5)*255,0,255),255)",
                                             radius)
                               : "alpha(X,Y)";
            std::array<std::string, 3> rgb = {"r(X,Y)", "g(X,Y)", "b(X,Y)"};
            if (c1) {
                const char* letters[] = {"r", "g", "b"};
                for (int k = 0; k < 3; ++k)
                    rgb[k] = fmt::format("st(1,min(W,H)*{0:.4f});st(2,abs(X-W/2)-(W/2-ld(1)));st(3,abs(Y-H/2)-(H/2-ld(1)));"
                                         "st(4,if(gt(ld(2),0)*gt(ld(3),0),ld(1)-hypot(ld(2),ld(3)),min(W/2-abs(X-W/2),H/2-abs(Y-H/2))));"
                                         "st(5,clip(W*{1:.6f}-ld(4)+0.5,0,1));{2}(X,Y)*(1-ld(5))+({3:.1f}+({4:.1f}-{3:.1f})*Y/H)*ld(5)",
                                         radius, border, letters[k], (*c1)[k], c2[k]);
            }
            st.statements.push_back(fmt::format("[dhs{0}]format=rgba,geq=r='{1}':g='{2}':b='{3}':a='{4}'[dhr{0}]", i, rgb[0], rgb[1], rgb[2], alpha));
            source = fmt::format("[dhr{}]", i);
        }
        st.statements.push_back(fmt::format("[dhb{0}]{1}overlay=x=W*{2:.4f}:y=H*{3:.4f}:eof_action=pass:enable='between(t,{4:.3f},{5:.3f})'[dhv{0}]",
                                            i, source, std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0), start, end));
        st.video_label = fmt::format("[dhv{}]", i);
    }
    logger()->info("[DH] {} presenter clips laid over (picture only; their sound is in the voice-over)", clips.size());
}

void add_pip_stage(PictureStageState& st, const std::vector<export_options::PipVideoClip>& clips, int first_input) {
    if (clips.empty()) return;
    const double base = st.height;
    auto box = [&](double frac) {
        int v = static_cast<int>(round_half_away(std::clamp(std::isnan(frac) ? 0.02 : frac, 0.02, 5.0) * base));
        if (v <= 16) return 16;
        return v & ~1;
    };
    for (std::size_t j = 0; j < clips.size(); ++j) {
        const auto& c = clips[j];
        const double start = std::max(c.t_start, 0.0), end = start + std::max(c.dur, 0.05);
        std::string rotation;
        if (std::abs(c.angle) > 0.1)
            rotation = fmt::format(",rotate={0:.5f}:ow=rotw({0:.5f}):oh=roth({0:.5f}):c=0x00000000", c.angle * M_PI / 180);
        const double fade = std::min(c.dur / 3, 0.3);
        std::string fades;
        if (c.fade && fade > 0.01)
            fades = fmt::format(",fade=t=in:st={0:.3f}:d={1:.2f}:alpha=1,fade=t=out:st={2:.3f}:d={1:.2f}:alpha=1", start, fade, end - fade);
        st.statements.push_back(fmt::format("[{0}:v]trim=duration={1:.3f},setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={1:.3f},"
                                            "trim=duration={1:.3f},scale={2}:{3},format=rgba{4},format=yuva420p,setpts=PTS-STARTPTS+{5:.3f}/TB{6}[ppv{7}]",
                                            first_input + static_cast<int>(j), c.dur, box(c.w_frac), box(c.h_frac), rotation, start, fades, j));
        st.statements.push_back(fmt::format("{0}[ppv{1}]overlay=x=W*{2:.4f}-w/2:y=H*{3:.4f}-h/2:eof_action=pass:enable='between(t,{4:.3f},{5:.3f})'[pvo{1}]",
                                            bracketed(st.video_label), j, std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0), start, end));
        st.video_label = fmt::format("[pvo{}]", j);
    }
    logger()->info("[PiP] {} picture-in-picture clips (picture only, frame base height {}px)", clips.size(), static_cast<int>(base));
}

std::string badge_default_font() {
    for (const char* c : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                          "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return compositing::default_caption_font();
}

void add_badge_stage(PictureStageState& st, bool on, const std::optional<std::string>& font) {
    if (!on) return;
    const bool own = font && !trim_ascii(*font).empty() && is_existing_file(font);
    const std::string F = compositing::escape_filter_path(own ? *font : badge_default_font());
    st.statements.push_back(fmt::format("{}drawtext=text=Velkaro:expansion=none:fontfile={}:fontsize=h/24:fontcolor=white@0.55:"
                                        "x=w-tw-w*0.02:y=h-th-h*0.03:borderw=2:bordercolor=black@0.35[vbrand]",
                                        bracketed(st.video_label), F));
    st.video_label = "[vbrand]";
    logger()->info("[Mux] brand badge on (font={})", F);
}

namespace {
// One gradient-filled caption item: its lines (escaped text file, vertical offset suffix).
struct GradientTextRecord {
    std::string font;
    int px = 12;
    double pos_x = 0.5, pos_y = 0.5, start = 0, end = 0, opacity = 1;
    bool animated = false;
    export_options::TextBgExport grad;
    std::vector<std::pair<std::string, std::string>> lines;
};

// The gradient parameter t of a gw x gh box at `angle` degrees, stored in register 0.
std::string gradient_param_expr(double angle, std::uint32_t gw, std::uint32_t gh) {
    const double th = (angle + 90) * M_PI / 180;
    const double F = std::max(std::abs(std::cos(th)) * gh + std::abs(std::sin(th)) * gw, 1.0);
    return fmt::format("st(0,clip(0.5+((X-W/2)*({:.5f})+(Y-H/2)*({:.5f}))/{:.3f},0,1))", std::sin(th), -std::cos(th), F);
}

}  // namespace

std::string gradient_stop_expr(const std::vector<double>& positions, const std::vector<double>& values) {
    auto seg = [&](std::size_t a) {
        const double len = std::max(positions[a + 1] - positions[a], 0.001);
        return fmt::format("{0:.1f}+({1:.1f}-{0:.1f})*clip((ld(0)-{2:.4f})/({3:.4f}),0,1)", values[a], values[a + 1], positions[a], len);
    };
    if (values.size() < 2 || positions.size() < values.size()) return fmt::format("{:.1f}", values.empty() ? 0.0 : values[0]);
    if (values.size() == 2) return seg(0);
    return fmt::format("if(lt(ld(0),{:.4f}),{},{})", positions[1], seg(0), seg(1));
}

namespace {
void add_gradient_text(PictureStageState& st, const std::vector<GradientTextRecord>& records) {
    const double scale = st.height / 720.0;
    for (std::size_t j = 0; j < records.size(); ++j) {
        const auto& r = records[j];
        if (r.lines.empty()) continue;
        const std::size_t m0 = std::min(r.grad.colors.size(), r.grad.alphas.size());
        const auto stops = compositing::stops_of(r.grad, m0, compositing::Rgb{255, 255, 255}, false);
        const auto gw = static_cast<std::uint32_t>(std::max(8.0, round_half_away(r.grad.w * scale)));
        const auto gh = static_cast<std::uint32_t>(std::max(8.0, round_half_away(r.grad.h * scale)));
        std::vector<std::string> mask;
        for (const auto& [file, suffix] : r.lines)
            mask.push_back(fmt::format("drawtext=textfile={}:expansion=none:fontfile={}:fontsize={}:fontcolor=white:x=(w-text_w)/2:"
                                       "y=h/2-text_h/2{}",
                                       file, r.font, r.px, suffix));
        st.statements.push_back(fmt::format("color=c=black:s={}x{}:d={:.3f},{}[gtm{}]", gw, gh, r.end + 1, join(mask, ","), j));
        std::string fades;
        if (r.animated)
            fades = fmt::format(",fade=t=in:st={:.3f}:d=0.2:alpha=1,fade=t=out:st={:.3f}:d=0.2:alpha=1", r.start, std::max(r.start, r.end - 0.2));
        const bool opaque = r.opacity >= 0.999 && std::all_of(stops.alphas.begin(), stops.alphas.end(), [](double a) { return a >= 254; });
        std::optional<fs::path> png;
        if (opaque) {
            auto written = compositing::write_gradient_png(stops.colours, stops.alphas, stops.positions, r.grad.angle, gw, gh, 0);
            if (written) png = *written;
        }
        if (png) {
            st.temp_files.push_back(*png);
            st.statements.push_back(fmt::format("movie={},loop=loop=-1:size=1,format=rgba[gtg{}]",
                                                compositing::escape_filter_path("file:" + png->string()), j));
            st.statements.push_back(fmt::format("[gtg{0}][gtm{0}]alphamerge,format=rgba{1}[gtx{0}]", j, fades));
        } else {
            std::vector<double> R, G, B;
            for (const auto& c : stops.colours) {
                R.push_back(c[0]);
                G.push_back(c[1]);
                B.push_back(c[2]);
            }
            const std::string P = gradient_param_expr(r.grad.angle, gw, gh);
            st.statements.push_back(fmt::format("color=c=black:s={}x{}:d={:.3f},format=rgba,geq=r='{}':g='{}':b='{}':a='255'[gtg{}]", gw,
                                                gh, r.end + 1, P + ";" + gradient_stop_expr(stops.positions, R),
                                                P + ";" + gradient_stop_expr(stops.positions, G),
                                                P + ";" + gradient_stop_expr(stops.positions, B), j));
            st.statements.push_back(fmt::format("[gtg{0}][gtm{0}]alphamerge,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                                                "a='{1};alpha(X,Y)*({2})/255*{3:.3f}'{4}[gtx{0}]",
                                                j, P, gradient_stop_expr(stops.positions, stops.alphas), r.opacity, fades));
        }
        st.statements.push_back(fmt::format("{0}[gtx{1}]overlay=x=(main_w*{2:.4f})-{3}:y=(main_h*{4:.4f})-{5}:eof_action=pass:"
                                            "enable='between(t,{6:.3f},{7:.3f})'[vgt{1}]",
                                            bracketed(st.video_label), j, r.pos_x, gw / 2, r.pos_y, gh / 2, r.start, r.end));
        st.video_label = fmt::format("[vgt{}]", j);
    }
}
}  // namespace

Result<void> add_caption_stage(PictureStageState& st, const std::vector<export_options::TextExportConfig>& texts,
                               const std::optional<std::string>& font) {
    if (texts.empty()) return {};
    const std::string F = pass_font(font);
    const int H = st.height;
    // Background boxes first, under every caption's text.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& c = texts[i];
        if (!c.bg) continue;
        const std::size_t m0 = std::min(c.bg->colors.size(), c.bg->alphas.size());
        if (m0 == 0) continue;
        const auto stops = compositing::stops_of(*c.bg, m0, compositing::Rgb{0, 0, 0}, true);
        const double scale = H / 720.0;
        const auto bw = static_cast<std::uint32_t>(std::max(8.0, round_half_away(c.bg->w * scale)));
        const auto bh = static_cast<std::uint32_t>(std::max(8.0, round_half_away(c.bg->h * scale)));
        auto png = compositing::write_gradient_png(stops.colours, stops.alphas, stops.positions, m0 == 1 ? 90 : c.bg->angle, bw, bh,
                                                   std::clamp(c.bg->radius, 0.0, 0.5));
        if (!png) return fail("caption background: {}", png.error().message);
        st.temp_files.push_back(*png);
        st.statements.push_back(fmt::format("movie={}[txbg{}]", compositing::escape_filter_path("file:" + png->string()), i));
        st.statements.push_back(fmt::format("{0}[txbg{1}]overlay=x=(main_w*{2:.4f})-{3}:y=(main_h*{4:.4f})-{5}:eof_action=repeat:"
                                            "enable='between(t,{6:.3f},{7:.3f})'[vbg{1}]",
                                            bracketed(st.video_label), i, c.pos_x, bw / 2, c.pos_y, bh / 2, c.start, c.end));
        st.video_label = fmt::format("[vbg{}]", i);
    }
    std::vector<std::string> D;
    std::vector<GradientTextRecord> records;
    for (const auto& c : texts) {
        const std::string Fc = is_existing_file(c.font) ? compositing::escape_filter_path(*c.font) : F;
        const std::string colour = media_io::escape_filter_value(compositing::parse_color(c.color));
        const int px = std::max(12, static_cast<int>(round_half_away(c.font_size / 720.0 * H)));
        const double L = round_half_away(px * 1.3);
        std::string alpha = "1";
        double d = 0;
        if (c.anim_style == "pop" || c.anim_style == "typewriter") d = 0.1;
        else if (c.anim_style == "fade" || c.anim_style == "slide_up") d = 0.2;
        if (d > 0) alpha = fmt::format("if(lt(t,{0}+{1}),(t-{0})/{1},if(gt(t,{2}-{1}),({2}-t)/{1},1))", c.start, d, c.end);
        if (c.opacity && *c.opacity < 0.999) {
            const double o = std::clamp(*c.opacity, 0.0, 1.0);
            alpha = alpha == "1" ? fmt::format("{:.3f}", o) : fmt::format("({})*{:.3f}", alpha, o);
        }
        std::string style;
        if (c.bg) style = "borderw=0";
        else if (c.keycap) style = fmt::format("box=1:boxcolor=0x14141e@0.82:boxborderw={}", static_cast<int>(round_half_away(px * 0.45)));
        else style = "borderw=3:bordercolor=black:shadowcolor=black@0.6:shadowx=2:shadowy=2";
        std::string text = c.text;
        std::erase(text, '\r');
        std::vector<std::string> pieces;
        for (std::size_t at = 0;;) {
            const auto nl = text.find('\n', at);
            pieces.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        const std::size_t n = pieces.size();
        // A gradient item is one record of its own: its lines, never another item's.
        GradientTextRecord* record = nullptr;
        if (is_gradient_text(c)) {
            records.push_back({Fc, px, c.pos_x, c.pos_y, c.start, c.end, std::clamp(c.opacity.value_or(1.0), 0.0, 1.0),
                               d > 0, *c.grad, {}});
            record = &records.back();
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (n >= 2 && trim_ascii(pieces[j]).empty()) continue;
            auto file = text_file(st, pieces[j], "[AutoZoom] caption temp file write failed, skipping line");
            if (!file) continue;
            const double off = (double(j) - double(n - 1) * 0.5) * L;
            std::string suffix;
            if (std::abs(off) >= 0.5) suffix = off > 0 ? fmt::format("+{}", round_half_away(off)) : fmt::format("{}", round_half_away(off));
            if (record) {
                record->lines.emplace_back(*file, suffix);
                continue;
            }
            const std::string x = c.keycap ? fmt::format("(w-text_w)*{:.3f}", c.pos_x) : fmt::format("w*{:.3f}-text_w/2", c.pos_x);
            std::string y = c.keycap ? fmt::format("(h-text_h)*{:.3f}{}", c.pos_y, suffix) : fmt::format("h*{:.3f}-text_h/2{}", c.pos_y, suffix);
            if (c.anim_style == "slide_up") y = fmt::format("({0}) + if(lt(t,{1}+{2}), 50*(1-(t-{1})/{2}), 0)", y, c.start, 0.2);
            // Expressions are quoted: a comma inside them must not end the filter.
            D.push_back(fmt::format("drawtext=textfile={}:expansion=none:enable='between(t,{:.3f},{:.3f})':alpha='{}':fontfile={}:"
                                    "fontsize={}:fontcolor={}:{}:x='{}':y='{}'",
                                    *file, c.start, c.end, alpha, Fc, px, colour, style, x, y));
        }
    }
    if (!D.empty()) {
        st.statements.push_back(fmt::format("{}{}[v0]", bracketed(st.video_label), join(D, ",")));
        st.video_label = "[v0]";
    }
    add_gradient_text(st, records);
    return {};
}

void hand_over_graph(std::vector<std::string>& args, const std::string& graph, std::vector<fs::path>& temp_files) {
    if (graph.size() > 8000) {
        auto path = temp_file_path("fg", ".txt");
        std::ofstream f(path, std::ios::binary);
        f << graph;
        f.close();
        if (f) {
            temp_files.push_back(path);
            logger()->info("[Mux] filter graph {} chars → -filter_complex_script", graph.size());
            args.insert(args.end(), {"-filter_complex_script", path.string()});
            return;
        }
        std::error_code ec;
        fs::remove(path, ec);
        logger()->warn("[Mux] the filter script could not be written ({}); passed inline", path.string());
    }
    args.insert(args.end(), {"-filter_complex", graph});
}

namespace {
struct TempGuard {
    std::vector<fs::path> files;
    ~TempGuard() {
        for (const auto& f : files) {
            std::error_code ec;
            fs::remove(f, ec);
        }
    }
};

// The music's gain under speech, written as a sound file beside the output (kept in
// `temps`): down under the voice takes and under the stretches of the film's own sound
// (starting `lead` s after its picture) that read as speech; a short beep or click leaves
// it as it is.
Result<fs::path> music_duck_gain(const GlobalEffectsRequest& r, const std::vector<export_options::VoiceoverTake>& takes,
                                 bool has_audio, double lead, double length, std::vector<fs::path>& temps) {
    Spans spans;
    for (const auto& t : takes)
        if (t.length > 0 && t.gain > 0 && r.voiceover_volume > 0) spans.emplace_back(std::max(t.start, 0.0), t.start + t.length);
    const double own = std::clamp(std::isnan(r.original_volume) ? 1.0 : r.original_volume, 0.0, 2.0);
    if (has_audio && own > 0.001) {
        auto heard = speech_spans_of(r.ffmpeg_path, r.input_path, own, lead);
        if (!heard) return std::unexpected(heard.error());
        spans.insert(spans.end(), heard->begin(), heard->end());
    }
    constexpr int kGainRate = 1000;
    const auto gain = duck_gain(spans, length + 1.0, kGainRate);
    const fs::path out(r.output_path);
    const fs::path path = out.parent_path() / (out.stem().string() + "_duck.wav");
    temps.push_back(path);
    if (auto written = write_gain_wav(path, gain, kGainRate); !written) return std::unexpected(written.error());
    logger()->info("[AutoZoom] Music ducked under {} speech stretch(es)", spans.size());
    return path;
}

// The share of the pass its loudness measure takes, when it runs.
constexpr double kMeasureShare = 0.1;

// The output time (s) FFmpeg's -progress report last gave, if any.
std::optional<double> reported_out_time(const fs::path& report) {
    std::ifstream in(report);
    std::string line;
    std::optional<double> at;
    while (std::getline(in, line))
        if (line.starts_with("out_time_us=") || line.starts_with("out_time_ms=")) {
            // Both keys carry microseconds; "N/A" before the first frame.
            char* end = nullptr;
            const double us = std::strtod(line.c_str() + 12, &end);
            if (end != line.c_str() + 12 && std::isfinite(us) && us >= 0) at = us / 1e6;
        }
    return at;
}

// One FFmpeg run of the pass. With `on_progress` asked for and the output's `length`
// known, FFmpeg writes its -progress report to a file beside the output, read twice a
// second: the run's share of the pass runs from `from` to `to` over that length.
Result<platform::ProcessOutput> run_ffmpeg(const GlobalEffectsRequest& r, std::vector<std::string> args, double from = 0, double to = 1,
                                           std::optional<double> length = std::nullopt) {
    if (!r.on_progress || !length || !(*length > 0.05))
        return media_io::run_ffmpeg_cancellable(r.ffmpeg_path, std::move(args), std::chrono::hours(12), r.cancelled);
    const fs::path report = fs::absolute(r.output_path).parent_path() / temp_file_name("mux_progress", ".txt");
    const PartialFile listed(report.string());
    args.insert(args.begin(), {"-progress", "file:" + report.string(), "-stats_period", "0.5"});
    r.on_progress(from);
    std::jthread reader([&](std::stop_token done) {
        std::mutex m;
        std::condition_variable_any woken;
        std::unique_lock lock(m);
        while (!done.stop_requested()) {
            woken.wait_for(lock, done, std::chrono::milliseconds(400), [] { return false; });
            if (auto at = reported_out_time(report)) r.on_progress(from + (to - from) * std::clamp(*at / *length, 0.0, 1.0));
        }
    });
    auto out = media_io::run_ffmpeg_cancellable(r.ffmpeg_path, std::move(args), std::chrono::hours(12), r.cancelled);
    reader.request_stop();
    reader.join();
    std::error_code ec;
    fs::remove(report, ec);
    if (out && out->status.success()) r.on_progress(to);
    return out;
}

std::string failure_text(const platform::ProcessOutput& out) {
    if (out.cancelled) return "cancelled";
    auto text = media_io::ffmpeg_failure_cause(out.stderr_text());
    if (out.timed_out) text = "timed out: " + text;
    if (text.empty()) text = out.status.describe();
    return text;
}

// The first pass of the levelling: the programme measured exactly as the second pass will
// feed loudnorm. Only the input's figures are read: no dynamic pass (limiter, gain
// smoothing) is run. Nothing when FFmpeg gave no usable report (one pass then).
Result<std::optional<LoudnessMeasure>> measure_programme_loudness(const GlobalEffectsRequest& r, std::vector<std::string> args,
                                                                  const AudioStageState& st, std::vector<fs::path>& temp_files,
                                                                  std::optional<double> length, double from = 0) {
    std::vector<std::string> statements = st.statements;
    statements.push_back(fmt::format("{}{}[lm]", st.stage_count == 0 ? "[0:a:0]" : st.audio_label, kLoudnessMeasure));
    hand_over_graph(args, join(statements, ";"), temp_files);
    args.insert(args.end(), {"-map", "[lm]"});
    if (length && *length > 0.05) args.insert(args.end(), {"-t", fmt::format("{:.3f}", *length)});
    args.insert(args.end(), {"-f", "null", "-"});
    auto out = run_ffmpeg(r, args, from, kMeasureShare, length);
    if (!out) return std::unexpected(out.error());
    if (!out->status.success()) {
        auto text = failure_text(*out);
        logger()->error("[AutoZoom] Global Mux FAILED: {}", text);
        return fail_text(text);
    }
    auto measured = parse_loudnorm_report(out->stderr_text());
    if (!measured) logger()->warn("[AutoZoom] Loudness measure gave no usable report — single-pass loudnorm");
    return measured;
}

// The programme's loudness before its normalisation. One too peaky for one gain is
// measured again behind the limiter that holds its peaks (the limiter takes loudness with
// them) and given what it still lacks.
Result<std::optional<LoudnessMeasure>> measure_for_loudness(const GlobalEffectsRequest& r, const std::vector<std::string>& args,
                                                            const AudioStageState& st, std::vector<fs::path>& temp_files,
                                                            std::optional<double> length) {
    auto measured = measure_programme_loudness(r, args, st, temp_files, length);
    if (!measured || !*measured || takes_one_gain(**measured)) return measured;
    AudioStageState limited = st;
    add_loudness_stage(limited, true, true, *measured);
    auto again = measure_programme_loudness(r, args, limited, temp_files, length, kMeasureShare);
    if (!again) return std::unexpected(again.error());
    if (*again) (*measured)->limited_correction_db = std::clamp(-14 - std::stod((*again)->input_i), 0.0, 6.0);
    return measured;
}

// The pass; with `sound_only` (the picture's length), the input is the film's sound
// track alone and the output is its finished sound.
Result<void> run_pass(const GlobalEffectsRequest& r, std::optional<double> sound_only) {
    auto in = media_io::ffmpeg_input_arg(r.input_path);
    if (!in) return std::unexpected(in.error());
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-y", "-i", *in};
    auto inputs = [&] { return static_cast<int>(std::count(args.begin(), args.end(), std::string("-i"))); };
    const bool reencode = reencodes_picture(r);
    if (sound_only && reencode) return fail("the sound alone cannot take the picture's effects");
    const auto film = media_io::media_facts(r.ffmpeg_path, r.input_path);
    const bool has_audio = film && film->has_audio();
    auto video_length = sound_only ? sound_only : media_io::stream_duration(film, "v:0");
    auto format_length = media_io::duration_seconds(film);
    // The film holds the picture and this sound: it lasts as long as the longer.
    if (sound_only) format_length = std::max(format_length.value_or(0.0), *sound_only);
    const auto length = video_length ? video_length : format_length;
    TempGuard temps;

    // Picture stages.
    PictureStageState pic;
    if (auto size = sound_only || !film ? std::nullopt : film->frame_size()) std::tie(pic.width, pic.height) = *size;
    add_chapter_bar_stage(pic, r.chapter_bar, r.chapter_bar_bg, r.chapter_bar_fill, r.text_font, length);
    add_screen_fx_stage(pic, r.screen_fx);
    auto captions = r.user_texts ? add_caption_stage(pic, *r.user_texts, r.text_font) : Result<void>{};
    temps.files = pic.temp_files;
    if (!captions) {
        logger()->error("[AutoZoom] Global Mux FAILED: {}", captions.error().message);
        return std::unexpected(captions.error());
    }

    // Sound stages.
    AudioStageState st;
    add_gain_stage(st, r.original_volume, r.audio_gain_ranges, r.card_spans, has_audio);
    std::vector<export_options::VoiceoverTake> takes;
    std::vector<std::string> take_args;
    for (const auto& t : r.voiceover_clips) {
        auto arg = media_io::ffmpeg_input_arg(t.path);
        if (!arg) {
            logger()->warn("[AutoZoom] Voiceover take missing, skipping: {}", t.path);
            continue;
        }
        takes.push_back(t);
        // A take of no stated length plays to its end: its length is what the ducking needs.
        if (!(t.length > 0) && r.voice_duck_db > 0.01)
            if (auto d = media_io::duration_seconds(media_io::media_facts(r.ffmpeg_path, t.path)))
                takes.back().length = std::max(*d - std::max(t.in_point, 0.0), 0.0);
        take_args.push_back(*arg);
    }
    std::optional<std::string> music;
    if (r.bgm_path) {
        // Music from the page: an existing local file, passed as one.
        auto m = media_io::ffmpeg_input_arg(*r.bgm_path);
        if (!m) {
            logger()->error("[AutoZoom] Global Mux FAILED: background music: {}", m.error().message);
            return fail("background music: {}", m.error().message);
        }
        music = *m;
    }
    const bool sfx = r.sfx_mix && !r.sfx_mix->atlas_path.empty() && !r.sfx_mix->cues.empty();
    bool programme = has_audio;
    if (!has_audio && (!takes.empty() || music || sfx)) {
        // A film without sound: music and voice-over are laid over a silent bed as long as
        // the picture.
        st.statements.push_back(fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={:.3f}[asil]", length.value_or(300.0)));
        st.audio_label = "[asil]";
        ++st.stage_count;
        programme = true;
    }
    // Picture-in-picture clips: existing local files longer than 0.1 s.
    std::vector<export_options::PipVideoClip> pips;
    std::vector<std::string> pip_args;
    for (const auto& c : r.pip_videos) {
        auto arg = media_io::ffmpeg_input_arg(c.path);
        if (!arg || !(c.dur > 0.1)) {
            logger()->warn("[PiP] picture-in-picture clip missing or too short; left out: {}", c.path);
            continue;
        }
        pips.push_back(c);
        pip_args.push_back(*arg);
    }
    // The clips heard, each with how far its sound starts after its picture.
    std::vector<std::size_t> pip_with_sound;
    std::vector<double> pip_leads;
    for (std::size_t j = 0; j < pips.size(); ++j) {
        if (!(pips[j].volume > 0.005)) continue;
        const auto clip = media_io::media_facts(r.ffmpeg_path, pips[j].path);
        if (!clip || !clip->has_audio()) continue;
        pip_with_sound.push_back(j);
        pip_leads.push_back(media_io::sound_lead(clip));
    }
    if (!has_audio && music == std::nullopt && takes.empty() && !pip_with_sound.empty()) {
        st.statements.push_back(fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={:.3f}[asil]", length.value_or(300.0)));
        st.audio_label = "[asil]";
        ++st.stage_count;
        programme = true;
    }
    const int first_take = inputs();
    for (const auto& a : take_args) args.insert(args.end(), {"-i", a});
    std::vector<ClipSound> clip_sounds;
    for (std::size_t k = 0; k < pip_with_sound.size(); ++k) {
        const std::size_t j = pip_with_sound[k];
        clip_sounds.push_back({inputs(), pips[j].t_start, pips[j].dur, pips[j].volume, media_io::sound_shift_at(pip_leads[k], 0)});
        args.insert(args.end(), {"-t", fmt::format("{:.3f}", pips[j].dur + 0.5), "-i", pip_args[j]});
    }
    add_voiceover_stage(st, takes, first_take, r.voiceover_volume, programme, video_length, clip_sounds, r.voice_duck_db);
    if (music) {
        const int m = inputs();
        args.insert(args.end(), {"-stream_loop", "-1", "-i", *music});
        std::optional<int> gain_input;
        if (r.bgm_duck) {
            auto gain = music_duck_gain(r, takes, has_audio, media_io::sound_lead(film), format_length.value_or(300.0), temps.files);
            if (!gain) return std::unexpected(gain.error());
            gain_input = inputs();
            args.insert(args.end(), {"-i", "file:" + gain->string()});
        }
        add_music_stage(st, m, r.bgm_volume, r.bgm_fade_in, r.bgm_fade_out, gain_input, format_length.value_or(300.0));
    }
    if (r.audio_fade_in > 0.01 || r.audio_fade_out > 0.01) add_fade_stage(st, r.audio_fade_in, r.audio_fade_out, programme, format_length);
    std::optional<LoudnessMeasure> measured;
    // The loudness measure reads the sound alone: a small share of the pass.
    double measured_share = 0;
    if (r.loudness_norm && programme) {
        auto m = measure_for_loudness(r, args, st, temps.files, length);
        if (!m) return std::unexpected(m.error());
        measured = *m;
        measured_share = kMeasureShare;
    }
    add_loudness_stage(st, r.loudness_norm, programme, measured);
    if (sfx) {
        // Sound effects last: neither faded nor normalised.
        auto atlas = media_io::ffmpeg_input_arg(r.sfx_mix->atlas_path);
        if (!atlas) return fail("sound effects: {}", atlas.error().message);
        const int idx = inputs();
        args.insert(args.end(), {"-i", *atlas});
        std::vector<media::SfxPlacement> placements;
        for (const auto& c : r.sfx_mix->cues) placements.push_back({c.at, c.atlas_offset, c.length, c.gain});
        auto [graph, label] = media::build_sfx_filter(static_cast<unsigned>(idx), st.stage_count == 0 ? "[0:a:0]" : st.audio_label, placements);
        st.statements.push_back(graph);
        st.audio_label = label;
        ++st.stage_count;
        logger()->info("[Sfx] {} sound effects mixed in (atlas input #{})", placements.size(), idx);
    }
    // Avatars: existing local files (only their picture; their speech is a voice-over take).
    std::vector<export_options::AvatarClip> avatars;
    const int first_avatar = inputs();
    for (const auto& c : r.avatars) {
        auto arg = media_io::ffmpeg_input_arg(c.path);
        if (!arg) {
            logger()->warn("[DH] presenter clip missing; left out: {}", c.path);
            continue;
        }
        avatars.push_back(c);
        args.insert(args.end(), {"-i", *arg});
    }
    add_avatar_stage(pic, avatars, first_avatar);
    const int first_pip = inputs();
    for (std::size_t j = 0; j < pips.size(); ++j)
        args.insert(args.end(), {"-t", fmt::format("{:.3f}", pips[j].dur + 0.5), "-i", pip_args[j]});
    add_pip_stage(pic, pips, first_pip);
    add_badge_stage(pic, r.brand_badge, r.text_font);

    std::vector<std::string> statements = pic.statements;
    statements.insert(statements.end(), st.statements.begin(), st.statements.end());
    if (!statements.empty()) hand_over_graph(args, join(statements, ";"), temps.files);
    if (sound_only) {
        args.insert(args.end(), {"-map", st.stage_count == 0 ? "0:a:0" : st.audio_label});
    } else if (!statements.empty()) {
        // Without an audio stage the film's own sound is mapped when it has one.
        args.insert(args.end(), {"-map", pic.video_label, "-map", st.stage_count == 0 ? "0:a:0?" : st.audio_label});
    }
    if (reencode) {
        for (auto& a : mux_encoder_args(r.video_encoder ? *r.video_encoder : recording::detect_video_encoder(r.ffmpeg_path))) args.push_back(a);
        args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    } else if (!sound_only) {
        args.insert(args.end(), {"-c:v", "copy"});
    }
    // The sound alone may come lossless (the cards' FLAC), which the film cannot carry:
    // it is always encoded.
    if (st.stage_count == 0 && !sound_only) args.insert(args.end(), {"-c:a", "copy"});
    else args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    if (length && *length > 0.05) args.insert(args.end(), {"-t", fmt::format("{:.3f}", *length)});
    // Written under a working name beside the output, moved into place on success.
    const fs::path output = fs::absolute(r.output_path);
    const fs::path working = output.parent_path() / temp_file_name("mux_out", output.extension().string());
    temps.files.push_back(working);
    // Listed while it is written: a run killed meanwhile leaves it for the next start.
    const PartialFile listed(working.string());
    if (sound_only) args.insert(args.end(), {"-f", "mp4"});
    args.insert(args.end(), {"-movflags", "+faststart", "file:" + working.string()});
    logger()->info("[AutoZoom] Mux Global Effects cmd: ffmpeg {}", join(args, " "));

    auto out = run_ffmpeg(r, args, measured_share, 1, length);
    if (!out) return std::unexpected(out.error());
    if (!out->status.success()) {
        auto text = failure_text(*out);
        logger()->error("[AutoZoom] Global Mux FAILED: {}", text);
        return fail_text(text);
    }
    std::error_code ec;
    fs::rename(working, output, ec);
    if (ec) {
        logger()->error("[AutoZoom] Global Mux FAILED: moving the film to {}: {}", output.string(), ec.message());
        return fail("moving the film to {}: {}", output.string(), ec.message());
    }
    return {};
}

}  // namespace

Result<void> mux_global_effects(const GlobalEffectsRequest& r) { return run_pass(r, std::nullopt); }

Result<void> mix_film_sound(const GlobalEffectsRequest& r, double picture_length) { return run_pass(r, picture_length); }

}  // namespace velkaro::global_mux
