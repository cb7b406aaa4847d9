// The access tables of the shell's built-in commands per window, and the checks of their
// arguments.
#include "config/command_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <curl/curl.h>

#include "net/http.h"
#include "util/log.h"

namespace velkaro::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// One grant description: which permissions, for which windows. The program's pages
// are granted the core defaults, the dialog, http and shell defaults and a few window
// controls; a second grant lists event and window queries the pages rely on directly.
struct GrantDescription {
    std::vector<std::string_view> permissions;
};

const GrantDescription kGrants[] = {
    {{"core:default", "dialog:default", "http:default", "shell:default", "core:window:allow-close",
      "core:window:allow-maximize", "core:window:allow-minimize", "core:window:allow-start-dragging",
      "core:window:allow-unmaximize"}},
    {{"core:event:default", "core:window:allow-cursor-position", "core:window:allow-is-maximized",
      "core:window:allow-outer-position", "core:window:allow-outer-size"}},
};

[[noreturn]] void fatal(std::string_view what) {
    log_for("config")->critical("[ACL] {}", what);
    std::abort();
}

std::vector<GlobPattern> privileged_patterns() {
    std::vector<GlobPattern> out;
    for (auto p : kPrivilegedWindowPatterns) {
        auto g = GlobPattern::parse(p);
        if (!g) fatal(g.error().message);
        out.push_back(std::move(*g));
    }
    return out;
}

bool grant_matches(const CommandGrant& grant, const CallSource& source) {
    if (grant.origin.kind == CommandOrigin::Kind::Local) {
        if (!source.local) return false;
    } else {
        if (source.local) return false;
        if (std::none_of(grant.origin.urls.begin(), grant.origin.urls.end(),
                         [&](const GlobPattern& g) { return g.matches(source.page_url); }))
            return false;
    }
    const bool window = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                                    [&](const GlobPattern& g) { return g.matches(source.window_label); });
    const bool webview = std::any_of(grant.webview_patterns.begin(), grant.webview_patterns.end(),
                                     [&](const GlobPattern& g) { return g.matches(source.webview_label); });
    return window || webview;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

// The address in curl's normal form (scheme and host in lower case), or nothing.
std::optional<std::string> normalise_url(std::string_view url, std::string* scheme = nullptr,
                                         std::string* host = nullptr) {
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
        std::unique_ptr<char, CurlStringDeleter> owned(raw);
        return std::string(raw);
    };
    auto whole = part(CURLUPART_URL);
    if (!whole) return std::nullopt;
    if (scheme) *scheme = part(CURLUPART_SCHEME).value_or("");
    if (host) *host = part(CURLUPART_HOST).value_or("");
    return whole;
}

bool has_control_chars(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool scope_entry_matches(const Json& entry, std::string_view url) {
    const Json* pattern = nullptr;
    if (entry.is_object() && entry.contains("url")) pattern = &entry["url"];
    else if (entry.is_string()) pattern = &entry;
    if (pattern == nullptr || !pattern->is_string()) return false;
    auto g = GlobPattern::parse(pattern->get<std::string>(), GlobPattern::Mode::Path);
    return g && g->matches(url);
}

}  // namespace

std::string builtin_command_key(std::string_view catalogue_namespace, std::string_view command) {
    std::string_view ns = catalogue_namespace;
    if (ns.starts_with("core:")) ns.remove_prefix(5);
    return std::string(kPluginPrefix) + std::string(ns) + "|" + std::string(command);
}

CommandAccessTables build_command_access_tables(const PermissionCatalogue& catalogue) {
    CommandAccessTables tables;
    const auto windows = privileged_patterns();
    std::uint64_t next_scope = 1;
    for (const auto& description : kGrants) {
        for (auto permission : description.permissions) {
            const auto commands = resolve_allowed_commands(catalogue, permission);
            if (commands.empty()) fatal(fmt::format("permission {} grants nothing", permission));
            for (const auto& [ns, command] : commands) {
                CommandGrant grant;
                grant.window_patterns = windows;
                if (ns == "http") {
                    // Pages may fetch https addresses (and plain http on this machine only).
                    grant.scope_number = next_scope;
                    tables.command_scopes.emplace(next_scope, GrantScope{{Json{{"url", "https://**"}}}, {}});
                    ++next_scope;
                }
                tables.allowed[builtin_command_key(ns, command)].push_back(std::move(grant));
            }
        }
    }
    return tables;
}

AccessAuthority::AccessAuthority(PermissionCatalogue catalogue, CommandAccessTables tables)
    : catalogue_(std::move(catalogue)), tables_(std::move(tables)) {}

