// Finding the newest game log, and WoW's combat logs, below a folder.
#include "analysis/log_scan.h"

#include "analysis/file_times.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

// The entry's name when it is valid UTF-8.
std::optional<std::string> entry_name(const fs::path& p) {
    std::string name = p.filename().string();
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The names of a folder's entries in listing order; nothing when it cannot be listed.
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(folder / it->path().filename());
    }
    return out;
}

void offer(std::optional<BestLog>& best, const fs::path& p, std::int64_t t) {
    if (!best || t > best->time_ns) best = BestLog{p, t};
}

bool is_combat_log_name(const std::string& lower) {
    return lower.find("wowcombatlog") != std::string::npos && lower.ends_with(".txt");
}

}  // namespace

bool is_flavor_folder_name(const std::string& name) {
    return !name.empty() && name.front() == '_' && name.back() == '_';
}

bool log_name_matches(const LogNameRule& rule, const std::string& lower) {
    switch (rule.kind) {
        case LogNameKind::ExactName: return lower == rule.name;
        case LogNameKind::R3dLog: return lower.find("r3dlog") != std::string::npos && lower.ends_with(".log");
        case LogNameKind::NetworkLog: return lower.ends_with(".log") && lower.find("network") != std::string::npos;
        case LogNameKind::AnyLog: return lower.ends_with(".log");
    }
    return false;
}

std::optional<fs::path> find_newest_log_file(const fs::path& folder, const LogNameRule& rule, unsigned depth) {
    if (depth == 0) return std::nullopt;
    auto entries = list_folder(folder);
    if (!entries) return std::nullopt;
    std::optional<BestLog> best;
    std::vector<fs::path> subfolders;
    for (const auto& p : *entries) {
        if (is_file(p)) {
            auto name = entry_name(p);
            if (!name || !log_name_matches(rule, unicode_lower(*name))) continue;
            if (auto t = read_file_times(p)) offer(best, p, t->modified_ns);
        } else if (is_folder(p)) {
            subfolders.push_back(p);
        }
    }
    for (const auto& sub : subfolders) {
        if (auto found = find_newest_log_file(sub, rule, depth - 1)) {
            if (auto t = read_file_times(*found)) offer(best, *found, t->modified_ns);
        }
    }
    if (!best) return std::nullopt;
    return best->path;
}

void scan_combat_log_folder(const fs::path& logs_folder, std::optional<BestLog>& best) {
    if (!is_folder(logs_folder)) return;
    auto entries = list_folder(logs_folder);
    if (!entries) return;
    for (const auto& p : *entries) {
        if (!is_file(p)) continue;
        auto name = entry_name(p);
        if (!name || !is_combat_log_name(unicode_lower(*name))) continue;
        if (auto t = read_file_times(p)) offer(best, p, t->modified_ns);
    }
}

std::optional<fs::path> find_wow_combat_log(const fs::path& folder) {
    if (!is_folder(folder)) return std::nullopt;
    std::optional<BestLog> best;
    scan_combat_log_folder(folder / "Logs", best);
    if (auto entries = list_folder(folder)) {
        for (const auto& p : *entries) {
            if (!is_folder(p)) continue;
            auto name = entry_name(p);
            if (!name || !is_flavor_folder_name(*name)) continue;
            scan_combat_log_folder(p / "Logs", best);
        }
    }
    if (!best) return std::nullopt;
    return best->path;
}

std::optional<fs::path> newest_wow_combat_log(const std::vector<fs::path>& folders) {
    std::optional<BestLog> best;
    for (const auto& folder : folders) {
        auto found = find_wow_combat_log(folder);
        if (!found) continue;
        const auto t = read_file_times(*found);
        offer(best, *found, t ? t->modified_ns : 0);
    }
    if (!best) return std::nullopt;
    return best->path;
}

}  // namespace velkaro::analysis
