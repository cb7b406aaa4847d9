// The bodies of the tools the program answers itself, each with the program's own
// services; the catalogue's rows name them (tools::<name>, declared by the build).
#include "mcp/tool_handlers.h"

#include "mcp/agent_context.h"
#include "mcp/native_tools.h"
#include "mcp/record_tools.h"
#include "mcp/recordings.h"
#include "mcp/script_runner.h"
#include "mcp/stage.h"
#include "mcp/tasks.h"
#include "mcp/ui_tools.h"
#include "mcp/video_job.h"
#include "mcp/video_status.h"

namespace velkaro::mcp::tools {

Result<Json> get_recent_recordings(const Json& args) { return mcp::get_recent_recordings(args); }

Result<Json> create_video(const Json& args) { return mcp::create_video(default_video_job_services(), args); }

Result<Json> attach_context(const Json& args) {
    const auto s = default_native_services();
    return attach_agent_context(args, s.client ? s.client() : std::nullopt, s.data_dir(), s.now_ms());
}

Result<Json> mark_milestone(const Json& args) { return mcp::mark_milestone(default_native_services(), args); }

Result<Json> get_task_status(const Json& args) { return mcp::task_status_answer(args); }

Result<Json> get_video_status(const Json& args) { return report_video_status(default_video_status_services(), args); }

Result<Json> list_ui_targets(const Json& args) { return mcp::list_ui_targets(default_ui_services(), args); }

Result<Json> ui_hover(const Json& args) { return mcp::ui_hover(default_ui_services(), args); }

Result<Json> ui_click(const Json& args) { return mcp::ui_click(default_ui_services(), args); }

Result<Json> ui_type(const Json& args) { return mcp::ui_type(default_ui_services(), args); }

Result<Json> ui_key(const Json& args) { return mcp::ui_key(default_ui_services(), args); }

Result<Json> shoot_script_run(const Json& args) { return mcp::shoot_script_run(default_script_services(), args); }

Result<Json> ui_wait(const Json& args) { return mcp::ui_wait(default_ui_services(), args); }

Result<Json> record_start(const Json&) { return mcp::record_start(default_record_services()); }

Result<Json> record_stop(const Json&) { return mcp::record_stop(default_record_services()); }

Result<Json> stage_begin(const Json& args) { return mcp::stage_begin(default_stage_services(), args); }

Result<Json> stage_end(const Json&) { return mcp::stage_end(default_stage_services()); }

}  // namespace velkaro::mcp::tools
