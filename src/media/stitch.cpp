// Stitching clips into one film and appending to a stitched film: the job, its progress,
// cancel and one-at-a-time guard.
#include "media/stitch.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "kernel/events.h"
#include "input/input_log_files.h"
#include "media/ffmpeg_progress.h"
#include "media/stitch_log.h"
#include "media/stitch_rules.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "util/siphash.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_busy{false};
std::atomic<bool> g_cancelled{false};
std::mutex g_progress_mutex;
std::optional<Json> g_progress;

const char* kBusy = "another join is running; try again when it has ended";
const char* kStopped = "the join was stopped";

struct BusyGuard {
    bool owned = false;
    BusyGuard() {
        bool expected = false;
        owned = g_busy.compare_exchange_strong(expected, true);
    }
    ~BusyGuard() {
        if (owned) g_busy.store(false);
    }
};

std::uint64_t mtime_secs(const fs::path& p) {
    auto s = file_mtime_secs(p);
    return (!s || *s < 0) ? 0 : static_cast<std::uint64_t>(*s);
}

void emit_progress(const StitchOptions& o, const Json& payload, bool keep) {
    if (keep) {
        std::lock_guard lk(g_progress_mutex);
        g_progress = payload;
    }
    if (o.emit) o.emit(payload);
    else (void)app::emit_all("stitch-progress", payload);
}

Json progress_payload(std::size_t done, std::size_t total, std::string_view phase, std::string_view name) {
    return Json{{"done", done}, {"total", total}, {"phase", phase}, {"name", name}};
}

// The join with its own time-out (stream copy of the picture: a generous bound).
struct JoinOutcome {
    std::string spawn_error;
    bool ok = false;
    std::string tail;
};
JoinOutcome run_join(const std::string& ffmpeg, const fs::path& list, const fs::path& film, double total_seconds) {
    JoinOutcome j;
    platform::Command cmd(ffmpeg, concat_join_args(list.string(), film.string()));
    cmd.stdin_mode = platform::Stdio::Null;
    platform::WaitOptions w;
    w.timeout = std::chrono::milliseconds(static_cast<long long>(600000 + total_seconds * 5000));
    auto out = platform::run_to_completion(std::move(cmd), w);
    if (!out) {
        j.spawn_error = out.error().message;
        return j;
    }
    std::error_code ec;
    j.ok = out->status.success() && !out->timed_out && fs::exists(film, ec);
    j.tail = out->timed_out ? std::string("ffmpeg ran past its time limit") : error_tail(out->stderr_bytes);
    return j;
}

Result<void> write_list(const fs::path& list, const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) {
        auto line = concat_list_line(p);
        if (!line) return std::unexpected(line.error());
        text += *line;
    }
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    if (!out) return fail_text(std::error_code(errno, std::generic_category()).message());
    out << text;
    out.flush();
    if (!out) return fail_text("write error");
    return {};
}

// The fast path needs more than the codec: pixel format, time base and the sound's
// format must match too, or the stream copy makes a broken film.
bool clips_copy_compatible(const std::vector<ClipInfo>& clips) {
    const auto& f = clips.front();
    for (const auto& c : clips) {
        if (c.pix_fmt != f.pix_fmt || c.vtime_base != f.vtime_base || c.acodec != f.acodec ||
            c.asample_rate != f.asample_rate || c.achannels != f.achannels || c.color_transfer != f.color_transfer)
            return false;
    }
    return f.pix_fmt == "yuv420p" && f.acodec == "aac";
}

}  // namespace

void stitch_cancel() {
    g_cancelled.store(true);
    stitch_log()->info("[Stitch] stopped at the person's request");
}
bool stitch_busy() { return g_busy.load(); }
void clear_stitch_job() {
    std::lock_guard lk(g_progress_mutex);
    g_progress.reset();
}
std::optional<Json> latest_stitch_progress() {
    std::lock_guard lk(g_progress_mutex);
    return g_progress;
}

