// The text model's stand-in for tests of the real program: HTTPS on 127.0.0.1 with a
// certificate made for the test (`cert`, which the program trusts through
// VELKARO_TEST_CA_FILE). start(answer) serves chat completions answered whole (not
// streamed) and keeps the prompts; a test that answers otherwise adds its own handlers
// on http() and calls start().
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "test_support.h"
#include "util/json.h"

namespace velkaro::test {

// The contents of a chat-completions request's messages, each followed by a line break.
inline std::string chat_prompt(const httplib::Request& req) {
    const Json body = parse_json(req.body).value_or(Json::object());
    std::string prompt;
    for (const auto& m : body.value("messages", Json::array())) prompt += m.value("content", std::string()) + "\n";
    return prompt;
}

struct ModelStandin {
    using Answer = std::function<std::string(const std::string& prompt)>;

    std::filesystem::path dir = fresh_dir("model_cert");
    std::filesystem::path cert = dir / "cert.pem", key = dir / "key.pem";
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    std::vector<std::string> prompts;

    ModelStandin() {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "openssl could not make a certificate";
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    }
    ModelStandin(const ModelStandin&) = delete;
    ModelStandin& operator=(const ModelStandin&) = delete;
    ~ModelStandin() { stop(); }

    httplib::Server& http() { return *server; }
    void start() {
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->listen_after_bind(); });
        for (int i = 0; i < 400 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Answers every chat completion whole with `answer(prompt)`, and starts.
    void start(Answer answer) {
        server->Post("/v1/chat/completions", [this, answer](const httplib::Request& req, httplib::Response& res) {
            const std::string prompt = chat_prompt(req);
            {
                std::lock_guard lock(mu);
                prompts.push_back(prompt);
            }
            const Json reply = {{"id", "c1"},
                                {"object", "chat.completion"},
                                {"model", "standin-1"},
                                {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer(prompt)}}}, {"finish_reason", "stop"}}})},
                                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 10}}}};
            res.set_content(reply.dump(), "application/json");
        });
        start();
    }
    void stop() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

    std::size_t asked() {
        std::lock_guard lock(mu);
        return prompts.size();
    }
    // The first prompt asked with `phrase` in it, or "".
    std::string prompt_with(const std::string& phrase) {
        std::lock_guard lock(mu);
        for (const auto& p : prompts)
            if (p.find(phrase) != std::string::npos) return p;
        return {};
    }
};

}  // namespace velkaro::test
