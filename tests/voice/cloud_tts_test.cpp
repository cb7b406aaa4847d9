// Cloud speech against local stubs of the providers (plain HTTP on 127.0.0.1 through the
// base URL settings; TLS itself is covered by the client's and the download's tests).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "support/http_stub.h"
#include "support/log_capture.h"
#include "util/base64.h"
#include "voice/cloud_tts.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

constexpr const char* kKey = "sk-live-SECRET-4242";

class CloudTtsTest : public VoiceTest {
protected:
    velkaro::test::StubServer server;
    std::mutex m;
    std::vector<httplib::Request> seen;
    std::string mp3;

    void SetUp() override {
        VoiceTest::SetUp();
        set_cloud_wait_divisor_for_tests(1000);
        reset_cloud_state_for_tests();
        const fs::path f = home / "tone.mp3";
        platform::Command c(ffmpeg(), {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5",
                                       "-c:a", "libmp3lame", "-b:a", "64k", f.string()});
        c.stdin_mode = platform::Stdio::Null;
        auto child = platform::spawn(c);
        ASSERT_TRUE(child);
        (void)child->wait_with_output({.timeout = std::chrono::seconds(30)});
        mp3 = slurp(f);
        ASSERT_GT(mp3.size(), 256u);
    }
    void record(const httplib::Request& req) {
        std::lock_guard lock(m);
        seen.push_back(req);
    }
    CloudEndpoints endpoints() {
        Json s = {{"MINIMAX_BASE_URL", server.base()}, {"DASHSCOPE_BASE_URL", server.base()},
                  {"ELEVENLABS_BASE_URL", server.base() + "/"}, {"GEMINI_BASE_URL", server.base()},
                  {"GEMINI_PROXY_BASE_URL", server.base() + "/proxy"}, {"VOLCANO_BASE_URL", server.base()}, {"geminiHostedKeyPrefix", "vlkh_"}};
        return cloud_endpoints(s);
    }
    CloudTts settings(const std::string& provider, const std::string& voice) {
        CloudTts s;
        s.provider = provider;
        s.api_key = std::string("  ") + kKey + " ";
        s.voice = voice;
        return s;
    }
    std::string video() const { return (videos / "talk.mp4").string(); }
};

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
    return out;
}

TEST_F(CloudTtsTest, ReadsTheSettingsRecord) {
    auto ok = read_cloud_tts(Json{{"provider", "minimax"}, {"apiKey", "k"}, {"voice", "v"}, {"stability", 0.3},
                                  {"speechRate", 10}, {"model", nullptr}});
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(*ok->stability, 0.3f);
    EXPECT_FALSE(ok->model);
    EXPECT_TRUE(read_cloud_tts(Json::array({"minimax", "k", "v"})));
    const std::pair<Json, const char*> bad[] = {
        {Json{{"provider", "minimax"}, {"apiKey", "k"}}, "missing field `voice`"},
        {Json{{"provider", "minimax"}, {"apiKey", "k"}, {"voice", "v"}, {"speechRate", 1.5}}, "invalid type"},
        {Json::array({"minimax", "k"}), "invalid length 2"},
    };
    for (const auto& [v, text] : bad) {
        auto r = read_cloud_tts(v);
        ASSERT_FALSE(r) << v.dump();
        EXPECT_TRUE(r.error().message.starts_with(text)) << r.error().message;
    }
    auto blank = cloud_tts_synthesize(CloudTts{"nobody", "  ", "v"}, "t", video(), 1.0, endpoints());
    EXPECT_EQ(blank.error().message, "cloud TTS: missing API key");
    auto cap = cloud_tts_synthesize(CloudTts{"MiniMax", "k", "v"}, "t", video(), 1.0, endpoints());
    EXPECT_EQ(cap.error().message, "unknown cloud TTS provider: MiniMax");
}

