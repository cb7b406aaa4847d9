// DashScope talking portraits against a local HTTPS stub: policy upload, face detection
// with its cache, the asynchronous task and the result.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "avatar_fixture.h"

namespace velkaro::voice::test {
namespace {

class DashScopeAvatar : public AvatarTest {
protected:
    std::vector<std::string> policy_models, uploaded_keys;
    std::vector<Json> synthesis;
    std::atomic<int> face_calls{0}, polls{0};
    std::string final_status = "SUCCEEDED";
    bool check_pass = true;

    void SetUp() override {
        VoiceTest::SetUp();
        server.http().Get("/api/v1/uploads", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            policy_models.push_back(req.get_param_value("model"));
            EXPECT_EQ(req.get_param_value("action"), "getPolicy");
            res.set_content(Json{{"data",
                                  {{"upload_dir", "dashscope-instant/abc"},
                                   {"oss_access_key_id", "AK"},
                                   {"signature", "sig"},
                                   {"policy", "pol"},
                                   {"x_oss_object_acl", "private"},
                                   {"x_oss_forbid_overwrite", "true"},
                                   {"upload_host", server.base() + "/oss"}}}}
                                .dump(),
                            "application/json");
        });
        server.http().Post("/oss", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            EXPECT_TRUE(req.get_header_value("Authorization").empty());
            uploaded_keys.push_back(req.get_file_value("key").content);
            EXPECT_EQ(req.get_file_value("success_action_status").content, "200");
            res.status = 200;
        });
        server.http().Post("/api/v1/services/aigc/image2video/face-detect", [this](const httplib::Request&, httplib::Response& res) {
            ++face_calls;
            res.set_content(Json{{"output", {{"check_pass", check_pass}, {"face_bbox", {1, 2, 3, 4}}, {"ext_bbox", {0, 0, 9, 9}}}}}.dump(),
                            "application/json");
        });
        server.http().Post("/api/v1/services/aigc/image2video/video-synthesis", [this](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_header_value("X-DashScope-Async"), "enable");
            std::lock_guard lock(m);
            synthesis.push_back(Json::parse(req.body));
            res.set_content(R"({"output":{"task_id":"t-1","task_status":"PENDING"}})", "application/json");
        });
        server.http().Get("/api/v1/tasks/t-1", [this](const httplib::Request&, httplib::Response& res) {
            if (polls++ == 0) {
                res.set_content(R"({"output":{"task_status":"RUNNING"}})", "application/json");
                return;
            }
            Json out = {{"task_status", final_status}};
            if (final_status == "SUCCEEDED") {
                out["results"] = {{"ftp_url", "ftp://x"}, {"video_url", server.base() + "/video.mp4"}};
            } else {
                out["message"] = "bad input";
            }
            res.set_content(Json{{"output", out}}.dump(), "application/json");
        });
        server.http().Get("/video.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content("VIDEO", "video/mp4"); });
        server.start();
    }

    AvatarEndpoints endpoints() { return endpoints_at("DASHSCOPE_BASE_URL", server.base()); }
    DhRequest request(const std::string& model) {
        if (!fs::exists(home / "face.png")) touch(home / "face.png", "png");
        const fs::path narration = home / "narration.wav";
        if (!fs::exists(narration)) {
            write_tone(narration, 2);
        }
        DhRequest r;
        r.photo_path = (home / "face.png").string();
        r.audio_path = narration.string();
        r.api_key = "sk-dash";
        r.out_dir = videos.string();
        r.model = model;
        return r;
    }
};

TEST_F(DashScopeAvatar, DefaultModelMakesAVideo) {
    auto path = dh_generate(request("  "), reporter(), endpoints());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(slurp(*path), "VIDEO");
    EXPECT_EQ(face_calls.load(), 0);
    ASSERT_EQ(synthesis.size(), 1u);
    EXPECT_EQ(synthesis[0]["model"], "wan2.2-s2v");
    EXPECT_EQ(synthesis[0]["parameters"].dump(), R"({"resolution":"480P"})");
    EXPECT_EQ(synthesis[0]["input"]["image_url"], "oss://dashscope-instant/abc/face.png");
    EXPECT_EQ(stages.front(), "prep");
    EXPECT_EQ(stages.back(), "download");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "create"), stages.end());
}

TEST_F(DashScopeAvatar, EmoModelDetectsTheFaceOncePerPhoto) {
    auto first = dh_generate(request("emo-v1"), reporter(), endpoints());
    ASSERT_TRUE(first) << first.error().message;
    polls = 0;
    auto second = dh_generate(request("emo-v1"), reporter(), endpoints());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(face_calls.load(), 1);
    EXPECT_EQ(synthesis.back()["input"]["face_bbox"].dump(), "[1,2,3,4]");
    EXPECT_EQ(synthesis.back()["parameters"].dump(), R"({"style_level":"normal"})");
}

TEST_F(DashScopeAvatar, FailuresAndTheModelKeptInItsQueryValue) {
    final_status = "FAILED";
    auto failed = dh_generate(request("wan&x=1"), reporter(), endpoints());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, R"(Cloud generation failed: {"task_status":"FAILED","message":"bad input"})");
    EXPECT_EQ(policy_models.back(), "wan&x=1");
    touch(home / "other.png", "different photo");
    check_pass = false;
    auto r = request("emo-v1");
    r.photo_path = (home / "other.png").string();
    auto no_face = dh_generate(r, reporter(), endpoints());
    ASSERT_FALSE(no_face);
    EXPECT_TRUE(no_face.error().message.starts_with("Face not detected or unusable")) << no_face.error().message;
    EXPECT_EQ(find_video_url(Json::parse(R"({"a":[{"url":"ftp://x"},{"url":"htt"}],"b":{"video_url":"https://v"}})")),
              "https://v");
}

// The limit is counted in whole seconds of polling: with a limit of 1 s the polls of the
// second second still go out ("wait:1"), and the next check gives up.
TEST_F(DashScopeAvatar, PollingGivesUpAfterTheLimitInWholeSeconds) {
    final_status = "RUNNING";
    auto ep = endpoints();
    ep.dashscope_deadline = std::chrono::seconds(1);
    auto r = dh_generate(request("wan2.2-s2v"), reporter(), ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Timed out (15 min). Check the DashScope console later - the task may still finish");
    std::lock_guard lock(m);
    const auto last_wait = std::find_if(stages.rbegin(), stages.rend(), [](const std::string& s) { return s.starts_with("wait:"); });
    ASSERT_NE(last_wait, stages.rend());
    EXPECT_EQ(*last_wait, "wait:1");
    EXPECT_EQ(stages.back(), "wait:1") << "no download after the time-out";
}

}  // namespace
}  // namespace velkaro::voice::test