std::string stitch_cache_key(const ClipInfo& clip, std::uint32_t tw, std::uint32_t th, double tfps) {
    SipHasher13 h;
    h.write_u32_le(2);
    h.write(clip.path);
    h.write(std::string_view("\xff", 1));
    h.write_u64_le(mtime_secs(fs::path(clip.path)));
    h.write_u32_le(tw);
    h.write_u32_le(th);
    double f = std::trunc(tfps * 1000.0);
    std::uint64_t fk = !(f > 0) ? 0 : (f >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(f));
    h.write_u64_le(fk);
    // The microphone side track is mixed into the part: its presence and age are part of
    // the key, so a part made before the track appeared is made again.
    if (auto mic = find_mic_track(clip.path)) {
        h.write(std::string_view("mic", 3));
        h.write_u64_le(mtime_secs(fs::path(*mic)));
    }
    return hex16(h.finish());
}

Result<std::string> concat_list_line(std::string_view path) {
    if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return fail("a clip path with a line break or a NUL byte cannot be joined: {}", decode_utf8_lossy(path));
    std::string s = decode_utf8_lossy(path);
    std::string out;
    for (char c : s) {
        if (c == '\\') out += '/';
        else if (c == '\'') out += "'\\''";
        else out += c;
    }
    return "file '" + out + "'\n";
}

// The concat demuxer keeps each clip's sound where its clip puts it, a clip whose sound
// starts after its first frame included, but the encoder closes the gaps between the
// clips' sounds, pulling each later clip's sound early by its lead. The sound's gaps are
// filled with silence (and overlaps cut) from the film's first instant on.
constexpr const char* kJoinedSoundOnPicture = "aresample=async=1:min_hard_comp=0.01:first_pts=0";

std::vector<std::string> concat_join_args(const std::string& list, const std::string& film) {
    return {"-y", "-hide_banner", "-nostats", "-f", "concat", "-safe", "0", "-i", list,
            "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy", "-af", kJoinedSoundOnPicture, "-c:a", "aac", "-b:a", "192k",
            "-movflags", "+faststart", film};
}

