// The tool objects of the catalogue ("name", "description", "inputSchema"), one function
// per tool; the rows of mcp/catalogue.cpp name them, and the catalogue adds titles and hints.
#pragma once

#include "util/json.h"

namespace velkaro::mcp::definition {

// Recordings, the video job, work records, milestones and the job status
// (tool_definitions_recordings.cpp).
Json get_recent_recordings();
Json create_video();
Json attach_context();
Json mark_milestone();
Json get_task_status();
Json get_video_status();

// The film check and its fixer, the timeline and its operations, source and preview frames
// (tool_definitions_timeline.cpp).
Json auto_fix();
Json check_film();
Json get_timeline();
Json apply_ops();
Json get_preview_frame();
Json get_frame();

// Transcript, dubbing, narration, chapters, silence, privacy, loudness, persona, the cut
// review, the project, motion cards, undo and redo, the export and its frames
// (tool_definitions_editing.cpp).
Json get_transcript();
Json dub_subtitles();
Json draft_narration();
Json refit_narration();
Json voice_narration();
Json auto_chapters();
Json cut_silence();
Json privacy_scan();
Json match_loudness();
Json get_persona();
Json review_cut();
Json save_project();
Json add_motion_card();
Json undo();
Json redo();
Json get_project_info();
Json export_tool();
Json get_output_frame();

// The interface tools, demonstration scripts, recording and the filming stage
// (tool_definitions_ui.cpp).
Json list_ui_targets();
Json ui_hover();
Json ui_click();
Json ui_type();
Json ui_key();
Json shoot_script_run();
Json ui_wait();
Json record_start();
Json record_stop();
Json stage_begin();
Json stage_end();

}  // namespace velkaro::mcp::definition
