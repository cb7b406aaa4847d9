#include "mcp/video_status.h"

#include <mutex>

#include "kernel/app.h"
#include "kernel/shell_services.h"
#include "mcp/dispatch.h"
#include "mcp/exchange.h"

namespace velkaro::mcp {

VideoStatusServices default_video_status_services() {
    VideoStatusServices s;
    s.editor_open = default_dispatch_services().editor_open;
    s.ask_page = [](const std::string& tool, const Json& args, int secs) {
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    s.reveal_hidden_editor = [] {
        const auto services = app::shell_services();
        if (services.reveal_hidden_editor) (void)services.reveal_hidden_editor(app::current_app());
    };
    s.hidden_editor_active = [] {
        const auto services = app::shell_services();
        return services.hidden_editor_active && services.hidden_editor_active();
    };
    return s;
}

Result<Json> report_video_status(const VideoStatusServices& s, const Json& args) {
    if (!s.editor_open || !s.editor_open())
        return Json{{"running", false}, {"note", "No editor is open, so no create_video job is running."}};
    std::lock_guard lock(ui_editor_lock());
    if (args.is_object() && args.contains("reveal") && args.at("reveal") == true && s.reveal_hidden_editor)
        s.reveal_hidden_editor();
    auto answer = s.ask_page("get_video_status", args, 10);
    if (!answer) return answer;
    if (answer->is_object()) (*answer)["window"] = s.hidden_editor_active && s.hidden_editor_active() ? "hidden" : "visible";
    return answer;
}

}  // namespace velkaro::mcp
