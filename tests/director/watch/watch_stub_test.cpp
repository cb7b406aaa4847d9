// The video watch against a local HTTPS stub of the generateContent operation, on
// recordings made by FFmpeg whose every second shows its own grey level: the clip that
// arrives at the stub is decoded again and each of its frames told by its level.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "director/watch/director_watch.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/http_stub.h"
#include "util/atomic_json.h"
#include "util/base64.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kW = 320, kH = 240;

platform::ProcessOutput run(std::vector<std::string> args, const char* program = "ffmpeg") {
    platform::Command c{program, std::move(args)};
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Pipe;
    platform::WaitOptions w;
    w.timeout = 120s;
    auto out = platform::run_to_completion(c, w);
    EXPECT_TRUE(out);
    return out ? *out : platform::ProcessOutput{};
}

// A recording of `seconds` seconds at 10 frames per second whose second s is all grey
// level 16 + 3 s, with a keyframe every `gop` frames and a sine sound track.
void make_recording(const fs::path& out, int seconds, int gop) {
    const auto r = run({"-v", "error", "-y", "-f", "lavfi", "-i",
                        fmt::format("color=c=black:s={}x{}:r=10:d={},format=gray,geq=lum='16+3*floor(T)'", kW, kH, seconds),
                        "-f", "lavfi", "-i", fmt::format("sine=d={}", seconds), "-c:v", "libx264", "-g",
                        std::to_string(gop), "-keyint_min", std::to_string(gop), "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-shortest", out.string()});
    ASSERT_TRUE(r.status.success()) << r.stderr_text();
}

struct ClipFacts {
    int width = 0;
    int audio_streams = 0;
    std::vector<int> seconds;  // the source second each frame shows
};
ClipFacts read_clip(const fs::path& clip) {
    ClipFacts f;
    const auto probe = run({"-v", "error", "-show_entries", "stream=codec_type,width", "-of", "csv=p=0", clip.string()},
                           "ffprobe");
    std::istringstream in(probe.stdout_text());
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("video")) f.width = std::stoi(line.substr(6));
        if (line.starts_with("audio")) ++f.audio_streams;
    }
    const auto raw = run({"-v", "error", "-i", clip.string(), "-vf", "scale=64:48,format=gray", "-f", "rawvideo", "-"});
    const std::string& bytes = raw.stdout_bytes;
    for (std::size_t off = 0; off + 64 * 48 <= bytes.size(); off += 64 * 48) {
        double sum = 0;
        for (std::size_t i = off + 64 * 12; i < off + 64 * 36; ++i) sum += static_cast<unsigned char>(bytes[i]);
        f.seconds.push_back(static_cast<int>(std::lround((sum / (64 * 24) - 16) / 3)));
    }
    return f;
}

struct Seen {
    std::string path, key_param, goog_key, job;
    bool has_job = false;
    Json body;
};

struct WatchStub : ::testing::Test {
    static inline fs::path dir;
    static void SetUpTestSuite() {
        dir = test::fresh_dir("watch_stub");
        make_recording(dir / "dense.mp4", 60, 10);
        make_recording(dir / "sparse.mp4", 20, 100);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    test::StubServer server{true};
    std::mutex m;
    std::vector<Seen> seen;
    int status = 200;
    std::string reply, content_type = "application/json";

    void SetUp() override {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Seen s;
            s.path = req.path;
            s.key_param = req.get_param_value("key");
            s.goog_key = req.get_header_value("x-goog-api-key");
            s.has_job = req.has_header("X-Velkaro-Job");
            s.job = req.get_header_value("X-Velkaro-Job");
            s.body = Json::parse(req.body, nullptr, false);
            std::lock_guard lk(m);
            seen.push_back(std::move(s));
            res.status = status;
            res.set_content(reply, content_type.c_str());
        };
        server.http().Post(R"(/v1beta/models/.*)", handler);
        server.http().Post(R"(/v1/hosted/gemini/v1beta/models/.*)", handler);
        server.start();
    }

    WatchEndpoints endpoints() const {
        WatchEndpoints ep;
        ep.gemini = server.base();
        ep.hosted = server.base();
        ep.extra_ca_file = test::test_certificate().cert.string();
        return ep;
    }
    static Json answer(const std::string& text) {
        Json parts = Json::array();
        parts.push_back(Json{{"text", "Let me look at the frames."}, {"thought", true}});
        parts.push_back(Json{{"text", text.substr(0, text.size() / 2)}});
        parts.push_back(Json{{"text", text.substr(text.size() / 2)}});
        Json a = Json::object();
        a["candidates"] = Json::array({Json{{"content", Json{{"parts", parts}}}}});
        a["usageMetadata"] = Json{{"promptTokenCount", 1234}, {"totalTokenCount", 1300}};
        return a;
    }
    // A fresh copy of a recording under `name`, so that each test has its own cache.
    static fs::path copy_of(const char* source, const std::string& name) {
        const fs::path d = test::fresh_dir("watch_case");
        fs::copy_file(dir / source, d / name);
        return d / name;
    }
};

