// Editing and seek proxies: making them, their meta files, their names and the sweep of
// the speed cache.
#include "media/proxy.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "config/path_rule.h"
#include "kernel/events.h"
#include "media/clip_probe.h"
#include "media/ffmpeg_progress.h"
#include "media/preview_tracks.h"
#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/frame_similarity.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "recording/recording_session.h"
#include "recording/video_encoder.h"
#include "util/atomic_json.h"
#include "util/folder_handle.h"
#include "util/log.h"
#include "util/siphash.h"
#include "util/text.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> plog() { return log_for("proxy"); }

bool windows_style(std::string_view p) {
    return p.find('\\') != std::string_view::npos || (p.size() >= 2 && p[1] == ':');
}

// A path as a claim or cache key: folded only where the file system folds case.
std::string fold_key(std::string_view p) { return windows_style(p) ? ascii_lower(p) : std::string(p); }

std::mutex g_builds_mutex;
std::condition_variable g_build_ended;
std::set<std::string> g_builds;

std::uint64_t mib(std::uint64_t bytes) { return bytes >> 20; }

std::uint64_t file_size_or0(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

void wait_while_recording() {
    for (int i = 0; i < 1200 && recording::is_recording_active(); ++i) std::this_thread::sleep_for(std::chrono::seconds(3));
}

// Removes the entries of `dir` that `pick` chooses (it is given the entry and the time now)
// and gives the bytes freed; `removed` hears of each file removed and its size.
template <typename Pick, typename Removed>
std::uint64_t sweep_folder(const fs::path& dir, Pick&& pick, Removed&& removed) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!pick(*it, now)) continue;
        const auto size = file_size_or0(it->path());
        if (fs::remove(it->path(), ec) && !ec) {
            total += size;
            removed(it->path(), size);
        }
    }
    return total;
}

}  // namespace

std::string ProxyMeta::to_text() const {
    return fmt::format(R"({{"src_size":{},"src_mtime":{},"w":{},"h":{},"gen":{}}})", src_size, src_mtime, w, h, gen);
}

Result<ProxyMeta> parse_proxy_meta(std::string_view text) {
    std::vector<std::set<std::string>> seen;
    std::optional<std::string> dup;
    Json j;
    try {
        j = Json::parse(text, [&](int, Json::parse_event_t ev, Json& v) {
            if (ev == Json::parse_event_t::object_start) seen.emplace_back();
            else if (ev == Json::parse_event_t::object_end) { if (!seen.empty()) seen.pop_back(); }
            else if (ev == Json::parse_event_t::key && !seen.empty() && !seen.back().insert(v.get<std::string>()).second && !dup)
                dup = v.get<std::string>();
            return true;
        });
    } catch (const std::exception& e) {
        return fail_text(e.what());
    }
    if (dup) return fail("duplicate field `{}`", *dup);
    if (!j.is_object()) return fail_text("invalid type: expected struct ProxyMeta");
    for (const char* k : {"src_size", "src_mtime", "w", "h"})
        if (!j.contains(k)) return fail("missing field `{}`", k);
    auto u = [&](const char* k, std::uint64_t hi) -> Result<std::uint64_t> {
        if (!j[k].is_number_unsigned() || j[k].get<std::uint64_t>() > hi) return fail("invalid value for `{}`", k);
        return j[k].get<std::uint64_t>();
    };
    ProxyMeta m;
    auto a = u("src_size", UINT64_MAX), b = u("src_mtime", UINT64_MAX), c = u("w", UINT32_MAX), d = u("h", UINT32_MAX);
    if (!a || !b || !c || !d) return fail_text("invalid ProxyMeta value");
    m.src_size = *a;
    m.src_mtime = *b;
    m.w = static_cast<std::uint32_t>(*c);
    m.h = static_cast<std::uint32_t>(*d);
    if (j.contains("gen")) {
        auto g = u("gen", UINT32_MAX);
        if (!g) return std::unexpected(g.error());
        m.gen = static_cast<std::uint32_t>(*g);
    }
    return m;
}

ProxyPaths proxy_paths(const fs::path& source) {
    std::string stem = clip_stem(source).value_or("video");
    fs::path dir = source.parent_path();
    ProxyPaths p;
    p.proxy = dir / (stem + ".proxy.mp4");
    p.meta = dir / (stem + ".proxy.json");
    p.temp = dir / fmt::format("{}.proxy.{}.part", stem, ::getpid());
    return p;
}

