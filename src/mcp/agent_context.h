// The agents' work records, "agent_context.json" in the data folder: what an agent did
// (task, files, commands, summary, steps), stored by the tool attach_context and read
// back when a video of that work is made. The file holds private working details: it is
// readable by its owner only, replaced whole (never seen half-written), records older
// than a day are dropped at every store, and their texts are never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

inline constexpr std::string_view kAgentContextFile = "agent_context.json";
inline constexpr std::size_t kAgentContextKeep = 16;
inline constexpr std::uint64_t kAgentContextValidMs = 86'400'000;

// The records of the file in `data_dir` (the "entries" array, or the older single-record
// form); nothing for a missing, unreadable or broken file.
Json read_agent_context(const std::filesystem::path& data_dir);

// "source|client|auto|sessionId", the first two lower-cased: one record per identity.
std::string agent_context_identity(const Json& entry);

// The records of `records` that are objects with a non-zero integer "at" at most 24 hours
// before `now_ms`, in their order.
Json keep_valid_work_records(const Json& records, std::uint64_t now_ms);

// The tool body: builds the record from `args`, replaces the caller's earlier record,
// keeps the newest 16 valid ones and writes the file. `client` is the MCP session's
// client name.
Result<Json> attach_agent_context(const Json& args, const std::optional<std::string>& client,
                                  const std::filesystem::path& data_dir, std::uint64_t now_ms);

}  // namespace velkaro::mcp
