// Cloud speech: the provider settings, the requests to each provider, the audio stored and
// levelled, and the tempo step.
#include "voice/cloud_tts.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "net/http.h"
#include "platform/child_guard.h"
#include "recording/audio_tools.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/text.h"
#include "voice/tts_local.h"

namespace velkaro::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int> g_wait_divisor{1};
std::mutex g_minimax_pacing;
std::optional<std::chrono::steady_clock::time_point> g_minimax_last_start;
std::atomic<bool> g_instruct_model_gone{false};

void retry_pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d / std::max(1, g_wait_divisor.load())); }

std::shared_ptr<spdlog::logger> cloud_log() { return log_for("tts"); }

std::string leading_chars(std::string_view s, std::size_t n) {
    auto cps = utf8_code_points(s);
    if (cps.size() > n) cps.resize(n);
    return utf8_from_code_points(cps);
}

std::string stem_for(const std::string& output_path) {
    const std::string name = fs::path(output_path).filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "clip";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

fs::path cloud_file(const std::string& output_path, std::string_view ext) {
    return fs::path(output_path).parent_path() / fmt::format("{}_cloud_{}.{}", stem_for(output_path), unique_stamp(), ext);
}

net::HttpRequest post_json(const std::string& url, const Json& body, const CloudEndpoints& ep, const std::string& key) {
    net::HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = dump_json(body).value_or("{}");
    r.content_type = "application/json";
    r.timeout = ep.timeout;
    r.extra_ca_file = ep.extra_ca_file;
    r.secrets = {key};
    return r;
}

// A voice-list GET that sends the key in the provider's header.
net::HttpRequest voice_list_request(std::string url, std::string header, const std::string& key, const CloudEndpoints& ep) {
    net::HttpRequest r;
    r.url = std::move(url);
    r.headers = {{std::move(header), key}};
    r.timeout = 30s;
    r.extra_ca_file = ep.extra_ca_file;
    r.secrets = {key};
    return r;
}

// An error text that quotes a reply never carries the key.
std::string quote_body(const std::string& body, const std::string& key) {
    return net::redact(leading_chars(body, 300), {key});
}

std::optional<std::string> opt_string(const Json& o, const char* key, Result<void>& err) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        err = fail("invalid type: {}, expected a string for `{}`", it->type_name(), key);
        return std::nullopt;
    }
    return it->get<std::string>();
}

Result<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2) return fail_text("minimax: odd hex length");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return fail_text("minimax: bad hex");
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Writes returned audio whole and measures it; below 0.1 s it is removed.
Result<std::pair<fs::path, double>> write_and_probe(const std::string& audio, const std::string& output_path,
                                                    std::string_view ext, std::string_view label,
                                                    std::string_view write_error) {
    if (audio.size() < 256) return fail("{}: audio too small", label);
    const fs::path file = cloud_file(output_path, ext);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
        if (!out) return fail("{}: {}", write_error, std::strerror(errno));
    }
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const double duration = media_io::duration_seconds(media_io::media_facts(*ffmpeg, media_io::path_text(file))).value_or(0.0);
    if (duration < 0.1) {
        std::error_code ec;
        fs::remove(file, ec);
        return fail("{}: decoded audio empty", label);
    }
    return std::pair{file, duration};
}

Result<Json> apply_tempo(Json result, double speed) {
    if (std::abs(speed - 1.0) < 0.02) return result;
    if (!result.contains("path") || !result["path"].is_string()) return result;
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return result;
    const double tempo = std::clamp(speed, 0.5, 2.0);
    const fs::path in = result["path"].get<std::string>();
    fs::path out = in;
    out.replace_extension("spd.wav");
    platform::Command cmd(*ffmpeg, {"-y", "-hide_banner", "-nostats", "-i", media_io::path_text(in), "-af",
                                    fmt::format("atempo={:.4f}", tempo), "-ar", "24000", "-ac", "1", "-c:a",
                                    "pcm_s16le", out.string()});
    cmd.stdin_mode = platform::Stdio::Null;
    auto run = platform::run_child_tracked(cmd, {.timeout = std::chrono::minutes(5)});
    std::error_code ec;
    if (!run) return result;
    if (!run->status.success()) {
        fs::remove(out, ec);
        return result;
    }
    const double d = media_io::duration_seconds(media_io::media_facts(*ffmpeg, media_io::path_text(out))).value_or(0.0);
    if (d < 0.1) {
        fs::remove(out, ec);
        return result;
    }
    if (in != out) fs::remove(in, ec);
    return speech_result(out, d);
}

