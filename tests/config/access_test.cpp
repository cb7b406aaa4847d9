#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/command_access.h"
#include "config/glob.h"
#include "config/permission_catalogue.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::config;

namespace {

TEST(ConfigGlob, Table) {
    struct Case {
        std::string pattern;
        GlobPattern::Mode mode;
        std::string text;
        bool match;
    };
    using M = GlobPattern::Mode;
    const std::vector<Case> cases = {
        {"pin-*", M::Label, "pin-7", true},
        {"pin-*", M::Label, "pin-", true},
        {"pin-*", M::Label, "pin-a/b", true},
        {"pin-*", M::Label, "pin", false},
        {"pin-*", M::Label, "Pin-7", false},
        {"pin-*", M::Label, "xpin-7", false},
        {"settings", M::Label, "settings", true},
        {"settings", M::Label, "Settings", false},
        {"settings", M::Label, "settings2", false},
        {"settings", M::Label, "", false},
        {"a?c", M::Label, "abc", true},
        {"a?c", M::Label, "ac", false},
        {"*x*", M::Label, "aaxbb", true},
        {"\\*", M::Label, "*", true},
        {"\\*", M::Label, "a", false},
        {"https://**", M::Path, "https://host/a/b?q=1", true},
        {"https://**", M::Path, "http://host/", false},
        {"/data/*", M::Path, "/data/a.png", true},
        {"/data/*", M::Path, "/data/sub/a.png", false},
        {"/data/**", M::Path, "/data/sub/a.png", true},
        {"/data/**", M::Path, "/data2/a.png", false},
    };
    for (const auto& c : cases) {
        auto g = GlobPattern::parse(c.pattern, c.mode);
        ASSERT_TRUE(g) << c.pattern;
        EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
    }
    EXPECT_FALSE(GlobPattern::parse("bad\\"));
    auto literal = GlobPattern::parse(escape_glob("/my*folder?/x"), GlobPattern::Mode::Path);
    ASSERT_TRUE(literal);
    EXPECT_TRUE(literal->matches("/my*folder?/x"));
    EXPECT_FALSE(literal->matches("/myXfolderY/x"));
}

TEST(ConfigCatalogue, NamespacesEntriesAndSets) {
    const auto catalogue = build_permission_catalogue();
    std::vector<std::string> names;
    std::size_t entries = 0;
    for (const auto& [name, manifest] : catalogue) {
        names.push_back(name);
        entries += manifest.entries.size();
        ASSERT_TRUE(manifest.default_set) << name;
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_TRUE(manifest.sets.empty());
        bool seen_deny = false;
        for (const auto& [id, entry] : manifest.entries) {
            EXPECT_EQ(id, entry.identifier);
            EXPECT_FALSE(entry.description);
            const bool deny = id.starts_with("deny-");
            if (deny) seen_deny = true;
            else EXPECT_FALSE(seen_deny) << name << " " << id << " after a deny- entry";
            EXPECT_EQ(entry.commands_allowed.size(), deny ? 0u : 1u) << id;
            EXPECT_EQ(entry.commands_denied.size(), deny ? 1u : 0u) << id;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                               "core:path", "core:resources", "core:tray", "core:webview",
                                               "core:window", "dialog", "global-shortcut", "http", "log", "shell"}));
    EXPECT_EQ(entries, 360u);