const Json kPack = {{"watchPrompt", "zh gap {{gap}} and {{gap}}"}, {"watchPromptEn", "en gap {{gap}}"}};

TEST_F(WatchStub, UserKeyClipNotesAndCache) {
    reply = answer("```json\n{\"notes\": [{\"t\": 0.5, \"note\": \"第一秒\"}, {\"t\": 6.25, \"note\": \"换场\"}, "
                   "{\"t\": 8, \"note\": \"最后\"}, {\"t\": 9.5, \"note\": \"越界\"}]}\n```")
                .dump();
    const fs::path video = copy_of("dense.mp4", "run one.mp4");
    const Json req = {{"payload",
                       {{"videoPath", video.string()},
                        {"model", ""},
                        {"key", "AIza-user key&x=1"},
                        {"lang", "EN"},
                        {"spans", {{30.2, 33}, {10, 15.5}, {"x", 2}}}}}};
    auto r = watch_video(req, kPack, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["notes"], Json::parse(R"([{"t":10.5,"note":"第一秒"},{"t":31.25,"note":"换场"},{"t":32.0,"note":"最后"}])"));
    EXPECT_NEAR((*r)["watchedSec"].get<double>(), 8.3, 1e-9);
    EXPECT_EQ((*r)["truncated"], false);
    EXPECT_EQ((*r)["cached"], false);
    EXPECT_EQ((*r)["usage"]["promptTokenCount"], 1234);

    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    EXPECT_EQ(s.path, "/v1beta/models/gemini-3.8-flash:generateContent");
    EXPECT_EQ(s.goog_key, "AIza-user key&x=1");
    EXPECT_FALSE(s.has_job);
    EXPECT_EQ(s.key_param, "");
    const Json& parts = s.body["contents"][0]["parts"];
    EXPECT_EQ(s.body["contents"][0]["role"], "user");
    EXPECT_EQ(parts[0]["inline_data"]["mime_type"], "video/mp4");
    EXPECT_EQ(parts[1]["text"], "zh gap 3 and 3");  // "EN" is not "en"
    EXPECT_EQ(s.body["generationConfig"].dump(), R"({"temperature":0,"responseMimeType":"application/json","maxOutputTokens":32768})");

    auto clip = base64_decode(parts[0]["inline_data"]["data"].get<std::string>());
    ASSERT_TRUE(clip);
    const fs::path clip_file = dir / "uploaded.mp4";
    test::write(clip_file, *clip);
    const auto facts = read_clip(clip_file);
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.audio_streams, 0);
    EXPECT_EQ(facts.seconds, (std::vector<int>{10, 11, 12, 13, 14, 15, 31, 32}));

    // Nothing of the watch is left beside the recording but the cache.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(video.parent_path())) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"run one.mp4", "run one_watch.json"}));
    auto cache = read_json_file((video.parent_path() / "run one_watch.json").string());
    ASSERT_TRUE(cache);
    struct stat st {};
    ASSERT_EQ(::stat(video.c_str(), &st), 0);
    EXPECT_EQ((*cache)["key"], fmt::format("v2|gemini-3.8-flash|zh|{}|{}|10.00-15.50,30.20-33.00", st.st_size, st.st_mtime));
    EXPECT_EQ((*cache)["result"], *r);

    // The same request again is served from the cache, keeping sec and usage.
    auto again = watch_video(req["payload"], kPack, endpoints());
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["cached"], true);
    EXPECT_EQ((*again)["sec"], (*r)["sec"]);
    EXPECT_EQ((*again)["notes"], (*r)["notes"]);
    EXPECT_EQ(seen.size(), 1u);

    // A key without result is a miss, not a null reply; another language misses too.
    write_text_atomic(video.parent_path() / "run one_watch.json", Json{{"key", (*cache)["key"]}}.dump());
    auto miss = watch_video(req, kPack, endpoints());
    ASSERT_TRUE(miss);
    EXPECT_EQ((*miss)["cached"], false);
    Json en = req;
    en["payload"]["lang"] = "en";
    ASSERT_TRUE(watch_video(en, kPack, endpoints()));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body["contents"][0]["parts"][1]["text"], "en gap 3");
}

