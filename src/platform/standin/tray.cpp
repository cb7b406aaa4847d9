// The stand-in tray: its icon, tooltip and menu kept in memory, with clicks and menu
// choices delivered to the handlers.
#include "platform/tray.h"

#include <mutex>
#include <set>

#include "util/log.h"

namespace velkaro::platform {
namespace {

auto tray_log() { return log_for("tray"); }

std::mutex g_native_mu;
NativeTray g_native;

NativeTray native_tray() {
    std::lock_guard lock(g_native_mu);
    return g_native;
}

Result<void> check_menu(const std::vector<TrayMenuItem>& menu) {
    std::set<std::string> ids;
    for (const auto& item : menu) {
        if (item.kind == TrayMenuItem::Kind::Separator) continue;
        if (item.id.empty()) return fail("tray menu item \"{}\" has no id", item.text);
        if (!ids.insert(item.id).second) return fail("tray menu item id \"{}\" is used twice", item.id);
    }
    return {};
}

}  // namespace

void set_native_tray(NativeTray native) {
    std::lock_guard lock(g_native_mu);
    g_native = std::move(native);
}

struct Tray::Impl {
    mutable std::mutex mu;
    TrayOptions options;
    TrayMenuHandler on_menu;
    TrayIconHandler on_icon;
    NativeTray native;  // set while a native notification area shows the tray
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
    if (impl_->native.remove) impl_->native.remove(this);
}

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options, TrayMenuHandler on_menu, TrayIconHandler on_icon) {
    const TrayImage& img = options.image;
    if (img.width <= 0 || img.height <= 0 ||
        img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4) {
        return fail("tray image of {}x{} pixels has {} bytes of RGBA data", img.width, img.height, img.rgba.size());
    }
    if (auto ok = check_menu(options.menu); !ok) return std::unexpected(ok.error());
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->on_menu = std::move(on_menu);
    impl->on_icon = std::move(on_icon);
    std::unique_ptr<Tray> tray(new Tray(std::move(impl)));
    NativeTray native = native_tray();
    if (native.show && native.show(tray.get(), tray->impl_->options)) {
        tray->impl_->native = std::move(native);
        tray_log()->info("[Tray] tray '{}' shown in the desktop's notification area", tray->impl_->options.id);
    } else {
        tray_log()->info("[Tray] tray '{}' kept in memory (stand-in: no notification area on this desktop)",
                       tray->impl_->options.id);
    }
    return tray;
}

Result<void> Tray::set_menu(std::vector<TrayMenuItem> menu) {
    if (auto ok = check_menu(menu); !ok) return ok;
    {
        std::lock_guard lock(impl_->mu);
        impl_->options.menu = menu;
    }
    if (impl_->native.set_menu) impl_->native.set_menu(this, menu);
    return {};
}

void Tray::set_tooltip(std::string tooltip) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->options.tooltip = tooltip;
    }
    if (impl_->native.set_tooltip) impl_->native.set_tooltip(this, tooltip);
}

bool Tray::shown_natively() const { return static_cast<bool>(impl_->native.show); }

std::string Tray::id() const {
    std::lock_guard lock(impl_->mu);
    return impl_->options.id;
}

std::string Tray::tooltip() const {
    std::lock_guard lock(impl_->mu);
    return impl_->options.tooltip;
}

std::vector<TrayMenuItem> Tray::menu() const {
    std::lock_guard lock(impl_->mu);
    return impl_->options.menu;
}

bool Tray::choose_item(const std::string& item_id) {
    TrayMenuHandler handler;
    {
        std::lock_guard lock(impl_->mu);
        bool found = false;
        for (const auto& item : impl_->options.menu) {
            if (item.kind == TrayMenuItem::Kind::Text && item.id == item_id && item.enabled) found = true;
        }
        if (!found) return false;
        handler = impl_->on_menu;
    }
    if (handler) handler(item_id);
    return true;
}

void Tray::click_icon(TrayIconEvent event) {
    TrayIconHandler handler;
    {
        std::lock_guard lock(impl_->mu);
        handler = impl_->on_icon;
    }
    if (handler) handler(event);
}

}  // namespace velkaro::platform