TEST_F(CloudTtsTest, MiniMaxRetriesRateLimitsThenSpeaks) {
    std::atomic<int> calls{0};
    server.http().Post("/v1/t2a_v2", [&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const int n = calls++;
        if (n == 0) {
            res.status = 429;
            res.set_content("{}", "application/json");
        } else if (n == 1) {
            res.set_content(R"({"base_resp":{"status_code":1002,"status_msg":"rate limit"}})", "application/json");
        } else {
            res.set_content(Json{{"data", {{"audio", hex(mp3)}}}, {"base_resp", {{"status_code", 0}}}}.dump(),
                            "application/json");
        }
    });
    server.start();
    velkaro::test::LogCapture log("tts");
    auto s = settings("minimax", "male-qn-qingse");
    s.group_id = " g1 ";
    auto r = cloud_tts_synthesize(s, "Hello there.", video(), 1.5, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(log.count("[tts] minimax rate limited, retry"), 2);
    const fs::path out = (*r)["path"].get<std::string>();
    EXPECT_EQ(out.parent_path(), videos);
    EXPECT_TRUE(out.filename().string().ends_with(".spd.wav")) << out;  // speed 1.5: tempo step
    EXPECT_EQ(audio_format(out), "s16,24000,1");
    EXPECT_EQ(seen[0].get_param_value("GroupId"), "g1");
    EXPECT_EQ(seen[0].get_header_value("Authorization"), std::string("Bearer ") + kKey);
    const auto body = Json::parse(seen[0].body);
    EXPECT_EQ(body.dump(), Json::parse(R"({"model":"speech-2.8-hd","text":"Hello there.","stream":false,
        "voice_setting":{"voice_id":"male-qn-qingse","speed":1.0,"vol":1.0,"pitch":0},
        "audio_setting":{"sample_rate":32000,"bitrate":128000,"format":"mp3","channel":1}})").dump());
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(CloudTtsTest, MiniMaxGivesUpAfterThreeRetriesAndReadsReplies) {
    std::atomic<int> calls{0};
    std::atomic<int> mode{0};
    server.http().Post("/v1/t2a_v2", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        switch (mode.load()) {
            case 0: res.status = 429; return;
            case 1: res.set_content("not json", "text/plain"); return;
            case 2: res.set_content(R"({"base_resp":{"status_code":0},"data":{"audio":"abc"}})", "application/json"); return;
            case 3: res.set_content(R"({"base_resp":{"status_code":0},"data":{"audio":"zz"}})", "application/json"); return;
            default: res.status = 500; res.set_content(std::string("echo ") + kKey, "text/plain");
        }
    });
    server.start();
    const std::pair<int, std::string> cases[] = {{0, "minimax status 1002: "},
                                                 {1, "minimax status -1: "},
                                                 {2, "minimax: odd hex length"},
                                                 {3, "minimax: bad hex"},
                                                 {4, "minimax 500 Internal Server Error: echo ***"}};
    for (const auto& [which, text] : cases) {
        mode = which;
        calls = 0;
        auto r = cloud_tts_synthesize(settings("minimax", "v"), "t", video(), 1.0, endpoints());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, text);
        if (which == 0) {
            EXPECT_EQ(calls.load(), 4);
        }
    }
}

TEST_F(CloudTtsTest, ElevenLabsEncodesTheVoiceAndSendsSettingsOnlyWhenGiven) {
    server.http().Post(R"(/v1/text-to-speech/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        if (req.path.find("bad") != std::string::npos) {
            res.status = 401;
            res.set_content(R"({"detail":"invalid api key"})", "application/json");
            return;
        }
        res.set_content(mp3, "audio/mpeg");
    });
    server.http().Get("/v1/voices", [&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_content(R"({"voices":[{"voice_id":"","name":"x"},{"voice_id":"21m00Tcm4TlvDq8ikWAM","name":"Rachel"}]})",
                        "application/json");
    });
    server.start();
    auto plain = cloud_tts_synthesize(settings("elevenlabs", "21m00Tcm4TlvDq8ikWAM"), "Hi.", video(), 1.0, endpoints());
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE((*plain)["path"].get<std::string>().ends_with(".mp3"));
    EXPECT_FALSE(Json::parse(seen.back().body).contains("voice_settings"));
    EXPECT_EQ(seen.back().get_header_value("xi-api-key"), kKey);

    auto s = settings("elevenlabs", "../v1/voices?x=1");
    s.style = 0.3f;
    auto styled = cloud_tts_synthesize(s, "Hi.", video(), 1.0, endpoints());
    ASSERT_TRUE(styled) << styled.error().message;
    EXPECT_EQ(seen.back().target, "/v1/text-to-speech/..%2Fv1%2Fvoices%3Fx%3D1");
    const auto vs = Json::parse(seen.back().body)["voice_settings"];
    EXPECT_EQ(vs["stability"], 0.5);
    EXPECT_DOUBLE_EQ(vs["style"].get<double>(), static_cast<double>(0.3f));
    EXPECT_EQ(vs["use_speaker_boost"], true);

    auto bad = cloud_tts_synthesize(settings("elevenlabs", "bad"), "Hi.", video(), 1.0, endpoints());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, R"(elevenlabs 401 Unauthorized: {"detail":"invalid api key"})");
    auto voices = elevenlabs_list_voices(kKey, endpoints());
    ASSERT_TRUE(voices) << voices.error().message;
    EXPECT_EQ(voices->dump(), R"([{"id":"21m00Tcm4TlvDq8ikWAM","name":"Rachel","accent":"","desc":"","gender":"","useCase":""}])");
    EXPECT_EQ(elevenlabs_list_voices("  ", endpoints()).error().message, "missing ElevenLabs API key");
}