TEST_F(WatchStub, HostedKeyPathHeaderAndModelSegment) {
    reply = answer(R"({"notes":[{"t":0,"note":"a"}]})").dump();
    const std::string stem = std::string(58, 'n') + "\r\nX-Evil: 1";
    const fs::path video = copy_of("sparse.mp4", stem + ".mp4");
    const std::string key = "vlkh_abc&def=1 #x";
    auto r = watch_video(Json{{"videoPath", video.string()}, {"model", "m/../x?y"}, {"key", key}, {"spans", {{2, 3}}}},
                         kPack, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/hosted/gemini/v1beta/models/m/../x?y:generateContent");
    EXPECT_EQ(seen[0].key_param, key);
    EXPECT_EQ(seen[0].goog_key, "");
    EXPECT_EQ(seen[0].job, std::string(56, 'n') + ":watch");
    EXPECT_EQ((*r)["notes"], Json::parse(R"([{"t":2.0,"note":"a"}])"));

    // The prefix in upper case, or only four of its letters, is a user key.
    double at = 4;
    for (const char* user : {"VLKH_abc", "vlkh"}) {
        at += 2;  // other spans: the cache key leaves the key out
        ASSERT_TRUE(watch_video(Json{{"videoPath", video.string()}, {"key", user}, {"spans", {{at, at + 2}}}}, kPack, endpoints()));
        EXPECT_EQ(seen.back().goog_key, user);
        EXPECT_EQ(seen.back().path, "/v1beta/models/gemini-3.8-flash:generateContent");
    }
}

TEST_F(WatchStub, SpanToTheEndKeepsTheLastSecond) {
    reply = answer(R"({"notes":[{"t":9,"note":"end"}]})").dump();
    const fs::path video = copy_of("dense.mp4", "tail.mp4");
    auto r = watch_video(Json{{"videoPath", video.string()}, {"key", "k"}, {"spans", {{50, 60}}}}, kPack, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    auto clip = base64_decode(seen.at(0).body["contents"][0]["parts"][0]["inline_data"]["data"].get<std::string>());
    ASSERT_TRUE(clip);
    test::write(dir / "tail_clip.mp4", *clip);
    EXPECT_EQ(read_clip(dir / "tail_clip.mp4").seconds, (std::vector<int>{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}));
    EXPECT_EQ((*r)["notes"][0]["t"], 59.0);
}

TEST_F(WatchStub, FailuresLeaveTheCacheAsItWas) {
    const fs::path video = copy_of("sparse.mp4", "fail.mp4");
    const fs::path cache = video.parent_path() / "fail_watch.json";
    const std::string old = R"({"key":"v2|other","result":{"notes":[]}})";
    test::write(cache, old);
    const std::string key = "secret-key-123";
    const Json req = {{"videoPath", video.string()}, {"key", key}, {"spans", {{1, 4}}}};
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* type;
        std::string error;  // the whole text, or its beginning when it ends with "…"
    };
    const std::vector<Case> cases = {
        {"401 error object", 401,
         Json{{"error", {{"code", 401}, {"message", "API key " + key + " not valid. " + std::string(300, 'z')}, {"status", "UNAUTHENTICATED"}}}}.dump(),
         "application/json", "Gemini 401 Unauthorized:API key *** not valid. " + std::string(200 - 20 - key.size(), 'z')},
        {"503 html", 503, "<html><body>busy</body></html>", "text/html", "the answer is not JSON (503 Service Unavailable):…"},
        {"only thoughts", 200, R"({"candidates":[{"content":{"parts":[{"text":"{\"notes\":[{\"t\":1,\"note\":\"x\"}]}","thought":true}]}}]})",
         "application/json", "Gemini gave no notes on the picture"},
        {"no json notes", 200, answer("I could not see anything.").dump(), "application/json", "Gemini gave no notes on the picture"},
    };
    for (const auto& c : cases) {
        status = c.status;
        reply = c.body;
        content_type = c.type;
        auto r = watch_video(req, kPack, endpoints());
        ASSERT_FALSE(r) << c.name;
        if (c.error.ends_with("…"))
            EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << r.error().message;
        else
            EXPECT_EQ(r.error().message, c.error) << c.name;
        EXPECT_EQ(r.error().message.find(key), std::string::npos) << c.name;
        EXPECT_EQ(test::slurp(cache), old) << c.name;
    }
    // A transport failure names no key either, hosted keys included.
    WatchEndpoints closed = endpoints();
    closed.gemini = closed.hosted = "https://127.0.0.1:1";
    for (const char* k : {"secret-key-123", "vlkh_hosted&secret"}) {
        Json q = req;
        q["key"] = k;
        auto r = watch_video(q, kPack, closed);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("the request failed: ")) << r.error().message;
        EXPECT_EQ(r.error().message.find(k), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(test::slurp(cache), old);

    const std::vector<std::pair<Json, std::string>> early = {
        {Json{{"key", "k"}, {"spans", {{1, 4}}}}, "director_watch_video: videoPath"},
        {Json{{"videoPath", video.string()}, {"key", ""}, {"spans", {{1, 4}}}}, "no Gemini key"},
        {Json{{"videoPath", video.string()}, {"spans", {{1, 4}}}}, "no Gemini key"},
        {Json{{"videoPath", video.string()}, {"key", "k"}}, "nothing to watch"},
        {Json{{"videoPath", video.string()}, {"key", "k"}, {"spans", {{1, 1.2}}}}, "nothing to watch"},
        {Json{{"videoPath", (dir / "absent.mp4").string()}, {"key", "k"}, {"spans", {{1, 4}}}}, "the proxy clip was not made: …"},
    };
    for (const auto& [payload, want] : early) {
        auto r = watch_video(payload, kPack, endpoints());
        ASSERT_FALSE(r) << payload.dump();
        if (want.ends_with("…"))
            EXPECT_TRUE(r.error().message.starts_with(want.substr(0, want.size() - 3))) << r.error().message;
        else
            EXPECT_EQ(r.error().message, want);
    }
}

}  // namespace
}  // namespace velkaro::director
