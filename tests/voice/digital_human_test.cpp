// Talking avatars with D-ID against a local HTTPS stub, and the voice-over concatenation.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/log_capture.h"
#include "support/regex.h"
#include "util/base64.h"
#include "avatar_fixture.h"

namespace velkaro::voice::test {
namespace {

constexpr const char* kKey = "user@example.com:SECRETKEY9";

class DidAvatar : public AvatarTest {
protected:
    std::vector<std::string> auth, upload_names;
    std::atomic<int> polls{0};
    std::string final_status = "done";
    int poll_http_status = 200;
    std::string result_url;

    void SetUp() override {
        VoiceTest::SetUp();
        for (const char* kind : {"images", "audios"}) {
            server.http().Post(std::string("/") + kind, [this, kind](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(m);
                auth.push_back(req.get_header_value("Authorization"));
                const std::string part = std::string(kind) == "images" ? "image" : "audio";
                if (req.has_file(part)) upload_names.push_back(req.get_file_value(part).filename);
                res.set_content(Json{{"url", fmt::format("s3://d-id/{}", part)}}.dump(), "application/json");
            });
        }
        server.http().Post("/talks", [this](const httplib::Request& req, httplib::Response& res) {
            const auto body = Json::parse(req.body);
            EXPECT_EQ(body.dump(), R"({"source_url":"s3://d-id/image","script":{"type":"audio","audio_url":"s3://d-id/audio","subtitles":false}})");
            res.status = 201;
            res.set_content(R"({"id":"tlk_1","status":"created"})", "application/json");
        });
        server.http().Get("/talks/tlk_1", [this](const httplib::Request&, httplib::Response& res) {
            res.status = poll_http_status;
            if (polls++ == 0) {
                res.set_content(R"({"status":"started"})", "application/json");
                return;
            }
            Json s = {{"id", "tlk_1"}, {"status", final_status}, {"user_id", "u"}};
            if (final_status == "done") s["result_url"] = result_url.empty() ? server.base() + "/result.mp4" : result_url;
            if (final_status == "error") s["error"] = {{"kind", "FaceError"}, {"description", "no face found"}};
            res.set_content(s.dump(), "application/json");
        });
        server.http().Get("/result.mp4", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("MP4 BYTES", "video/mp4");
        });
        server.start();
    }

    AvatarEndpoints endpoints() { return endpoints_at("DID_BASE_URL", server.base() + "/"); }

    DhRequest request() {
        DhRequest r = request_of("face.JPEG", "jpeg bytes", "narration.wav", 3);
        r.audio_offset = 0.5;
        r.audio_dur = 1.5;
        r.api_key = std::string(" ") + kKey + " ";
        r.provider = "d-id";
        r.name_hint = "片头 clip#1";
        return r;
    }
};

TEST_F(DidAvatar, GeneratesAndSavesTheTalk) {
    auto path = dh_generate(request(), reporter(), endpoints());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(fs::path(*path).parent_path(), videos);
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("dh_clip1_"));
    EXPECT_EQ(slurp(*path), "MP4 BYTES");
    EXPECT_EQ(stages, (std::vector<std::string>{"prep", "upload", "create", "run:started", "download"}));
    EXPECT_EQ(upload_names, (std::vector<std::string>{"image.jpeg", "audio.m4a"}));
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(auth[0], "Basic " + base64_encode(std::string(kKey)));
    EXPECT_EQ(basic_auth_value("already-encoded"), "Basic already-encoded");
    // The cut narration is gone, and with it the private folder it was cut into.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("velkaro_tts_")) << e.path();
    }
}

TEST_F(DidAvatar, FailuresNameTheProblemAndNeverTheKey) {
    velkaro::test::LogCapture log("digital_human");
    final_status = "error";
    auto failed = dh_generate(request(), reporter(), endpoints());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "D-ID task failed [FaceError]: no face found");

    polls = 0;
    final_status = "rejected";
    failed = dh_generate(request(), reporter(), endpoints());
    EXPECT_EQ(failed.error().message, R"(D-ID task failed: {"status":"rejected"})");

    polls = 1;
    poll_http_status = 401;
    failed = dh_generate(request(), reporter(), endpoints());
    EXPECT_EQ(failed.error().message, "D-ID: polling failed: 401 Unauthorized");

    poll_http_status = 200;
    polls = 1;
    final_status = "done";
    result_url = "http://127.0.0.1:1/result.mp4";
    failed = dh_generate(request(), reporter(), endpoints());
    EXPECT_TRUE(failed.error().message.starts_with("Download: refused")) << failed.error().message;

    auto blank = request();
    blank.api_key = "  ";
    EXPECT_EQ(dh_generate(blank, reporter(), endpoints()).error().message, "D-ID API Key is not set");
    blank.provider.reset();
    EXPECT_EQ(dh_generate(blank, reporter(), endpoints()).error().message, "DashScope API Key is not set");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRETKEY9"), std::string::npos) << line;
}

TEST(DhNames, HintIsCleanedAndShort) {
    EXPECT_EQ(sanitize_name_hint("片头 clip#1"), "clip1");
    EXPECT_EQ(sanitize_name_hint(std::string(30, 'a')), std::string(24, 'a'));
    EXPECT_EQ(sanitize_name_hint("中文"), "");
    const Json reply = {{"status", "rejected"}, {"id", "x"}, {"config", {}}, {"note", "n"}};
    EXPECT_EQ(strip_did_status_body(reply), R"({"status":"rejected","note":"n"})");
    EXPECT_EQ(did_failure_message(Json{{"error", {{"kind", "K"}}}}).first, " [K]");
    EXPECT_EQ(did_failure_message(Json{{"error", {{"kind", "K"}}}}).second, "K");
}

class DhConcat : public VoiceTest {};

TEST_F(DhConcat, FilterAndMixedFile) {
    EXPECT_EQ(dh_concat_filter({{"a.wav", 12, 3, 4}}),
              "[0:a]atrim=start=3.000:end=7.000,asetpts=PTS-STARTPTS,adelay=0:all=1[c0];[c0]amix=inputs=1:duration=longest:normalize=0,aresample=24000[out]");
    const std::string two = dh_concat_filter({{"a", 5, -1, 0}, {"b", 1, 0, 2}});
    EXPECT_NE(two.find("[0:a]atrim=start=0.000:end=0.010,asetpts=PTS-STARTPTS,adelay=4000:all=1[c0]"), std::string::npos);
    EXPECT_NE(two.find("adelay=0:all=1[c1]"), std::string::npos);

    const fs::path tone = home / "tone.wav";
    write_tone(tone, 4);
    auto r = dispatch("dh_concat_audio", Json{{"clips", Json::array({Json::array({tone.string(), 2, 0, 1.5}),
                                                                   Json::array({tone.string(), 4, 1, 1})})},
                                              {"outDir", videos.string()}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_DOUBLE_EQ((*r)[1].get<double>(), 3.0);
    EXPECT_EQ(audio_format((*r)[0].get<std::string>()), "s16,24000,1");
    const fs::path written((*r)[0].get<std::string>());
    EXPECT_EQ(written.parent_path(), videos);
    EXPECT_TRUE(velkaro::test::regex(R"(^dh_voice_[0-9]{13,}\.wav$)").is_match(written.filename().string())) << written;
    EXPECT_EQ(dispatch("dh_concat_audio", Json{{"clips", Json::array()}, {"outDir", videos.string()}}).error().message,
              "No usable voiceover clips");
}

}  // namespace
}  // namespace velkaro::voice::test