TEST_F(CloudTtsTest, DashScopeFallsBackFromAGoneInstructModelForTheProcess) {
    std::string wav;
    {
        const fs::path f = home / "tone.wav";
        write_tone(f, 1);
        wav = slurp(f);
    }
    std::atomic<int> forbid{0};
    server.http().Post("/api/v1/services/aigc/multimodal-generation/generation",
                       [&](const httplib::Request& req, httplib::Response& res) {
                           record(req);
                           const auto body = Json::parse(req.body);
                           if (body["model"] == "qwen3-tts-instruct-flash") {
                               res.status = forbid ? 403 : 404;
                               res.set_content(R"({"code":"ModelNotFound","message":"Model not exist."})", "application/json");
                               return;
                           }
                           res.set_content(Json{{"output", {{"audio", {{"url", "http://127.0.0.1:" +
                                                 std::to_string(server.port()) + "/audio/a.wav"}}}}}}.dump(),
                                           "application/json");
                       });
    server.http().Get("/audio/a.wav", [&](const httplib::Request&, httplib::Response& res) { res.set_content(wav, "audio/wav"); });
    server.start();
    auto s = settings("dashscope", "Cherry");
    s.instruct = "speak softly";
    s.lang_type = "Chinese";
    forbid = 1;
    auto refused = cloud_tts_synthesize(s, "你好", video(), 1.0, endpoints());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("dashscope 403 Forbidden: ")) << refused.error().message;
    forbid = 0;
    auto r = cloud_tts_synthesize(s, "你好", video(), 1.0, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE((*r)["path"].get<std::string>().ends_with(".wav"));
    const auto last = Json::parse(seen.back().body);
    EXPECT_EQ(last["model"], "qwen3-tts-flash");
    EXPECT_FALSE(last.contains("instructions"));
    EXPECT_EQ(last["input"]["language_type"], "Chinese");
    const std::size_t before = seen.size();
    ASSERT_TRUE(cloud_tts_synthesize(s, "你好", video(), 1.0, endpoints()));
    EXPECT_EQ(seen.size(), before + 1) << "later calls go straight to the flash model";
}

