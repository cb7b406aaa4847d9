// The stand-in desktop icon view: its visibility kept in a state file.
#include "platform/desktop_icons.h"

#include <mutex>

#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::platform {
namespace {

auto desktop_icons_log() { return log_for("desktop_icons"); }

std::mutex g_icons_mu;

std::filesystem::path icons_state_path() { return app_data_dir() / "standin_desktop_icons.json"; }

struct IconState {
    bool present = true;
    bool visible = true;
};

IconState load_icons() {
    IconState s;
    auto j = read_json_file(icons_state_path().string());
    if (j && j->is_object()) {
        if (auto it = j->find("present"); it != j->end() && it->is_boolean()) s.present = it->get<bool>();
        if (auto it = j->find("visible"); it != j->end() && it->is_boolean()) s.visible = it->get<bool>();
    }
    return s;
}

Result<void> save_icons(const IconState& s) {
    return write_json_atomic(icons_state_path(), Json{{"present", s.present}, {"visible", s.visible}});
}

Result<void> set_visible(bool visible) {
    std::lock_guard lock(g_icons_mu);
    IconState s = load_icons();
    if (!s.present) return fail_text("no desktop icon list found");
    s.visible = visible;
    if (auto ok = save_icons(s); !ok) return ok;
    desktop_icons_log()->info("[DesktopIcons] desktop icon list {} (stand-in: state kept in {})", visible ? "shown" : "hidden",
                   icons_state_path().string());
    return {};
}

}  // namespace

bool desktop_icon_view_exists() {
    std::lock_guard lock(g_icons_mu);
    return load_icons().present;
}

bool desktop_icons_visible() {
    std::lock_guard lock(g_icons_mu);
    IconState s = load_icons();
    return s.present && s.visible;
}

Result<void> hide_desktop_icon_view() { return set_visible(false); }
Result<void> show_desktop_icon_view() { return set_visible(true); }
Result<void> restore_desktop_icons() { return set_visible(true); }

Result<void> set_desktop_icon_view_present(bool present) {
    std::lock_guard lock(g_icons_mu);
    IconState s = load_icons();
    s.present = present;
    if (present) s.visible = true;  // a restarted desktop shows its icons
    return save_icons(s);
}

}  // namespace velkaro::platform
