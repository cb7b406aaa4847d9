// Project files (".velkaro") and the path guards that decide which paths a page may have
// written, read or deleted. The back end moves the page's project text to and from disk
// without interpreting it; only the automatic project writer parses it.
//
// Every save replaces the file through a temporary file in the same folder, so a failed
// or interrupted save leaves the previous project as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kernel/app.h"
#include "util/result.h"

namespace velkaro::app {

// The extension of a path's final component, ASCII lower-cased: the text after the
// name's last ".", when that dot is not the name's first character and something
// follows it, and the text is valid UTF-8. nullopt otherwise ("a", ".velkaro", "a.", "..").
std::optional<std::string> path_extension(std::string_view path);

// True when the path's extension is one of `allowed` (lower-case, no dot).
bool extension_allowed(std::string_view path, std::span<const std::string_view> allowed);

// The path to write for a page-supplied path: the extension must be one of `allowed`,
// then the path rule (config/path_rule.h) decides; the answer is the real parent folder
// joined with the file name.
Result<std::filesystem::path> resolve_write_path(std::string_view path, std::span<const std::string_view> allowed);

// The text of a ".velkaro" file the path rule lets a page read (a regular file, valid
// UTF-8, a project the readers take).
Result<std::string> read_project_file(std::string_view path);

// Deletes a file with a managed extension that the path rule lets a page write, or one of
// the program's own "velkaro_…" files in the system temporary folder. Never a link.
Result<void> delete_managed_file(std::string_view path);

// Replaces the content of `target` with `bytes` through a new temporary file in the same
// folder (flushed, then renamed over the target); an existing file's permission bits are
// kept. On failure the old file is untouched and the error is the system's text.
// `target` is a real path the path rule answered: its folder is opened once with no link
// on its way (a folder swapped for a link since the check is refused). A file of the
// program's own folders (`checked_folder` false) has its folder's links resolved once,
// as the write starts.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view bytes, bool checked_folder = true);

// Saves a project as the page sent it (byte for byte).
Result<void> save_velkaro_project(std::string_view path, std::string_view data);

// The automatic project writer (the settings module's); installed at start-up.
using AutoProjectWriter = std::function<Result<std::string>(const std::filesystem::path& requested,
                                                            std::string_view text, std::string_view tag,
                                                            const std::optional<std::string>& protected_path)>;
void set_auto_project_writer(AutoProjectWriter writer);

// Saves through the automatic writer with the tag "quickedit"; returns the path written.
Result<std::string> save_velkaro_project_auto(std::string_view path, std::string_view data);

// The editor's unsaved work. The page keeps it in a recovery file beside the project (or
// beside the recording before its first save), written through the automatic writer so
// that the project itself is never replaced; `project` is the file the person keeps. The
// file last written is noted in `data_dir` ("editor_recovery.json") until the work is
// saved or let go, so that the next start can offer it. Returns the path written.
Result<std::string> save_project_recovery(const std::filesystem::path& data_dir, std::string_view path,
                                          std::string_view data, const std::optional<std::string>& project);
// Only names "<name>_recovery.velkaro" (or the writer's numbered "<name>_recovery-N.velkaro")
// are written and removed here.
// Removes a recovery file (only an automatic save: a file a person saved is refused) and
// its note.
Result<void> discard_project_recovery(const std::filesystem::path& data_dir, std::string_view path);

// Work a run that ended without a save or an answer left in a recovery file: the file, the
// project it belongs to (empty before a first save) and the recording. None when nothing
// was noted, the file is gone or no automatic save, or the project was saved after it (the
// note is then dropped).
struct UnsavedWork {
    std::string recovery, project, video;
};
std::optional<UnsavedWork> unsaved_editor_work(const std::filesystem::path& data_dir);
// The editor's address that opens that work with its recovery file offered.
std::string unsaved_work_url(const UnsavedWork& work);
// At start: the editor opens the unsaved work of the last run, on a thread of its own
// (once: the note goes).
void reopen_unsaved_editor_work(AppHandle app);

// Opens a project in the editor on a new thread and returns at once.
void open_project_in_editor(AppHandle app, std::string path);

// save_velkaro_project, save_velkaro_project_auto, load_velkaro_project, open_project_file,
// save_project_recovery, discard_project_recovery.
void register_project_files_commands();

}  // namespace velkaro::app
