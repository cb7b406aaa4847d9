// Adds this program's MCP server to the AI agent clients installed for the user: an entry
// "velkaro" in each client's configuration file, pointing at the local endpoint's URL or,
// for clients that only start programs, at this executable with "--mcp-stdio". A file is
// backed up once before its first rewrite and replaced whole (a rename, through a link to
// its real place, keeping owner-only permissions); a file that cannot be read back
// faithfully (not valid JSON or TOML, duplicate keys) or an entry of the user's own
// making is never rewritten.
#pragma once

#include <filesystem>
#include <optional>

#include "util/json.h"

namespace velkaro::mcp {

struct RegistrationPlaces {
    std::optional<std::filesystem::path> home;        // $HOME
    std::optional<std::filesystem::path> executable;  // this program
    int port = 19827;
};

// HOME and this executable. The clients whose files live in Windows' roaming folder
// (Claude desktop, VS Code) are not visited on this platform.
RegistrationPlaces default_registration_places();

// {"url","added","results":[{"client","path","status","detail"}...]}, or
// {"url","results":[],"error":"cannot locate home directory"}.
Json register_mcp_clients(const RegistrationPlaces& places);

// The IPC command mcp_register_clients (on the blocking pool).
void register_client_registration_command();

}  // namespace velkaro::mcp
