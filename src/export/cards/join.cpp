// Joining an edit's parts into one film, by stream copy or one cross-fade chain, after
// probing them.
#include "export/cards/join.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "export/cards/insert_cards.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/records/ffmpeg_run.h"
#include "global_mux/global_mux.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/file_stem.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

std::string file_arg(const std::string& path) { return "file:" + fs::absolute(path).string(); }

// What joining needs of one part, read from its facts: the picture's size and length
// and whether it has sound.
struct PartFacts {
    std::pair<std::uint32_t, std::uint32_t> size{0, 0};
    std::optional<double> picture_length;
    bool audio = false;
    double rate = 0;  // the picture's nominal frame rate (r_frame_rate), 0 when unknown
    // The part's sound moved onto its picture's clock (`media_io::sound_shift_at`).
    double sound_shift = 0;
    double picture_start = 0;
    bool reordered = true;  // frames stored out of presentation order (or unknown)
};
// A stream's start time, when it reads as a number.
std::optional<double> start_time_of(const media_io::StreamFacts& st) {
    if (st.start_time.empty()) return std::nullopt;
    try {
        double d = std::stod(st.start_time);
        if (std::isfinite(d)) return d;
    } catch (...) {
    }
    return std::nullopt;
}
// "30/1" as 30; 0 for what is no frame rate a film plays at.
double parse_rate(const std::string& text) {
    try {
        const auto slash = text.find('/');
        const double num = std::stod(text.substr(0, slash)), den = slash == std::string::npos ? 1 : std::stod(text.substr(slash + 1));
        const double r = den > 0 ? num / den : 0;
        return std::isfinite(r) && r >= 1 && r <= 240 ? r : 0;
    } catch (...) {
        return 0;
    }
}
PartFacts part_facts(const media_io::MediaFactsPtr& facts) {
    PartFacts f;
    if (!facts) return f;
    bool video_seen = false;
    media_io::StreamStarts starts;
    for (const auto& st : facts->streams) {
        if (st.kind == "audio" && !f.audio) {
            f.audio = true;
            starts.audio = start_time_of(st);
        }
        if (st.kind != "video" || video_seen) continue;
        video_seen = true;
        starts.video = start_time_of(st);
        f.picture_start = starts.video.value_or(0);
        f.reordered = st.has_b_frames != 0;
        if (!st.r_frame_rate.empty()) f.rate = parse_rate(st.r_frame_rate);
        if (st.width) f.size.first = static_cast<std::uint32_t>(*st.width);
        if (st.height) f.size.second = static_cast<std::uint32_t>(*st.height);
        if (!st.duration.empty()) {
            try {
                double d = std::stod(st.duration);
                if (std::isfinite(d) && d > 0) f.picture_length = d;
            } catch (...) {
            }
        }
    }
    f.sound_shift = media_io::sound_shift_at(media_io::sound_lead(starts), 0);
    return f;
}

// A part's sound chain head: onto its picture's clock when it is off it.
std::string part_clock(const std::vector<double>& shifts, std::size_t k) {
    return media_io::sound_clock_prefix(k < shifts.size() ? shifts[k] : 0);
}

// The copy join's sound: input `first + i` is part i's sound, moved by `shifts[i]` onto its
// picture's clock, padded or cut to `lengths[i]`; the parts' sounds in a row at [aout].
std::string copy_sound_graph(const std::vector<double>& lengths, const std::vector<double>& shifts, std::size_t first) {
    std::string graph, labels;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        graph += fmt::format("[{}:a]{}aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur={:.6f},atrim=end={:.6f}[a{}];",
                             i + first, part_clock(shifts, i), lengths[i], lengths[i], i);
        labels += fmt::format("[a{}]", i);
    }
    return graph + fmt::format("{}concat=n={}:v=0:a=1[aout]", labels, lengths.size());
}
const std::vector<std::string> kLosslessSound = {"-c:a", "flac", "-sample_fmt", "s16", "-compression_level", "0", "-strict", "experimental"};
}  // namespace

