// Appending a user video or a generated logo clip as the outro, leaving the film as it was
// on failure.
#include "export/cards/outro.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "export/cards/insert_cards.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/records/ffmpeg_run.h"
#include "export/render/pipeline_args.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/base64.h"
#include "util/file_stem.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

// The facts of an input argument ("file:" and the path).
std::shared_ptr<const media_io::MediaFacts> facts_of(const std::string& ffmpeg, std::string_view input) {
    if (input.starts_with("file:")) input.remove_prefix(5);
    return media_io::media_facts(ffmpeg, input);
}

// The picture's size; a size that does not fit is `bad`. (0, 0) without facts, or when they
// give no size (`no_sizes` then set).
std::pair<std::uint32_t, std::uint32_t> picture_size(const media_io::MediaFactsPtr& facts, std::uint32_t bad, bool* no_sizes = nullptr) {
    if (!facts) return {0, 0};
    const auto* v = facts->video();
    if (!v || (!v->width && !v->height)) {
        if (no_sizes) *no_sizes = true;
        return {0, 0};
    }
    auto u32 = [bad](std::optional<std::uint64_t> n) { return n && *n <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*n) : bad; };
    return {u32(v->width), u32(v->height)};
}

// A number the prober wrote; none when it is not one.
std::optional<double> number_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        const double d = std::stod(*text);
        if (std::isfinite(d)) return d;
    } catch (...) {
    }
    return std::nullopt;
}

// The film's picture as the outro join needs it: its nominal frame rate as the prober writes
// it ("30/1"; "30/1" when unknown) and as a number, its length, and whether it has sound.
struct OutroFilm {
    std::string rate = "30/1";
    double fps = 30;
    std::optional<double> picture;
    bool sound = false;
};
OutroFilm outro_film(const media_io::MediaFactsPtr& facts) {
    OutroFilm f;
    if (!facts) return f;
    auto text = [](const std::string& t) { return t.empty() ? std::nullopt : std::optional<std::string>(t); };
    const auto* v = facts->video();
    if (v && !v->r_frame_rate.empty()) {
        const std::string& r = v->r_frame_rate;
        const auto slash = r.find('/');
        const auto num = number_of(r.substr(0, slash));
        const auto den = slash == std::string::npos ? std::optional<double>(1) : number_of(r.substr(slash + 1));
        if (num && den && *den > 0 && *num / *den >= 1 && *num / *den <= 240) {
            f.rate = r;
            f.fps = *num / *den;
        }
    }
    if (v) f.picture = number_of(text(v->duration));
    if (!f.picture || !(*f.picture > 0)) f.picture = number_of(text(facts->format_duration));
    f.sound = facts->has_audio();
    return f;
}

// The graphic clip: 2 s at the film's rate.
constexpr double kGraphicOutroSeconds = 2.0;

// The sound of `in` padded with silence to `length` s (the picture with its outro) and cut
// there, as AAC into `out`.
Result<void> pad_outro_sound(const std::string& ffmpeg, const std::string& in, const std::string& out, double length, const ExportContext& ctx) {
    return run_ffmpeg_with_progress(ffmpeg,
                                    {"-nostdin", "-y", "-v", "error", "-i", "file:" + fs::absolute(in).string(), "-filter_complex",
                                     outro_sound_graph(length), "-map", "[aout]", "-c:a", "aac", "-b:a", "192k", "-f", "mp4",
                                     "file:" + fs::absolute(out).string()},
                                    0, "", {}, &ctx);
}

