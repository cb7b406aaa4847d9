// The services of the tools the program answers itself (milestones and the agents' work
// records), and mark_milestone's body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct NativeServices {
    // A milestone in the screen recording in progress: its Unix seconds, or nothing when
    // no recording runs.
    std::function<std::optional<double>(std::string label, std::optional<std::string> source,
                                        std::optional<std::string> session)>
        add_live_milestone;
    // A note in the all-day record: false when none runs.
    std::function<bool(const std::string& label)> push_daily_note;
    std::function<std::filesystem::path()> data_dir;
    // The client name of the MCP session whose message is handled.
    std::function<std::optional<std::string>()> client;
    std::function<std::uint64_t()> now_ms;
};

// The program's own services (the all-day record through set_daily_note_sink).
NativeServices default_native_services();

// Installed by the composition root: how a milestone reaches the all-day record.
void set_daily_note_sink(std::function<bool(const std::string&)> sink);

// mark_milestone's body.
Result<Json> mark_milestone(const NativeServices& services, const Json& args);

}  // namespace velkaro::mcp
