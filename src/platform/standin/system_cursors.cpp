// The stand-in system cursors: their values, size and visibility kept in a state file.
#include "platform/system_cursors.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::platform {
namespace {

auto system_cursors_log() { return log_for("system_cursors"); }

std::mutex g_mu;

constexpr std::string_view kDefaultValue = "(Default)";

std::filesystem::path state_path() { return app_data_dir() / "standin_system_cursors.json"; }

bool known_value(std::string_view name) {
    if (name == kDefaultValue) return true;
    const auto& names = system_cursor_value_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

SystemCursorState load() {
    SystemCursorState s;
    auto j = read_json_file(state_path().string());
    if (j && j->is_object()) {
        auto get = [&](const char* key, int& out) {
            if (auto it = j->find(key); it != j->end() && it->is_number_integer()) out = it->get<int>();
        };
        get("savedSize", s.saved_size);
        get("activeSize", s.active_size);
        get("reloads", s.reloads);
        if (auto it = j->find("hidden"); it != j->end() && it->is_boolean()) s.hidden = it->get<bool>();
        if (auto it = j->find("values"); it != j->end() && it->is_object()) {
            for (const auto& [name, value] : it->items()) {
                if (value.is_string() && known_value(name)) s.values[name] = value.get<std::string>();
            }
        }
    }
    return s;
}

Result<void> save(const SystemCursorState& s) {
    Json values = Json::object();
    for (const auto& [name, value] : s.values) values[name] = value;
    return write_json_atomic(state_path(), Json{{"savedSize", s.saved_size},
                                                {"activeSize", s.active_size},
                                                {"reloads", s.reloads},
                                                {"hidden", s.hidden},
                                                {"values", values}});
}

}  // namespace

const std::vector<std::string_view>& system_cursor_value_names() {
    static const std::vector<std::string_view> names{"Arrow",    "Help",     "AppStarting", "Wait",   "Crosshair", "IBeam",
                                                     "NWPen",    "No",       "SizeNS",      "SizeWE", "SizeNWSE",  "SizeNESW",
                                                     "SizeAll",  "UpArrow",  "Hand",        "Pin",    "Person"};
    return names;
}

SystemCursorState system_cursor_state() {
    std::lock_guard lock(g_mu);
    return load();
}

Result<void> set_system_cursor_size(int size, bool temporary) {
    if (size < 1 || size > 256) return fail("cursor size {} is outside 1..256", size);
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    s.active_size = size;
    if (!temporary) s.saved_size = size;
    if (auto ok = save(s); !ok) return ok;
    system_cursors_log()->info("[Cursor] system cursors shown at size {}{} (stand-in: state kept in {})", size,
                   temporary ? " (temporary)" : "", state_path().string());
    return {};
}

Result<void> restore_system_cursors() {
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    s.active_size = s.saved_size;
    ++s.reloads;
    if (auto ok = save(s); !ok) return ok;
    system_cursors_log()->info("[Cursor] system cursors reloaded at size {} (stand-in: state kept in {})", s.saved_size,
                   state_path().string());
    return {};
}

Result<void> set_system_cursor_values(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        if (!known_value(name)) return fail("unknown cursor value '{}'", name);
    }
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    for (const auto& [name, value] : values) s.values[name] = value;
    s.active_size = s.saved_size;
    ++s.reloads;
    if (auto ok = save(s); !ok) return ok;
    system_cursors_log()->info("[Cursor] {} cursor values set and the set reloaded (stand-in: state kept in {})", values.size(),
                   state_path().string());
    return {};
}

Result<void> reset_system_cursor_values() {
    std::vector<std::pair<std::string, std::string>> values;
    for (auto name : system_cursor_value_names()) values.emplace_back(std::string(name), "");
    values.emplace_back(std::string(kDefaultValue), "");
    return set_system_cursor_values(values);
}

std::string system_cursor_key_listing() {
    const SystemCursorState s = system_cursor_state();
    std::string out = "\r\nHKEY_CURRENT_USER\\Control Panel\\Cursors\r\n";
    auto line = [&](std::string_view name, std::string_view type, std::string_view data) {
        out += fmt::format("    {}    {}    {}\r\n", name, type, data);
    };
    if (auto it = s.values.find(std::string(kDefaultValue)); it != s.values.end()) line(kDefaultValue, "REG_SZ", it->second);
    for (auto name : system_cursor_value_names()) {
        if (auto it = s.values.find(std::string(name)); it != s.values.end()) line(name, "REG_EXPAND_SZ", it->second);
    }
    line("CursorBaseSize", "REG_DWORD", fmt::format("0x{:x}", s.saved_size));
    out += "\r\n";
    return out;
}

bool system_cursor_visible() { return !system_cursor_state().hidden; }

Result<void> set_system_cursor_hidden(bool hidden) {
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    s.hidden = hidden;
    return save(s);
}

}  // namespace velkaro::platform