bool is_proxy_path(std::string_view path) { return ascii_lower(path).ends_with(".proxy.mp4"); }

fs::path proxy_copies_dir() { return platform::app_data_dir() / "preview-copies"; }

ProxyPaths cached_proxy_paths(const fs::path& source) {
    std::string key = fold_key(decode_utf8_lossy(source.string()));
    key.push_back('\xfe');
    const std::string name = hex16(siphash13(key));
    const fs::path dir = proxy_copies_dir();
    ProxyPaths p;
    p.proxy = dir / (name + ".proxy.mp4");
    p.meta = dir / (name + ".proxy.json");
    p.temp = dir / fmt::format("{}.proxy.{}.part", name, ::getpid());
    return p;
}

ProxyPaths proxy_location(const fs::path& source) {
    ProxyPaths beside = proxy_paths(source);
    const fs::path folder = beside.proxy.has_parent_path() ? beside.proxy.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK) == 0 && config::check_page_folder(folder.string(), config::PathUse::Write)) return beside;
    return cached_proxy_paths(source);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> source_stamp(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    auto s = file_mtime_secs(p);
    if (!s || *s < 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(*s)};
}

bool proxy_meta_matches(const fs::path& meta, const fs::path& source) {
    std::ifstream in(meta, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    auto m = parse_proxy_meta(ss.str());
    if (!m) return false;
    auto st = source_stamp(source);
    return st && m->src_size == st->first && m->src_mtime == st->second && m->gen == PROXY_GEN;
}

std::optional<std::string> picture_codec(const media_io::MediaFactsPtr& facts) {
    const auto* v = facts ? facts->video() : nullptr;
    if (!v || v->codec.empty()) return std::nullopt;
    return v->codec;
}

ProxyVerdict proxy_verdict_for(const std::optional<std::string>& codec, double g) {
    if (!codec) return {false, "cannot probe the video codec", true};
    if (*codec == "h264") {
        if (!(g > 2.0))
            return {false, fmt::format("h264 with a keyframe every {:.1f}s — already preview-friendly (a proxy would be the same "
                                       "resolution and keyframes at a higher bitrate)", g)};
        return {true, fmt::format("h264, keyframe interval {} — seeking decodes from far back",
                                  g < 1000000 ? fmt::format("{:.1f}s", g) : std::string("unknown"))};
    }
    return {true, fmt::format("{} — the preview may not decode it, converting to H.264", *codec)};
}

ProxyVerdict proxy_verdict(std::string_view ffmpeg, std::string_view video) {
    auto codec = picture_codec(media_io::media_facts(ffmpeg, video));
    double g = (codec && *codec == "h264") ? media_io::largest_key_frame_gap(ffmpeg, video) : 0;
    return proxy_verdict_for(codec, g);
}

std::string proxy_encoder_for(std::string_view d) { return media_io::encoder_for(media_io::EncodePurpose::Proxy, d); }

std::optional<std::uint64_t> proxy_rate_cap(std::uint64_t source_bytes, double d, std::uint32_t w, std::uint32_t h, double fps,
                                            std::uint64_t key_frame_bytes) {
    if (!(d > 0.5) || w == 0 || h == 0) return std::nullopt;
    const double rate = std::isfinite(fps) && fps >= 1 ? std::min(fps, 240.0) : 30.0;
    const double key_bits = key_frame_bytes > 0 ? 8.0 * static_cast<double>(key_frame_bytes)
                                                : 0.6 * static_cast<double>(w) * static_cast<double>(h);
    const double keys_need = 0.6 * key_bits * rate / 30.0;
    const double twice_source = 2.0 * static_cast<double>(source_bytes) * 8.0 / d;
    const double cap = std::min(std::round(std::max(keys_need, twice_source)), 1.8e19);
    return static_cast<std::uint64_t>(cap);
}

std::uint64_t mean_key_frame_bytes(const std::vector<media_io::PicturePacket>& packets) {
    std::uint64_t total = 0, keys = 0;
    for (const auto& p : packets)
        if (p.key) {
            total += p.size;
            ++keys;
        }
    return keys ? total / keys : 0;
}

std::vector<double> picture_check_moments(const std::vector<media_io::PicturePacket>& packets, double d, int moments, double past_key) {
    std::vector<double> out;
    if (!(d > 0) || moments < 1) return out;
    // Key frames in presentation order, so that each frame knows the one it decodes from.
    std::vector<double> keys;
    for (const auto& p : packets)
        if (p.key) keys.push_back(p.t);
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < moments; ++i) {
        const double lo = d * i / moments, hi = d * (i + 1) / moments;
        const media_io::PicturePacket* best = nullptr;
        double best_weight = 0;
        for (const auto& p : packets) {
            if (p.t < lo || p.t >= hi) continue;
            auto k = std::upper_bound(keys.begin(), keys.end(), p.t + 1e-6);
            if (k == keys.begin() || p.t - *(k - 1) > past_key) continue;
            // The frame that took the most bits changed the most: a predicted frame beats a
            // key frame of its size, and one near its key frame (cheap to reach) one of the
            // same size far from it.
            const double weight = static_cast<double>(p.key ? p.size / 4 : p.size) / (1.0 + (p.t - *(k - 1)) / past_key);
            if (!best || weight > best_weight) {
                best = &p;
                best_weight = weight;
            }
        }
        if (best) out.push_back(best->t);
    }
    return out;
}

