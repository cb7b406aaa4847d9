#include "mcp/catalogue.h"

#include <array>
#include <string>

#include "mcp/tool_definitions.h"

namespace velkaro::mcp {
namespace {

// name, title, read-only, destructive, open world.
constexpr std::array<ToolAnnotation, 41> kAnnotations = {{
    {"get_recent_recordings", "List recent recordings", true, false, false},
    {"create_video", "Turn a recording into a finished video", false, false, true},
    {"attach_context", "Attach what the agent did", false, false, false},
    {"mark_milestone", "Mark a milestone in the running recording", false, false, false},
    {"get_task_status", "Get background task status", true, false, false},
    {"get_video_status", "Get video job status", true, false, false},
    {"auto_fix", "Fix what the film check found", false, true, false},
    {"check_film", "Check the finished video", true, false, true},
    {"get_timeline", "Read the timeline", true, false, false},
    {"apply_ops", "Edit the timeline", false, true, false},
    {"get_preview_frame", "Get a preview frame", true, false, false},
    {"get_frame", "Get a source frame", true, false, false},
    {"get_transcript", "Get the transcript", true, false, false},
    {"dub_subtitles", "Voice the subtitles", false, false, true},
    {"draft_narration", "Draft the narration", false, true, true},
    {"refit_narration", "Fit narration lines to their slots", false, true, true},
    {"voice_narration", "Voice the narration", false, true, true},
    {"auto_chapters", "Name the chapters", false, true, true},
    {"cut_silence", "Cut silent stretches", false, true, false},
    {"privacy_scan", "Scan for private content", true, false, false},
    {"match_loudness", "Match voice loudness", false, true, false},
    {"get_persona", "Read the narration persona", true, false, false},
    {"review_cut", "Review the cut", true, false, false},
    {"save_project", "Save the project", false, true, false},
    {"add_motion_card", "Add a motion card", false, false, true},
    {"undo", "Undo", false, true, false},
    {"redo", "Redo", false, true, false},
    {"get_project_info", "Get project info", true, false, false},
    {"export", "Export the video", false, true, false},
    {"get_output_frame", "Get a frame of the exported video", true, false, false},
    {"list_ui_targets", "List controls in a Velkaro window", true, false, false},
    {"ui_hover", "Move the cursor to a control", false, false, false},
    {"ui_click", "Click a control", false, true, false},
    {"ui_type", "Type into a control", false, true, false},
    {"ui_key", "Press a key in Velkaro", false, true, false},
    {"shoot_script_run", "Run a demo script", false, true, false},
    {"ui_wait", "Wait for a condition", true, false, false},
    {"record_start", "Start recording", false, false, false},
    {"record_stop", "Stop recording", false, false, false},
    {"stage_begin", "Set the stage for filming", false, false, false},
    {"stage_end", "Restore the desktop after filming", false, false, false},
}};

Json annotation_of(const ToolAnnotation& row) {
    Json a = {{"title", row.title}};
    if (row.read_only) {
        a["readOnlyHint"] = true;
    } else {
        a["readOnlyHint"] = false;
        a["destructiveHint"] = row.destructive;
    }
    a["openWorldHint"] = row.open_world;
    return a;
}

Json build_catalogue() {
    Json tools = Json::array();
    append_recording_and_timeline_tools(tools);
    append_editing_tools(tools);
    for (auto& t : build_ui_tools()) tools.push_back(std::move(t));
    for (auto& t : tools) {
        const std::string name =
            t.is_object() && t.contains("name") && t.at("name").is_string() ? t.at("name").get<std::string>() : "";
        for (const auto& row : kAnnotations) {
            if (row.name != name) continue;
            t["title"] = row.title;
            t["annotations"] = annotation_of(row);
            break;
        }
    }
    return tools;
}

}  // namespace

std::span<const ToolAnnotation> tool_annotations() { return kAnnotations; }

Json build_mcp_tools() {
    static const Json catalogue = build_catalogue();
    return catalogue;
}

}  // namespace velkaro::mcp
