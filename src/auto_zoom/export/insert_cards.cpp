#include "auto_zoom/export/insert_cards.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "auto_zoom/export/card_layers.h"
#include "auto_zoom/export/export_log.h"
#include "auto_zoom/export/export_records.h"
#include "auto_zoom/export/segment.h"
#include "auto_zoom/global_mux/global_mux.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

std::string probe_text(const std::string& ffmpeg, std::vector<std::string> args, const std::string& file) {
    auto in = media_io::ffmpeg_input_arg(file);
    if (!in) return {};
    args.insert(args.begin(), {"-v", "error"});
    args.insert(args.end(), {"-of", "csv=p=0", *in});
    platform::WaitOptions o;
    o.timeout = media_io::kProbeTimeout;
    auto r = platform::run_to_completion(platform::Command(media_io::ffprobe_path_for(ffmpeg), std::move(args)), o);
    if (!r || !r->status.success()) return {};
    auto t = r->stdout_text();
    auto b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}
double to_number(const std::string& s, double fallback = 0) {
    try {
        std::size_t used = 0;
        double d = std::stod(s, &used);
        return std::isfinite(d) ? d : fallback;
    } catch (...) {
        return fallback;
    }
}
std::uint32_t to_u32(std::string s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return 0;
    s = s.substr(b, s.find_last_not_of(" \t") - b + 1);
    auto v = parse_plain_unsigned(s);
    return v && *v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*v) : 0;
}
int even16(double v) {
    long r = std::lround(v);
    if (r < 17) r = 16;
    return static_cast<int>(r & ~1L);
}
std::string input_arg(const std::string& path) {
    auto in = media_io::ffmpeg_input_arg(path);
    return in ? *in : "file:" + fs::absolute(path).string();
}
// Puts the moved film back; returns `text`, or the restore failure.
Error restore(const std::string& video, const std::string& moved, const std::string& text) {
    std::error_code ec;
    fs::remove(video, ec);
    fs::rename(moved, video, ec);
    if (ec) return Error{fmt::format("insert restore failed: {}", ec.message())};
    return Error{text};
}
}  // namespace

std::string beside_film(const std::string& film, const std::string& suffix) {
    fs::path p(film);
    std::string name = p.filename().string();
    if (name.size() > 4 && name.ends_with(".mp4")) name.resize(name.size() - 4);
    else if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return (p.parent_path() / (name + suffix)).string();
}

bool is_video_card(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "m4v" || ext == "avi" || ext == "webm";
}

std::vector<CardPlanPiece> plan_card_pieces(const std::vector<InsertCard>& cards, double P, double fps) {
    std::vector<CardPlanPiece> plan;
    double z = 0;
    const double gap = 1.5 / fps;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        double t = std::min(std::max(cards[i].time, 0.0), P);
        if (t - z > gap) plan.push_back({false, z, t, 0});
        plan.push_back({true, 0, 0, i});
        z = std::max(z, t);
    }
    if (P - z > gap) plan.push_back({false, z, P, 0});
    return plan;
}

std::string card_fit_filter(const InsertCard& c, std::uint32_t W, std::uint32_t H, std::string_view tag) {
    const double z = std::clamp(c.zoom, 0.1, 6.0), ox = std::clamp(c.ofs_x, 0.0, 1.0), oy = std::clamp(c.ofs_y, 0.0, 1.0);
    const double A = static_cast<double>(W) / H;
    const bool centred = std::abs(ox - 0.5) <= 0.001 && std::abs(oy - 0.5) <= 0.001;
    if (!c.contain) {
        if (z >= 0.999 && centred && z <= 1.001)
            return fmt::format("scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},", W, H, W, H);
        if (z >= 0.999)
            return fmt::format("crop=w='min(iw,ih*{:.6f})/{:.4f}':h='min(ih,iw/{:.6f})/{:.4f}':x='(iw-ow)*{:.4f}':y='(ih-oh)*{:.4f}',scale={}:{},",
                               A, z, A, z, ox, oy, W, H);
        return fmt::format("crop=w='min(iw,ih*{:.6f})':h='min(ih,iw/{:.6f})':x='(iw-ow)*{:.4f}':y='(ih-oh)*{:.4f}',scale={}:{},pad={}:{}:x='({}-iw)*{:.4f}':y='({}-ih)*{:.4f}':color=black,",
                           A, A, ox, oy, even16(W * z), even16(H * z), W, H, W, ox, H, oy);
    }
    const double zc = std::min(z, 1.0);
    if (W * 5 < H * 4 && W >= 64 && H >= 64) {
        const std::uint32_t blur = std::max<std::uint32_t>(2, std::min(W, H) / 40);
        return fmt::format("split[{0}a][{0}b];[{0}a]scale={1}:{2}:force_original_aspect_ratio=increase,crop={1}:{2},"
                           "boxblur=luma_radius={3}:luma_power=2:chroma_radius={4}:chroma_power=2,eq=brightness=-0.08[{0}bg];"
                           "[{0}b]scale=w={5}:h={6}:force_original_aspect_ratio=decrease[{0}fg];"
                           "[{0}bg][{0}fg]overlay=x='({1}-w)*{7:.4f}':y='({2}-h)*{8:.4f}',",
                           tag, W, H, blur, blur / 2, even16(W * zc), even16(H * zc), ox, oy);
    }
    if (centred && zc >= 0.999)
        return fmt::format("scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:x=(ow-iw)/2:y=(oh-ih)/2:color=black,", W, H, W, H);
    return fmt::format("scale=w={}:h={}:force_original_aspect_ratio=decrease,pad={}:{}:x='({}-iw)*{:.4f}':y='({}-ih)*{:.4f}':color=black,",
                       even16(W * zc), even16(H * zc), W, H, W, ox, H, oy);
}

