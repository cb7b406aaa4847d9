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
#include "export/cards/card_pieces.h"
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

std::uint32_t to_u32(std::string s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return 0;
    s = s.substr(b, s.find_last_not_of(" \t") - b + 1);
    auto v = parse_plain_unsigned(s);
    return v && *v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*v) : 0;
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
                            double T, const ExportContext* context, const std::function<void(double)>& done = {}) {
    auto cut = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, context);
    if (!cut) return std::unexpected(cut.error());
    auto mixed = finish.make(sound, finished, spans, T, done);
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
                      const auto share = r->finished_share;
                      const std::function<void(double)> done = [share](double d) {
                          for (double was = share->load(); d > was && !share->compare_exchange_weak(was, d);) {
                          }
                      };
                      return cut_and_finish(ffmpeg, args, finish, r->sound, r->finished, r->spans, r->length, context, done);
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
    film.C = fact_number(format_duration);
    if (!(film.C > 0)) return std::unexpected(std::string("insert: probe main duration failed"));
    film.has_audio = !audio.empty();
    film.film_clock = film.has_audio ? media_io::sound_clock_prefix(media_io::sound_shift_at(lead, 0)) : std::string();
    const double V = fact_number(picture_duration);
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
                                         fmt::format("{:.3f}", kept[o.card].duration + 0.1), "-i", card_input_arg(o.path)});
    }
    // The film's frames at card i's cut, which its fades start from and end on.
    std::vector<std::string> frozen_args(std::size_t i) const {
        return std::vector<std::string>{"-ss", fmt::format("{:.3f}", frozen_at(kept[i], film.P, film.fps)), "-t",
                                        fmt::format("{:.3f}", 3 / film.fps), "-i", card_input_arg(moved)};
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
    std::vector<Clip> ready;  // the clips made ahead it takes
    std::size_t heads = 0;    // of `clips`, the film stretches' heads
};

// Which of a card's frames a clip holds, [first, end), and whether its fades are drawn.
struct CardFrames {
    long first = 0, end = 0;
    bool fades = true;
};

// The card's length in the film's frames.
long card_frame_count(const CardRun& run, std::size_t i) { return std::max(1L, std::lround(run.kept[i].duration * run.film.fps)); }

// The frames of card i between its fades, drawn without them: they show the card alone, so
// they need nothing of the film. Its fades' frames and one more at each end are left out;
// empty when the fades take it all.
CardFrames frames_between_fades(const CardRun& run, std::size_t i) {
    const long n = card_frame_count(run, i);
    const Fade& f = run.fades[i];
    const long edge = static_cast<long>(std::ceil(f.fd * run.film.fps - 1e-6)) + 1;
    const long first = f.in ? std::min(edge, n) : 0, end = f.out ? std::max(n - edge, first) : n;
    return {first, end, false};
}

// The FFmpeg arguments (but the output) that encode frames `part` of card i alone with
// `enc`; the sound under the card is cut to the card's length.
// `frozen`: what stands for the film's frames at the cut instead of their input.
std::vector<std::string> card_clip_args(const CardRun& run, std::size_t i, const std::vector<std::string>& enc, const CardFrames& part,
                                        const std::vector<std::string>* frozen_input = nullptr) {
    const auto& kept = run.kept;
    const Fade fade = part.fades ? run.fades[i] : Fade{};
    // A card's clip is short: its own picture decoded on two threads and the film's frame
    // at the cut on one hold little memory beside the film's segments.
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-threads", "2"};
    auto src = card_source_args(kept[i], run.facts[i]);
    args.insert(args.end(), src.begin(), src.end());
    int next = 1, frozen = -1;
    if (fade.in || fade.out) {
        auto fz = frozen_input ? *frozen_input : run.frozen_args(i);
        args.insert(args.end(), {"-threads", "1"});
        args.insert(args.end(), fz.begin(), fz.end());
        frozen = next++;
    }
    run.layer_args(i, args);
    const long n = card_frame_count(run, i);
    const bool whole = part.first == 0 && part.end >= n;
    std::string graph = card_picture_chain(i, kept[i], run.facts[i], fade, run.chain_inputs(i, 0, frozen, next), run.film.W,
                                           run.film.H, run.film.fps, run.guide_mode, run.guide_steps,
                                           whole ? std::nullopt : std::optional(std::pair{part.first, part.end}));
    graph += fmt::format("[cv{}]{}setsar=0[clip]", i, whole ? "" : "setpts=PTS-STARTPTS,");
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[clip]", "-frames:v", fmt::format("{}", part.end - part.first),
                             "-color_range", "tv"});
    args.insert(args.end(), enc.begin(), enc.end());
    return args;
}

