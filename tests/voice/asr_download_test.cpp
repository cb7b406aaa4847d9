// Recognition model store: status and the pinned, resumable model download over HTTPS.
#include <gtest/gtest.h>

#include <fstream>

#include "config/path_rule.h"
#include "net/download.h"
#include "settings/asset_store.h"
#include "support/http_stub.h"
#include "voice/asr.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

class AsrModels : public VoiceTest {};

TEST_F(AsrModels, StatusReadinessBySize) {
    const fs::path dir = settings::get_data_dir() / "asr";
    touch(dir / "ggml-small.bin", std::string(1000, 'm'));
    touch(dir / "ggml-small.bin.part", std::string(10, 'p'));
    auto s = dispatch("asr_status", Json::object());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dump(), R"({"model_ready":false,"whisper_ready":true,"model_bytes":1000,"part_bytes":10,"model_id":"small","model_file":"ggml-small.bin","model_mb":466,"basic_ready":false,"engine":"whisper"})");
    auto vosk = dispatch("pack_vosk_model", Json{{"payload", 1}});
    EXPECT_EQ(vosk.error().message, "packing voice models is not available yet");
}

// A ggml whisper model header: the magic and the sizes whisper.cpp writes (vocabulary,
// audio context, state, heads, layers, text context, state, heads, layers, mels, type),
// the file grown to `bytes` (sparse).
fs::path ggml_model(const fs::path& path, int audio_layers, int text_layers, int state, std::uint64_t bytes) {
    const std::int32_t head[12] = {0x67676d6c, 51865, 1500, state, 12, audio_layers, 448, state, 12, text_layers, 80, 1};
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
    fs::resize_file(path, bytes);
    return path;
}

TEST_F(AsrModels, AModelFileThePersonHasIsCheckedAndKeptInTheStore) {
    const fs::path mine = home / "models";
    const struct {
        const char* name;
        int audio_layers, text_layers, state;
        std::uint64_t bytes;
        const char* model;
        const char* error;  // nullptr: kept
    } cases[] = {
        {"tiny.bin", 4, 4, 384, 80'000'000, nullptr, "not the small whisper model (4 audio and 4 text layers of width 384)"},
        {"short.bin", 12, 12, 768, 1'000'000, nullptr, "the model file is incomplete (1000000 bytes)"},
        {"small-as-turbo.bin", 12, 12, 768, 480'000'000, "large-v3-turbo", "not the large-v3-turbo whisper model"},
        {"my-small.bin", 12, 12, 768, 480'000'000, nullptr, nullptr},
        {"again.bin", 12, 12, 768, 480'000'000, nullptr, "a small model is in the model store already"},
    };
    for (const auto& c : cases) {
        const fs::path file = ggml_model(mine / c.name, c.audio_layers, c.text_layers, c.state, c.bytes);
        config::remember_chosen_file(file);  // picked in the open dialog
        Json args = {{"path", file.string()}};
        if (c.model) args["model"] = c.model;
        auto r = dispatch("asr_use_model_file", args);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ((*r)["path"], (settings::get_data_dir() / "asr" / "ggml-small.bin").string());
        }
    }
    write(mine / "text.bin", std::string(200, 't'));
    // A file the dialog did not give is refused before it is looked at.
    EXPECT_EQ(dispatch("asr_use_model_file", {{"path", (mine / "text.bin").string()}}).error().message,
              "Refused: " + (mine / "text.bin").string() +
                  " is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)");
    config::remember_chosen_file(mine / "text.bin");
    EXPECT_NE(dispatch("asr_use_model_file", {{"path", (mine / "text.bin").string()}}).error().message.find("no ggml header"), std::string::npos);
    EXPECT_NE(dispatch("asr_use_model_file", {{"path", "models/x.bin"}}).error().message.find("not an absolute path"), std::string::npos);
    // Kept whole, and the recogniser is ready with it.
    auto s = dispatch("asr_status", Json::object());
    EXPECT_EQ((*s)["model_bytes"], 480'000'000);
    EXPECT_EQ((*s)["model_ready"], true);
    EXPECT_EQ((*s)["engine"], "whisper");
}

