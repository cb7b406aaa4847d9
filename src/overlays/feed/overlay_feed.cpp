// The broadcast feed switched on and off, and the hook's events turned into messages.
#include "kernel/command_names.h"
#include "overlays/feed/overlay_feed.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "config/embedded_pages.h"
#include "input/mouse_hook.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "overlays/feed/feed_log.h"
#include "overlays/feed/feed_server.h"
#include "settings/settings_commands.h"
#include "util/log.h"

namespace velkaro::overlay_feed {
namespace {

// The running feed: its server, fed from the hook thread. Keys come through the input
// hooks' key gate, which holds back those typed into password fields.
class Feed {
public:
    explicit Feed(std::string token) {
        FeedServerOptions options;
        options.token = std::move(token);
        options.page_file = [](std::string_view key) -> std::optional<std::pair<std::string, std::string>> {
            static const config::PageStore pages(config::embedded_pages());
            auto body = pages.get_page_body(key);
            if (!body) return std::nullopt;
            return std::pair{std::move(*body), std::string(config::mime_type_for(key))};
        };
        options.hello = [this] {
            Json j = Json::object();
            j["type"] = "hello";
            j["passwordGuard"] = input::key_password_guard();
            return j.dump();
        };
        server_ = std::make_unique<FeedServer>(std::move(options));
    }
    ~Feed() { stop(); }

    Result<int> start(int port) { return server_->start(port); }
    void stop() { server_->stop(); }

    // On the hook thread (keys on the key gate's worker): never waits.
    void push(std::string_view event, const Json& payload) {
        if (server_->client_count() == 0) return;
        const auto origin = input::border_offset();
        auto message = feed_message(event, payload, origin.x, origin.y);
        if (message) server_->publish(std::move(message->text), message->coalesce);
    }