// What names a clip of frames `part` of card i made ahead: its command but the output,
// the film's frame at the cut counted by its time (the film's first part holds the same).
std::vector<std::string> card_clip_key(const CardRun& run, std::size_t i, const std::vector<std::string>& enc, const CardFrames& part) {
    const std::vector<std::string> frozen = {"film-frame-at", fmt::format("{:.3f}", frozen_at(run.kept[i], run.film.P, run.film.fps))};
    return card_clip_args(run, i, enc, part, &frozen);
}

// Card i's frames as clips made ahead may hold them: its fades and the frames between.
std::vector<CardFrames> card_split(const CardRun& run, std::size_t i) {
    const long n = card_frame_count(run, i);
    const CardFrames between = frames_between_fades(run, i);
    if (between.end <= between.first) return {{0, n, true}};
    std::vector<CardFrames> split;
    if (between.first > 0) split.push_back({0, between.first, true});
    split.push_back(between);
    if (between.end < n) split.push_back({between.end, n, true});
    return split;
}

// Frames `part` of card i encoded alone into `path`.
Clip card_clip(const CardRun& run, std::size_t i, const std::vector<std::string>& enc, std::string path, const CardFrames& part) {
    Clip c{std::move(path), card_clip_args(run, i, enc, part)};
    c.args.push_back("file:" + fs::absolute(c.path).string());
    return c;
}

