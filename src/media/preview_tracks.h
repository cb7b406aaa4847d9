// The editor preview's tracks: a copy of the file the preview plays with its picture only
// (a stream copy, the frames untouched), and the recording's sound decoded into FLAC
// pieces of about ten seconds that the page decodes and schedules itself. Both live in
// the per-user speed cache, keyed by their source's path, size and modification time,
// and go with its sweep. Log target "proxy".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

// Raised whenever either recipe changes: older copies and pieces are not found again.
inline constexpr int kPreviewTracksGen = 1;
inline constexpr int kPreviewSoundRate = 48000;
inline constexpr double kPreviewPieceSeconds = 10.0;

struct SoundPiece {
    std::string path;
    double start = 0;  // s, on the recording's picture clock
    double end = 0;
};

struct PreviewSound {
    int rate = kPreviewSoundRate;
    int channels = 2;
    double duration = 0;  // the end of the last piece
    std::vector<SoundPiece> pieces;
    Json to_json() const;
};

struct PreviewTracks {
    std::optional<std::string> picture;  // nothing: the file has no picture; the file itself when it has no sound
    std::optional<PreviewSound> sound;   // nothing: the recording has no sound
    Json to_json() const;
};

// Where the picture-only copy of `picture` as it is now goes, and the folder of the sound
// pieces of `video` as it is now; nothing when the file cannot be read.
std::optional<std::filesystem::path> preview_picture_file(const std::filesystem::path& picture);
std::optional<std::filesystem::path> preview_sound_dir(const std::filesystem::path& video);

// The pieces of a segment list (CSV: "name,start,end" a line), joined end to start so that
// they follow one another without a gap; fails on an empty, unordered or broken list.
Result<std::vector<SoundPiece>> parse_segment_list(std::string_view csv, const std::filesystem::path& dir);

// A name of the speed cache's sound folders: "<16 hex>.sound", or "<16 hex>.<pid>.soundpart"
// while one is being made.
bool is_preview_sound_dir_name(std::string_view name);
// A sound piece's own name ("00012.flac").
bool is_preview_piece_name(std::string_view name);

// Builds what is missing (each source at most once at a time: a second ask waits for the
// first build and takes its result) and replies both tracks. `video` is the recording,
// `picture` the file the preview plays (the recording or a copy of it).
Result<PreviewTracks> preview_tracks(std::string_view video, std::string_view picture);

}  // namespace velkaro::media
