// The page bridge: the socket protocol, its error lines, events, security of the socket
// folder and peers, and the velkaro-page client program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/headless_shell.h"
#include "platform/linux/local_socket.h"
#include "platform/linux/page_bridge.h"
#include "child_exit.h"
#include "support/files.h"
#include "temp_dir.h"

namespace velkaro::platform {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using velkaro::test::slurp;
using detail::Fd;
using test_support::wait_exit;

// A page-side connection.
struct Page {
    Fd fd;
    std::string buf;

    static Page connect(const std::filesystem::path& socket) {
        auto fd = detail::connect_local(socket);
        EXPECT_TRUE(fd) << (fd ? "" : fd.error().message);
        return Page{fd ? std::move(*fd) : Fd{}, {}};
    }
    void send(const std::string& line) { ASSERT_TRUE(detail::write_all(fd.get(), line + "\n")); }
    // The next line as JSON; null when the connection closed or nothing came in time.
    Json next(std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buf.find('\n'); nl != std::string::npos) {
                auto line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                auto j = parse_json(line);
                EXPECT_TRUE(j) << line;
                return j ? *j : Json();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Json();
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
            if (n <= 0) return Json();
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool closed_by_server(std::chrono::milliseconds timeout = 5s) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char c;
        return ::read(fd.get(), &c, 1) == 0;
    }
};

// A headless shell with a running loop, a few windows, a test command set and the bridge.
struct Fixture {
    Fixture() {
        shell.set_ipc_handler([this](IpcCall c) {
            if (c.command == "echo") {
                c.reply(Json{{"window", c.window}, {"args", c.args}});
            } else if (c.command == "fail") {
                c.reply(fail_text("bad thing"));
            } else if (c.command == "slow") {
                // An asynchronous command: answered later from another thread.
                int ms = c.args.value("ms", 300);
                std::thread([c, ms] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    c.reply(Json("slow done"));
                }).detach();
            } else if (c.command == "reply_then_close") {
                c.reply(Json("bye"));
                (void)shell.destroy_window(c.window);  // the page closes after its reply
            } else if (c.command == "close_then_reply") {
                (void)shell.destroy_window(c.window);  // the page is gone before the reply
                c.reply(Json("lost"));
            } else if (c.command == "emit") {
                std::optional<std::string> target;
                if (c.args.contains("to")) target = c.args["to"].get<std::string>();
                c.reply(Json(shell.emit(target, c.args["event"].get<std::string>(), c.args["payload"])));
            } else {
                return false;
            }
            return true;
        });
        for (auto label : {"settings", "daily"}) {
            WindowOptions o;
            o.label = label;
            EXPECT_TRUE(shell.create_window(o));
        }
        loop = std::thread([this] { shell.run_event_loop(); });
        socket = dir.path / "run" / "pages.sock";
        auto started = shell.start_page_bridge(socket);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
    }
    ~Fixture() {
        shell.stop_page_bridge();
        shell.request_exit(0);
        loop.join();
    }
    Page attach(const std::string& window) {
        Page p = Page::connect(socket);
        p.send(Json{{"page", window}, {"id", "hello"}}.dump());
        EXPECT_EQ(p.next(), (Json{{"id", "hello"}, {"ok", nullptr}}));
        return p;
    }

    TempDir dir;
    std::filesystem::path socket;
    HeadlessShell shell;
    std::thread loop;
};

TEST(PageBridge, RequestsAreAnsweredByIdEvenOutOfOrder) {
    Fixture f;
    Page p = f.attach("settings");
    p.send(R"({"id":1,"cmd":"slow","args":{"ms":300}})");
    p.send(R"({"id":2,"cmd":"echo","args":{"x":[1,2]}})");
    p.send(R"({"id":"three","cmd":"fail"})");
    p.send(R"({"id":4,"cmd":"missing_cmd","args":null})");
    EXPECT_EQ(p.next(), (Json::parse(R"({"id":2,"ok":{"window":"settings","args":{"x":[1,2]}}})")));
    EXPECT_EQ(p.next(), (Json{{"id", "three"}, {"error", "bad thing"}}));
    EXPECT_EQ(p.next(), (Json{{"id", 4}, {"error", "Command missing_cmd not found"}}));
    EXPECT_EQ(p.next(), (Json{{"id", 1}, {"ok", "slow done"}}));
}

