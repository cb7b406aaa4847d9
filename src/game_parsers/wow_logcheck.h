// Whether the running World of Warcraft client writes its combat log during this run of
// the game (and with advanced logging), which client flavour it is, and the remembered
// client folders of "wow_clients.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/wow_review.h"
#include "util/json.h"

namespace velkaro::game_parsers {

// Appends `folder` unless the list holds it already (compared fully lower-cased);
// true when it appended.
bool add_client_dir(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);

// "<application data folder>/wow_clients.txt"; nothing when that folder is unknown.
std::optional<std::filesystem::path> wow_clients_file_path();

// Adds the running clients' folders to the list in `list_file`. The read-modify-write
// holds one process-wide lock and the file is replaced whole (temporary file, rename),
// so concurrent checks keep each other's folders and readers never see half a file. The
// folder holding the file is not created. Logs the new list, or the failure.
void remember_client_dirs(const std::vector<RunningExe>& clients, const std::filesystem::path& list_file);

// The first 512 bytes of a file as text (invalid UTF-8 replaced); nothing when it cannot
// be opened or read. Only regular files are read.
std::optional<std::string> read_log_head(const std::filesystem::path& file);

// What one status check looks at.
struct CombatLogProbe {
    std::vector<RunningExe> clients;
    std::uint32_t foreground_pid = 0;  // 0: no foreground process
    std::optional<std::filesystem::path> clients_file;  // where the folders are remembered
};

// The status object {"state","foreground","client","advanced"} of the first client whose
// log is on, else of the first client with a folder; {"state":"none"} without one.
Json check_wow_combatlog_status(const CombatLogProbe& probe);
// The same for the running clients and the window in front.
Json check_wow_combatlog_status();

// Logs the status ("[WowLog] 战斗记录:...") when its state or foreground differs from the
// last one logged.
void note_combatlog_status(const Json& status);

}  // namespace velkaro::game_parsers
