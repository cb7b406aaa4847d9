// Where a game's log is: its default places (Windows drives and application-data
// folders, on Linux through `platform/windows_drives.h`) and the search below a folder
// the user names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::analysis {

// The first default place of the game that holds its log (for "pubg" and "r6s" its
// executable); nothing for an unknown game type or when none is found.
std::optional<std::string> detect_default_game_log_path(std::string_view game_type);

// The newest log of the game below `dir`. WoW: the folder, its parent and grandparent,
// then the known client folders.
std::optional<std::string> locate_game_log_from_dir(std::string_view game_type, const std::string& dir,
                                                    const std::vector<std::filesystem::path>& known_dirs);

// The newest combat log of a client folder (its Logs and its flavour folders' Logs).
std::optional<std::string> locate_wow_latest_log_from_dir(const std::string& wow_dir);

}  // namespace velkaro::analysis
