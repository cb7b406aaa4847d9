// Talking avatars: a portrait and a stretch of narration made into a short video by a
// cloud service (DashScope, the default, Replicate and D-ID), the shared request steps of the avatar providers, and the
// voice-over concatenation the pages hand to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

using DhReporter = std::function<void(const std::string& stage)>;

// Base URLs from settings ("DID_BASE_URL", "DASHSCOPE_BASE_URL", "REPLICATE_BASE_URL"; default the provider's own) and the extra CA file.
struct AvatarEndpoints {
    std::string did = "https://api.d-id.com";
    std::string dashscope = "https://dashscope.aliyuncs.com";
    std::string replicate = "https://api.replicate.com/v1";
    std::chrono::milliseconds dashscope_poll_interval{5000};
    std::chrono::milliseconds dashscope_deadline{900000};
    std::string extra_ca_file;
    std::chrono::milliseconds request_timeout{180000};
    std::chrono::milliseconds poll_interval{3000};
    std::chrono::milliseconds deadline{720000};
};
AvatarEndpoints avatar_endpoints(const Json& settings);

std::string basic_auth_value(const std::string& key);
// Downloads a finished video (https only, a success status required) into
// "<out_dir>/dh_<hint>_<stamp>.mp4" or "dh_<stamp>.mp4".
Result<std::string> save_result_video(const std::string& url, const std::filesystem::path& out_dir,
                                      const std::string& hint, const std::string& stamp, const std::string& tag,
                                      const DhReporter& report, const AvatarEndpoints& ep);

// DashScope talking portraits (the default provider).
std::optional<std::string> find_video_url(const Json& doc);
Json dashscope_synthesis_body(const std::string& model, const std::string& image, const std::string& audio,
                              const std::optional<std::pair<Json, Json>>& box);
Result<std::string> generate_dashscope_avatar(const DhReporter& report, const std::string& key, const std::string& model,
                                              const std::filesystem::path& photo, const std::filesystem::path& audio,
                                              const std::filesystem::path& out_dir, const std::string& hint,
                                              const std::string& stamp, const AvatarEndpoints& ep);

// Replicate: inputs mapped from the model's schema.
struct ReplicateInputMap {
    std::string image, audio;
    std::optional<std::string> prompt;
};
Result<ReplicateInputMap> map_replicate_inputs(const Json& schema);
std::optional<std::string> replicate_output_url(const Json& body);
Result<Json> probe_replicate_model(const std::string& token, const std::string& model, const AvatarEndpoints& ep);
Result<std::string> generate_replicate_avatar(const DhReporter& report, const std::string& token, const std::string& ref,
                                              const std::filesystem::path& photo, const std::filesystem::path& audio,
                                              const std::filesystem::path& out_dir, const std::string& hint,
                                              const std::string& stamp, const std::optional<std::string>& prompt,
                                              const AvatarEndpoints& ep);

std::pair<std::string, std::string> did_failure_message(const Json& reply);
std::string strip_did_status_body(const Json& reply);
Result<std::string> generate_did_avatar(const DhReporter& report, const std::string& key,
                                        const std::filesystem::path& photo, const std::filesystem::path& audio,
                                        const std::filesystem::path& out_dir, const std::string& hint,
                                        const std::string& stamp, const AvatarEndpoints& ep);

struct DhRequest {
    std::string photo_path, audio_path;
    double audio_offset = 0, audio_dur = 0;
    std::string api_key, out_dir;
    std::optional<std::string> model, name_hint, provider, prompt;
};
std::string sanitize_name_hint(std::string_view hint);
Result<std::string> dh_generate(const DhRequest& request, const DhReporter& report, const AvatarEndpoints& ep);

struct VoiceClip {
    std::string path;
    double start = 0, offset = 0, duration = 0;
};
// [path, total seconds] of the mixed mono 24 kHz WAV "dh_voice_<stamp>.wav".
Result<Json> dh_concat_audio(const std::vector<VoiceClip>& clips, const std::filesystem::path& out_dir);
std::string dh_concat_filter(const std::vector<VoiceClip>& clips);

}  // namespace velkaro::voice
