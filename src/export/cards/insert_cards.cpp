// Inserting full-screen cards into a finished film in one FFmpeg pass: the pieces planned,
// fitted and faded.
#include "export/cards/insert_cards.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "export/cards/card_layers.h"
#include "export/cards/join.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/records/ffmpeg_run.h"
#include "export/render/pipeline_args.h"
#include "export_options/export_request.h"
#include "global_mux/global_mux.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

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

Result<std::string> claim_beside_film(const std::string& film, const std::string& suffix) {
    const fs::path wanted(beside_film(film, suffix));
    const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
    for (int n = 0; n < 1000; ++n) {
        const fs::path p = n == 0 ? wanted : wanted.parent_path() / fmt::format("{}_{}{}", stem, n, ext);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return p.string();
        }
        if (errno != EEXIST) return fail("cannot create {}: {}", p.string(), std::strerror(errno));
    }
    return fail("no free name for {}", wanted.string());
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

namespace {

// What the probes tell of a card.
struct CardFacts {
    bool video = false, own_audio = false, full_range = false;
    double sound_lead = 0;  // its sound's start after its first frame
};

// The cards' kinds and lengths from their files; a picture card is held 10 minutes at
// the most, a video card no longer than what it has after its in-point.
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
        double L = to_number(film ? film->format_duration : std::string());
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

// The film's nominal frame rate (10 to 120; 30 when it cannot be read): the rate its frames
// are made at, never their average over a length that is not whole frames.
double film_fps(const media_io::MediaFactsPtr& facts) {
    const std::string rate = facts && facts->video() ? facts->video()->r_frame_rate : std::string();
    auto slash = rate.find('/');
    double num = to_number(rate.substr(0, slash), 30), den = slash == std::string::npos ? 1 : to_number(rate.substr(slash + 1), 1);
    return num > 0 && den > 0 ? std::clamp(num / den, 10.0, 120.0) : 30;
}

// Each card's place and length on whole frames of the film: a card between two frames, or
// a part of a frame long, would leave the picture and the sound after it a part of a frame
// apart. A video card is never made longer than its clip holds.
void cards_on_frames(std::vector<InsertCard>& kept, const std::vector<CardFacts>& facts, double fps) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto& c = kept[i];
        c.time = std::round(std::max(c.time, 0.0) * fps) / fps;
        const double frames = facts[i].video ? std::floor(c.duration * fps + 1e-6) : std::round(c.duration * fps);
        c.duration = std::max(frames, 1.0) / fps;
    }
}

// A length of a film's picture at `fps` as its whole frames, when it is that to within a
// hundredth of a frame.
double frames_length(double P, double fps) {
    const double n = std::round(P * fps);
    return n > 0 && std::abs(P * fps - n) < 0.01 ? n / fps : P;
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

// One card's picture chain, from its source input to "[cv{i}]": fitted, faded in from
// and out to the film's frame at its cut (input `frozen`), its layers over it.
struct CardChainInputs {
    int source = 0, frozen = -1;
    std::vector<const CardOverlay*> layers;
    std::vector<int> layer_inputs;
};
std::string card_picture_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, const Fade& fade, const CardChainInputs& in,
                               std::uint32_t W, std::uint32_t H, double fps, std::uint32_t guide_mode, bool guide_steps) {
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
    if (!fade.in && !fade.out) {
        graph += fmt::format("[{}:v]{}{}setsar=1,{},format=yuv420p[{}];", in.source, trim, fit, rate, end_label);
    } else {
        std::string f;
        if (fade.in) f += fmt::format(",fade=t=in:st=0:d={:.2f}:alpha=1", fade.fd);
        if (fade.out) f += fmt::format(",fade=t=out:st={:.2f}:d={:.2f}:alpha=1", std::max(d - fade.fd, 0.0), fade.fd);
        graph += fmt::format("[{}:v]trim=end_frame=1,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration={:.3f},trim=duration={:.3f},setpts=PTS-STARTPTS,setsar=1,fps={:.3f},format=yuv420p[cu{}];",
                             in.frozen, d, d, fps, i);
        graph += fmt::format("[{}:v]{}{}setsar=1,{},format=yuva420p{}[cf{}];[cu{}][cf{}]overlay=shortest=1,setsar=1,format=yuv420p[{}];",
                             in.source, trim, fit, rate, f, i, i, i, end_label);
    }
    if (!in.layers.empty()) graph += card_overlay_chains(i, in.layers, in.layer_inputs, facts.full_range);
    return graph;
}

// A card's own input: a picture held for its length, or its clip from its in-point.
std::vector<std::string> card_source_args(const InsertCard& c, const CardFacts& facts) {
    if (!facts.video) return {"-loop", "1", "-t", fmt::format("{:.3f}", c.duration), "-i", input_arg(c.image_path)};
    std::vector<std::string> a;
    if (c.in_offset > 0.001) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", c.in_offset)});
    a.insert(a.end(), {"-t", fmt::format("{:.3f}", c.duration + 0.5), "-i", input_arg(c.image_path)});
    return a;
}

// Where the film is frozen for a card's fades: its frame at the cut, kept off the very end.
double frozen_at(const InsertCard& c, double P, double fps) { return std::min(std::max(c.time, 0.0), std::max(P - 3 / fps, 0.0)); }

