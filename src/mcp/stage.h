// The filming stage: stage_begin minimises the other programs' windows, hides the docks
// and panels and centres the editor; stage_end puts everything back. What is needed for
// the undo is written to a restore file before any window changes, so a stage left by a
// killed process is undone at the next start (restore_leftover_stage). Windows named in
// the file are checked before they are touched: only a window that still exists and is
// still minimised is restored, only a dock is shown again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct StageServices {
    // "<config home>/com.velkaro.app/mcp_stage_state.json"; nothing without a home.
    std::function<std::optional<std::filesystem::path>()> state_path;
    std::uint32_t own_pid = 0;
    // The editor window's outer position, its centring and its move; empty without a
    // graphical editor window.
    std::function<std::optional<std::pair<int, int>>()> editor_position;
    std::function<void()> center_editor;
    std::function<void(int x, int y)> move_editor;
};

StageServices default_stage_services();

Result<Json> stage_begin(const StageServices& services, const Json& args);
Json stage_end(const StageServices& services);
// At start-up: undoes a stage whose restore file a previous run left behind.
void restore_leftover_stage(const StageServices& services);

}  // namespace velkaro::mcp