Result<StitchResult> stitch_clips(const std::vector<std::string>& paths, std::string_view target,
                                  const std::vector<std::string>& keep_as_is, const StitchOptions& options) {
    auto log = stitch_log();
    if (paths.size() < 2) return fail_text("at least two clips are needed");
    BusyGuard busy;
    if (!busy.owned) return fail_text(kBusy);
    g_cancelled.store(false);
    clear_stitch_job();
    auto ffmpeg_found = media_io::find_ffmpeg();
    if (!ffmpeg_found) return fail_text("ffmpeg not found");
    const std::string ffmpeg = *ffmpeg_found;

    // The clips are probed side by side; the first failure in path order is reported.
    std::vector<std::future<Result<ClipInfo>>> probes;
    for (const auto& p : paths) {
        bool keep = std::find(keep_as_is.begin(), keep_as_is.end(), p) != keep_as_is.end();
        std::string probe_path = keep ? p : resolve_project_media_path(p).path;
        probes.push_back(std::async(std::launch::async, [&ffmpeg, probe_path] { return probe_clip(ffmpeg, probe_path); }));
    }
    std::vector<ClipInfo> clips;
    std::optional<Error> first_error;
    for (auto& f : probes) {
        auto info = f.get();
        if (!info && !first_error) first_error = info.error();
        if (info) clips.push_back(std::move(*info));
    }
    if (first_error) return std::unexpected(*first_error);
    const auto [tw, th] = stitch_target_size(target, clips);
    const double tfps = stitch_target_fps(target, clips);

    const long long stamp = unique_clock_id_ms();
    fs::path folder = fs::path(clips.front().path).parent_path();
    if (folder.empty()) folder = fs::temp_directory_path();
    const fs::path film = folder / fmt::format("velkaro-stitch-{}.mp4", stamp);
    const fs::path cache = folder / "velkaro-stitch-cache";

    bool fast = clips_copy_compatible(clips);
    for (const auto& c : clips)
        fast = fast && c.vcodec == "h264" && c.width == tw && c.height == th && std::abs(c.fps - tfps) < 0.01 &&
               c.hasAudio && !c.hasMic && !c.isHdr;

    std::vector<std::string> parts;
    const std::size_t total = clips.size();
    if (fast) {
        log->info("[Stitch] every clip is already {}x{}@{} h264: joined by stream copy", tw, th, tfps);
        for (const auto& c : clips) {
            auto abs = media_io::checked_media_path(c.path);
            parts.push_back(abs ? abs->string() : c.path);
        }
    } else {
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec) return fail("the working folder could not be made: {}", ec.message());
        for (const auto& c : clips)
            log->info("[Stitch] spec {}: {}x{} {:.3f}fps {} audio={} mic={}", c.name, c.width, c.height, c.fps, c.vcodec,
                      c.hasAudio, c.hasMic);
        const auto enc = stitch_encoder_args(ffmpeg, tw, th);
        log->info("[Stitch] {} clips made alike → {}x{}@{:.2f} ({})", total, tw, th, tfps, enc.encoder);
        for (std::size_t i = 0; i < total; ++i) {
            const auto& c = clips[i];
            if (g_cancelled.load()) return fail_text(kStopped);
            emit_progress(options, progress_payload(i, total, "normalize", c.name), true);
            const fs::path part = cache / fmt::format("norm_{}.mp4", stitch_cache_key(c, tw, th, tfps));
            if (fs::is_regular_file(part, ec) && fs::file_size(part, ec) > 0) {
                log->info("[Stitch] already made alike before: {}", c.name);
                parts.push_back(part.string());
                continue;
            }
            auto input = media_io::ffmpeg_input_arg(c.path);
            if (!input) return std::unexpected(input.error());
            // Written under a temporary name and renamed once complete: a killed run never
            // leaves a part that a later stitch would take for finished.
            const fs::path tmp = part.string() + fmt::format(".{}.part", ::getpid());
            ProgressRun run;
            run.command = platform::Command(
                ffmpeg, normalize_args(c, *input, stitch_video_filter(hdr_filter_prefix(ffmpeg, c), tw, th, tfps),
                                       find_mic_track(c.path), enc, true, tmp.string(), "mp4"));
            run.cancelled = [] { return g_cancelled.load(); };
            run.stall_limit = options.stall_limit;
            run.tick = options.watchdog_tick;
            run.on_line = [&](std::string_view line) {
                auto secs = progress_seconds(line);
                if (!secs) return;
                double pct = std::clamp(*secs / std::max(c.duration, 0.1) * 100.0, 0.0, 100.0);
                Json p = progress_payload(i, total, "normalize", c.name);
                p["pct"] = std::isnan(pct) ? Json(nullptr) : Json(pct);
                emit_progress(options, p, true);
            };
            auto out = run_with_progress(std::move(run));
            if (!out.spawned()) return fail("ffmpeg spawn failed: {}", out.spawn_error);
            if (g_cancelled.load() || out.cancelled) {
                fs::remove(tmp, ec);
                return fail_text(kStopped);
            }
            if (out.stalled) {
                fs::remove(tmp, ec);
                return fail("making the clip {} alike got stuck: ffmpeg made no progress for {} s and was ended", c.name,
                            std::chrono::duration_cast<std::chrono::seconds>(options.stall_limit).count());
            }
            if (!out.status.success() || !fs::exists(tmp, ec)) {
                fs::remove(tmp, ec);
                return fail("making the clip {} alike failed: {}", c.name, error_tail(out.stderr_bytes));
            }
            fs::rename(tmp, part, ec);
            if (ec) {
                fs::remove(tmp, ec);
                return fail("making the clip {} alike failed: {}", c.name, ec.message());
            }
            parts.push_back(part.string());
        }
    }

    if (g_cancelled.load()) return fail_text(kStopped);
    emit_progress(options, progress_payload(total, total, "concat", ""), true);
    const fs::path list = fast ? folder / fmt::format("velkaro-stitch-list-{}.txt", stamp) : cache / "list.txt";
    if (auto w = write_list(list, parts); !w) return fail("the list of clips could not be written: {}", w.error().message);
    double sum = 0;
    for (const auto& c : clips) sum += c.duration;
    auto join = run_join(ffmpeg, list, film, sum);
    std::error_code ec;
    if (fast) fs::remove(list, ec);
    if (!join.spawn_error.empty()) return fail("ffmpeg spawn failed: {}", join.spawn_error);
    if (!join.ok) {
        fs::remove(film, ec);  // no half-written film stays behind
        return fail("joining failed: {}", join.tail);
    }

    StitchResult result;
    result.output = film.string();
    StitchManifest manifest;
    manifest.tw = tw;
    manifest.th = th;
    manifest.tfps = tfps;
    double start = 0;
    for (std::size_t i = 0; i < total; ++i) {
        // On the fast path the parts are the clips, probed already.
        auto info = fast ? Result<ClipInfo>(clips[i]) : probe_clip(ffmpeg, parts[i]);
        if (!info) return std::unexpected(info.error());
        result.boundaries.push_back({clips[i].name, start, start + info->duration});
        manifest.parts.push_back({clips[i].path, clips[i].name, parts[i], info->duration});
        start += info->duration;
    }
    if (auto text = dump_json(manifest.to_json(), 2)) {
        std::ofstream(manifest_path_for(film), std::ios::binary | std::ios::trunc) << *text;
    }
    merge_stitched_telemetry(ffmpeg, manifest, film, std::nullopt);
    log->info("[Stitch] done: {} clips → {} ({:.1f}s), manifest written", total, film.string(), start);
    return result;
}