Result<Json> minimax_speech(const CloudTts& s, const std::string& key, const std::string& text, const std::string& output,
                     const CloudEndpoints& ep) {
    const std::string base = s.region == "intl" ? ep.minimax_intl : ep.minimax;
    const std::string group = s.group_id ? std::string(trim_unicode_white(*s.group_id)) : std::string();
    const std::string url = group.empty() ? base + "/v1/t2a_v2" : base + "/v1/t2a_v2?GroupId=" + net::percent_encode(group);
    Json body = Json::object();
    body["model"] = s.model && !s.model->empty() ? *s.model : "speech-2.8-hd";
    body["text"] = text;
    body["stream"] = false;
    body["voice_setting"] = Json{{"voice_id", s.voice}, {"speed", 1.0}, {"vol", 1.0}, {"pitch", 0}};
    body["audio_setting"] = Json{{"sample_rate", 32000}, {"bitrate", 128000}, {"format", "mp3"}, {"channel", 1}};
    auto request = post_json(url, body, ep, key);
    request.headers = {{"Authorization", "Bearer " + key}};
    for (int retries = 0;;) {
        {
            std::lock_guard lock(g_minimax_pacing);
            const auto pace = std::chrono::milliseconds(3100) / std::max(1, g_wait_divisor.load());
            if (g_minimax_last_start) {
                const auto since = std::chrono::steady_clock::now() - *g_minimax_last_start;
                if (since < pace) std::this_thread::sleep_for(pace - since);
            }
            g_minimax_last_start = std::chrono::steady_clock::now();
        }
        auto reply = net::http_send(request);
        if (!reply) return fail("minimax request failed: {}", reply.error().message);
        const long status = reply->status;
        const bool ok = status >= 200 && status < 300;
        if (!ok && status != 429) return fail("minimax {}: {}", net::status_text(status), quote_body(reply->body, key));
        const Json doc = parse_json(reply->body).value_or(Json(nullptr));
        const Json* code_value = nullptr;
        if (doc.is_object() && doc.contains("base_resp") && doc["base_resp"].is_object() &&
            doc["base_resp"].contains("status_code") && doc["base_resp"]["status_code"].is_number_integer()) {
            code_value = &doc["base_resp"]["status_code"];
        }
        const long long code = code_value ? code_value->get<long long>() : (status == 429 ? 1002 : -1);
        const auto msg = [&] {
            if (doc.is_object() && doc.contains("base_resp") && doc["base_resp"].is_object() &&
                doc["base_resp"].contains("status_msg") && doc["base_resp"]["status_msg"].is_string()) {
                return doc["base_resp"]["status_msg"].get<std::string>();
            }
            return std::string();
        };
        if (code == 1002 || (status == 429 && code != 0)) {
            if (retries >= 3) return fail("minimax status {}: {}", code, net::redact(msg(), {key}));
            ++retries;
            cloud_log()->warn("[tts] minimax rate limited, retry {} in {}s", retries, retries * 12);
            retry_pause(std::chrono::seconds(retries * 12));
            continue;
        }
        if (code != 0) return fail("minimax status {}: {}", code, net::redact(msg(), {key}));
        const auto audio = doc.contains("data") && doc["data"].is_object() && doc["data"].contains("audio") &&
                                   doc["data"]["audio"].is_string()
                               ? doc["data"]["audio"].get<std::string>()
                               : std::string();
        if (audio.empty()) return fail_text("minimax: no audio in response");
        auto bytes = hex_decode(audio);
        if (!bytes) return std::unexpected(bytes.error());
        return save_cloud_audio(*bytes, output, "mp3", "minimax");
    }
}

Result<net::HttpResponse> dashscope_tts_request(const std::string& url, const std::string& model,
                                                const std::optional<std::string>& instructions, const Json& input,
                                                const std::string& key, const CloudEndpoints& ep) {
    Json body = Json::object();
    body["model"] = model;
    body["input"] = input;
    if (instructions) {
        body["instructions"] = *instructions;
        body["optimize_instructions"] = true;
    }
    auto request = post_json(url, body, ep, key);
    request.headers = {{"Authorization", "Bearer " + key}};
    auto reply = net::http_send(request);
    if (!reply) return fail("dashscope request failed: {}", reply.error().message);
    return reply;
}

bool says_model_gone(const std::string& body) {
    std::string lower = body;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("model") == std::string::npos) return false;
    for (const char* w : {"not exist", "not found", "notfound", "unsupported model", "invalid model", "offline",
                          "deprecated", "no longer"}) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

