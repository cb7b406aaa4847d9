// The editor exchange: tool calls sent to the pages as the event "mcp-call" and answered
// through the command `mcp_reply`, and the editor's heavy-job reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// A call sent to the pages whose answer has not been taken yet.
struct PendingCall {
    std::uint64_t id = 0;
    std::future<Result<Json>> answer;
};

// Registers a call under a fresh id and sends it as "mcp-call" to every open window.
Result<PendingCall> send_editor_call(const std::string& tool, const Json& args);
// Waits for the answer at most `timeout`; on time-out the pending entry is removed and
// the text is "The editor did not respond within {}s. ...".
Result<Json> await_editor_call(PendingCall& call, std::chrono::seconds timeout);

// Sends {"id","tool","args"} to every open window and waits at most `timeout` for the
// page's answer. The pending entry is removed on every path.
Result<Json> call_editor(const std::string& tool, const Json& args, std::chrono::seconds timeout);

// Hands a page's answer to the call waiting for `id`; a late or unknown id is logged.
void route_mcp_reply(std::uint64_t id, bool ok, const std::optional<Json>& data,
                     const std::optional<std::string>& error);

// Answers every call still waiting for the page with the error `why` (the server stops).
void cancel_editor_calls(const std::string& why);

// How many calls wait for the page right now (tests).
std::size_t pending_editor_calls();

// The editor page's heavy job (AI drafting or voicing) flag.
void set_editor_heavy_job(bool busy);
bool heavy_job_running();
// Waits until no heavy job runs or `timeout` passes; true when none runs.
bool wait_heavy_job_done(std::chrono::milliseconds timeout);

// The editor's project information (a 5 s question to the open editor), or nothing.
std::optional<Json> get_editor_project_info();

}  // namespace velkaro::mcp
