#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/asset_packer/packer.h"
#include "config/embedded_pages.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::test;

namespace {

TEST(ConfigPolicyHash, KnownDigests) {
    struct Case {
        std::string text, hash;
    };
    const std::vector<Case> cases = {
        // FIPS 180-4 "abc"
        {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
        // the hash-source example of the CSP Level 3 recommendation
        {"alert('Hello, world.');", "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='"},
        {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packer::policy_hash(c.text), c.hash) << c.text;
        EXPECT_EQ(packer::policy_hash(c.text).size(), 53u);
    }
}

TEST(ConfigPolicyHash, FoldsOnlyCrLfPairs) {
    EXPECT_EQ(packer::fold_crlf("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(packer::fold_crlf("a\rb\n\r"), "a\rb\n\r");
    EXPECT_EQ(packer::fold_crlf("\r\r\n"), "\r\n");
}

TEST(ConfigInlineScripts, FindsScriptsWithoutSource) {
    struct Case {
        std::string name, html;
        std::vector<std::string> scripts;
    };
    const std::vector<Case> cases = {
        {"plain", "<p>x</p><script>let a = 1;</script>", {"let a = 1;"}},
        {"external skipped", "<script type=\"module\" src=\"/a.js\"></script><script>b()</script>", {"b()"}},
        {"upper case tags", "<SCRIPT>c()</SCRIPT >", {"c()"}},
        {"quoted >", "<script data-x=\"a>b\">d()</script>", {"d()"}},
        {"unquoted src", "<script src=/x.js></script>", {}},
        {"commented out", "<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
        {"not a script tag", "<scripts>no</scripts><noscript>n</noscript>", {}},
        {"two scripts", "<script>1</script><div></div><script>\n2\n</script>", {"1", "\n2\n"}},
        {"line ends as the parser sees them", "<script>a\r\nb\rc</script>", {"a\nb\nc"}},
        {"empty", "<script></script>", {""}},
        // damaged pages end the scan without reading past the text
        {"tag cut off", "<p></p><script", {}},
        {"quote never closed", "<script src='x.js></script><script>a()</script>", {}},
        {"script never closed", "<script>tail()", {"tail()"}},
        {"comment never closed", "<!-- <script>a()</script>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(packer::inline_scripts(c.html), c.scripts) << c.name;
}

class ConfigPackFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fresh_dir("packer");
        write_file(dir / "index.html", "<html><script>boot()</script><script src=\"/assets/B.js\"></script></html>");
        write_file(dir / "assets" / "a.js", "one();\n");
        write_file(dir / "assets" / "B.js", "two();\r\nthree();\r\n");
        write_file(dir / "assets" / "c.js", "four();\n");
        write_file(dir / "ort.js", "five();\n");
        write_file(dir / "headless.html", "<html><p>no scripts</p></html>");
        std::string binary(70000, '\0');
        for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
        write_file(dir / "img" / "pic.png", binary);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ConfigPackFolder, PacksEveryFileWithHashes) {
    auto site = packer::pack_folder(dir);
    ASSERT_TRUE(site) << site.error().message;
    std::vector<std::string> keys;
    for (const auto& f : site->files) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/B.js", "/assets/a.js", "/assets/c.js", "/headless.html",
                                              "/img/pic.png", "/index.html", "/ort.js"}));
    for (const auto& f : site->files) {
        auto body = config::decompress_body(
            {reinterpret_cast<const unsigned char*>(f.compressed.data()), f.compressed.size()}, f.original_size);
        ASSERT_TRUE(body) << f.key;
        EXPECT_EQ(*body, slurp(dir / f.key.substr(1))) << f.key;
    }
    // Scripts in case-insensitive key order; the CR LF script is hashed with LF ends.
    EXPECT_EQ(site->script_hashes,
              (std::vector<std::string>{packer::policy_hash("one();\n"), packer::policy_hash("two();\nthree();\n"),
                                        packer::policy_hash("four();\n"), packer::policy_hash("five();\n")}));
    EXPECT_NE(site->script_hashes[1], packer::policy_hash("two();\r\nthree();\r\n"));
    ASSERT_EQ(site->page_hashes.size(), 2u);
    EXPECT_EQ(site->page_hashes[0].key, "/headless.html");
    EXPECT_TRUE(site->page_hashes[0].hashes.empty());
    EXPECT_EQ(site->page_hashes[1].key, "/index.html");
    EXPECT_EQ(site->page_hashes[1].hashes, std::vector<std::string>{packer::policy_hash("boot()")});
}

TEST_F(ConfigPackFolder, RefusesLinks) {
    fs::create_symlink("/etc/passwd", dir / "passwd");
    auto site = packer::pack_folder(dir);
    ASSERT_FALSE(site);
    EXPECT_NE(site.error().message.find("passwd"), std::string::npos);
}

TEST_F(ConfigPackFolder, MissingFolderFails) {
    EXPECT_FALSE(packer::pack_folder(dir / "nope"));
}

TEST_F(ConfigPackFolder, OutputsAreRewrittenOnlyWhenTheyChange) {
    auto site = packer::pack_folder(dir);
    ASSERT_TRUE(site);
    const fs::path out = fresh_dir("packer_out");
    ASSERT_TRUE(packer::write_outputs(*site, out / "pages.cpp", out / "pages.bin"));
    const auto cpp_time = fs::last_write_time(out / "pages.cpp");
    const std::string first = slurp(out / "pages.cpp");
    EXPECT_NE(first.find(".incbin"), std::string::npos);
    EXPECT_NE(first.find("\"/index.html\""), std::string::npos);

    ASSERT_TRUE(packer::write_outputs(*site, out / "pages.cpp", out / "pages.bin"));
    EXPECT_EQ(fs::last_write_time(out / "pages.cpp"), cpp_time);

    // A changed file changes the blob, and the source carries the blob's digest.
    write_file(dir / "assets" / "a.js", "one(); changed();\n");
    auto changed = packer::pack_folder(dir);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(packer::write_outputs(*changed, out / "pages.cpp", out / "pages.bin"));
    EXPECT_NE(slurp(out / "pages.cpp"), first);
    fs::remove_all(out);
}

}  // namespace