ProxyPictureCheck check_proxy_picture(std::string_view ffmpeg, std::string_view source, std::string_view copy, double d,
                                      std::uint32_t w, std::uint32_t h, const std::vector<media_io::PicturePacket>* source_packets) {
    constexpr int kWidth = 480;
    constexpr int kMoments = 5;
    // How far past a key frame of the source a compared frame may lie: a recording with
    // one key frame in an hour must not be decoded from its start for every moment.
    constexpr double kPastKey = 3.0;
    int height = w && h ? static_cast<int>(std::lround(kWidth * static_cast<double>(h) / w / 2.0)) * 2 : 270;
    height = std::clamp(height, 2, 4 * kWidth);
    // The moments are frames of the recording, each at its own presentation time, where
    // its picture changes most (a fast scroll, not the still desktop beside it): the copy
    // keeps the recording's frame times, so its frame at that time is the same picture.
    std::vector<double> times;
    if (source_packets) times = picture_check_moments(*source_packets, d, kMoments, kPastKey);
    else if (auto packets = media_io::picture_packets(ffmpeg, source)) times = picture_check_moments(*packets, d, kMoments, kPastKey);
    if (times.empty()) {
        if (d > 0)
            for (int i = 0; i < kMoments; ++i) times.push_back(d * (i + 0.5) / kMoments);
        else
            times.push_back(0);
        if (auto keys = media_io::key_frames_at_or_before(ffmpeg, source, times))
            for (std::size_t i = 0; i < times.size(); ++i) times[i] = std::clamp(times[i], (*keys)[i], (*keys)[i] + kPastKey);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end(), [](double a, double b) { return b - a < 0.04; }), times.end());
    ProxyPictureCheck check;
    for (double t : times) {
        auto s = media_io::frame_ssim(ffmpeg, source, t, copy, t, kWidth, height, std::chrono::minutes(2));
        if (!s) continue;
        ++check.compared;
        if (*s < check.worst) {
            check.worst = *s;
            check.worst_at = t;
        }
    }
    check.passed = check.worst >= kProxyMinSimilarity;
    return check;
}

Result<std::string> begin_proxy_build(std::string_view key) {
    std::string k = fold_key(key);
    std::lock_guard lk(g_builds_mutex);
    if (!g_builds.insert(k).second) return fail_text("proxy build already in progress for this video");
    return k;
}

std::string wait_for_proxy_build(std::string_view key) {
    std::string k = fold_key(key);
    std::unique_lock lk(g_builds_mutex);
    g_build_ended.wait(lk, [&] { return !g_builds.contains(k); });
    g_builds.insert(k);
    return k;
}

void end_proxy_build(const std::string& claimed) {
    {
        std::lock_guard lk(g_builds_mutex);
        g_builds.erase(claimed);
    }
    g_build_ended.notify_all();
}