    const auto& window = catalogue.at("core:window");
    const auto& entry = window.entries.at("allow-set-size");
    EXPECT_EQ(entry.commands_allowed, std::vector<std::string>{"set_size"});
    EXPECT_EQ(catalogue.at("core:menu").entries.at("deny-set-as-windows-menu-for-nsapp").commands_denied,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_TRUE(catalogue.at("core").entries.empty());
    EXPECT_EQ(catalogue.at("dialog").default_set->members,
              (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
    EXPECT_EQ(catalogue.at("core:app").default_set->members.front(), "allow-version");
}

TEST(ConfigCatalogue, IdentifiersAndResolution) {
    const auto catalogue = build_permission_catalogue();
    EXPECT_EQ(split_full_identifier("core:path:default"), (std::pair<std::string_view, std::string_view>{"core:path", "default"}));
    EXPECT_EQ(split_full_identifier("dialog:allow-open"), (std::pair<std::string_view, std::string_view>{"dialog", "allow-open"}));
    EXPECT_EQ(resolve_allowed_commands(catalogue, "core:default").size(), 88u);
    EXPECT_TRUE(resolve_allowed_commands(catalogue, "global-shortcut:default").empty());
    EXPECT_TRUE(resolve_allowed_commands(catalogue, "core:allow-new").empty());
    EXPECT_EQ(resolve_allowed_commands(catalogue, "core:image:allow-new"),
              (std::vector<std::pair<std::string, std::string>>{{"core:image", "new"}}));
    EXPECT_EQ(resolve_allowed_commands(catalogue, "core:tray:allow-new"),
              (std::vector<std::pair<std::string, std::string>>{{"core:tray", "new"}}));
    EXPECT_TRUE(resolve_allowed_commands(catalogue, "nope:default").empty());
}

TEST(ConfigAccessTables, ShapeOfTheTable) {
    const auto& tables = default_access_authority().tables();
    std::size_t grants = 0;
    for (const auto& [key, list] : tables.allowed) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        EXPECT_EQ(key.find("core:"), std::string::npos) << key;
        grants += list.size();
        for (const auto& g : list) {
            EXPECT_EQ(g.origin.kind, CommandOrigin::Kind::Local);
            ASSERT_EQ(g.window_patterns.size(), 7u);
            EXPECT_EQ(g.window_patterns[3].text(), "pin-*");
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_EQ(g.scope_number.has_value(), key.starts_with("plugin:http|")) << key;
        }
    }
    EXPECT_EQ(tables.allowed.size(), 104u);
    EXPECT_EQ(grants, 112u);
    EXPECT_EQ(tables.allowed.at("plugin:event|listen").size(), 2u);
    EXPECT_EQ(tables.allowed.at("plugin:window|outer_size").size(), 2u);
    EXPECT_TRUE(tables.denied.empty());
    EXPECT_FALSE(tables.app_commands_checked);
    const std::vector<std::pair<std::string, std::uint64_t>> scopes = {
        {"plugin:http|fetch", 1}, {"plugin:http|fetch_cancel", 2}, {"plugin:http|fetch_send", 3},
        {"plugin:http|fetch_read_body", 4}, {"plugin:http|fetch_cancel_body", 5}};
    for (const auto& [key, number] : scopes) EXPECT_EQ(tables.allowed.at(key).front().scope_number, number) << key;
    ASSERT_EQ(tables.command_scopes.size(), 5u);
    EXPECT_EQ(tables.command_scopes.at(3).allow.front(), (Json{{"url", "https://**"}}));
}

TEST(ConfigAccessCheck, WindowsAndCommands) {
    struct Case {
        std::string label, command;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"settings", "plugin:window|close", true},
        {"background", "plugin:event|listen", true},
        {"pin-42", "plugin:window|close", true},
        {"pin-", "plugin:dialog|message", true},
        {"zoom-export", "plugin:http|fetch", true},
        {"daily", "plugin:shell|open", true},
        {"headless-export", "plugin:app|shell_version", true},
        // windows the tables refuse
        {"record-hud", "plugin:event|listen", false},
        {"record-hud", "plugin:event|emit", false},
        {"region-selector", "plugin:dialog|message", false},
        {"scene-eval", "plugin:window|close", false},
        {"Settings", "plugin:window|close", false},
        {"settings2", "plugin:window|close", false},
        {"pin", "plugin:window|close", false},
        {"Pin-7", "plugin:window|close", false},
        // commands the table does not list
        {"settings", "plugin:window|set_size", false},
        {"settings", "plugin:window|create", false},
        {"settings", "plugin:webview|create_webview_window", false},
        {"settings", "plugin:shell|execute", false},
        {"settings", "plugin:shell|spawn", false},
        {"settings", "plugin:global-shortcut|register", false},
        {"settings", "plugin:log|log", false},
        {"settings", "plugin:Window|close", false},
        {"settings", "plugin:window|close ", false},
        // the program's own commands are not gated here
        {"record-hud", "get_saved_settings", true},
        {"scene-eval", "region_select_done", true},
        // the channel command of the shell itself
        {"record-hud", std::string(kChannelDataCommand), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_builtin_command_allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

TEST(ConfigAccessCheck, RefusalTextOriginAndScopes) {
    const auto& authority = default_access_authority();
    auto refused = authority.check("plugin:event|listen", CallSource{.window_label = "record-hud"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Command plugin:event|listen not allowed by ACL");

    auto outside = authority.check("plugin:window|close", CallSource{.window_label = "settings", .local = false,
                                                                     .page_url = "https://example.com/"});
    EXPECT_FALSE(outside);

    auto fetch = authority.check("plugin:http|fetch", CallSource{.window_label = "settings"});
    ASSERT_TRUE(fetch);
    ASSERT_EQ(fetch->scopes.size(), 1u);
    EXPECT_TRUE(check_fetch_url(fetch->scopes, "https://api.example.com/v1?q=1"));
    auto plain = check_fetch_url(fetch->scopes, "http://api.example.com/");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message, "url not allowed on the configured scope: http://api.example.com/");
    EXPECT_TRUE(check_fetch_url(fetch->scopes, "HTTPS://Example.COM/x"));
    EXPECT_FALSE(check_fetch_url(fetch->scopes, "file:///etc/passwd"));
    EXPECT_FALSE(check_fetch_url(fetch->scopes, "not a url"));
    EXPECT_FALSE(check_fetch_url({}, "https://example.com/"));

    GrantScope with_deny{{Json{{"url", "https://**"}}}, {Json{{"url", "https://blocked.example/**"}}}};
    const GrantScope* scopes[] = {&with_deny};
    EXPECT_FALSE(check_fetch_url(scopes, "https://blocked.example/a"));
    EXPECT_TRUE(check_fetch_url(scopes, "https://fine.example/a"));
}

// Plain http reaches a server on this machine only; every other host stays https-only,
// including names that merely start or end like a loopback address.
TEST(ConfigAccessCheck, PlainHttpIsAdmittedForThisMachineOnly) {
    auto fetch = default_access_authority().check("plugin:http|fetch", CallSource{.window_label = "settings"});
    ASSERT_TRUE(fetch);
    struct Case {
        std::string url;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:11434/v1/chat/completions", true},
        {"http://127.4.5.6/", true},
        {"http://localhost:8080/v1", true},
        {"http://LocalHost/v1", true},
        {"http://[::1]:8080/v1", true},
        {"http://[0:0:0:0:0:0:0:1]/v1", true},
        {"http://192.0.2.1/v1", false},
        {"http://10.0.0.1:11434/", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://evil-localhost/", false},
        {"http://[::2]/", false},
        {"http://[::ffff:192.0.2.1]/", false},
        {"ftp://127.0.0.1/", false},
        {"ws://127.0.0.1/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_fetch_url(fetch->scopes, c.url).has_value(), c.admitted) << c.url;

    // A denied https host is denied over plain http to this machine too.
    GrantScope with_deny{{Json{{"url", "https://**"}}}, {Json{{"url", "https://localhost/**"}}}};
    const GrantScope* scopes[] = {&with_deny};
    EXPECT_FALSE(check_fetch_url(scopes, "http://localhost/a"));
    EXPECT_TRUE(check_fetch_url(scopes, "http://127.0.0.1/a"));
}

TEST(ConfigShellOpen, OnlyAddressesAndExistingDocuments) {
    const fs::path dir = test::fresh_dir("shell_open");
    test::write_file(dir / "clip.mp4", "x");
    test::write_file(dir / "tool.sh", "#!/bin/sh\n");
    test::write_file(dir / "setup.exe", "MZ");
    test::write_file(dir / "run-me", "#!/bin/sh\n");
    ::chmod((dir / "run-me").c_str(), 0755);
    struct Case {
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.com/help", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:support@example.com", true},
        {(dir / "clip.mp4").string(), true},
        {dir.string(), true},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"clip.mp4", false},
        {"-n", false},
        {"", false},
        {"mailto:", false},
        {"https://example.com/\nsecond", false},
        {(dir / "missing.mp4").string(), false},
        {(dir / "tool.sh").string(), false},
        {(dir / "setup.exe").string(), false},
        {(dir / "run-me").string(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_shell_open_target(c.target).has_value(), c.allowed) << c.target;
    fs::remove_all(dir);
}

}  // namespace