// A card's sound chain to "[ca{i}]": its clip's own sound at its volume, else silence
// (input `silence`).
std::string card_sound_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, int source, int silence) {
    if (facts.video && facts.own_audio && c.volume > 0.005)
        return fmt::format("[{}:a]{}atrim=duration={:.3f},asetpts=PTS-STARTPTS,volume={:.3f},aformat=sample_rates=48000:channel_layouts=stereo,apad,atrim=duration={:.3f},asetpts=PTS-STARTPTS[ca{}];",
                           source, media_io::sound_clock_prefix(media_io::sound_shift_at(facts.sound_lead, c.in_offset)), c.duration,
                           std::clamp(c.volume, 0.0, 2.0), c.duration, i);
    return fmt::format("[{}:a]aformat=sample_rates=48000:channel_layouts=stereo[ca{}];", silence, i);
}

}  // namespace

// ---- Cards joined to the film by stream copy ----
//
// A film the frame pipeline encoded (H.264 without reordered frames) keeps its picture:
// each card is encoded alone with the pipeline's encoder settings, a film stretch that
// does not start on a key frame has its head (up to the next key frame) encoded the same
// way, and the concat demuxer lays copied stretches and encoded clips end to end, cut on
// frames exactly as the filter graph cuts them. Only the sound is mixed again. Any film
// this does not fit (another codec, B-frames, clips whose parameter sets differ from the
// film's) goes through the one-graph re-encode.

std::string picture_headers(const std::string& ffmpeg, const std::string& file) {
    auto facts = media_io::media_facts(ffmpeg, file);
    const auto* v = facts ? facts->video() : nullptr;
    if (!v || v->extradata_hash.empty()) return {};
    return v->id + " " + v->extradata_hash;
}

// The picture's packets in order (no reordering: presentation order is decode order).
std::vector<FilmPacket> probe_packets(const std::string& ffmpeg, const std::string& file) {
    std::vector<FilmPacket> out;
    auto packets = media_io::media_packets(ffmpeg, file, {}, std::chrono::minutes(5));
    if (!packets) return out;
    for (const auto& p : *packets) {
        if (!p.pts_time) return {};
        out.push_back({*p.pts_time, p.key()});
    }
    for (std::size_t i = 1; i < out.size(); ++i)
        if (!(out[i].pts > out[i - 1].pts)) return {};  // reordered or unreadable: not for copying
    return out;
}

std::optional<CopyFilm> copy_joinable_film(const std::string& ffmpeg, const std::string& film, std::uint32_t W, std::uint32_t H,
                                           double fps) {
    if (W % 2 || H % 2 || std::abs(fps - std::round(fps)) > 0.01) return std::nullopt;
    // The packets and parameter sets are asked beside the stream's kind (used when it fits).
    auto packets = std::async(std::launch::async, [&] { return probe_packets(ffmpeg, film); });
    auto headers = std::async(std::launch::async, [&] { return picture_headers(ffmpeg, film); });
    auto facts = media_io::media_facts(ffmpeg, film);
    const auto* v = facts ? facts->video() : nullptr;
    if (!v || v->index != 0 || v->id != "0x1" || v->codec != "h264" || v->has_b_frames != 0 || v->pix_fmt != "yuv420p") return std::nullopt;
    CopyFilm c{film, W, H, static_cast<std::uint32_t>(std::lround(fps)), packets.get(), headers.get()};
    if (c.packets.empty() || !c.packets.front().key || c.headers.empty()) return std::nullopt;
    return c;
}

Result<std::string> concat_list_text(const std::vector<JoinEntry>& entries) {
    std::string text = "ffconcat version 1.0\nstream\nexact_stream_id 1\n";
    for (const auto& e : entries) {
        auto line = concat_list_line(fs::absolute(e.path).string());
        if (!line) return std::unexpected(line.error());
        text += *line;
        if (e.inpoint) text += fmt::format("inpoint {:.6f}\n", *e.inpoint);
        if (e.outpoint) text += fmt::format("outpoint {:.6f}\n", *e.outpoint);
        if (e.duration) text += fmt::format("duration {:.6f}\n", *e.duration);
    }
    return text;
}

