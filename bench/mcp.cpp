// MCP endpoint latency: starts the program's MCP server on 127.0.0.1:19827, then 50
// clients, each on its own keep-alive connection, initialize once and alternate
// tools/list with get_task_status calls. Prints the request count and the p50/p99
// latencies of both kinds; p99_ms is the larger p99.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/endpoint.h"
#include "mcp/server_control.h"
#include "util/log.h"

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro;
    set_log_console(LogConsole::None);
    const int clients = 50;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;  // each round: one list, one call
    auto started = mcp::start_mcp_server();
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    std::mutex mutex;
    std::vector<double> list_ms, call_ms;
    int failures = 0;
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
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mcp::mcp_server_stop();
    const double list99 = percentile(list_ms, 0.99), call99 = percentile(call_ms, 0.99);
    std::printf("clients: %d\nrequests: %zu\nfailures: %d\nseconds: %.2f\n", clients, list_ms.size() + call_ms.size(),
                failures, secs);
    std::printf("tools_list_p50_ms: %.3f\ntools_list_p99_ms: %.3f\ncall_p50_ms: %.3f\ncall_p99_ms: %.3f\np99_ms: %.3f\n",
                percentile(list_ms, 0.5), list99, percentile(call_ms, 0.5), call99, std::max(list99, call99));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return failures == 0 ? 0 : 1;
}
