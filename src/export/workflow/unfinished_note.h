// The note of the export under way, kept in the program's data folder: written as an
// export starts and taken back when it ends, so that an export the program's end cut
// short (a crash, a kill, a lost display, a quit) is told of at the next start, which
// reads the note into the home window's notice and removes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velkaro::exporting {

// Why a film was not made when the program ended under its export without saying why
// (it was killed or it crashed).
inline constexpr std::string_view kEndedUnfinished = "the program ended before the film was finished (it was stopped or it crashed)";

// Where the note is kept (the data folder's "unfinished_export.json"); empty (the
// default, as in the tests of the export) keeps none.
void set_unfinished_export_note(std::filesystem::path note);
std::filesystem::path unfinished_export_note();

// The note: {video, reason}. Written whole or not at all; a failure is logged.
void write_unfinished_export_note(const std::string& video, std::string_view reason);
void remove_unfinished_export_note();

// The note an earlier run left, read and removed, or none.
std::optional<Json> take_unfinished_export_note();

}  // namespace velkaro::exporting