namespace {

// The film fits the cards' copy path (unless VELKARO_CARDS_BY_COPY=0).
std::optional<CopyFilm> copy_film(const std::string& ffmpeg, const std::string& film, std::uint32_t W, std::uint32_t H, double fps) {
    if (!env_switch("VELKARO_CARDS_BY_COPY", true)) return std::nullopt;
    return copy_joinable_film(ffmpeg, film, W, H, fps);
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

// The cards that can go in (their files there and readable, a length of their own), in
// time order; those left out are told through `warn`, each by its file.
std::vector<InsertCard> keep_cards(const std::string& ffmpeg, std::vector<InsertCard>& cards, const std::function<void(const std::string&)>& warn) {
    std::vector<InsertCard> kept;
    for (auto& c : cards) {
        std::error_code ec;
        if (!fs::is_regular_file(c.image_path, ec) || !(c.duration > 0.05)) {
            logger()->error("[InsertCards] the card's file is missing or has no length, so the card is left out of the film: {}", c.image_path);
            if (warn) warn(fmt::format("an insert card was NOT added (its file is missing or it has no length): {}", c.image_path));
        } else if (auto bad = card_decode_failure(ffmpeg, c.image_path)) {
            logger()->error("[InsertCards] card {} does not decode, left out: {}", c.image_path, *bad);
            if (warn) warn(fmt::format("an insert card was NOT added (its file is not a picture or video that can be read: {}): {}", *bad, c.image_path));
        } else {
            kept.push_back(std::move(c));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const InsertCard& a, const InsertCard& b) { return a.time < b.time; });
    return kept;
}

// The run that makes the new film's sound from the film's (input argument `film_in`,
// moved onto its picture's clock by `film_clock`): film stretches and each card's own
// sound or silence, into `out`: FLAC when it is finished afterwards, else AAC in MP4.
std::vector<std::string> cards_sound_args(const std::string& film_in, const std::vector<InsertCard>& kept,
                                          const std::vector<CardFacts>& facts, const std::vector<CardPlanPiece>& plan,
                                          const std::string& film_clock, bool lossless, const std::string& out) {
    const std::size_t N = kept.size();
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", film_in};
    std::vector<int> card_input(N, -1), silence(N, -1);
    int next = 1;
    for (std::size_t i = 0; i < N; ++i)
        if (facts[i].video && facts[i].own_audio && kept[i].volume > 0.005) {
            auto src = card_source_args(kept[i], facts[i]);
            args.insert(args.end(), src.begin(), src.end());
            card_input[i] = next++;
        }
    for (std::size_t i = 0; i < N; ++i) {
        args.insert(args.end(), {"-f", "lavfi", "-t", fmt::format("{:.6f}", kept[i].duration), "-i", "anullsrc=r=48000:cl=stereo"});
        silence[i] = next++;
    }
    std::string graph, labels;
    int m = 0;
    for (const auto& piece : plan) {
        if (!piece.is_card) {
            graph += fmt::format("[0:a]{}atrim=start={:.6f}:end={:.6f},asetpts=PTS-STARTPTS,aformat=sample_rates=48000:channel_layouts=stereo[ma{}];",
                                 film_clock, piece.start, piece.end, m);
            labels += fmt::format("[ma{}]", m++);
            continue;
        }
        const std::size_t i = piece.card;
        graph += card_sound_chain(i, kept[i], facts[i], card_input[i], silence[i]);
        labels += fmt::format("[ca{}]", i);
    }
    graph += fmt::format("{}concat=n={}:v=0:a=1[aout]", labels, plan.size());
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[aout]"});
    if (lossless) args.insert(args.end(), {"-c:a", "flac", "-sample_fmt", "s16", "-compression_level", "0", "-f", "flac"});
    else args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-f", "mp4"});
    args.push_back(out);
    return args;
}

// The cards' sound run named apart from its film and its output: two runs with the same
// key make the same sound of the same film sound.
std::vector<std::string> cards_sound_key(const std::vector<InsertCard>& kept, const std::vector<CardFacts>& facts,
                                         const std::vector<CardPlanPiece>& plan, const std::string& film_clock) {
    return cards_sound_args("film", kept, facts, plan, film_clock, true, "out");
}

// The cards' sound run, then its finish into `finished`: true when both were made, false
// when the finish failed (but for a cancel).
Result<bool> cut_and_finish(const std::string& ffmpeg, const std::vector<std::string>& args, const CardSoundFinish& finish,
                            const std::string& sound, const std::string& finished, const std::vector<std::pair<double, double>>& spans,
                            double T, const ExportContext* context) {
    auto cut = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, context);
    if (!cut) return std::unexpected(cut.error());
    auto mixed = finish.make(sound, finished, spans, T);
    if (mixed) return true;
    if (mixed.error().message == "cancelled") return std::unexpected(mixed.error());
    logger()->warn("[InsertCards] the film's sound was not made with the cards; it is made after them: {}", mixed.error().message);
    return false;
}

}  // namespace

std::shared_ptr<ReadyCardSound> start_card_sound(const std::string& ffmpeg, const std::string& sound, std::vector<InsertCard> cards,
                                                 double picture, double fps, CardSoundFinish finish, const std::string& film,
                                                 const ExportContext* context) {
    auto kept = keep_cards(ffmpeg, cards, {});
    if (kept.empty() || !finish.make) return nullptr;
    std::vector<CardFacts> facts = card_facts(ffmpeg, kept);
    cards_on_frames(kept, facts, fps);
    picture = frames_length(picture, fps);
    for (auto& c : kept)
        if (c.at_end) c.time = picture;
    reorder_cards_by_time(kept, facts);
    const auto plan = plan_card_pieces(kept, picture, fps);
    // The joined film's sound starts with its picture.
    const std::string film_clock = media_io::sound_clock_prefix(media_io::sound_shift_at(0, 0));
    auto ready = std::make_shared<ReadyCardSound>();
    ready->key = cards_sound_key(kept, facts, plan, film_clock);
    ready->spans = card_spans(plan, kept, ready->length);
    ready->sound = beside_film(film, "_ready_cards_sound.flac");
    ready->finished = beside_film(film, "_ready_film_sound.m4a");
    auto in = media_io::ffmpeg_input_arg(sound);
    if (!in) return nullptr;
    auto args = cards_sound_args(*in, kept, facts, plan, film_clock, true, "file:" + fs::absolute(ready->sound).string());
    ready->made = std::async(std::launch::async, [ffmpeg, args = std::move(args), finish = std::move(finish), r = ready.get(), context] {
                      return cut_and_finish(ffmpeg, args, finish, r->sound, r->finished, r->spans, r->length, context);
                  }).share();
    return ready;
}

