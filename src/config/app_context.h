// The constant application context the shell starts from: identity, the two windows
// that exist from the start, the page security settings, build and bundle data, the
// package summary, the default window icon, the access authority and the page table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "config/command_access.h"
#include "config/embedded_pages.h"
#include "config/permission_catalogue.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::config {

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct OverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Rgba> color;
};

enum class ScrollBarStyle { Default, FluentOverlay };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class Theme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

// One window of the configuration. Fields keep the configuration's own names.
struct WindowDescription {
    std::string label = "main";
    std::string url = "index.html";  // page path; the part after "#" is the page's route
    std::string title;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<std::variant<bool, OverflowMargin>> preventOverflow;
    bool create = true;
    bool dragDropEnabled = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    bool shadow = true;
    bool incognito = false;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> userAgent, windowClassname, tabbingIdentifier, additionalBrowserArgs, parent;
    std::optional<std::string> proxyUrl;
    std::optional<std::string> dataDirectory;
    std::optional<LogicalPosition> trafficLightPosition;
    std::optional<WindowEffects> windowEffects;
    std::optional<Rgba> backgroundColor;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<bool> devtools;
    std::optional<BackgroundThrottling> backgroundThrottling;
};

struct PageSecurity {
    std::string content_security_policy;
    PolicyRewriting policy_rewriting;             // every directive may be extended
    std::vector<std::string> asset_protocol_scope;  // see asset_scope.h
    bool freeze_prototype = false;
};

struct AppSection {
    std::vector<WindowDescription> windows;
    PageSecurity security;
};

// A parsed address: scheme, host, port and path.
struct Url {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;

    std::string text() const;
};

Result<Url> parse_url(std::string_view text);

struct BuildSettings {
    std::optional<Url> dev_url;
    std::string frontend_dir;
};

struct LinuxBundle {
    std::string rpm_release;
};
struct MacOsBundle {
    std::string minimum_system_version;
    std::uint32_t dmg_window_width = 0, dmg_window_height = 0;
    LogicalPosition dmg_app_position;
    LogicalPosition dmg_applications_link_position;
};
struct IosBundle {
    std::string minimum_system_version;
};
struct AndroidBundle {
    std::uint32_t min_sdk_version = 0;
};
struct WindowsBundle {
    std::uint32_t installer_mode = 0;  // installer builder options
    bool per_machine_fallback = false;
    bool allow_downgrades = false;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
    LinuxBundle linux_section;
    MacOsBundle macos_section;
    IosBundle ios_section;
    AndroidBundle android_section;
    WindowsBundle windows_section;
};

struct ShellConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, Json> plugin_settings;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build_metadata;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "1.0.8", "2.1.0-beta.1+build.5"; fails on anything else.
Result<SemVer> parse_semver(std::string_view text);

struct PackageSummary {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// Raw 8-bit RGBA pixels, rows top to bottom.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The default icon: 256 x 256, 262,144 bytes (built once, kept for the process).
WindowIcon default_window_icon();

struct AppContext {
    ShellConfig config;
    PackageSummary package;
    std::optional<WindowIcon> default_window_icon;
    std::unique_ptr<const AccessAuthority> access_authority;
    std::unique_ptr<const PageStore> pages;
};

// Builds the context from constant data and the page table it is given.
AppContext build_app_context(EmbeddedPages pages);

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack" when that thread cannot be started.
Result<AppContext> build_app_context_on_own_thread(EmbeddedPages pages);

// The shell's options for one window of the configuration.
platform::WindowOptions window_options_for(const WindowDescription& window);

}  // namespace velkaro::config