// The clip's encoder arguments after its input: the pipeline's own (`pipeline`, when the clip
// is joined by copy), else a plain H.264 encode for the re-encoding join.
Result<void> render_graphic_clip(const std::string& ffmpeg, const std::string& logo, const std::string& clip,
                                 std::uint32_t W, std::uint32_t H, const std::string& shape, const OutroFilm& film,
                                 const std::vector<std::string>& pipeline = {}) {
    auto logo_in = media_io::ffmpeg_input_arg(logo);
    if (!logo_in) return std::unexpected(logo_in.error());
    bool no_sizes = false;
    auto [lw, lh] = picture_size(facts_of(ffmpeg, *logo_in), 100, &no_sizes);
    if (no_sizes) return fail("Logo probe: no dimensions");
    if (lw == 0 && lh == 0) return fail("Logo probe failed");
    logger()->info("[AutoZoom] Outro logo: {}x{}, target output: {}x{}, shape={}", lw, lh, W, H, shape);
    double s = std::min({std::trunc(0.6 * W) / std::max(lw, 1u), std::trunc(0.4 * H) / std::max(lh, 1u), 1.0});
    auto even = [](double v) {
        auto u = static_cast<std::uint32_t>(std::clamp(std::trunc(v), 0.0, 4294967295.0));
        return u < 3 ? 2u : u & ~1u;
    };
    std::uint32_t sw = even(lw * s), sh = even(lh * s);
    platform::WaitOptions o;
    o.timeout = std::chrono::seconds(60);
    platform::Command dec(ffmpeg, {"-nostdin", "-i", *logo_in, "-vf", fmt::format("scale={}:{}", sw, sh), "-f", "rawvideo",
                                   "-pix_fmt", "rgba", "-v", "quiet", "pipe:1"});
    auto px = platform::run_to_completion(dec, o);
    if (!px) return fail("Logo decode: {}", px.error().message);
    const std::size_t need = static_cast<std::size_t>(sw) * sh * 4;
    if (px->stdout_bytes.size() < need) return fail("Logo RGBA size mismatch: {} vs expected {}", px->stdout_bytes.size(), need);
    logger()->info("[AutoZoom] Outro logo decoded: {}x{}    ?{}x{}, {} bytes RGBA", lw, lh, sw, sh, px->stdout_bytes.size());

    std::vector<std::string> enc_args = {"-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", fmt::format("{}x{}", W, H), "-r",
                                         film.rate, "-i", "pipe:0"};
    if (pipeline.empty()) {
        enc_args.insert(enc_args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-threads", "4", "-pix_fmt", "yuv420p",
                                         "-movflags", "+faststart", "-avoid_negative_ts", "make_zero", "-an"});
    } else {
        // The film's colours (BT.709, limited range) and no aspect of its own, as the film.
        enc_args.insert(enc_args.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv,setsar=0", "-color_range", "tv"});
        enc_args.insert(enc_args.end(), pipeline.begin(), pipeline.end());
    }
    enc_args.push_back("file:" + fs::absolute(clip).string());
    platform::Command enc(ffmpeg, std::move(enc_args));
    enc.stdin_mode = platform::Stdio::Pipe;
    enc.stdout_mode = enc.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(enc);
    if (!child) return fail("Outro encoder spawn: {}", child.error().message);
    const double cx = W / 2.0, cy = H / 2.0, R = std::sqrt(cx * cx + cy * cy);
    const std::uint32_t x0 = (W - std::min(sw, W)) / 2, y0 = (H - std::min(sh, H)) / 2;
    std::string frame(static_cast<std::size_t>(W) * H * 3, '\0');
    const auto* logo_px = reinterpret_cast<const std::uint8_t*>(px->stdout_bytes.data());
    const int frames = std::max(1, static_cast<int>(std::lround(kGraphicOutroSeconds * film.fps)));
    for (int n = 0; n < frames; ++n) {
        std::fill(frame.begin(), frame.end(), '\0');
        double u = 1.0 - static_cast<double>(n) / frames, r = R * (1 - u * u * u);
        for (std::uint32_t j = 0; j < sh; ++j)
            for (std::uint32_t i = 0; i < sw; ++i) {
                std::uint32_t x = x0 + i, y = y0 + j;
                if (x >= W || y >= H) continue;
                if (!inside_outro_shape(shape, x - cx, y - cy, r)) continue;
                const std::uint8_t* p = logo_px + (static_cast<std::size_t>(j) * sw + i) * 4;
                std::size_t at = (static_cast<std::size_t>(y) * W + x) * 3;
                for (int k = 0; k < 3; ++k) frame[at + k] = static_cast<char>(p[k] * p[3] / 255);
            }
        if (auto w = child->write_stdin(frame); !w) {
            child->kill_group();
            return fail("Write outro frame {}: {}", n, w.error().message);
        }
    }
    child->close_stdin();
    auto st = child->wait_for(std::chrono::seconds(120));
    if (!st) return fail("Outro encoder wait: {}", st.error().message);
    if (!*st) {
        child->kill_group();
        return fail("Outro encoder wait: timed out");
    }
    if (!(*st)->success()) return fail("Outro encoder exited with error");
    logger()->info("[AutoZoom] Outro clip: {} frames rendered for shape={}", frames, shape);
    return {};
}

