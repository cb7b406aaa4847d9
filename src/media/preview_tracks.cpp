// The editor preview's tracks: the picture-only stream copy, the sound pieces, their names
// in the speed cache and the one-build-at-a-time rule.
#include "media/preview_tracks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "media/clip_probe.h"
#include "media/proxy.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/siphash.h"
#include "util/text.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> plog() { return log_for("proxy"); }

constexpr std::string_view kSegmentList = "pieces.csv";

bool hex_name(std::string_view n) {
    if (n.size() < 16) return false;
    for (int i = 0; i < 16; ++i)
        if (!std::isdigit(static_cast<unsigned char>(n[i])) && !(n[i] >= 'a' && n[i] <= 'f')) return false;
    return true;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The cache name of a file as it is now: its path, size, modification time (to the
// nanosecond) and what is made of it.
std::optional<std::string> state_key(const fs::path& file, std::string_view what) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    const std::string key = fmt::format("{}\xff{}\xff{}\xff{}\xff{}", what, kPreviewTracksGen, decode_utf8_lossy(file.string()), size,
                                        mtime.time_since_epoch().count());
    return hex16(siphash13(key));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::uint64_t bytes_below(const fs::path& p) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
    std::uint64_t total = 0;
    for (fs::directory_iterator it(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) total += it->file_size(fec);
    }
    return total;
}

std::string mb(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

// One build of a cache entry at a time: a second ask waits for the first to finish and
// then finds its result.
struct SlotGuard {
    std::string key;
    explicit SlotGuard(std::string_view entry) : key(wait_for_proxy_build(entry)) {}
    ~SlotGuard() { end_proxy_build(key); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

// Whether the file has a picture stream, from its facts (nothing without them).
std::optional<bool> with_picture(const media_io::MediaFactsPtr& facts) {
    if (!facts) return std::nullopt;
    return facts->video() != nullptr;
}

// A run of FFmpeg for a cache entry, at a low priority; an error text when it failed.
std::optional<std::string> run_ffmpeg(std::string_view ffmpeg, std::vector<std::string> args, double duration) {
    platform::Command cmd(std::string(ffmpeg), std::move(args));
    cmd.nice = 10;
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    // A stream copy and a sound decode run many times faster than the film plays.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(600000 + std::max(duration, 0.0) * 2000));
    auto r = platform::run_to_completion(std::move(cmd), platform::WaitOptions::within(limit));
    if (!r) return r.error().message;
    if (r->timed_out) return std::string("ffmpeg ran out of time");
    if (!r->status.success()) return media_io::ffmpeg_failure_cause(r->stderr_text());
    return std::nullopt;
}

Result<std::string> build_picture(std::string_view ffmpeg, const fs::path& picture, const std::string& input, const fs::path& out) {
    if (fs::exists(out)) return media_io::path_text(out);
    fs::path tmp = out;
    tmp.replace_extension(fmt::format("{}.spart", ::getpid()));
    std::error_code ec;
    fs::remove(tmp, ec);
    const auto t0 = std::chrono::steady_clock::now();
    auto failed = run_ffmpeg(ffmpeg,
                             {"-v", "error", "-y", "-i", input, "-map", "0:v:0", "-c", "copy", "-an", "-sn", "-dn", "-movflags",
                              "+faststart", "-f", "mp4", "file:" + tmp.string()},
                             0);
    if (!failed && !fs::is_regular_file(tmp, ec)) failed = "ffmpeg wrote nothing";
    if (!failed) {
        fs::rename(tmp, out, ec);
        if (ec) failed = "cannot finish the copy: " + ec.message();
    }
    if (failed) {
        fs::remove(tmp, ec);
        plog()->warn("[Proxy] preview picture failed for {}: {}", picture.string(), *failed);
        return fail("The preview's picture could not be copied: {}", *failed);
    }
    plog()->info("[Proxy] preview picture: stream copy of {} in {:.1f} s, {}: {}", picture.string(), seconds_since(t0),
                 mb(bytes_below(out)), out.string());
    return media_io::path_text(out);
}

// One encoder makes all the pieces, and at its end it hands its length and checksum of
// the whole sound to the last piece's header: each piece is given its own length instead
// (and "no checksum", which a decoder then does not test), so that it reads as what it is.
Result<void> set_flac_length(const fs::path& piece, std::uint64_t samples) {
    std::fstream f(piece, std::ios::in | std::ios::out | std::ios::binary);
    std::array<unsigned char, 42> head{};
    if (!f || !f.read(reinterpret_cast<char*>(head.data()), head.size())) return fail("a piece cannot be read: {}", piece.string());
    // "fLaC", then the stream-info block (type 0, 34 bytes) comes first.
    if (std::memcmp(head.data(), "fLaC", 4) != 0 || (head[4] & 0x7f) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 34)
        return fail("a piece is not FLAC: {}", piece.string());
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | head[18 + i];
    v = (v & ~((std::uint64_t{1} << 36) - 1)) | (samples & ((std::uint64_t{1} << 36) - 1));
    for (int i = 7; i >= 0; --i, v >>= 8) head[18 + i] = static_cast<unsigned char>(v & 0xff);
    std::fill(head.begin() + 26, head.begin() + 42, 0);
    f.seekp(18);
    f.write(reinterpret_cast<const char*>(head.data() + 18), 24);
    f.flush();
    if (!f) return fail("a piece cannot be written: {}", piece.string());
    return {};
}

Result<PreviewSound> read_sound(const fs::path& dir, int channels) {
    std::error_code ec;
    std::ifstream in(dir / kSegmentList, std::ios::binary);
    if (!in) return fail_text("no list of pieces");
    std::stringstream ss;
    ss << in.rdbuf();
    auto pieces = parse_segment_list(ss.str(), dir);
    if (!pieces) return std::unexpected(pieces.error());
    for (const auto& p : *pieces)
        if (!fs::is_regular_file(p.path, ec)) return fail("a piece is missing: {}", p.path);
    PreviewSound s;
    s.channels = channels;
    s.duration = pieces->back().end;
    s.pieces = std::move(*pieces);
    return s;
}

Result<PreviewSound> build_sound(std::string_view ffmpeg, const fs::path& video, const std::string& input, const ClipInfo& info,
                                 const fs::path& dir) {
    const int channels = info.achannels == 1 ? 1 : 2;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        if (auto ready = read_sound(dir, channels)) return ready;
        fs::remove_all(dir, ec);  // not one of ours as it should be: made again
    }
    const fs::path tmp = dir.parent_path() / fmt::format("{}.{}.soundpart", dir.stem().string(), ::getpid());
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    if (ec) return fail("The preview's sound could not be prepared: {}", ec.message());
    const auto t0 = std::chrono::steady_clock::now();
    // On the picture's clock (a recording's sound often starts a little after its first
    // frame), at one rate, as 16-bit FLAC: lossless and without an encoder's delay, so the
    // pieces follow one another sample for sample.
    const std::string filter = media_io::sound_on_picture_clock(info.sound_lead) + fmt::format(",aresample={}", kPreviewSoundRate);
    std::vector<std::string> args{"-v", "error", "-y", "-i", input, "-map", "0:a:0", "-vn", "-sn", "-dn", "-af", filter,
                                  "-ac", std::to_string(channels), "-ar", std::to_string(kPreviewSoundRate), "-c:a", "flac",
                                  "-sample_fmt", "s16", "-f", "segment", "-segment_time", fmt::format("{}", kPreviewPieceSeconds),
                                  "-reset_timestamps", "1", "-segment_list", "file:" + (tmp / kSegmentList).string(),
                                  "-segment_list_type", "csv", "-segment_format", "flac", "file:" + (tmp / "%05d.flac").string()};
    auto failed = run_ffmpeg(ffmpeg, std::move(args), info.duration);
    std::optional<PreviewSound> sound;
    if (!failed) {
        auto read = read_sound(tmp, channels);
        if (!read) failed = read.error().message;
        for (std::size_t i = 0; read && !failed && i < read->pieces.size(); ++i) {
            const auto& p = read->pieces[i];
            const auto samples = static_cast<std::uint64_t>(std::llround((p.end - p.start) * kPreviewSoundRate));
            if (auto set = set_flac_length(p.path, samples); !set) failed = set.error().message;
        }
        if (!failed) {
            fs::rename(tmp, dir, ec);
            if (ec) failed = "cannot finish the pieces: " + ec.message();
        }
    }
    if (failed) {
        fs::remove_all(tmp, ec);
        plog()->warn("[Proxy] preview sound failed for {}: {}", video.string(), *failed);
        return fail("The preview's sound could not be prepared: {}", *failed);
    }
    auto ready = read_sound(dir, channels);
    if (!ready) return fail("The preview's sound could not be prepared: {}", ready.error().message);
    plog()->info("[Proxy] preview sound: {} pieces, {:.1f} s, {} ch, of {} in {:.1f} s, {}: {}", ready->pieces.size(), ready->duration,
                 channels, video.string(), seconds_since(t0), mb(bytes_below(dir)), dir.string());
    return ready;
}

}  // namespace

Json PreviewSound::to_json() const {
    Json list = Json::array();
    for (const auto& p : pieces) list.push_back(Json{{"path", p.path}, {"start", p.start}, {"end", p.end}});
    return Json{{"rate", rate}, {"channels", channels}, {"duration", duration}, {"pieces", std::move(list)}};
}

Json PreviewTracks::to_json() const {
    return Json{{"picture", picture ? Json(*picture) : Json(nullptr)}, {"sound", sound ? sound->to_json() : Json(nullptr)}};
}

std::optional<fs::path> preview_picture_file(const fs::path& picture) {
    auto key = state_key(picture, "picture");
    if (!key) return std::nullopt;
    return speed_cache_dir() / (*key + ".mp4");
}

std::optional<fs::path> preview_sound_dir(const fs::path& video) {
    auto key = state_key(video, "sound");
    if (!key) return std::nullopt;
    return speed_cache_dir() / (*key + ".sound");
}

Result<std::vector<SoundPiece>> parse_segment_list(std::string_view csv, const fs::path& dir) {
    std::vector<SoundPiece> pieces;
    std::istringstream in{std::string(csv)};
    auto number = [](std::string_view s) -> std::optional<double> {
        s = trim_ascii(s);
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim_ascii(line).empty()) continue;
        const auto c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string::npos) return fail("a broken line in the list of pieces: {}", line);
        const std::string name(std::string_view(line).substr(0, c1));
        const auto start = number(std::string_view(line).substr(c1 + 1, c2 - c1 - 1));
        const auto end = number(std::string_view(line).substr(c2 + 1));
        if (!is_preview_piece_name(name) || !start || !end || *end < *start) return fail("a broken line in the list of pieces: {}", line);
        // The muxer may end with a piece of no length (a sound that runs a few samples past
        // a piece's mark): nothing to play in it.
        if (*end - *start < 1e-6 && !pieces.empty() && *start >= pieces.back().start) continue;
        if (*end <= *start) return fail("a broken line in the list of pieces: {}", line);
        if (!pieces.empty()) {
            if (*start <= pieces.back().start) return fail("the pieces are out of order: {}", line);
            pieces.back().end = *start;  // each piece ends where the next begins
        }
        pieces.push_back({media_io::path_text(dir / name), *start, *end});
    }
    if (pieces.empty()) return fail_text("the list of pieces is empty");
    return pieces;
}