Result<Json> dashscope_speech(const CloudTts& s, const std::string& key, const std::string& text, const std::string& output,
                       const CloudEndpoints& ep) {
    const std::string url = (s.region == "intl" ? ep.dashscope_intl : ep.dashscope) +
                            "/api/v1/services/aigc/multimodal-generation/generation";
    std::optional<std::string> instructions;
    if (s.instruct && !std::string(trim_unicode_white(*s.instruct)).empty()) instructions = std::string(trim_unicode_white(*s.instruct));
    std::string model = s.model && !s.model->empty() ? *s.model
                        : instructions                ? "qwen3-tts-instruct-flash"
                                                      : "qwen3-tts-flash";
    if (model == "qwen3-tts-instruct-flash" && g_instruct_model_gone) {
        model = "qwen3-tts-flash";
        instructions.reset();
    }
    Json input = Json::object();
    input["text"] = text;
    input["voice"] = s.voice;
    if (s.lang_type && !s.lang_type->empty()) input["language_type"] = *s.lang_type;
    auto reply = dashscope_tts_request(url, model, instructions, input, key, ep);
    if (!reply) return std::unexpected(reply.error());
    const auto ok = [](long st) { return st >= 200 && st < 300; };
    if (!ok(reply->status) && model == "qwen3-tts-instruct-flash" && (reply->status == 400 || reply->status == 404) &&
        says_model_gone(reply->body)) {
        cloud_log()->warn("[CloudTTS] dashscope: {} is not available ({}: {}); {} is used instead, without tone (the service was retired on 2026-10-10)", model,
                          net::status_text(reply->status), quote_body(leading_chars(reply->body, 120), key),
                          "qwen3-tts-flash");
        g_instruct_model_gone = true;
        reply = dashscope_tts_request(url, "qwen3-tts-flash", std::nullopt, input, key, ep);
        if (!reply) return std::unexpected(reply.error());
    }
    if (!ok(reply->status)) return fail("dashscope {}: {}", net::status_text(reply->status), quote_body(reply->body, key));
    auto doc = parse_json(reply->body);
    if (!doc) return fail("dashscope parse: {}", doc.error().message);
    std::string audio_url;
    if (doc->is_object() && doc->contains("output") && (*doc)["output"].is_object() &&
        (*doc)["output"].contains("audio") && (*doc)["output"]["audio"].is_object() &&
        (*doc)["output"]["audio"].contains("url") && (*doc)["output"]["audio"]["url"].is_string()) {
        audio_url = (*doc)["output"]["audio"]["url"].get<std::string>();
    }
    if (audio_url.empty()) return fail("dashscope: no audio url in response: {}", quote_body(reply->body, key));
    net::HttpRequest get;
    get.url = audio_url;
    get.timeout = ep.timeout;
    get.extra_ca_file = ep.extra_ca_file;
    auto audio = net::http_send(get);
    if (!audio) return fail("dashscope audio download failed: {}", audio.error().message);
    auto written = write_and_probe(audio->body, output, "wav", "dashscope", "write cloud audio");
    if (!written) return std::unexpected(written.error());
    return speech_result(written->first, written->second);
}

Result<Json> elevenlabs_speech(const CloudTts& s, const std::string& key, const std::string& text, const std::string& output,
                        const CloudEndpoints& ep) {
    const std::string voice = std::string(trim_unicode_white(s.voice));
    if (voice.empty()) return fail_text("elevenlabs: missing voice id");
    Json body = Json::object();
    body["text"] = text;
    body["model_id"] = s.model && !s.model->empty() ? *s.model : "eleven_multilingual_v2";
    if (s.stability || s.style) {
        body["voice_settings"] = Json{{"stability", static_cast<double>(s.stability.value_or(0.5f))},
                                      {"similarity_boost", 0.75},
                                      {"style", static_cast<double>(s.style.value_or(0.0f))},
                                      {"use_speaker_boost", true}};
    }
    // The voice id is one path segment: encoded, so it cannot reach another endpoint.
    auto request = post_json(ep.elevenlabs + "/v1/text-to-speech/" + net::percent_encode(voice), body, ep, key);
    request.headers = {{"xi-api-key", key}, {"Accept", "audio/mpeg"}};
    auto reply = net::http_send(request);
    if (!reply) return fail("elevenlabs request failed: {}", reply.error().message);
    if (reply->status < 200 || reply->status >= 300) {
        return fail("elevenlabs {}: {}", net::status_text(reply->status), quote_body(reply->body, key));
    }
    auto written = write_and_probe(reply->body, output, "mp3", "elevenlabs", "write elevenlabs audio");
    if (!written) return std::unexpected(written.error());
    return speech_result(written->first, written->second);
}

}  // namespace

void set_cloud_wait_divisor_for_tests(int divisor) { g_wait_divisor = std::max(1, divisor); }

void reset_cloud_state_for_tests() {
    std::lock_guard lock(g_minimax_pacing);
    g_minimax_last_start.reset();
    g_instruct_model_gone = false;
}