namespace {

// What the probes tell of a card.
struct CardFacts {
    bool video = false, own_audio = false, full_range = false;
    double sound_lead = 0;  // its sound's start after its first frame
};

// The cards' kinds and lengths from their files; a picture card is held 10 minutes at
// the most, a video card no longer than what it has after its in-point.
std::vector<CardFacts> probe_cards(const std::string& ffmpeg, std::vector<InsertCard>& kept) {
    std::vector<CardFacts> facts(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto& c = kept[i];
        if (!is_video_card(c.image_path)) {
            c.duration = std::min(c.duration, 600.0);
            continue;
        }
        facts[i].video = true;
        double L = to_number(probe_text(ffmpeg, {"-show_entries", "format=duration"}, c.image_path));
        if (L > 0.05) {
            c.in_offset = std::min(std::max(c.in_offset, 0.0), std::max(L - 0.05, 0.0));
            c.duration = std::min(c.duration, std::max(L - c.in_offset, 0.05));
        } else {
            logger()->warn("[AutoZoom] Insert video duration probe failed, using requested {:.1f}s (capped 4h): {}", c.duration, c.image_path);
            c.duration = std::min(c.duration, 14400.0);
        }
        facts[i].own_audio = !probe_text(ffmpeg, {"-select_streams", "a", "-show_entries", "stream=codec_type"}, c.image_path).empty();
        facts[i].full_range = probe_text(ffmpeg, {"-select_streams", "v:0", "-show_entries", "stream=color_range"}, c.image_path) == "pc";
        if (facts[i].own_audio) facts[i].sound_lead = media_io::probe_sound_lead(ffmpeg, c.image_path);
    }
    return facts;
}

// The film's frame rate (10 to 120; 30 when it cannot be read).
double probe_film_fps(const std::string& ffmpeg, const std::string& film) {
    auto rate = probe_text(ffmpeg, {"-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate"}, film);
    auto slash = rate.find('/');
    double num = to_number(rate.substr(0, slash), 30), den = slash == std::string::npos ? 1 : to_number(rate.substr(slash + 1), 1);
    return num > 0 && den > 0 ? std::clamp(num / den, 10.0, 120.0) : 30;
}

// The cards (and their facts) in time order, stable.
void reorder_cards_by_time(std::vector<InsertCard>& kept, std::vector<CardFacts>& facts) {
    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return kept[a].time < kept[b].time; });
    std::vector<InsertCard> k2;
    std::vector<CardFacts> f2;
    for (auto i : order) {
        k2.push_back(kept[i]);
        f2.push_back(facts[i]);
    }
    kept = std::move(k2);
    facts = std::move(f2);
}

// A card's fade length and which ends fade.
struct Fade {
    double fd = 0;
    bool in = false, out = false;
};

// Each card's fade: in where film comes before it, out where film comes after it.
std::vector<Fade> card_fades(const std::vector<CardPlanPiece>& plan, const std::vector<InsertCard>& kept) {
    std::vector<Fade> fades(kept.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
        if (!plan[k].is_card) continue;
        const auto& c = kept[plan[k].card];
        double fd = std::isnan(c.fade) ? 0.4 * c.duration : std::max(std::min(c.fade, 0.4 * c.duration), 0.0);
        bool before = false, after = false;
        for (std::size_t j = 0; j < plan.size(); ++j)
            if (!plan[j].is_card) (j < k ? before : after) = true;
        fades[plan[k].card] = {fd, before && fd > 0.01, after && fd > 0.01};
    }
    return fades;
}

