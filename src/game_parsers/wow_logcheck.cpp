// Whether the running WoW client writes its combat log, its flavour, and the remembered
// client folders.
#include "game_parsers/wow_logcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "analysis/file_times.h"
#include "analysis/wow_flavor.h"
#include "platform/paths.h"
#include "platform/screen_capture.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::game_parsers {
namespace {

constexpr std::uint64_t kStartToleranceMs = 2000;
constexpr std::size_t kHeadBytes = 512;

auto logcheck_log() { return log_for("wow_logcheck"); }

std::string lossy(const fs::path& p) { return decode_utf8_lossy(p.string()); }

std::mutex& clients_file_mutex() {
    static std::mutex m;
    return m;
}

struct LastStatus {
    std::mutex mutex;
    std::string key;
};
LastStatus& last_status() {
    static LastStatus s;
    return s;
}

// Unix ms of the later of a file's birth and last-write times.
std::optional<std::uint64_t> newest_time_ms(const fs::path& file) {
    const auto t = analysis::read_file_times(file);
    if (!t) return std::nullopt;
    std::int64_t ns = t->modified_ns;
    if (t->created_ns) ns = std::max(ns, *t->created_ns);
    return analysis::unix_ms_of(ns).value_or(0);
}

// The combat log in "<folder>/Logs" with the latest time: "wowcombatlog*.txt" in any
// letter case; the first listed wins a tie.
std::optional<std::pair<fs::path, std::uint64_t>> newest_combat_log(const fs::path& client_folder) {
    std::optional<std::pair<fs::path, std::uint64_t>> best;
    std::error_code ec;
    for (fs::directory_iterator it(client_folder / "Logs", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = ascii_lower(it->path().filename().string());
        if (!name.starts_with("wowcombatlog") || !name.ends_with(".txt")) continue;
        const auto t = newest_time_ms(it->path());
        if (!t) continue;
        if (!best || *t > best->second) best = std::pair{it->path(), *t};
    }
    return best;
}

std::optional<bool> advanced_flag(const std::string& head) {
    static constexpr std::string_view kMarker = "ADVANCED_LOG_ENABLED,";
    const auto at = head.find(kMarker);
    if (at == std::string::npos || at + kMarker.size() >= head.size()) return std::nullopt;
    return head[at + kMarker.size()] == '1';
}

Json none_status() { return Json{{"state", "none"}}; }

}  // namespace

bool add_client_dir(std::vector<fs::path>& list, const fs::path& folder) {
    const std::string key = unicode_lower(lossy(folder));
    const bool known =
        std::any_of(list.begin(), list.end(), [&](const fs::path& p) { return unicode_lower(lossy(p)) == key; });
    if (known) return false;
    list.push_back(folder);
    return true;
}

std::optional<fs::path> wow_clients_file_path() {
    const fs::path dir = platform::app_data_dir();
    if (dir.empty()) return std::nullopt;
    return dir / "wow_clients.txt";
}

void remember_client_dirs(const std::vector<RunningExe>& clients, const fs::path& list_file) {
    std::lock_guard lock(clients_file_mutex());
    auto list = read_wow_client_dirs_from(list_file);
    bool appended = false;
    for (const auto& c : clients) {
        const fs::path folder = c.exe_path.parent_path();
        if (folder.empty()) continue;
        appended = add_client_dir(list, folder) || appended;
    }
    if (!appended) return;
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) text += '\n';
        text += list[i].string();
    }
    AtomicTextWrite how;
    how.create_folders = false;
    if (auto w = write_text_atomic(list_file, text, how); !w) {
        logcheck_log()->warn("[WowLog] the client folder could not be noted: {}", w.error().message);
        return;
    }
    std::string shown = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) shown += ", ";
        shown += Json(lossy(list[i])).dump();
    }
    shown += "]";
    logcheck_log()->info("[WowLog] WoW client folder noted: {}", shown);
}

std::optional<std::string> read_log_head(const fs::path& file) {
    // O_NONBLOCK: a FIFO put in place of a log must not stall the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buf[kHeadBytes];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return decode_utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n)));
}

Json check_wow_combatlog_status(const CombatLogProbe& probe) {
    if (probe.clients.empty()) return none_status();
    if (probe.clients_file) remember_client_dirs(probe.clients, *probe.clients_file);
    std::optional<Json> held;
    for (const auto& c : probe.clients) {
        const fs::path folder = c.exe_path.parent_path();
        if (folder.empty()) continue;
        const auto log = newest_combat_log(folder);
        std::string state = "off";
        if (log) {
            // The listing time and the opened file's own times agree here: one read.
            if (log->second + kStartToleranceMs >= c.start_ms) {
                state = "on";
            } else if (const auto head = read_log_head(log->first); head && is_legacy_wow_log(*head)) {
                state = "unknown";
            }
        }
        Json o = Json::object();
        o["state"] = state;
        o["foreground"] = probe.foreground_pid != 0 && probe.foreground_pid == c.pid;
        const auto label = analysis::detect_wow_client_flavor(lossy(folder / "Logs" / "WoWCombatLog.txt"));
        o["client"] = label ? Json(*label) : Json(nullptr);
        std::optional<bool> advanced;
        if (log) {
            if (const auto head = read_log_head(log->first)) advanced = advanced_flag(*head);
        }
        o["advanced"] = advanced ? Json(*advanced) : Json(nullptr);
        if (state == "on") return o;
        if (!held) held = std::move(o);
    }
    return held ? *held : none_status();
}

Json check_wow_combatlog_status() {
    CombatLogProbe probe;
    probe.clients = find_running_exe_paths();
    if (probe.clients.empty()) return none_status();
    probe.clients_file = wow_clients_file_path();
    probe.foreground_pid = platform::window_process(platform::foreground_window());
    return check_wow_combatlog_status(probe);
}

void note_combatlog_status(const Json& status) {
    std::string key;
    if (auto it = status.find("state"); it != status.end() && it->is_string()) key = it->get<std::string>();
    bool fg = false;
    if (auto it = status.find("foreground"); it != status.end() && it->is_boolean()) fg = it->get<bool>();
    key += fg ? "|true" : "|false";
    auto field = [&](const char* name) {
        auto it = status.find(name);
        return it == status.end() ? std::string("null") : it->dump();
    };
    auto& last = last_status();
    std::lock_guard lock(last.mutex);
    if (key == last.key) return;
    logcheck_log()->info("[WowLog] combat log: {} (client {}, advanced combat logging {})", key, field("client"), field("advanced"));
    last.key = std::move(key);
}

}  // namespace velkaro::game_parsers