Result<CloudTts> read_cloud_tts(const Json& value) {
    static const char* kKeys[] = {"provider", "apiKey",  "voice",   "model", "region",     "langType", "instruct",
                                  "stability", "style", "groupId", "appId", "speechRate", "cot"};
    Json o = Json::object();
    if (value.is_array()) {
        if (value.size() < 3) return fail("invalid length {}, expected struct CloudTts with 13 elements", value.size());
        for (std::size_t i = 0; i < value.size() && i < 13; ++i) o[kKeys[i]] = value[i];
    } else if (value.is_object()) {
        o = value;
    } else {
        return fail("invalid type: {}, expected struct CloudTts", value.type_name());
    }
    CloudTts s;
    for (const char* req : {"provider", "apiKey", "voice"}) {
        if (!o.contains(req)) return fail("missing field `{}`", req);
        if (!o[req].is_string()) return fail("invalid type: {}, expected a string", o[req].type_name());
    }
    s.provider = o["provider"].get<std::string>();
    s.api_key = o["apiKey"].get<std::string>();
    s.voice = o["voice"].get<std::string>();
    Result<void> err;
    s.model = opt_string(o, "model", err);
    s.region = opt_string(o, "region", err);
    s.lang_type = opt_string(o, "langType", err);
    s.instruct = opt_string(o, "instruct", err);
    s.group_id = opt_string(o, "groupId", err);
    s.app_id = opt_string(o, "appId", err);
    s.cot = opt_string(o, "cot", err);
    if (!err) return std::unexpected(err.error());
    for (const auto& [key, slot] : {std::pair{"stability", &s.stability}, std::pair{"style", &s.style}}) {
        const auto it = o.find(key);
        if (it == o.end() || it->is_null()) continue;
        if (!it->is_number()) return fail("invalid type: {}, expected f32", it->type_name());
        *slot = it->get<float>();
    }
    if (const auto it = o.find("speechRate"); it != o.end() && !it->is_null()) {
        if (!it->is_number_integer()) return fail("invalid type: {}, expected i32", it->type_name());
        const auto v = it->get<long long>();
        if (v < INT32_MIN || v > INT32_MAX) return fail("invalid value: integer `{}`, expected i32", v);
        s.speech_rate = static_cast<std::int32_t>(v);
    }
    return s;
}

CloudEndpoints cloud_endpoints(const Json& settings) {
    CloudEndpoints ep;
    auto take = [&](const char* key, std::string& slot) {
        if (auto v = web_url_setting(settings, key)) slot = std::move(*v);
    };
    take("MINIMAX_BASE_URL", ep.minimax);
    take("MINIMAX_INTL_BASE_URL", ep.minimax_intl);
    take("DASHSCOPE_BASE_URL", ep.dashscope);
    take("DASHSCOPE_INTL_BASE_URL", ep.dashscope_intl);
    take("ELEVENLABS_BASE_URL", ep.elevenlabs);
    take("GEMINI_BASE_URL", ep.gemini);
    take("VOLCANO_BASE_URL", ep.volcano);
    take("GEMINI_PROXY_BASE_URL", ep.gemini_proxy);
    if (settings.is_object() && settings.contains("geminiHostedKeyPrefix") && settings["geminiHostedKeyPrefix"].is_string()) {
        const std::string v = settings["geminiHostedKeyPrefix"];
        if (v.size() == 5 && v.back() == '_' &&
            std::all_of(v.begin(), v.end() - 1, [](char c) { return c >= 'a' && c <= 'z'; })) {
            ep.hosted_key_prefix = v;
        }
    }
    if (settings.is_object() && settings.contains("extraCaFile") && settings["extraCaFile"].is_string()) {
        ep.extra_ca_file = settings["extraCaFile"].get<std::string>();
    }
    return ep;
}

Result<Json> save_cloud_audio(const std::string& audio, const std::string& output_path, std::string_view ext,
                              std::string_view label) {
    auto written = write_and_probe(audio, output_path, ext, label, "write cloud audio");
    if (!written) return std::unexpected(written.error());
    const auto ffmpeg = media_io::find_ffmpeg();
    auto levelled = recording::normalize_loudness(*ffmpeg, written->first);
    if (!levelled) {
        cloud_log()->warn("[CloudTTS] {} loudness align skipped: {}", label, levelled.error().message);
        return speech_result(written->first, written->second);
    }
    cloud_log()->info("[CloudTTS] {} loudness {:.1f} → {:.1f} LUFS", label, levelled->input_lufs, levelled->output_lufs);
    const double d = media_io::duration_seconds(media_io::media_facts(*ffmpeg, media_io::path_text(levelled->path))).value_or(written->second);
    // The levelled copy replaces the download: the caller owns one file, not two.
    if (fs::path(levelled->path) != fs::path(written->first)) {
        std::error_code ec;
        fs::remove(written->first, ec);
    }
    return speech_result(levelled->path, d);
}

namespace {
Result<Json> doubao(const CloudTts& s, const std::string& text, const std::string& output, const CloudEndpoints& ep);
}  // namespace

