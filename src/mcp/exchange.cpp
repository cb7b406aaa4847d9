// The editor exchange: tool calls sent to the pages, their answers awaited or cancelled,
// and the editor's heavy-job reports.
#include "mcp/exchange.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kernel/events.h"
#include "mcp/call_cancel.h"
#include "mcp/endpoint.h"
#include "mcp/tool_names.h"
#include "util/log.h"

namespace velkaro::mcp {
namespace {

spdlog::logger& xlog() {
    static const auto logger = log_for("mcp_server");
    return *logger;
}

std::mutex g_pending_mutex;
std::unordered_map<std::uint64_t, std::promise<Result<Json>>> g_pending;

std::mutex g_heavy_mutex;
std::condition_variable g_heavy_cv;
bool g_heavy = false;

void remove_pending(std::uint64_t id) {
    std::lock_guard lock(g_pending_mutex);
    g_pending.erase(id);
}

// Answers the call waiting for `id` with the error `why`, when it still waits.
void end_pending(std::uint64_t id, const std::string& why) {
    std::promise<Result<Json>> channel;
    {
        std::lock_guard lock(g_pending_mutex);
        const auto it = g_pending.find(id);
        if (it == g_pending.end()) return;
        channel = std::move(it->second);
        g_pending.erase(it);
    }
    channel.set_value(fail_text(why));
}

}  // namespace

Result<PendingCall> send_editor_call(const std::string& tool, const Json& args) {
    PendingCall call;
    call.id = next_mcp_id();
    {
        std::lock_guard lock(g_pending_mutex);
        call.answer = g_pending[call.id].get_future();
    }
    const Json payload = {{"id", call.id}, {"tool", tool}, {"args", args}};
    if (!app::emit_all("mcp-call", payload)) {
        remove_pending(call.id);
        return fail("failed to reach the editor: {}", "no window could receive the event");
    }
    return call;
}

Result<Json> await_editor_call(PendingCall& call, std::chrono::seconds timeout) {
    // The tool call's cancel answers the wait at once; the page may still finish the work.
    CallCancel* cancel = current_call_cancel();
    const std::uint64_t heard = cancel ? cancel->on_cancel([id = call.id](const std::string& why) {
        end_pending(id, fmt::format("The call was cancelled ({}) before the editor answered.", why));
    })
                                       : 0;
    const bool answered = call.answer.valid() && call.answer.wait_for(timeout) == std::future_status::ready;
    if (cancel) cancel->forget(heard);
    if (answered) {
        try {
            return call.answer.get();
        } catch (const std::future_error&) {
            // The entry was dropped without an answer: treated like a time-out.
        }
    }
    remove_pending(call.id);
    return fail("The editor did not respond within {}s. Make sure a project is open in the Velkaro editor window, "
                "then retry.",
                timeout.count());
}

Result<Json> call_editor(const std::string& tool, const Json& args, std::chrono::seconds timeout) {
    auto call = send_editor_call(tool, args);
    if (!call) return std::unexpected(call.error());
    return await_editor_call(*call, timeout);
}

void route_mcp_reply(std::uint64_t id, bool ok, const std::optional<Json>& data,
                     const std::optional<std::string>& error) {
    std::promise<Result<Json>> channel;
    {
        std::lock_guard lock(g_pending_mutex);
        const auto it = g_pending.find(id);
        if (it == g_pending.end()) {
            xlog().warn("[MCP] reply for unknown/expired call id={}", id);
            return;
        }
        channel = std::move(it->second);
        g_pending.erase(it);
    }
    if (ok) {
        channel.set_value(data ? *data : Json(nullptr));
    } else {
        channel.set_value(fail_text(error ? *error : std::string("editor reported an error")));
    }
}

void cancel_editor_calls(const std::string& why) {
    std::unordered_map<std::uint64_t, std::promise<Result<Json>>> calls;
    {
        std::lock_guard lock(g_pending_mutex);
        calls.swap(g_pending);
    }
    for (auto& [id, channel] : calls) channel.set_value(fail_text(why));
}

std::size_t pending_editor_calls() {
    std::lock_guard lock(g_pending_mutex);
    return g_pending.size();
}

void set_editor_heavy_job(bool busy) {
    {
        std::lock_guard lock(g_heavy_mutex);
        g_heavy = busy;
    }
    g_heavy_cv.notify_all();
}

bool heavy_job_running() {
    std::lock_guard lock(g_heavy_mutex);
    return g_heavy;
}

bool wait_heavy_job_done(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_heavy_mutex);
    return g_heavy_cv.wait_for(lock, timeout, [] { return !g_heavy; });
}

std::optional<Json> get_editor_project_info() {
    auto* shell = app::event_shell();
    if (!shell || !shell->window("zoom-export")) return std::nullopt;
    auto reply = call_editor(tool_name::get_project_info, Json::object(), std::chrono::seconds(5));
    if (!reply) return std::nullopt;
    return *reply;
}

}  // namespace velkaro::mcp