namespace {

using CardSpans = std::vector<std::pair<double, double>>;

// Files made beside the film for one insertion, removed when it ends, however it ends.
struct TempFilesCleanup {
    std::vector<std::string>& files;
    ~TempFilesCleanup() { remove_temp_files(files); }
};

// What the probes tell of the film moved aside for the cards.
struct MainFilm {
    std::uint32_t W = 0, H = 0;
    double fps = 30;
    double C = 0;  // the container's length
    double P = 0;  // the picture's length, on whole frames
    bool has_audio = false;
    // The film's sound on its picture's clock before it is cut at the cards.
    std::string film_clock;
};

// Step 5: the main film, read from its facts; the error says which fact is missing.
std::expected<MainFilm, std::string> main_film(const std::string& ffmpeg, const std::string& moved) {
    auto facts = media_io::media_facts(ffmpeg, moved);
    const auto* v = facts ? facts->video() : nullptr;
    const std::string size = v && v->width && v->height ? fmt::format("{},{}", *v->width, *v->height) : std::string();
    const std::string format_duration = facts ? facts->format_duration : std::string();
    const std::string audio = facts && facts->has_audio() ? "audio" : "";
    const std::string picture_duration = v ? v->duration : std::string();
    const double fps = film_fps(facts), lead = media_io::sound_lead(facts);
    MainFilm film;
    film.fps = fps;
    auto comma = size.find(',');
    film.W = comma == std::string::npos ? 0 : to_u32(size.substr(0, comma));
    film.H = comma == std::string::npos ? 0 : to_u32(size.substr(comma + 1));
    if (film.W == 0 || film.H == 0) return std::unexpected(std::string("insert: probe main video failed"));
    film.C = to_number(format_duration);
    if (!(film.C > 0)) return std::unexpected(std::string("insert: probe main duration failed"));
    film.has_audio = !audio.empty();
    film.film_clock = film.has_audio ? media_io::sound_clock_prefix(media_io::sound_shift_at(lead, 0)) : std::string();
    const double V = to_number(picture_duration);
    film.P = frames_length(V > 0 ? std::min(V, film.C) : film.C, fps);
    return film;
}

// What the steps of one insertion share: the film moved aside and what its probes told,
// the cards kept (in time order, on the film's frames) with their facts, layers, pieces
// and fades, and when their encoding began.
struct CardRun {
    const std::string& ffmpeg;
    const std::string& video;
    const std::function<void(const std::string&)>& warn;
    const ExportContext* ctx;  // the export's (its cancel, encoder and settings)
    std::string moved;
    MainFilm film;
    std::vector<InsertCard> kept;
    std::vector<CardFacts> facts;
    std::vector<CardOverlay> overlays;
    std::uint32_t guide_mode = 0;
    bool guide_steps = false;
    std::vector<CardPlanPiece> plan;
    std::vector<Fade> fades;
    std::chrono::steady_clock::time_point t_start;

    // Card i's layers and their inputs (numbered from `first`).
    CardChainInputs chain_inputs(std::size_t i, int source, int frozen, int first) const {
        CardChainInputs in{source, frozen, {}, {}};
        for (std::size_t k = 0; k < overlays.size(); ++k)
            if (overlays[k].card == i) {
                in.layers.push_back(&overlays[k]);
                in.layer_inputs.push_back(first++);
            }
        return in;
    }
    // The inputs of card i's layers, appended to `args`.
    void layer_args(std::size_t i, std::vector<std::string>& args) const {
        for (const auto& o : overlays)
            if (o.card == i)
                args.insert(args.end(), {"-loop", "1", "-framerate", fmt::format("{:.3f}", film.fps), "-t",
                                         fmt::format("{:.3f}", kept[o.card].duration + 0.1), "-i", input_arg(o.path)});
    }
    // The film's frames at card i's cut, which its fades start from and end on.
    std::vector<std::string> frozen_args(std::size_t i) const {
        return std::vector<std::string>{"-ss", fmt::format("{:.3f}", frozen_at(kept[i], film.P, film.fps)), "-t",
                                        fmt::format("{:.3f}", 3 / film.fps), "-i", input_arg(moved)};
    }
    double seconds_since() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count(); }
    // The film is there: the moved original goes, the time is told, and the cards' spans
    // are worked out and checked against the film.
    Result<CardSpans> finished(fmt::format_string<double> done) const {
        std::error_code ec;
        fs::remove(moved, ec);
        logger()->info(done, seconds_since());
        double T = 0;
        CardSpans spans = card_spans(plan, kept, T);
        check_card_spans(ffmpeg, video, T, film.fps, warn);
        return spans;
    }
};

// A clip the copy join encodes alone, and the FFmpeg arguments that make it.
struct Clip {
    std::string path;
    std::vector<std::string> args;
};
// The copy join's clips and the concat list's entries, in the new film's order.
struct CopyJoinPlan {
    std::vector<Clip> clips;
    std::vector<JoinEntry> entries;
};

// Card i encoded alone (with `enc`) into `path`, exactly its frames: the sound under it is
// cut to that length.
Clip card_clip(const CardRun& run, std::size_t i, const std::vector<std::string>& enc, std::string path) {
    const auto& kept = run.kept;
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error"};
    auto src = card_source_args(kept[i], run.facts[i]);
    args.insert(args.end(), src.begin(), src.end());
    int next = 1, frozen = -1;
    if (run.fades[i].in || run.fades[i].out) {
        auto fz = run.frozen_args(i);
        args.insert(args.end(), fz.begin(), fz.end());
        frozen = next++;
    }
    run.layer_args(i, args);
    std::string graph = card_picture_chain(i, kept[i], run.facts[i], run.fades[i], run.chain_inputs(i, 0, frozen, next), run.film.W,
                                           run.film.H, run.film.fps, run.guide_mode, run.guide_steps);
    graph += fmt::format("[cv{}]setsar=0[clip]", i);
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[clip]", "-frames:v",
                             fmt::format("{}", std::max(1L, std::lround(kept[i].duration * run.film.fps))), "-color_range", "tv"});
    args.insert(args.end(), enc.begin(), enc.end());
    Clip c{std::move(path), std::move(args)};
    c.args.push_back("file:" + fs::absolute(c.path).string());
    return c;
}

