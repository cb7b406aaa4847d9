// The catalogue of permissions that the shell's built-in command namespaces define:
// per namespace, an allow- and a deny- entry for each command and the default set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::config {

enum class TargetPlatform { Windows, Linux, MacOS, IOS, Android };

struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::optional<std::string> description;
    std::optional<std::vector<Json>> scope_allowed;
    std::optional<std::vector<Json>> scope_denied;
    std::optional<std::vector<TargetPlatform>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSetEntry {
    std::string identifier;
    std::string description;           // present, and empty in every set here
    std::vector<std::string> members;  // stored order
};

struct NamespaceManifest {
    std::optional<PermissionSetEntry> default_set;
    std::optional<Json> scope_schema;
    std::map<std::string, PermissionEntry> entries;   // byte order of identifiers
    std::map<std::string, PermissionSetEntry> sets;   // further sets (none here)
};

// Namespace identifier -> manifest, in byte order ("core" first, "shell" last).
using PermissionCatalogue = std::map<std::string, NamespaceManifest>;

// The command of "core:app" that reports the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

PermissionCatalogue build_permission_catalogue();

// "core:path:default" -> {"core:path", "default"}: splits at the last colon.
// An identifier without a colon gives an empty namespace.
std::pair<std::string_view, std::string_view> split_full_identifier(std::string_view full);

// The commands that a full identifier (an entry or a set, sets expanded through their
// members, full or local) allows, as (namespace, command) pairs in member order.
// Unknown identifiers give nothing.
std::vector<std::pair<std::string, std::string>> resolve_allowed_commands(const PermissionCatalogue& catalogue,
                                                                          std::string_view full_identifier);

}  // namespace velkaro::config