TEST_F(AsrModels, DownloadResumesVerifiesAndRefuses) {
    velkaro::test::StubServer server(/*tls=*/true);
    const std::string model(500'000, 'w');
    std::atomic<bool> broken{true};
    server.http().Get("/models/ggml-small.bin", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string range = req.get_header_value("Range");
        const_cast<httplib::Request&>(req).ranges.clear();
        std::size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
        if (from >= model.size()) {  // as web servers answer a range past the end
            res.status = 416;
            res.set_header("Content-Range", fmt::format("bytes */{}", model.size()));
            return;
        }
        res.status = from ? 206 : 200;
        if (from) res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, model.size() - 1, model.size()));
        const bool brk = broken.exchange(false);
        res.set_content_provider(model.size() - from, "application/octet-stream",
                                 [&, from, brk](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                     if (brk && off >= 100'000) return false;
                                     sink.write(model.data() + from + off, std::min<std::size_t>(50'000, model.size() - from - off));
                                     return true;
                                 });
    });
    server.start();
    const fs::path tmp = home / "m";
    write(tmp, model);
    const Json settings = {{"asrDownloadHosts", {"127.0.0.1"}},
                           {"asrModelSha256", {{"ggml-small.bin", *net::sha256_file(tmp)}}},
                           {"extraCaFile", velkaro::test::test_certificate().cert.string()}};
    const std::string url = server.base() + "/models/ggml-small.bin";
    auto first = asr_download_model(url, std::nullopt, settings, nullptr);
    ASSERT_FALSE(first);
    EXPECT_TRUE(fs::exists(asr_models_dir() / "ggml-small.bin.part"));
    std::vector<Json> progress;
    auto second = asr_download_model(url, std::nullopt, settings, [&](const Json& p) { progress.push_back(p); });
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(slurp(asr_models_dir() / "ggml-small.bin"), model);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().dump(), R"({"received":500000,"total":500000})");

    const std::pair<std::string, std::string> refused[] = {
        {server.base() + "/models/ggml-large-v3-turbo.bin", "url does not match the selected model file ggml-small.bin"},
        {url + "?x=1", "url does not match the selected model file ggml-small.bin"},
        {"http" + url.substr(5), "download host not allowed: 127.0.0.1"},
    };
    for (const auto& [u, text] : refused) {
        auto r = asr_download_model(u, std::nullopt, settings, nullptr);
        ASSERT_FALSE(r) << u;
        EXPECT_EQ(r.error().message, text);
    }

    // No digest known: refused, then fetched for the person to judge, then finished once
    // the digest they saw is pinned.
    fs::remove(asr_models_dir() / "ggml-small.bin");
    Json unpinned = settings;
    unpinned.erase("asrModelSha256");
    EXPECT_EQ(asr_download_model(url, std::nullopt, unpinned, nullptr).error().message, "no known digest for ggml-small.bin");
    auto fetched = asr_download_model_unverified(url, std::nullopt, unpinned, nullptr);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ((*fetched)["file"], "ggml-small.bin");
    EXPECT_EQ((*fetched)["host"], "127.0.0.1");
    EXPECT_EQ((*fetched)["bytes"], model.size());
    EXPECT_EQ((*fetched)["sha256"], settings["asrModelSha256"]["ggml-small.bin"]);
    EXPECT_FALSE(fs::exists(asr_models_dir() / "ggml-small.bin")) << "not in place before it is trusted";
    Json trusted = unpinned;
    trusted["asrModelSha256"] = Json{{"ggml-small.bin", (*fetched)["sha256"]}};
    auto done = asr_download_model(url, std::nullopt, trusted, nullptr);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(slurp(asr_models_dir() / "ggml-small.bin"), model);
}

// A server that announces more bytes than its body holds: the part stays for the next try
// and the message says so in the model store's own words.
TEST_F(AsrModels, AShortBodyKeepsThePartAndSaysSo) {
    velkaro::test::StubServer server(/*tls=*/true);
    const std::string model(300'000, 'w');
    server.http().Get("/short/ggml-small.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Length", "400000");
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t off, httplib::DataSink& sink) {
            if (off >= model.size()) {
                sink.done();
                return true;
            }
            sink.write(model.data() + off, std::min<std::size_t>(50'000, model.size() - off));
            return true;
        });
    });
    server.start();
    const Json settings = {{"asrDownloadHosts", {"127.0.0.1"}},
                           {"asrModelSha256", {{"ggml-small.bin", std::string(64, '0')}}},
                           {"extraCaFile", velkaro::test::test_certificate().cert.string()}};
    auto r = asr_download_model(server.base() + "/short/ggml-small.bin", std::nullopt, settings, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "incomplete download: 300000/400000 bytes (can be resumed)");
    EXPECT_EQ(fs::file_size(asr_models_dir() / "ggml-small.bin.part"), 300'000u);
    EXPECT_FALSE(fs::exists(asr_models_dir() / "ggml-small.bin"));
}

}  // namespace
}  // namespace velkaro::voice::test
