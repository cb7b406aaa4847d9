// Where a path sent by a page (or an agent) may lead. One rule for every command that
// reads, writes or deletes a file it is given:
//   - the path is absolute and has no ".." in it;
//   - it is a file the person chose in a dialog (or named on the command line) this run,
//     or it lies inside one of the program's folders (the data folder, the recordings
//     folder, a folder the person chose);
//   - links are not followed out of those folders, and a write never goes through a link
//     at the final name;
//   - the folder a write goes into exists already (no folders are made on the way).
// Refusals say why ("Refused: <path> ...").
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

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

// The program's own folders, asked for at each check (the recordings folder follows the
// settings). Installed by the composition root.
void set_program_folders(std::function<std::vector<std::filesystem::path>()> folders);

// The real path to use for `path` (links resolved for a read; the folder resolved for a
// write), or the reason it is refused.
Result<std::filesystem::path> check_page_path(std::string_view path, PathUse use);

// Forgets chosen paths and the installed folders (tests).
void reset_path_rule();

}  // namespace velkaro::config