namespace {
struct ProxyBuildGuard {
    std::string key;
    ~ProxyBuildGuard() {
        if (!key.empty()) end_proxy_build(key);
    }
};
}  // namespace

std::uint64_t remove_stale_partial_proxies(const fs::path& source) {
    {
        std::lock_guard lk(g_builds_mutex);
        if (g_builds.count(fold_key(source.string()))) return 0;
    }
    const auto paths = proxy_location(source);
    std::string prefix = paths.proxy.filename().string();
    prefix.resize(prefix.size() - 3);  // "<stem>.proxy."
    fs::path dir = paths.proxy.parent_path();
    if (dir.empty()) dir = ".";
    const auto pick = [&](const fs::directory_entry& e, fs::file_time_type now) {
        const std::string name = decode_utf8_lossy(e.path().filename().string());
        if (!name.starts_with(prefix) || !name.ends_with(".part")) return false;
        std::error_code ec;
        // Only files of ours: a link at such a name is someone else's.
        if (e.is_symlink(ec) || !e.is_regular_file(ec)) return false;
        const auto t = e.last_write_time(ec);
        return !(ec || t > now || now - t < std::chrono::seconds(120));
    };
    return sweep_folder(dir, pick, [](const fs::path& p, std::uint64_t size) {
        plog()->info("[Proxy] removed a stale partial proxy ({} MB): {}", mib(size), p.string());
    });
}

namespace {
Json status_json(std::string_view state, std::optional<std::string> path, std::string reason) {
    Json j = Json::object();
    j["state"] = state;
    j["path"] = path ? Json(*path) : Json(nullptr);
    j["reason"] = std::move(reason);
    return j;
}

// A proxy is ours when the meta file beside it is one this program wrote.
bool proxy_is_ours(const ProxyPaths& p) {
    std::ifstream in(p.meta, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_proxy_meta(ss.str()).has_value();
}

// A copy this program made whose meta file never got written (a build ended between the
// two): no meta file at all beside it, and the file at the copy's name is a video of the
// form the builds write. A file that is no video (a person's own file named like a copy)
// and one beside a meta file of someone else's are not taken for ours.
bool proxy_without_meta_is_ours(const ProxyPaths& p) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p.meta, ec)) || !fs::is_regular_file(fs::symlink_status(p.proxy, ec))) return false;
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return false;
    auto facts = media_io::media_facts(*ffmpeg, p.proxy.string(), media_io::Freshness::Fresh);
    return facts && facts->video() && facts->format_name.find("mp4") != std::string::npos;
}
}  // namespace

Json proxy_status(std::string_view video) {
    std::error_code ec;
    const fs::path src{std::string(video)};
    if (video.empty() || !fs::exists(src, ec)) return status_json("error", std::nullopt, "source video not found");
    if (is_proxy_path(video)) return status_json("not_needed", std::nullopt, "this is already a proxy");
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return status_json("error", std::nullopt, "ffmpeg not found");
    remove_stale_partial_proxies(src);
    auto verdict = proxy_verdict(*ffmpeg, video);
    // A failed probe says nothing about the file: report it and keep any proxy.
    if (verdict.probe_failed) return status_json("error", std::nullopt, verdict.reason);
    const ProxyPaths places[] = {proxy_paths(src), cached_proxy_paths(src)};
    if (verdict.needed) {
        bool stale = false;
        for (const auto& paths : places) {
            if (!fs::exists(paths.proxy, ec)) continue;
            if (proxy_meta_matches(paths.meta, src)) {
                // A copy in the folder of copies is kept while it is used (see sweep_proxy_copies).
                if (&paths == &places[1]) {
                    const auto now = fs::file_time_type::clock::now();
                    fs::last_write_time(paths.proxy, now, ec);
                    fs::last_write_time(paths.meta, now, ec);
                }
                return status_json("ready", media_io::path_text(paths.proxy), "cached");
            }
            stale = true;
        }
        if (!stale) return status_json("absent", std::nullopt, verdict.reason);
        return status_json("absent", std::nullopt, "existing proxy is stale (source changed, or it was made with older settings)");
    }
    for (const auto& paths : places) {
        if (!fs::exists(paths.proxy, ec) || !proxy_is_ours(paths)) continue;
        auto size = file_size_or0(paths.proxy);
        if (fs::remove(paths.proxy, ec) && !ec) {
            fs::remove(paths.meta, ec);
            plog()->info("[Proxy] removed an unneeded proxy ({} MB): {} — {}", mib(size), paths.proxy.string(), verdict.reason);
        }
    }
    return status_json("not_needed", std::nullopt, verdict.reason);
}