// The side files a copy join made, removed on every way out of it.
struct OutroSideFilesRemoved {
    std::vector<std::string>& files;
    ~OutroSideFilesRemoved() {
        for (const auto& p : files) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
};

// The sound a copy join makes beside the picture, waited for on every way out of the join.
struct OutroSoundAwaited {
    std::future<Result<void>>& job;
    ~OutroSoundAwaited() {
        if (job.valid()) job.wait();
    }
};

// Where a copy join writes: its concat list, the sound made beside the picture (none when
// empty) and the joined film.
struct OutroJoinFiles {
    std::string list, sound, output;
};

// The last step of both copy joins: the concat list of the pieces written, and the pieces'
// picture with the sound made beside it copied into the output. False when the list cannot
// be written or the join fails (the caller then re-encodes); a failure when a piece's path
// cannot stand in the list. The list is added to `made`, to be removed with the rest.
Result<bool> join_outro_by_copy(const std::string& ffmpeg, const std::vector<JoinEntry>& entries, const OutroJoinFiles& f,
                          std::vector<std::string>& made, const ExportContext& ctx) {
    auto list_text = concat_list_text(entries);
    if (!list_text) return std::unexpected(list_text.error());
    made.push_back(f.list);
    {
        std::ofstream out(f.list, std::ios::binary | std::ios::trunc);
        out << *list_text;
        out.close();
        if (!out) return false;
    }
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-protocol_whitelist", "file",
                                     "-i", "file:" + fs::absolute(f.list).string()};
    if (!f.sound.empty()) {
        args.insert(args.end(), {"-i", "file:" + fs::absolute(f.sound).string(), "-map", "0:v:0", "-map", "1:a:0"});
    } else {
        args.insert(args.end(), {"-map", "0:v:0"});
    }
    args.insert(args.end(), {"-c", "copy", "-movflags", "+faststart", "file:" + fs::absolute(f.output).string()});
    if (auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &ctx); !r) {
        std::error_code ec;
        fs::remove(f.output, ec);
        if (r.error().message == "cancelled") return std::unexpected(r.error());
        logger()->warn("[AutoZoom] Step4 Outro: the copy join failed: {}", r.error().message.substr(0, 300));
        return false;
    }
    return true;
}

// Side files of the copy join.
struct OutroCopyFiles {
    std::string in, clip, tail, list, sound, output;
};

// The graphic outro joined by stream copy to a film the frame pipeline encoded: the film's
// picture is copied up to the key frame before its fade, the rest of it is faded and
// encoded anew with the pipeline's settings (as the clip was), and the concat demuxer lays
// the three end to end; the film's sound is padded with silence under the clip. False
// when the pieces' parameter sets differ from the film's (the caller then re-encodes).
Result<bool> outro_by_copy(const std::string& ffmpeg, const CopyFilm& pic, const OutroCopyFiles& f, std::optional<double> fade_start,
                           bool sound, const std::vector<std::string>& enc, const ExportContext* context, const OutroClipAhead* ahead) {
    const ContextOrCall ctx(context);
    const auto& pk = pic.packets;
    const std::size_t n = pk.size();
    const double fps = pic.fps, eps = 0.25 / fps;
    // The first frame the fade changes is at or after its start; the stretch from the key
    // frame at or before it is encoded again.
    std::size_t k = n;
    if (fade_start) {
        k = 0;
        for (std::size_t j = 0; j < n && pk[j].pts <= *fade_start + 1e-6; ++j)
            if (pk[j].key) k = j;
    }
    std::vector<std::string> made;
    const OutroSideFilesRemoved cleanup{made};
    // The sound under the whole film is made beside the faded stretch.
    const int clip_frames = std::max(1, static_cast<int>(std::lround(kGraphicOutroSeconds * fps)));
    const double length = static_cast<double>(n + clip_frames) / fps;
    const auto make_sound = [&] { return pad_outro_sound(ffmpeg, f.in, f.sound, length, *ctx); };
    std::future<Result<void>> sound_job;
    // The padded sound made ahead, when it was made of the film's very sound to this length.
    std::string sound_file = f.sound;
    const bool sound_ahead = sound && ahead && ahead->sound_is_films && ahead->sound_made.valid() &&
                             std::abs(ahead->sound_length - length) < 0.5 / fps;
    if (sound_ahead) {
        sound_file = ahead->sound;
        sound_job = std::async(std::launch::deferred, [ahead] { return ahead->sound_made.get(); });
    } else if (sound) {
        made.push_back(f.sound);
        sound_job = std::async(std::launch::async, make_sound);
    }
    // Waited for on every way out: its file is removed after it.
    const OutroSoundAwaited sound_wait{sound_job};
    std::vector<JoinEntry> entries;
    if (k > 0) {
        JoinEntry e{f.in, pk[0].pts, std::nullopt, std::nullopt};
        if (k < n) e.outpoint = pk[k].pts - eps;
        e.duration = (k < n ? pk[k].pts : pk.back().pts + 1.0 / fps) - pk[0].pts;
        entries.push_back(e);
    }
    if (k < n) {
        std::vector<std::string> args = {"-nostdin", "-y", "-v", "error"};
        if (k > 0) args.insert(args.end(), {"-ss", fmt::format("{:.6f}", std::max(pk[k].pts - eps, 0.0))});
        args.insert(args.end(), {"-i", "file:" + fs::absolute(f.in).string(), "-map", "0:v:0", "-frames:v", fmt::format("{}", n - k), "-vf",
                                 fmt::format("setpts=PTS-STARTPTS,fade=t=out:st={:.6f}:d=1", std::max(0.0, *fade_start - (pk[k].pts - pk[0].pts))),
                                 "-color_range", "tv"});
        args.insert(args.end(), enc.begin(), enc.end());
        args.push_back("file:" + fs::absolute(f.tail).string());
        made.push_back(f.tail);
        if (auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx); !r) {
            if (r.error().message == "cancelled") return std::unexpected(r.error());
            logger()->warn("[AutoZoom] Step4 Outro: the faded stretch could not be encoded: {}", r.error().message.substr(0, 300));
            return false;
        }
        // Each piece lasts its frames: a file's own length is kept to the millisecond, which
        // would start what follows off the frame grid.
        entries.push_back({f.tail, std::nullopt, std::nullopt, static_cast<double>(n - k) / fps});
    }
    entries.push_back({f.clip, std::nullopt, std::nullopt, clip_frames / fps});
    for (const auto& e : entries) {
        if (e.path == f.in) continue;
        if (const auto h = picture_headers(ffmpeg, e.path); h != pic.headers) {
            logger()->info("[AutoZoom] Step4 Outro: {} has other parameter sets than the film ({} / {}) → one encode of the whole film", e.path, h,
                           pic.headers);
            return false;
        }
    }
    if (sound) {
        auto made_sound = sound_job.get();
        if (!made_sound && sound_ahead && made_sound.error().message != "cancelled") {
            // The one made ahead failed: made here.
            logger()->warn("[AutoZoom] Step4 Outro: the sound made ahead failed: {}", made_sound.error().message.substr(0, 300));
            sound_file = f.sound;
            made.push_back(f.sound);
            made_sound = make_sound();
        }
        if (!made_sound) {
            if (made_sound.error().message == "cancelled") return std::unexpected(made_sound.error());
            logger()->warn("[AutoZoom] Step4 Outro: the sound under it could not be made: {}", made_sound.error().message.substr(0, 300));
            return false;
        }
    }
    auto joined = join_outro_by_copy(ffmpeg, entries, {f.list, sound ? sound_file : "", f.output}, made, *ctx);
    // A list the pieces' paths cannot be written in: the caller encodes the film whole.
    if (!joined && joined.error().message != "cancelled") return false;
    if (joined && *joined)
        logger()->info("[AutoZoom] Step4 Outro joined by copy: {} of {} film frames and the clip's {} encoded{}", n - k, n, clip_frames,
                       sound_ahead ? ", the sound under it made ahead" : "");
    return joined;
}

