// Cloud speech: the user's provider settings (`CloudTts`), the dispatch to the providers
// (MiniMax, DashScope, ElevenLabs, Volcano Engine and Gemini), storing and levelling the returned audio, and
// the tempo step. Provider base URLs come from settings (defaults: the providers' own
// hosts); the user's key arrives with each call and never reaches a log line, a file or
// an error text.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

struct CloudTts {
    std::string provider;
    std::string api_key;
    std::string voice;
    std::optional<std::string> model, region, lang_type, instruct;
    std::optional<float> stability, style;
    std::optional<std::string> group_id, app_id;
    std::optional<std::int32_t> speech_rate;
    std::optional<std::string> cot;
};

// From the JSON object (or the 13-value array) of the `cloud` argument.
Result<CloudTts> read_cloud_tts(const Json& value);

// Base URLs of the speech services, from settings ("MINIMAX_BASE_URL",
// "MINIMAX_INTL_BASE_URL", "DASHSCOPE_BASE_URL", "DASHSCOPE_INTL_BASE_URL",
// "ELEVENLABS_BASE_URL", "GEMINI_BASE_URL", "GEMINI_PROXY_BASE_URL", "VOLCANO_BASE_URL") or the providers'
// hosts; the hosted-key prefix ("geminiHostedKeyPrefix"); plus the extra CA file.
struct CloudEndpoints {
    std::string minimax = "https://api.minimaxi.com";
    std::string minimax_intl = "https://api.minimax.io";
    std::string dashscope = "https://dashscope.aliyuncs.com";
    std::string dashscope_intl = "https://dashscope-intl.aliyuncs.com";
    std::string elevenlabs = "https://api.elevenlabs.io";
    std::string gemini = "https://generativelanguage.googleapis.com";
    std::string volcano = "https://openspeech.bytedance.com";
    std::string gemini_proxy = "https://api.velkaro.com";
    std::string hosted_key_prefix = "vlkh_";  // four lower-case letters and "_"
    std::string extra_ca_file;
    std::chrono::milliseconds timeout{120000};
};
CloudEndpoints cloud_endpoints(const Json& settings);

Result<Json> cloud_tts_synthesize(const CloudTts& settings, const std::string& text, const std::string& output_path,
                                  double speed, const CloudEndpoints& endpoints);

Result<Json> save_cloud_audio(const std::string& audio, const std::string& output_path, std::string_view ext,
                              std::string_view label);

// The voices of an ElevenLabs account: [{id, name, accent, desc, gender, useCase}].
Result<Json> elevenlabs_list_voices(const std::string& api_key, const CloudEndpoints& endpoints);

// Volcano Engine speech: the v3 stream (MP3 bytes, or the HTTP status and a message) and
// the v1 request (stored by save_cloud_audio).
struct DoubaoFailure {
    long status = 0;
    std::string message;
};
std::expected<std::string, DoubaoFailure> doubao_tts_v3_stream(const CloudTts& settings, const std::string& resource,
                                                               const std::string& text, const CloudEndpoints& endpoints);
Result<Json> doubao_tts_v1(const CloudTts& settings, const std::string& app_id, const std::string& cluster,
                           const std::string& text, const std::string& output_path, const CloudEndpoints& endpoints);
void wrap_cot_sentence(const std::string& cot, std::string& sentence, std::string& out);

// Gemini speech through the Interactions API (user keys to the API, hosted keys to the
// maker's proxy with the job label), retries on 503/429 with a capped wait, daily quota.
Result<Json> gemini_tts_interactions(const CloudTts& settings, const std::string& text, const std::string& output_path,
                                     const CloudEndpoints& endpoints);
// The account's replicated and prompted voices (hosted keys: none).
Result<Json> gemini_list_voices(const std::string& api_key, const CloudEndpoints& endpoints);

// Waits of pacing and retries run this many times faster (tests).
void set_cloud_wait_divisor_for_tests(int divisor);
// Forgets the MiniMax pacing instant and the DashScope model flag (tests).
void reset_cloud_state_for_tests();

}  // namespace velkaro::voice
