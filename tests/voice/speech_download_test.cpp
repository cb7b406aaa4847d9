// Voice bundle download against a local HTTPS server: pinned digests, hosts, unpacking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include "net/download.h"
#include "support/http_stub.h"
#include "voice/speech_download.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

struct Entry {
    std::string name;
    std::string content;
    unsigned mode = 0644;
};

std::string make_zip(const fs::path& dir, const std::vector<Entry>& entries) {
    const fs::path path = dir / "bundle.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFREG | e.mode) << 16));
    }
    zip_close(z);
    return slurp(path);
}

class BundleDownload : public VoiceTest {
protected:
    velkaro::test::StubServer server{/*tls=*/true};
    std::map<std::string, std::string> files;  // URL path → bytes

    void SetUp() override {
        VoiceTest::SetUp();
        server.http().Get(R"(/bundles/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = files.find(req.path);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/zip");
        });
        server.start();
    }

    DownloadSettings settings_for(const std::string& file, const std::string& bytes) {
        const fs::path tmp = home / "digest";
        write(tmp, bytes);
        Json s = {{"ttsDownloadHosts", {"127.0.0.1"}},
                  {"ttsBundleSha256", {{file, *net::sha256_file(tmp)}}},
                  {"extraCaFile", velkaro::test::test_certificate().cert.string()}};
        return tts_download_settings(s);
    }
};

TEST_F(BundleDownload, KokoroBundleUnpacksWithItsModesAndIsReady) {
    std::string exe = slurp(fs::path(VELKARO_STANDIN_DIR) / kKokoroProgram);
    std::vector<Entry> entries = {{"bin/sherpa-onnx-offline-tts", exe, 0755}};
    for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt",
                          "number-zh.fst", "date-zh.fst", "phone-zh.fst", "espeak-ng-data/x", "dict/x"}) {
        entries.push_back({std::string("kokoro-multi-lang-v1_0/") + f, "m"});
    }
    const std::string zip = make_zip(home, entries);
    files["/bundles/kokoro-tts-v1.zip"] = zip;
    std::vector<Json> events;
    auto r = tts_download(server.base() + "/bundles/kokoro-tts-v1.zip", settings_for("kokoro-tts-v1.zip", zip),
                          [&](const Json& p) { events.push_back(p); });
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "unpack");
    EXPECT_TRUE(locate_kokoro_engine());
    EXPECT_FALSE(fs::exists(tts_dir() / "kokoro-tts-v1.zip"));
    const auto perms = fs::status(tts_dir() / "bin" / kKokoroProgram).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    auto spoken = dispatch("tts_generate", Json{{"text", "Installed from a bundle."}, {"videoPath", (videos / "b.mp4").string()}});
    EXPECT_TRUE(spoken) << spoken.error().message;
}

TEST_F(BundleDownload, RefusalsBeforeAnythingIsWritten) {
    const std::string zip = make_zip(home, {{"qwen3-tts-0.6b-base/model.safetensors", "m"}});
    files["/bundles/qwen3-tts-base-v1.zip"] = zip;
    const auto s = settings_for("qwen3-tts-base-v1.zip", zip);
    const std::string base = server.base();
    const std::pair<std::string, std::string> cases[] = {
        {"http" + base.substr(5) + "/bundles/qwen3-tts-base-v1.zip", "download host not allowed: 127.0.0.1"},
        {"https://evil.example/bundles/qwen3-tts-base-v1.zip", "download host not allowed: evil.example"},
        {base + "/bundles/qwen3-tts-zh-v1.zip", "no known digest for qwen3-tts-zh-v1.zip"},
        {"::not a url", "bad url: "},
    };
    for (const auto& [url, text] : cases) {
        auto r = tts_download(url, s, nullptr);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().message.starts_with(text)) << r.error().message;
    }
    EXPECT_FALSE(fs::exists(tts_dir()));
    // The bundle is named by the path's last segment, not by the end of the whole URL.
    auto r = tts_download(base + "/bundles/qwen3-tts-base-v1.zip?token=x", s, nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(locate_qwen_base_model());
}

// No digest known: the person may trust the download once. The fetch shows host, size
// and digest and keeps the file; with that digest pinned the download finishes from it.
TEST_F(BundleDownload, AnUnpinnedBundleIsFetchedForTrustThenFinishedWithItsPin) {
    const std::string zip = make_zip(home, {{"qwen3-tts-0.6b-base/model.safetensors", "m"}});
    files["/bundles/qwen3-tts-base-v1.zip"] = zip;
    auto unpinned = settings_for("qwen3-tts-base-v1.zip", zip);
    unpinned.pins.clear();
    const std::string url = server.base() + "/bundles/qwen3-tts-base-v1.zip";
    auto refused = tts_download(url, unpinned, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no known digest for qwen3-tts-base-v1.zip");
    auto fetched = tts_download_unverified(url, unpinned, nullptr);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ((*fetched)["bundle"], "qwen3-tts-base-v1.zip");
    EXPECT_EQ((*fetched)["host"], "127.0.0.1");
    EXPECT_EQ((*fetched)["bytes"], zip.size());
    EXPECT_EQ((*fetched)["sha256"], settings_for("qwen3-tts-base-v1.zip", zip).pins.at("qwen3-tts-base-v1.zip"));
    EXPECT_FALSE(locate_qwen_base_model()) << "nothing is unpacked before the person trusts it";
    // A wrong pin is refused; the digest the person saw finishes it.
    auto wrong = unpinned;
    wrong.pins["qwen3-tts-base-v1.zip"] = std::string(64, '0');
    EXPECT_TRUE(tts_download(url, wrong, nullptr).error().message.starts_with("checksum mismatch"));
    (void)tts_download_unverified(url, unpinned, nullptr);
    auto trusted = unpinned;
    trusted.pins["qwen3-tts-base-v1.zip"] = (*fetched)["sha256"].get<std::string>();
    auto done = tts_download(url, trusted, nullptr);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(locate_qwen_base_model());
}

TEST_F(BundleDownload, AnArchiveThatClimbsOutIsRefusedAndWritesNothingOutside) {
    const std::string zip = make_zip(home, {{"bin/ok", "a"}, {"../../escaped", "b"}});
    files["/bundles/kokoro-tts-v1.zip"] = zip;
    auto r = tts_download(server.base() + "/bundles/kokoro-tts-v1.zip", settings_for("kokoro-tts-v1.zip", zip), nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("zip extract: unsafe entry path")) << r.error().message;
    EXPECT_FALSE(fs::exists(tts_dir() / "bin" / "ok"));
    EXPECT_FALSE(fs::exists(tts_dir().parent_path().parent_path() / "escaped"));
}

TEST_F(BundleDownload, BadBundleAndBusyFlagFreedAfterErrors) {
    const std::string zip = make_zip(home, {{"readme.txt", "nothing here"}});
    files["/bundles/qwen3-tts-hq-v1.zip"] = zip;
    const auto s = settings_for("qwen3-tts-hq-v1.zip", zip);
    auto r = tts_download(server.base() + "/bundles/qwen3-tts-hq-v1.zip", s, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unpacked but tts engine not found (bad bundle?)");
    EXPECT_FALSE(fs::exists(tts_dir() / "qwen3-tts-hq-v1.zip"));
    // A second call after a failure is not refused as busy.
    r = tts_download(server.base() + "/bundles/missing/qwen3-tts-hq-v1.zip", s, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "download failed: HTTP 404 Not Found");
}

}  // namespace
}  // namespace velkaro::voice::test