// A person's outro video as the step reads it: its input argument, its picture's size and
// length, whether it has sound and how far that sound starts after its first frame.
struct OutroVideo {
    std::string in_arg;
    OutroFilm film;
    double sound_shift = 0;
};
Result<OutroVideo> read_outro_video(const std::string& ffmpeg, const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("the outro video {} is not there", path);
    auto in = media_io::ffmpeg_input_arg(path);
    if (!in) return fail("the outro video {} cannot be used: {}", path, in.error().message);
    const auto facts = facts_of(ffmpeg, *in);
    auto [w, h] = picture_size(facts, 0);
    if (w == 0 || h == 0) return fail("the outro video {} cannot be read: no picture was found in it", path);
    OutroVideo v{*in, outro_film(facts), 0};
    if (!v.film.picture || !(*v.film.picture > 0)) return fail("the outro video {} cannot be read: its length is unknown", path);
    if (v.film.sound) v.sound_shift = media_io::sound_shift_at(media_io::sound_lead(facts), 0);
    return v;
}

// The film's sound format (rate and channel layout) as the prober names it; 48 kHz stereo when
// unknown.
struct SoundFormat {
    std::string rate = "48000", layout = "stereo";
};
SoundFormat sound_format(const media_io::MediaFactsPtr& facts) {
    SoundFormat f;
    const auto* a = facts ? facts->audio() : nullptr;
    if (!a) return f;
    const std::string& rate = a->sample_rate;
    const std::string& layout = a->channel_layout;
    if (auto r = parse_plain_unsigned(rate); r && *r >= 8000 && *r <= 384000) f.rate = rate;
    // A layout is a plain name ("stereo", "5.1(side)"): anything else would reach the graph.
    const bool plain = !layout.empty() && std::all_of(layout.begin(), layout.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '(' || c == ')' || c == '+';
    });
    if (plain) f.layout = layout;
    return f;
}

// Side files of the video outro's copy join.
struct VideoOutroFiles {
    std::string in, clip, list, sound, output;
};