Result<StitchResult> stitch_append(std::string_view manifest_path, const std::vector<std::string>& new_paths,
                                   const StitchOptions& options) {
    auto log = stitch_log();
    if (new_paths.empty()) return fail_text("no new clips");
    BusyGuard busy;
    if (!busy.owned) return fail_text(kBusy);
    g_cancelled.store(false);
    auto ffmpeg_found = media_io::find_ffmpeg();
    if (!ffmpeg_found) return fail_text("ffmpeg not found");
    const std::string ffmpeg = *ffmpeg_found;

    auto text = read_regular_file(fs::path(std::string(manifest_path)), 64u << 20, "stitch manifest");
    if (!text) return fail("the manifest could not be read: {}", text.error().message);
    auto parsed = parse_stitch_manifest(*text);
    if (!parsed) return fail("the manifest does not read: {}", parsed.error().message);
    StitchManifest manifest = std::move(*parsed);
    std::error_code ec;
    for (const auto& p : manifest.parts)
        if (!fs::exists(fs::path(p.part), ec))
            return fail("a clip made alike before is missing ({}), so clips cannot be added quickly: join them again", p.name);
    if (manifest.parts.empty()) return fail_text("the parts folder is not as the join left it");
    const fs::path parts_dir = fs::path(manifest.parts.front().part).parent_path();
    if (parts_dir.empty()) return fail_text("the parts folder is not as the join left it");
    // Only parts that a stitch made may be joined: the manifest comes from outside, and a
    // list naming arbitrary files would make FFmpeg read them into the film.
    for (const auto& p : manifest.parts) {
        const fs::path part(p.part);
        const bool in_cache = part.parent_path().filename() == "velkaro-stitch-cache" ||
                              (part.parent_path() == parts_dir && part.filename().string().starts_with("norm_"));
        const bool is_source = path_key(p.part) == path_key(p.src);
        if (!in_cache && !is_source) return fail("the manifest does not read: part outside the stitch folders: {}", p.part);
    }
    fs::create_directories(parts_dir, ec);
    const long long stamp = unique_clock_id_ms();
    const std::size_t old_count = manifest.parts.size();
    const std::size_t total = new_paths.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (g_cancelled.load()) return fail_text(kStopped);
        auto resolved = resolve_project_media_path(new_paths[i]);
        auto clip = probe_clip(ffmpeg, resolved.path);
        if (!clip) return std::unexpected(clip.error());
        emit_progress(options, progress_payload(i, total, "normalize", clip->name), false);
        const fs::path part = parts_dir / fmt::format("norm_{}_{:02}.mp4", stamp, i);
        if (auto r = normalize_clip(ffmpeg, *clip, manifest.tw, manifest.th, manifest.tfps, part,
                                    [] { return g_cancelled.load(); });
            !r)
            return std::unexpected(r.error());
        auto pinfo = probe_clip(ffmpeg, part.string());
        if (!pinfo) return std::unexpected(pinfo.error());
        manifest.parts.push_back({resolved.path, clip->name, part.string(), pinfo->duration});
    }
    emit_progress(options, progress_payload(total, total, "concat", ""), false);
    fs::path folder = fs::path(std::string(manifest_path)).parent_path();
    if (folder.empty()) folder = fs::temp_directory_path();
    const fs::path film = folder / fmt::format("velkaro-stitch-{}.mp4", stamp);
    const fs::path list = parts_dir / fmt::format("list_{}.txt", stamp);
    std::vector<std::string> part_paths;
    double sum = 0;
    for (const auto& p : manifest.parts) {
        part_paths.push_back(p.part);
        sum += p.dur;
    }
    if (auto w = write_list(list, part_paths); !w) return fail("the manifest could not be written: {}", w.error().message);
    auto join = run_join(ffmpeg, list, film, sum);
    fs::remove(list, ec);
    if (!join.spawn_error.empty()) return fail("ffmpeg spawn failed: {}", join.spawn_error);
    if (!join.ok) {
        fs::remove(film, ec);
        return fail("joining again failed: {}", join.tail);
    }
    if (auto t = dump_json(manifest.to_json(), 2)) {
        std::ofstream(manifest_path_for(film), std::ios::binary | std::ios::trunc) << *t;
    }
    std::string prev(manifest_path);
    if (prev.ends_with(".manifest.json")) prev.resize(prev.size() - std::string_view(".manifest.json").size());
    merge_stitched_telemetry(ffmpeg, manifest, film, StitchBase{prev, old_count});
    StitchResult result;
    result.output = film.string();
    double start = 0;
    for (const auto& p : manifest.parts) {
        result.boundaries.push_back({p.name, start, start + p.dur});
        start += p.dur;
    }
    log->info("[Stitch] clips added: {} in all → {} ({:.1f}s)", manifest.parts.size(), film.string(), sum);
    return result;
}

