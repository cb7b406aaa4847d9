// The pieces of cutting cards into a film that every way of doing it shares: which cards
// can go in, what their files are, their place and length on the film's frames, their
// fades, and the chains that make their pictures and sounds.
#include "export/cards/card_pieces.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>

#include <fmt/format.h>

#include "export/cards/card_layers.h"
#include "export/records/export_log.h"
#include "export_options/export_request.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

int even16(double v) {
    long r = std::lround(v);
    if (r < 17) r = 16;
    return static_cast<int>(r & ~1L);
}

// Why a card's file does not decode (its first picture read by FFmpeg), or nothing when it
// does: a card that cannot be read would fail the one run that cuts every card in.
std::optional<std::string> card_decode_failure(const std::string& ffmpeg, const std::string& path) {
    auto in = media_io::ffmpeg_input_arg(path);
    if (!in) return in.error().message;
    auto out = media_io::run_captured(ffmpeg, {"-nostdin", "-v", "error", "-xerror", "-i", *in, "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-"},
                                      media_io::kProbeTimeout, "card-probe");
    if (!out) return std::string("it could not be read in time");
    if (out->exit_code == 0) return std::nullopt;
    const auto cause = media_io::ffmpeg_failure_cause(out->stderr_text());
    return cause.empty() ? std::string("it holds no picture") : cause;
}

}  // namespace

double fact_number(const std::string& s, double fallback) {
    try {
        std::size_t used = 0;
        double d = std::stod(s, &used);
        return std::isfinite(d) ? d : fallback;
    } catch (...) {
        return fallback;
    }
}
std::string card_input_arg(const std::string& path) {
    auto in = media_io::ffmpeg_input_arg(path);
    return in ? *in : "file:" + fs::absolute(path).string();
}

bool is_video_card(const std::string& path) { return export_options::is_video_card_path(path); }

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


std::vector<CardFacts> card_facts(const std::string& ffmpeg, std::vector<InsertCard>& kept) {
    std::vector<CardFacts> facts(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto& c = kept[i];
        if (!is_video_card(c.image_path)) {
            c.duration = std::min(c.duration, 600.0);
            continue;
        }
        facts[i].video = true;
        const auto film = media_io::media_facts(ffmpeg, c.image_path);
        double L = fact_number(film ? film->format_duration : std::string());
        if (L > 0.05) {
            c.in_offset = std::min(std::max(c.in_offset, 0.0), std::max(L - 0.05, 0.0));
            c.duration = std::min(c.duration, std::max(L - c.in_offset, 0.05));
        } else {
            logger()->warn("[AutoZoom] Insert video duration probe failed, using requested {:.1f}s (capped 4h): {}", c.duration, c.image_path);
            c.duration = std::min(c.duration, 14400.0);
        }
        facts[i].own_audio = film && film->has_audio();
        facts[i].full_range = film && film->video() && film->video()->color_range == "pc";
        if (facts[i].own_audio) facts[i].sound_lead = media_io::sound_lead(film);
    }
    return facts;
}

double film_fps(const media_io::MediaFactsPtr& facts) {
    const std::string rate = facts && facts->video() ? facts->video()->r_frame_rate : std::string();
    auto slash = rate.find('/');
    double num = fact_number(rate.substr(0, slash), 30), den = slash == std::string::npos ? 1 : fact_number(rate.substr(slash + 1), 1);
    return num > 0 && den > 0 ? std::clamp(num / den, 10.0, 120.0) : 30;
}

void cards_on_frames(std::vector<InsertCard>& kept, const std::vector<CardFacts>& facts, double fps) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto& c = kept[i];
        c.time = std::round(std::max(c.time, 0.0) * fps) / fps;
        const double frames = facts[i].video ? std::floor(c.duration * fps + 1e-6) : std::round(c.duration * fps);
        c.duration = std::max(frames, 1.0) / fps;
    }
}

double frames_length(double P, double fps) {
    const double n = std::round(P * fps);
    return n > 0 && std::abs(P * fps - n) < 0.01 ? n / fps : P;
}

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

void check_card_spans(const std::string& ffmpeg, const std::string& video, double T, double fps,
                      const std::function<void(const std::string&)>& warn) {
    auto R = media_io::stream_duration(media_io::media_facts(ffmpeg, video), "v:0").value_or(0);
    if (R > 0 && T > R + std::max(3 / fps, 0.2))
    {
        logger()->error("[InsertCards] after the cards the picture lasts {:.2f}s where the cards make {:.2f}s: a card was not drawn", R, T);
        if (warn) warn(fmt::format("an insert card may be missing: the film runs {:.2f}s where its cards make {:.2f}s", R, T));
    } else if (R <= T + 0.5)
        logger()->info("[InsertCards] check: picture {:.2f}s / cards span {:.2f}s", R, T);
    else
        logger()->error("[InsertCards] after the cards the picture lasts {:.2f}s, longer than the cards span of {:.2f}s by {:.2f}s: the extra is still frames; check the cards' sound lengths", R, T, R - T);
}

