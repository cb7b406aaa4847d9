// Where a path sent by a page (or an agent) may lead. One rule for every command that
// reads, writes or deletes a file it is given:
//   - the path is absolute and has no ".." in it;
//   - it is a file the person chose in a dialog (or named on the command line) this run,
//     or it lies inside one of the program's folders (the data folder, the recordings
//     folder, a folder the person chose);
//   - links are not followed out of those folders, and a write never goes through a link
//     at the final name;
//   - the folder a write goes into exists already (no folders are made on the way);
//   - system folders (/, /etc, /proc, /usr, /var, ...) are never among those folders,
//     whatever chose them.
// Refusals say why ("Refused: <path> ...").
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::config {

enum class PathUse { Read, Write };

// A file the person chose (an open or save dialog, a command-line argument): that one
// path may be read and written from now on.
void remember_chosen_file(const std::filesystem::path& file);
// A folder the person chose: everything inside it may be read and written.
void remember_chosen_folder(const std::filesystem::path& folder);

// A recording or project the program opened in the editor: the file may be read, and
// project files (".velkaro") may be read and written in its folder (the editor saves and
// autosaves its project beside the recording).
void remember_opened_in_editor(const std::filesystem::path& file);

// A project file the person chose (in a dialog, or on the command line): the recording it
// names may be read too when it is a video in the project's own folder. Nothing for a
// project the person did not choose.
void remember_project_recording(const std::filesystem::path& project, std::string_view recording);

// The files the person chose for a project outlive the run that chose them: when a project
// text is written, the back end records which of the files it names the person chose (in
// a dialog, on the command line, opened in the editor); when that project is read again,
// those files are chosen again. The record is the back end's own, kept in `folder` (in
// the program's data folder), which no page may read or write by any path; a project text
// alone grants nothing.
void set_project_grant_store(const std::filesystem::path& folder);

// A project text was written to `project` (a real path): the files it names that the
// person chose this run are recorded for it (replacing what was recorded before).
void note_project_written(const std::filesystem::path& project, std::string_view text);

// A project text was read from `project` (a real path): the files recorded for it that the
// text still names may be used again, as if chosen this run. Answers those files.
std::vector<std::filesystem::path> regrant_project_files(const std::filesystem::path& project, std::string_view text);

// The program's own folders, asked for at each check (the recordings folder follows the
// settings). Installed by the composition root.
void set_program_folders(std::function<std::vector<std::filesystem::path>()> folders);

// The real path to use for `path` (links resolved for a read; the folder resolved for a
// write), or the reason it is refused.
Result<std::filesystem::path> check_page_path(std::string_view path, PathUse use);

// The same rule for a folder a command lists or writes into (a trailing separator is
// allowed); a system folder is refused here, a file the person chose is not.
Result<std::filesystem::path> check_page_folder(std::string_view folder, PathUse use);

// Whether the rule already lets pages use `folder`: a folder the person chose, or one
// inside the program's folders (what the recordings-folder setting may be moved to).
bool is_trusted_folder(const std::filesystem::path& folder);

// Whether `folder` (a real path) is a system folder or the root of one: never a folder
// pages may use. The homes under /var/home and the drives under /run/media are the
// person's, the folders holding them are not.
bool is_system_folder(const std::filesystem::path& folder);

// Whether an argument of this name carries a path ("path", "videoPath", "saveDir",
// "output_path", "paths", "folder", "file", "video", ...).
bool names_a_path(std::string_view key);

// The check every page call (and agent tool call) passes before it runs: each text under
// a key that names a path, at the top of the arguments or one object or list down (an
// "options" or "payload" record, a list of operations), goes through the rule for
// reading. Texts that are no paths (a bare name without separators, a data: or web
// address) are left to the command. Documents a command stores ("data") are not looked
// into. A file name ("fileName") never holds a separator. Commands that write check
// their targets for writing themselves.
Result<void> check_path_arguments(const Json& args);

// Forgets chosen paths and the installed folders (tests).
void reset_path_rule();

}  // namespace velkaro::config
