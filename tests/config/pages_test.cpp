#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "config/asset_packer/packer.h"
#include "config/content_policy.h"
#include "config/embedded_pages.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::config;
using namespace velkaro::test;

namespace {

// The static pages and the bundled scripts the build made from web/src.
const fs::path kWebDir = fs::path(VELKARO_SOURCE_DIR) / "web" / "public";
const fs::path kBundleDir = VELKARO_WEB_BUNDLE_DIR;

std::vector<std::string> sources_of(const std::string& policy, const std::string& directive) {
    for (const auto& d : parse_policy(policy))
        if (d.name == directive) return d.sources;
    return {};
}

// The table built into the program answers every file of the pages and the bundle byte
// for byte.
TEST(ConfigBuiltInPages, EveryWebFileServedByteForByte) {
    PageStore store(embedded_pages());
    std::set<std::string> on_disk;
    for (const auto& dir : {kWebDir, kBundleDir}) {
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            const std::string key = "/" + e.path().lexically_relative(dir).generic_string();
            EXPECT_TRUE(on_disk.insert(key).second) << key << " is in both folders";
            auto body = store.get_page_body(key);
            ASSERT_TRUE(body) << key;
            EXPECT_EQ(*body, slurp(e.path())) << key;
        }
    }
    EXPECT_TRUE(on_disk.contains("/assets/app.js"));
    std::set<std::string> listed;
    for (const auto& [key, compressed] : store.list_pages()) {
        listed.insert(std::string(key));
        EXPECT_FALSE(compressed.empty()) << key;
    }
    EXPECT_EQ(listed, on_disk);
    EXPECT_FALSE(store.get_page_body("/no-such-file.js"));
}

TEST(ConfigBuiltInPages, IndexPolicyCarriesItsHashesAndFreshNonces) {
    PageStore store(embedded_pages());
    const std::string html = slurp(kWebDir / "index.html");
    const auto inline_scripts = packer::inline_scripts(html);
    ASSERT_FALSE(inline_scripts.empty());
    ASSERT_NE(html.find(kStyleNoncePlaceholder), std::string::npos);

    auto first = serve_page_request(store, "/", default_content_security_policy());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->key, "/index.html");
    EXPECT_EQ(first->mime_type, "text/html");
    ASSERT_TRUE(first->content_security_policy);
    const auto script_src = sources_of(*first->content_security_policy, "script-src");
    EXPECT_EQ(script_src.front(), "'self'");
    auto has = [&](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    EXPECT_TRUE(has(script_src, packer::policy_hash(packer::fold_crlf(slurp(kBundleDir / "assets" / "app.js")))));
    for (const auto& s : inline_scripts) EXPECT_TRUE(has(script_src, packer::policy_hash(s)));

    // The nonce in the header is the one written into the page, and it changes per response.
    std::string nonce;
    ASSERT_TRUE(RE2::PartialMatch(first->body, R"re(<style nonce="(\d+)">)re", &nonce));
    EXPECT_EQ(first->body.find(kStyleNoncePlaceholder), std::string::npos);
    const auto style_src = sources_of(*first->content_security_policy, "style-src");
    EXPECT_TRUE(has(style_src, "'nonce-" + nonce + "'"));

    auto second = serve_page_request(store, "/index.html", default_content_security_policy());
    ASSERT_TRUE(second);
    std::string nonce2;
    ASSERT_TRUE(RE2::PartialMatch(second->body, R"re(<style nonce="(\d+)">)re", &nonce2));
    EXPECT_NE(nonce, nonce2);

    // Scripts are served unchanged and without a policy of their own.
    auto script = serve_page_request(store, "/assets/app.js", default_content_security_policy());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, slurp(kBundleDir / "assets" / "app.js"));
    EXPECT_FALSE(script->content_security_policy);
    EXPECT_EQ(script->mime_type, "text/javascript");
}

class ConfigServing : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fresh_dir("serving");
        write_file(dir / "index.html", "<html><script>root()</script></html>");
        write_file(dir / "pin.html", "<style nonce=\"__VELKARO_STYLE_NONCE__\"></style><script>pin()</script>");
        write_file(dir / "overlay" / "index.html", "<html>overlay</html>");
        write_file(dir / "overlay" / "overlay.js", "ws();\r\n");
        write_file(dir / "docs" / "my page.html", "<html>spaced</html>");
        auto site = packer::pack_folder(dir);
        ASSERT_TRUE(site) << site.error().message;
        table = table_from(std::move(*site));
        store = std::make_unique<PageStore>(table->pages());
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::unique_ptr<FixtureTable> table;
    std::unique_ptr<PageStore> store;
};

TEST_F(ConfigServing, LookupOrder) {
    struct Case {
        std::string path, key;
    };
    const std::vector<Case> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/pin", "/pin.html"},                        // key + ".html"
        {"/pin.html", "/pin.html"},                   // the key itself
        {"/overlay", "/overlay/index.html"},          // key + "/index.html"
        {"/overlay/", "/overlay/index.html"},         // trailing "/" dropped first
        {"/overlay/overlay.js", "/overlay/overlay.js"},
        {"/settings/route", "/index.html"},           // unknown: the application page
        {"/missing.png", ""},                         // a missing file: not found, never HTML
        {"/assets/gone.js", ""},
        {"/pin?x=1#top", "/pin.html"},
        {"/docs/my%20page", "/docs/my page.html"},
    };
    for (const auto& c : cases) {
        auto page = serve_page_request(*store, c.path, default_content_security_policy());
        if (c.key.empty()) {
            EXPECT_FALSE(page) << c.path;
            continue;
        }
        ASSERT_TRUE(page) << c.path;
        EXPECT_EQ(page->key, c.key) << c.path;
    }
}

