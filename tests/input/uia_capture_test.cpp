#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "input/uia_capture.h"
#include "platform/accessibility.h"
#include "platform/first_line.h"
#include "platform/private_bus.h"
#include "platform/private_x.h"
#include "platform/process.h"
#include "support/files.h"
#include "util/json.h"

using namespace velkaro::input;

TEST(AddressRules, UrlHostAndNormalising) {
    struct Case { const char* address; std::optional<std::string> host; };
    const Case cases[] = {
        {"https://www.Example.com/path?q=1#f", "example.com"},
        {"example.org/docs", "example.org"},
        {"http://user:pw@Host.example:8080/x", "host.example"},
        {"WWW.Caps.com", "www.caps.com"},
        {"http://[::1]:8080/a", "::1"},
        {"  ftp://files.example.net  ", "files.example.net"},
        {"https:///nohost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(url_host(c.address), c.host) << c.address;
    EXPECT_EQ(normalise_address("  https://a.b/c?x=1#y "), "https://a.b/c");
    EXPECT_EQ(normalise_address("?only"), std::nullopt);
    EXPECT_EQ(normalise_address(std::string(200, 'a'))->size(), 160u);
    EXPECT_TRUE(looks_like_address("a.b"));
    EXPECT_TRUE(looks_like_address("x y://z"));
    EXPECT_FALSE(looks_like_address("hello world."));
    EXPECT_FALSE(looks_like_address("nodot"));
}

TEST(ElementRules, RectsNamesAndProcesses) {
    const std::array<std::int32_t, 4> r{10, 10, 50, 40};
    EXPECT_TRUE(rect_valid_for_point(r, 8, 42));
    EXPECT_FALSE(rect_valid_for_point(r, 7, 20));
    EXPECT_FALSE(rect_valid_for_point({10, 10, 10, 40}, 10, 20));
    EXPECT_FALSE(rect_valid_for_point({0, 0, 20001, 10}, 5, 5));

    EXPECT_TRUE(name_passes_filter("Save", std::string("Untitled - Editor")));
    EXPECT_FALSE(name_passes_filter("untitled - editor", std::string("Untitled - Editor")));
    EXPECT_FALSE(name_passes_filter("Editor", std::string("Untitled - Editor")));
    EXPECT_FALSE(name_passes_filter(std::string(31, 'x'), std::nullopt));
    EXPECT_FALSE(name_passes_filter("   ", std::nullopt));

    EXPECT_EQ(process_name_from_path("C:\\Windows\\notepad.exe"), "notepad");
    EXPECT_EQ(process_name_from_path("/usr/bin/APP.EXE"), "APP");
    EXPECT_EQ(process_name_from_path("tool.Exe"), "tool.Exe");
    EXPECT_EQ(process_name_from_path("/"), std::nullopt);
    EXPECT_TRUE(is_browser_process("Google-Chrome"));
    EXPECT_TRUE(is_browser_process("arcade_editor"));  // contains "arc": searched like a browser
    EXPECT_FALSE(is_browser_process("notepad"));
    EXPECT_TRUE(is_address_bar_mark("omnibox", ""));
    EXPECT_TRUE(is_address_bar_mark("", "Search or enter address"));
    EXPECT_TRUE(is_address_bar_mark("", "地址和搜索栏"));
}

namespace {

struct Node : UiTreeNode {
    std::int32_t ct = 0;
    std::optional<std::string> val, id, nm;
    std::vector<std::shared_ptr<const UiTreeNode>> kids;
    mutable int visits = 0;
    std::int32_t control_type() const override {
        ++visits;
        return ct;
    }
    std::optional<std::string> value() const override { return val; }
    std::optional<std::string> automation_id() const override { return id; }
    std::optional<std::string> name() const override { return nm; }
    std::vector<std::shared_ptr<const UiTreeNode>> children() const override { return kids; }
};

std::shared_ptr<Node> node(std::int32_t ct, std::optional<std::string> val = std::nullopt,
                           std::optional<std::string> id = std::nullopt,
                           std::vector<std::shared_ptr<const UiTreeNode>> kids = {}) {
    auto n = std::make_shared<Node>();
    n->ct = ct;
    n->val = std::move(val);
    n->id = std::move(id);
    n->kids = std::move(kids);
    return n;
}

}  // namespace

TEST(AddressBar, SearchesOutsideDocumentsAndCachesPerTitle) {
    auto in_page = node(kControlEdit, "https://inside.page/form", "omnibox");
    auto doc = node(kControlDocument, std::nullopt, std::nullopt, {in_page});
    auto plain = node(kControlEdit, "search.example/q");
    auto bar = node(kControlEdit, "https://news.example/a?b#c", "urlbar-input");
    auto toolbar = node(50021, std::nullopt, std::nullopt, {plain, bar});
    auto root = node(50032, std::nullopt, std::nullopt, {doc, toolbar});

    AddressCache cache;
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::string("firefox"), std::string("News")),
              "https://news.example/a");
    EXPECT_EQ(in_page->visits, 0);  // page content is never searched
    const int before = root->visits;
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::string("firefox"), std::string("News")),
              "https://news.example/a");
    EXPECT_EQ(root->visits, before);  // cached
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::string("notepad"), std::string("News")), std::nullopt);

    // Without a marked address bar the first address-like edit is the candidate.
    toolbar->kids = {plain};
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::nullopt, std::string("Other tab")), "search.example/q");
    toolbar->kids = {};
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::nullopt, std::string("Third")), std::nullopt);
    toolbar->kids = {bar};
    EXPECT_EQ(read_browser_address(cache, root.get(), 7, std::nullopt, std::string("Third")), std::nullopt);  // negative answers are cached too
}