// The copy join's pieces: each card, and the head of each film stretch that does not start
// on a key frame, encoded alone with `enc`; the rest of each stretch copied from the film.
CopyJoinPlan plan_copy_join(const CardRun& run, const CopyFilm& film, const std::vector<std::string>& enc) {
    const auto& pk = film.packets;
    const double P = run.film.P;
    // Frames are chosen as the trim filter chooses them (at or after a time, to the
    // printed microsecond); seeks and out-points keep a quarter frame's margin.
    const double eps = 0.25 / film.fps;
    auto first_at = [&](double t) {
        return static_cast<std::size_t>(std::lower_bound(pk.begin(), pk.end(), t - 1e-6, [](const FilmPacket& p, double v) { return p.pts < v; }) -
                                        pk.begin());
    };
    CopyJoinPlan out;
    auto& clips = out.clips;
    auto& entries = out.entries;
    auto clip_path = [&](const std::string& what) { return beside_film(run.video, fmt::format("_{}_{}.mp4", what, clips.size())); };
    for (const auto& piece : run.plan) {
        if (piece.is_card) {
            Clip c = card_clip(run, piece.card, enc, clip_path("card"));
            entries.push_back({c.path, std::nullopt, std::nullopt, std::nullopt});
            clips.push_back(std::move(c));
            continue;
        }
        // Film frames [a, b): those at or after the stretch's start, before its end.
        const std::size_t a = piece.start <= 0 ? 0 : first_at(piece.start), b = piece.end >= P ? pk.size() : first_at(piece.end);
        if (a >= b) continue;
        std::size_t k = a;
        while (k < b && !pk[k].key) ++k;
        if (k > a) {
            // The head up to the next key frame (or the whole stretch) encoded anew.
            std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-ss", fmt::format("{:.6f}", std::max(pk[a].pts - eps, 0.0)),
                                             "-i", input_arg(run.moved), "-map", "0:v:0", "-frames:v", fmt::format("{}", k - a), "-vf",
                                             "setsar=0", "-color_range", "tv"};
            args.insert(args.end(), enc.begin(), enc.end());
            Clip c{clip_path("head"), std::move(args)};
            c.args.push_back("file:" + fs::absolute(c.path).string());
            entries.push_back({c.path, std::nullopt, std::nullopt, std::nullopt});
            clips.push_back(std::move(c));
        }
        if (k < b) {
            // Each stretch starts at its own first frame, as the graph's setpts=PTS-STARTPTS.
            // It lasts its frames: the film's own length (its sound's, when that runs a
            // little longer) would start what follows off the frame grid.
            JoinEntry e{run.moved, pk[k].pts, std::nullopt, std::nullopt};
            if (b < pk.size()) e.outpoint = pk[b].pts - eps;
            e.duration = (b < pk.size() ? pk[b].pts : pk.back().pts + 1.0 / film.fps) - pk[k].pts;
            entries.push_back(e);
        }
    }
    return out;
}

// The new film's sound for the copy join and the job that makes it.
struct CopyJoinSound {
    bool finishing = false;  // the film's sound is finished from it (kept lossless for that)
    std::string sound_file, finished_sound;
    // Written by the sound job, read after it is joined: whether the sound was finished
    // and the file the join lays under the picture.
    bool sound_finished = false;
    std::string joined_sound;
    std::future<Result<void>> job;  // last, so that it is waited for before the rest goes
};

// The new film's sound is made beside the clips (it needs none of them), then copied.
// When the film's sound is finished from it, it is kept lossless (FLAC) for that instead
// of being encoded twice; the join encodes it should the finish fail. Its files are added
// to `made`.
void start_copy_join_sound(const CardRun& run, CardSoundFinish* finish_sound, std::vector<std::string>& made, CopyJoinSound& sound) {
    const auto& video = run.video;
    sound.finishing = run.film.has_audio && finish_sound && finish_sound->make;
    sound.sound_file = beside_film(video, sound.finishing ? "_cards_sound.flac" : "_cards_sound.m4a");
    sound.finished_sound = beside_film(video, "_film_sound.m4a");
    sound.joined_sound = sound.sound_file;
    if (!run.film.has_audio) return;
    made.push_back(sound.sound_file);
    auto args = cards_sound_args(input_arg(run.moved), run.kept, run.facts, run.plan, run.film.film_clock, sound.finishing,
                                 "file:" + fs::absolute(sound.sound_file).string());
    if (!sound.finishing) {
        sound.job = std::async(std::launch::async, [&ffmpeg = run.ffmpeg, ctx = run.ctx, args] {
            return run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, ctx);
        });
        return;
    }
    // The film's sound is finished from the cards' sound beside the clips; the sound made
    // ahead is taken when it is this run's of this film's sound.
    made.push_back(sound.finished_sound);
    double T = 0;
    auto spans = card_spans(run.plan, run.kept, T);
    const auto ahead = finish_sound->ready;
    const bool take = ahead && ahead->key == cards_sound_key(run.kept, run.facts, run.plan, run.film.film_clock) && ahead->spans == spans &&
                      ahead->length == T;
    if (ahead) logger()->info("[InsertCards] the film's sound made ahead {}", take ? "fits" : "does not fit; made again here");
    sound.job = std::async(std::launch::async, [&ffmpeg = run.ffmpeg, ctx = run.ctx, &sound, finish_sound, args, spans = std::move(spans), T,
                                                take, ahead]() -> Result<void> {
        if (take) {
            auto got = ahead->made.get();
            if (!got && got.error().message == "cancelled") return std::unexpected(got.error());
            if (got && *got) {
                sound.sound_finished = true;
                sound.joined_sound = ahead->finished;
                return {};
            }
        }
        auto got = cut_and_finish(ffmpeg, args, *finish_sound, sound.sound_file, sound.finished_sound, spans, T, ctx);
        if (!got) return std::unexpected(got.error());
        sound.sound_finished = *got;
        if (sound.sound_finished) sound.joined_sound = sound.finished_sound;
        return {};
    });
}