double whole_frame_length(double length, double fps, std::optional<double> picture) {
    if (!(fps > 0) || !(length > 0)) return length;
    double frames = std::round(length * fps);
    if (picture && *picture > 0) frames = std::min(frames, std::round(*picture * fps));
    return std::max(frames, 1.0) / fps;
}

std::pair<std::uint32_t, std::uint32_t> frame_size_of(const media_io::MediaFactsPtr& facts) {
    auto u32 = [](const std::optional<std::uint64_t>& v) { return v && *v <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*v) : 0u; };
    const auto* v = facts ? facts->video() : nullptr;
    return {v ? u32(v->width) : 0, v ? u32(v->height) : 0};
}

std::pair<std::uint32_t, std::uint32_t> reference_size(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> count;
    for (auto& s : sizes) ++count[s];
    std::pair<std::uint32_t, std::uint32_t> best{0, 0};
    int best_n = 0;
    for (auto& [s, n] : count) {
        const auto area = static_cast<std::uint64_t>(s.first) * s.second;
        const auto best_area = static_cast<std::uint64_t>(best.first) * best.second;
        if (n > best_n || (n == best_n && area < best_area)) {
            best = s;
            best_n = n;
        }
    }
    return {best.first & ~1u, best.second & ~1u};
}

JoinGraph build_join_graph(const std::vector<double>& durations, const std::vector<std::optional<double>>& seams, bool with_audio,
                           std::optional<std::pair<std::uint32_t, std::uint32_t>> scale_to, bool trim,
                           const std::vector<double>& sound_shifts) {
    JoinGraph g;
    const std::string prefix =
        scale_to ? fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,", scale_to->first, scale_to->second)
                 : "";
    auto audio_in = [&](std::size_t k) { return trim ? fmt::format("[p{}]", k) : fmt::format("[{}:a]", k); };
    for (std::size_t k = 0; k < durations.size(); ++k) {
        if (!trim) {
            g.graph += fmt::format("[{0}:v]{1}setsar=1,settb=AVTB[n{0}];", k, prefix);
            continue;
        }
        g.graph += fmt::format("[{0}:v]trim=duration={2:.6f},{1}setsar=1,settb=AVTB[n{0}];", k, prefix, durations[k]);
        if (with_audio)
            g.graph += fmt::format("[{0}:a]{2}apad=whole_dur={1:.6f},atrim=duration={1:.6f},asetpts=PTS-STARTPTS[p{0}];", k, durations[k],
                                   part_clock(sound_shifts, k));
    }
    std::string V = "[n0]", A = audio_in(0);
    double t = durations.empty() ? 0 : durations[0];
    for (std::size_t i = 1; i < durations.size(); ++i) {
        std::string nv = fmt::format("[vx{}]", i), na = fmt::format("[ax{}]", i);
        if (i - 1 < seams.size() && seams[i - 1]) {
            double d = *seams[i - 1];
            double offset = t - d > 0 ? t - d : 0;
            g.graph += fmt::format("{}[n{}]xfade=transition=fade:duration={:.3f}:offset={:.3f}{};", V, i, d, offset, nv);
            if (with_audio) g.graph += fmt::format("{}{}acrossfade=d={:.3f}{};", A, audio_in(i), d, na);
            t += durations[i] - d;
        } else {
            g.graph += fmt::format("{}[n{}]concat=n=2:v=1:a=0{};", V, i, nv);
            if (with_audio) g.graph += fmt::format("{}{}concat=n=2:v=0:a=1{};", A, audio_in(i), na);
            t += durations[i];
        }
        V = nv;
        A = na;
    }
    while (!g.graph.empty() && g.graph.back() == ';') g.graph.pop_back();
    g.video_label = V;
    g.audio_label = A;
    return g;
}

Result<std::string> concat_list_line(const std::string& path) {
    std::string esc;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("a part path holds a control character: {}", path);
        if (c == '\'') esc += "'\\''";
        else esc += c;
    }
    return fmt::format("file '{}'\n", esc);
}

