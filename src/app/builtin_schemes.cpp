// Installing the built-in cursor schemes into the user's scheme store at start.
#include "app/builtin_schemes.h"

#include <mutex>
#include <thread>

#include "kernel/app_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/owned_thread.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {
auto schemes_log() { return log_for("builtin_schemes"); }
}  // namespace

const std::array<BuiltinScheme, 13> kBuiltinSchemes{{
    {"scheme_builtin_gaming_red", "builtin-schemes/gaming-red"},
    {"scheme_builtin_sakura_pink", "builtin-schemes/sakura-pink"},
    {"scheme_builtin_cyber_blue", "builtin-schemes/cyber-blue"},
    {"scheme_builtin_eastern_zodiac", "builtin-schemes/eastern-zodiac"},
    {"scheme_builtin_mystic_astrolabe", "builtin-schemes/mystic-astrolabe"},
    {"scheme_builtin_stealth_bomber", "builtin-schemes/stealth-bomber"},
    {"scheme_builtin_kitty_paw", "builtin-schemes/kitty-paw"},
    {"scheme_builtin_cyber_neon_blade", "builtin-schemes/cyber-neon-blade"},
    {"scheme_builtin_sketch_concept", "builtin-schemes/sketch-concept"},
    {"scheme_builtin_magic_star_wand", "builtin-schemes/magic-star-wand"},
    {"scheme_builtin_b2", "builtin-schemes/b2"},
    {"scheme_builtin_fighter", "builtin-schemes/fighter"},
    {"scheme_builtin_contributor_gold", "builtin-schemes/contributor-gold"},
}};

std::vector<fs::path> builtin_scheme_roots() {
    fs::path resources = ".";
    if (auto exe = platform::current_executable()) resources = exe->parent_path();
    return {resources / "resources", resources, fs::path("resources")};
}

void install_builtin_schemes(const fs::path& data_dir, const std::vector<fs::path>& roots) {
    const fs::path store = data_dir / "cursors";
    std::error_code ec;
    fs::create_directories(store, ec);
    for (const auto& scheme : kBuiltinSchemes) {
        const fs::path destination = store / std::string(scheme.id);
        fs::path source;
        std::vector<std::string> tried;
        for (const auto& root : roots) {
            const fs::path candidate = root / std::string(scheme.folder);
            tried.push_back(candidate.string());
            if (fs::exists(candidate, ec)) {
                source = candidate;
                break;
            }
        }
        if (source.empty()) {
            schemes_log()->warn("[BuiltinSchemes] Resource not found for '{}', tried: {}", scheme.id, fmt::join(tried, ", "));
            continue;
        }
        if (fs::exists(source / "meta.json", ec)) {
            fs::create_directories(destination, ec);
            fs::copy_file(source / "meta.json", destination / "meta.json", fs::copy_options::overwrite_existing, ec);
        }
        if (fs::exists(destination / "Normal.cur", ec) || fs::exists(destination / "Normal.ani", ec)) continue;
        fs::create_directories(destination, ec);
        int copied = 0;
        fs::directory_iterator it(source, ec);
        if (ec) continue;
        for (const auto& entry : it) {
            const auto name = entry.path().filename();
            if (name == "meta.json") continue;
            std::error_code copy_error;
            // Regular files only: a subfolder or anything else is skipped.
            if (!entry.is_regular_file(copy_error)) continue;
            if (fs::copy_file(entry.path(), destination / name, fs::copy_options::overwrite_existing, copy_error) &&
                !copy_error)
                ++copied;
        }
        schemes_log()->info("[BuiltinSchemes] Installed '{}' ({} files)", scheme.id, copied);
    }
}

namespace {
std::mutex g_install_mutex;
OwnedThread g_install;  // let go at exit when the program never waited for it
}  // namespace

void start_builtin_schemes_install(AppHandle app) {
    const fs::path data_dir = app.state ? app.state->data_dir : platform::app_data_dir();
    std::lock_guard lock(g_install_mutex);
    if (g_install.t.joinable()) g_install.t.join();
    g_install.t = std::thread([data_dir] { install_builtin_schemes(data_dir, builtin_scheme_roots()); });
}

void finish_builtin_schemes_install() {
    std::lock_guard lock(g_install_mutex);
    if (g_install.t.joinable()) g_install.t.join();
}

}  // namespace velkaro::app
