#include "platform/windows_drives.h"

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

std::optional<fs::path> windows_drive_root(char letter) {
    note_standin();
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return std::nullopt;
    const fs::path link = wine_prefix() / "dosdevices" / (std::string(1, letter) + ":");
    std::error_code ec;
    if (!fs::is_directory(link, ec)) return std::nullopt;
    // The folder the link names, so paths read as the files' real places.
    auto target = fs::canonical(link, ec);
    return ec ? link : target;
}

std::optional<fs::path> windows_app_data_folder(std::string_view variable) {
    note_standin();
    const std::string name(variable);
    if (const char* v = std::getenv(name.c_str())) {
        if (!is_valid_utf8(v)) return std::nullopt;
        if (*v) return fs::path(v);
    }
    const char* sub = variable == "APPDATA" ? "Roaming" : variable == "LOCALAPPDATA" ? "Local" : nullptr;
    if (!sub) return std::nullopt;
    const fs::path folder = wine_prefix() / "drive_c" / "users" / user_name() / "AppData" / sub;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

std::optional<fs::path> map_windows_path(std::string_view path) {
    if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return std::nullopt;
    auto root = windows_drive_root(path[0]);
    if (!root) return std::nullopt;
    fs::path out = *root;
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
