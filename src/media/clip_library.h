// Browsing clip material: thumbnails at chosen times, scene cuts, the videos of a folder,
// and the recent-projects ledger with its listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

Result<std::vector<std::string>> extract_thumbs(std::string_view video, const std::vector<double>& times, bool burn_label,
                                                bool as_data_url);
// The drawtext label font (a Linux font in place of the Windows one).
std::optional<std::string> label_font();

// The cut times in FFmpeg's showinfo output ("pts_time:"), at most 400.
std::vector<double> parse_scene_cuts(std::string_view stderr_text);
Result<std::vector<double>> scene_detect(std::string_view video);

Result<std::vector<std::string>> scan_folder_videos(std::string_view dir);

// --- Recent projects ------------------------------------------------------------------

// A film the export finished, and the video it was cut from.
struct ExportedFilm {
    std::string film;
    std::string source;
};

struct FolderEntry {
    std::string path;
    std::string name;
    std::string kind;  // "project" | "stitch" | "film"
    std::uint64_t mtime = 0;
    std::string source;  // a film's recording (a project's is read from it)
};
void classify_media_file(const std::filesystem::path& p, std::set<std::string>& seen, std::vector<FolderEntry>& out,
                         const std::vector<ExportedFilm>& films = {});
std::optional<std::string> project_title(const std::filesystem::path& project);
Json listing_entry(const FolderEntry& e);

// "$XDG_DATA_HOME/Velkaro/recent_projects.json".
std::filesystem::path recent_projects_path();
std::vector<std::string> load_recent_projects(const std::filesystem::path& ledger);
Result<void> note_recent_project(const std::filesystem::path& ledger, std::string_view path);
// The projects, stitched films and exported films of the library: the ledger's, then what
// lies in `dir` and two levels below, newest first, at most `limit` (6 when not given):
// {"path","name","kind","mtime","title","source"} ("source": the recording a project or
// film was made from, or null). The editor's recovery files are no projects of their own.
Json recent_projects(const std::filesystem::path& ledger, std::string_view dir, std::optional<std::uint64_t> limit,
                     const std::vector<ExportedFilm>& films = {});

// Whether a project's name is that of the editor's recovery file ("<name>_recovery.velkaro",
// "<name>_recovery-2.velkaro") or of an automatic save of older versions ("<name>_quickedit"):
// unsaved work, offered when its project opens.
bool is_recovery_project_name(std::string_view name);

// --- Recordings, films and what the export makes on the way ----------------------------

// "$XDG_DATA_HOME/Velkaro/exported_films.json": the films the export finished, newest
// first, kept across runs (a film is named by the person, so its name alone does not say
// it is one).
std::filesystem::path exported_films_path();
std::vector<ExportedFilm> load_exported_films(const std::filesystem::path& ledger);
// Adds a finished film (once; the newest first, at most 500 kept).
Result<void> note_exported_film(const std::filesystem::path& ledger, std::string_view film, std::string_view source);

// Whether a video's name is one the export or the editor gives a file made on the way to
// a film: the joined cut ("<stem>_stitched.mp4"), the film moved aside for cards and
// transitions ("_insert_in.mp4", "_trans_in.mp4"), the card and head clips, a motion card
// ("<recording>_card_<id>.mp4"), the sound and effects passes, the outro, the parts, the
// preview and proxy copies.
bool is_intermediate_video_name(std::string_view name);
// Whether a name is the export's own for a film: "<stem>_edit_<aspect>[_<n>].mp4".
bool is_default_film_name(std::string_view name);

enum class VideoRole { Recording, Film, Intermediate };
// What a video in the recordings folder is: a film the export finished (its ledger, its
// default name, a project beside it naming another source), a file made on the way, or a
// recording. A video with its input log beside it is the recorder's, whatever its name.
VideoRole video_role(const std::filesystem::path& video, const std::vector<ExportedFilm>& films);

// The films finished from `recording` that still exist: the ledger's, and the default
// names beside it ("<stem>_edit_*.mp4"); newest first.
std::vector<std::string> films_of_recording(const std::filesystem::path& recording, const std::vector<ExportedFilm>& films);

}  // namespace velkaro::media
