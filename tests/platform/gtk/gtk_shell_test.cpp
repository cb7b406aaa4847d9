// The graphical shell in the real web engine under a private X server: pages served
// through the app's scheme with their content security policy, page calls answered
// once through the IPC handler, events reaching pages, the page bridge beside the
// windows, and the window properties as X sees them.
#include <algorithm>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <openssl/evp.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/gtk_shell.h"
#include "platform/linux/local_socket.h"
#include "platform/process.h"
#include "platform/private_x.h"
#include "run_until.h"
#include "support/files.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;

std::string sha256_source(const std::string& text) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

constexpr std::string_view kPolicy = "default-src 'self' data:; script-src 'self'; style-src 'self' 'unsafe-inline'";

class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.start("1280x1024x24"));
        dir = test::fresh_dir("gtkshell");
        ::setenv("DISPLAY", x.display.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        GtkShellOptions options;
        options.serve_page = [this](std::string_view path) {
            std::lock_guard lock(mu);
            PageResponse r;
            auto it = files.find(std::string(path));
            if (it == files.end()) {
                r.status = 404;
                r.mime_type = "text/plain";
                r.body = "missing";
                return r;
            }
            r.body = it->second;
            r.mime_type = path.ends_with(".js") ? "text/javascript" : "text/html";
            if (r.mime_type == "text/html") r.headers.emplace_back("Content-Security-Policy", policy);
            return r;
        };
        options.max_message_bytes = max_message_bytes;
        options.own_web_process = {"own"};
        auto made = GtkShell::create(std::move(options));
        ASSERT_TRUE(made) << made.error().message;
        shell = std::move(*made);
        shell->set_ipc_handler([this](IpcCall call) { return handle(std::move(call)); });
        shell->set_window_event_handler([this](const WindowEvent& e) {
            std::lock_guard lock(mu);
            if (e.kind == WindowEvent::Kind::PageLoaded) ++loaded[e.label];
            if (e.kind == WindowEvent::Kind::PageEnded) {
                ended.push_back(e.label);
                if (reload_ended) (void)shell->navigate(e.label, shell->window(e.label)->options.url);
            }
        });
    }
    void TearDown() override {
        shell.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The test's commands: "report" records its arguments, "echo" answers them, "hold"
    // keeps the call for the test to answer, "fail" refuses; others are unknown.
    bool handle(IpcCall call) {
        std::lock_guard lock(mu);
        if (call.command == "report") {
            reports.emplace_back(call.window, call.args);
            call.reply(Json(nullptr));
        } else if (call.command == "plugin:shell|open") {
            opened.emplace_back(call.window, call.args.value("path", ""));
            call.reply(Json(nullptr));
        } else if (call.command == "echo") {
            call.reply(Json{{"window", call.window}, {"args", call.args}});
        } else if (call.command == "hold") {
            held.push_back(std::move(call));
        } else if (call.command == "fail") {
            call.reply(fail_text("it went wrong"));
        } else if (call.command == "reverse") {
            // A raw body answered with its bytes in reverse order, as raw bytes.
            if (!call.args.is_binary()) {
                call.reply(fail_text("expected a raw body"));
            } else {
                auto bytes = call.args.get_binary();
                std::reverse(bytes.begin(), bytes.end());
                call.reply(Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end())));
            }
        } else {
            return false;
        }
        return true;
    }

    void serve(const std::string& path, const std::string& body) {
        std::lock_guard lock(mu);
        files[path] = body;
    }
    // A page whose only script is `script` (served as /<name>.js).
    void serve_script_page(const std::string& name, const std::string& script) {
        serve("/" + name + ".html", "<!doctype html><html><body><p>" + name + "</p><script src=\"/" + name +
                                        ".js\"></script></body></html>");
        serve("/" + name + ".js", script);
    }

    WindowOptions window(const std::string& label, const std::string& url) {
        WindowOptions o;
        o.label = label;
        o.url = url;
        o.title = "Test " + label;
        o.width = 400;
        o.height = 300;
        return o;
    }

    // Runs the event loop until `done` holds (checked on the UI thread) or the time is up.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
        return platform::test_support::run_shell_until(*shell, done, timeout);
    }

    std::vector<Json> reports_named(const std::string& key) {
        std::lock_guard lock(mu);
        std::vector<Json> out;
        for (auto& [w, a] : reports) {
            if (a.contains(key)) out.push_back(a);
        }
        return out;
    }
    std::size_t report_count() {
        std::lock_guard lock(mu);
        return reports.size();
    }

    std::vector<std::pair<std::string, std::string>> opened;  // "plugin:shell|open": window, path
    test_support::PrivateX x;
    std::filesystem::path dir;
    std::unique_ptr<GtkShell> shell;
    std::mutex mu;
    std::map<std::string, std::string> files;
    std::string policy{kPolicy};
    std::size_t max_message_bytes = 8192;
    std::vector<std::pair<std::string, Json>> reports;
    std::vector<IpcCall> held;
    std::map<std::string, int> loaded;
    std::vector<std::string> ended;  // the windows whose page's process ended, in order
    bool reload_ended = false;       // such a page loads again, as the program does
};