bool is_preview_sound_dir_name(std::string_view n) {
    if (!hex_name(n)) return false;
    std::string_view rest = n.substr(16);
    if (rest == ".sound") return true;
    if (!rest.starts_with(".") || !rest.ends_with(".soundpart")) return false;
    return all_digits(rest.substr(1, rest.size() - 1 - 10));
}

bool is_preview_piece_name(std::string_view n) { return n.size() == 10 && all_digits(n.substr(0, 5)) && n.substr(5) == ".flac"; }

Result<PreviewTracks> preview_tracks(std::string_view video_text, std::string_view picture_text) {
    const fs::path video{std::string(video_text)}, picture{std::string(picture_text)};
    std::error_code ec;
    if (video_text.empty() || !fs::is_regular_file(video, ec)) return fail("The recording cannot be found: {}", video_text);
    if (picture_text.empty() || !fs::is_regular_file(picture, ec)) return fail("The preview's file cannot be found: {}", picture_text);
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("The preview's tracks need FFmpeg, which was not found");
    auto video_in = media_io::ffmpeg_input_arg(video_text);
    if (!video_in) return fail("The recording cannot be read: {}", video_text);
    auto picture_in = media_io::ffmpeg_input_arg(picture_text);
    if (!picture_in) return fail("The preview's file cannot be read: {}", picture_text);
    const auto video_has_picture = with_picture(media_io::media_facts(*ffmpeg, video_text));
    if (!video_has_picture) return fail("The recording cannot be read: {}", video_text);
    if (!*video_has_picture) return fail("The recording has no picture to preview: {}", video_text);
    auto info = probe_clip(*ffmpeg, video_text);
    if (!info) return fail("The recording cannot be read: {}", video_text);

    PreviewTracks tracks;
    const auto picture_facts = picture == video ? nullptr : media_io::media_facts(*ffmpeg, picture_text);
    const auto picture_has_picture = picture == video ? video_has_picture : with_picture(picture_facts);
    if (!picture_has_picture) return fail("The preview's file cannot be read: {}", picture_text);
    const bool picture_has_sound = picture == video ? info->hasAudio : picture_facts && picture_facts->has_audio();
    if (*picture_has_picture && !picture_has_sound) {
        tracks.picture = media_io::path_text(picture);  // already without sound: played as it is
    } else if (*picture_has_picture) {
        auto out = preview_picture_file(picture);
        if (!out) return fail("The preview's file cannot be read: {}", picture_text);
        SlotGuard slot(out->string());
        auto made = build_picture(*ffmpeg, picture, *picture_in, *out);
        if (!made) return std::unexpected(made.error());
        tracks.picture = std::move(*made);
    }
    if (info->hasAudio) {
        auto dir = preview_sound_dir(video);
        if (!dir) return fail("The recording cannot be read: {}", video_text);
        SlotGuard slot(dir->string());
        auto sound = build_sound(*ffmpeg, video, *video_in, *info, *dir);
        if (!sound) return std::unexpected(sound.error());
        tracks.sound = std::move(*sound);
    }
    return tracks;
}

}  // namespace velkaro::media