std::string card_picture_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, const Fade& fade, const CardChainInputs& in,
                               std::uint32_t W, std::uint32_t H, double fps, std::uint32_t guide_mode, bool guide_steps,
                               std::optional<std::pair<long, long>> frames) {
    std::string graph;
    const double d = c.duration;
    const std::string trim = facts.video ? fmt::format("trim=duration={:.3f},setpts=PTS-STARTPTS,", d) : "";
    std::string fit = card_fit_filter(c, W, H, fmt::format("fit{}_", i));
    if (auto guided = guide_fit_filter(c, W, H, guide_mode, guide_steps)) {
        fit = *guided;
    } else if (c.guide) {
        logger()->warn("[InsertCards] card {} asks for the guide panel, but this output ({}×{}) has no guide layout: drawn full frame", i, W, H);
    }
    const std::string end_label = in.layers.empty() ? fmt::format("cv{}", i) : fmt::format("cvb{}", i);
    // Exactly its length in frames at the film's rate: the fitted picture's last frame is
    // held on (an overlay in the fit leaves it without a length, and the rate change would
    // drop it) and cut at the card's end.
    const std::string rate = fmt::format("tpad=stop_mode=clone:stop_duration={0:.6f},fps={1:.3f},trim=duration={0:.6f}", d, fps);
    // Only those frames, at their own times, before anything is drawn over them.
    const std::string only = frames ? fmt::format(",trim=start_frame={}:end_frame={}", frames->first, frames->second) : "";
    if (!fade.in && !fade.out) {
        graph += fmt::format("[{}:v]{}{}setsar=1,{}{},format=yuv420p[{}];", in.source, trim, fit, rate, only, end_label);
    } else {
        std::string f;
        if (fade.in) f += fmt::format(",fade=t=in:st=0:d={:.2f}:alpha=1", fade.fd);
        if (fade.out) f += fmt::format(",fade=t=out:st={:.2f}:d={:.2f}:alpha=1", std::max(d - fade.fd, 0.0), fade.fd);
        graph += fmt::format("[{}:v]trim=end_frame=1,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={:.3f},trim=duration={:.3f},setpts=PTS-STARTPTS,setsar=1,fps={:.3f}{},format=yuv420p[cu{}];",
                             in.frozen, d, d, fps, only, i);
        graph += fmt::format("[{}:v]{}{}setsar=1,{}{},format=yuva420p{}[cf{}];[cu{}][cf{}]overlay=shortest=1,setsar=1,format=yuv420p[{}];",
                             in.source, trim, fit, rate, only, f, i, i, i, end_label);
    }
    if (!in.layers.empty()) graph += card_overlay_chains(i, in.layers, in.layer_inputs, facts.full_range);
    return graph;
}

std::vector<std::string> card_source_args(const InsertCard& c, const CardFacts& facts) {
    if (!facts.video) return {"-loop", "1", "-t", fmt::format("{:.3f}", c.duration), "-i", card_input_arg(c.image_path)};
    std::vector<std::string> a;
    if (c.in_offset > 0.001) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", c.in_offset)});
    a.insert(a.end(), {"-t", fmt::format("{:.3f}", c.duration + 0.5), "-i", card_input_arg(c.image_path)});
    return a;
}

double frozen_at(const InsertCard& c, double P, double fps) { return std::min(std::max(c.time, 0.0), std::max(P - 3 / fps, 0.0)); }

std::string card_sound_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, int source, int silence) {
    if (facts.video && facts.own_audio && c.volume > 0.005)
        return fmt::format("[{}:a]{}atrim=duration={:.3f},asetpts=PTS-STARTPTS,volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo,apad,atrim=duration={:.3f},asetpts=PTS-STARTPTS[ca{}];",
                           source, media_io::sound_clock_prefix(media_io::sound_shift_at(facts.sound_lead, c.in_offset)), c.duration,
                           std::clamp(c.volume, 0.0, 2.0), c.duration, i);
    return fmt::format("[{}:a]aformat=sample_rates=48000:channel_layouts=stereo[ca{}];", silence, i);
}

std::string card_file_version(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(path, ec);
    if (ec) return {};
    return fmt::format("{}\n{}\n{}", path, size, time.time_since_epoch().count());
}

std::vector<InsertCard> keep_cards(const std::string& ffmpeg, std::vector<InsertCard>& cards, const std::function<void(const std::string&)>& warn,
                                   const std::vector<std::string>& readable) {
    // Each card's file read at once, but those already found readable as they are now.
    std::vector<bool> there;
    std::vector<std::future<std::optional<std::string>>> checks;
    for (const auto& c : cards) {
        std::error_code ec;
        there.push_back(fs::is_regular_file(c.image_path, ec) && c.duration > 0.05);
        const bool read = there.back() && std::find(readable.begin(), readable.end(), card_file_version(c.image_path)) == readable.end();
        checks.push_back(std::async(read ? std::launch::async : std::launch::deferred, [&ffmpeg, path = c.image_path, read] {
            return read ? card_decode_failure(ffmpeg, path) : std::nullopt;
        }));
    }
    std::vector<InsertCard> kept;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto& c = cards[i];
        const auto bad = checks[i].get();
        if (!there[i]) {
            logger()->error("[InsertCards] the card's file is missing or has no length, so the card is left out of the film: {}", c.image_path);
            if (warn) warn(fmt::format("an insert card was NOT added (its file is missing or it has no length): {}", c.image_path));
        } else if (bad) {
            logger()->error("[InsertCards] card {} does not decode, left out: {}", c.image_path, *bad);
            if (warn) warn(fmt::format("an insert card was NOT added (its file is not a picture or video that can be read: {}): {}", *bad, c.image_path));
        } else {
            kept.push_back(std::move(c));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const InsertCard& a, const InsertCard& b) { return a.time < b.time; });
    return kept;
}

}  // namespace velkaro::exporting
