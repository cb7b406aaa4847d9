// What the editor page tells the back end about its work: the project it has open, that
// an agent's job is done; the effect presets it loads as data URLs; and the list of
// recently opened projects.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

// The project file the editor has open (as the page sent it), or nothing.
std::optional<std::string> editor_project();
void set_editor_project(std::optional<std::string> path);

// Set by the page when the hidden editor's job is finished; cleared when a new one starts.
extern std::atomic<bool> EDITOR_JOB_DONE;

// Set while the editor page holds unsaved work: the next close request of the editor
// window goes to the page ("close-requested") instead of closing it, so the page can ask.
// The request takes the guard, so a second close always closes (a page that no longer
// answers cannot keep its window open).
extern std::atomic<bool> EDITOR_CLOSE_GUARD;

// Whether a close request of `label` goes to the page instead; takes the guard.
bool take_editor_close_guard(std::string_view label);

// The candidate from set_editor_project's arguments: `path` when present and not null,
// else `payload.path` when it is a string; nothing when neither or when it holds only
// white space.
std::optional<std::string> editor_project_candidate(const Json& path, const Json& payload);

// The folders searched for effect presets, in order.
std::vector<std::filesystem::path> effect_preset_folders();

// A preset as "data:<mime>;base64,<bytes>". The name must be a plain file name; the file
// must lie inside the preset folder it was found in (links resolved).
Result<std::string> load_effect_preset(std::string_view filename,
                                       const std::vector<std::filesystem::path>& folders);

// The text without leading and trailing Unicode white space (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// "recent_projects.json" in the application data folder.
std::filesystem::path recent_projects_path();
// The list, newest first; a missing or malformed file is an empty list.
std::vector<std::string> load_recent_projects(const std::filesystem::path& list_file);
// Puts the trimmed path at the front (case-insensitive duplicates removed, at most 50)
// and rewrites the list through "recent_projects.json.tmp".
Result<void> push_recent_project(std::string_view path, const std::filesystem::path& list_file);
Result<void> push_recent_project(std::string_view path);

// set_editor_project, editor_job_done, load_effect_preset.
void register_editor_handover_commands();

}  // namespace velkaro::app
