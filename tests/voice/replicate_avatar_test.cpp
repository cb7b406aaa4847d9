// Replicate talking avatars against a local HTTPS stub: schema-driven input mapping, file
// store with data-URI fallback, predictions and their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "avatar_fixture.h"

namespace velkaro::voice::test {
namespace {

Json schema_with(const Json& properties) {
    return Json{{"components", {{"schemas", {{"Input", {{"properties", properties}}}}}}}};
}

TEST(ReplicateInputs, MappedByCandidateWordsThenSchemaOrder) {
    auto m = map_replicate_inputs(schema_with(Json::parse(
        R"({"source_image":{"format":"uri"},"driving_audio":{"format":"uri"},"prompt":{"type":"string"}})")));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->image, "source_image");
    EXPECT_EQ(m->audio, "driving_audio");
    EXPECT_EQ(m->prompt, "prompt");
    m = map_replicate_inputs(schema_with(Json::parse(
        R"({"face":{"format":"uri"},"portrait_url":{"format":"uri"},"voice":{"format":"uri"},"Prompt_Text":{}})")));
    EXPECT_EQ(m->image, "portrait_url");
    EXPECT_EQ(m->prompt, "Prompt_Text");
    const std::pair<Json, std::string> bad[] = {
        {schema_with(Json::parse(R"({"image":{"format":"uri"},"audio":{}})")),
         "Could not identify the audio input. This model accepts: image, audio"},
        {schema_with(Json::parse(R"({"image_audio":{"format":"uri"}})")),
         "Image and audio matched the same input \"image_audio\" — cannot auto-map. Inputs: image_audio"},
        {Json(nullptr), "Replicate model has no readable Input schema"},
    };
    for (const auto& [schema, text] : bad) {
        auto r = map_replicate_inputs(schema);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, text);
    }
    EXPECT_EQ(replicate_output_url(Json::parse(R"({"output":["https://a","https://b","https://c"]})")), "https://c");
    EXPECT_FALSE(replicate_output_url(Json::parse(R"({"output":{"u":"https://a"}})")));
}

class ReplicateAvatar : public AvatarTest {
protected:
    std::vector<std::string> model_targets, upload_names;
    Json prediction_input;
    std::atomic<int> polls{0};
    bool files_refused = false;
    std::string final_status = "succeeded";

    void SetUp() override {
        VoiceTest::SetUp();
        server.http().Get(R"(/v1/models/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            model_targets.push_back(req.target);
            res.set_content(Json{{"latest_version",
                                  {{"openapi_schema",
                                    schema_with(Json::parse(R"({"image":{"format":"uri"},"audio":{"format":"uri"},"prompt":{}})"))}}}}
                                .dump(),
                            "application/json");
        });
        server.http().Post("/v1/files", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            upload_names.push_back(req.get_file_value("content").filename);
            if (files_refused) {
                res.status = 401;
                return;
            }
            res.set_content(Json{{"urls", {{"get", "https://files/" + req.get_file_value("content").filename}}}}.dump(),
                            "application/json");
        });
        server.http().Post(R"(/v1/models/(.*)/predictions)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            prediction_input = Json::parse(req.body)["input"];
            res.status = 201;
            res.set_content(R"({"id":"p1","status":"starting"})", "application/json");
        });
        server.http().Get("/v1/predictions/p1", [this](const httplib::Request&, httplib::Response& res) {
            if (polls++ == 0) {
                res.set_content(R"({"status":"processing"})", "application/json");
                return;
            }
            Json s = {{"status", final_status}};
            if (final_status == "succeeded") s["output"] = Json::array({server.base() + "/out/a.mp4", server.base() + "/out/b.mp4"});
            else s["logs"] = "l1\nl2\nl3\nl4\nl5\n";
            res.set_content(s.dump(), "application/json");
        });
        server.http().Get("/out/b.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content("B", "video/mp4"); });
        server.start();
    }
    AvatarEndpoints endpoints() { return endpoints_at("REPLICATE_BASE_URL", server.base() + "/v1"); }
    DhRequest request() {
        DhRequest r = request_of("photo.JPG", "jpg", "n.wav", 1);
        r.api_key = "r8_token";
        r.provider = "replicate";
        r.prompt = "  smile  ";
        return r;
    }
};

TEST_F(ReplicateAvatar, PredictsWithTheDefaultModelAndSavesTheLastOutput) {
    auto path = dh_generate(request(), nullptr, endpoints());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(slurp(*path), "B");
    EXPECT_EQ(model_targets.front(), "/v1/models/kwaivgi/kling-avatar-v2");
    EXPECT_EQ(upload_names, (std::vector<std::string>{"upload.jpg", "upload.m4a"}));
    EXPECT_EQ(prediction_input.dump(), R"({"image":"https://files/upload.jpg","audio":"https://files/upload.m4a","prompt":"smile"})");
}

TEST_F(ReplicateAvatar, RefusedFileStoreEmbedsTheFilesAndFailuresShowTheLogTail) {
    files_refused = true;
    final_status = "failed";
    auto failed = dh_generate(request(), nullptr, endpoints());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Replicate task failed: (no error field)\nl2\nl3\nl4\nl5");
    EXPECT_TRUE(prediction_input["image"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_TRUE(prediction_input["audio"].get<std::string>().starts_with("data:audio/mp4;base64,"));

    auto probe = probe_replicate_model("tok", "owner/name/extra", endpoints());
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(model_targets.back(), "/v1/models/owner/name%2Fextra");
    EXPECT_EQ(probe->dump(), R"({"model":"owner/name/extra","image":"image","audio":"audio","prompt":"prompt"})");
    EXPECT_EQ(probe_replicate_model("tok", "noslash", endpoints()).error().message,
              "Model must be written as owner/name, e.g. kwaivgi/kling-avatar-v2");
}

}  // namespace
}  // namespace velkaro::voice::test
