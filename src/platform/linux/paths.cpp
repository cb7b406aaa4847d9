// The user's folders on Linux: home, data, cache, configuration, runtime and videos, from
// the XDG variables.
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace velkaro::platform {
namespace {

std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    std::filesystem::path p(v);
    return p.is_absolute() ? p : std::filesystem::path{};
}

}  // namespace

std::filesystem::path home_dir() {
    if (auto h = env_path("HOME"); !h.empty()) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path app_data_dir() {
    auto base = env_path("XDG_DATA_HOME");
    if (base.empty()) base = home_dir() / ".local" / "share";
    return base / "Velkaro";
}

std::filesystem::path app_cache_dir() {
    auto base = env_path("XDG_CACHE_HOME");
    if (base.empty()) base = home_dir() / ".cache";
    return base / "Velkaro";
}

std::filesystem::path config_home() {
    auto base = env_path("XDG_CONFIG_HOME");
    if (base.empty()) base = home_dir() / ".config";
    return base;
}

std::filesystem::path runtime_dir() {
    auto base = env_path("XDG_RUNTIME_DIR");
    if (!base.empty() && ::access(base.c_str(), W_OK | X_OK) == 0) return base;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / ("velkaro-" + std::to_string(::getuid()));
}

std::filesystem::path videos_dir() {
    std::ifstream in(config_home() / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_VIDEOS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = home_dir().string() + v.substr(5);
        if (v.empty() || v.front() != '/') break;
        std::filesystem::path p(v);
        if (p == home_dir() || p == home_dir() / "") break;
        return p;
    }
    return home_dir() / "Videos";
}

}  // namespace velkaro::platform