// A person's outro video joined by stream copy to a film the frame pipeline encoded: the
// outro alone is brought to the film's picture (its size, filled and cropped; its exact
// frame rate; its colours) and encoded with the pipeline's settings, the concat demuxer
// lays the film's picture and it end to end, and the sound is made once beside them: the
// film's to the end of its picture, then the outro's at the film's rate and layout (or
// silence). False when the clip's parameter sets differ from the film's (the caller then
// re-encodes); a failure when the outro gives no picture.
Result<bool> video_outro_by_copy(const std::string& ffmpeg, const CopyFilm& pic, const VideoOutroFiles& f, const OutroVideo& outro,
                                 bool sound, const std::vector<std::string>& enc, const ExportContext* context) {
    const ContextOrCall ctx(context);
    const auto& pk = pic.packets;
    const double fps = pic.fps;
    const std::string rate = fmt::format("{}/1", pic.fps);
    const double film_length = pk.back().pts + 1.0 / fps - pk.front().pts;
    const long frames = std::max(1L, std::lround(*outro.film.picture * fps));
    const double clip_length = static_cast<double>(frames) / fps;
    std::vector<std::string> made;
    const OutroSideFilesRemoved cleanup{made};
    const std::string film_in = "file:" + fs::absolute(f.in).string();
    std::future<Result<void>> sound_job;
    if (sound) {
        made.push_back(f.sound);
        const auto film_facts = facts_of(ffmpeg, film_in);
        const SoundFormat format = sound_format(film_facts);
        const double film_shift = media_io::sound_shift_at(media_io::sound_lead(film_facts), 0);
        const std::string to_film = fmt::format("aformat=sample_rates={}:channel_layouts={}", format.rate, format.layout);
        std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", film_in};
        std::string graph;
        if (outro.film.sound) {
            args.insert(args.end(), {"-i", outro.in_arg});
            graph = fmt::format("[0:a]{0},{1},apad=whole_dur={2:.6f},atrim=end={2:.6f}[a0];"
                                "[1:a]{3},{1},apad=whole_dur={4:.6f},atrim=end={4:.6f}[a1];[a0][a1]concat=n=2:v=0:a=1[aout]",
                                media_io::sound_on_picture_clock(film_shift), to_film, film_length,
                                media_io::sound_on_picture_clock(outro.sound_shift), clip_length);
        } else {
            // Silence under an outro without sound: the film's sound padded over it.
            graph = fmt::format("[0:a]{0},{1},apad=whole_dur={2:.6f},atrim=end={2:.6f}[aout]", media_io::sound_on_picture_clock(film_shift),
                                to_film, film_length + clip_length);
        }
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[aout]", "-c:a", "aac", "-b:a", "192k", "-f", "mp4",
                                 "file:" + fs::absolute(f.sound).string()});
        sound_job = std::async(std::launch::async, [&ffmpeg, &ctx, args = std::move(args)] {
            return run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
        });
    }
    // Waited for on every way out: its file is removed after it.
    const OutroSoundAwaited sound_wait{sound_job};
    // The outro's picture from its first frame, upright (FFmpeg turns a rotated one), filling
    // the frame, at the film's rate, its last frame held should it run short of its length.
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", outro.in_arg, "-map", "0:v:0", "-an", "-vf",
                                     fmt::format("setpts=PTS-STARTPTS,fps={0},scale={1}:{2}:force_original_aspect_ratio=increase:"
                                                 "out_color_matrix=bt709:out_range=tv,crop={1}:{2},tpad=stop_mode=clone:stop_duration={3:.6f},"
                                                 "format=yuv420p,setsar=0",
                                                 rate, pic.W, pic.H, clip_length),
                                     "-frames:v", fmt::format("{}", frames), "-color_range", "tv"};
    args.insert(args.end(), enc.begin(), enc.end());
    args.push_back("file:" + fs::absolute(f.clip).string());
    made.push_back(f.clip);
    if (auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx); !r) {
        if (r.error().message == "cancelled") return std::unexpected(r.error());
        return fail("its picture could not be encoded: {}", r.error().message.substr(0, 300));
    }
    if (probe_packets(ffmpeg, f.clip).size() != static_cast<std::size_t>(frames))
        return fail("its picture could not be read to its end ({} frames wanted)", frames);
    if (const auto h = picture_headers(ffmpeg, f.clip); h != pic.headers) {
        logger()->info("[AutoZoom] Step4 Outro: the clip has other parameter sets than the film ({} / {}) → one encode of the whole film", h,
                       pic.headers);
        return false;
    }
    if (sound) {
        if (auto made_sound = sound_job.get(); !made_sound) {
            if (made_sound.error().message == "cancelled") return std::unexpected(made_sound.error());
            return fail("its sound could not be made: {}", made_sound.error().message.substr(0, 300));
        }
    }
    auto joined = join_outro_by_copy(ffmpeg, {{f.in, pk.front().pts, std::nullopt, film_length}, {f.clip, std::nullopt, std::nullopt, clip_length}},
                               {f.list, sound ? f.sound : "", f.output}, made, *ctx);
    if (joined && *joined)
        logger()->info("[AutoZoom] Step4 Outro joined by copy: the film's {} frames copied, the outro's {} encoded", pk.size(), frames);
    return joined;
}
}  // namespace

