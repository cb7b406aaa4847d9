// Building the application context: identity, the first windows, page security, build and
// bundle data and the page table.
#include "config/app_context.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <pthread.h>

#include "config/asset_scope.h"
#include "config/content_policy.h"
#include "media_io/ffmpeg_child.h"
#include "util/log.h"

namespace velkaro::config {
namespace {

constexpr std::size_t kBuildThreadStack = 8u * 1024u * 1024u;

[[noreturn]] void fatal(std::string_view what) {
    log_for("config")->critical("[Config] {}", what);
    std::abort();
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        const std::string_view part = s.substr(start, dot - start);
        if (part.empty()) return false;
        bool digits = true;
        for (char c : part) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
            if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
        }
        if (numeric_rule && digits && part.size() > 1 && part.front() == '0') return false;
        start = dot + 1;
    }
    return true;
}

WindowDescription settings_window() {
    WindowDescription w;
    w.label = "settings";
    w.url = "index.html#/settings";
    w.title = "Velkaro Pro";
    w.width = 780;
    w.height = 800;
    w.minWidth = 540;
    w.minHeight = 600;
    w.center = true;
    return w;
}

WindowDescription background_window() {
    WindowDescription w;
    w.label = "background";
    w.url = "index.html#/background";
    w.title = "Velkaro Background";
    w.width = 200;
    w.height = 200;
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.skipTaskbar = true;
    return w;
}

}  // namespace

std::string Url::text() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    out += path.empty() ? "/" : path;
    return out;
}

Result<Url> parse_url(std::string_view text) {
    CURLU* u = curl_url();
    if (u == nullptr) return fail("out of memory parsing {}", text);
    const std::string input(text);
    Url url;
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
        std::string s(raw);
        curl_free(raw);
        return s;
    };
    const CURLUcode rc = curl_url_set(u, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(u);
        return fail("invalid URL \"{}\": {}", text, curl_url_strerror(rc));
    }
    url.scheme = part(CURLUPART_SCHEME).value_or("");
    url.host = part(CURLUPART_HOST).value_or("");
    if (auto p = part(CURLUPART_PORT)) {
        auto n = parse_number(*p);
        if (!n || *n > 65535) {
            curl_url_cleanup(u);
            return fail("invalid port in URL \"{}\"", text);
        }
        url.port = static_cast<std::uint16_t>(*n);
    }
    url.path = part(CURLUPART_PATH).value_or("/");
    curl_url_cleanup(u);
    return url;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build_metadata = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build_metadata, false)) return fail("invalid build metadata in version \"{}\"", text);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre_release, true)) return fail("invalid pre-release in version \"{}\"", text);
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? core.find('.', start) : core.size();
        if (dot == std::string_view::npos) return fail("version \"{}\" needs major.minor.patch", text);
        auto n = parse_number(core.substr(start, dot - start));
        if (!n) return fail("invalid number in version \"{}\"", text);
        *fields[i] = *n;
        start = dot + 1;
    }
    return v;
}

AppContext build_app_context(EmbeddedPages pages) {
    ShellConfig config;
    // 1. identity
    config.product_name = "Velkaro";
    config.version = "1.0.8";
    config.identifier = "com.velkaro.app";
    // 2. the windows that exist from the start
    config.app.windows.reserve(2);
    config.app.windows.push_back(settings_window());
    config.app.windows.push_back(background_window());
    // 3. page security. The asset protocol serves only the folders the pages need
    // (application data and recordings); the start-up code may add folders.
    config.app.security.content_security_policy = default_content_security_policy();
    config.app.security.policy_rewriting = PolicyRewriting{true, true};
    config.app.security.asset_protocol_scope = default_asset_protocol_scope();
    config.app.security.freeze_prototype = false;
    // 4. build settings
    auto dev_url = parse_url("http://localhost:5173/");
    if (!dev_url) fatal(dev_url.error().message);
    config.build.dev_url = std::move(*dev_url);
    config.build.frontend_dir = "../dist";
    // 5. bundle settings
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.bundle.external_binaries = media_io::bundled_media_programs();
    config.bundle.linux_section.rpm_release = "1";
    config.bundle.macos_section = MacOsBundle{"10.13", 660, 400, {180, 170}, {480, 170}};
    config.bundle.ios_section.minimum_system_version = "14.0";
    config.bundle.android_section.min_sdk_version = 24;
    config.bundle.windows_section = WindowsBundle{3, true, true};
    // 6. no plug-in settings
    config.plugin_settings.clear();
    // 7. the page table
    auto store = std::make_unique<const PageStore>(pages);
    // 8. package summary
    PackageSummary package;
    package.name = "Velkaro";
    auto version = parse_semver("1.0.8");
    if (!version) fatal(version.error().message);
    package.version = std::move(*version);
    // 9-11. permissions
    auto catalogue = build_permission_catalogue();
    auto tables = build_command_access_tables(catalogue);
    auto authority = std::make_unique<const AccessAuthority>(std::move(catalogue), std::move(tables));
    // 12. the record
    package.authors = "Velkaro Team";
    package.description = "Velkaro Pro - Cursor Enhancement Tool";
    package.package_name = "velkaro";
    AppContext context;
    context.config = std::move(config);
    context.package = std::move(package);
    context.default_window_icon = default_window_icon();
    context.access_authority = std::move(authority);
    context.pages = std::move(store);
    return context;
}

Result<AppContext> build_app_context_on_own_thread(EmbeddedPages pages) {
    struct Job {
        EmbeddedPages pages;
        std::optional<AppContext> result;
    } job{pages, std::nullopt};

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
    pthread_t thread{};
    int rc = pthread_attr_setstacksize(&attr, kBuildThreadStack);
    if (rc == 0)
        rc = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                auto* j = static_cast<Job*>(arg);
                j->result.emplace(build_app_context(j->pages));
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        log_for("config")->error("[Config] unable to create thread with 8MiB stack: {}", std::strerror(rc));
        return fail("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

platform::WindowOptions window_options_for(const WindowDescription& w) {
    platform::WindowOptions o;
    o.label = w.label;
    o.url = w.url;
    o.title = w.title;
    o.width = static_cast<int>(w.width);
    o.height = static_cast<int>(w.height);
    o.min_width = static_cast<int>(w.minWidth.value_or(0));
    o.min_height = static_cast<int>(w.minHeight.value_or(0));
    if (w.x) o.x = static_cast<int>(*w.x);
    if (w.y) o.y = static_cast<int>(*w.y);
    o.center = w.center;
    o.visible = w.visible;
    o.decorations = w.decorations;
    o.transparent = w.transparent;
    o.always_on_top = w.alwaysOnTop;
    o.skip_taskbar = w.skipTaskbar;
    o.resizable = w.resizable;
    o.focus = w.focus;
    return o;
}

}  // namespace velkaro::config
