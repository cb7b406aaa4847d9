// Registration in the agent clients' files, on temporary home folders: entries added and
// everything else kept, broken or ambiguous files untouched, TOML still valid, one backup,
// links written through, and a second run changing nothing.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include "mcp/client_registration.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

const std::string kUrl = "http://127.0.0.1:19827/mcp";

struct Registration : ::testing::Test {
    fs::path home = test::fresh_dir("mcp-home");
    fs::path exe = home / "opt" / "velkaro";

    void put(const fs::path& rel, const std::string& text) {
        fs::create_directories((home / rel).parent_path());
        test::write(home / rel, text);
    }
    std::string at(const fs::path& rel) { return test::slurp(home / rel); }
    Json run() { return register_mcp_clients({home, exe, 19827}); }
    std::map<std::string, std::pair<std::string, std::string>> rows(const Json& result) {
        std::map<std::string, std::pair<std::string, std::string>> out;
        for (const auto& r : result.at("results"))
            out[r.at("client")] = {r.at("status").get<std::string>(), r.at("detail").get<std::string>()};
        return out;
    }
};

TEST_F(Registration, NothingInstalled) {
    const Json result = run();
    EXPECT_EQ(result.at("url"), kUrl);
    EXPECT_EQ(result.at("added"), 0);
    std::vector<std::string> clients;
    for (const auto& r : result.at("results")) {
        clients.push_back(r.at("client"));
        EXPECT_EQ(r.at("status"), "not_installed");
        EXPECT_EQ(r.at("detail"), r.at("path").get<std::string>() + " not found");
    }
    EXPECT_EQ(clients, (std::vector<std::string>{"Codex", "Claude Code", "Cursor", "Windsurf", "Antigravity",
                                                 "WorkBuddy", "Gemini CLI"}));
    // Gemini CLI needs its settings file, not only the folder.
    fs::create_directories(home / ".gemini");
    EXPECT_EQ(rows(run())["Gemini CLI"].first, "not_installed");
    EXPECT_EQ(register_mcp_clients({std::nullopt, exe, 19827}).dump(),
              R"({"url":"http://127.0.0.1:19827/mcp","results":[],"error":"cannot locate home directory"})");
}

TEST_F(Registration, AddsEntriesKeepsTheRestAndLeavesBrokenFilesAlone) {
    put(".codex/config.toml", "model = \"o3\"\n# [mcp_servers.velkaro] was here once\n[mcp_servers.other]\nurl = \"x\"\n");
    put(".claude.json", R"({"numStartups": 3, "mcpServers": {"mine": {"type": "stdio", "command": "m"}}, "ü": "ß"})");
    ::chmod((home / ".claude.json").c_str(), 0600);
    fs::create_directories(home / ".cursor");
    put(".codeium/windsurf/mcp_config.json", "{\n  // my servers\n  \"mcpServers\": {}\n}");
    put(".gemini/config/mcp_config.json", R"({"mcpServers": {"a": {"serverUrl": "u"}, "a": {"serverUrl": "v"}}})");
    put(".workbuddy/mcp.json", R"({"mcpServers": {"velkaro": {"command": "/usr/bin/my-own"}}})");
    put(".gemini/settings.json", "");
    const std::string windsurf_before = at(".codeium/windsurf/mcp_config.json");
    const std::string antigravity_before = at(".gemini/config/mcp_config.json");

    const Json first = run();
    auto r = rows(first);
    EXPECT_EQ(r["Codex"], (std::pair<std::string, std::string>{"added", "registered"}));
    EXPECT_EQ(r["Claude Code"], (std::pair<std::string, std::string>{"added", "registered"}));
    EXPECT_EQ(r["Cursor"], (std::pair<std::string, std::string>{"added", "created and registered"}));
    EXPECT_EQ(r["Windsurf"].first, "error");
    EXPECT_TRUE(r["Windsurf"].second.starts_with("existing config is not valid JSON, left untouched: "));
    EXPECT_EQ(r["Antigravity"].first, "manual");
    EXPECT_EQ(r["WorkBuddy"], (std::pair<std::string, std::string>{"already", "your own entry — left untouched"}));
    EXPECT_EQ(r["Gemini CLI"], (std::pair<std::string, std::string>{"added", "registered"}));
    EXPECT_EQ(first.at("added"), 4);

    const toml::table codex = toml::parse(at(".codex/config.toml"));
    EXPECT_EQ(codex.at_path("mcp_servers.velkaro.url").value<std::string>(), kUrl);
    EXPECT_EQ(codex.at_path("mcp_servers.other.url").value<std::string>(), "x");
    EXPECT_EQ(codex.at_path("model").value<std::string>(), "o3");

    const Json claude = Json::parse(at(".claude.json"));
    EXPECT_EQ(claude.at("numStartups"), 3);
    EXPECT_EQ(claude.at("ü"), "ß");
    EXPECT_EQ(claude.at("mcpServers").dump(),
              R"({"mine":{"type":"stdio","command":"m"},"velkaro":{"type":"http","url":"http://127.0.0.1:19827/mcp"}})");
    struct stat st {};
    ASSERT_EQ(::stat((home / ".claude.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(at(".cursor/mcp.json")).dump(), R"({"mcpServers":{"velkaro":{"type":"http","url":"http://127.0.0.1:19827/mcp"}}})");
    EXPECT_EQ(Json::parse(at(".gemini/settings.json")).dump(), R"({"mcpServers":{"velkaro":{"httpUrl":"http://127.0.0.1:19827/mcp"}}})");
    EXPECT_EQ(at(".codeium/windsurf/mcp_config.json"), windsurf_before);
    EXPECT_EQ(at(".gemini/config/mcp_config.json"), antigravity_before);
    EXPECT_TRUE(fs::exists(home / ".claude.json.velkaro-bak"));
    EXPECT_TRUE(fs::exists(home / ".codex/config.toml.velkaro-bak"));
    EXPECT_TRUE(fs::exists(home / ".gemini/settings.json.velkaro-bak"));
    EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.velkaro-bak"));
    EXPECT_FALSE(fs::exists(home / ".codeium/windsurf/mcp_config.json.velkaro-bak"));

    // A second run finds every entry and changes nothing.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file()) before[e.path().string()] = test::slurp(e.path());
    const Json second = run();
    EXPECT_EQ(second.at("added"), 0);
    for (const char* client : {"Codex", "Claude Code", "Cursor", "Gemini CLI"})
        EXPECT_EQ(rows(second)[client], (std::pair<std::string, std::string>{"already", "already registered — left untouched"}))
            << client;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file()) after[e.path().string()] = test::slurp(e.path());
    EXPECT_EQ(after, before);
}

// A config may hold a token: a rewrite keeps the file's own permission bits (a file its
// group could read never becomes one everyone can), and a file the program makes is the
// owner's alone.
TEST_F(Registration, RewriteKeepsTheFilesModeAndANewFileIsPrivate) {
    const mode_t old_umask = ::umask(022);
    for (const mode_t mode : {0600, 0640, 0660, 0644, 0400}) {
        const fs::path file = home / ".claude.json";
        fs::remove(file);
        fs::remove(home / ".claude.json.velkaro-bak");
        put(".claude.json", R"({"mcpServers": {}})");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_EQ(rows(run())["Claude Code"].first, "added") << std::oct << mode;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << "file of mode 0" << std::oct << mode;
        EXPECT_TRUE(Json::parse(at(".claude.json")).at("mcpServers").contains("velkaro"));
    }
    fs::create_directories(home / ".cursor");
    EXPECT_EQ(rows(run())["Cursor"], (std::pair<std::string, std::string>{"added", "created and registered"}));
    struct stat st {};
    ASSERT_EQ(::stat((home / ".cursor/mcp.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(old_umask);
}

TEST_F(Registration, OldEntriesReplacedOwnEntriesKept) {
    put(".claude.json", R"({"mcpServers": {"velkaro": {"type": "http", "url": "http://127.0.0.1:1111/mcp"}}})");
    fs::create_directories(home / ".cursor");
    put(".cursor/mcp.json", R"({"mcpServers": {"velkaro": {"type": "http", "url": "http://x/mcp", "headers": {}}}})");
    put(".workbuddy/mcp.json", R"({"mcpServers": {"velkaro": {"command": "/old/velkaro", "args": ["--mcp-stdio"]}}})");
    put(".gemini/settings.json", R"({"mcpServers": [], "note": "a \":\" inside a value"})");
    auto r = rows(run());
    EXPECT_EQ(r["Claude Code"], (std::pair<std::string, std::string>{"added", "registered"}));
    EXPECT_EQ(Json::parse(at(".claude.json")).at("mcpServers").at("velkaro").at("url"), kUrl);
    EXPECT_EQ(r["Cursor"].first, "already");
    EXPECT_EQ(r["WorkBuddy"], (std::pair<std::string, std::string>{"added", "replaced the old entry with the local bridge"}));
    EXPECT_EQ(Json::parse(at(".workbuddy/mcp.json")).at("mcpServers").at("velkaro").dump(),
              Json({{"command", exe.string()}, {"args", {"--mcp-stdio"}}}).dump());
    // Only real duplicate keys stop a rewrite: a quote and colon inside a value do not.
    EXPECT_EQ(r["Gemini CLI"], (std::pair<std::string, std::string>{"error", "\"mcpServers\" is not an object, left untouched"}));
    EXPECT_EQ(rows(run())["WorkBuddy"], (std::pair<std::string, std::string>{"already", "already registered — left untouched"}));
}

TEST_F(Registration, TomlFormsAndLinkedFiles) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"[mcp_servers.velkaro]\nurl = \"http://elsewhere\"\n", "already", "already registered — left untouched"},
        {"mcp_servers = { other = { url = \"x\" } }\n", "manual",
         "mcp_servers is written in a form a table cannot be added to — nothing was written. Add the server by hand."},
        {"model = \n", "error", "existing config is not valid TOML, left untouched: "},
        {"", "added", "registered"},
    };
    for (const auto& [text, status, detail] : cases) {
        put(".codex/config.toml", text);
        fs::remove(home / ".codex/config.toml.velkaro-bak");
        auto r = rows(run())["Codex"];
        EXPECT_EQ(r.first, status) << text;
        EXPECT_TRUE(r.second.starts_with(detail)) << r.second;
        if (status != "added") EXPECT_EQ(at(".codex/config.toml"), text);
        if (status != "error") {
            EXPECT_NO_THROW((void)toml::parse(at(".codex/config.toml"))) << text;
        }
    }

    // A configuration kept elsewhere and linked in is updated where it lives.
    fs::create_directories(home / "dotfiles");
    test::write(home / "dotfiles/claude.json", R"({"theme": "dark"})");
    fs::remove(home / ".claude.json");
    fs::create_symlink(home / "dotfiles/claude.json", home / ".claude.json");
    EXPECT_EQ(rows(run())["Claude Code"].first, "added");
    EXPECT_TRUE(fs::is_symlink(home / ".claude.json"));
    EXPECT_EQ(Json::parse(test::slurp(home / "dotfiles/claude.json")).at("theme"), "dark");
    EXPECT_TRUE(Json::parse(test::slurp(home / "dotfiles/claude.json")).at("mcpServers").contains("velkaro"));
}

}  // namespace
}  // namespace velkaro::mcp
