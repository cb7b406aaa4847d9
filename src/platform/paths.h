// Per-user folders. On Linux the XDG folders stand in for the Windows ones.
#pragma once

#include <filesystem>

namespace velkaro::platform {

// The application data folder: "$XDG_DATA_HOME/Velkaro" (default ~/.local/share/Velkaro).
std::filesystem::path app_data_dir();

// The per-user cache folder: "$XDG_CACHE_HOME/Velkaro" (default ~/.cache/Velkaro).
std::filesystem::path app_cache_dir();

// The roaming configuration folder: "$XDG_CONFIG_HOME" (default ~/.config).
std::filesystem::path config_home();

// The per-user runtime folder for sockets: "$XDG_RUNTIME_DIR" when set and usable,
// otherwise "<temp>/velkaro-<uid>".
std::filesystem::path runtime_dir();

// The user's home folder.
std::filesystem::path home_dir();

// The user's Videos folder: XDG_VIDEOS_DIR of "<config home>/user-dirs.dirs" ("$HOME/..."
// expanded; an entry equal to home means "disabled"), else "<home>/Videos".
std::filesystem::path videos_dir();

}  // namespace velkaro::platform