Result<Json> cloud_tts_synthesize(const CloudTts& settings, const std::string& text, const std::string& output_path,
                                  double speed, const CloudEndpoints& endpoints) {
    const std::string key = std::string(trim_unicode_white(settings.api_key));
    if (key.empty()) return fail_text("cloud TTS: missing API key");
    Result<Json> result = fail_text("");
    if (settings.provider == "minimax") {
        result = minimax_speech(settings, key, text, output_path, endpoints);
    } else if (settings.provider == "dashscope") {
        result = dashscope_speech(settings, key, text, output_path, endpoints);
    } else if (settings.provider == "elevenlabs") {
        result = elevenlabs_speech(settings, key, text, output_path, endpoints);
    } else if (settings.provider == "gemini") {
        result = gemini_tts_interactions(settings, text, output_path, endpoints);
    } else if (settings.provider == "doubao") {
        result = doubao(settings, text, output_path, endpoints);
    } else {
        return fail("unknown cloud TTS provider: {}", settings.provider);
    }
    if (!result) return result;
    return apply_tempo(std::move(*result), speed);
}

Result<Json> elevenlabs_list_voices(const std::string& api_key, const CloudEndpoints& ep) {
    const std::string key = std::string(trim_unicode_white(api_key));
    if (key.empty()) return fail_text("missing ElevenLabs API key");
    auto reply = net::http_send(voice_list_request(ep.elevenlabs + "/v1/voices", "xi-api-key", key, ep));
    if (!reply) return fail("elevenlabs voices request failed: {}", reply.error().message);
    if (reply->status < 200 || reply->status >= 300) {
        return fail("elevenlabs {}: {}", net::status_text(reply->status), net::redact(leading_chars(reply->body, 200), {key}));
    }
    auto doc = parse_json(reply->body);
    if (!doc) return fail("elevenlabs parse: {}", doc.error().message);
    Json out = Json::array();
    if (doc->is_object() && doc->contains("voices") && (*doc)["voices"].is_array()) {
        for (const auto& v : (*doc)["voices"]) {
            auto text = [](const Json& o, const char* k) {
                return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
            };
            const std::string id = text(v, "voice_id");
            if (id.empty()) continue;
            const Json labels = v.is_object() && v.contains("labels") ? v["labels"] : Json(nullptr);
            Json r = Json::object();
            r["id"] = id;
            r["name"] = text(v, "name");
            r["accent"] = text(labels, "accent");
            r["desc"] = text(labels, "description");
            r["gender"] = text(labels, "gender");
            r["useCase"] = text(labels, "use_case");
            out.push_back(std::move(r));
        }
    }
    return out;
}

Result<Json> gemini_list_voices(const std::string& api_key, const CloudEndpoints& ep) {
    const std::string key = std::string(trim_unicode_white(api_key));
    if (key.empty()) return fail_text("missing Gemini API key");
    if (key.starts_with(ep.hosted_key_prefix)) return Json::array();
    Json out = Json::array();
    for (const char* type : {"replicated", "prompted"}) {
        auto reply = net::http_send(voice_list_request(
            ep.gemini + fmt::format("/v1beta/voices?type={}&page_size=100", type), "x-goog-api-key", key, ep));
        if (!reply) return fail("gemini voices request failed (mainland China needs a proxy): {}", reply.error().message);
        if (reply->status < 200 || reply->status >= 300) {
            return fail("gemini voices {}: {}", net::status_text(reply->status),
                        net::redact(leading_chars(reply->body, 200), {key}));
        }
        auto doc = parse_json(reply->body);
        if (!doc) return fail("gemini voices parse: {}", doc.error().message);
        if (!doc->is_object() || !doc->contains("voices") || !(*doc)["voices"].is_array()) continue;
        for (const auto& v : (*doc)["voices"]) {
            auto text = [&](std::initializer_list<const char*> keys) {
                for (const char* k : keys) {
                    if (v.is_object() && v.contains(k) && v[k].is_string() && !v[k].get<std::string>().empty()) {
                        return v[k].get<std::string>();
                    }
                }
                return std::string();
            };
            const std::string id = text({"id"});
            if (!id.starts_with("voice_")) continue;
            Json rec = Json::object();
            rec["id"] = id;
            const std::string name = text({"display_name", "displayName"});
            rec["name"] = name.empty() ? id : name;
            const std::string t = text({"type"});
            rec["type"] = t.empty() ? type : t;
            rec["expireTime"] = text({"expire_time", "expireTime"});
            out.push_back(std::move(rec));
        }
    }
    cloud_log()->info("[tts] gemini account voices: {}", out.size());
    return out;
}

void wrap_cot_sentence(const std::string& cot, std::string& sentence, std::string& out) {
    const std::string trimmed = std::string(trim_unicode_white(sentence));
    const std::size_t n = utf8_code_points(trimmed).size();
    if (n >= 1 && n <= 64) {
        // Leading white space stays outside the markup.
        const auto cps = utf8_code_points(sentence);
        std::size_t lead = 0;
        while (lead < cps.size() && is_unicode_white_space(cps[lead])) ++lead;
        out += utf8_from_code_points(std::span(cps).subspan(0, lead));
        out += fmt::format("<cot text={}>{}</cot>", cot, utf8_from_code_points(std::span(cps).subspan(lead)));
    } else {
        out += sentence;
    }
    sentence.clear();
}

