// Moving the assets location: the speech data folders ("tts", "asr") move to a folder
// the user picks, by rename where possible and by copy with "assets-migrate-progress"
// events otherwise; "assets_location.txt" names the new place once everything is there.
//
// The move never leaves the data split: folders are renamed or copied first, the
// location file is switched only when all are in place, and a failure part way puts
// every folder back where the location file says it is. While a move runs, the journal
// "assets_move.json" in the application data folder records where each folder lives, so
// a move cut short by a crash is rolled back by the next move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

inline constexpr std::string_view kAssetsMoveJournal = "assets_move.json";

// Total size of the regular files below a folder; links are not followed and count
// nothing. An unreadable folder counts 0.
std::uintmax_t measure_dir_size(const std::filesystem::path& folder);

// {dir, bytes, isCustom, keptBytes} for the application data folder `app_data_dir`:
// `bytes` the speech models ("tts", "asr") there, `keptBytes` all the folder holds for the
// program (the whole application data folder, or the speech models in a chosen folder).
Json get_assets_location(const std::filesystem::path& app_data_dir);

// Moves "tts" and "asr" from the current assets location to `target` and records it.
// Progress events go through the app's shell (none when it has no shell).
Result<void> move_data_folder(app::AppHandle app, const std::filesystem::path& target);

// Rolls back a move that a crash cut short (journal present). Returns true when one was found.
bool recover_interrupted_move(const std::filesystem::path& app_data_dir);

// Registers get_assets_location, set_assets_location and read_asset_file.
void register_asset_commands();

}  // namespace velkaro::settings