// The clips encoded at once, four at a time; each one's outcome (none when it was not run).
std::vector<std::optional<Result<void>>> encode_clips(const std::string& ffmpeg, const std::vector<Clip>& clips,
                                                      const ExportContext* ctx) {
    std::vector<std::optional<Result<void>>> ran_clips(clips.size());
    std::atomic<std::size_t> next{0};
    auto encode = [&] {
        for (std::size_t j; (j = next.fetch_add(1)) < clips.size();) ran_clips[j] = run_ffmpeg_with_progress(ffmpeg, clips[j].args, 0, "", {}, ctx);
    };
    std::vector<std::future<void>> workers;
    for (std::size_t w = 0; w < std::min<std::size_t>(4, clips.size()); ++w) workers.push_back(std::async(std::launch::async, encode));
    for (auto& w : workers) w.get();
    return ran_clips;
}

// Whether the sound and every clip were made, and whether one of them was cancelled; the
// sound's job is waited for.
struct ClipsOutcome {
    bool made_all = true, cancelled = false;
};
ClipsOutcome clips_outcome(CopyJoinSound& sound, const std::vector<std::optional<Result<void>>>& ran_clips) {
    ClipsOutcome out;
    if (sound.job.valid()) {
        auto got = sound.job.get();
        if (!got) {
            out.made_all = false;
            out.cancelled = got.error().message == "cancelled";
            logger()->warn("[InsertCards] the sound after the cards was not made: {}", got.error().message);
        }
    }
    for (auto& got : ran_clips) {
        if (got && *got) continue;
        out.made_all = false;
        const std::string why = got ? got->error().message : "not run";
        out.cancelled = out.cancelled || why == "cancelled";
        logger()->warn("[InsertCards] a card clip could not be encoded: {}", why);
    }
    return out;
}

// Every clip's parameter sets are the film's (a clip that differs cannot be copied in).
bool clips_share_headers(const std::string& ffmpeg, const std::vector<Clip>& clips, const std::string& headers) {
    for (const auto& clip : clips) {
        const auto h = picture_headers(ffmpeg, clip.path);
        if (h != headers) {
            logger()->info("[InsertCards] Clip {} has other parameter sets than the film ({} / {}): the whole film is re-encoded", clip.path, h, headers);
            return false;
        }
    }
    return true;
}

// The concat list written and the film joined from it by stream copy, under its sound;
// nothing when the join failed and the film is to be re-encoded.
std::optional<Result<CardSpans>> join_by_copy(const CardRun& run, const std::string& list_text, const CopyJoinSound& sound,
                                              std::size_t clip_count, std::vector<std::string>& made, CardSoundFinish* finish_sound) {
    const auto& video = run.video;
    const bool has_audio = run.film.has_audio;
    const std::string list = beside_film(video, "_cards.ffconcat");
    made.push_back(list);
    {
        std::ofstream f(list, std::ios::binary | std::ios::trunc);
        f << list_text;
        f.close();
        if (!f) return std::unexpected(restore(video, run.moved, "insert: could not write the concat list " + list));
    }
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-protocol_whitelist", "file",
                                     "-i", "file:" + fs::absolute(list).string()};
    if (has_audio) {
        args.insert(args.end(), {"-i", "file:" + fs::absolute(sound.joined_sound).string(), "-map",
                                 "0:v:0", "-map", "1:a:0", "-c", "copy"});
        if (sound.finishing && !sound.sound_finished) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    } else
        args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
    args.insert(args.end(), {"-movflags", "+faststart", "file:" + fs::absolute(video).string()});
    logger()->info("[AutoZoom] Inserting {} fullscreen card(s) into {:.1f}s video by stream copy ({} encoded clip(s), audio={})",
                   run.kept.size(), run.film.C, clip_count, has_audio);
    auto ran = run_ffmpeg_with_progress(run.ffmpeg, args, 0, "", {}, run.ctx);
    if (ran) {
        if (finish_sound) {
            finish_sound->laid = sound.sound_finished;
            finish_sound->laid_sound = sound.sound_finished ? sound.joined_sound : std::string();
        }
        return run.finished("[InsertCards] Joined by stream copy in {:.2f}s");
    }
    if (ran.error().message == "cancelled") return std::unexpected(restore(video, run.moved, "cancelled"));
    logger()->warn("[InsertCards] The join by stream copy failed, the whole film is re-encoded: {}", ran.error().message);
    std::error_code ec;
    fs::remove(video, ec);
    return std::nullopt;
}