TEST_F(CloudTtsTest, GeminiRetriesStopsOnTheDailyQuotaAndSpeaks) {
    std::string wav;
    {
        const fs::path f = home / "g.wav";
        write_tone(f, 1);
        wav = slurp(f);
    }
    std::mutex script_m;
    std::vector<std::pair<int, std::string>> script;  // status, Retry-After ("" none)
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(script_m);
        if (!script.empty()) {
            auto [status, retry_after] = script.front();
            script.erase(script.begin());
            res.status = status;
            if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
            res.set_content(Json{{"error", {{"message", status == 429 ? "Quota exceeded per minute" : "busy"}}}}.dump(),
                            "application/json");
            return;
        }
        res.set_content(Json{{"steps", Json::array({Json{{"type", "thought"}},
                                                   Json{{"content", Json::array({Json{{"data", base64_encode(wav)}}})}}})}}
                            .dump(),
                        "application/json");
    };
    server.http().Post("/v1beta/interactions", handler);
    server.http().Post("/proxy/v1/hosted/gemini/v1beta/interactions", handler);
    server.start();
    velkaro::test::LogCapture log("tts");
    auto s = settings("gemini", " Kore ");
    s.instruct = "  ";
    script = {{503, ""}, {429, "90"}};
    auto ok = cloud_tts_synthesize(s, "Hello.", video(), 1.0, endpoints());
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(log.count("[tts] gemini 503 Service Unavailable — retry 1 in 10s"), 1);
    EXPECT_EQ(log.count("retry 2 in 91s"), 1);
    const auto body = Json::parse(seen.back().body);
    EXPECT_EQ(body["model"], "gemini-3.8-flash-tts");
    EXPECT_FALSE(body["input"][0]["content"][0].contains("annotations"));
    EXPECT_EQ(body["generation_config"]["speech_config"][0]["voice"], "Kore");
    EXPECT_TRUE(seen.back().get_header_value("X-Velkaro-Job").empty());

    script = {{429, "7200"}};
    auto quota = cloud_tts_synthesize(s, "Hello.", video(), 1.0, endpoints());
    ASSERT_FALSE(quota);
    EXPECT_EQ(quota.error().message,
              "Gemini's daily quota is used up; it resets in about 2 hours: choose another voice meanwhile (Quota exceeded per minute)");
    script = {{503, ""}, {503, ""}, {503, ""}, {503, ""}};
    auto gave_up = cloud_tts_synthesize(s, "Hello.", video(), 1.0, endpoints());
    EXPECT_EQ(gave_up.error().message, "gemini 503 Service Unavailable: busy");
    script = {{503, "999999"}};
    ASSERT_TRUE(cloud_tts_synthesize(s, "Hello.", video(), 1.0, endpoints()));
    EXPECT_EQ(log.count("retry 1 in 120s"), 1) << "a huge Retry-After is capped";

    auto hosted = s;
    hosted.api_key = "vlkh_abcdef";
    ASSERT_TRUE(cloud_tts_synthesize(hosted, "Hello.", (videos / (std::string(70, 'n') + ".mp4")).string(), 1.0, endpoints()));
    EXPECT_EQ(seen.back().path, "/proxy/v1/hosted/gemini/v1beta/interactions");
    EXPECT_EQ(seen.back().get_header_value("X-Velkaro-Job"), std::string(64, 'n'));
    EXPECT_EQ(cloud_tts_synthesize(settings("gemini", "  "), "x", video(), 1.0, endpoints()).error().message,
              "gemini: missing voice");
}

TEST_F(CloudTtsTest, GeminiAccountVoices) {
    server.http().Get("/v1beta/voices", [&](const httplib::Request& req, httplib::Response& res) {
        record(req);
        if (req.get_param_value("type") == "replicated") {
            res.set_content(R"({"voices":[{"id":"voice_a","display_name":"Mine"},{"id":"other"}]})", "application/json");
        } else {
            res.set_content(R"({"voices":[{"id":"voice_b","expireTime":"2027"}]})", "application/json");
        }
    });
    server.start();
    auto v = gemini_list_voices(kKey, endpoints());
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->dump(), R"([{"id":"voice_a","name":"Mine","type":"replicated","expireTime":""},{"id":"voice_b","name":"voice_b","type":"prompted","expireTime":"2027"}])");
    EXPECT_EQ(seen.back().get_param_value("page_size"), "100");
    const std::size_t before = seen.size();
    EXPECT_EQ(gemini_list_voices("vlkh_x", endpoints())->dump(), "[]");
    EXPECT_EQ(seen.size(), before);
}

TEST(CotMarkup, WrapsSentencesUpToSixtyFourCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {" Hi!", " <cot text=calm>Hi!</cot>"},
        {std::string(64, 'a'), "<cot text=calm>" + std::string(64, 'a') + "</cot>"},
        {std::string(65, 'a'), std::string(65, 'a')},
        {"  ", "  "},
    };
    for (const auto& [sentence, wrapped] : cases) {
        std::string buf = sentence, out;
        wrap_cot_sentence("calm", buf, out);
        EXPECT_EQ(out, wrapped);
        EXPECT_TRUE(buf.empty());
    }
}

