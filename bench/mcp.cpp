// MCP endpoint latency: starts the program's MCP server on 127.0.0.1:19827, then 50
// clients, each on its own keep-alive connection, initialize once and alternate
// tools/list with get_task_status calls. Measured twice: on a quiet program, and while
// the program exports a 60-second 1080p recording (the export the editor starts: the
// export worker thread, its frame pipeline and its FFmpeg children, in this process).
// Prints the request counts and the p50/p99 latencies of both kinds for each run; then
// quiet_p99_ms, export_p99_ms and, last, p99_ms (the larger of the two).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/segment/segment.h"
#include "export/workflow/workflow.h"
#include "mcp/endpoint.h"
#include "mcp/server_control.h"
#include "util/log.h"
#include "generated_session.h"
#include "scratch.h"

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Latencies {
    std::vector<double> list_ms, call_ms;
    int failures = 0;
    double seconds = 0;
    std::size_t requests() const { return list_ms.size() + call_ms.size(); }
    double p99() const { return std::max(percentile(list_ms, 0.99), percentile(call_ms, 0.99)); }
};

// One run of `rounds` rounds from every client against the running server, added to `l`.
void measure(int clients, int rounds, Latencies& l) {
    using namespace velkaro;
    std::mutex mutex;
    auto& list_ms = l.list_ms;
    auto& call_ms = l.call_ms;
    int& failures = l.failures;
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", mcp::kMcpPort);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(30, 0);
            auto init = client.Post("/mcp",
                                    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"bench","version":"1"}}})",
                                    "application/json");
            httplib::Headers headers;
            if (init) headers.emplace("Mcp-Session-Id", init->get_header_value("Mcp-Session-Id"));
            std::vector<double> mine_list, mine_call;
            int bad = init && init->status == 200 ? 0 : 1;
            if (bad) {
                std::lock_guard lock(mutex);
                std::fprintf(stderr, "initialize failed: %s\n",
                             init ? ("HTTP " + std::to_string(init->status)).c_str()
                                  : httplib::to_string(init.error()).c_str());
            }
            for (int r = 0; r < rounds; ++r) {
                for (int kind = 0; kind < 2; ++kind) {
                    const char* body = kind == 0
                        ? R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                        : R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_task_status","arguments":{}}})";
                    const auto a = std::chrono::steady_clock::now();
                    auto res = client.Post("/mcp", headers, body, "application/json");
                    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
                    if (!res || res->status != 200) {
                        ++bad;
                        std::lock_guard lock(mutex);
                        if (failures + bad <= 5)
                            std::fprintf(stderr, "failed: %s\n",
                                         res ? ("HTTP " + std::to_string(res->status)).c_str()
                                             : httplib::to_string(res.error()).c_str());
                    }
                    (kind == 0 ? mine_list : mine_call).push_back(ms);
                }
            }
            std::lock_guard lock(mutex);
            list_ms.insert(list_ms.end(), mine_list.begin(), mine_list.end());
            call_ms.insert(call_ms.end(), mine_call.begin(), mine_call.end());
            failures += bad;
        });
    }
    for (auto& t : threads) t.join();
    l.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* run, int clients, const Latencies& l) {
    std::printf("%s_clients: %d\n%s_requests: %zu\n%s_failures: %d\n%s_seconds: %.2f\n", run, clients, run,
                l.requests(), run, l.failures, run, l.seconds);
    std::printf("%s_tools_list_p50_ms: %.3f\n%s_tools_list_p99_ms: %.3f\n%s_call_p50_ms: %.3f\n%s_call_p99_ms: %.3f\n", run,
                percentile(l.list_ms, 0.5), run, percentile(l.list_ms, 0.99), run, percentile(l.call_ms, 0.5), run,
                percentile(l.call_ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro;
    namespace fs = std::filesystem;
    set_log_console(LogConsole::None);
    const int clients = 50;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;  // each round: one list, one call
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    const fs::path dir = bench::scratch_dir("bench_mcp");
    if (!bench::generate_session(*ffmpeg, dir)) {
        std::fprintf(stderr, "the recording could not be made\n");
        return 1;
    }
    auto started = mcp::start_mcp_server();
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    Latencies quiet;
    measure(clients, rounds, quiet);

    // The export, started as the editor's export command starts it: its own worker thread.
    exporting::ExportJob job;
    job.base = bench::session_export(dir);
    job.save_dir = dir.string();
    std::atomic<bool> exporting{true};
    std::string end_event;
    exporting::WorkflowSink sink;
    sink.progress = [](const std::string&, double, std::optional<double>) {};
    sink.warning = [](const std::string&) {};
    sink.end = [&](const std::string& e, const Json&) {
        end_event = e;
        exporting = false;
    };
    std::thread worker(exporting::export_worker, job, exporting::call_context(), sink);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the pipeline is under way
    // Runs one after another for as long as the export runs (ten at most).
    Latencies during;
    for (int runs = 0; runs < 10 && (runs == 0 || exporting.load()); ++runs) measure(clients, rounds, during);
    const bool ran_throughout = exporting.load();
    worker.join();
    mcp::mcp_server_stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (end_event != "export-completed") std::fprintf(stderr, "the export ended with %s\n", end_event.c_str());
    if (!ran_throughout) std::fprintf(stderr, "note: the export ended before the last run did\n");

    print("quiet", clients, quiet);
    print("export", clients, during);
    std::printf("quiet_p99_ms: %.3f\nexport_p99_ms: %.3f\np99_ms: %.3f\n", quiet.p99(), during.p99(),
                std::max(quiet.p99(), during.p99()));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return quiet.failures + during.failures == 0 ? 0 : 1;
}