std::string graphic_outro_graph(std::optional<double> fade_start, const std::string& rate) {
    // Both pictures at the film's own rate: a join of two rates has none, and the encoder
    // would then fill a guessed one with copies of frames.
    const std::string clip = fmt::format("[1:v]fps={},setsar=1[vo]; ", rate);
    // Without a known duration no fade is placed: a guessed start would black out the film.
    if (!fade_start || !std::isfinite(*fade_start))
        return fmt::format("[0:v]fps={},setsar=1[vm]; {}[vm][vo]concat=n=2:v=1:a=0[vout]", rate, clip);
    return fmt::format("[0:v]fps={},setsar=1,fade=t=out:st={}:d=1[vm]; {}[vm][vo]concat=n=2:v=1:a=0[vout]", rate,
                       std::max(0.0, *fade_start), clip);
}

std::string outro_sound_graph(double length) {
    return fmt::format("[0:a]aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur={0:.6f},atrim=end={0:.6f}[aout]", length);
}

bool inside_outro_shape(const std::string& shape, double dx, double dy, double r) {
    const double d = std::sqrt(dx * dx + dy * dy);
    const double pi = std::numbers::pi;
    if (shape == "diamond") return std::abs(dx) + std::abs(dy) <= r;
    if (shape == "hexagon") {
        double m = std::fmod(std::abs(std::atan2(dy, dx)), pi / 3);
        double q = m > pi / 6 ? pi / 3 - m : m;
        return d <= r && d <= (r * 0.8660254037844387) / std::cos(std::max(pi / 6 - q, 0.001));
    }
    if (shape == "star") {
        double a = std::fmod(std::atan2(dy, dx) + pi / 2, 2 * pi / 5);
        if (a < 0) a += 2 * pi / 5;
        double f = a < pi / 5 ? 1 - 0.58 * a / (pi / 5) : 0.42 + 0.58 * (a - pi / 5) / (pi / 5);
        return d <= r && d <= r * f;
    }
    return dx * dx + dy * dy <= r * r;
}

namespace {
// The reveal's shape named by a graphic outro's kind ("graphic_star"); a circle by default.
std::string outro_shape(const std::string& kind) {
    const auto us = kind.find('_');
    return us == std::string::npos ? "circle" : kind.substr(us + 1);
}

// The logo file a graphic outro's `data` names: the file itself, or a "data:image/" URL's
// picture written to `png` (`written` then set).
std::string outro_logo_file(const std::string& data, const std::string& png, bool& written) {
    if (!(data.size() > 10 && data.rfind("data:image/", 0) == 0)) return data;
    written = true;
    auto c1 = data.find(',');
    std::string payload = c1 == std::string::npos ? data : data.substr(c1 + 1, data.find(',', c1 + 1) - c1 - 1);
    if (auto bytes = base64_decode_lenient(payload)) {
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        logger()->info("[AutoZoom] Dumped logo PNG: {} bytes", bytes->size());
    }
    return png;
}
}  // namespace

OutroClipAhead::~OutroClipAhead() {
    if (made.valid()) made.wait();
    if (sound_made.valid()) sound_made.wait();
    std::error_code ec;
    for (const auto* f : {&clip, &logo, &sound})
        if (!f->empty()) fs::remove(*f, ec);
}

void start_outro_sound(OutroClipAhead& ahead, const std::string& ffmpeg, std::shared_future<Result<bool>> ready, const std::string& finished,
                       double length, const ExportContext* context) {
    if (ahead.fps == 0 || ahead.sound_made.valid() || !ready.valid()) return;
    const int clip_frames = std::max(1, static_cast<int>(std::lround(kGraphicOutroSeconds * ahead.fps)));
    ahead.sound = ahead.side_stem + "_outro_sound_ahead.m4a";
    ahead.sound_length = length + clip_frames / static_cast<double>(ahead.fps);
    ahead.sound_made = std::async(std::launch::async, [ffmpeg, ready, in = finished, out = ahead.sound, total = ahead.sound_length,
                                                       context]() -> Result<void> {
                           const auto made = ready.get();
                           if (!made) return std::unexpected(made.error());
                           if (!*made) return fail("the film's finished sound was not made");
                           const ContextOrCall ctx(context);
                           return pad_outro_sound(ffmpeg, in, out, total, *ctx);
                       }).share();
}