namespace {

struct FakeSource : UiElementSource {
    std::atomic<bool>* block = nullptr;
    void click(UiaTarget& t, std::int32_t x, std::int32_t y) override {
        while (block && block->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (x < 0) return;  // nothing found there
        t.name = "Button " + std::to_string(x) + "," + std::to_string(y);
    }
    void focus(UiaTarget& t, bool want_text) override {
        t.password = true;
        if (want_text) t.text = "hunter2";  // a broken source; the worker must not keep it
    }
};

}  // namespace

TEST(ClickTargetWorker, AnswersKeepsWhatQualifiesAndNeverPasswords) {
    auto handle = start_uia_capture_thread(std::make_unique<FakeSource>());
    UiaRequest click;
    click.t = 5;
    click.x = 3;
    click.y = 4;
    handle.send(click);
    click.x = -1;  // nothing found: dropped
    handle.send(click);
    UiaRequest text;
    text.t = 9;
    text.kind = UiaRequestKind::Text;
    text.commit = true;
    handle.send(text);
    auto targets = stop_uia_capture(std::move(handle));
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].name, "Button 3,4");
    EXPECT_FALSE(targets[0].from_focus);
    EXPECT_TRUE(targets[1].from_focus);
    EXPECT_TRUE(targets[1].commit);
    EXPECT_TRUE(targets[1].password);
    EXPECT_FALSE(targets[1].text.has_value());
}

TEST(ClickTargetWorker, StopGivesUpOnAStuckWorkerWithinTheLimit) {
    static std::atomic<bool> block{true};
    auto source = std::make_unique<FakeSource>();
    source->block = &block;
    auto handle = start_uia_capture_thread(std::move(source));
    UiaRequest r;
    r.x = 1;
    handle.send(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = std::chrono::steady_clock::now();
    auto targets = stop_uia_capture(std::move(handle), std::chrono::milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(targets.empty());
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    block.store(false);  // let the detached worker finish
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A browser's window on a private X server and session bus: a click in it reaches the
// click target with the window's process and, for a browser, the address its address bar
// shows with its host; the same window run by another program gets no address.
TEST(ClickTargetWorker, AClickInABrowserWindowCarriesTheAddressBarsAddress) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    velkaro::platform::test_support::PrivateX x;
    ASSERT_TRUE(x.start("1024x768x24"));
    velkaro::platform::test_support::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    ::setenv("DISPLAY", x.display.c_str(), 1);

    struct Case {
        const char* program;
        const char* address;
        std::optional<std::string> url, host;
    };
    const Case cases[] = {
        {"firefox", "https://www.Example.org/docs/page?q=1#top", "https://www.Example.org/docs/page", "example.org"},
        {"chromium", "news.example.com/today", "news.example.com/today", "news.example.com"},
        {"notes", "https://www.Example.org/docs/page", std::nullopt, std::nullopt},
    };
    const fs::path dir = velkaro::test::fresh_dir("browser-window");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const fs::path program = dir / c.program;
        fs::copy_file(VELKARO_A11Y_WINDOW, program, fs::copy_options::overwrite_existing);
        velkaro::platform::Command cmd(program.string(), {"--address", c.address, "--title", "Docs — Browser"});
        cmd.env = {{"GTK_A11Y", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}};
        cmd.stdout_mode = velkaro::platform::Stdio::Pipe;
        auto child = velkaro::platform::spawn(cmd);
        ASSERT_TRUE(child);
        auto out = child->take_stdout();
        const std::string line = velkaro::platform::test_support::read_first_line(out.get(), 30s);
        auto where = velkaro::parse_json(line);
        ASSERT_TRUE(where) << line;
        const int bx = (*where)["button"][0].get<int>(), by = (*where)["button"][1].get<int>();
        // The window's accessible tree comes up shortly after the window.
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            auto e = velkaro::platform::accessible_element_at(bx, by);
            if (e && e->name == "Record Now") break;
            std::this_thread::sleep_for(200ms);
        }

        auto handle = start_uia_capture_thread();
        UiaRequest click;
        click.t = 1;
        click.x = bx;
        click.y = by;
        handle.send(click);
        click.t = 2;  // a second click in the same window and title: the same answer
        handle.send(click);
        auto targets = stop_uia_capture(std::move(handle), 20s);
        child->kill_group();
        (void)child->wait_for(5s);

        ASSERT_EQ(targets.size(), 2u);
        for (const auto& t : targets) {
            EXPECT_EQ(t.name, "Record Now");
            EXPECT_EQ(t.window, "Docs — Browser");
            EXPECT_EQ(t.process, std::string(c.program));
            EXPECT_EQ(t.url, c.url);
            EXPECT_EQ(t.host, c.host);
        }
    }
}
