// The permission catalogue of the built-in command namespaces and the splitting of
// permission identifiers.
#include "config/permission_catalogue.h"

#include <algorithm>
#include <initializer_list>

namespace velkaro::config {
namespace {

struct NamespaceData {
    std::string_view id;
    std::initializer_list<std::string_view> commands;
    std::initializer_list<std::string_view> default_members;
};

std::string permission_suffix(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The namespaces, in byte order of their identifiers.
const NamespaceData kNamespaces[] = {
    {"core",
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
      "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "version", kShellVersionCommand},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
      "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
      "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
      "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
      "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
      "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
      "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
      "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
      "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position",
      "allow-theme", "allow-is-always-on-top", "allow-internal-toggle-maximize"}},
    {"dialog",
     {"ask", "confirm", "message", "open", "save"},
     {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}},
    {"http",
     {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
     {"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body", "allow-fetch-cancel-body"}},
    {"log", {"log"}, {"allow-log"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
};

void resolve_into(const PermissionCatalogue& catalogue, std::string_view ns, std::string_view local,
                  std::vector<std::pair<std::string, std::string>>& out, int depth) {
    if (depth > 8) return;  // sets here are at most two deep; this only stops a cycle
    auto mit = catalogue.find(std::string(ns));
    if (mit == catalogue.end()) return;
    const NamespaceManifest& m = mit->second;
    if (auto eit = m.entries.find(std::string(local)); eit != m.entries.end()) {
        for (const auto& c : eit->second.commands_allowed) out.emplace_back(std::string(ns), c);
        return;
    }
    const PermissionSetEntry* set = nullptr;
    if (m.default_set && m.default_set->identifier == local) set = &*m.default_set;
    else if (auto sit = m.sets.find(std::string(local)); sit != m.sets.end()) set = &sit->second;
    if (set == nullptr) return;
    for (const auto& member : set->members) {
        if (member.find(':') != std::string::npos) {
            auto [mns, mlocal] = split_full_identifier(member);
            resolve_into(catalogue, mns, mlocal, out, depth + 1);
        } else {
            resolve_into(catalogue, ns, member, out, depth + 1);
        }
    }
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const auto& data : kNamespaces) {
        NamespaceManifest manifest;
        PermissionSetEntry set{"default", "", {}};
        for (auto m : data.default_members) set.members.emplace_back(m);
        manifest.default_set = std::move(set);
        for (auto command : data.commands) {
            const std::string suffix = permission_suffix(command);
            PermissionEntry allow;
            allow.identifier = "allow-" + suffix;
            allow.commands_allowed.emplace_back(command);
            PermissionEntry deny;
            deny.identifier = "deny-" + suffix;
            deny.commands_denied.emplace_back(command);
            manifest.entries.emplace(allow.identifier, std::move(allow));
            manifest.entries.emplace(deny.identifier, std::move(deny));
        }
        catalogue.emplace(std::string(data.id), std::move(manifest));
    }
    return catalogue;
}

std::pair<std::string_view, std::string_view> split_full_identifier(std::string_view full) {
    const std::size_t colon = full.rfind(':');
    if (colon == std::string_view::npos) return {std::string_view{}, full};
    return {full.substr(0, colon), full.substr(colon + 1)};
}

std::vector<std::pair<std::string, std::string>> resolve_allowed_commands(const PermissionCatalogue& catalogue,
                                                                          std::string_view full_identifier) {
    std::vector<std::pair<std::string, std::string>> out;
    auto [ns, local] = split_full_identifier(full_identifier);
    resolve_into(catalogue, ns, local, out, 0);
    return out;
}

}  // namespace velkaro::config
