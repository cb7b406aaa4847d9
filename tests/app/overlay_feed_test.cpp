// The broadcast feed in the real program under a private X server: off until the home
// window's switch turns it on; then the overlay page, loaded by a WebKit view the way a
// broadcasting program's browser source loads it, follows a pointer moved with xdotool,
// while the program's own pages (another origin) and clients without the token are refused.
#include <future>

#include "overlays/feed/ws_client.h"
#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;

namespace {

class OverlayFeedPages : public test::PageProgram {
protected:
    Json feed_status() {
        auto s = call("settings", "get_overlay_feed");
        return s ? *s : Json(nullptr);
    }
    bool wait_status(const std::function<bool(const Json&)>& ok, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (Json s = feed_status(); s.is_object() && ok(s)) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
};

TEST_F(OverlayFeedPages, TheBroadcastPageFollowsThePointerAndOnlyItGetsTheFeed) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!window.__home", 60s));

    // Off by default: nothing listens on the port.
    test::WsClient early;
    EXPECT_FALSE(early.connect_to(9876)) << "the feed listens before it was switched on";
    Json before = feed_status();
    ASSERT_TRUE(before.is_object());
    EXPECT_EQ(before["enabled"], false);
    EXPECT_EQ(before["running"], false);

    // Switched on in the home window: the address to paste appears.
    ASSERT_TRUE(eval("settings", "window.__home.show('effects'); 1"));
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"effects.feed.toggle\"]:not([disabled])')", 30s));
    ASSERT_TRUE(eval("settings", "document.querySelector('[data-ui-id=\"effects.feed.toggle\"]').scrollIntoView({block: 'center'}); 1"));
    std::this_thread::sleep_for(300ms);  // the scroll settles
    click("settings", "[data-ui-id=\"effects.feed.toggle\"]");
    const std::string url_of = "((document.querySelector('[data-ui-id=\"effects.feed.url\"]') || {}).value || '')";
    ASSERT_TRUE(wait_page("settings", url_of + ".startsWith('http://127.0.0.1:9876/overlay/?token=')", 30s))
        << eval("settings", "document.querySelector('[data-ui-id=\"effects.feed.toggle\"]').closest('section').textContent").value_or(Json("?"))
        << feed_status();
    const std::string url = eval("settings", url_of)->get<std::string>();
    const auto at = url.find("token=") + 6;
    const std::string token = url.substr(at, url.find('&', at) - at);
    ASSERT_EQ(token.size(), 64u) << url;
    EXPECT_EQ(url, "http://127.0.0.1:9876/overlay/?token=" + token + "&offsetX=0&offsetY=0");
    ASSERT_TRUE(wait_status([](const Json& s) { return s["running"] == true; }, 20s));
    EXPECT_TRUE(screenshot("settings", box.root / "feed-tab.png"));

    // A page of another origin, even with the token, and a local client without it are refused.
    // (The window's own policy may already forbid the connection; either way it never opens.)
    ASSERT_TRUE(eval("settings", "(() => { window.__feedTry = 'pending'; try { const ws = new WebSocket('ws://127.0.0.1:9876/feed?token=" +
                                     token + "'); ws.onopen = () => (window.__feedTry = 'open'); ws.onclose = () => (window.__feedTry"
                                     " === 'pending' ? (window.__feedTry = 'refused') : 0); } catch (e) { window.__feedTry = 'blocked'; }"
                                     " return 1; })()"));
    ASSERT_TRUE(wait_page("settings", "window.__feedTry !== 'pending'", 20s));
    std::this_thread::sleep_for(500ms);
    const Json tried = *eval("settings", "window.__feedTry");
    EXPECT_TRUE(tried == "refused" || tried == "blocked") << tried;
    test::WsClient guess;
    ASSERT_TRUE(guess.connect_to(9876));
    guess.send_raw(test::WsClient::upgrade_request(9876, std::string(64, '0')));
    auto refused = guess.read_head();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 403 ")) << *refused;

    // The page, as a browser source loads it, draws where the pointer goes and shows the
    // keys typed.
    const int px = 777, py = 333;
    const std::string want = "(() => { const s = window.__overlayState; return document.body.dataset.state === 'live' && "
                             "!!s && !!s.pointer && s.pointer.x === " + std::to_string(px) + " && s.pointer.y === " +
                             std::to_string(py) + " && window.__overlayLastKey === 'Shift + K'; })()";
    auto probe_cmd = box.command(VELKARO_OVERLAY_PROBE_BIN, {url, want, "120"});
    probe_cmd.env.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    auto probe = std::async(std::launch::async, [probe_cmd] {
        platform::WaitOptions w;
        w.timeout = 150s;
        return platform::run_to_completion(probe_cmd, w);
    });
    ASSERT_TRUE(wait_status([](const Json& s) { return s["clients"].is_number() && s["clients"].get<int>() >= 1; }, 90s))
        << "the browser source never connected";
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (probe.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
        xdotool({"mousemove", "--sync", std::to_string(px - 40), std::to_string(py + 20)});
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
        xdotool({"key", "shift+k"});
        probe.wait_for(500ms);
    }
    ASSERT_EQ(probe.wait_for(60s), std::future_status::ready);
    auto out = probe.get();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->status.code, 0) << "the page's last state: " << out->stdout_text() << out->stderr_text();

    // A new address: the old token stops working, the new one works.
    auto renewed = call("settings", "renew_overlay_feed_token");
    ASSERT_TRUE(renewed && (*renewed)["url"].is_string());
    const std::string url2 = (*renewed)["url"].get<std::string>();
    const std::string token2 = url2.substr(at, 64);
    ASSERT_NE(token2, token);
    auto status_for = [](const std::string& t) {
        test::WsClient c;
        if (!c.connect_to(9876)) return std::string("(no connection)");
        c.send_raw(test::WsClient::upgrade_request(9876, t));
        auto head = c.read_head();
        return head ? head->substr(0, 12) : std::string("(no answer)");
    };
    EXPECT_EQ(status_for(token), "HTTP/1.1 403");
    EXPECT_EQ(status_for(token2), "HTTP/1.1 101");

    // The switch is remembered: after a restart the feed is up again with the same address.
    const auto on_disk = [&] { return test::slurp(box.app_dir() / "settings.json").find(token2) != std::string::npos; };
    for (int i = 0; i < 100 && !on_disk(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(on_disk());
    program.kill_group();
    (void)program.wait_for(10s);
    start_program();
    ASSERT_TRUE(wait_status([](const Json& s) { return s["running"] == true; }, 60s)) << feed_status();
    EXPECT_EQ(feed_status()["url"], url2);
    EXPECT_EQ(status_for(token2), "HTTP/1.1 101");

    // Switched off again: the port closes.
    ASSERT_TRUE(call("settings", "set_overlay_feed", Json{{"enabled", false}}));
    test::WsClient late;
    EXPECT_FALSE(late.connect_to(9876));
    EXPECT_EQ(feed_status()["enabled"], false);
}

}  // namespace
