// Finding a game's newest log file below a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::analysis {

enum class LogNameKind { ExactName, R3dLog, NetworkLog, AnyLog };

struct LogNameRule {
    LogNameKind kind = LogNameKind::AnyLog;
    std::string name;  // ExactName only, lower case
};

// True when the lower-cased file name fits the rule.
bool log_name_matches(const LogNameRule& rule, const std::string& lower_name);

// The newest matching file in `folder` (depth 1) and its sub-folders down to `depth`;
// a folder's own files come before its sub-folders', and only a strictly newer file
// replaces the best. Depth 0 finds nothing. At most one listing is open at a time.
std::optional<std::filesystem::path> find_newest_log_file(const std::filesystem::path& folder,
                                                          const LogNameRule& rule, unsigned depth);

struct BestLog {
    std::filesystem::path path;
    std::int64_t time_ns = 0;
};

// The combat logs ("*wowcombatlog*.txt", any case) directly in one Logs folder.
void scan_combat_log_folder(const std::filesystem::path& logs_folder, std::optional<BestLog>& best);

// The newest combat log of a client folder: its "Logs" folder and the "Logs" folders of
// its flavour sub-folders ("_..._").
std::optional<std::filesystem::path> find_wow_combat_log(const std::filesystem::path& folder);

// The newest combat log over several client folders; the earlier folder wins a tie.
std::optional<std::filesystem::path> newest_wow_combat_log(const std::vector<std::filesystem::path>& folders);

// True for a folder name that begins and ends with "_" (a flavour folder).
bool is_flavor_folder_name(const std::string& name);

}  // namespace velkaro::analysis
