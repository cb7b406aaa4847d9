// The tool objects of the catalogue ("name", "description", "inputSchema"), in catalogue
// order; mcp/catalogue.cpp joins them and adds titles and hints.
#pragma once

#include "util/json.h"

namespace velkaro::mcp {

// Tools 1 to 12: recordings, create_video, attach_context, mark_milestone, task and video
// status, the film check and fixer, the timeline and source/preview frames.
void append_recording_and_timeline_tools(Json& tools);

// Tools 13 to 30: transcript, narration, chapters, silence, privacy, loudness, persona,
// review, project, motion cards, undo/redo, project info, export and output frames.
void append_editing_tools(Json& tools);

// Tools 31 to 41: the interface tools, the script runner, recording and the filming stage.
Json build_ui_tools();

}  // namespace velkaro::mcp