std::uint64_t proxy_clear(std::string_view video) {
    const fs::path src{std::string(video)};
    std::uint64_t size = 0;
    for (const auto& paths : {proxy_paths(src), cached_proxy_paths(src)}) {
        if (!proxy_is_ours(paths) && !proxy_without_meta_is_ours(paths)) continue;
        size += file_size_or0(paths.proxy);
        std::error_code ec;
        fs::remove(paths.proxy, ec);
        fs::remove(paths.meta, ec);
    }
    return size;
}

Result<std::string> proxy_build(std::string_view video, const ProxyHooks& hooks) {
    wait_while_recording();
    if (is_proxy_path(video)) return fail_text("refusing to build a proxy of a proxy");
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const fs::path src{std::string(video)};
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return fail_text("cannot probe the source video");
    const auto paths = proxy_location(src);
    auto info = probe_clip(*ffmpeg, video);
    if (!info) return fail_text("cannot probe the source video");
    const double d = info->duration;
    auto stamp = source_stamp(src);
    if (!stamp) return fail_text("cannot stat the source video");
    const std::string e = proxy_encoder_for(recording::detect_video_encoder(*ffmpeg));
    remove_stale_partial_proxies(src);
    auto claim = begin_proxy_build(video);
    if (!claim) return std::unexpected(claim.error());
    ProxyBuildGuard guard{*claim};
    std::error_code ec;
    // The copy is written into its folder (the recording's, or the folder of copies) as it
    // is now, by its handle: its working file is created here first (exclusively: a link or
    // a file of someone else's at the name is stepped around, never written through nor
    // removed), FFmpeg is handed that file of ours, and it takes the proxy's name by a
    // rename within the folder.
    const fs::path into = paths.proxy.has_parent_path() ? paths.proxy.parent_path() : fs::path(".");
    if (into == proxy_copies_dir()) {
        fs::create_directories(into, ec);
        fs::permissions(into, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    auto folder = FolderHandle::open_resolved(into);
    if (!folder) return fail("cannot open the folder of the copy: {}", folder.error().message);
    std::string temp_name = paths.temp.filename().string();
    for (int n = 1;; ++n) {
        auto made = folder->create_exclusive(temp_name, 0644);
        if (made) break;
        if (errno != EEXIST || n >= 100) return fail("cannot create the proxy's working file: {}", made.error().message);
        temp_name = fmt::format("{}.{}.part", paths.temp.stem().string(), n);
    }
    const std::string temp_path = (folder->path() / temp_name).string();
    auto drop_temp = [&] { folder->remove(temp_name); };

    // The recording's packets: what its key frames take sets the copy's floor, and the
    // picture check looks where its frames changed most.
    const auto packets = media_io::picture_packets(*ffmpeg, video);
    std::vector<std::string> args{"-v", "error", "-y", "-i", *input};
    const auto enc = media_io::encode_args(media_io::EncodePurpose::Proxy, e);
    args.insert(args.end(), enc.begin(), enc.end());
    std::string cap = "none";
    if (e == "libx264" || e == "h264_nvenc")
        if (auto W = proxy_rate_cap(stamp->first, d, info->width, info->height, info->fps, packets ? mean_key_frame_bytes(*packets) : 0)) {
            args.insert(args.end(), {"-maxrate", std::to_string(*W), "-bufsize", std::to_string(2 * *W)});
            cap = fmt::format("{:.1f} Mbps", *W / 1e6);
        }
    args.insert(args.end(), {"-g", "30", "-keyint_min", "30", "-sc_threshold", "0"});
    // Every frame of the recording at its own time: a recording's frames come when the
    // screen gave them (a busy moment leaves gaps), and a copy evened out to a constant
    // rate would show another frame than the recording's at such a time.
    args.insert(args.end(), {"-fps_mode", "passthrough"});
    // The copy is for smooth playback, wanted soon and kept small: "veryfast", its look-ahead
    // spanning a key frame's interval so that the rate control sees each key frame coming
    // and keeps the bits it needs (with "ultrafast" or a shorter look-ahead the key frames
    // of a still desktop came out starved under the cap), without B-frames (deciding them
    // took a third of the time and gained nothing on a desktop); six threads, which build
    // a 1080p copy at about ten times its pace in 0.55 GB where as many threads as cores
    // take 1 GB.
    if (e == "libx264") args.insert(args.end(), {"-preset", "veryfast", "-threads", "6", "-x264-params", "rc-lookahead=30:bframes=0"});
    // The picture only: the preview plays the recording's sound from pieces of its own
    // (preview_tracks.h) and the picture as it is, so the copy needs no second copy
    // without a sound track in the cache.
    args.insert(args.end(), {"-an", "-movflags", "+faststart", "-f", "mp4", "-progress", "pipe:1", "file:" + temp_path});
    plog()->info("[Proxy] building {}x{} (native, gen{}) via {}, {:.0f}s, cap {}: {}", info->width, info->height, PROXY_GEN, e, d,
                 cap, paths.proxy.string());

    auto emit = [&](const Json& j) {
        if (hooks.emit) hooks.emit(j);
        else (void)app::emit_all("proxy-progress", j);
    };
    ProgressRun run;
    run.command = platform::Command(*ffmpeg, std::move(args));
    run.command.nice = 10;
    run.time_limit = std::chrono::milliseconds(static_cast<long long>(900000 + d * 30000));
    run.stall_limit = std::chrono::minutes(5);
    run.on_line = [&](std::string_view line) {
        auto secs = progress_seconds(line);
        if (!secs) return;
        double pct = std::clamp(*secs / std::max(d, 0.1) * 100.0, 0.0, 100.0);
        emit(Json{{"pct", std::isnan(pct) ? Json(nullptr) : Json(pct)}, {"src", std::string(video)}});
    };
    // Both pipes are drained together (the runner reads the error stream on its own thread).
    auto out = run_with_progress(std::move(run));
    if (!out.spawned()) {
        drop_temp();
        return fail("ffmpeg spawn failed: {}", out.spawn_error);
    }
    if (out.stalled || out.timed_out || !out.status.success() || !folder->holds_regular_file(temp_name)) {
        drop_temp();
        return fail("proxy encode failed: {}", out.stalled || out.timed_out ? std::string("ffmpeg stopped making progress")
                                                                             : media_io::ffmpeg_failure_cause(media_io::lossy_text(out.stderr_bytes), 2));
    }
    // Decode check: the first two seconds must decode without a message. It passes only
    // when it actually ran.
    {
        platform::Command check(*ffmpeg, {"-v", "error", "-xerror", "-i", "file:" + temp_path, "-t", "2",
                                          "-f", "null", "-"});
        check.nice = 10;
        auto r = platform::run_to_completion(std::move(check), platform::WaitOptions::within(std::chrono::minutes(2)));
        std::string why;
        if (!r) why = r.error().message;
        else if (r->timed_out) why = "decode check timed out";
        else if (!r->status.success() || !trim_ascii(r->stderr_text()).empty()) {
            why = media_io::ffmpeg_failure_cause(r->stderr_text(), 2);
            if (why.empty()) why = r->status.describe();
        }
        if (!why.empty()) {
            drop_temp();
            return fail("proxy failed decode check: {}", why);
        }
    }
    // Picture check: the copy must show what the recording shows. A copy that does not
    // is dropped, so that the editor plays the recording itself.
    {
        const auto check = check_proxy_picture(*ffmpeg, video, temp_path, d, info->width, info->height, packets ? &*packets : nullptr);
        if (!check.passed) {
            drop_temp();
            plog()->warn("[Proxy] dropped the copy of {}: its picture at {:.1f}s is unlike the recording's (similarity {:.2f}, "
                         "below {:.2f}); the editor plays the recording itself",
                         src.string(), check.worst_at, check.worst, kProxyMinSimilarity);
            return fail("proxy failed picture check: similarity {:.2f} at {:.1f}s", check.worst, check.worst_at);
        }
        if (check.compared == 0) plog()->info("[Proxy] picture check compared no frame of {}; keeping the copy", src.string());
        else
            plog()->info("[Proxy] picture check: {} frames, least similarity {:.3f} at {:.1f}s", check.compared, check.worst,
                         check.worst_at);
    }
    if (auto moved = folder->rename(temp_name, paths.proxy.filename().string()); !moved) {
        drop_temp();
        return fail("cannot finalise proxy: {}", moved.error().message);
    }
    // Without its meta file the copy could never be told ready, nor be cleared: it goes
    // again, and the editor plays the recording itself.
    const ProxyMeta meta{stamp->first, stamp->second, info->width, info->height, PROXY_GEN};
    if (auto written = write_text_atomic(paths.meta, meta.to_text()); !written) {
        folder->remove(paths.proxy.filename().string());
        plog()->warn("[Proxy] dropped the copy of {}: its meta file cannot be written: {}", src.string(), written.error().message);
        return fail("cannot write the proxy's meta file: {}", written.error().message);
    }
    plog()->info("[Proxy] ready: {} ({} MB)", paths.proxy.string(), mib(file_size_or0(paths.proxy)));
    emit(Json{{"pct", 100}, {"src", std::string(video)}, {"done", true}});
    return media_io::path_text(paths.proxy);
}

// --- Seek proxies ---------------------------------------------------------------------

fs::path speed_cache_dir() {
    fs::path d = platform::app_cache_dir() / "speed-cache";
    std::error_code ec;
    fs::create_directories(d, ec);
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace, ec);
    return d;
}

fs::path speed_proxy_file(std::string_view source) {
    std::string key = fold_key(decode_utf8_lossy(source));
    key.push_back('\xff');
    return speed_cache_dir() / (hex16(siphash13(key)) + ".mp4");
}

bool speed_proxy_is_fresh(const fs::path& source) {
    std::error_code ec;
    const auto proxy = speed_proxy_file(source.string());
    auto pt = fs::last_write_time(proxy, ec);
    if (ec) return false;
    auto st = fs::last_write_time(source, ec);
    if (ec) return false;
    return pt >= st;
}

void build_speed_proxy(std::string_view ffmpeg, std::string_view source, std::string_view input, std::string_view e) {
    wait_while_recording();
    const fs::path src{std::string(source)};
    if (speed_proxy_is_fresh(src)) return;
    const fs::path out = speed_proxy_file(source);
    fs::path tmp = out;
    tmp.replace_extension(fmt::format("{}.spart", ::getpid()));
    std::error_code ec;
    fs::remove(tmp, ec);
    auto in = media_io::ffmpeg_input_arg(input);
    if (!in) {
        plog()->warn("[Proxy] speed build failed: {}", in.error().message);
        return;
    }
    std::vector<std::string> args{"-v", "error", "-y", "-i", *in, "-vf", "scale=-2:540"};
    const auto enc = media_io::encode_args(media_io::EncodePurpose::SpeedProxy, e);
    args.insert(args.end(), enc.begin(), enc.end());
    args.insert(args.end(), {"-g", "5", "-keyint_min", "5", "-sc_threshold", "0", "-an", "-movflags", "+faststart", "-f", "mp4",
                             tmp.string()});
    platform::Command cmd(std::string(ffmpeg), std::move(args));
    cmd.nice = 10;
    cmd.stdout_mode = platform::Stdio::Null;
    auto r = platform::run_to_completion(std::move(cmd), platform::WaitOptions::within(std::chrono::hours(2)));
    if (!r) {
        fs::remove(tmp, ec);
        plog()->warn("[Proxy] speed spawn failed: {}", r.error().message);
        return;
    }
    if (r->status.success() && !r->timed_out && fs::exists(tmp, ec)) {
        fs::rename(tmp, out, ec);
        if (!ec) plog()->info("[Proxy] speed ready: {} ({} MB)", out.string(), mib(file_size_or0(out)));
        return;
    }
    fs::remove(tmp, ec);
    std::string last;
    std::istringstream lines(r->stderr_text());
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) last = l;
    plog()->warn("[Proxy] speed build failed: {}", last.empty() ? "?" : last);
}

