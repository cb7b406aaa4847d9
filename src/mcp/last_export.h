// The path of the last film an export finished, kept for the MCP tools that report it.
#pragma once

#include <optional>
#include <string>

namespace velkaro::mcp {

// Stores the path (replacing the previous one). Never fails.
void remember_last_export(const std::string& path);
std::optional<std::string> last_export();

}  // namespace velkaro::mcp