namespace {

// The dissolve chain (also the join of parts that differ in size or sound).
Result<std::string> join_with_chain(const std::string& ffmpeg, std::vector<std::string>& parts,
                                    const std::vector<std::optional<double>>& seams, const std::string& out,
                                    const std::vector<double>& lengths, const ExportContext* context) {
    const ContextOrCall ctx(context);
    auto durations = lengths;
    std::vector<bool> audio;
    std::size_t lacking = 0;
    for (auto& p : parts) {
        const auto facts = media_io::media_facts(ffmpeg, p);
        audio.push_back(facts && facts->has_audio());
        lacking += !audio.back();
    }
    const bool with_audio = lacking < parts.size();
    if (lacking > 0 && with_audio) {
        logger()->info("[AutoZoom] xfade concat: {}/{} parts lack audio → padding silence", lacking, parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (audio[i]) continue;
            std::string pad = beside_film(parts[i], ".silpad.mp4");
            auto r = run_ffmpeg_with_progress(ffmpeg, {"-nostdin", "-y", "-v", "error", "-i", file_arg(parts[i]), "-f", "lavfi", "-i",
                                                       "anullsrc=r=48000:cl=stereo", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy",
                                                       "-c:a", "aac", "-b:a", "128k", "-shortest", file_arg(pad)},
                                              0, "", {}, &*ctx);
            std::error_code ec;
            if (r && fs::is_regular_file(pad, ec)) {
                fs::remove(parts[i], ec);
                parts[i] = pad;
            } else {
                fs::remove(pad, ec);
                logger()->warn("[AutoZoom] silence pad failed for part {}", i);
                if (!r && r.error().message == "cancelled") return fail_text("cancelled");
            }
        }
    } else if (!with_audio) {
        logger()->info("[AutoZoom] xfade concat: no part has audio → video-only chain");
    }
    // The parts as they are now (a padded part is a new file).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<double> shifts;
    for (auto& p : parts) {
        const auto facts = media_io::media_facts(ffmpeg, p);
        sizes.push_back(frame_size_of(facts));
        shifts.push_back(part_facts(facts).sound_shift);
    }
    auto ref = reference_size(sizes);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> scale;
    if (ref.first != 0 && ref.second != 0 &&
        std::any_of(sizes.begin(), sizes.end(), [&](auto& s) { return s != ref; })) {
        std::string listed;
        for (auto& s : sizes) listed += fmt::format("{}{}x{}", listed.empty() ? "" : ", ", s.first, s.second);
        logger()->info("[AutoZoom] xfade concat: the parts differ in size [{}] → scaled to {}x{}", listed, ref.first, ref.second);
        scale = ref;
    }
    auto g = build_join_graph(durations, seams, with_audio, scale, true, shifts);
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error"};
    for (auto& p : parts) args.insert(args.end(), {"-i", file_arg(p)});
    args.insert(args.end(), {"-filter_complex", g.graph, "-map", g.video_label});
    if (with_audio) args.insert(args.end(), {"-map", g.audio_label});
    for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    args.push_back(file_arg(out));
    auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
    if (!r) {
        std::error_code ec;
        fs::remove(out, ec);
        if (r.error().message == "cancelled") return fail_text("cancelled");
        const std::string& why = r.error().message;
        if (why.starts_with("Spawn: ")) {
            logger()->error("[AutoZoom] xfade concat spawn failed: {}", why.substr(7));
        } else {
            // The runner keeps the last lines of FFmpeg's error output, newest first.
            std::string key;
            std::string_view rest(why);
            if (auto colon = rest.find("): "); colon != std::string_view::npos) rest.remove_prefix(colon + 3);
            while (!rest.empty()) {
                const auto bar = rest.find(" | ");
                const std::string_view line = rest.substr(0, bar);
                rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 3);
                for (const char* word : {"Error", "error", "Invalid", "could not", "Could not"})
                    if (line.find(word) != std::string_view::npos) {
                        key += (key.empty() ? "" : "\n") + std::string(line);
                        break;
                    }
            }
            logger()->error("[AutoZoom] xfade concat failed. key lines:\n{}", key);
            logger()->error("[AutoZoom] stderr tail: {}", why);
        }
        return fail_text("Dissolve concat failed!");
    }
    std::size_t dissolves = std::count_if(seams.begin(), seams.end(), [](auto& s) { return s.has_value(); });
    logger()->info("[AutoZoom] xfade concat successful ({} parts, {} dissolve)", parts.size(), dissolves);
    remove_temp_files(parts);
    return out;
}

}  // namespace

