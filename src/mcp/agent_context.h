// The agents' work records, "agent_context.json" in the data folder: what an agent did
// (task, files, commands, summary, steps), stored by the tool attach_context and read
// back when a video of that work is made. The file holds private working details: it is
// readable by its owner only and replaced whole (never seen half-written); records count
// for a day (readers skip older ones, a store keeps the newest 16 whatever their age); a
// store logs the task with its secrets redacted and no other text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The wall-clock stretch a recording covers, Unix ms; `start_ms` 0 when no start is known.
struct RecordingSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

// The valid records (as keep_valid_work_records) stored from 2 minutes before the span's
// start (no lower bound when it is 0) until 30 minutes after its end.
Json keep_matching_work_records(const Json& records, std::uint64_t now_ms, const std::optional<RecordingSpan>& span);

// An agent milestone of a recording's input log: its source ("" when none) and session.
struct RecordingMilestone {
    std::string source;
    std::optional<std::string> session;
};

// The "mark" events with a label of the screen recorder's log beside the video, in log order.
std::vector<RecordingMilestone> read_recording_milestones(const std::filesystem::path& video);
// The sessions of the milestones that have one, in order, repeats included.
std::vector<std::string> milestone_sessions(const std::vector<RecordingMilestone>& milestones);

// The caller's record among the fitting ones: its own (by client or source name), of a
// session the recording's milestones name, manual ones before automatic ones, the newest.
std::optional<Json> choose_work_record(const Json& records, const std::optional<std::string>& caller,
                                       const std::vector<std::string>& sessions);

// The notice for a recording with milestones for which the caller has no record.
std::string describe_unused_milestones(const std::vector<RecordingMilestone>& milestones,
                                       const std::optional<std::string>& caller);

// The tool body: builds the record from `args`, replaces the caller's earlier record,
// keeps the newest 16 (a record without a time sorts as the oldest) and writes the file.
// `client` is the MCP session's client name.
Result<Json> attach_agent_context(const Json& args, const std::optional<std::string>& client,
                                  const std::filesystem::path& data_dir, std::uint64_t now_ms);

}  // namespace velkaro::mcp
