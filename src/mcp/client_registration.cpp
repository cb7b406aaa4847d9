// Registering this program's MCP server in the agent clients' configuration files, each
// backed up once before its first change.
#include "kernel/command_names.h"
#include "mcp/client_registration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>

#include <sys/stat.h>
#include <toml++/toml.h>

#include <fmt/format.h>

#include "kernel/commands.h"
#include "mcp/endpoint.h"
#include "platform/process.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlready = "already registered — left untouched";
constexpr std::string_view kBackupFailed = "backup failed, nothing written";

struct Row {
    std::string status;
    std::string detail;
};

spdlog::logger& rlog() {
    static const auto logger = log_for("mcp_server");
    return *logger;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

Result<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail("{}", std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return fail("read error");
    return s.str();
}

// The file's real place: a link is written through, never replaced by a file.
fs::path real_place(const fs::path& p) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
        const auto target = fs::canonical(p, ec);
        if (!ec) return target;
    }
    return p;
}

// Replaces the file whole, keeping its permission bits (a config may hold a token, and a
// file its group could read must not become one everyone can); a new file is its owner's
// alone.
Result<void> write_config(const fs::path& p, std::string_view text) {
    const fs::path target = real_place(p);
    unsigned mode = 0600;
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed) mode = st.st_mode & 0777;
    if (auto w = write_text_atomic(target, text, mode); !w) return w;
    // The new file is made under the umask: the old bits come back as they were.
    if (existed && ::chmod(target.c_str(), mode) != 0) return fail("chmod {} failed: {}", target.string(), std::strerror(errno));
    return {};
}

Result<void> backup_config_once(const fs::path& p) {
    fs::path backup = p;
    backup += ".velkaro-bak";
    if (present(backup)) return {};
    std::error_code ec;
    fs::copy_file(real_place(p), backup, ec);
    if (ec) return fail("{}", ec.message());
    return {};
}

// The configuration as a JSON object, or the row that leaves the file alone.
std::variant<Json, Row> read_json_config(const std::string& text, std::string_view duplicate_detail) {
    if (trim_unicode_white(text).empty()) return Json::object();
    auto doc = parse_json(text, {.what = "config"});
    if (!doc) return Row{"error", fmt::format("existing config is not valid JSON, left untouched: {}", doc.error().message)};
    if (!doc->is_object()) return Row{"error", "existing config is not a JSON object, left untouched"};
    // A key given twice would be lost in the rewrite: the reader itself tells.
    if (!parse_json(text, {.what = "config", .refuse_duplicate_keys = true})) {
        return Row{"manual", std::string(duplicate_detail)};
    }
    return *std::move(doc);
}

std::string dump_config(const Json& doc) { return doc.dump(2) + "\n"; }

Row register_codex(const fs::path& path, const std::string& url) {
    if (!present(path)) return {"not_installed", fmt::format("{} not found", path.string())};
    auto text = read_text(path);
    if (!text) return {"error", "cannot read config"};
    try {
        const toml::table config = toml::parse(*text, path.string());
        if (config.at_path("mcp_servers.velkaro")) return {"already", std::string(kAlready)};
    } catch (const toml::parse_error& e) {
        return {"error", fmt::format("existing config is not valid TOML, left untouched: {} at line {} column {}",
                                     e.description(), e.source().begin.line, e.source().begin.column)};
    }
    const std::string added = *text + "\n[mcp_servers.velkaro]\nurl = \"" + url + "\"\n";
    try {
        (void)toml::parse(added, path.string());
    } catch (const toml::parse_error&) {
        // mcp_servers is written in a form a new table cannot join (an inline table).
        return {"manual", "mcp_servers is written in a form a table cannot be added to — nothing was written. Add the "
                          "server by hand."};
    }
    if (!backup_config_once(path)) return {"error", std::string(kBackupFailed)};
    if (auto w = write_config(path, added); !w) return {"error", fmt::format("write failed: {}", w.error().message)};
    return {"added", "registered"};
}

bool is_plain_http_entry(const Json& e) {
    return e.is_object() && e.size() == 2 && e.contains("type") && e.at("type") == "http" && e.contains("url");
}

Row upsert_mcp_url_entry(const fs::path& path, const Json& entry, bool installed, const std::string& top) {
    const bool existed = present(path);
    if (!existed && !installed) return {"not_installed", fmt::format("{} not found", path.string())};
    std::string text;
    if (existed) {
        auto read = read_text(path);
        if (!read) return {"error", fmt::format("cannot read: {}", read.error().message)};
        text = std::move(*read);
    }
    auto parsed = read_json_config(text, "this config has duplicate keys — rewriting it would silently drop data, so "
                                         "nothing was written. Add the server by hand.");
    if (auto* row = std::get_if<Row>(&parsed)) return *row;
    Json doc = std::get<Json>(std::move(parsed));
    if (doc.contains(top) && !doc.at(top).is_object())
        return {"error", fmt::format("\"{}\" is not an object, left untouched", top)};
    if (doc.contains(top) && doc.at(top).contains("velkaro")) {
        const Json& old = doc.at(top).at("velkaro");
        if (!is_plain_http_entry(old) || old == entry) return {"already", std::string(kAlready)};
    }
    if (existed && !backup_config_once(path)) return {"error", std::string(kBackupFailed)};
    doc[top]["velkaro"] = entry;
    if (auto w = write_config(path, dump_config(doc)); !w)
        return {"error", fmt::format("write failed: {}", w.error().message)};
    return {"added", existed ? "registered" : "created and registered"};
}