// The copy join's pieces: each card, and the head of each film stretch that does not start
// on a key frame, encoded alone with `enc`; the rest of each stretch copied from the film.
CopyJoinPlan plan_copy_join(const CardRun& run, const CopyFilm& film, const std::vector<std::string>& enc, const CardClipsAhead* ahead) {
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
            // The card whole, or in the pieces made ahead where any of them was.
            const std::size_t i = piece.card;
            std::vector<CardFrames> parts{{0, card_frame_count(run, i), true}};
            if (ahead) {
                const auto split = card_split(run, i);
                if (std::any_of(split.begin(), split.end(), [&](const CardFrames& f) { return ahead->clip_for(card_clip_key(run, i, enc, f)); }))
                    parts = split;
            }
            for (const auto& part : parts) {
                if (auto ready = ahead ? ahead->clip_for(card_clip_key(run, i, enc, part)) : std::nullopt) {
                    entries.push_back({*ready, std::nullopt, std::nullopt, std::nullopt});
                    out.ready.push_back({*ready, {}});
                    continue;
                }
                Clip c = card_clip(run, i, enc, clip_path("card"), part);
                entries.push_back({c.path, std::nullopt, std::nullopt, std::nullopt});
                clips.push_back(std::move(c));
            }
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
                                             "-i", card_input_arg(run.moved), "-map", "0:v:0", "-frames:v", fmt::format("{}", k - a), "-vf",
                                             "setsar=0", "-color_range", "tv"};
            args.insert(args.end(), enc.begin(), enc.end());
            Clip c{clip_path("head"), std::move(args)};
            ++out.heads;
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
    auto args = cards_sound_args(card_input_arg(run.moved), run.kept, run.facts, run.plan, run.film.film_clock, sound.finishing,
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
            // The finish made ahead may still run: what of it is made shows as the cards'
            // progress meanwhile (the film's length at its share).
            while (ahead->made.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready)
                if (ctx->progress.ffmpeg_time) ctx->progress.ffmpeg_time(ahead->finished_share->load() * T);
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

// The clips encoded at once, `side_by_side` at a time; each one's outcome (none when it
// was not run).
std::vector<std::optional<Result<void>>> encode_clips(const std::string& ffmpeg, const std::vector<Clip>& clips,
                                                      const ExportContext* ctx, std::size_t side_by_side = 4, int nice = 0) {
    std::vector<std::optional<Result<void>>> ran_clips(clips.size());
    std::atomic<std::size_t> next{0};
    FfmpegProgressStyle style;
    style.nice = nice;
    auto encode = [&] {
        for (std::size_t j; (j = next.fetch_add(1)) < clips.size();) ran_clips[j] = run_ffmpeg_with_progress(ffmpeg, clips[j].args, 0, "", style, ctx);
    };
    std::vector<std::future<void>> workers;
    for (std::size_t w = 0; w < std::min(side_by_side, clips.size()); ++w) workers.push_back(std::async(std::launch::async, encode));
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
                                              const CopyJoinPlan& plan, std::vector<std::string>& made, CardSoundFinish* finish_sound) {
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
    logger()->info("[AutoZoom] Inserting {} fullscreen card(s) into {:.1f}s video by stream copy ({} card clip(s), {} of them made ahead, "
                   "{} film stretch head(s) encoded, audio={})",
                   run.kept.size(), run.film.C, plan.clips.size() - plan.heads + plan.ready.size(), plan.ready.size(), plan.heads, has_audio);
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
std::optional<Result<CardSpans>> insert_by_copy(const CardRun& run, const CopyFilm& film, CardSoundFinish* finish_sound,
                                                const CardClipsAhead* ahead) {
    const auto enc = clip_encoder_args(pipeline_encoder_for(run.ctx->encoder), run.film.W, run.film.H, film.fps);
    const CopyJoinPlan join = plan_copy_join(run, film, enc, ahead);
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
    if (made_all) made_all = clips_share_headers(run.ffmpeg, join.clips, film.headers) && clips_share_headers(run.ffmpeg, join.ready, film.headers);
    logger()->info("[InsertCards] {} clip(s) encoded in {:.2f}s, {} made ahead", join.clips.size(), clips_seconds, join.ready.size());
    if (!made_all) return std::nullopt;
    return join_by_copy(run, *list_text, sound, join, made, finish_sound);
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
    args = {"-nostdin", "-y", "-i", card_input_arg(run.moved)};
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

// What the runs ahead of the film know: the cards as the insertion will read them, on a
// film of the planned length, and the encoder's arguments.
struct CardAheadState {
    std::string ffmpeg, film;
    ExportContext ctx;
    std::uint32_t W = 0, H = 0;
    double fps = 0, P = 0;
    std::vector<InsertCard> kept;
    std::vector<CardFacts> facts;
    std::vector<CardPlanPiece> plan;
    std::vector<Fade> fades;
    std::vector<std::string> enc;
};

namespace {

CardRun ahead_run(const CardAheadState& st, const std::function<void(const std::string&)>& warn) {
    CardRun run{st.ffmpeg, st.film, warn, &st.ctx};
    run.film.W = st.W;
    run.film.H = st.H;
    run.film.fps = st.fps;
    run.film.P = st.P;
    run.kept = st.kept;
    run.facts = st.facts;
    run.guide_mode = st.ctx.settings->guide_panel_layout;
    run.guide_steps = st.ctx.settings->guide_has_steps;
    run.plan = st.plan;
    run.fades = st.fades;
    return run;
}

// A card's texts and badges are layers made with the film: its clips are made there.
bool card_has_layers(const InsertCard& c) {
    return !clip_card_texts(c.texts, c.duration).empty() || (c.guide && !c.guide->second.empty());
}

// The clips encoded, those made added to `made`, the others' files removed.
void encode_ahead(const CardAheadState& st, std::vector<Clip> clips, std::vector<std::vector<std::string>> keys,
                  std::vector<CardClipsAhead::Made>& made, const char* what) {
    // One at a time and behind the others: they run beside the film's segments, whose pace
    // and memory come first, on the processor time those leave.
    const auto t0 = std::chrono::steady_clock::now();
    const auto ran = encode_clips(st.ffmpeg, clips, &st.ctx, 1, 10);
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < clips.size(); ++k) {
        if (ran[k] && *ran[k]) made.push_back({std::move(keys[k]), clips[k].path});
        else failed.push_back(clips[k].path);
    }
    remove_temp_files(failed);
    logger()->info("[InsertCards] {} of {} clip(s) of {} made ahead of the film in {:.2f}s", made.size(), clips.size(), what,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

std::optional<std::string> CardClipsAhead::clip_for(const std::vector<std::string>& key) const {
    if (done.valid()) done.wait();
    if (fades_done.valid()) fades_done.wait();
    std::error_code ec;
    for (const auto* list : {&made, &fades_made})
        for (const auto& m : *list)
            if (m.key == key && fs::is_regular_file(m.path, ec)) return m.path;
    return std::nullopt;
}

std::vector<std::string> CardClipsAhead::readable() const {
    if (done.valid()) done.wait();
    return found_readable;
}

void CardClipsAhead::first_part_made(const std::string& part, double length) {
    if (!state || !done.valid()) return;
    fades_done = std::async(std::launch::async, [this, st = state, cards_read = done, part, length] {
                     cards_read.wait();
                     const std::function<void(const std::string&)> no_warning;
                     CardRun run = ahead_run(*st, no_warning);
                     run.moved = part;  // the film's frames at a cut inside it are its own
                     std::vector<Clip> clips;
                     std::vector<std::vector<std::string>> keys;
                     for (std::size_t i = 0; i < run.kept.size(); ++i) {
                         const auto split = card_split(run, i);
                         if (split.size() < 2 || card_has_layers(run.kept[i])) continue;
                         // Its frame at the cut well inside the part, off its last frames.
                         if (!(frozen_at(run.kept[i], run.film.P, run.film.fps) + 2 / run.film.fps < length)) continue;
                         for (const auto& f : split) {
                             if (!f.fades) continue;
                             keys.push_back(card_clip_key(run, i, st->enc, f));
                             clips.push_back(card_clip(run, i, st->enc, beside_film(st->film, fmt::format("_card{}_{}_ahead.mp4", i, f.first)), f));
                         }
                     }
                     encode_ahead(*st, std::move(clips), std::move(keys), fades_made, "the cards' fades");
                 }).share();
}

void CardClipsAhead::parts_read() const {
    if (fades_done.valid()) fades_done.wait();
}

CardClipsAhead::~CardClipsAhead() {
    if (done.valid()) done.wait();
    if (fades_done.valid()) fades_done.wait();
    std::vector<std::string> files;
    for (const auto* list : {&made, &fades_made})
        for (const auto& m : *list) files.push_back(m.path);
    remove_temp_files(files);
}

std::shared_ptr<CardClipsAhead> start_card_clips(const std::string& ffmpeg, std::vector<InsertCard> cards, std::uint32_t W,
                                                 std::uint32_t H, double fps, double picture, const std::string& film,
                                                 const ExportContext& context) {
    if (cards.empty() || W % 2 || H % 2 || !(fps > 0) || std::abs(fps - std::round(fps)) > 0.01 || !env_switch("VELKARO_CARDS_BY_COPY", true))
        return nullptr;
    auto ahead = std::make_shared<CardClipsAhead>();
    auto st = std::make_shared<CardAheadState>();
    st->ffmpeg = ffmpeg;
    st->film = film;
    st->ctx = context;
    st->ctx.progress = {};  // the stages' progress is their own runs'
    st->W = W;
    st->H = H;
    st->fps = fps;
    st->P = frames_length(picture, fps);
    ahead->state = st;
    ahead->done = std::async(std::launch::async, [cards = std::move(cards), st, a = ahead.get()]() mutable {
                      st->kept = keep_cards(st->ffmpeg, cards, {});
                      for (const auto& c : st->kept) a->found_readable.push_back(card_file_version(c.image_path));
                      st->facts = card_facts(st->ffmpeg, st->kept);
                      cards_on_frames(st->kept, st->facts, st->fps);
                      for (auto& c : st->kept)
                          if (c.at_end) c.time = st->P;
                      reorder_cards_by_time(st->kept, st->facts);
                      st->plan = plan_card_pieces(st->kept, st->P, st->fps);
                      st->fades = card_fades(st->plan, st->kept);
                      st->enc = clip_encoder_args(pipeline_encoder_for(st->ctx.encoder), st->W, st->H, st->fps);
                      const std::function<void(const std::string&)> no_warning;
                      const CardRun run = ahead_run(*st, no_warning);
                      std::vector<Clip> clips;
                      std::vector<std::vector<std::string>> keys;
                      for (std::size_t i = 0; i < run.kept.size(); ++i) {
                          if (card_has_layers(run.kept[i])) continue;
                          for (const auto& f : card_split(run, i)) {
                              if (f.fades && (run.fades[i].in || run.fades[i].out)) continue;  // made from the film's frame
                              keys.push_back(card_clip_key(run, i, st->enc, f));
                              clips.push_back(card_clip(run, i, st->enc, beside_film(st->film, fmt::format("_card{}_ahead.mp4", i)), f));
                          }
                      }
                      encode_ahead(*st, std::move(clips), std::move(keys), a->made, "the cards");
                  }).share();
    return ahead;
}

Result<std::vector<std::pair<double, double>>> insert_cards(const std::string& ffmpeg, const std::string& video,
                                                            std::vector<InsertCard> cards,
                                                            const std::optional<std::string>& text_font,
                                                            const std::function<void(const std::string&)>& warn,
                                                            CardSoundFinish* finish_sound, const ExportContext* context,
                                                            const CardClipsAhead* ahead) {
    const ContextOrCall ctx(context);
    CardRun run{ffmpeg, video, warn, &*ctx};
    auto& kept = run.kept;
    // 1-2: keep and order.
    kept = keep_cards(ffmpeg, cards, warn, ahead ? ahead->readable() : std::vector<std::string>{});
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
        if (auto joined = insert_by_copy(run, *film, finish_sound, ahead)) return std::move(*joined);
    return insert_by_reencoding(run);
}

}  // namespace velkaro::exporting
