// The shell's built-in commands for the pages: dialogs, events, window queries and
// controls, each past the access table.
#include "app/builtin_commands.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/asset_server.h"
#include "app/page_fetch.h"
#include "config/command_access.h"
#include "config/path_rule.h"
#include "kernel/app.h"
#include "kernel/cursor_lane.h"
#include "kernel/events.h"
#include "settings/shell_commands.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::app {
namespace {

using platform::DialogRequest;
using platform::IpcCall;

auto logger() { return log_for("shell"); }

std::string string_arg(const Json& args, std::string_view key, std::string fallback = {}) {
    auto it = args.find(std::string(key));
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The filters of an open/save request: [{"name": "...", "extensions": ["mp4", ...]}].
std::vector<platform::DialogFilter> dialog_filters(const Json& options) {
    std::vector<platform::DialogFilter> out;
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return out;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        platform::DialogFilter filter;
        filter.name = string_arg(f, "name");
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            }
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// Dialogs wait for the user: they run on the blocking pool, the shell takes them to its
// UI thread.
void answer_dialog(IpcCall call, DialogRequest request, std::function<Json(const platform::DialogAnswer&)> shape) {
    platform::Shell* shell = current_app().shell;
    if (shell == nullptr) return call.reply(fail_text("no shell"));
    task_runtime().spawn_blocking([shell, call = std::move(call), request = std::move(request), shape = std::move(shape)] {
        call.reply(shape(shell->show_dialog(request)));
    });
}

void dialog_message(IpcCall call, DialogRequest::Kind kind) {
    const Json& a = call.args;
    DialogRequest request;
    request.kind = kind;
    request.message = string_arg(a, "message");
    request.title = string_arg(a, "title", "Velkaro");
    answer_dialog(std::move(call), std::move(request), [kind](const platform::DialogAnswer& answer) {
        if (kind == DialogRequest::Kind::Message) return Json(true);
        return Json(answer.accepted);
    });
}

// The folder `path` leads to, through every link on the way (as given when it cannot be
// resolved).
std::string real_folder(const std::string& path) {
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    return ec || real.empty() ? path : real.string();
}

void dialog_file(IpcCall call, bool save) {
    const Json options = call.args.contains("options") && call.args["options"].is_object() ? call.args["options"]
                                                                                            : call.args;
    DialogRequest request;
    const bool directory = options.value("directory", false);
    request.kind = save ? DialogRequest::Kind::SaveFile
                        : (directory ? DialogRequest::Kind::PickFolder : DialogRequest::Kind::OpenFile);
    request.title = string_arg(options, "title");
    request.default_path = string_arg(options, "defaultPath");
    request.multiple = !save && options.value("multiple", false);
    request.filters = dialog_filters(options);
    const bool multiple = request.multiple;
    answer_dialog(std::move(call), std::move(request), [multiple, save, directory](const platform::DialogAnswer& picked) {
        if (picked.paths.empty()) return Json(nullptr);
        // A folder picked through a link is the folder it leads to: that is what a page
        // stores (a recordings folder kept as a link would have every recording refused).
        platform::DialogAnswer answer = picked;
        if (directory && !save) {
            for (auto& p : answer.paths) p = real_folder(p);
        }
        // What the person chose, the pages may read and write from now on (config/path_rule.h).
        for (const auto& p : answer.paths) {
            if (directory && !save) config::remember_chosen_folder(p);
            else config::remember_chosen_file(p);
        }
        // What the user opened, the pages may show (the asset origin serves it).
        if (!save) {
            for (const auto& p : answer.paths) allow_picked_asset(p);
        }
        if (!multiple) return Json(answer.paths.front());
        Json list = Json::array();
        for (const auto& p : answer.paths) list.push_back(p);
        return list;
    });
}

// The window a window built-in acts on: "label" when given, else the caller's.
std::string target_window(const IpcCall& call) { return string_arg(call.args, "label", call.window); }

Result<platform::WindowState> window_state(const IpcCall& call) {
    platform::Shell* shell = current_app().shell;
    const std::string label = target_window(call);
    if (shell == nullptr) return fail_text("no shell");
    auto state = shell->window(label);
    if (!state) return fail("window not found: {}", label);
    return *state;
}

void window_control(IpcCall call, const std::function<Result<void>(platform::Shell&, const std::string&)>& act) {
    platform::Shell* shell = current_app().shell;
    if (shell == nullptr) return call.reply(fail_text("no shell"));
    auto done = act(*shell, target_window(call));
    if (!done) return call.reply(std::unexpected(done.error()));
    call.reply(Json(nullptr));
}

using Builtin = std::function<void(IpcCall)>;

const std::map<std::string, Builtin, std::less<>>& builtins() {
    static const std::map<std::string, Builtin, std::less<>> table = {
        {"plugin:dialog|message", [](IpcCall c) { dialog_message(std::move(c), DialogRequest::Kind::Message); }},
        {"plugin:dialog|ask", [](IpcCall c) { dialog_message(std::move(c), DialogRequest::Kind::Confirm); }},
        {"plugin:dialog|confirm", [](IpcCall c) { dialog_message(std::move(c), DialogRequest::Kind::Confirm); }},
        {"plugin:dialog|open", [](IpcCall c) { dialog_file(std::move(c), false); }},
        {"plugin:dialog|save", [](IpcCall c) { dialog_file(std::move(c), true); }},
        {"plugin:event|emit",
         [](IpcCall c) {
             const std::string event = string_arg(c.args, "event");
             if (!emit_event(event, c.args.value("payload", Json(nullptr)))) {
                 return c.reply(fail("event {} not sent", event));
             }
             c.reply(Json(nullptr));
         }},
        {"plugin:event|emit_to",
         [](IpcCall c) {
             const std::string event = string_arg(c.args, "event");
             std::string target = string_arg(c.args, "target");
             if (c.args.contains("target") && c.args["target"].is_object()) {
                 target = string_arg(c.args["target"], "label");
             }
             if (!emit_event(event, c.args.value("payload", Json(nullptr)), target)) {
                 return c.reply(fail("event {} not sent to {}", event, target));
             }
             c.reply(Json(nullptr));
         }},
        // Pages receive every event sent to their window natively; listening is a no-op
        // kept for pages written against the built-in.
        {"plugin:event|listen", [](IpcCall c) { c.reply(Json(0)); }},
        {"plugin:event|unlisten", [](IpcCall c) { c.reply(Json(nullptr)); }},
        {"plugin:window|close",
         [](IpcCall c) { window_control(std::move(c), [](platform::Shell& s, const std::string& l) { return s.request_close(l); }); }},
        {"plugin:window|minimize",
         [](IpcCall c) {
             window_control(std::move(c), [](platform::Shell& s, const std::string& l) { return s.set_minimized(l, true); });
         }},
        {"plugin:window|outer_position",
         [](IpcCall c) {
             auto s = window_state(c);
             if (!s) return c.reply(std::unexpected(s.error()));
             c.reply(Json{{"x", s->x}, {"y", s->y}});
         }},
        {"plugin:window|outer_size",
         [](IpcCall c) {
             auto s = window_state(c);
             if (!s) return c.reply(std::unexpected(s.error()));
             c.reply(Json{{"width", s->width}, {"height", s->height}});
         }},
        {"plugin:window|is_maximized",
         [](IpcCall c) {
             auto s = window_state(c);
             if (!s) return c.reply(std::unexpected(s.error()));
             c.reply(Json(s->maximized));
         }},
        {"plugin:shell|open",
         [](IpcCall c) {
             const std::string target = string_arg(c.args, "path");
             task_runtime().spawn_blocking([c = std::move(c), target] {
                 auto opened = settings::open_with_default_app(target);
                 if (!opened) return c.reply(std::unexpected(opened.error()));
                 c.reply(Json(nullptr));
             });
         }},
    };
    return table;
}

}  // namespace

bool route_page_call(IpcCall call) {
    if (!call.command.starts_with("plugin:")) return route_invoke(std::move(call));
    auto admitted = config::default_access_authority().check(call.command, {.window_label = call.window});
    if (!admitted) {
        logger()->warn("[ACL] window '{}' may not call {}", call.window, call.command);
        call.reply(std::unexpected(admitted.error()));
        return true;
    }
    if (is_page_fetch_command(call.command)) {
        run_page_fetch(std::move(call), admitted->scopes);
        return true;
    }
    auto it = builtins().find(call.command);
    if (it == builtins().end()) return false;
    it->second(std::move(call));
    return true;
}

}  // namespace velkaro::app