std::expected<std::string, DoubaoFailure> doubao_tts_v3_stream(const CloudTts& s, const std::string& resource,
                                                               const std::string& text_in, const CloudEndpoints& ep) {
    const bool v2 = resource == "seed-tts-2.0" || resource == "seed-icl-2.0";
    const bool clone = resource == "seed-icl-2.0";
    std::optional<std::string> instruction;
    if (v2 && s.instruct && !std::string(trim_unicode_white(*s.instruct)).empty()) instruction = std::string(trim_unicode_white(*s.instruct));
    std::optional<std::string> cot;
    if (s.cot && !std::string(trim_unicode_white(*s.cot)).empty()) cot = std::string(trim_unicode_white(*s.cot));
    std::string text = text_in;
    if (clone && instruction && cot && text.find("<cot ") == std::string::npos) {
        std::string cot_text = *cot;
        std::erase(cot_text, '>');
        std::erase(cot_text, '<');
        std::string out, sentence;
        for (const char32_t c : utf8_code_points(text)) {
            append_utf8(sentence, c);
            if (c == '\n' || c == '!' || c == ';' || c == '?' || c == 0xFF01 || c == 0xFF1B || c == 0xFF1F || c == 0x3002) {
                wrap_cot_sentence(cot_text, sentence, out);
            }
        }
        wrap_cot_sentence(cot_text, sentence, out);
        text = out;
    }
    Json additions = Json::object();
    additions["disable_markdown_filter"] = true;
    additions["enable_language_detector"] = true;
    additions["disable_default_bit_rate"] = true;
    additions["max_length_to_filter_parenthesis"] = 0;
    if (instruction) additions["context_texts"] = Json::array({*instruction});
    if (instruction && clone && text.find("<cot ") != std::string::npos) additions["use_tag_parser"] = true;
    Json audio = Json::object();
    audio["format"] = "mp3";
    audio["sample_rate"] = 24000;
    if (v2 && s.speech_rate && *s.speech_rate != 0) audio["speech_rate"] = std::clamp(*s.speech_rate, -50, 100);
    Json req_params = Json::object();
    req_params["text"] = text;
    req_params["speaker"] = s.voice;
    req_params["additions"] = dump_json(additions).value_or("{}");
    req_params["audio_params"] = audio;
    if (instruction && clone) req_params["model"] = "seed-tts-2.0-expressive";
    const std::string key = std::string(trim_unicode_white(s.api_key));
    if (instruction) {
        std::size_t cots = 0;
        for (auto at = text.find("<cot "); at != std::string::npos; at = text.find("<cot ", at + 1)) ++cots;
        cloud_log()->info("[tts] doubao {} with context_texts ({} chars){} speech_rate={} cot={}", resource,
                          utf8_code_points(*instruction).size(), clone ? ", model=expressive" : "", s.speech_rate.value_or(0),
                          cots);
    }
    auto req = post_json(ep.volcano + "/api/v3/tts/unidirectional", Json{{"req_params", req_params}}, ep, key);
    req.timeout = 180s;
    req.headers = {{"x-api-key", key}, {"X-Api-Resource-Id", resource}};
    auto reply = net::http_send(req);
    if (!reply) return std::unexpected(DoubaoFailure{0, fmt::format("doubao request failed: {}", reply.error().message)});
    if (reply->status < 200 || reply->status >= 300) {
        return std::unexpected(DoubaoFailure{reply->status, fmt::format("doubao {}: {}", net::status_text(reply->status),
                                                                        quote_body(reply->body, key))});
    }
    std::string mp3;
    std::size_t start = 0;
    const std::string& body = reply->body;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        start = end + 1;
        std::string_view v = trim_ascii(line);
        while (v.starts_with("data:")) v.remove_prefix(5);
        v = trim_ascii(v);
        if (v.empty()) continue;
        auto doc = parse_json(v);
        if (!doc || !doc->is_object()) continue;
        const long long code = doc->contains("code") && (*doc)["code"].is_number_integer() ? (*doc)["code"].get<long long>() : 0;
        if (code == 20000000) break;
        if (code != 0) {
            const std::string msg = doc->contains("message") && (*doc)["message"].is_string() ? (*doc)["message"].get<std::string>() : "";
            return std::unexpected(DoubaoFailure{0, fmt::format("doubao code {}: {}", code, net::redact(msg, {key}))});
        }
        if (doc->contains("data") && (*doc)["data"].is_string() && !(*doc)["data"].get<std::string>().empty()) {
            auto bytes = base64_decode((*doc)["data"].get<std::string>());
            if (!bytes) return std::unexpected(DoubaoFailure{0, fmt::format("doubao base64: {}", bytes.error().message)});
            mp3 += *bytes;
        }
    }
    if (mp3.empty()) {
        return std::unexpected(DoubaoFailure{0, fmt::format("doubao: no audio in stream: {}",
                                                            net::redact(leading_chars(body, 200), {key}))});
    }
    return mp3;
}