Result<std::string> join_parts(const std::string& ffmpeg, std::vector<std::string>& parts,
                               const std::vector<std::optional<double>>& seams, const std::string& source,
                               const std::vector<std::optional<double>>& planned, bool lossless_sound, ReadySound* ready,
                               const ExportContext* context) {
    const ContextOrCall ctx(context);
    if (parts.size() == 1) return parts.front();
    // Each part's length: its planned length when its picture holds it, else the picture's.
    std::vector<PartFacts> facts;
    std::vector<double> lengths;
    bool overlong = false;
    // Whole frames of the picture's rate: a cut between two frames would start the next
    // part off the frame grid (the film's rate no longer exact) and its sound with it.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto part = media_io::media_facts(ffmpeg, parts[i]);
        facts.push_back(part_facts(part));
        auto v = facts.back().picture_length;
        if (!v) v = media_io::duration_seconds(part);
        if (!v) return fail("Concat failed!");
        double len = *v;
        if (i < planned.size() && planned[i] && *planned[i] > 0 && *planned[i] < *v) len = *planned[i];
        len = whole_frame_length(len, facts.back().rate, *v);
        overlong |= *v - len > 0.004;
        lengths.push_back(len);
    }
    const fs::path folder = fs::absolute(source).parent_path();
    const std::string stem = video_file_stem(source);
    const std::string out = (folder / (stem + "_stitched.mp4")).string();
    const bool dissolve = std::any_of(seams.begin(), seams.end(), [](auto& s) { return s.has_value(); });

    // Stream copy needs parts alike in picture size and in having sound. A picture that
    // runs past its cut is cut by the copy too when its frames are stored in order: the
    // copy drops the frames at and after the cut, as the re-encoding join's trim does.
    const bool in_order = std::none_of(facts.begin(), facts.end(), [](const PartFacts& f) { return f.reordered; });
    bool alike = !dissolve && (!overlong || in_order);
    const std::size_t with_audio = std::count_if(facts.begin(), facts.end(), [](const PartFacts& f) { return f.audio; });
    if (alike) {
        alike = std::all_of(facts.begin(), facts.end(), [&](const PartFacts& f) { return f.size == facts.front().size && f.size.first != 0; }) &&
                (with_audio == 0 || with_audio == parts.size());
        if (!alike) logger()->warn("[AutoZoom] parts differ in size or sound: joined by re-encoding instead of stream copy");
    } else if (overlong) {
        logger()->info("[AutoZoom] a part's picture runs past its cut: joined by re-encoding to keep every cut on its frame");
    }
    if (alike && overlong) logger()->info("[AutoZoom] a part's picture runs past its cut: the copy stops at the cut");
    if (!alike) return join_with_chain(ffmpeg, parts, seams, out, lengths, &*ctx);

    // The picture is copied through the concat demuxer, each part starting at its own
    // zero (its sound's encoder delay would otherwise shift it) and lasting as long as
    // its picture. The sound of each part is decoded on its own (its encoder delay
    // dropped), padded or cut to that length and encoded once, so that it stays on the
    // sample where the picture puts it.
    const std::string list = (folder / (stem + "_concat.txt")).string();
    {
        std::string text = "ffconcat version 1.0\n";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto line = concat_list_line(fs::absolute(parts[i]).generic_string());
            if (!line) return std::unexpected(line.error());
            text += *line + fmt::format("inpoint 0\nduration {:.6f}\n", lengths[i]);
            // The out-point a quarter frame before the cut: the frame at the cut is the next
            // part's time, not this part's last.
            const double margin = facts[i].rate > 0 ? 0.25 / facts[i].rate : 0;
            if (overlong) text += fmt::format("outpoint {:.6f}\n", facts[i].picture_start + lengths[i] - margin);
        }
        std::ofstream f(list, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) return fail("Concat failed!");
    }
    const bool has_audio = with_audio > 0;
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-protocol_whitelist", "file",
                                     "-i", file_arg(list)};
    // The sound made ahead is the parts' sound when it was made at these very lengths from
    // sounds on their pictures' clocks.
    const bool lay_ready = has_audio && ready && ready->lossless == lossless_sound && ready->lengths == lengths &&
                           std::all_of(facts.begin(), facts.end(), [](const PartFacts& f) { return f.sound_shift == 0; });
    if (ready && !lay_ready) logger()->info("[AutoZoom] the sound made ahead does not fit the parts: the join makes it");
    if (lay_ready) {
        logger()->info("[AutoZoom] the sound made ahead is laid under the joined picture as it is");
        args.insert(args.end(), {"-i", file_arg(ready->path), "-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-strict", "experimental"});
    } else if (has_audio) {
        std::vector<double> shifts;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            args.insert(args.end(), {"-i", file_arg(parts[i])});
            shifts.push_back(facts[i].sound_shift);
        }
        args.insert(args.end(), {"-filter_complex", copy_sound_graph(lengths, shifts, 1), "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy"});
        if (lossless_sound) args.insert(args.end(), kLosslessSound.begin(), kLosslessSound.end());
        else args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    } else {
        args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
    }
    args.insert(args.end(), {"-movflags", "+faststart", file_arg(out)});
    auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
    std::error_code ec;
    if (!r) {
        fs::remove(out, ec);
        fs::remove(list, ec);
        if (r.error().message == "cancelled") return fail_text("cancelled");
        logger()->error("[AutoZoom] Concat failed! {}", r.error().message);
        return fail_text("Concat failed!");
    }
    logger()->info("[AutoZoom] Concat successful!");
    if (lay_ready) ready->laid = true;
    remove_temp_files(parts);
    fs::remove(list, ec);
    return out;
}

