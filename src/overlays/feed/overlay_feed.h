// The broadcast feed: the pointer, clicks and keystrokes of the desktop for the overlay
// page a broadcasting program shows as a browser source. Off until the user switches it
// on in the home window ("overlayFeedEnabled"); then the program serves the page and the
// WebSocket on 127.0.0.1:9876, and only clients that present the install's random token
// ("overlayFeedToken", part of the page address the user copies) receive anything.
//
// Keys typed while the keyboard focus is in a password field are never sent (the input
// hooks' key gate holds them back), when the desktop's accessibility service can tell;
// without that service the feed says so in its status ("passwordGuard": false) and keys
// go out as typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::overlay_feed {

inline constexpr std::string_view kEnabledKey = "overlayFeedEnabled";
inline constexpr std::string_view kTokenKey = "overlayFeedToken";

// 32 bytes from the system's secure random source, as 64 lower-case hex digits.
std::string new_feed_token();
// 64 lower-case hex digits.
bool is_feed_token(std::string_view token);
// "http://127.0.0.1:<port>/overlay/?token=<token>&offsetX=0&offsetY=0".
std::string feed_page_url(int port, std::string_view token);

// The feed message for one live input event as the pages get it ("mouse-move",
// "mouse-click", "keydown"; coordinates relative to `origin_x/y`, the daily window's
// origin on the screen), in screen pixels. Nothing for other events. `coalesce` is true
// for pointer moves (a newer one replaces an older one still waiting).
struct FeedMessage {
    std::string text;
    bool coalesce = false;
};
std::optional<FeedMessage> feed_message(std::string_view event, const Json& payload, int origin_x, int origin_y);

// The feed's state for the home window: {enabled, running, port, url, passwordGuard,
// clients, error?}.
Json feed_status(app::AppHandle app);
// Switches the feed on or off, remembers the choice in the settings (a token is made the
// first time) and answers the status. A port that is taken is reported in "error".
Result<Json> set_feed_enabled(app::AppHandle app, bool enabled);
// A new token: the old address stops working and its clients are closed.
Result<Json> renew_feed_token(app::AppHandle app);

// Starts the feed at program start when the settings have it on.
void start_overlay_feed_from_settings(app::AppHandle app);
// Stops the server and the worker (exit). Safe to call more than once.
void shutdown_overlay_feed();

// "get_overlay_feed", "set_overlay_feed" {enabled}, "renew_overlay_feed_token".
Result<void> register_overlay_feed_commands();

}  // namespace velkaro::overlay_feed