    FeedServer& server() { return *server_; }

private:
    std::unique_ptr<FeedServer> server_;
};

std::mutex g_mutex;  // guards g_feed and g_error; held while starting and stopping
std::shared_ptr<Feed> g_feed;
std::string g_error;

void attach_hook(const std::shared_ptr<Feed>& feed) {
    if (!feed) {
        input::set_hook_feed_sink({});
        return;
    }
    std::weak_ptr<Feed> weak = feed;
    input::set_hook_feed_sink([weak](std::string_view event, const Json& payload) {
        if (auto f = weak.lock()) f->push(event, payload);
    });
    if (!input::mouse_hook_running()) input::start_mouse_hook();
}

void stop_locked() {
    if (!g_feed) return;
    attach_hook(nullptr);
    auto feed = std::move(g_feed);
    feed->stop();
}

void start_locked(const std::string& token) {
    g_error.clear();
    auto feed = std::make_shared<Feed>(token);
    auto started = feed->start(kFeedPort);
    if (!started) {
        g_error = started.error().message;
        logger()->warn("[OverlayFeed] {}", g_error);
        return;
    }
    g_feed = std::move(feed);
    attach_hook(g_feed);
}

std::string token_in(app::AppHandle app) {
    if (!app.state) return {};
    Json t = app.state->setting(kTokenKey);
    return t.is_string() && is_feed_token(t.get<std::string>()) ? t.get<std::string>() : std::string();
}

bool enabled_in(app::AppHandle app) {
    if (!app.state) return false;
    Json on = app.state->setting(kEnabledKey);
    return on.is_boolean() && on.get<bool>();
}

Json status_locked(app::AppHandle app) {
    Json j = Json::object();
    const std::string token = token_in(app);
    j["enabled"] = enabled_in(app);
    j["running"] = g_feed != nullptr;
    j["port"] = kFeedPort;
    j["url"] = token.empty() ? Json(nullptr) : Json(feed_page_url(kFeedPort, token));
    j["passwordGuard"] = input::key_password_guard();
    j["clients"] = g_feed ? g_feed->server().client_count() : 0;
    if (!g_error.empty()) j["error"] = g_error;
    return j;
}

}  // namespace

std::string new_feed_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without the secure source there is no secret worth the name.
        throw std::runtime_error("the system's random source failed");
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

bool is_feed_token(std::string_view token) {
    return token.size() == 64 &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string feed_page_url(int port, std::string_view token) {
    return fmt::format("http://127.0.0.1:{}/overlay/?token={}&offsetX=0&offsetY=0", port, token);
}

std::optional<FeedMessage> feed_message(std::string_view event, const Json& payload, int origin_x, int origin_y) {
    auto number = [&](const char* key) -> std::optional<double> {
        if (!payload.is_object()) return std::nullopt;
        auto it = payload.find(key);
        if (it == payload.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    Json out = Json::object();
    FeedMessage m;
    if (event == "mouse-move" || event == "mouse-click") {
        const auto x = number("x"), y = number("y");
        if (!x || !y) return std::nullopt;
        out["type"] = event == "mouse-move" ? "move" : "click";
        out["x"] = static_cast<std::int64_t>(*x) + origin_x;
        out["y"] = static_cast<std::int64_t>(*y) + origin_y;
        if (event == "mouse-click") {
            const bool right = payload.value("button", std::string()) == "right";
            out["button"] = right ? "right" : "left";
        }
        m.coalesce = event == "mouse-move";
    } else if (event == "keydown") {
        const auto code = number("keycode");
        if (!code) return std::nullopt;
        out["type"] = "key";
        out["keycode"] = static_cast<std::int64_t>(*code);
        Json mods = Json::array();
        if (auto it = payload.find("modifiers"); it != payload.end() && it->is_array()) {
            for (const auto& mod : *it)
                if (mod.is_string()) mods.push_back(mod);
        }
        out["modifiers"] = std::move(mods);
    } else {
        return std::nullopt;
    }
    m.text = out.dump();
    return m;
}

Json feed_status(app::AppHandle app) {
    std::lock_guard lock(g_mutex);
    return status_locked(app);
}

Result<Json> set_feed_enabled(app::AppHandle app, bool enabled) {
    if (!app.state) return fail_text("the application state is not ready");
    std::lock_guard lock(g_mutex);
    Json patch = Json::object();
    patch[std::string(kEnabledKey)] = enabled;
    std::string token = token_in(app);
    if (enabled && token.empty()) {
        token = new_feed_token();
        patch[std::string(kTokenKey)] = token;
    }
    if (auto saved = settings::apply_settings_update(app, patch); !saved) return std::unexpected(saved.error());
    if (enabled) {
        if (!g_feed) start_locked(token);
    } else {
        stop_locked();
        g_error.clear();
    }
    return status_locked(app);
}

Result<Json> renew_feed_token(app::AppHandle app) {
    if (!app.state) return fail_text("the application state is not ready");
    std::lock_guard lock(g_mutex);
    const std::string token = new_feed_token();
    Json patch = Json::object();
    patch[std::string(kTokenKey)] = token;
    if (auto saved = settings::apply_settings_update(app, patch); !saved) return std::unexpected(saved.error());
    if (g_feed) g_feed->server().set_token(token);
    return status_locked(app);
}

void start_overlay_feed_from_settings(app::AppHandle app) {
    if (!enabled_in(app)) return;
    std::lock_guard lock(g_mutex);
    std::string token = token_in(app);
    if (token.empty()) {
        // Switched on in a settings file edited by hand: the feed still needs its secret.
        token = new_feed_token();
        Json patch = Json::object();
        patch[std::string(kTokenKey)] = token;
        if (auto saved = settings::apply_settings_update(app, patch); !saved) {
            logger()->warn("[OverlayFeed] the new token was not saved: {}", saved.error().message);
        }
    }
    if (!g_feed) start_locked(token);
}

void shutdown_overlay_feed() {
    std::lock_guard lock(g_mutex);
    stop_locked();
}

Result<void> register_overlay_feed_commands() {
    using app::CommandContext;
    using app::CommandKind;
    if (auto r = app::register_command({cmd::get_overlay_feed, CommandKind::Sync,
                                        [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                            return feed_status(app::AppHandle{ctx.shell, ctx.state});
                                        }});
        !r)
        return r;
    if (auto r = app::register_command({cmd::set_overlay_feed, CommandKind::Blocking,
                                        [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                            auto enabled = app::arg<bool>(ctx, args, "enabled");
                                            if (!enabled) return std::unexpected(enabled.error());
                                            return set_feed_enabled(app::AppHandle{ctx.shell, ctx.state}, *enabled);
                                        }});
        !r)
        return r;
    return app::register_command({cmd::renew_overlay_feed_token, CommandKind::Blocking,
                                  [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                      return renew_feed_token(app::AppHandle{ctx.shell, ctx.state});
                                  }});
}

}  // namespace velkaro::overlay_feed