// The engine's web processes below this test's process.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream kids(task.path() / "children");
        for (pid_t k; kids >> k;) {
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(k) + "/comm"), name);
            if (name.starts_with("WebKitWebProces")) out.push_back(k);
        }
    }
    return out;
}

TEST_F(GtkShellTest, PageCallsAreAnsweredWithTheBridgeTextsAndEventsReachThePage) {
    serve_script_page("calls", R"JS(
      const v = window.__VELKARO__;
      const settle = (p) => p.then((ok) => ({ ok }), (error) => ({ error }));
      v.listen('ping', (e) => v.invoke('report', { ping: e.payload, event: e.event }));
      (async () => {
        const results = {
          echo: await settle(v.invoke('echo', { n: 1, text: 'ü' })),
          fail: await settle(v.invoke('fail', {})),
          unknown: await settle(v.invoke('no_such_command')),
          badArgs: await settle(v.invoke('echo', 5)),
          label: v.label,
          frozen: (() => { try { window.__VELKARO__ = null; } catch (e) {} return window.__VELKARO__ === v; })(),
        };
        await v.invoke('report', { results });
      })();
    )JS");
    ASSERT_TRUE(shell->create_window(window("main", "calls.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("results").empty(); }));
    const Json results = reports_named("results").front()["results"];
    EXPECT_EQ(results["echo"], (Json{{"ok", {{"window", "main"}, {"args", {{"n", 1}, {"text", "ü"}}}}}}));
    EXPECT_EQ(results["fail"], (Json{{"error", "it went wrong"}}));
    EXPECT_EQ(results["unknown"], (Json{{"error", "Command no_such_command not found"}}));
    EXPECT_EQ(results["badArgs"], (Json{{"error", "\"args\" must be a JSON object"}}));
    EXPECT_EQ(results["label"], "main");
    EXPECT_EQ(results["frozen"], true);

    // A script run by the shell answers its value.
    Result<Json> text = fail_text("not run");
    shell->evaluate_page_script("main", "document.querySelector('p').textContent", [&](Result<Json> r) { text = r; });
    ASSERT_TRUE(run_until([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "calls");

    // An event to the window, one to all windows, one to a window that does not exist.
    EXPECT_TRUE(shell->emit(std::string("main"), "ping", Json{{"to", "main"}}));
    EXPECT_TRUE(shell->emit(std::nullopt, "ping", Json("all")));
    EXPECT_FALSE(shell->emit(std::string("nowhere"), "ping", Json(1)));
    ASSERT_TRUE(run_until([&] { return reports_named("ping").size() >= 2; }));
    auto pings = reports_named("ping");
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0]["ping"], (Json{{"to", "main"}}));
    EXPECT_EQ(pings[1]["ping"], "all");
    EXPECT_EQ(pings[0]["event"], "ping");
}

TEST_F(GtkShellTest, BytesTravelAsARawBodyAndARawReplyComesBackAsBytes) {
    serve_script_page("bytes", R"JS(
      const v = window.__VELKARO__;
      (async () => {
        const small = await v.invoke('reverse', new Uint8Array([1, 2, 3, 250]));
        const big = new Uint8Array(5000).map((_, i) => (i * 7) & 255);
        const back = await v.invoke('reverse', big.buffer);
        let same = back.length === big.length;
        for (let i = 0; same && i < big.length; i++) same = back[i] === big[big.length - 1 - i];
        const json = await v.invoke('reverse', { not: 'bytes' }).then(() => 'answered', (e) => e);
        await v.invoke('report', { bytes: { small: Array.from(small), isBytes: small instanceof Uint8Array, same, json } });
      })().catch((e) => v.invoke('report', { bytes: { failed: String(e && e.message ? e.message : e) } }));
    )JS");
    ASSERT_TRUE(shell->create_window(window("main", "bytes.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("bytes").empty(); }));
    const Json r = reports_named("bytes").front()["bytes"];
    ASSERT_FALSE(r.contains("failed")) << r.dump();
    EXPECT_EQ(r["small"], (Json{250, 3, 2, 1}));
    EXPECT_EQ(r["isBytes"], true);
    EXPECT_EQ(r["same"], true);
    EXPECT_EQ(r["json"], "expected a raw body");
}

TEST_F(GtkShellTest, TheEngineEnforcesThePolicyHashedInlineScriptsRunOthersAreBlocked) {
    const std::string hashed = "window.__VELKARO__.invoke('report', { inline: 'hashed' });";
    const std::string unhashed = "window.__VELKARO__.invoke('report', { inline: 'unhashed' });";
    policy = std::string(kPolicy) + " " + sha256_source(hashed);
    policy.replace(policy.find("script-src 'self'"), 17, "script-src 'self' " + sha256_source(hashed));
    serve("/csp.html", "<!doctype html><html><body><script>" + hashed + "</script><script>" + unhashed +
                           "</script><script src=\"/late.js\"></script></body></html>");
    // Runs after both inline scripts; eval is refused as well.
    serve("/late.js",
          "let evaluated = 'no'; try { eval('evaluated = \"yes\"'); } catch (e) {}\n"
          "setTimeout(() => window.__VELKARO__.invoke('report', { done: true, evaluated }), 100);");
    serve("/missing-policy.html", "<!doctype html><html><body><script>" + unhashed + "</script></body></html>");
    ASSERT_TRUE(shell->create_window(window("csp", "csp.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("done").empty(); }));
    auto inline_runs = reports_named("inline");
    ASSERT_EQ(inline_runs.size(), 1u);
    EXPECT_EQ(inline_runs[0]["inline"], "hashed");
    EXPECT_EQ(reports_named("done")[0]["evaluated"], "no");
}

TEST_F(GtkShellTest, UnknownPathsGetTheServersStatusAndPagesCannotLeaveTheAppScheme) {
    serve_script_page("nav", R"JS(
      (async () => {
        const missing = await fetch('/nope.js').then((r) => r.status, (e) => 'failed: ' + e);
        await window.__VELKARO__.invoke('report', { missing });
        // A page trying to navigate away stays where it is.
        setTimeout(() => { location.href = 'https://example.invalid/'; }, 10);
        setTimeout(() => window.__VELKARO__.invoke('report', { stayed: location.protocol }), 500);
      })();
    )JS");
    ASSERT_TRUE(shell->create_window(window("nav", "nav.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("stayed").empty(); }));
    EXPECT_EQ(reports_named("missing")[0]["missing"], 404);
    EXPECT_EQ(reports_named("stayed")[0]["stayed"], "velkaro:");
}

// Links clicked with the pointer: one that opens a new window on a web address goes to the
// system's opener as the window's own call; one to the app's pages in a new window and one
// that would take the window itself elsewhere open nothing.
TEST_F(GtkShellTest, ALinkClickedToANewWindowGoesToTheSystemsOpener) {
    serve_script_page("links", R"JS(
      const rows = [
        ['https://example.org/docs?x=1', '_blank'],
        ['velkaro://localhost/other.html', '_blank'],
        ['https://example.org/here', ''],
      ];
      document.body.style.margin = '0';
      document.querySelector('p').remove();
      for (const [href, target] of rows) {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = href;
        a.style.cssText = 'display:block;height:100px;margin:0';
        document.body.appendChild(a);
      }
      window.__VELKARO__.invoke('report', { up: true });
    )JS");
    WindowOptions o = window("links", "links.html");
    o.x = 0;
    o.y = 0;
    o.decorations = false;
    ASSERT_TRUE(shell->create_window(o));
    ASSERT_TRUE(run_until([&] { return !reports_named("up").empty(); }));

    // The links are 100 px high from the top of the window, which sits at the screen's corner.
    std::atomic<bool> clicked{false};
    std::thread pointer([&] {
        std::this_thread::sleep_for(300ms);
        for (int y : {50, 150, 250}) {
            const std::string cmd = "DISPLAY=" + x.display + " xdotool mousemove 60 " + std::to_string(y) + " click 1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::this_thread::sleep_for(300ms);
        }
        clicked = true;
    });
    std::optional<std::chrono::steady_clock::time_point> done_at;
    const auto after = [&] {
        if (!clicked) return false;
        if (!done_at) done_at = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - *done_at > 1500ms;
    };
    run_until(after, 30s);
    pointer.join();
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "links");
    EXPECT_EQ(opened[0].second, "https://example.org/docs?x=1");
}

TEST_F(GtkShellTest, ACallIsAnsweredOnceEvenWhenItsWindowClosesFirst) {
    serve_script_page("hold", R"JS(
      window.__VELKARO__.invoke('hold', {}).then((v) => window.__VELKARO__.invoke('report', { late: v }));
      window.__VELKARO__.invoke('report', { started: true });
    )JS");
    ASSERT_TRUE(shell->create_window(window("first", "hold.html")));
    ASSERT_TRUE(shell->create_window(window("second", "hold.html")));
    ASSERT_TRUE(run_until([&] {
        std::lock_guard lock(mu);
        return held.size() == 2;
    }));
    ASSERT_TRUE(shell->destroy_window("first"));
    std::vector<IpcCall> calls;
    {
        std::lock_guard lock(mu);
        calls.swap(held);
    }
    // Answered from another thread after the window went; a second answer is ignored.
    std::thread([&] {
        for (auto& c : calls) {
            c.reply(Json("answer"));
            c.reply(Json("again"));
        }
    }).join();
    ASSERT_TRUE(run_until([&] { return !reports_named("late").empty(); }));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run_until([] { return true; }));
    auto late = reports_named("late");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0]["late"], "answer");
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"second"});

    // A call that the handler drops unanswered still gets an answer.
    bool answered = false;
    std::string text;
    {
        IpcCall dropped;
        shell->set_ipc_handler([&](IpcCall call) {
            dropped = std::move(call);
            return true;
        });
        shell->evaluate_page_script("second",
                                    "window.__VELKARO__.invoke('anything').catch((e) => "
                                    "window.__VELKARO__.invoke('report', { dropped: e })); 1",
                                    [](Result<Json>) {});
        ASSERT_TRUE(run_until([&] { return !dropped.command.empty(); }));
        shell->set_ipc_handler([this](IpcCall call) { return handle(std::move(call)); });
    }
    ASSERT_TRUE(run_until([&] { return !reports_named("dropped").empty(); }));
    EXPECT_EQ(reports_named("dropped")[0]["dropped"], "command anything ended without a reply");
    (void)answered;
    (void)text;
}

TEST_F(GtkShellTest, ThePageBridgeWorksBesideTheWindows) {
    serve_script_page("bridge", R"JS(
      window.__VELKARO__.listen('shared', (e) => window.__VELKARO__.invoke('report', { shared: e.payload }));
      window.__VELKARO__.invoke('report', { ready: true });
    )JS");
    ASSERT_TRUE(shell->create_window(window("settings", "bridge.html")));
    auto served = shell->start_page_bridge(dir / "run" / "velkaro" / "pages.sock");
    ASSERT_TRUE(served) << served.error().message;
    ASSERT_TRUE(run_until([&] { return !reports_named("ready").empty(); }));

    auto fd = detail::connect_local(*served);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(detail::write_all(fd->get(), "{\"page\":\"settings\"}\n{\"id\":7,\"cmd\":\"echo\",\"args\":{\"a\":1}}\n"));
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::count(got.begin(), got.end(), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd->get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            auto n = ::read(fd->get(), buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    ASSERT_TRUE(run_until([&] { return got.find('\n') != std::string::npos; }));
    EXPECT_TRUE(shell->emit(std::string("settings"), "shared", Json("both")));
    ASSERT_TRUE(run_until([&] { return !reports_named("shared").empty(); }));
    reader.join();
    EXPECT_EQ(got,
              "{\"id\":7,\"ok\":{\"window\":\"settings\",\"args\":{\"a\":1}}}\n"
              "{\"event\":\"shared\",\"payload\":\"both\"}\n");
    EXPECT_EQ(reports_named("shared")[0]["shared"], "both");
}

// The windows not named in own_web_process share one web process, each page with its own
// bridge; the one named has its own. A process that ends tells every page in it, and each
// loads again with its bridge.
TEST_F(GtkShellTest, SmallPagesShareOneWebProcessAndAllOfThemComeBackWhenItEnds) {
    serve_script_page("who", "window.__VELKARO__.invoke('report', { who: window.__VELKARO__.label });");
    const std::vector<std::string> labels = {"home", "hud", "own"};
    for (const auto& label : labels) ASSERT_TRUE(shell->create_window(window(label, "who.html")));
    auto who = [&] {
        std::lock_guard lock(mu);
        std::multiset<std::string> seen;
        for (auto& [w, a] : reports) {
            if (a.contains("who")) {
                EXPECT_EQ(a["who"], w);  // each page calls through its own window's bridge
                seen.insert(w);
            }
        }
        return seen;
    };
    ASSERT_TRUE(run_until([&] { return who().size() == 3; }));
    const auto processes = web_processes();
    ASSERT_EQ(processes.size(), 2u);

    reload_ended = true;
    std::set<std::set<std::string>> groups;
    for (pid_t pid : processes) {
        const std::size_t before = ended.size();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(run_until([&] { return ended.size() > before; }));
        (void)run_until([] { return false; }, 2s);  // the other pages of that process
        groups.insert(std::set<std::string>(ended.begin() + static_cast<std::ptrdiff_t>(before), ended.end()));
    }
    EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"home", "hud"}, {"own"}}));
    ASSERT_TRUE(run_until([&] { return who().size() == 6; }));
    EXPECT_EQ(who(), (std::multiset<std::string>{"home", "home", "hud", "hud", "own", "own"}));
}

// The pages draw in software; the program's own process loads no GL driver for them (a
// GL driver brings Mesa's LLVM along, some 40 MB of a recording's memory), while a page
// still draws on a canvas and reads its pixels back.
TEST_F(GtkShellTest, APageDrawsWithNoGlDriverInTheProgramsProcess) {
    serve_script_page("canvas", R"JS(
      const c = document.createElement('canvas');
      c.width = 64; c.height = 64;
      document.body.appendChild(c);
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(200, 40, 10)';
      g.fillRect(0, 0, 64, 64);
      window.__VELKARO__.invoke('report', { pixel: Array.from(g.getImageData(10, 10, 1, 1).data) });
    )JS");
    ASSERT_TRUE(shell->create_window(window("main", "canvas.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("pixel").empty(); }));
    EXPECT_EQ(reports_named("pixel").front()["pixel"], (Json{200, 40, 10, 255}));
    (void)run_until([] { return false; }, 1s);  // the window drawn on the screen once more

    std::ifstream maps("/proc/self/maps");
    std::set<std::string> gl;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libLLVM") != std::string::npos || line.find("_dri.so") != std::string::npos)
            gl.insert(line.substr(line.find('/')));
    }
    EXPECT_TRUE(gl.empty()) << *gl.begin();
}

// A variable's value in a list of environment entries, each ended by `end` (nullopt: unset).
std::optional<std::string> variable_in(std::istream&& entries, char end, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (std::string entry; std::getline(entries, entry, end);)
        if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> variable_of(const std::string& pid, std::string_view name) {
    return variable_in(std::ifstream("/proc/" + pid + "/environ", std::ios::binary), '\0', name);
}

// The web engine's processes hold at most two malloc arenas (each thread's arena keeps
// memory it freed), unless the person chose a number; the children the program starts
// itself (encoders with many threads) keep glibc's own choice.
TEST_F(GtkShellTest, TheWebProcessesStartWithTwoMallocArenasTheProgramsChildrenWithTheirOwn) {
    const auto persons = variable_of("self", "MALLOC_ARENA_MAX");  // as this process started
    serve_script_page("who", "window.__VELKARO__.invoke('report', { who: window.__VELKARO__.label });");
    ASSERT_TRUE(shell->create_window(window("home", "who.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("who").empty(); }));
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) EXPECT_EQ(variable_of(std::to_string(pid), "MALLOC_ARENA_MAX"), persons.value_or("2"));

    auto child = run_to_completion(Command("env"), WaitOptions::within(10s));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    EXPECT_EQ(variable_in(std::istringstream(child->stdout_bytes), '\n', "MALLOC_ARENA_MAX"), persons);
}

// An X error of a request nobody trapped, read while GDK holds one of its own error traps
// (a window another client destroyed, drawn once more before GTK hears of its end): GDK
// takes it for a fault of the program and ends the process. The shell lives on, a page
// still answers, and GDK's traps still see the errors of their own requests.
TEST_F(GtkShellTest, AnUntrappedXErrorReadInsideAGdkTrapDoesNotEndTheProgram) {
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_TRUE(display != nullptr && GDK_IS_X11_DISPLAY(display));
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    // A drawable that does not exist: an ID of this client's that names nothing yet.
    const XID nothing = XAllocID(dpy);
    XCreatePixmap(dpy, nothing, 8, 8, 24);  // BadDrawable, not waited for
    gdk_x11_display_error_trap_push(display);
    XMapWindow(dpy, nothing);  // BadWindow, the trap's own
    EXPECT_EQ(gdk_x11_display_error_trap_pop(display), BadWindow);

    serve_script_page("after", "window.__VELKARO__.invoke('report', { alive: true });");
    ASSERT_TRUE(shell->create_window(window("after", "after.html")));
    EXPECT_TRUE(run_until([&] { return !reports_named("alive").empty(); }));
}

TEST_F(GtkShellTest, WindowsHaveTheirSizeTitleAndClickThroughAsX11SeesThem) {
    serve_script_page("plain", "window.__VELKARO__.invoke('report', { up: window.__VELKARO__.label });");
    WindowOptions settings = window("settings", "plain.html");
    settings.title = "Velkaro Pro";
    settings.width = 780;
    settings.height = 800;
    settings.min_width = 540;
    settings.min_height = 600;
    settings.center = true;
    WindowOptions overlay = window("vfx", "plain.html");
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    overlay.ignore_cursor_events = true;
    overlay.x = 10;
    overlay.y = 20;
    WindowOptions hidden = window("background", "plain.html");
    hidden.visible = false;
    ASSERT_TRUE(shell->create_window(settings));
    ASSERT_TRUE(shell->create_window(overlay));
    ASSERT_TRUE(shell->create_window(hidden));
    EXPECT_FALSE(shell->create_window(settings)) << "labels are unique";
    ASSERT_TRUE(run_until([&] { return reports_named("up").size() == 3; }));

    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    auto attributes = [&](const std::string& label) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, shell->native_window_id(label), &a);
        return a;
    };
    const auto main_attr = attributes("settings");
    EXPECT_EQ(main_attr.width, 780);
    EXPECT_EQ(main_attr.height, 800);
    EXPECT_EQ(main_attr.map_state, IsViewable);
    XTextProperty name{};
    ASSERT_NE(XGetWMName(d, shell->native_window_id("settings"), &name), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value)), "Velkaro Pro");
    XFree(name.value);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, shell->native_window_id("settings"), &hints, &supplied);
    EXPECT_EQ(hints.min_width, 540);
    EXPECT_EQ(hints.min_height, 600);
    EXPECT_EQ(attributes("background").map_state, IsUnmapped);
    // No compositor runs here: a see-through window takes the screen's own visual, so what
    // its shape newly shows is the desktop's pixels, never black (an alpha visual waits for
    // a compositor that never comes).
    EXPECT_EQ(attributes("vfx").depth, DefaultDepth(d, DefaultScreen(d))) << "see-through windows without a compositor";

    auto input_rectangles = [&](const std::string& label) {
        int count = 0, ordering = 0;
        XRectangle* r = XShapeGetRectangles(d, shell->native_window_id(label), ShapeInput, &count, &ordering);
        if (r) XFree(r);
        return count;
    };
    EXPECT_EQ(input_rectangles("vfx"), 0) << "click-through windows take no pointer input";
    auto bounding_rectangles = [&](const std::string& label) {
        int count = 0, ordering = 0;
        XRectangle* r = XShapeGetRectangles(d, shell->native_window_id(label), ShapeBounding, &count, &ordering);
        if (r) XFree(r);
        return count;
    };
    EXPECT_EQ(bounding_rectangles("vfx"), 0) << "without a compositor a click-through overlay hides nothing";
    EXPECT_GT(bounding_rectangles("settings"), 0);
    EXPECT_GT(input_rectangles("settings"), 0);
    ASSERT_TRUE(shell->set_ignore_cursor_events("vfx", false));
    EXPECT_TRUE(run_until([&] {
        XSync(d, False);
        return input_rectangles("vfx") > 0 && bounding_rectangles("vfx") > 0;
    }, 10s)) << "input " << input_rectangles("vfx") << ", bounding " << bounding_rectangles("vfx");
    XCloseDisplay(d);

    auto state = shell->window("settings");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(state->width, 780);
    EXPECT_TRUE(shell->window("vfx")->always_on_top);
    EXPECT_FALSE(shell->window("background")->visible);
}

TEST_F(GtkShellTest, ATaskbarEntryTakenAwayWhileHiddenStaysAwayWhenShown) {
    serve_script_page("plain", "window.__VELKARO__.invoke('report', { up: window.__VELKARO__.label });");
    WindowOptions o = window("daily", "plain.html");
    o.visible = false;
    ASSERT_TRUE(shell->create_window(o));
    EXPECT_FALSE(shell->window("daily")->skip_taskbar);
    ASSERT_TRUE(shell->set_skip_taskbar("daily", true));
    ASSERT_TRUE(shell->show_window("daily"));
    EXPECT_TRUE(shell->window("daily")->skip_taskbar);
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
    auto has_skip = [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, shell->native_window_id("daily"), state, 0, 64, False, XA_ATOM, &type, &format, &n,
                               &after, &data) == Success &&
            data) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == skip;
            XFree(data);
        }
        return found;
    };
    EXPECT_TRUE(run_until([&] { return has_skip(); }, 10s)) << "the window manager hint names no taskbar entry";
    XCloseDisplay(d);
}

TEST_F(GtkShellTest, OversizedAndMalformedMessagesAreRefusedWithoutReachingTheHandler) {
    serve_script_page("raw", R"JS(
      const h = window.webkit.messageHandlers.velkaro;
      const settle = (p) => p.then((line) => JSON.parse(line), (e) => ({ rejected: String(e) }));
      (async () => {
        const out = {
          notText: await settle(h.postMessage({ id: 1, cmd: 'echo' })),
          badJson: await settle(h.postMessage('{"id":1,"cmd":"echo",}')),
          noId: await settle(h.postMessage('{"cmd":"echo"}')),
          noCmd: await settle(h.postMessage('{"id":2}')),
          deep: await settle(h.postMessage('{"id":4,"cmd":"echo","args":{"a":' + '['.repeat(600) + ']'.repeat(600) + '}}')),
          huge: await settle(h.postMessage('{"id":3,"cmd":"echo","args":{"s":"' + 'x'.repeat(9000) + '"}}')),
        };
        await window.__VELKARO__.invoke('report', { raw: out });
      })();
    )JS");
    ASSERT_TRUE(shell->create_window(window("raw", "raw.html")));
    ASSERT_TRUE(run_until([&] { return !reports_named("raw").empty(); }));
    const Json out = reports_named("raw")[0]["raw"];
    EXPECT_EQ(out["notText"], (Json{{"error", "a request must be a JSON text"}}));
    EXPECT_TRUE(out["badJson"]["error"].get<std::string>().starts_with("bad request line: ")) << out["badJson"];
    EXPECT_EQ(out["noId"], (Json{{"error", "a request needs an \"id\" (integer or string)"}}));
    EXPECT_EQ(out["noCmd"], (Json{{"id", 2}, {"error", "a request needs a command name in \"cmd\""}}));
    EXPECT_EQ(out["deep"]["id"], 4) << out["deep"];
    EXPECT_TRUE(out["deep"]["error"].get<std::string>().starts_with("bad request line: ")) << out["deep"];
    EXPECT_EQ(out["huge"], (Json{{"error", "request line longer than 8192 bytes"}}));
    EXPECT_EQ(report_count(), 1u) << "only the final report reached the handler";
}

}  // namespace
}  // namespace velkaro::platform