// The copy path: cards and stretch heads encoded alone (at once), the rest copied; nothing
// when the film is to be made by the re-encoding pass instead.
std::optional<Result<CardSpans>> insert_by_copy(const CardRun& run, const CopyFilm& film, CardSoundFinish* finish_sound) {
    const auto enc = clip_encoder_args(pipeline_encoder_for(run.ctx->encoder), run.film.W, run.film.H, film.fps);
    const CopyJoinPlan join = plan_copy_join(run, film, enc);
    // The list is made before any clip is: a path it cannot hold leaves nothing behind.
    auto list_text = concat_list_text(join.entries);
    if (!list_text) return std::unexpected(restore(run.video, run.moved, "insert: " + list_text.error().message));
    std::vector<std::string> made;
    for (const auto& c : join.clips) made.push_back(c.path);
    TempFilesCleanup clip_cleanup{made};
    CopyJoinSound sound;
    start_copy_join_sound(run, finish_sound, made, sound);
    const auto ran_clips = encode_clips(run.ffmpeg, join.clips, run.ctx);
    // The clips' own time, before the sound made beside them is waited for.
    const double clips_seconds = run.seconds_since();
    auto [made_all, cancelled] = clips_outcome(sound, ran_clips);
    if (cancelled) return std::unexpected(restore(run.video, run.moved, "cancelled"));
    if (made_all) made_all = clips_share_headers(run.ffmpeg, join.clips, film.headers);
    logger()->info("[InsertCards] {} clip(s) encoded in {:.2f}s", join.clips.size(), clips_seconds);
    if (!made_all) return std::nullopt;
    return join_by_copy(run, *list_text, sound, join.clips.size(), made, finish_sound);
}

// The re-encoding pass's inputs, and which of them are each card's.
struct ReencodeInputs {
    std::vector<std::string> args;
    std::vector<int> card_input, silence, first_layer, frozen_input;
};

// Step 10: the film, each card's source, silences (when the film has sound), the cards'
// layers, then the film's frames at the cuts of the cards that fade.
ReencodeInputs reencode_inputs(const CardRun& run) {
    const auto& kept = run.kept;
    const std::size_t N = kept.size();
    const bool has_audio = run.film.has_audio;
    ReencodeInputs in;
    auto& args = in.args;
    args = {"-nostdin", "-y", "-i", input_arg(run.moved)};
    for (std::size_t i = 0; i < N; ++i) {
        auto src = card_source_args(kept[i], run.facts[i]);
        args.insert(args.end(), src.begin(), src.end());
    }
    in.card_input.resize(N);
    in.silence.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        in.card_input[i] = static_cast<int>(1 + i);
        in.silence[i] = static_cast<int>(1 + N + i);
    }
    if (has_audio)
        for (std::size_t i = 0; i < N; ++i)
            args.insert(args.end(), {"-f", "lavfi", "-t", fmt::format("{:.6f}", kept[i].duration), "-i", "anullsrc=r=48000:cl=stereo"});
    int next_input = static_cast<int>(1 + N + (has_audio ? N : 0));
    in.first_layer.assign(N, 0);
    for (std::size_t i = 0; i < N; ++i) {
        in.first_layer[i] = next_input;
        for (const auto& o : run.overlays) next_input += o.card == i;
    }
    for (std::size_t i = 0; i < N; ++i) run.layer_args(i, args);
    in.frozen_input.assign(N, -1);
    for (std::size_t i = 0; i < N; ++i) {
        if (!run.fades[i].in && !run.fades[i].out) continue;
        auto fz = run.frozen_args(i);
        args.insert(args.end(), fz.begin(), fz.end());
        in.frozen_input[i] = next_input++;
    }
    return in;
}

// Steps 11-14: the graph, film stretches and cards in their order, joined into "[vout]"
// (and "[aout]").
std::string reencode_graph(const CardRun& run, const ReencodeInputs& in) {
    const auto& kept = run.kept;
    const double fps = run.film.fps;
    const bool has_audio = run.film.has_audio;
    std::string graph, labels;
    int m = 0;
    for (const auto& piece : run.plan) {
        if (!piece.is_card) {
            // The frames at or after the stretch's start and before its end (a quarter frame's
            // margin keeps a frame printed a hair late).
            graph += fmt::format("[0:v]trim=start={:.6f}:end={:.6f},setpts=PTS-STARTPTS,setsar=1,fps={:.3f},format=yuv420p[mv{}];",
                                 std::max(piece.start - 0.25 / fps, 0.0), piece.end - 0.25 / fps, fps, m);
            labels += fmt::format("[mv{}]", m);
            if (has_audio) {
                graph += fmt::format("[0:a]{}atrim=start={:.6f}:end={:.6f},asetpts=PTS-STARTPTS,aformat=sample_rates=48000:channel_layouts=stereo[ma{}];",
                                     run.film.film_clock, piece.start, piece.end, m);
                labels += fmt::format("[ma{}]", m);
            }
            ++m;
            continue;
        }
        const std::size_t i = piece.card;
        graph += card_picture_chain(i, kept[i], run.facts[i], run.fades[i],
                                    run.chain_inputs(i, in.card_input[i], in.frozen_input[i], in.first_layer[i]), run.film.W,
                                    run.film.H, fps, run.guide_mode, run.guide_steps);
        labels += fmt::format("[cv{}]", i);
        if (has_audio) {
            graph += card_sound_chain(i, kept[i], run.facts[i], in.card_input[i], in.silence[i]);
            labels += fmt::format("[ca{}]", i);
        }
    }
    graph += has_audio ? fmt::format("{}concat=n={}:v=1:a=1[vout][aout]", labels, run.plan.size())
                       : fmt::format("{}concat=n={}:v=1:a=0[vout]", labels, run.plan.size());
    return graph;
}