// Reply lines: JSON text a command wrote itself keeps its exact number forms; text that
// does not read, or that would break the line, is not sent as it is.
TEST(PageBridge, ReplyLinesOfPrewrittenJsonText) {
    auto text_reply = [](std::string_view text) {
        return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kJsonTextReplySubtype);
    };
    const struct {
        std::string text;
        std::string line;  // empty: an error line
    } cases[] = {
        {R"({"dps":3.0,"share":1e-7,"zone":null,"name":"\u001f\"x\"测试"})",
         R"({"id":7,"ok":{"dps":3.0,"share":1e-7,"zone":null,"name":"\u001f\"x\"测试"}})"},
        {"null", R"({"id":7,"ok":null})"},
        {"[1,\n2.0]", R"({"id":7,"ok":[1,2.0]})"},
        {R"({"a":)", ""},
        {"1 2", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string line = detail::reply_line(Json(7), Result<Json>(text_reply(c.text)));
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line) << c.text;
        } else {
            const Json j = Json::parse(line);
            EXPECT_TRUE(j.contains("error") && !j.contains("ok")) << line;
            EXPECT_TRUE(j["error"].get<std::string>().starts_with("the reply is not valid JSON: ")) << line;
        }
    }
    // A binary value without the subtype stays a byte reply.
    const Json raw = Json::binary(Json::binary_t::container_type{'h', 'i'});
    EXPECT_EQ(detail::reply_line(Json(1), Result<Json>(raw)), R"({"id":1,"bytes":"aGk="})");
}

// A reply larger than any page can take in one message is refused with its size, in
// every form a command may answer (a value, JSON text it wrote, raw bytes).
TEST(PageBridge, AReplyOverTheLimitIsAnErrorLine) {
    const std::string big(detail::kPageReplyMaxBytes, 'x');
    const std::string quoted = "\"" + big + "\"";
    const Json bytes = Json::binary(Json::binary_t::container_type(detail::kPageReplyMaxBytes / 4 * 3 + 3, 'b'));
    const struct {
        const char* name;
        Result<Json> reply;
    } cases[] = {
        {"value", Json(big)},
        {"text", Json::binary(Json::binary_t::container_type(quoted.begin(), quoted.end()), kJsonTextReplySubtype)},
        {"bytes", bytes},
    };
    for (const auto& c : cases) {
        const std::string line = detail::reply_line(Json(3), c.reply);
        ASSERT_LT(line.size(), 1000u) << c.name;
        const Json j = Json::parse(line);
        EXPECT_EQ(j["id"], 3) << c.name;
        ASSERT_TRUE(j.contains("error")) << c.name;
        EXPECT_TRUE(j["error"].get<std::string>().starts_with("TOO_LARGE: the reply is ")) << j["error"];
        EXPECT_NE(j["error"].get<std::string>().find(fmt::format("over the limit of {} bytes", detail::kPageReplyMaxBytes)),
                  std::string::npos);
    }
    // Just under it, a reply goes out whole.
    const std::string fits(detail::kPageReplyMaxBytes - 64, 'x');
    EXPECT_TRUE(Json::parse(detail::reply_line(Json(4), Json(fits))).contains("ok"));
}