// Where each card stands in the new film; `T` is the length all pieces make.
std::vector<std::pair<double, double>> card_spans(const std::vector<CardPlanPiece>& plan,
                                                  const std::vector<InsertCard>& kept, double& T) {
    std::vector<std::pair<double, double>> spans;
    T = 0;
    for (const auto& piece : plan) {
        if (!piece.is_card) {
            T += std::max(piece.end - piece.start, 0.0);
        } else {
            spans.emplace_back(T, T + kept[piece.card].duration);
            T += kept[piece.card].duration;
        }
    }
    return spans;
}

// The self-check: the new film's picture against the length its pieces make.
void check_card_spans(const std::string& ffmpeg, const std::string& video, double T, double fps,
                      const std::function<void(const std::string&)>& warn) {
    auto R = global_mux::probe_stream_duration(ffmpeg, video, "v:0").value_or(0);
    if (R > 0 && T > R + std::max(3 / fps, 0.2))
    {
        logger()->error("[InsertCards] 插卡后画面只有 {:.2f}s,按卡片区间应有 {:.2f}s —— 有卡没画出来", R, T);
        if (warn) warn(fmt::format("an insert card may be missing: the film runs {:.2f}s where its cards make {:.2f}s", R, T));
    } else if (R <= T + 0.5)
        logger()->info("[InsertCards] 自检:画面 {:.2f}s / 卡片区间 {:.2f}s", R, T);
    else
        logger()->error("[InsertCards] 插卡后画面 {:.2f}s,比卡片区间 {:.2f}s 长了 {:.2f}s —— 多出来的是静止帧,检查各卡音轨时长", R, T, R - T);
}

}  // namespace

