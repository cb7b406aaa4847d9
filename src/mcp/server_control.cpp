// Starting, stopping and reporting the MCP server, and its commands for the pages.
#include "kernel/command_names.h"
#include "mcp/server_control.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/commands.h"
#include "mcp/catalogue.h"
#include "mcp/client_registration.h"
#include "mcp/dispatch.h"
#include "mcp/endpoint.h"
#include "mcp/exchange.h"
#include "mcp/frame_grabs.h"
#include "mcp/jsonrpc.h"

namespace velkaro::mcp {
namespace {

std::atomic<bool> g_running{false};
// Serialises starts and stops: a start holds it from its test of the flag until its
// server is in place, so a stop meanwhile waits and then stops that server. The running
// server is a plain pointer, never a static owner: no endpoint is destroyed (and logs)
// during the process's static teardown.
std::mutex g_control_mutex;
McpEndpoint* g_endpoint = nullptr;
std::function<void()> g_start_hook;
// Stopped servers whose threads are still ending.
std::mutex g_stopping_mutex;
std::condition_variable g_stopping_cv;
int g_stopping = 0;

ToolHost program_tool_host() {
    ToolHost host;
    host.dispatch = [services = default_dispatch_services()](const std::string& name, const Json& args) {
        return dispatch_tool_call(services, name, args);
    };
    host.grab = [frames = default_frame_services()](const std::string& name, const Json& args) {
        return grab_tool_frame(frames, name, args);
    };
    return host;
}

// A tool that only reads or waits (its row is read-only: the lists, the frames, the checks,
// ui_wait) runs beside the calls its session made before it; the others keep their order.
bool tool_runs_aside(const Json& message) {
    const Json::json_pointer ptr("/params/name");
    if (!message.contains(ptr) || !message.at(ptr).is_string()) return false;
    const ToolRow* row = find_tool_row(message.at(ptr).get_ref<const std::string&>());
    return row && row->read_only;
}

// A stopped server's threads end on a thread of their own; shutdown_mcp_server waits for
// them.
void retire(std::unique_ptr<McpEndpoint> endpoint) {
    {
        std::lock_guard lock(g_stopping_mutex);
        ++g_stopping;
    }
    std::thread([endpoint = std::move(endpoint)]() mutable {
        endpoint->stop();
        endpoint.reset();
        {
            std::lock_guard lock(g_stopping_mutex);
            --g_stopping;
        }
        g_stopping_cv.notify_all();
    }).detach();
}

// The server's listening socket failed: it is stopped as a stop would, so the status says
// so and a later start binds again.
void listen_ended(const McpEndpoint* which) {
    std::unique_ptr<McpEndpoint> endpoint;
    {
        std::lock_guard lock(g_control_mutex);
        if (g_endpoint != which) return;
        endpoint.reset(std::exchange(g_endpoint, nullptr));
        g_running = false;
    }
    cancel_editor_calls("The MCP server stopped before the editor answered.");
    retire(std::move(endpoint));
}

}  // namespace

void set_mcp_start_hook(std::function<void()> hook) {
    std::lock_guard lock(g_control_mutex);
    g_start_hook = std::move(hook);
}

Result<int> start_mcp_server() {
    std::lock_guard lock(g_control_mutex);
    if (g_running.exchange(true)) return kMcpPort;
    if (g_start_hook) g_start_hook();
    auto endpoint = std::make_unique<McpEndpoint>(
        [host = program_tool_host()](const Json& m) { return handle_jsonrpc(m, host); }, tools_list_reply_text,
        tool_runs_aside);
    const McpEndpoint* which = endpoint.get();
    auto port = endpoint->start(kMcpPort, [which] { listen_ended(which); });
    if (!port) {
        g_running = false;
        return port;
    }
    g_endpoint = endpoint.release();
    return kMcpPort;
}

void mcp_server_stop() {
    std::unique_ptr<McpEndpoint> endpoint;
    {
        std::lock_guard lock(g_control_mutex);
        g_running = false;
        endpoint.reset(std::exchange(g_endpoint, nullptr));
    }
    if (!endpoint) return;
    // The port first: a stopped server accepts nothing more, whatever is in hand.
    endpoint->stop_listening();
    cancel_editor_calls("The MCP server was stopped before the editor answered.");
    retire(std::move(endpoint));
}

void shutdown_mcp_server(std::chrono::milliseconds limit) {
    mcp_server_stop();
    std::unique_lock lock(g_stopping_mutex);
    g_stopping_cv.wait_for(lock, limit, [] { return g_stopping == 0; });
}

Json mcp_server_status() { return Json{{"running", g_running.load()}, {"port", kMcpPort}}; }

void register_mcp_commands() {
    using app::CommandContext;
    using app::CommandKind;
    register_client_registration_command();
    (void)app::register_command({cmd::mcp_server_start, CommandKind::Sync,
                                 [](const CommandContext&, const Json&) -> Result<Json> {
                                     auto port = start_mcp_server();
                                     if (!port) return std::unexpected(port.error());
                                     return Json(*port);
                                 }});
    (void)app::register_command({cmd::mcp_server_stop, CommandKind::Sync,
                                 [](const CommandContext&, const Json&) -> Result<Json> {
                                     mcp_server_stop();
                                     return Json(nullptr);
                                 }});
    (void)app::register_command({cmd::mcp_server_status, CommandKind::Sync,
                                 [](const CommandContext&, const Json&) -> Result<Json> { return mcp_server_status(); }});
    (void)app::register_command(
        {cmd::mcp_reply, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
             auto id = app::arg<std::uint64_t>(ctx, args, "id");
             if (!id) return std::unexpected(id.error());
             auto ok = app::arg<bool>(ctx, args, "ok");
             if (!ok) return std::unexpected(ok.error());
             // An error that is not a text refuses the whole reply: nothing is routed.
             auto error = app::optional_arg<std::string>(ctx, args, "error");
             if (!error) return std::unexpected(error.error());
             std::optional<Json> data;
             if (args.is_object() && args.contains("data") && !args.at("data").is_null()) data = args.at("data");
             route_mcp_reply(*id, *ok, data, *error);
             return Json(nullptr);
         }});
    (void)app::register_command(
        {cmd::mcp_busy_report, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
             auto busy = app::arg<bool>(ctx, args, "busy");
             if (!busy) return std::unexpected(busy.error());
             set_editor_heavy_job(*busy);
             return Json(nullptr);
         }});
}

}  // namespace velkaro::mcp