std::unique_ptr<OutroClipAhead> start_outro_clip(const std::string& ffmpeg, const std::string& kind, const std::string& data,
                                                 const std::string& side_stem, std::uint32_t W, std::uint32_t H, double fps,
                                                 const std::string& encoder) {
    // The copy join takes even sizes at a whole frame rate.
    if (kind.rfind("graphic", 0) != 0 || W == 0 || H == 0 || W % 2 || H % 2 || !(fps >= 1 && fps <= 240) ||
        std::abs(fps - std::round(fps)) > 0.01)
        return nullptr;
    auto a = std::make_unique<OutroClipAhead>();
    const auto whole = static_cast<std::uint32_t>(std::lround(fps));
    a->W = W;
    a->H = H;
    a->rate = fmt::format("{}/1", whole);
    a->fps = whole;
    a->side_stem = side_stem;
    a->pipeline = clip_encoder_args(pipeline_encoder_for(encoder), W, H, whole);
    a->clip = side_stem + "_outro_ahead.mp4";
    bool written = false;
    const std::string logo = outro_logo_file(data, side_stem + "_logo_ahead.png", written);
    if (written) a->logo = logo;
    OutroFilm film;
    film.rate = a->rate;
    film.fps = whole;
    a->made = std::async(std::launch::async, [ffmpeg, logo, clip = a->clip, W, H, shape = outro_shape(kind), film, pipeline = a->pipeline] {
                  return render_graphic_clip(ffmpeg, logo, clip, W, H, shape, film, pipeline);
              }).share();
    return a;
}

Result<void> check_outro_video(const std::string& ffmpeg, const std::string& path) {
    auto v = read_outro_video(ffmpeg, path);
    if (!v) return std::unexpected(v.error());
    return {};
}

