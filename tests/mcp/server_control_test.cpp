// Starting and stopping the MCP server on its own port, 127.0.0.1:19827: a stop that comes
// while a start is binding, and a listening socket that fails by itself, leave the server
// stopped, the port free and the status true to it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/endpoint.h"
#include "mcp/server_control.h"
#include "support/loopback.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

bool port_answers() { return test::loopback_answers(kMcpPort); }

// Waits up to `limit` for the port to be free (true) or still taken (false).
bool port_freed(std::chrono::milliseconds limit = 3s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (port_answers()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool running() { return mcp_server_status().at("running").get<bool>(); }

struct ServerControl : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(port_freed(30s)) << "something else listens on 127.0.0.1:19827"; }
    void TearDown() override {
        set_mcp_start_hook({});
        shutdown_mcp_server();
    }
};

TEST_F(ServerControl, AStopWhileAStartBindsStopsThatServer) {
    std::thread stopper;
    set_mcp_start_hook([&] {
        stopper = std::thread([] { mcp_server_stop(); });
        std::this_thread::sleep_for(100ms);
    });
    auto started = start_mcp_server();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    EXPECT_EQ(*started, kMcpPort);
    stopper.join();
    set_mcp_start_hook({});
    EXPECT_FALSE(running());
    EXPECT_TRUE(port_freed()) << "stopped, yet the port is still served";
    // And the server starts again, binds and serves.
    ASSERT_TRUE(start_mcp_server().has_value());
    EXPECT_TRUE(running());
    EXPECT_TRUE(port_answers());
    mcp_server_stop();
    EXPECT_FALSE(running());
    EXPECT_TRUE(port_freed());
}

// The listening socket of this process on 127.0.0.1:19827.
int listening_socket() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in at{};
        socklen_t len = sizeof at;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 || at.sin_family != AF_INET) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        if (ntohs(at.sin_port) == kMcpPort) found = fd;
    }
    ::closedir(dir);
    return found;
}

TEST_F(ServerControl, AListeningSocketThatFailsStopsTheServer) {
    ASSERT_TRUE(start_mcp_server().has_value());
    ASSERT_TRUE(running());
    const int fd = listening_socket();
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);  // the accept loop fails
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running()) << "the server ended, yet the status says it runs";
    EXPECT_TRUE(port_freed());
    auto again = start_mcp_server();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_TRUE(port_answers());
}

}  // namespace
}  // namespace velkaro::mcp