TEST(PageBridge, BadLinesGetErrorLinesAndTheConnectionGoesOn) {
    Fixture f;
    Page p = f.attach("settings");
    struct Case {
        std::string line;
        std::string error_part;
        bool has_id;
    };
    const Case cases[] = {
        {"this is not json", "bad request line", false},
        {"[1,2]", "must be a JSON object", false},
        {R"({"cmd":"echo"})", "needs an \"id\"", false},
        {R"({"id":1.5,"cmd":"echo"})", "needs an \"id\"", false},
        {R"({"id":7})", "command name", true},
        {R"({"id":8,"cmd":""})", "command name", true},
        {R"({"id":9,"cmd":"echo","args":[1]})", "\"args\" must be a JSON object", true},
        // A line that does not read is still answered under its id when the id reads.
        {"{\"id\":10,\"cmd\":\"echo\",\"args\":{\"s\":\"\xff\xfe\"}}", "bad request line", true},
        {std::string("{\"id\":12,\"cmd\":\"echo\"}\0garbage", 30), "NUL byte", true},
        {R"({"id":13,"cmd":"echo","args":{"p":)" + std::string(513, '[') + std::string(513, ']') + "}}",
         "request line nested deeper than 512 levels", true},
        {R"({"page":"daily"})", "needs an \"id\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        p.send(c.line);
        Json reply = p.next();
        ASSERT_TRUE(reply.is_object());
        ASSERT_TRUE(reply.contains("error"));
        EXPECT_NE(reply["error"].get<std::string>().find(c.error_part), std::string::npos) << reply.dump();
        EXPECT_EQ(reply.contains("id"), c.has_id);
    }
    p.send(R"({"id":11,"cmd":"echo"})");
    EXPECT_EQ(p.next()["ok"]["window"], "settings");
}

// A request nested 200,000 deep used to end the program (the value was walked
// recursively); now it is answered with an error under its id, and every page goes on.
TEST(PageBridge, DeepRequestsAreRefusedAndEveryPageGoesOn) {
    Fixture f;
    Page p = f.attach("settings");
    Page other = f.attach("daily");
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    p.send(R"({"id":4,"cmd":"echo","args":{"payload":)" + deep + "}}");
    Json reply = p.next(10s);
    EXPECT_EQ(reply["id"], 4);
    EXPECT_EQ(reply["error"], "bad request line: request line nested deeper than 512 levels");
    // The id after the deep value is found too; an unclosed deep value is an error as well.
    p.send(R"({"args":{"payload":)" + deep + R"(},"id":"late","cmd":"echo"})");
    EXPECT_EQ(p.next(10s)["id"], "late");
    p.send(R"({"id":5,"cmd":"echo","args":{"payload":)" + std::string(200000, '{'));
    EXPECT_EQ(p.next(10s)["id"], 5);
    // 512 levels in all still read (and reach the command); 513 do not.
    p.send(R"({"id":6,"cmd":"fail","args":{"p":)" + std::string(510, '[') + std::string(510, ']') + "}}");
    EXPECT_EQ(p.next(), (Json{{"id", 6}, {"error", "bad thing"}}));
    p.send(R"({"id":6,"cmd":"fail","args":{"p":)" + std::string(511, '[') + std::string(511, ']') + "}}");
    EXPECT_EQ(p.next(), (Json{{"id", 6}, {"error", "bad request line: request line nested deeper than 512 levels"}}));
    p.send(R"({"id":7,"cmd":"echo"})");
    EXPECT_EQ(p.next()["ok"]["window"], "settings");
    other.send(R"({"id":8,"cmd":"echo"})");
    EXPECT_EQ(other.next()["ok"]["window"], "daily");
}

// A page that sends without pause, one that stops half-way through a line, and one that
// never reads its replies hold neither the bridge nor the other pages.
TEST(PageBridge, BusyAndStalledPagesDoNotHoldOthers) {
    Fixture f;
    Page stalled = f.attach("settings");
    ASSERT_TRUE(detail::write_all(stalled.fd.get(), R"({"id":1,"cmd":"echo","args":{"x":"half-way)"));  // no end of line
    Page flood = f.attach("settings");
    // Many slow calls at once: the bridge reads on as replies go out, answering all.
    std::string burst;
    for (int i = 0; i < 300; ++i) burst += R"({"id":)" + std::to_string(i) + R"(,"cmd":"slow","args":{"ms":20}})" "\n";
    ASSERT_TRUE(detail::write_all(flood.fd.get(), burst));
    Page quick = f.attach("daily");
    const auto t0 = std::chrono::steady_clock::now();
    quick.send(R"({"id":"q","cmd":"echo"})");
    EXPECT_EQ(quick.next()["id"], "q");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    std::set<int> answered;
    for (int i = 0; i < 300; ++i) {
        Json r = flood.next(10s);
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        answered.insert(r["id"].get<int>());
    }
    EXPECT_EQ(answered.size(), 300u);
    // The stalled page's line completes later and is answered.
    stalled.send("\"}}");
    EXPECT_EQ(stalled.next()["ok"]["args"]["x"], "half-way");
}

// A line over the size limit is refused with the limit's text and the page closed.
TEST(PageBridge, OverlongLinesAreRefused) {
    Fixture f;
    Page p = f.attach("settings");
    Page other = f.attach("settings");
    std::thread writer([fd = p.fd.get()] {
        const std::string chunk(1 << 20, ' ');
        for (int i = 0; i < 130; ++i) {
            if (!detail::write_all(fd, chunk)) return;  // closed by the bridge
        }
    });
    Json reply = p.next(30s);
    writer.join();
    EXPECT_EQ(reply["error"], "request line longer than 134217728 bytes");
    EXPECT_TRUE(p.closed_by_server());
    other.send(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(other.next()["ok"]["window"], "settings");
}

// Many pages each sending a line under the limit of one: the bridge holds no more for
// them together than its one bound, turning away the largest holders, and serves on.
TEST(PageBridge, UnfinishedLinesOfManyPagesShareOneBound) {
    Fixture f;
    constexpr int kPages = 6;
    constexpr std::size_t kLine = 100u << 20;  // under the 128 MB of one line
    std::vector<Page> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(f.attach("settings"));
    std::vector<std::thread> writers;
    for (auto& p : pages) {
        writers.emplace_back([fd = p.fd.get()] {
            const std::string chunk(1 << 20, ' ');
            for (std::size_t sent = 0; sent < kLine; sent += chunk.size())
                if (!detail::write_all(fd, chunk)) return;  // turned away
        });
    }
    for (auto& w : writers) w.join();
    int turned_away = 0;
    for (auto& p : pages) {
        Json said = p.next(2s);
        if (said.is_null()) continue;  // still held, waiting for its line's end
        EXPECT_NE(said.value("error", "").find("the page bridge holds over 268435456 bytes of unfinished requests"), std::string::npos)
            << said.dump();
        EXPECT_TRUE(p.closed_by_server());
        ++turned_away;
    }
    // At most two lines of 100 MB fit in 256 MB.
    EXPECT_GE(turned_away, kPages - 2);
    Page fresh = f.attach("daily");
    fresh.send(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(fresh.next()["ok"]["window"], "daily");
}

TEST(PageBridge, AttachingNeedsAnExistingWindow) {
    Fixture f;
    const std::pair<std::string, std::string> cases[] = {
        {R"({"page":"nowhere"})", R"(no window labelled "nowhere")"},
        {R"({"id":1,"cmd":"echo"})", "the first line must name the page's window"},
        {R"({"page":5})", "the first line must name the page's window"},
    };
    for (const auto& [line, error] : cases) {
        SCOPED_TRACE(line);
        Page p = Page::connect(f.socket);
        p.send(line);
        Json reply = p.next();
        EXPECT_NE(reply.value("error", "").find(error), std::string::npos) << reply.dump();
        EXPECT_TRUE(p.closed_by_server());
    }
    // A refused page is not read further, even when more lines came in the same write.
    {
        Page p = Page::connect(f.socket);
        p.send("{\"page\":\"nowhere\"}\n{\"page\":\"settings\",\"id\":1}\n{\"id\":2,\"cmd\":\"echo\"}");
        EXPECT_NE(p.next().value("error", "").find("nowhere"), std::string::npos);
        EXPECT_TRUE(p.next(1s).is_null());
    }
    // Without an id the attach is silent, and requests then work.
    Page p = Page::connect(f.socket);
    p.send(R"({"page":"daily"})");
    p.send(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(p.next()["ok"]["window"], "daily");
    EXPECT_EQ(f.shell.pages_attached("daily"), 1u);
}

TEST(PageBridge, EventsReachThePagesOfTheirWindow) {
    Fixture f;
    Page settings = f.attach("settings");
    Page daily = f.attach("daily");
    ASSERT_TRUE(f.shell.emit(std::string("daily"), "daily-mode-changed", true));
    ASSERT_TRUE(f.shell.emit(std::nullopt, "settings-changed", Json{{"language", "en"}}));
    EXPECT_EQ(daily.next(), (Json{{"event", "daily-mode-changed"}, {"payload", true}}));
    EXPECT_EQ(daily.next(), (Json{{"event", "settings-changed"}, {"payload", {{"language", "en"}}}}));
    EXPECT_EQ(settings.next(), (Json{{"event", "settings-changed"}, {"payload", {{"language", "en"}}}}));
    EXPECT_TRUE(settings.next(200ms).is_null());  // nothing else for settings

    // An event sent by a command handler arrives on the calling page too.
    settings.send(R"({"id":1,"cmd":"emit","args":{"to":"settings","event":"demo-navigate","payload":"about"}})");
    Json a = settings.next(), b = settings.next();
    EXPECT_EQ(a, (Json{{"event", "demo-navigate"}, {"payload", "about"}}));
    EXPECT_EQ(b, (Json{{"id", 1}, {"ok", true}}));
}

TEST(PageBridge, PagesDisappearingAndWindowsDestroyedAreHandled) {
    Fixture f;
    {
        Page gone = f.attach("settings");
        gone.send(R"({"id":1,"cmd":"slow","args":{"ms":100}})");
        gone.send(R"({"id":2,"cmd":"slow","args":{"ms":100}})");
    }  // closed with two calls in flight
    std::this_thread::sleep_for(200ms);
    Page daily = f.attach("daily");
    daily.send(R"({"id":1,"cmd":"echo"})");
    EXPECT_EQ(daily.next()["id"], 1);

    ASSERT_TRUE(f.shell.destroy_window("daily"));
    EXPECT_TRUE(daily.closed_by_server());
    EXPECT_EQ(f.shell.pages_attached("daily"), 0u);
}

TEST(PageBridge, SocketIsPrivateStaleFilesAreReplacedAndStopRemovesIt) {
    TempDir dir;
    auto run = dir.path / "velkaro";
    HeadlessShell a;
    auto path = a.start_page_bridge(run / "pages.sock");
    ASSERT_TRUE(path) << path.error().message;
    struct stat st{};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    HeadlessShell b;  // a second server on a live socket must not steal it
    auto clash = b.start_page_bridge(run / "pages.sock");
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().message.find("another running process"), std::string::npos);

    a.stop_page_bridge();
    EXPECT_FALSE(std::filesystem::exists(run / "pages.sock"));

    // A socket file left by a dead process: bind one and close it without removing.
    {
        auto fd = detail::listen_local(run / "pages.sock");
        ASSERT_TRUE(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(run / "pages.sock"));
    ::chmod(run.c_str(), 0755);  // a folder with a too-wide mode is narrowed
    auto again = b.start_page_bridge(run / "pages.sock");
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    b.stop_page_bridge();

    // A regular file in the socket's place is not removed.
    std::ofstream(run / "pages.sock") << "not a socket";
    auto refused = b.start_page_bridge(run / "pages.sock");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not a socket"), std::string::npos);
}

// A run folder deep in a long temporary folder: the socket's path is past the 107 bytes
// an address holds, yet the bridge serves it in place and a page reaches it there.
TEST(PageBridge, SocketPathPastTheAddressLimitIsServedInPlace) {
    TempDir dir;
    auto run = dir.path / std::string(60, 'd') / std::string(60, 'e') / "velkaro";
    auto socket = run / "pages.sock";
    ASSERT_GT(socket.native().size(), 107u);
    HeadlessShell shell;
    shell.set_ipc_handler([](IpcCall c) {
        if (c.command != "echo") return false;
        c.reply(Json("here"));
        return true;
    });
    WindowOptions o;
    o.label = "settings";
    ASSERT_TRUE(shell.create_window(o));
    std::thread loop([&] { shell.run_event_loop(); });
    auto started = shell.start_page_bridge(socket);
    ASSERT_TRUE(started) << started.error().message;
    struct stat st{};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    {
        Page p = Page::connect(socket);
        p.send(Json{{"page", "settings"}, {"id", "hello"}}.dump());
        EXPECT_EQ(p.next(), (Json{{"id", "hello"}, {"ok", nullptr}}));
        p.send(R"({"id":1,"cmd":"echo"})");
        EXPECT_EQ(p.next(), (Json{{"id", 1}, {"ok", "here"}}));
    }
    shell.stop_page_bridge();
    EXPECT_FALSE(std::filesystem::exists(socket));
    shell.request_exit(0);
    loop.join();
}

TEST(PageBridge, SocketFolderThatIsNotOursIsRefused) {
    TempDir dir;
    HeadlessShell shell;
    // A symbolic link in place of the folder.
    std::filesystem::create_directory(dir.path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", dir.path / "link");
    auto linked = shell.start_page_bridge(dir.path / "link" / "pages.sock");
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";

    // The shared-temp fallback folder made beforehand by another user.
    std::optional<std::string> old_runtime, old_tmp;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) old_runtime = v;
    if (const char* v = std::getenv("TMPDIR")) old_tmp = v;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    auto planted = dir.path / ("velkaro-" + std::to_string(::getuid()));
    std::filesystem::create_directory(planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    auto refused = shell.start_page_bridge();
    if (old_runtime) ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
    if (old_tmp) {
        ::setenv("TMPDIR", old_tmp->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("belongs to another user"), std::string::npos) << refused.error().message;
}

TEST(PageBridge, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Fixture f;
    // Open the folder and the socket so that only the credential check stands.
    ::chmod(f.dir.path.c_str(), 0755);
    ::chmod(f.socket.parent_path().c_str(), 0755);
    ::chmod(f.socket.c_str(), 0777);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
        auto fd = detail::connect_local(f.socket);
        if (!fd) _exit(11);
        (void)detail::write_all(fd->get(), "{\"page\":\"settings\",\"id\":1}\n");
        char buf[256];
        pollfd p{fd->get(), POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) _exit(12);
        _exit(::read(fd->get(), buf, sizeof(buf)) <= 0 ? 0 : 13);  // closed (or reset) without a word
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- the velkaro-page program ---

struct ToolRun {
    int exit_code = -1;
    std::string out, err;
};

const std::string kTool = VELKARO_BINARY_DIR "/src/tools/velkaro_page/velkaro-page";

pid_t spawn_tool(const std::vector<std::string>& args, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
    std::vector<char*> argv;
    std::vector<std::string> all{kTool};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kTool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << kTool;
    return rc == 0 ? pid : -1;
}

ToolRun run_tool(const TempDir& dir, const std::vector<std::string>& args) {
    auto out = dir.path / "out.txt", err = dir.path / "err.txt";
    pid_t pid = spawn_tool(args, out, err);
    if (pid < 0) return {};
    int code = wait_exit(pid);
    return {code, slurp(out), slurp(err)};
}

TEST(VelkaroPage, CallPrintsTheReplyAndExitsByOutcome) {
    Fixture f;
    TempDir tmp;
    std::string sock = f.socket.string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err_part;
    };
    const Case cases[] = {
        {{"--socket", sock, "call", "echo", R"({"a":"ü"})"}, 0, "{\"window\":\"settings\",\"args\":{\"a\":\"ü\"}}\n", ""},
        {{"--socket", sock, "--window", "daily", "call", "echo"}, 0, "{\"window\":\"daily\",\"args\":{}}\n", ""},
        {{"--socket", sock, "call", "fail"}, 1, "", "bad thing"},
        {{"--socket", sock, "call", "nope"}, 1, "", "Command nope not found"},
        {{"--socket", sock, "--window", "ghost", "call", "echo"}, 2, "", "no window labelled \"ghost\""},
        {{"--socket", (tmp.path / "none.sock").string(), "call", "echo"}, 2, "", "cannot connect"},
        {{"--socket", sock, "--timeout", "0.1", "call", "slow", R"({"ms":2000})"}, 3, "", "time-out"},
        {{"--socket", sock, "call", "echo", "[1]"}, 64, "", "JSON object"},
        {{"--socket", sock, "--window", "settings", "call", "reply_then_close"}, 0, "\"bye\"\n", ""},
        {{"--socket", sock, "--window", "daily", "call", "close_then_reply"}, 3, "", "closed the connection"},
        {{"--socket", sock, "call", "echo", "{bad"}, 64, "", "not JSON"},
        {{"call"}, 64, "", "call takes CMD"},
        {{"dance"}, 64, "", "unknown action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_tool(tmp, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
}

TEST(VelkaroPage, ListenPrintsMatchingEvents) {
    Fixture f;
    TempDir tmp;
    auto out = tmp.path / "out.txt", err = tmp.path / "err.txt";
    pid_t pid = spawn_tool({"--socket", f.socket.string(), "--window", "daily", "listen", "live-mark", "start-snip",
                            "--timeout", "5", "--count", "2"},
                           out, err);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && slurp(err).find("listening") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    f.shell.emit(std::nullopt, "toggle-cursor", nullptr);  // not asked for
    f.shell.emit(std::string("settings"), "live-mark", 1.5);  // another window
    f.shell.emit(std::string("daily"), "live-mark", 1700000000.25);
    f.shell.emit(std::nullopt, "start-snip", nullptr);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(slurp(out),
              "{\"event\":\"live-mark\",\"payload\":1700000000.25}\n{\"event\":\"start-snip\",\"payload\":null}\n");

    auto r = run_tool(tmp, {"--socket", f.socket.string(), "listen", "never", "--timeout", "0.2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace velkaro::platform

namespace velkaro::platform {
namespace {

TEST(VelkaroPage, AnswerDialogQueuesTheNextFileDialogsAnswer) {
    Fixture f;
    TempDir tmp;
    const std::string sock = f.socket.string();
    DialogRequest open;
    open.kind = DialogRequest::Kind::OpenFile;
    // Nothing queued: the dialog is refused.
    EXPECT_TRUE(f.shell.show_dialog(open).paths.empty());
    auto r = run_tool(tmp, {"--socket", sock, "answer-dialog", "/a/b.zip", "/c d.zip"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = run_tool(tmp, {"--socket", sock, "answer-dialog", "--cancel"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto first = f.shell.show_dialog(open);
    EXPECT_EQ(first.paths, (std::vector<std::string>{"/a/b.zip", "/c d.zip"}));
    EXPECT_TRUE(first.accepted);
    EXPECT_TRUE(f.shell.show_dialog(open).paths.empty());  // the queued cancel
    EXPECT_TRUE(f.shell.show_dialog(open).paths.empty());  // nothing left: refused
    EXPECT_EQ(run_tool(tmp, {"--socket", sock, "answer-dialog"}).exit_code, 64);
    EXPECT_EQ(run_tool(tmp, {"--socket", sock, "answer-dialog", "--cancel", "/x"}).exit_code, 64);
}

}  // namespace
}  // namespace velkaro::platform
