// Which of the shell's built-in ("plugin:") commands a page may call, decided by the
// label of its window, and the limits the admitted commands apply to their arguments.
// The program's own commands are not gated here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob.h"
#include "config/permission_catalogue.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::config {

// Where a page comes from: one of the program's own pages, or an outside address.
struct CommandOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::vector<GlobPattern> urls;  // Remote grants: the addresses admitted
};

struct CommandGrant {
    CommandOrigin origin;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope_number;
};

struct GrantScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct CommandAccessTables {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, GrantScope> command_scopes;
    std::map<std::string, GrantScope> global_scopes;
    bool app_commands_checked = false;
};

// The windows whose pages may call built-in commands, in table order.
inline constexpr std::string_view kPrivilegedWindowPatterns[] = {
    "background", "daily", "headless-export", "pin-*", "settings", "vfx", "zoom-export"};

// The shell's own internal command that hands channel data to a page.
inline constexpr std::string_view kChannelDataCommand = "plugin:__velkaro_channel__|fetch";

// "plugin:" + namespace without "core:" + "|" + command.
std::string builtin_command_key(std::string_view catalogue_namespace, std::string_view command);

// The table as the program's permissions resolve against the catalogue.
CommandAccessTables build_command_access_tables(const PermissionCatalogue& catalogue);

// The page making a call, as the shell knows it.
struct CallSource {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = true;           // a page of the program's own
    std::string_view page_url;   // for outside pages
};

struct AdmittedCall {
    bool program_command = false;             // not a built-in: goes to the dispatch
    std::vector<const GrantScope*> scopes;    // scopes of the matching grants
};

// The shell's access authority: the catalogue and the tables, read-only after start-up.
class AccessAuthority {
public:
    AccessAuthority(PermissionCatalogue catalogue, CommandAccessTables tables);

    // Admits or refuses one call; a refusal's message is
    // "Command <name> not allowed by ACL".
    Result<AdmittedCall> check(std::string_view command, const CallSource& source) const;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const CommandAccessTables& tables() const { return tables_; }

private:
    PermissionCatalogue catalogue_;
    CommandAccessTables tables_;
};

// The authority built from the constant tables once per process (for callers that have
// no AppContext at hand, such as the headless shell).
const AccessAuthority& default_access_authority();

// True when a page of the program's own in window `window_label` may make the call
// (commands that are not built-ins are always allowed: the dispatch handles them).
bool is_builtin_command_allowed(std::string_view window_label, std::string_view command);

// The HTTP fetch commands: the address must match an allowed "url" pattern of one of
// the scopes and no denied one; a plain-http address of this machine (127.0.0.0/8, ::1,
// "localhost") is also matched as its https form. Refusal: "url not allowed on the configured scope: <url>".
Result<void> check_fetch_url(std::span<const GrantScope* const> scopes, std::string_view url);

// What "plugin:shell|open" may open: http and https addresses with a host, mailto
// addresses, or an existing local file or folder given by its absolute path that is not
// a program or script. Anything else is refused.
Result<void> check_shell_open_target(std::string_view target);

}  // namespace velkaro::config
