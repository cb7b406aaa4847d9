// Clips before a stitch: the probe (`ClipInfo`), the stitch records (`ClipBoundary`,
// `StitchResult`), the stitch manifest beside a film, and the swap of a project file or a
// finished film for the recording it was made from. Log target "media_stitch".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/log.h"
#include "util/result.h"

namespace velkaro::media {

std::shared_ptr<spdlog::logger> stitch_log();

// One probed clip. `stream_duration` is internal (not serialised).
struct ClipInfo {
    std::string path;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    double duration = 0;
    bool hasAudio = false;
    bool hasMic = false;
    std::string vcodec;
    bool isHdr = false;
    std::optional<std::string> replaced;
    bool baked = false;
    double stream_duration = 0;
    // Finer stream facts for the stream-copy test (not serialised).
    std::string pix_fmt;
    std::string vtime_base;
    std::string acodec;
    int asample_rate = 0;
    int achannels = 0;
    std::string color_transfer;
    // How much later the sound starts than the picture (`media_io::sound_lead`).
    double sound_lead = 0;

    Json to_json() const;
};

struct ClipBoundary {
    std::string name;
    double start = 0;
    double end = 0;
};

struct StitchResult {
    std::string output;
    std::vector<ClipBoundary> boundaries;
    Json to_json() const;
};

struct ManifestPart {
    std::string src;
    std::string name;
    std::string part;
    double dur = 0;
};

struct StitchManifest {
    std::uint32_t version = 1;
    std::uint32_t tw = 0;
    std::uint32_t th = 0;
    double tfps = 0;
    std::vector<ManifestPart> parts;
    Json to_json() const;
};

// A file's last-write time in whole seconds since 1970 (negative before it); nothing when
// it cannot be read.
std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& p);

// The file stem as the probe names clips: the name without its last extension (a name
// starting with its only dot counts whole); nothing when there is no usable name.
std::optional<std::string> clip_stem(const std::filesystem::path& p);

// "30000/1001" → 29.97…, "25" → 25, "0/0" → 0.
double parse_frame_rate(std::string_view text);

// Builds the record from the prober's JSON answer (`-show_streams -show_format`).
Result<ClipInfo> clip_info_from_probe(std::string_view path, std::string_view probe_json);

// Builds the record of an existing local file from its media facts.
Result<ClipInfo> probe_clip(std::string_view ffmpeg, std::string_view path);

// The manifest path of a film: the film's whole path + ".manifest.json".
std::filesystem::path manifest_path_for(const std::filesystem::path& film);
// Strict manifest reading: "missing field `x`", "duplicate field `x`".
Result<StitchManifest> parse_stitch_manifest(std::string_view text);
std::optional<StitchManifest> read_stitch_manifest(const std::filesystem::path& film);

// --- Project files and path resolution ---------------------------------------------------

// True for "<name>.velkaro" (any ASCII case; not a name that is only the extension).
bool is_project_file(const std::filesystem::path& p);
std::optional<std::string> read_project_source_path(const std::filesystem::path& project);

// The key under which two clip paths count as one. Windows-style texts (back slashes or
// a drive letter) fold case and separators as that file system does; other paths are
// compared as they are, since Linux file systems tell letter case apart.
std::string path_key(std::string_view path);
// `normalize_media_path` of the agents' catalogue: the same key.
inline std::string normalize_media_path(std::string_view path) { return path_key(path); }

// Whether a film is the rendered output of a project beside it that names another source.
bool resolve_source_video(const std::filesystem::path& film);

struct MediaPathResolution {
    std::string path;
    std::optional<std::string> replaced;
};
MediaPathResolution resolve_project_media_path(std::string_view path);

// `probe_media_clips`: every path probed (resolved first unless `as_is`).
Result<std::vector<ClipInfo>> probe_media_clips(std::string_view ffmpeg, const std::vector<std::string>& paths,
                                                bool as_is);

}  // namespace velkaro::media
