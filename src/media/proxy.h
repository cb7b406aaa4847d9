// Editing proxies (full-size H.264 picture, a keyframe every 30 frames, about twice the
// source's bit rate at most, beside the source, with their meta file; checked against the
// source's frames before they are kept) and seek proxies (540 lines, video only, in the
// per-user speed cache).
// Log target "proxy".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_io/frame_similarity.h"
#include "media_io/media_facts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

// Raised whenever the recipe changes; copies of other generations are stale. (Copies of
// generation 9 were starved by a cap at the source's own bit rate: a still desktop came
// out flat grey. Those of generation 10 evened a recording's frames out to a constant
// rate, so a frame after a gap stood at another time than in the recording, and carried
// the sound, which the preview plays from its own pieces: it then made a second copy
// without it. Those of generation 11 were capped by the picture's size alone and came
// out ten times the size of a busy desktop's recording.)
inline constexpr std::uint32_t PROXY_GEN = 12;

struct ProxyMeta {
    std::uint64_t src_size = 0;
    std::uint64_t src_mtime = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint32_t gen = 0;
    std::string to_text() const;  // compact
};
Result<ProxyMeta> parse_proxy_meta(std::string_view text);

struct ProxyPaths {
    std::filesystem::path proxy;
    std::filesystem::path meta;
    std::filesystem::path temp;  // "<stem>.proxy.<pid>.part"
};
ProxyPaths proxy_paths(const std::filesystem::path& source);
bool is_proxy_path(std::string_view path);
// Where the copy goes when the video's folder is not the program's to write (a video
// opened from elsewhere, a read-only folder): the program's own folder of copies in its
// data folder, "<key>.proxy.mp4" named by the video's path.
std::filesystem::path proxy_copies_dir();
ProxyPaths cached_proxy_paths(const std::filesystem::path& source);
// Where a build writes the video's copy: beside it when its folder is the program's to
// write (writable, and one the path rule lets the program write in), else in the folder
// of copies. A copy is found again in either place.
ProxyPaths proxy_location(const std::filesystem::path& source);
// Removes the copies in the folder of copies not used (asked for by proxy_status) for
// `max_age`; returns bytes.
std::uint64_t sweep_proxy_copies(std::chrono::hours max_age);

// (size, whole seconds) of a file; nothing when unreadable or before 1970.
std::optional<std::pair<std::uint64_t, std::uint64_t>> source_stamp(const std::filesystem::path& p);
bool proxy_meta_matches(const std::filesystem::path& meta, const std::filesystem::path& source);

// The codec of the first picture stream, from the facts; nothing without facts, a picture
// stream or a codec name.
std::optional<std::string> picture_codec(const media_io::MediaFactsPtr& facts);

struct ProxyVerdict {
    bool needed = false;
    std::string reason;
    bool probe_failed = false;
};
ProxyVerdict proxy_verdict_for(const std::optional<std::string>& codec, double keyframe_gap);
ProxyVerdict proxy_verdict(std::string_view ffmpeg, std::string_view video);

// The copies' encoder for a detected one (their settings: media_io/encoder_table.h).
std::string proxy_encoder_for(std::string_view detected);

// The bit-rate cap of the editing copy (bits per second), or nothing for none. The copy
// has a key frame every 30 frames where a recording has one every few seconds, and on a
// still desktop its key frames are nearly all of it. The cap is twice the source's average
// rate, and never below what the copy's key frames need to keep small text legible: three
// fifths of the bits of the recording's own key frames (`key_frame_bytes`, their mean),
// one every 30 frames. When those are not known (0), a key frame is taken to need 0.6 bit
// a pixel, what one of a desktop full of text takes. Nothing when the duration (at most
// 0.5 s) or the picture size is unknown.
std::optional<std::uint64_t> proxy_rate_cap(std::uint64_t source_bytes, double duration, std::uint32_t width, std::uint32_t height,
                                            double fps, std::uint64_t key_frame_bytes);
// The mean size of the key frames among `packets` (bytes), 0 when there is none.
std::uint64_t mean_key_frame_bytes(const std::vector<media_io::PicturePacket>& packets);

// The comparison of an editing copy with its source after it is built: a frame in each of
// a few spans of the recording, the one whose picture changed most (its packet is the
// largest) among those near a key frame of the source so that reaching it stays cheap,
// compared with the copy's frame at the same presentation time, small (480 pixels wide),
// by structural similarity.
inline constexpr double kProxyMinSimilarity = 0.85;
struct ProxyPictureCheck {
    bool passed = true;
    int compared = 0;      // frames that could be compared
    double worst = 1.0;    // the least similarity met
    double worst_at = 0;   // at this time (s)
};
// The moments of that check (s from the file's start) from the source's packets.
std::vector<double> picture_check_moments(const std::vector<media_io::PicturePacket>& packets, double duration, int moments,
                                          double past_key);
// `source_packets`: the source's packets when they are already listed.
ProxyPictureCheck check_proxy_picture(std::string_view ffmpeg, std::string_view source, std::string_view copy, double duration,
                                      std::uint32_t width, std::uint32_t height,
                                      const std::vector<media_io::PicturePacket>* source_packets = nullptr);

// Claims in the process-wide build registry of the cache's entries (case folded only for
// Windows-style paths): `begin_proxy_build` refuses a key another build holds,
// `wait_for_proxy_build` waits until that build ends. Each claim ends with `end_proxy_build`.
Result<std::string> begin_proxy_build(std::string_view key);
std::string wait_for_proxy_build(std::string_view key);
void end_proxy_build(const std::string& claimed);

std::uint64_t remove_stale_partial_proxies(const std::filesystem::path& source);

struct ProxyHooks {
    std::function<void(const Json&)> emit;  // "proxy-progress" (default: every window)
};

Json proxy_status(std::string_view video);
Result<std::string> proxy_build(std::string_view video, const ProxyHooks& hooks = {});
std::uint64_t proxy_clear(std::string_view video);

// --- Seek proxies --------------------------------------------------------------------

std::filesystem::path speed_cache_dir();
std::filesystem::path speed_proxy_file(std::string_view source);
bool speed_proxy_is_fresh(const std::filesystem::path& source);
void build_speed_proxy(std::string_view ffmpeg, std::string_view source, std::string_view input, std::string_view encoder);
void run_seek_build(std::string ffmpeg, std::string source, std::string input, std::string encoder);
// Replies the file to scrub on: the editing copy where there is a current one (a seek
// copy made before it is removed), else the fresh seek proxy; or nothing, and starts a
// seek build only for a recording that gets no editing copy.
std::optional<std::string> speed_proxy_path(std::string_view video);
// Removes cache files of our naming (and the preview's sound folders) older than 72 h or dated in the
// future; returns bytes.
std::uint64_t sweep_speed_cache();
bool is_speed_cache_name(std::string_view name);

}  // namespace velkaro::media