void run_seek_build(std::string ffmpeg, std::string source, std::string input, std::string encoder) {
    auto claim = begin_proxy_build(source + "::speed");
    if (!claim) return;
    ProxyBuildGuard guard{*claim};
    build_speed_proxy(ffmpeg, source, input, encoder);
}

std::optional<std::string> speed_proxy_path(std::string_view video) {
    const fs::path src{std::string(video)};
    std::error_code ec;
    if (!fs::exists(src, ec)) return std::nullopt;
    // The editing copy, a key frame every second, serves scrubbing too: no second copy of
    // it in the cache (and one made before it goes).
    for (const auto& paths : {proxy_paths(src), cached_proxy_paths(src)}) {
        if (is_proxy_path(video) || !fs::exists(paths.proxy, ec) || !proxy_meta_matches(paths.meta, src)) continue;
        const auto old = speed_proxy_file(video);
        if (fs::exists(old, ec) && fs::remove(old, ec))
            plog()->info("[Proxy] removed the seek copy of {}: its editing copy serves", src.string());
        return media_io::path_text(paths.proxy);
    }
    if (speed_proxy_is_fresh(src)) return media_io::path_text(speed_proxy_file(video));
    // A recording that gets an editing copy waits for it (asking again later) instead of
    // having a seek copy made meanwhile.
    if (auto ffmpeg = media_io::find_ffmpeg(); ffmpeg && !is_proxy_path(video) && proxy_verdict(*ffmpeg, video).needed) return std::nullopt;
    std::thread([source = std::string(video)] {
        auto ffmpeg = media_io::find_ffmpeg();
        if (!ffmpeg) return;
        run_seek_build(*ffmpeg, source, source, proxy_encoder_for(recording::detect_video_encoder(*ffmpeg)));
    }).detach();
    return std::nullopt;
}