Result<Json> doubao_tts_v1(const CloudTts& s, const std::string& app_id, const std::string& cluster, const std::string& text,
                           const std::string& output, const CloudEndpoints& ep) {
    const std::string key = std::string(trim_unicode_white(s.api_key));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json body = Json::object();
    body["app"] = Json{{"appid", app_id}, {"token", key}, {"cluster", cluster}};
    body["user"] = Json{{"uid", "velkaro"}};
    body["audio"] = Json{{"voice_type", s.voice}, {"encoding", "mp3"}, {"speed_ratio", 1.0}};
    body["request"] = Json{{"reqid", fmt::format("velkaro-{}", ms)}, {"text", text}, {"text_type", "plain"}, {"operation", "query"}};
    auto req = post_json(ep.volcano + "/api/v1/tts", body, ep, key);
    req.headers = {{"Authorization", "Bearer;" + key}};
    auto reply = net::http_send(req);
    if (!reply) return fail("doubao request failed: {}", reply.error().message);
    if (reply->status < 200 || reply->status >= 300) {
        return fail("doubao {}: {}", net::status_text(reply->status), quote_body(reply->body, key));
    }
    auto doc = parse_json(reply->body);
    if (!doc) return fail("doubao parse: {}", doc.error().message);
    const long long code = doc->is_object() && doc->contains("code") && (*doc)["code"].is_number_integer()
                               ? (*doc)["code"].get<long long>()
                               : -1;
    if (code != 3000) {
        const std::string msg = doc->is_object() && doc->contains("message") && (*doc)["message"].is_string()
                                    ? (*doc)["message"].get<std::string>()
                                    : "";
        return fail("doubao code {}: {}", code, net::redact(msg, {key}));
    }
    if (!doc->contains("data") || !(*doc)["data"].is_string() || (*doc)["data"].get<std::string>().empty()) {
        return fail_text("doubao: no audio in response");
    }
    auto bytes = base64_decode((*doc)["data"].get<std::string>());
    if (!bytes) return fail("doubao base64: {}", bytes.error().message);
    return save_cloud_audio(*bytes, output, "mp3", "doubao");
}

namespace {

Result<Json> doubao(const CloudTts& s, const std::string& text, const std::string& output, const CloudEndpoints& ep) {
    const std::string app_id = s.app_id ? std::string(trim_unicode_white(*s.app_id)) : std::string();
    const bool app = !app_id.empty();
    const std::string& voice = s.voice;
    if (voice.size() >= 2 && voice.starts_with("BV")) {
        if (app) return doubao_tts_v1(s, app_id, "volcano_tts", text, output, ep);
        return fail_text("doubao: this is a classic voice; it needs an App ID and an Access Token below the voice field (from the provider's console: speech technology, application management)");
    }
    if (voice.starts_with("S_")) {
        std::vector<std::string> kept;
        for (const char* resource : {"seed-icl-2.0", "volc.megatts.default"}) {
            auto audio = doubao_tts_v3_stream(s, resource, text, ep);
            if (audio) return save_cloud_audio(*audio, output, "mp3", "doubao");
            cloud_log()->warn("[tts] doubao clone {} via {} failed (http {}): {}", voice, resource, audio.error().status,
                              audio.error().message);
            kept.push_back(fmt::format("[{}] {}", resource, audio.error().message));
        }
        if (app) {
            cloud_log()->warn("[tts] doubao clone v3 exhausted -> v1 volcano_icl");
            return doubao_tts_v1(s, app_id, "volcano_icl", text, output, ep);
        }
        return fail("doubao: the cloned voice {} failed (both the 2.0 and 1.0 resources were tried; check in the console that voice cloning is enabled, that the voice finished training and is available, and that the API key belongs to the account that trained it): {}",
                    voice, fmt::join(kept, " | "));
    }
    const std::string resource = voice.find("_uranus_") != std::string::npos ? "seed-tts-2.0" : "volc.service_type.10029";
    auto audio = doubao_tts_v3_stream(s, resource, text, ep);
    if (audio) return save_cloud_audio(*audio, output, "mp3", "doubao");
    if (resource == "volc.service_type.10029" && app && (audio.error().status == 401 || audio.error().status == 403)) {
        cloud_log()->warn("[tts] doubao v3 {} -> fallback to v1 app credentials", audio.error().status);
        return doubao_tts_v1(s, app_id, "volcano_tts", text, output, ep);
    }
    return fail_text(audio.error().message);
}

}  // namespace