TEST_F(ConfigServing, PageHashesPerPage) {
    const std::string overlay_js = packer::policy_hash("ws();\n");
    struct Case {
        std::string key;
        std::vector<std::string> hashes;
    };
    const std::vector<Case> cases = {
        {"/index.html", {overlay_js, packer::policy_hash("root()")}},
        {"/pin.html", {overlay_js, packer::policy_hash("pin()")}},
        {"/overlay/index.html", {overlay_js}},
        {"/not-a-page.html", {overlay_js}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& h : store->page_csp_hashes(c.key)) got.emplace_back(h.source);
        EXPECT_EQ(got, c.hashes) << c.key;
    }
}

TEST_F(ConfigServing, FailsWithoutIndexAndOnDamagedBodies) {
    // Without "/index.html" an unknown path has nothing to fall back to.
    std::vector<EmbeddedAsset> no_index;
    for (const auto& a : table->assets)
        if (a.key != "/index.html") no_index.push_back(a);
    PageStore without(EmbeddedPages{no_index, {}, {}});
    EXPECT_FALSE(serve_page_request(without, "/nothing", default_content_security_policy()));
    EXPECT_TRUE(serve_page_request(without, "/pin", default_content_security_policy()));

    // A damaged body is an error, not a silent fallback to another page.
    std::vector<EmbeddedAsset> damaged(table->assets.begin(), table->assets.end());
    const std::string garbage = "this is not brotli at all";
    for (auto& a : damaged)
        if (a.key == "/pin.html") {
            a.data = reinterpret_cast<const unsigned char*>(garbage.data());
            a.size = garbage.size();
        }
    PageStore broken(EmbeddedPages{damaged, {}, {}});
    EXPECT_FALSE(serve_page_request(broken, "/pin", default_content_security_policy()));
    EXPECT_FALSE(broken.get_page_body("/pin.html"));
}

TEST(ConfigPolicyRewrite, NoncesAndHashes) {
    const PolicyHash hashes[] = {{PolicyHash::Kind::Script, "'sha256-A'"}, {PolicyHash::Kind::Script, "'sha256-B'"},
                                 {PolicyHash::Kind::Style, "'sha256-S'"}};
    std::uint64_t counter = 0;
    auto nonce = [&] { return ++counter; };
    struct Case {
        std::string name, policy, body;
        PolicyRewriting rewriting;
        std::string want_policy, want_body;
    };
    const std::vector<Case> cases = {
        {"hashes appended after self", "default-src 'self'; script-src 'self'", "<p></p>", {},
         "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'sha256-S'", "<p></p>"},
        {"one nonce per placeholder", "script-src 'self'; style-src 'self' 'unsafe-inline'",
         "<style nonce=\"__VELKARO_STYLE_NONCE__\"></style><style nonce=\"__VELKARO_STYLE_NONCE__\"></style>", {},
         "script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-2' 'sha256-S'",
         "<style nonce=\"1\"></style><style nonce=\"2\"></style>"},
        {"self added when missing", "script-src https:", "", {},
         "script-src https: 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'sha256-S'", ""},
        {"rewriting off keeps placeholders", "script-src 'self'", "__VELKARO_SCRIPT_NONCE__", {false, false},
         "script-src 'self'", "__VELKARO_SCRIPT_NONCE__"},
        {"script nonce", "script-src 'self';  ;", "<script nonce=\"__VELKARO_SCRIPT_NONCE__\">", {true, false},
         "script-src 'self' 'nonce-1' 'sha256-A' 'sha256-B'", "<script nonce=\"1\">"},
    };
    for (const auto& c : cases) {
        counter = 0;
        std::string body = c.body;
        EXPECT_EQ(rewrite_policy_for_page(c.policy, body, hashes, c.rewriting, nonce), c.want_policy) << c.name;
        EXPECT_EQ(body, c.want_body) << c.name;
    }
}

TEST(ConfigPolicyRewrite, RepeatedNonceIsRedrawn) {
    std::vector<std::uint64_t> draws = {7, 7, 9};
    std::size_t i = 0;
    std::string body = "__VELKARO_STYLE_NONCE__ __VELKARO_STYLE_NONCE__";
    rewrite_policy_for_page("style-src 'self'", body, {}, {}, [&] { return draws[i++]; });
    EXPECT_EQ(body, "7 9");
}

TEST(ConfigDefaultPolicy, SixDirectivesInOrder) {
    const std::string policy = default_content_security_policy();
    const auto directives = parse_policy(policy);
    std::vector<std::string> names;
    for (const auto& d : directives) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "connect-src", "media-src",
                                               "img-src"}));
    EXPECT_EQ(directives[1].sources, std::vector<std::string>{"'self'"});
    EXPECT_EQ(join_policy(directives), policy);
    EXPECT_TRUE(policy.ends_with(" https:"));  // no trailing ";"
    EXPECT_NE(policy.find(std::string(kIpcOriginHttp) + " " + std::string(kIpcOriginHttps)), std::string::npos);
}

}  // namespace