Result<AdmittedCall> AccessAuthority::check(std::string_view command, const CallSource& source) const {
    if (!command.starts_with(kPluginPrefix) && !tables_.app_commands_checked)
        return AdmittedCall{.program_command = true, .scopes = {}};
    if (command == kChannelDataCommand) return AdmittedCall{};

    const std::string key(command);
    if (auto d = tables_.denied.find(key); d != tables_.denied.end()) {
        if (std::any_of(d->second.begin(), d->second.end(),
                        [&](const CommandGrant& g) { return grant_matches(g, source); }))
            return fail("Command {} not allowed by ACL", command);
    }
    AdmittedCall admitted;
    bool matched = false;
    if (auto a = tables_.allowed.find(key); a != tables_.allowed.end()) {
        for (const auto& grant : a->second) {
            if (!grant_matches(grant, source)) continue;
            matched = true;
            if (grant.scope_number) {
                auto s = tables_.command_scopes.find(*grant.scope_number);
                if (s != tables_.command_scopes.end() &&
                    std::find(admitted.scopes.begin(), admitted.scopes.end(), &s->second) == admitted.scopes.end())
                    admitted.scopes.push_back(&s->second);
            }
        }
    }
    if (!matched) return fail("Command {} not allowed by ACL", command);
    if (!command.starts_with(kPluginPrefix)) admitted.program_command = true;
    return admitted;
}

const AccessAuthority& default_access_authority() {
    static const AccessAuthority authority = [] {
        auto catalogue = build_permission_catalogue();
        auto tables = build_command_access_tables(catalogue);
        return AccessAuthority(std::move(catalogue), std::move(tables));
    }();
    return authority;
}

bool is_builtin_command_allowed(std::string_view window_label, std::string_view command) {
    return default_access_authority().check(command, CallSource{.window_label = window_label}).has_value();
}

Result<void> check_fetch_url(std::span<const GrantScope* const> scopes, std::string_view url) {
    auto refused = [&] { return fail("url not allowed on the configured scope: {}", url); };
    if (has_control_chars(url)) return refused();
    std::string scheme, host;
    auto normal = normalise_url(url, &scheme, &host);
    if (!normal) return refused();
    // Plain http to a server on this machine (a model server the person runs) counts as
    // its https form; to any other host it stays what it is, so a key never crosses a
    // network in the clear.
    std::vector<std::string> forms{*normal};
    if (lower(scheme) == "http" && net::is_loopback_host(host) && lower(normal->substr(0, 5)) == "http:")
        forms.push_back("https" + normal->substr(4));
    auto matches = [&](const Json& entry) {
        return std::any_of(forms.begin(), forms.end(), [&](const std::string& f) { return scope_entry_matches(entry, f); });
    };
    bool allowed = false;
    for (const GrantScope* scope : scopes) {
        if (scope == nullptr) continue;
        for (const auto& d : scope->deny)
            if (matches(d)) return refused();
        for (const auto& a : scope->allow)
            if (matches(a)) allowed = true;
    }
    if (!allowed) return refused();
    return {};
}

Result<void> check_shell_open_target(std::string_view target) {
    if (target.empty()) return fail("nothing to open");
    if (has_control_chars(target)) return fail("refusing to open an address with control characters");
    const std::string low = lower(target.substr(0, std::min<std::size_t>(target.size(), 8)));
    if (low.starts_with("http://") || low.starts_with("https://")) {
        std::string scheme, host;
        if (!normalise_url(target, &scheme, &host) || host.empty())
            return fail("refusing to open {}: not a valid web address", target);
        return {};
    }
    if (low.starts_with("mailto:")) {
        if (target.size() == 7 || target.find(' ') != std::string_view::npos)
            return fail("refusing to open {}: not a valid mail address", target);
        return {};
    }
    const fs::path path{std::string(target)};
    if (!path.is_absolute())
        return fail("refusing to open {}: only web and mail addresses or existing files and folders can be opened",
                    target);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return fail("refusing to open {}: no such file or folder", target);
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) return fail("refusing to open {}: not a regular file", target);
    // Opening must never start a program: executables and scripts are refused.
    static constexpr std::array<std::string_view, 22> kProgramExtensions = {
        ".exe", ".com", ".bat", ".cmd", ".msi", ".msc", ".ps1", ".vbs", ".vbe", ".js",  ".jse",
        ".wsf", ".wsh", ".scr", ".pif", ".hta", ".cpl", ".lnk", ".sh",  ".desktop", ".appimage", ".jar"};
    const std::string ext = lower(path.extension().string());
    if (std::find(kProgramExtensions.begin(), kProgramExtensions.end(), ext) != kProgramExtensions.end())
        return fail("refusing to open {}: programs and scripts are not opened", target);
    const auto perms = status.permissions();
    if ((perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
        return fail("refusing to open {}: programs and scripts are not opened", target);
    return {};
}

}  // namespace velkaro::config
