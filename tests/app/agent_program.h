// The real program with the MCP server on, under openbox (title bars and borders), for
// tests that drive it as agents do over 127.0.0.1:19827.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mcp_call.h"
#include "page_program.h"

namespace velkaro::test {

class AgentProgram : public PageProgram {
protected:
    using PageProgram::PageProgram;

    // Starts the program under the window manager with `settings` (the MCP server on,
    // English) and waits until the endpoint answers a tool call.
    void start_framed(Json settings = Json::object()) {
        ASSERT_TRUE(loopback_port_free(19827)) << "another program still serves 127.0.0.1:19827";
        ASSERT_TRUE(start_window_manager());
        std::filesystem::create_directories(box.app_dir());
        settings["mcpServer"] = true;
        settings["language"] = "en";
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        start_program();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (tool("get_task_status", Json::object()).at("text") == "no answer" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
    }
    static Json tool(const std::string& name, const Json& args) { return mcp_tool(name, args, 120); }
};

}  // namespace velkaro::test
