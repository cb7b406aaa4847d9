// Windows drives and application-data folders on Linux: Wine and Proton prefixes, and
// Windows paths mapped into them.
#include "platform/windows_drives.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::platform {
namespace {

fs::path wine_prefix() {
    if (const char* p = std::getenv("WINEPREFIX"); p && *p) return fs::path(p);
    return home_dir() / ".wine";
}

void note_standin() {
    static std::once_flag once;
    std::call_once(once, [] {
        log_for("windows_drives")
            ->info("[WindowsDrives] stand-in: drive letters and application-data folders are read from the Wine "
                   "prefix {}",
                   wine_prefix().string());
    });
}

const char* user_name() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const char* u = std::getenv("LOGNAME"); u && *u) return u;
    return "user";
}

}  // namespace

namespace {

// The Proton prefixes of the user's Steam libraries ("<library>/steamapps/compatdata/<id>/pfx"),
// in name order.
std::vector<fs::path> proton_prefixes() {
    std::vector<fs::path> out;
    const fs::path home = home_dir();
    for (const fs::path& steam : {home / ".steam" / "steam", home / ".local" / "share" / "Steam"}) {
        std::error_code ec;
        const fs::path compat = steam / "steamapps" / "compatdata";
        std::vector<fs::path> found;
        for (fs::directory_iterator it(compat, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code pec;
            if (fs::is_directory(it->path() / "pfx", pec)) found.push_back(fs::canonical(it->path() / "pfx", pec));
        }
        std::sort(found.begin(), found.end());
        for (auto& p : found) {
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        }
    }
    return out;
}

void add_folder(std::vector<fs::path>& out, const fs::path& p) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return;
    auto target = fs::canonical(p, ec);
    const fs::path real = ec ? p : target;
    if (std::find(out.begin(), out.end(), real) == out.end()) out.push_back(real);
}

}  // namespace

std::vector<fs::path> windows_drive_roots(char letter) {
    note_standin();
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return {};
    std::vector<fs::path> out;
    add_folder(out, wine_prefix() / "dosdevices" / (std::string(1, letter) + ":"));
    if (letter == 'c') {
        for (const auto& pfx : proton_prefixes()) add_folder(out, pfx / "drive_c");
    }
    return out;
}

std::vector<fs::path> windows_app_data_folders(std::string_view variable) {
    note_standin();
    const std::string name(variable);
    if (const char* v = std::getenv(name.c_str())) {
        if (!is_valid_utf8(v)) return {};
        if (*v) return {fs::path(v)};
    }
    const char* sub = variable == "APPDATA" ? "Roaming" : variable == "LOCALAPPDATA" ? "Local" : nullptr;
    if (!sub) return {};
    std::vector<fs::path> out;
    add_folder(out, wine_prefix() / "drive_c" / "users" / user_name() / "AppData" / sub);
    for (const auto& pfx : proton_prefixes()) add_folder(out, pfx / "drive_c" / "users" / "steamuser" / "AppData" / sub);
    return out;
}

std::optional<fs::path> map_windows_path(std::string_view path) {
    if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return std::nullopt;
    const auto roots = windows_drive_roots(path[0]);
    if (roots.empty()) return std::nullopt;
    fs::path out = roots.front();
    std::string_view rest = path.substr(3);
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        if (!part.empty()) out /= std::string(part);
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return out;
}

}  // namespace velkaro::platform
