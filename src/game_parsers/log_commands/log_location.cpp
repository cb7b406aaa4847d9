// A game's default log places and the search below a folder the user names.
#include "game_parsers/log_commands/log_location.h"

#include "analysis/file_times.h"
#include "analysis/log_scan.h"
#include "platform/windows_drives.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

std::string lossy(const fs::path& p) { return decode_utf8_lossy(p.string()); }

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

enum class Test { Exists, WowClient, R3dDepth3, NetworkDepth2 };

struct Row {
    const char* game;
    std::vector<const char*> drive_paths;
    Test test;
    const char* message;
};

const std::vector<Row>& location_rows() {
    static const std::vector<Row> kRows = {
        {"wow",
         {"Program Files (x86)/World of Warcraft", "World of Warcraft", "Battle.net/World of Warcraft",
          "Games/World of Warcraft", "Program Files/World of Warcraft"},
         Test::WowClient,
         "[MouseAnalysis] Auto-detected WoW combat log at: {}"},
        {"cs2",
         {"Program Files (x86)/Steam/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log",
          "Steam/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log",
          "SteamLibrary/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log",
          "Program Files/Steam/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log",
          "Games/Steam/steamapps/common/Counter-Strike Global Offensive/game/csgo/console.log"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected CS2 console log at: {}"},
        {"poe",
         {"Program Files (x86)/Grinding Gear Games/Path of Exile/logs/Client.txt",
          "Grinding Gear Games/Path of Exile/logs/Client.txt",
          "Program Files (x86)/Steam/steamapps/common/Path of Exile/logs/Client.txt",
          "Steam/steamapps/common/Path of Exile/logs/Client.txt",
          "SteamLibrary/steamapps/common/Path of Exile/logs/Client.txt"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected Path of Exile log at: {}"},
        {"lol",
         {"Riot Games/League of Legends/Logs/GameLogs", "Program Files (x86)/Riot Games/League of Legends/Logs/GameLogs"},
         Test::R3dDepth3,
         "[MouseAnalysis] Auto-detected League of Legends log at: {}"},
        {"r6s",
         {"Program Files (x86)/Steam/steamapps/common/Tom Clancy's Rainbow Six Siege/RainbowSix.exe",
          "Steam/steamapps/common/Tom Clancy's Rainbow Six Siege/RainbowSix.exe",
          "SteamLibrary/steamapps/common/Tom Clancy's Rainbow Six Siege/RainbowSix.exe",
          "Program Files/Steam/steamapps/common/Tom Clancy's Rainbow Six Siege/RainbowSix.exe",
          "Program Files (x86)/Ubisoft/Ubisoft Game Launcher/games/Tom Clancy's Rainbow Six Siege/RainbowSix.exe",
          "Ubisoft/Ubisoft Game Launcher/games/Tom Clancy's Rainbow Six Siege/RainbowSix.exe"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected Rainbow Six Siege executable at: {}"},
        {"pubg",
         {"Program Files (x86)/Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe",
          "Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe",
          "SteamLibrary/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe",
          "Program Files/Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe",
          "Games/Steam/steamapps/common/PUBG/TslGame/Binaries/Win64/TslGame.exe"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected PUBG executable at: {}"},
        {"dota2",
         {"Program Files (x86)/Steam/steamapps/common/dota 2 beta/game/dota/console.log",
          "Steam/steamapps/common/dota 2 beta/game/dota/console.log",
          "SteamLibrary/steamapps/common/dota 2 beta/game/dota/console.log",
          "Program Files/Steam/steamapps/common/dota 2 beta/game/dota/console.log"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected Dota 2 log at: {}"},
        {"ffxiv", {}, Test::NetworkDepth2, "[MouseAnalysis] Auto-detected FFXIV ACT log at: {}"},
        {"minecraft", {}, Test::Exists, "[MouseAnalysis] Auto-detected Minecraft latest.log at: {}"},
        {"hearthstone",
         {"Program Files (x86)/Hearthstone/Logs/Power.log", "Hearthstone/Logs/Power.log",
          "Program Files/Hearthstone/Logs/Power.log"},
         Test::Exists,
         "[MouseAnalysis] Auto-detected Hearthstone log at: {}"},
    };
    return kRows;
}

std::optional<fs::path> apply(Test test, const fs::path& candidate) {
    switch (test) {
        case Test::Exists: return path_exists(candidate) ? std::optional(candidate) : std::nullopt;
        case Test::WowClient: return is_folder(candidate) ? find_wow_combat_log(candidate) : std::nullopt;
        case Test::R3dDepth3:
            return is_folder(candidate) ? find_newest_log_file(candidate, {LogNameKind::R3dLog, ""}, 3) : std::nullopt;
        case Test::NetworkDepth2:
            return is_folder(candidate) ? find_newest_log_file(candidate, {LogNameKind::NetworkLog, ""}, 2)
                                        : std::nullopt;
    }
    return std::nullopt;
}

// The application-data candidates of a variable (one per folder it stands for), tested
// in order.
std::optional<fs::path> app_data_probe(Test test, const char* variable, std::initializer_list<const char*> parts) {
    for (const auto& base : platform::windows_app_data_folders(variable)) {
        fs::path p = base;
        for (const char* part : parts) p /= part;
        if (auto hit = apply(test, p)) return hit;
    }
    return std::nullopt;
}

std::optional<fs::path> drive_probe(const Row& row) {
    for (char letter : std::string_view("CDEFGH")) {
        for (const auto& root : platform::windows_drive_roots(letter)) {
            for (const char* rel : row.drive_paths) {
                if (auto hit = apply(row.test, root / rel)) return hit;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> detect_default_game_log_path(std::string_view game_type) {
    const std::string game = unicode_lower(game_type);
    const Row* row = nullptr;
    for (const auto& r : location_rows()) {
        if (game == r.game) row = &r;
    }
    if (!row) return std::nullopt;
    std::optional<fs::path> found;
    if (game == "ffxiv") {
        found = app_data_probe(row->test, "APPDATA", {"Advanced Combat Tracker", "FFXIVLogs"});
    } else if (game == "minecraft") {
        found = app_data_probe(row->test, "APPDATA", {".minecraft", "logs", "latest.log"});
    } else if (game == "hearthstone") {
        found = app_data_probe(row->test, "LOCALAPPDATA", {"Blizzard", "Hearthstone", "Logs", "Power.log"});
        if (!found) found = drive_probe(*row);
    } else {
        found = drive_probe(*row);
    }
    if (!found) return std::nullopt;
    const std::string text = lossy(*found);
    log_for("mouse_analysis")->info(fmt::runtime(row->message), quoted_path(text));
    return text;
}

std::optional<std::string> locate_game_log_from_dir(std::string_view game_type, const std::string& dir,
                                                    const std::vector<fs::path>& known_dirs) {
    auto log = log_for("mouse_analysis");
    if (ascii_lower(game_type) == "wow") {
        const fs::path folder(dir);
        std::vector<fs::path> candidates{folder};
        if (folder.has_relative_path() && folder.has_parent_path()) {
            const fs::path parent = folder.parent_path();
            candidates.push_back(parent);
            if (parent.has_relative_path() && parent.has_parent_path()) candidates.push_back(parent.parent_path());
        }
        auto found = newest_wow_combat_log(candidates);
        if (!found) found = newest_wow_combat_log(known_dirs);
        log->info("[MouseAnalysis] Locating log for wow from {} → {}", quoted_path(dir),
                  found ? fmt::format("Some({})", quoted_path(lossy(*found))) : std::string("None"));
        if (!found) return std::nullopt;
        return lossy(*found);
    }
    if (dir.empty() || !is_folder(dir)) return std::nullopt;
    const std::string game = unicode_lower(game_type);
    log->info("[MouseAnalysis] Locating log for {} in dir: {}", game, quoted_path(dir));
    struct Search {
        const char* game;
        LogNameRule rule;
        unsigned depth;
    };
    static const Search kSearches[] = {
        {"cs2", {LogNameKind::ExactName, "console.log"}, 4},   {"dota2", {LogNameKind::ExactName, "console.log"}, 4},
        {"poe", {LogNameKind::ExactName, "client.txt"}, 4},    {"lol", {LogNameKind::R3dLog, ""}, 4},
        {"r6s", {LogNameKind::ExactName, "rainbowsix.exe"}, 3}, {"r6s", {LogNameKind::ExactName, "rainbowsix_be.exe"}, 3},
        {"pubg", {LogNameKind::ExactName, "tslgame.exe"}, 4},  {"ffxiv", {LogNameKind::NetworkLog, ""}, 3},
        {"ffxiv", {LogNameKind::AnyLog, ""}, 3},               {"minecraft", {LogNameKind::ExactName, "latest.log"}, 3},
        {"hearthstone", {LogNameKind::ExactName, "power.log"}, 4},
    };
    for (const auto& s : kSearches) {
        if (game != s.game) continue;
        if (auto found = find_newest_log_file(dir, s.rule, s.depth)) return lossy(*found);
    }
    return std::nullopt;
}

std::optional<std::string> locate_wow_latest_log_from_dir(const std::string& wow_dir) {
    auto found = find_wow_combat_log(wow_dir);
    if (!found) return std::nullopt;
    const std::string text = lossy(*found);
    log_for("mouse_analysis")->info("[MouseAnalysis] Auto-located latest WoW combat log in dir: {}", quoted_path(text));
    return text;
}

}  // namespace velkaro::analysis