std::uint64_t sweep_proxy_copies(std::chrono::hours max_age) {
    const auto pick = [max_age](const fs::directory_entry& e, fs::file_time_type now) {
        std::error_code ec;
        const std::string name = e.path().filename().string();
        if (!(name.ends_with(".proxy.mp4") || name.ends_with(".proxy.json")) || e.is_symlink(ec) || !e.is_regular_file(ec)) return false;
        const auto t = e.last_write_time(ec);
        return !ec && (t > now || now - t > max_age);
    };
    const std::uint64_t total = sweep_folder(proxy_copies_dir(), pick, [](const fs::path&, std::uint64_t) {});
    if (total) plog()->info("[Proxy] removed {} MB of smooth-preview copies unused for {} h", mib(total), max_age.count());
    return total;
}

bool is_speed_cache_name(std::string_view n) {
    if (n.size() < 20) return false;
    for (int i = 0; i < 16; ++i)
        if (!std::isdigit(static_cast<unsigned char>(n[i])) && !(n[i] >= 'a' && n[i] <= 'f')) return false;
    std::string_view rest = n.substr(16);
    if (rest == ".mp4") return true;
    if (!rest.starts_with(".") || !rest.ends_with(".spart")) return false;
    std::string_view digits = rest.substr(1, rest.size() - 1 - 6);
    if (digits.empty()) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::uint64_t sweep_speed_cache() {
    const auto pick = [](const fs::directory_entry& e, fs::file_time_type now) {
        std::error_code ec;
        if (!is_speed_cache_name(e.path().filename().string()) || !e.is_regular_file(ec)) return false;
        const auto t = e.last_write_time(ec);
        if (ec) return false;
        return t > now || now - t > std::chrono::seconds(259200);
    };
    std::uint64_t total = sweep_folder(speed_cache_dir(), pick, [](const fs::path&, std::uint64_t) {});
    // The preview's sound pieces: a folder each, by the same age.
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(speed_cache_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        if (!is_preview_sound_dir_name(it->path().filename().string()) || it->is_symlink(fec) || !it->is_directory(fec)) continue;
        const auto t = it->last_write_time(fec);
        if (fec || !(t > now || now - t > std::chrono::seconds(259200))) continue;
        std::uint64_t bytes = 0;
        for (fs::directory_iterator f(it->path(), fec); !fec && f != fs::directory_iterator(); f.increment(fec)) bytes += file_size_or0(f->path());
        if (fs::remove_all(it->path(), fec) != static_cast<std::uintmax_t>(-1) && !fec) total += bytes;
    }
    if (total) plog()->info("[Proxy] speed cache swept: {} MB freed", mib(total));
    return total;
}

}  // namespace velkaro::media