Result<void> join_sounds(const std::string& ffmpeg, const std::vector<std::string>& sounds, const std::vector<double>& lengths,
                         const std::string& out, bool lossless, const ExportContext* context) {
    const ContextOrCall ctx(context);
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error"};
    for (const auto& s : sounds) args.insert(args.end(), {"-i", file_arg(s)});
    args.insert(args.end(), {"-filter_complex", copy_sound_graph(lengths, {}, 0), "-map", "[aout]"});
    if (lossless) {
        args.insert(args.end(), kLosslessSound.begin(), kLosslessSound.end());
        args.insert(args.end(), {"-f", "flac", file_arg(out)});
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-f", "mp4", file_arg(out)});
    }
    auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
    if (!r) {
        std::error_code ec;
        fs::remove(out, ec);
    }
    return r;
}

Result<void> deliverable_sound(const std::string& ffmpeg, const std::string& film, const ExportContext* context) {
    const ContextOrCall ctx(context);
    auto facts = media_io::media_facts(ffmpeg, film);
    if (!facts || !facts->audio() || facts->audio()->codec != "flac") return {};
    const std::string working = beside_film(film, "_sound_aac.mp4");
    auto r = run_ffmpeg_with_progress(ffmpeg, {"-nostdin", "-y", "-v", "error", "-i", file_arg(film), "-map", "0:v:0", "-map", "0:a:0",
                                               "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", file_arg(working)},
                                      0, "", {}, &*ctx);
    std::error_code ec;
    if (r) fs::rename(working, film, ec);
    if (r && !ec) return {};
    const std::string why = r ? ec.message() : r.error().message;
    fs::remove(working, ec);
    if (why == "cancelled") return fail_text("cancelled");
    return fail("the film's sound was not encoded for delivery: {}", why);
}

}  // namespace velkaro::exporting