TEST_F(CloudTtsTest, VolcanoStreamsRoutesAndFallsBack) {
    std::mutex script_m;
    std::vector<std::pair<std::string, Json>> v3_bodies;
    std::map<std::string, int> v3_status;  // resource → status to answer
    std::vector<Json> v1_bodies;
    server.http().Post("/api/v3/tts/unidirectional", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(script_m);
        const std::string resource = req.get_header_value("X-Api-Resource-Id");
        v3_bodies.emplace_back(resource, Json::parse(req.body));
        if (const auto it = v3_status.find(resource); it != v3_status.end()) {
            res.status = it->second;
            res.set_content(R"({"error":"no"})", "application/json");
            return;
        }
        const std::string b64 = base64_encode(mp3);
        const std::string half1 = base64_encode(mp3.substr(0, mp3.size() / 2));
        const std::string half2 = base64_encode(mp3.substr(mp3.size() / 2));
        res.set_content("data: {\"code\":0,\"data\":\"" + half1 + "\"}\r\n\nnot json\ndata:data:{\"code\":0,\"data\":\"" + half2 +
                            "\"}\n{\"code\":20000000}\n{\"code\":0,\"data\":\"" + b64 + "\"}\n",
                        "text/event-stream");
    });
    server.http().Post("/api/v1/tts", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(script_m);
        v1_bodies.push_back(Json::parse(req.body));
        EXPECT_EQ(req.get_header_value("Authorization"), std::string("Bearer;") + kKey);
        res.set_content(Json{{"code", 3000}, {"message", "ok"}, {"data", base64_encode(mp3)}}.dump(), "application/json");
    });
    server.start();
    auto s = settings("doubao", "zh_female_uranus_bigtts");
    s.instruct = "温柔地说";
    s.speech_rate = 150;
    auto r = cloud_tts_synthesize(s, "你好。", video(), 1.0, endpoints());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NEAR((*r)["duration"].get<double>(), 1.5, 0.2) << "the chunks after the end code are ignored";
    const auto& [resource, body] = v3_bodies.back();
    EXPECT_EQ(resource, "seed-tts-2.0");
    EXPECT_EQ(body["req_params"]["audio_params"]["speech_rate"], 100);
    EXPECT_FALSE(body["req_params"].contains("model"));
    EXPECT_EQ(Json::parse(body["req_params"]["additions"].get<std::string>()).dump(),
              R"({"disable_markdown_filter":true,"enable_language_detector":true,"disable_default_bit_rate":true,"max_length_to_filter_parenthesis":0,"context_texts":["温柔地说"]})");

    // A cloned voice with cot markup on the 2.0 clone resource.
    auto clone = settings("doubao", "S_abc");
    clone.instruct = "开心";
    clone.cot = "<happy>";
    ASSERT_TRUE(cloud_tts_synthesize(clone, "你好。今天很好!Bye", video(), 1.0, endpoints()));
    EXPECT_EQ(v3_bodies.back().first, "seed-icl-2.0");
    EXPECT_EQ(v3_bodies.back().second["req_params"]["text"],
              "<cot text=happy>你好。</cot><cot text=happy>今天很好!</cot><cot text=happy>Bye</cot>");
    EXPECT_EQ(v3_bodies.back().second["req_params"]["model"], "seed-tts-2.0-expressive");

    // Both v3 clone resources refused: v1 with the clone cluster when App credentials exist.
    v3_status = {{"seed-icl-2.0", 403}, {"volc.megatts.default", 500}};
    clone.app_id = " 12345 ";
    ASSERT_TRUE(cloud_tts_synthesize(clone, "你好", video(), 1.0, endpoints()));
    EXPECT_EQ(v1_bodies.back()["app"].dump(), std::string(R"({"appid":"12345","token":")") + kKey + R"(","cluster":"volcano_icl"})");
    clone.app_id.reset();
    auto exhausted = cloud_tts_synthesize(clone, "你好", video(), 1.0, endpoints());
    ASSERT_FALSE(exhausted);
    EXPECT_NE(exhausted.error().message.find("[seed-icl-2.0] doubao 403 Forbidden"), std::string::npos) << exhausted.error().message;

    auto classic = settings("doubao", "BV001_streaming");
    EXPECT_TRUE(cloud_tts_synthesize(classic, "你好", video(), 1.0, endpoints()).error().message.starts_with("doubao: this is a classic voice"));
    v3_status = {{"volc.service_type.10029", 401}};
    auto plain = settings("doubao", "zh_male_plain");
    plain.app_id = "app";
    ASSERT_TRUE(cloud_tts_synthesize(plain, "你好", video(), 1.0, endpoints()));
    EXPECT_EQ(v1_bodies.back()["app"]["cluster"], "volcano_tts");
    EXPECT_EQ(v1_bodies.back()["audio"].dump(), R"({"voice_type":"zh_male_plain","encoding":"mp3","speed_ratio":1.0})");
}

}  // namespace
}  // namespace velkaro::voice::test