bool holds_bridge_flag(const Json& e) {
    if (!e.is_object() || !e.contains("args") || !e.at("args").is_array()) return false;
    for (const auto& a : e.at("args"))
        if (a == "--mcp-stdio") return true;
    return false;
}

Row upsert_mcp_entry(const fs::path& path, bool installed, const std::optional<fs::path>& executable) {
    if (!executable) return {"error", "cannot locate the velkaro program"};
    const Json bridge = {{"command", executable->string()}, {"args", Json::array({"--mcp-stdio"})}};
    if (!present(path)) {
        if (!installed) return {"not_installed", fmt::format("{} not found", path.string())};
        if (auto w = write_config(path, dump_config(Json{{"mcpServers", {{"velkaro", bridge}}}})); !w)
            return {"error", fmt::format("cannot write: {}", w.error().message)};
        return {"added", "added"};
    }
    auto read = read_text(path);
    if (!read) return {"error", fmt::format("cannot read: {}", read.error().message)};
    auto parsed = read_json_config(*read, "this config has duplicate keys — rewriting it would silently drop data, so "
                                          "nothing was written. Add the \"velkaro\" entry by hand.");
    if (auto* row = std::get_if<Row>(&parsed)) return *row;
    Json doc = std::get<Json>(std::move(parsed));
    bool replacing = false;
    if (doc.contains("mcpServers") && doc.at("mcpServers").is_object() && doc.at("mcpServers").contains("velkaro")) {
        const Json& old = doc.at("mcpServers").at("velkaro");
        const bool same_command = old.is_object() && old.contains("command") && old.at("command").is_string() &&
                                  old.at("command") == executable->string();
        if (holds_bridge_flag(old) && same_command) return {"already", std::string(kAlready)};
        if (!holds_bridge_flag(old) && old.is_object() && old.contains("command"))
            return {"already", "your own entry — left untouched"};
        replacing = true;
    }
    if (doc.contains("mcpServers") && !doc.at("mcpServers").is_object())
        return {"error", "\"mcpServers\" is not an object, left untouched"};
    if (!backup_config_once(path)) return {"error", std::string(kBackupFailed)};
    doc["mcpServers"]["velkaro"] = bridge;
    if (auto w = write_config(path, dump_config(doc)); !w)
        return {"error", fmt::format("cannot write: {}", w.error().message)};
    return {"added", replacing ? "replaced the old entry with the local bridge" : "added"};
}

void push_row(Json& results, std::string_view client, const fs::path& path, const Row& row) {
    rlog().info("[MCP/register] {}: {} ({})", client, row.status, row.detail);
    results.push_back(
        Json{{"client", client}, {"path", decode_utf8_lossy(path.string())}, {"status", row.status}, {"detail", row.detail}});
}

}  // namespace

RegistrationPlaces default_registration_places() {
    RegistrationPlaces p;
    if (const char* home = std::getenv("HOME"); home && *home) p.home = fs::path(home);
    p.executable = platform::current_executable();
    return p;
}

Json register_mcp_clients(const RegistrationPlaces& places) {
    const std::string url = endpoint_url(places.port);
    if (!places.home) return Json{{"url", url}, {"results", Json::array()}, {"error", "cannot locate home directory"}};
    const fs::path& home = *places.home;
    const Json http_entry = {{"type", "http"}, {"url", url}};
    Json results = Json::array();

    const fs::path codex = home / ".codex" / "config.toml";
    push_row(results, "Codex", codex, register_codex(codex, url));

    const fs::path claude = home / ".claude.json";
    push_row(results, "Claude Code", claude, upsert_mcp_url_entry(claude, http_entry, present(claude), "mcpServers"));

    const fs::path cursor = home / ".cursor" / "mcp.json";
    push_row(results, "Cursor", cursor,
             upsert_mcp_url_entry(cursor, http_entry, present(home / ".cursor"), "mcpServers"));

    const fs::path windsurf = home / ".codeium" / "windsurf" / "mcp_config.json";
    push_row(results, "Windsurf", windsurf,
             upsert_mcp_url_entry(windsurf, Json{{"serverUrl", url}}, present(windsurf.parent_path()), "mcpServers"));

    const fs::path antigravity = home / ".gemini" / "config" / "mcp_config.json";
    push_row(results, "Antigravity", antigravity,
             upsert_mcp_url_entry(antigravity, Json{{"serverUrl", url}}, present(antigravity.parent_path()),
                                  "mcpServers"));

    const fs::path workbuddy = home / ".workbuddy" / "mcp.json";
    push_row(results, "WorkBuddy", workbuddy,
             upsert_mcp_entry(workbuddy, present(workbuddy.parent_path()), places.executable));

    const fs::path gemini = home / ".gemini" / "settings.json";
    push_row(results, "Gemini CLI", gemini,
             upsert_mcp_url_entry(gemini, Json{{"httpUrl", url}}, present(gemini), "mcpServers"));

    std::size_t added = 0;
    for (const auto& r : results) added += r.at("status") == "added";
    return Json{{"url", url}, {"added", added}, {"results", std::move(results)}};
}

void register_client_registration_command() {
    (void)app::register_command({cmd::mcp_register_clients, app::CommandKind::Blocking,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> {
                                     return register_mcp_clients(default_registration_places());
                                 }});
}

}  // namespace velkaro::mcp