Result<void> append_outro(const std::string& ffmpeg, const std::string& output_path, const std::string& kind,
                          const std::string& data, const ExportContext* context, const OutroClipAhead* ahead) {
    const ContextOrCall ctx(context);
    if (kind != "video" && kind.rfind("graphic", 0) != 0) return fail("the outro kind {} is not known", kind);
    // Side names come from the stem, never from text replacement inside the path.
    const fs::path out(output_path);
    const std::string stem = video_file_stem(out);
    const fs::path dir = out.parent_path();
    const std::string in_path = (dir / (stem + "_outro_in.mp4")).string();
    const std::string clip_path = (dir / (stem + "_outro_clip.mp4")).string();
    const std::string logo_png = (dir / (stem + "_logo.png")).string();
    const std::string list_path = (dir / (stem + "_outro.ffconcat")).string();
    const std::string sound_path = (dir / (stem + "_outro_sound.m4a")).string();
    const std::string tail_path = (dir / (stem + "_outro_tail.mp4")).string();
    for (const auto& side : {in_path, clip_path, logo_png, list_path, sound_path, tail_path})
        if (side == output_path) {
            logger()->warn("[AutoZoom] Step4 Outro skipped: side file would replace {}", output_path);
            return fail("its side file would replace the film {}", output_path);
        }
    // A video that cannot be read is said before the film is touched.
    std::optional<OutroVideo> video;
    if (kind == "video") {
        logger()->info("[AutoZoom] Step4: Appending Outro Video: {}", data);
        auto v = read_outro_video(ffmpeg, data);
        if (!v) {
            logger()->warn("[AutoZoom] Step4 Outro skipped: {}", v.error().message);
            return std::unexpected(v.error());
        }
        video = std::move(*v);
    }
    std::error_code ec;
    fs::rename(output_path, in_path, ec);
    if (ec) {
        logger()->warn("[AutoZoom] Step4 Outro skipped: cannot move {} aside: {}", output_path, ec.message());
        return fail("the film could not be moved aside: {}", ec.message());
    }
    bool data_url = false;
    // Every way out: the side files removed, the film back at its path unless the outro
    // joined it.
    auto done = [&](Result<void> r) -> Result<void> {
        std::error_code e;
        if (r) {
            logger()->info("[AutoZoom] Step4 Outro OK");
            fs::remove(in_path, e);
        } else {
            logger()->warn("[AutoZoom] Step4 Outro {}: {}", r.error().message == "cancelled" ? "cancelled" : "FAILED", r.error().message);
            fs::rename(in_path, output_path, e);
        }
        fs::remove(clip_path, e);
        if (data_url) fs::remove(logo_png, e);
        return r;
    };
    const std::string in_arg = "file:" + fs::absolute(in_path).string();
    const auto film_facts = facts_of(ffmpeg, in_arg);
    auto [W, H] = picture_size(film_facts, 0);
    const OutroFilm film = outro_film(film_facts);
    if (W == 0 || H == 0) return done(fail("the film's picture size cannot be read"));
    // A film the frame pipeline encoded keeps its picture: what is added is encoded with the
    // pipeline's settings, to be joined by copy.
    const std::optional<CopyFilm> pic =
        film.picture && env_switch("VELKARO_OUTRO_BY_COPY", true) ? copy_joinable_film(ffmpeg, in_path, W, H, film.fps) : std::nullopt;
    std::vector<std::string> pipeline;
    if (pic) pipeline = clip_encoder_args(pipeline_encoder_for(ctx->encoder), W, H, pic->fps);
    std::vector<std::string> args;
    if (video) {
        if (pic) {
            auto joined = video_outro_by_copy(ffmpeg, *pic, {in_path, clip_path, list_path, sound_path, output_path}, *video, film.sound,
                                              pipeline, &*ctx);
            if (!joined) return done(std::unexpected(joined.error()));
            if (*joined) return done({});
        }
        // At the film's own rate; an outro without sound has silence under it (the film's
        // sound padded over it).
        const OutroFilm& outro = video->film;
        const std::string pictures = fmt::format("[0:v]setsar=1,fps={0}[v0]; "
                                                 "[1:v]scale={1}:{2}:force_original_aspect_ratio=increase,crop={1}:{2},setsar=1,fps={0}[v1]; ",
                                                 film.rate, W, H);
        std::string graph;
        if (!film.sound) {
            graph = pictures + "[v0][v1]concat=n=2:v=1:a=0[vout]";
        } else if (outro.sound) {
            graph = pictures + "[0:a]aformat=sample_rates=48000:channel_layouts=stereo[a0]; "
                               "[1:a]aformat=sample_rates=48000:channel_layouts=stereo[a1]; "
                               "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]";
        } else if (film.picture) {
            graph = pictures + "[v0][v1]concat=n=2:v=1:a=0[vout]; " + outro_sound_graph(*film.picture + *outro.picture);
        } else {
            return done(fail("the lengths for its silence are unknown"));
        }
        args = {"-nostdin", "-y", "-i", in_arg, "-i", video->in_arg, "-filter_complex", graph, "-map", "[vout]"};
        if (film.sound) args.insert(args.end(), {"-map", "[aout]"});
        for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    } else {
        const std::string shape = outro_shape(kind);
        logger()->info("[AutoZoom] Step4: Graphic outro shape={}", shape);
        std::optional<double> fade_start;
        if (film.picture) fade_start = std::max(0.0, *film.picture - 1);
        // The clip made while the film was rendered, when it was made for this film; else
        // (or should it have failed) made now.
        std::string clip_used = clip_path;
        const bool fits = ahead && ahead->made.valid() && ahead->W == W && ahead->H == H && ahead->rate == film.rate &&
                          (!pic || ahead->pipeline == pipeline);
        if (ahead && !fits)
            logger()->info("[AutoZoom] Outro clip made ahead is for {}x{} at {}, the film is {}x{} at {}: made anew", ahead->W, ahead->H,
                           ahead->rate, W, H, film.rate);
        Result<void> clip = fail("not made");
        if (fits) {
            clip = ahead->made.get();
            if (clip) clip_used = ahead->clip;
            else logger()->warn("[AutoZoom] Outro clip made ahead failed: {}; made anew", clip.error().message);
        }
        if (!clip) {
            const std::string logo = outro_logo_file(data, logo_png, data_url);
            clip = render_graphic_clip(ffmpeg, logo, clip_path, W, H, shape, film, pipeline);
        }
        if (!clip) {
            logger()->warn("[AutoZoom] Outro clip generation failed: {}, skipping", clip.error().message);
            return done(fail("its logo clip could not be made: {}", clip.error().message));
        }
        logger()->info("[AutoZoom] Outro clip generated OK{}", clip_used == clip_path ? "" : " (made while the film was rendered)");
        if (pic) {
            const OutroCopyFiles files{in_path, clip_used, tail_path, list_path, sound_path, output_path};
            auto joined = outro_by_copy(ffmpeg, *pic, files, fade_start, film.sound, pipeline, &*ctx, ahead);
            if (!joined) return done(std::unexpected(joined.error()));
            if (*joined) return done({});
        }
        // The film's sound goes on under the clip as silence, as long as the picture.
        const bool sound = film.sound && film.picture;
        std::string graph = graphic_outro_graph(fade_start, film.rate);
        const double frames = std::max(1.0, std::round(kGraphicOutroSeconds * film.fps));
        if (sound) graph += "; " + outro_sound_graph(*film.picture + frames / film.fps);
        args = {"-nostdin", "-y", "-i", in_arg, "-i", "file:" + fs::absolute(clip_used).string(), "-filter_complex", graph,
                "-map", "[vout]"};
        if (sound) args.insert(args.end(), {"-map", "[aout]"});
        else args.insert(args.end(), {"-map", "0:a?"});
        for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
        if (sound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        else args.insert(args.end(), {"-c:a", "copy"});
    }
    args.insert(args.end(), {"-movflags", "+faststart", "file:" + fs::absolute(output_path).string()});
    // Run as the export's other passes are: a cancel stops it.
    auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
    if (!r) {
        fs::remove(output_path, ec);
        if (r.error().message == "cancelled") return done(std::unexpected(r.error()));
        return done(fail("the film and the outro could not be joined: {}", r.error().message.substr(0, 300)));
    }
    return done({});
}

}  // namespace velkaro::exporting
