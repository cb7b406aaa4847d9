// A local HTTP or HTTPS server on 127.0.0.1 for client tests (cpp-httplib). The HTTPS
// server uses a self-signed certificate for 127.0.0.1 made once per test program; its PEM
// file is what a client must trust (`extra_ca_file`). Handlers are added before start().
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::test {

struct TestCertificate {
    std::filesystem::path cert, key;
};

// One certificate per test program, for the IP address 127.0.0.1.
inline const TestCertificate& test_certificate() {
    static const TestCertificate cert = [] {
        const auto dir = fresh_dir("velkaro_testcert");
        TestCertificate c{dir / "cert.pem", dir / "key.pem"};
        const std::string cmd = fmt::format(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' >/dev/null 2>&1",
            c.key.string(), c.cert.string());
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl could not make a certificate";
        return c;
    }();
    return cert;
}

class StubServer {
public:
    explicit StubServer(bool tls = false) : tls_(tls) {
        if (tls) {
            const auto& c = test_certificate();
            server_ = std::make_unique<httplib::SSLServer>(c.cert.c_str(), c.key.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
    }
    ~StubServer() { stop(); }

    httplib::Server& http() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 400 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void stop() {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    // "http(s)://127.0.0.1:<port>"
    std::string base() const { return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }
    int port() const { return port_; }

private:
    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace velkaro::test
