// The rows of the MCP tool catalogue and the tool list built from them.
#include "mcp/catalogue.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "mcp/agent_context.h"
#include "mcp/dispatch.h"
#include "mcp/native_tools.h"
#include "mcp/record_tools.h"
#include "mcp/recordings.h"
#include "mcp/script_runner.h"
#include "mcp/stage.h"
#include "mcp/tasks.h"
#include "mcp/tool_definitions.h"
#include "mcp/ui_tools.h"
#include "mcp/video_job.h"
#include "mcp/video_status.h"

namespace velkaro::mcp {
namespace {

using R = ToolRoute;

constexpr std::string_view kNoFilmEditor = "No editor window is open. Open the project that produced the file first.";

Result<Json> run_attach_context(const Json& args) {
    const auto s = default_native_services();
    return attach_agent_context(args, s.client ? s.client() : std::nullopt, s.data_dir(), s.now_ms());
}

std::string source_frame_caption(const FramePicture& pic, const Json&) {
    return fmt::format("Frame at source t={:.2f}s ({}x{}).", pic.t, pic.width, pic.height);
}

std::string output_frame_caption(const FramePicture& pic, const Json&) {
    return fmt::format(
        "EXPORTED file at output t={:.2f}s ({}x{}) — ffmpeg-rendered final pixels, exactly what the viewer receives.",
        pic.t, pic.width, pic.height);
}

std::string preview_frame_caption(const FramePicture& pic, const Json& args) {
    const bool live =
        args.is_object() && args.contains("live") && args.at("live").is_boolean() && args.at("live").get<bool>();
    return fmt::format(
        "Editor PREVIEW at source t={:.2f}s ({}x{}){} — captions, spotlight and avatar are composited, exactly what "
        "the user sees. Note: preview captions are rendered by the browser, the final file by ffmpeg; same "
        "position/size contract, not the same rasteriser. After an export, get_output_frame shows the ffmpeg-rendered "
        "pixels.",
        pic.t, pic.width, pic.height,
        live ? ", caught LIVE during playback (playback-only effects such as shutter motion blur are visible; t is "
               "approximate)"
             : "");
}

// In catalogue order. Read-only rows are never destructive.
constexpr std::array<ToolRow, 41> kTools = {{
    {.name = "get_recent_recordings", .title = "List recent recordings", .read_only = true,
     .definition = definition::get_recent_recordings,
     .run = [](const Json& a) -> Result<Json> { return get_recent_recordings(a); }},
    {.name = "create_video", .title = "Turn a recording into a finished video", .open_world = true,
     .definition = definition::create_video,
     .run = [](const Json& a) { return create_video(default_video_job_services(), a); }},
    {.name = "attach_context", .title = "Attach what the agent did", .definition = definition::attach_context,
     .run = run_attach_context},
    {.name = "mark_milestone", .title = "Mark a milestone in the running recording",
     .definition = definition::mark_milestone,
     .run = [](const Json& a) { return mark_milestone(default_native_services(), a); }},
    {.name = "get_task_status", .title = "Get background task status", .read_only = true,
     .definition = definition::get_task_status,
     .run = [](const Json& a) -> Result<Json> { return get_task_status(a); }},
    {.name = "get_video_status", .title = "Get video job status", .read_only = true,
     .definition = definition::get_video_status,
     .run = [](const Json& a) { return report_video_status(default_video_status_services(), a); }},
    {.name = "auto_fix", .title = "Fix what the film check found", .destructive = true, .route = R::Editor,
     .timeout_secs = 2400, .definition = definition::auto_fix, .editor_lock = false, .no_editor = kNoFilmEditor},
    {.name = "check_film", .title = "Check the finished video", .read_only = true, .open_world = true,
     .route = R::Editor, .timeout_secs = 600, .definition = definition::check_film, .no_editor = kNoFilmEditor},
    {.name = "get_timeline", .title = "Read the timeline", .read_only = true, .route = R::Editor,
     .definition = definition::get_timeline},
    {.name = "apply_ops", .title = "Edit the timeline", .destructive = true, .route = R::Editor,
     .definition = definition::apply_ops, .check = check_insert_media},
    {.name = "get_preview_frame", .title = "Get a preview frame", .read_only = true, .route = R::Frame,
     .definition = definition::get_preview_frame, .caption = preview_frame_caption},
    {.name = "get_frame", .title = "Get a source frame", .read_only = true, .route = R::Frame,
     .definition = definition::get_frame, .caption = source_frame_caption},
    {.name = "get_transcript", .title = "Get the transcript", .read_only = true, .route = R::Editor,
     .definition = definition::get_transcript},
    {.name = "dub_subtitles", .title = "Voice the subtitles", .open_world = true, .route = R::Editor,
     .timeout_secs = 7200, .definition = definition::dub_subtitles},
    {.name = "draft_narration", .title = "Draft the narration", .destructive = true, .open_world = true,
     .route = R::Background, .timeout_secs = 1200, .definition = definition::draft_narration},
    {.name = "refit_narration", .title = "Fit narration lines to their slots", .destructive = true,
     .open_world = true, .route = R::Editor, .timeout_secs = 1200, .definition = definition::refit_narration},
    {.name = "voice_narration", .title = "Voice the narration", .destructive = true, .open_world = true,
     .route = R::Background, .timeout_secs = 7200, .definition = definition::voice_narration},
    {.name = "auto_chapters", .title = "Name the chapters", .destructive = true, .open_world = true,
     .route = R::Background, .timeout_secs = 1200, .definition = definition::auto_chapters},
    {.name = "cut_silence", .title = "Cut silent stretches", .destructive = true, .route = R::Background,
     .timeout_secs = 1200, .definition = definition::cut_silence},
    {.name = "privacy_scan", .title = "Scan for private content", .read_only = true, .route = R::Background,
     .timeout_secs = 1200, .definition = definition::privacy_scan},
    {.name = "match_loudness", .title = "Match voice loudness", .destructive = true, .route = R::Background,
     .timeout_secs = 1200, .definition = definition::match_loudness},
    {.name = "get_persona", .title = "Read the narration persona", .read_only = true, .route = R::Editor,
     .definition = definition::get_persona},
    {.name = "review_cut", .title = "Review the cut", .read_only = true, .route = R::Editor,
     .definition = definition::review_cut},
    {.name = "save_project", .title = "Save the project", .destructive = true, .route = R::Editor,
     .definition = definition::save_project},
    {.name = "add_motion_card", .title = "Add a motion card", .open_world = true, .route = R::Editor,
     .timeout_secs = 300, .definition = definition::add_motion_card},
    {.name = "undo", .title = "Undo", .destructive = true, .route = R::Editor, .definition = definition::undo},
    {.name = "redo", .title = "Redo", .destructive = true, .route = R::Editor, .definition = definition::redo},
    {.name = "get_project_info", .title = "Get project info", .read_only = true, .route = R::Editor,
     .definition = definition::get_project_info, .complete = mark_stitch_project},
    {.name = "export", .title = "Export the video", .destructive = true, .route = R::Editor,
     .definition = definition::export_tool},
    {.name = "get_output_frame", .title = "Get a frame of the exported video", .read_only = true, .route = R::Frame,
     .definition = definition::get_output_frame, .caption = output_frame_caption},
    {.name = "list_ui_targets", .title = "List controls in a Velkaro window", .read_only = true,
     .definition = definition::list_ui_targets,
     .run = [](const Json& a) { return list_ui_targets(default_ui_services(), a); }},
    {.name = "ui_hover", .title = "Move the cursor to a control", .definition = definition::ui_hover,
     .run = [](const Json& a) { return ui_hover(default_ui_services(), a); }, .sends_input = true},
    {.name = "ui_click", .title = "Click a control", .destructive = true, .definition = definition::ui_click,
     .run = [](const Json& a) { return ui_click(default_ui_services(), a); }, .sends_input = true},
    {.name = "ui_type", .title = "Type into a control", .destructive = true, .definition = definition::ui_type,
     .run = [](const Json& a) { return ui_type(default_ui_services(), a); }, .sends_input = true},
    {.name = "ui_key", .title = "Press a key in Velkaro", .destructive = true, .definition = definition::ui_key,
     .run = [](const Json& a) { return ui_key(default_ui_services(), a); }, .sends_input = true},
    {.name = "shoot_script_run", .title = "Run a demo script", .destructive = true,
     .definition = definition::shoot_script_run,
     .run = [](const Json& a) { return shoot_script_run(default_script_services(), a); }},
    {.name = "ui_wait", .title = "Wait for a condition", .read_only = true, .definition = definition::ui_wait,
     .run = [](const Json& a) { return ui_wait(default_ui_services(), a); }},
    {.name = "record_start", .title = "Start recording", .definition = definition::record_start,
     .run = [](const Json&) { return record_start(default_record_services()); }},
    {.name = "record_stop", .title = "Stop recording", .definition = definition::record_stop,
     .run = [](const Json&) { return record_stop(default_record_services()); }},
    {.name = "stage_begin", .title = "Set the stage for filming", .definition = definition::stage_begin,
     .run = [](const Json& a) { return stage_begin(default_stage_services(), a); }},
    {.name = "stage_end", .title = "Restore the desktop after filming", .definition = definition::stage_end,
     .run = [](const Json&) -> Result<Json> { return stage_end(default_stage_services()); }},
}};

static_assert(std::none_of(kTools.begin(), kTools.end(), [](const ToolRow& r) { return r.read_only && r.destructive; }));

// Second names: the same row, the same answers.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kAliases = {{{"stage_restore", "stage_end"}}};

Json annotation_of(const ToolRow& row) {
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
    for (const auto& row : kTools) {
        Json t = row.definition();
        t["title"] = row.title;
        t["annotations"] = annotation_of(row);
        tools.push_back(std::move(t));
    }
    return tools;
}

const Json& catalogue() {
    static const Json tools = build_catalogue();
    return tools;
}

}  // namespace

std::span<const ToolRow> tool_rows() { return kTools; }

const ToolRow* find_tool_row(std::string_view name) {
    for (const auto& [alias, to] : kAliases) {
        if (alias == name) name = to;
    }
    const auto it = std::find_if(kTools.begin(), kTools.end(), [&](const ToolRow& r) { return r.name == name; });
    return it == kTools.end() ? nullptr : &*it;
}

bool tool_requires(const ToolRow& row, std::string_view argument) {
    for (const Json& tool : catalogue()) {
        if (tool.at("name") != row.name) continue;
        const Json& schema = tool.at("inputSchema");
        if (!schema.contains("required")) return false;
        const Json& required = schema.at("required");
        return std::any_of(required.begin(), required.end(), [&](const Json& r) { return r == argument; });
    }
    return false;
}

Json build_mcp_tools() { return catalogue(); }

Json build_ui_tools() {
    Json tools = Json::array();
    for (std::size_t i = 30; i < kTools.size(); ++i) tools.push_back(kTools[i].definition());
    return tools;
}

}  // namespace velkaro::mcp