Result<std::vector<std::pair<double, double>>> insert_cards(const std::string& ffmpeg, const std::string& video,
                                                            std::vector<InsertCard> cards,
                                                            const std::optional<std::string>& text_font,
                                                            const std::function<void(const std::string&)>& warn) {
    // 1-2: keep and order.
    std::vector<InsertCard> kept;
    for (auto& c : cards) {
        std::error_code ec;
        if (fs::is_regular_file(c.image_path, ec) && c.duration > 0.05) {
            kept.push_back(std::move(c));
        } else {
            logger()->error("[InsertCards] 插卡素材找不到或时长为 0,这张卡不进成片: {}", c.image_path);
            if (warn) warn(fmt::format("an insert card was NOT added (its file is missing or it has no length): {}", c.image_path));
        }
    }
    if (kept.empty()) return std::vector<std::pair<double, double>>{};
    std::stable_sort(kept.begin(), kept.end(), [](const InsertCard& a, const InsertCard& b) { return a.time < b.time; });

    // 3: probe the cards.
    std::vector<CardFacts> facts = probe_cards(ffmpeg, kept);

    // 4: move aside.
    const std::string moved = beside_film(video, "_insert_in.mp4");
    {
        std::error_code ec;
        fs::rename(video, moved, ec);
        if (ec) return fail_text(ec.message());
    }
    // 5: the main film.
    auto size = probe_text(ffmpeg, {"-select_streams", "v:0", "-show_entries", "stream=width,height"}, moved);
    auto comma = size.find(',');
    std::uint32_t W = comma == std::string::npos ? 0 : to_u32(size.substr(0, comma));
    std::uint32_t H = comma == std::string::npos ? 0 : to_u32(size.substr(comma + 1));
    if (W == 0 || H == 0) return std::unexpected(restore(video, moved, "insert: probe main video failed"));
    const double fps = probe_film_fps(ffmpeg, moved);
    const double C = to_number(probe_text(ffmpeg, {"-show_entries", "format=duration"}, moved));
    if (!(C > 0)) return std::unexpected(restore(video, moved, "insert: probe main duration failed"));
    const bool has_audio = !probe_text(ffmpeg, {"-select_streams", "a", "-show_entries", "stream=codec_type"}, moved).empty();
    // The film's sound on its picture's clock before it is cut at the cards.
    const std::string film_clock = has_audio ? media_io::sound_clock_prefix(media_io::sound_shift_at(media_io::probe_sound_lead(ffmpeg, moved), 0))
                                             : std::string();
    const double V = to_number(probe_text(ffmpeg, {"-select_streams", "v:0", "-show_entries", "stream=duration"}, moved));
    const double P = V > 0 ? std::min(V, C) : C;
    if (C - P > 0.5 / fps)
        logger()->info("[InsertCards] 正片画面 {:.3f}s / 容器 {:.3f}s(音频多 {:.3f}s)→ 切点按画面", P, C, C - P);

    // 6: cards at the end take the picture's end; the order is made again (stable) so
    // that cards placed in the film keep their own times.
    for (auto& c : kept)
        if (c.at_end) c.time = P;
    reorder_cards_by_time(kept, facts);
    const std::size_t N = kept.size();

    // 7: texts and step badges.
    auto overlays = card_overlays(ffmpeg, video, W, H, kept, text_font);
    std::vector<std::string> sprites;
    for (auto& o : overlays) sprites.push_back(o.path);
    struct SpriteCleanup {
        std::vector<std::string>& files;
        ~SpriteCleanup() { remove_temp_files(files); }
    } sprite_cleanup{sprites};
    const auto settings = export_settings();
    const std::uint32_t guide_mode = settings->guide_panel_layout;
    const bool guide_steps = settings->guide_has_steps;

    // 8-9: plan and fades.
    auto plan = plan_card_pieces(kept, P, fps);
    const std::vector<Fade> fades = card_fades(plan, kept);

    // 10: inputs.
    std::vector<std::string> args = {"-nostdin", "-y", "-i", input_arg(moved)};
    for (std::size_t i = 0; i < N; ++i) {
        const auto& c = kept[i];
        if (!facts[i].video) {
            args.insert(args.end(), {"-loop", "1", "-t", fmt::format("{:.3f}", c.duration), "-i", input_arg(c.image_path)});
        } else {
            if (c.in_offset > 0.001) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", c.in_offset)});
            args.insert(args.end(), {"-t", fmt::format("{:.3f}", c.duration + 0.5), "-i", input_arg(c.image_path)});
        }
    }
    if (has_audio)
        for (std::size_t i = 0; i < N; ++i)
            args.insert(args.end(), {"-f", "lavfi", "-t", fmt::format("{:.3f}", kept[i].duration), "-i", "anullsrc=r=48000:cl=stereo"});
    int next_input = static_cast<int>(1 + N + (has_audio ? N : 0));
    std::vector<int> overlay_input;
    for (const auto& o : overlays) {
        args.insert(args.end(), {"-loop", "1", "-framerate", fmt::format("{:.3f}", fps), "-t", fmt::format("{:.3f}", kept[o.card].duration + 0.1),
                                 "-i", input_arg(o.path)});
        overlay_input.push_back(next_input++);
    }
    std::vector<int> frozen_input(N, -1);
    for (std::size_t i = 0; i < N; ++i) {
        if (!fades[i].in && !fades[i].out) continue;
        double s = std::min(std::max(kept[i].time, 0.0), std::max(P - 3 / fps, 0.0));
        args.insert(args.end(), {"-ss", fmt::format("{:.3f}", s), "-t", fmt::format("{:.3f}", 3 / fps), "-i", input_arg(moved)});
        frozen_input[i] = next_input++;
    }

    // 11-14: the graph.
    std::string graph, labels;
    int m = 0;
    for (const auto& piece : plan) {
        if (!piece.is_card) {
            graph += fmt::format("[0:v]trim=start={:.3f}:end={:.3f},setpts=PTS-STARTPTS,setsar=1,fps={:.3f},format=yuv420p[mv{}];",
                                 piece.start, piece.end, fps, m);
            labels += fmt::format("[mv{}]", m);
            if (has_audio) {
                graph += fmt::format("[0:a]{}atrim=start={:.3f}:end={:.3f},asetpts=PTS-STARTPTS,aformat=sample_rates=48000:channel_layouts=stereo[ma{}];",
                                     film_clock, piece.start, piece.end, m);
                labels += fmt::format("[ma{}]", m);
            }
            ++m;
            continue;
        }
        const std::size_t i = piece.card;
        const auto& c = kept[i];
        const double d = c.duration;
        const std::string trim = facts[i].video ? fmt::format("trim=duration={:.3f},setpts=PTS-STARTPTS,", d) : "";
        std::string fit = card_fit_filter(c, W, H, fmt::format("fit{}_", i));
        if (auto guided = guide_fit_filter(c, W, H, guide_mode, guide_steps)) {
            fit = *guided;
        } else if (c.guide) {
            logger()->warn("[InsertCards] 卡{} 标了攻略面板,但这个输出({}×{})没开攻略版式 —— 照旧全幅", i, W, H);
        }
        std::vector<const CardOverlay*> layers;
        std::vector<int> layer_inputs;
        for (std::size_t k = 0; k < overlays.size(); ++k)
            if (overlays[k].card == i) {
                layers.push_back(&overlays[k]);
                layer_inputs.push_back(overlay_input[k]);
            }
        const std::string end_label = layers.empty() ? fmt::format("cv{}", i) : fmt::format("cvb{}", i);
        if (!fades[i].in && !fades[i].out) {
            graph += fmt::format("[{}:v]{}{}setsar=1,fps={:.3f},format=yuv420p[{}];", 1 + i, trim, fit, fps, end_label);
        } else {
            std::string fade;
            if (fades[i].in) fade += fmt::format(",fade=t=in:st=0:d={:.2f}:alpha=1", fades[i].fd);
            if (fades[i].out) fade += fmt::format(",fade=t=out:st={:.2f}:d={:.2f}:alpha=1", std::max(d - fades[i].fd, 0.0), fades[i].fd);
            graph += fmt::format("[{}:v]trim=end_frame=1,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={:.3f},trim=duration={:.3f},setpts=PTS-STARTPTS,setsar=1,fps={:.3f},format=yuv420p[cu{}];",
                                 frozen_input[i], d, d, fps, i);
            graph += fmt::format("[{}:v]{}{}setsar=1,fps={:.3f},format=yuva420p{}[cf{}];[cu{}][cf{}]overlay=shortest=1,setsar=1,format=yuv420p[{}];",
                                 1 + i, trim, fit, fps, fade, i, i, i, end_label);
        }
        if (!layers.empty()) graph += card_overlay_chains(i, layers, layer_inputs, facts[i].full_range);
        labels += fmt::format("[cv{}]", i);
        if (has_audio) {
            if (facts[i].video && facts[i].own_audio && c.volume > 0.005)
                graph += fmt::format("[{}:a]{}atrim=duration={:.3f},asetpts=PTS-STARTPTS,volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo,apad,atrim=duration={:.3f},asetpts=PTS-STARTPTS[ca{}];",
                                     1 + i, media_io::sound_clock_prefix(media_io::sound_shift_at(facts[i].sound_lead, c.in_offset)), d,
                                     std::clamp(c.volume, 0.0, 2.0), d, i);
            else
                graph += fmt::format("[{}:a]aformat=sample_rates=48000:channel_layouts=stereo[ca{}];", 1 + N + i, i);
            labels += fmt::format("[ca{}]", i);
        }
    }
    graph += has_audio ? fmt::format("{}concat=n={}:v=1:a=1[vout][aout]", labels, plan.size())
                       : fmt::format("{}concat=n={}:v=1:a=0[vout]", labels, plan.size());

    // 15-16: run.
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]"});
    if (has_audio) args.insert(args.end(), {"-map", "[aout]"});
    for (auto& a : export_encoder_args(detect_video_encoder(ffmpeg))) args.push_back(a);
    if (has_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    else args.insert(args.end(), {"-movflags", "+faststart", "-avoid_negative_ts", "make_zero"});
    args.push_back("file:" + fs::absolute(video).string());
    if (has_audio)
        for (std::size_t i = 0; i < N; ++i)
            logger()->info("[InsertCards] 卡{} vol={:.3f} vid={} has_a={} → {}", i, kept[i].volume, facts[i].video, facts[i].own_audio,
                           facts[i].video && facts[i].own_audio && kept[i].volume > 0.005 ? "自带音轨(施加 volume)" : "静音源 anullsrc");
    logger()->info("[AutoZoom] Inserting {} fullscreen card(s) into {:.1f}s video (audio={})", N, C, has_audio);
    auto ran = run_ffmpeg_with_progress(ffmpeg, args, 0, "");
    if (!ran) {
        logger()->warn("[AutoZoom] Insert ffmpeg failed: {}", ran.error().message);
        return std::unexpected(restore(video, moved, ran.error().message == "cancelled" ? "cancelled" : "insert concat failed"));
    }
    std::error_code ec;
    fs::remove(moved, ec);

    // 17: spans and the self-check.
    double T = 0;
    std::vector<std::pair<double, double>> spans = card_spans(plan, kept, T);
    check_card_spans(ffmpeg, video, T, fps, warn);
    return spans;
}

}  // namespace velkaro::exporting