// The re-encoding pass: the whole film and its cards through one FFmpeg run.
Result<CardSpans> insert_by_reencoding(const CardRun& run) {
    const auto& video = run.video;
    const bool has_audio = run.film.has_audio;
    ReencodeInputs in = reencode_inputs(run);
    const std::string graph = reencode_graph(run, in);

    // 15-16: run.
    auto& args = in.args;
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]"});
    if (has_audio) args.insert(args.end(), {"-map", "[aout]"});
    for (auto& a : export_encoder_args(run.ctx->encoder)) args.push_back(a);
    if (has_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    else args.insert(args.end(), {"-movflags", "+faststart", "-avoid_negative_ts", "make_zero"});
    args.push_back("file:" + fs::absolute(video).string());
    logger()->info("[AutoZoom] Inserting {} fullscreen card(s) into {:.1f}s video (audio={})", run.kept.size(), run.film.C, has_audio);
    auto ran = run_ffmpeg_with_progress(run.ffmpeg, args, 0, "", {}, run.ctx);
    if (!ran) {
        if (ran.error().message.starts_with("Spawn: "))
            logger()->warn("[AutoZoom] Insert ffmpeg spawn failed: {}", ran.error().message.substr(7));
        else
            logger()->warn("[AutoZoom] Insert ffmpeg failed: {}", ran.error().message);
        return std::unexpected(restore(video, run.moved,
                                       ran.error().message == "cancelled" ? "cancelled" : fmt::format("cutting the cards in failed: {}", ran.error().message)));
    }
    return run.finished("[InsertCards] The whole film was re-encoded with its cards in {:.2f}s");
}

}  // namespace

Result<std::vector<std::pair<double, double>>> insert_cards(const std::string& ffmpeg, const std::string& video,
                                                            std::vector<InsertCard> cards,
                                                            const std::optional<std::string>& text_font,
                                                            const std::function<void(const std::string&)>& warn,
                                                            CardSoundFinish* finish_sound, const ExportContext* context) {
    const ContextOrCall ctx(context);
    CardRun run{ffmpeg, video, warn, &*ctx};
    auto& kept = run.kept;
    // 1-2: keep and order.
    kept = keep_cards(ffmpeg, cards, warn);
    if (kept.empty()) return std::vector<std::pair<double, double>>{};

    // 3: probe the cards.
    run.facts = card_facts(ffmpeg, kept);

    // 4: move aside.
    run.moved = beside_film(video, "_insert_in.mp4");
    const std::string& moved = run.moved;
    {
        std::error_code ec;
        fs::rename(video, moved, ec);
        if (ec) return fail_text(ec.message());
    }
    // 5: the main film.
    auto probed = main_film(ffmpeg, moved);
    if (!probed) return std::unexpected(restore(video, moved, probed.error()));
    run.film = std::move(*probed);
    const double fps = run.film.fps, C = run.film.C, P = run.film.P;
    const std::uint32_t W = run.film.W, H = run.film.H;
    cards_on_frames(kept, run.facts, fps);
    if (C - P > 0.5 / fps)
        logger()->info("[InsertCards] main picture {:.3f}s / container {:.3f}s (the sound {:.3f}s longer): cut by the picture", P, C, C - P);

    // 6: cards at the end take the picture's end; the order is made again (stable) so
    // that cards placed in the film keep their own times.
    for (auto& c : kept)
        if (c.at_end) c.time = P;
    reorder_cards_by_time(kept, run.facts);

    // 7: texts and step badges.
    run.overlays = card_overlays(ffmpeg, video, W, H, kept, text_font);
    std::vector<std::string> sprites;
    for (auto& o : run.overlays) sprites.push_back(o.path);
    TempFilesCleanup sprite_cleanup{sprites};
    const auto& settings = ctx->settings;
    const std::uint32_t guide_mode = settings->guide_panel_layout;
    const bool guide_steps = settings->guide_has_steps;
    run.guide_mode = guide_mode;
    run.guide_steps = guide_steps;

    // 8-9: plan and fades.
    run.plan = plan_card_pieces(kept, P, fps);
    run.fades = card_fades(run.plan, kept);

    if (run.film.has_audio)
        for (std::size_t i = 0; i < kept.size(); ++i)
            logger()->info("[InsertCards] card {} vol={:.3f} vid={} has_a={} → {}", i, kept[i].volume, run.facts[i].video, run.facts[i].own_audio,
                           run.facts[i].video && run.facts[i].own_audio && kept[i].volume > 0.005 ? "its own sound (volume applied)" : "silence (anullsrc)");
    run.t_start = std::chrono::steady_clock::now();

    // The copy path when the film fits it, else (or when it fails) the re-encoding pass.
    if (auto film = copy_film(ffmpeg, moved, W, H, fps))
        if (auto joined = insert_by_copy(run, *film, finish_sound)) return std::move(*joined);
    return insert_by_reencoding(run);
}

}  // namespace velkaro::exporting