std::optional<StitchResult> stitch_or_reuse(const std::vector<std::string>& clips, std::string_view mode) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg || clips.size() < 2) return std::nullopt;
    std::vector<ClipInfo> infos;
    for (const auto& c : clips) {
        auto info = probe_clip(*ffmpeg, c);
        if (!info) return std::nullopt;
        infos.push_back(std::move(*info));
    }
    const auto [tw, th] = stitch_target_size(mode, infos);
    const double tfps = stitch_target_fps(mode, infos);
    const fs::path folder = fs::path(clips.front()).parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    auto later_than = [](const fs::path& p, std::int64_t t) {
        auto m = file_mtime_secs(p);
        return m && *m > t;
    };
    std::optional<std::pair<fs::path, StitchManifest>> best;
    std::int64_t best_t = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.size() < 15 || !name.starts_with("velkaro-stitch-") || !name.ends_with(".mp4")) continue;
        auto m = read_stitch_manifest(it->path());
        if (!m || m->tw != tw || m->th != th || std::abs(m->tfps - tfps) > 0.01 || m->parts.size() != clips.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < clips.size() && same; ++i) same = path_key(m->parts[i].src) == path_key(clips[i]);
        if (!same) continue;
        auto T = file_mtime_secs(it->path());
        if (!T) continue;
        bool fresh = true, any_log = false;
        for (const auto& c : clips) {
            const fs::path cp(c);
            auto cm = file_mtime_secs(cp);
            if (!cm || *cm > *T) fresh = false;
            if (auto stem = clip_stem(cp)) {
                const fs::path mic = cp.parent_path() / (*stem + "_mic.m4a");
                const auto log = input::locate_input_log(cp.parent_path(), *stem);
                if (later_than(mic, *T) || (log && later_than(log.path, *T))) fresh = false;
                any_log = any_log || static_cast<bool>(log);
            }
        }
        if (!fresh) continue;
        if (any_log) {
            auto fstem = clip_stem(it->path());
            if (!fstem || !fs::exists(input::screen_input_log_path(folder, *fstem), ec)) continue;
        }
        if (!best || *T > best_t) {
            best = {it->path(), std::move(*m)};
            best_t = *T;
        }
    }
    if (!best) return std::nullopt;
    stitch_log()->info("[Stitch] these clips were joined before; using {}", best->first.string());
    StitchResult r;
    r.output = best->first.string();
    double start = 0;
    for (const auto& p : best->second.parts) {
        r.boundaries.push_back({p.name, start, start + p.dur});
        start += p.dur;
    }
    return r;
}

}  // namespace velkaro::media
