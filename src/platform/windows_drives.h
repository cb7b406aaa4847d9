// Windows drive letters and per-user application-data folders, for code that looks for
// files where Windows programs keep them (game installations and logs).
//
// On Linux this is a stand-in: Windows programs run under Wine or Steam's Proton, so a
// drive letter is each folder a prefix maps it to — the Wine prefix ($WINEPREFIX or
// ~/.wine, through its `dosdevices/<letter>:` links) first, then for drive C the
// `pfx/drive_c` of every Proton prefix under Steam's `steamapps/compatdata` — and
// APPDATA / LOCALAPPDATA are the variables when set, else the prefixes' user folders
// (`AppData/Roaming`, `AppData/Local`).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::platform {

// The folders drive `letter` (A-Z, any case) maps to, in the order above; empty when
// none.
std::vector<std::filesystem::path> windows_drive_roots(char letter);

// "APPDATA" or "LOCALAPPDATA": the folders the variable stands for, in the order above.
std::vector<std::filesystem::path> windows_app_data_folders(std::string_view variable);

// A Windows path ("C:\Games\x.exe", "C:/Games/x.exe") as a local path through the first
// folder of its drive; nothing when its drive is not mapped or it is not a drive path.
std::optional<std::filesystem::path> map_windows_path(std::string_view windows_path);

}  // namespace velkaro::platform