Result<Json> gemini_tts_interactions(const CloudTts& s, const std::string& text, const std::string& output,
                                     const CloudEndpoints& ep) {
    const std::string voice = std::string(trim_unicode_white(s.voice));
    if (voice.empty()) return fail_text("gemini: missing voice");
    const std::string model = s.model && !s.model->empty() ? *s.model : "gemini-3.8-flash-tts";
    Json part = Json::object();
    part["type"] = "text";
    part["text"] = text;
    const std::string style = s.instruct ? std::string(trim_unicode_white(*s.instruct)) : std::string();
    if (!style.empty()) part["annotations"] = Json::array({Json{{"type", "speech_metadata"}, {"style", style}}});
    Json body = Json::object();
    body["model"] = model;
    body["input"] = Json::array({Json{{"type", "user_input"}, {"content", Json::array({part})}}});
    body["response_format"] = Json{{"type", "audio"}};
    body["generation_config"] = Json{{"speech_config", Json::array({Json{{"voice", voice}}})}};
    const std::string key = std::string(trim_unicode_white(s.api_key));
    const bool hosted = key.size() >= 5 && key.starts_with(ep.hosted_key_prefix);
    net::HttpRequest req = post_json(hosted ? ep.gemini_proxy + "/v1/hosted/gemini/v1beta/interactions"
                                            : ep.gemini + "/v1beta/interactions",
                                     body, ep, key);
    req.timeout = 360s;
    req.headers = {{"x-goog-api-key", key}};
    if (hosted) {
        const std::string stem = stem_for(output);
        auto cps = utf8_code_points(stem);
        if (cps.size() > 64) cps.resize(64);
        const std::string label = fs::path(output).filename().empty() ? std::string() : utf8_from_code_points(cps);
        if (!label.empty()) req.headers.emplace_back("X-Velkaro-Job", label);
    }
    const auto t0 = std::chrono::steady_clock::now();
    int retries = 0;
    for (;;) {
        auto reply = net::http_send(req);
        if (!reply) return fail("gemini request failed (mainland China needs a proxy): {}", reply.error().message);
        std::optional<std::uint64_t> retry_after;
        if (const auto h = reply->header("Retry-After")) {
            std::string v(trim_ascii(*h));
            if (v.starts_with("+")) v.erase(0, 1);
            if (!v.empty() && v.size() <= 19 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                retry_after = std::stoull(v);
            }
        }
        const long status = reply->status;
        if (status >= 200 && status < 300) {
            auto doc = parse_json(reply->body);
            if (!doc) return fail("gemini: bad JSON: {}", doc.error().message);
            std::string data;
            if (doc->is_object() && doc->contains("steps") && (*doc)["steps"].is_array()) {
                for (const auto& step : (*doc)["steps"]) {
                    if (!step.is_object() || !step.contains("content") || !step["content"].is_array()) continue;
                    for (const auto& item : step["content"]) {
                        if (item.is_object() && item.contains("data") && item["data"].is_string() &&
                            !item["data"].get<std::string>().empty()) {
                            data = item["data"];
                            break;
                        }
                    }
                    if (!data.empty()) break;
                }
            }
            if (data.empty()) return fail_text("gemini: no audio in response");
            auto bytes = base64_decode(data);
            if (!bytes) return fail("gemini base64: {}", bytes.error().message);
            auto result = save_cloud_audio(*bytes, output, "wav", "gemini");
            if (!result) return result;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double d = (*result)["duration"].is_number() ? (*result)["duration"].get<double>() : 0.0;
            cloud_log()->info("[CloudTTS] gemini {:.1f}s → {:.1f}s audio, {} chars{}", secs, d, utf8_code_points(text).size(),
                              retries ? fmt::format(", {} retries", retries) : std::string());
            return result;
        }
        std::string error;
        if (auto doc = parse_json(reply->body); doc && doc->is_object() && doc->contains("error") &&
                                                (*doc)["error"].is_object() && (*doc)["error"].contains("message") &&
                                                (*doc)["error"]["message"].is_string()) {
            error = (*doc)["error"]["message"];
        } else {
            error = leading_chars(reply->body, 300);
        }
        error = net::redact(error, {key});
        const bool quota = status == 429 && ((retry_after && *retry_after >= 91) || error.find("per day") != std::string::npos);
        if (quota) {
            const std::string ra = retry_after ? std::to_string(*retry_after) : "?";
            const std::string hours = retry_after ? std::to_string((*retry_after + 1800) / 3600) : "?";
            cloud_log()->warn("[tts] gemini daily quota used up (retry-after {}s): {}", ra, error);
            return fail("Gemini's daily quota is used up; it resets in about {} hours: choose another voice meanwhile ({})",
                        hours, error);
        }
        if ((status != 503 && status != 429) || retries >= 3) return fail("gemini {}: {}", net::status_text(status), error);
        // The server's wait is honoured up to a bound, so a worker is never held for hours.
        const std::uint64_t wait = retry_after ? std::min<std::uint64_t>(*retry_after + 1, 120) : 10 * (retries + 1);
        ++retries;
        cloud_log()->warn("[tts] gemini {} — retry {} in {}s: {}", net::status_text(status), retries, wait, error);
        retry_pause(std::chrono::seconds(wait));
    }
}

}  // namespace velkaro::voice
