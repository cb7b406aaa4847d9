// The program's own pages in the real web engine, without the program behind them: each
// page loads its entry script without an error, and every other module loads too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "app/page_server.h"
#include "config/embedded_pages.h"
#include "platform/gtk_shell.h"
#include "platform/private_x.h"
#include "test_support.h"

using namespace velkaro;
using namespace std::chrono_literals;

namespace {

struct PageCase {
    std::string label, url, entry;
};

TEST(PagesInTheEngine, EveryPageStartsAndEveryModuleLoads) {
    // What the callbacks write lives longer than the shell.
    std::mutex mu;
    std::map<std::string, Json> results;

    platform::test_support::PrivateX x;
    ASSERT_TRUE(x.start("1280x800x24"));
    const auto dir = test::fresh_dir("pages");
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    static const config::PageStore pages(config::embedded_pages());
    platform::GtkShellOptions options;
    options.serve_page = [](std::string_view path) { return app::serve_embedded_page(pages, path); };
    auto made = platform::GtkShell::create(std::move(options));
    ASSERT_TRUE(made) << made.error().message;
    auto& shell = **made;
    shell.set_ipc_handler([](platform::IpcCall) { return false; });  // no program: every command unknown

    const std::vector<PageCase> cases = {
        {"settings", "index.html#/settings", "/assets/app.js"},
        {"zoom-export", "index.html#/zoom-export", "/assets/app.js"},
        {"record-hud", "record-hud.html", "/assets/hud.js"},
        {"region-selector", "region-select.html", "/assets/region.js"},
        {"pin-1", "pin.html", "/assets/pin-page.js"},
        {"scene-eval", "scene-eval.html", "/assets/scene-eval.js"},
        {"headless-export", "headless.html", "/assets/headless.js"},
    };
    std::set<std::string> entries;
    for (const auto& c : cases) entries.insert(c.entry);
    Json modules = Json::array();
    for (const auto& [key, body] : pages.list_pages()) {
        if (key.ends_with(".js") && !entries.contains(std::string(key))) modules.push_back(std::string(key));
    }
    for (const auto& c : cases) {
        platform::WindowOptions o;
        o.label = c.label;
        o.url = c.url;
        o.visible = c.label == "settings";
        ASSERT_TRUE(shell.create_window(o));
    }

    // The page's uncaught errors so far, then each module imported (a syntax or link
    // error names the module).
    auto probe = [&](const PageCase& c) {
        Json list = Json::array({c.entry});
        if (c.label == "settings") list.insert(list.end(), modules.begin(), modules.end());
        return "window.__loaded = null; Promise.all(" + list.dump() +
               ".map((m) => import(m).then(() => null, (e) => m + ': ' + e))).then((r) => { "
               "window.__loaded = window.__VELKARO__.errors.concat(r.filter(Boolean)); }); 1";
    };
    std::atomic<bool> stop{false};
    std::map<std::string, bool> asked;  // under mu
    std::thread driver([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            std::size_t finished = 0;
            for (const auto& c : cases) {
                {
                    std::lock_guard lock(mu);
                    if (results.contains(c.label)) {
                        ++finished;
                        continue;
                    }
                }
                bool was_asked = false;
                {
                    std::lock_guard lock(mu);
                    was_asked = asked[c.label];
                }
                if (!was_asked) {
                    shell.evaluate_page_script(c.label, "document.readyState === 'complete' && !!window.__VELKARO__",
                                               [&shell, &asked, &mu, c, script = probe(c)](Result<Json> r) {
                                                   if (!r || *r != true) return;
                                                   {
                                                       std::lock_guard lock(mu);
                                                       if (asked[c.label]) return;
                                                       asked[c.label] = true;
                                                   }
                                                   shell.evaluate_page_script(c.label, script, [](Result<Json>) {});
                                               });
                    continue;
                }
                shell.evaluate_page_script(c.label, "window.__loaded", [&, label = c.label](Result<Json> r) {
                    if (r && r->is_array()) {
                        std::lock_guard lock(mu);
                        results[label] = *r;
                    }
                });
            }
            if (finished == cases.size()) break;
        }
        shell.request_exit(0);
    });
    shell.run_event_loop();
    stop.store(true);
    driver.join();
    made->reset();

    std::lock_guard lock(mu);
    for (const auto& c : cases) {
        ASSERT_TRUE(results.contains(c.label)) << c.label << " did not finish loading";
        EXPECT_EQ(results[c.label], Json::array()) << c.label << ": " << results[c.label].dump(2);
    }
}

}  // namespace
