// Windows drive letters and per-user application-data folders, for code that looks for
// files where Windows programs keep them (game installations and logs).
//
// On Linux this is a stand-in: Windows programs run under Wine, so a drive letter is the
// folder the Wine prefix maps it to (`<prefix>/dosdevices/<letter>:`, the prefix being
// $WINEPREFIX or ~/.wine), and APPDATA / LOCALAPPDATA are the variables when set, else the
// prefix's `drive_c/users/<user>/AppData/Roaming` and `AppData/Local`.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velkaro::platform {

// The folder that drive `letter` (A-Z, any case) maps to, when it is mapped.
std::optional<std::filesystem::path> windows_drive_root(char letter);

// "APPDATA" or "LOCALAPPDATA": the folder the variable names, when there is one.
std::optional<std::filesystem::path> windows_app_data_folder(std::string_view variable);

// A Windows path ("C:\Games\x.exe", "C:/Games/x.exe") as a local path through the drive
// mapping; nothing when its drive is not mapped or it is not a drive path.
std::optional<std::filesystem::path> map_windows_path(std::string_view windows_path);

}  // namespace velkaro::platform
