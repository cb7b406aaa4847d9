// Talking avatars: a portrait and narration sent to a cloud service, polled, and the video
// fetched; the voice-over composed with it.
#include "voice/digital_human.h"

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "platform/child_guard.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "voice/tts_local.h"

namespace velkaro::voice {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> dh_log() { return log_for("digital_human"); }

std::string compact_json(const Json& v) { return dump_json(v).value_or("null"); }

Json read_json_or_null(const net::HttpResponse& r) { return parse_json(r.body).value_or(Json(nullptr)); }

bool is_success_status(long status) { return status >= 200 && status <= 299; }

net::HttpRequest base_request(const AvatarEndpoints& ep, const std::string& key) {
    net::HttpRequest r;
    r.timeout = ep.request_timeout;
    r.extra_ca_file = ep.extra_ca_file;
    r.secrets = {key, basic_auth_value(key)};
    r.max_body = 1u << 30;
    return r;
}

// One FFmpeg run that reads nothing, given ten minutes.
auto run_ffmpeg_job(const std::string& ffmpeg, const std::vector<std::string>& args) {
    platform::Command cmd(ffmpeg, args);
    cmd.stdin_mode = platform::Stdio::Null;
    return platform::run_child_tracked(cmd, {.timeout = std::chrono::minutes(10)});
}

Result<std::string> upload_did_file(const std::string& key, const std::string& kind, const fs::path& path,
                                    const AvatarEndpoints& ep) {
    const std::string part = kind.substr(0, kind.find_last_not_of('s') + 1);
    std::string ext;
    const std::string name = path.filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        for (const char c : name.substr(dot + 1)) {
            if (std::isalnum(static_cast<unsigned char>(c))) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (ext.empty()) ext = "png";
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Read {}: {}", path.string(), std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto req = base_request(ep, key);
    req.method = "POST";
    req.url = ep.did + "/" + kind;
    req.headers = {{"Authorization", basic_auth_value(key)}};
    req.form = {{part, std::move(bytes), part + "." + ext, ""}};
    auto reply = net::http_send(req);
    if (!reply) return fail("D-ID upload failed: {}", reply.error().message);
    const Json body = read_json_or_null(*reply);
    if (!is_success_status(reply->status)) {
        return fail("D-ID upload {} failed ({}): {}", kind, net::status_text(reply->status),
                    net::redact(compact_json(body), req.secrets));
    }
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) {
        return fail("D-ID upload response has no url: {}", compact_json(body));
    }
    return body["url"].get<std::string>();
}

}  // namespace

AvatarEndpoints avatar_endpoints(const Json& settings) {
    AvatarEndpoints ep;
    if (!settings.is_object()) return ep;
    if (auto v = web_url_setting(settings, "DID_BASE_URL")) ep.did = std::move(*v);
    if (auto v = web_url_setting(settings, "REPLICATE_BASE_URL")) ep.replicate = std::move(*v);
    if (auto v = web_url_setting(settings, "DASHSCOPE_BASE_URL")) ep.dashscope = std::move(*v);
    if (auto it = settings.find("extraCaFile"); it != settings.end() && it->is_string()) ep.extra_ca_file = it->get<std::string>();
    return ep;
}

std::string basic_auth_value(const std::string& key) {
    return "Basic " + (key.find(':') != std::string::npos ? base64_encode(key) : key);
}

namespace {

// Fetches a finished video (https only, a success status required) and writes it whole;
// `download` and `save` are the prefixes of the caller's messages.
Result<std::size_t> fetch_video(const std::string& url, const fs::path& path, const AvatarEndpoints& ep,
                                std::string_view download, std::string_view save) {
    if (!url.starts_with("https://")) return fail("{}: refused a result address that is not https", download);
    net::HttpRequest req;
    req.url = url;
    req.timeout = ep.request_timeout;
    req.extra_ca_file = ep.extra_ca_file;
    req.max_body = std::size_t{4} << 30;
    auto reply = net::http_send(req);
    if (!reply) return fail("{}: {}", download, reply.error().message);
    if (!is_success_status(reply->status)) return fail("{}: {}", download, net::status_text(reply->status));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reply->body.data(), static_cast<std::streamsize>(reply->body.size()));
    if (!out) return fail("{}: {}", save, std::strerror(errno));
    return reply->body.size();
}

fs::path result_video_path(const fs::path& out_dir, const std::string& hint, const std::string& stamp) {
    return out_dir / (hint.empty() ? fmt::format("dh_{}.mp4", stamp) : fmt::format("dh_{}_{}.mp4", hint, stamp));
}

}  // namespace

Result<std::string> save_result_video(const std::string& url, const fs::path& out_dir, const std::string& hint,
                                      const std::string& stamp, const std::string& tag, const DhReporter& report,
                                      const AvatarEndpoints& ep) {
    if (report) report("download");
    const fs::path path = result_video_path(out_dir, hint, stamp);
    auto bytes = fetch_video(url, path, ep, "Download", "Save");
    if (!bytes) return std::unexpected(bytes.error());
    dh_log()->info("[DH/{}] made: {} ({} bytes)", tag, path.string(), *bytes);
    return path.string();
}

// ---- DashScope talking portraits -----------------------------------------------------------

namespace {

std::mutex g_face_mutex;
std::map<std::string, std::pair<Json, Json>> g_face_boxes;

Result<Json> dashscope_post_json(const std::string& key, const std::string& url, const Json& body, bool async,
                                 const AvatarEndpoints& ep) {
    auto req = base_request(ep, key);
    req.method = "POST";
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + key}, {"X-DashScope-OssResourceResolve", "enable"}};
    if (async) req.headers.emplace_back("X-DashScope-Async", "enable");
    req.body = compact_json(body);
    req.content_type = "application/json";
    auto reply = net::http_send(req);
    if (!reply) return fail("post {}: {}", url, reply.error().message);
    auto doc = parse_json(reply->body);
    if (!doc) return fail("parse: {}", doc.error().message);
    if (!is_success_status(reply->status)) {
        return fail("HTTP {}: {}", net::status_text(reply->status), net::redact(compact_json(*doc), req.secrets));
    }
    return *doc;
}

Result<std::string> dashscope_upload_file(const std::string& key, const std::string& model, const fs::path& file,
                                          const AvatarEndpoints& ep) {
    auto req = base_request(ep, key);
    // The model is one query value: encoded, so it cannot add parameters to a request
    // that carries the key.
    req.url = ep.dashscope + "/api/v1/uploads?action=getPolicy&model=" + net::percent_encode(model);
    req.headers = {{"Authorization", "Bearer " + key}};
    auto reply = net::http_send(req);
    if (!reply) return fail("getPolicy: {}", reply.error().message);
    auto doc = parse_json(reply->body);
    if (!doc) return fail("getPolicy parse: {}", doc.error().message);
    if (!doc->is_object() || !doc->contains("data")) return fail("getPolicy no data: {}", compact_json(*doc));
    const Json& data = (*doc)["data"];
    auto field = [&](const char* k) {
        return data.is_object() && data.contains(k) && data[k].is_string() ? data[k].get<std::string>() : std::string();
    };
    const std::string raw_name = file.filename().string();
    const std::string name = is_valid_utf8(raw_name) && !raw_name.empty() ? raw_name : "file.bin";
    const std::string object_key = field("upload_dir") + "/" + name;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("form file: {}", std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    static const std::map<std::string, std::string> kTypes = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"},
        {".m4a", "audio/mp4"},  {".mp3", "audio/mpeg"},  {".wav", "audio/wav"}, {".mp4", "video/mp4"}};
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto type = kTypes.find(ext);
    net::HttpRequest upload;
    upload.method = "POST";
    upload.url = field("upload_host");
    upload.timeout = ep.request_timeout;
    upload.extra_ca_file = ep.extra_ca_file;
    upload.form = {{"OSSAccessKeyId", field("oss_access_key_id"), "", ""},
                   {"Signature", field("signature"), "", ""},
                   {"policy", field("policy"), "", ""},
                   {"x-oss-object-acl", field("x_oss_object_acl"), "", ""},
                   {"x-oss-forbid-overwrite", field("x_oss_forbid_overwrite"), "", ""},
                   {"key", object_key, "", ""},
                   {"success_action_status", "200", "", ""},
                   {"file", std::move(bytes), decode_utf8_lossy(raw_name),
                    type == kTypes.end() ? "application/octet-stream" : type->second}};
    auto stored = net::http_send(upload);
    // The storage address may carry a signed query: the message names only the failure.
    if (!stored) return fail("oss upload: {}", stored.error().message);
    if (!is_success_status(stored->status)) return fail("OSS upload failed: {} {}", net::status_text(stored->status), stored->body);
    return "oss://" + object_key;
}

}  // namespace

std::optional<std::string> find_video_url(const Json& doc) {
    if (doc.is_array()) {
        for (const auto& e : doc) {
            if (auto u = find_video_url(e)) return u;
        }
    } else if (doc.is_object()) {
        for (const auto& [k, v] : doc.items()) {
            if ((k == "url" || k == "video_url") && v.is_string()) {
                const auto s = v.get<std::string>();
                if (s.size() >= 4 && s.starts_with("http")) return s;
            }
            if (auto u = find_video_url(v)) return u;
        }
    }
    return std::nullopt;
}

Json dashscope_synthesis_body(const std::string& model, const std::string& image, const std::string& audio,
                              const std::optional<std::pair<Json, Json>>& box) {
    Json body = Json::object();
    body["model"] = model;
    Json input = Json::object();
    input["image_url"] = image;
    input["audio_url"] = audio;
    const bool emo = model.size() >= 3 && model.starts_with("emo");
    if (emo) {
        input["face_bbox"] = box ? box->first : Json(nullptr);
        input["ext_bbox"] = box ? box->second : Json(nullptr);
    }
    body["input"] = input;
    body["parameters"] = emo ? Json{{"style_level", "normal"}} : Json{{"resolution", "480P"}};
    return body;
}

Result<std::string> generate_dashscope_avatar(const DhReporter& report, const std::string& key, const std::string& model,
                                              const fs::path& photo, const fs::path& audio, const fs::path& out_dir,
                                              const std::string& hint, const std::string& stamp,
                                              const AvatarEndpoints& ep) {
    if (report) report("upload");
    auto photo_url = dashscope_upload_file(key, model, photo, ep);
    if (!photo_url) return std::unexpected(photo_url.error());
    auto audio_url = dashscope_upload_file(key, model, audio, ep);
    if (!audio_url) return std::unexpected(audio_url.error());
    std::optional<std::string> photo_key;
    {
        std::error_code ec;
        const auto size = fs::file_size(photo, ec);
        const auto mtime = ec ? fs::file_time_type{} : fs::last_write_time(photo, ec);
        if (!ec) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                                  .count();
            photo_key = fmt::format("{}|{}|{}", photo.string(), secs < 0 ? 0 : secs, size);
        }
    }
    std::optional<std::pair<Json, Json>> box;
    if (photo_key) {
        std::lock_guard lock(g_face_mutex);
        if (auto it = g_face_boxes.find(*photo_key); it != g_face_boxes.end()) box = it->second;
    }
    const bool emo = model.size() >= 3 && model.starts_with("emo");
    if (emo) {
        if (box) {
            dh_log()->info("[DH] face box from the cache; no emo-detect call");
        } else {
            if (report) report("face");
            Json body = {{"model", "emo-detect-v1"}, {"input", {{"image_url", *photo_url}}}, {"parameters", {{"ratio", "1:1"}}}};
            auto detected = dashscope_post_json(key, ep.dashscope + "/api/v1/services/aigc/image2video/face-detect", body,
                                                false, ep);
            if (!detected) return std::unexpected(detected.error());
            const Json output = detected->is_object() && detected->contains("output") ? (*detected)["output"] : Json(nullptr);
            if (!(output.is_object() && output.contains("check_pass") && output["check_pass"].is_boolean() &&
                  output["check_pass"].get<bool>())) {
                return fail("Face not detected or unusable in the photo (a clear front-facing portrait is needed): {}",
                            compact_json(output));
            }
            box = std::pair{output.contains("face_bbox") ? output["face_bbox"] : Json(nullptr),
                            output.contains("ext_bbox") ? output["ext_bbox"] : Json(nullptr)};
            if (photo_key) {
                std::lock_guard lock(g_face_mutex);
                g_face_boxes[*photo_key] = *box;
            }
        }
    } else {
        box.reset();
    }
    if (report) report("create");
    auto created = dashscope_post_json(key, ep.dashscope + "/api/v1/services/aigc/image2video/video-synthesis",
                                       dashscope_synthesis_body(model, *photo_url, *audio_url, box), true, ep);
    if (!created) return std::unexpected(created.error());
    const Json* task = nullptr;
    if (created->is_object() && created->contains("output") && (*created)["output"].is_object() &&
        (*created)["output"].contains("task_id") && (*created)["output"]["task_id"].is_string()) {
        task = &(*created)["output"]["task_id"];
    }
    if (!task) return fail("no task_id: {}", compact_json(*created));
    const std::string task_id = task->get<std::string>();
    const auto t0 = std::chrono::steady_clock::now();
    std::string video_url;
    for (;;) {
        std::this_thread::sleep_for(ep.dashscope_poll_interval);
        // Whole seconds of polling, checked after each sleep and before the request.
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
        if (s > std::chrono::duration_cast<std::chrono::seconds>(ep.dashscope_deadline).count()) {
            return fail_text("Timed out (15 min). Check the DashScope console later - the task may still finish");
        }
        if (report) report(fmt::format("wait:{}", s));
        auto poll = base_request(ep, key);
        poll.url = ep.dashscope + "/api/v1/tasks/" + net::percent_encode(task_id);
        poll.headers = {{"Authorization", "Bearer " + key}};
        auto reply = net::http_send(poll);
        if (!reply) return fail("poll: {}", reply.error().message);
        // A refused key or an unknown task will not change by waiting.
        if (reply->status == 401 || reply->status == 403 || reply->status == 404) {
            return fail("poll: {}", net::status_text(reply->status));
        }
        auto doc = parse_json(reply->body);
        if (!doc) return fail("poll parse: {}", doc.error().message);
        const Json output = doc->is_object() && doc->contains("output") ? (*doc)["output"] : Json(nullptr);
        const std::string status = output.is_object() && output.contains("task_status") && output["task_status"].is_string()
                                       ? output["task_status"].get<std::string>()
                                       : std::string();
        if (status == "SUCCEEDED") {
            const auto url = find_video_url(*doc);
            if (!url) return fail("no video url: {}", compact_json(*doc));
            video_url = *url;
            break;
        }
        if (status == "FAILED" || status == "CANCELED") return fail("Cloud generation failed: {}", compact_json(output));
    }
    if (report) report("download");
    const fs::path path = result_video_path(out_dir, hint, stamp);
    auto bytes = fetch_video(video_url, path, ep, "download", "save");
    if (!bytes) return std::unexpected(bytes.error());
    dh_log()->info("[DH] presenter clip made: {} ({} bytes)", path.string(), *bytes);
    return path.string();
}

// ---- Replicate ----------------------------------------------------------------------------

namespace {

// "/models/<owner>/<name>": each part one encoded path segment, so a reference cannot
// reach another endpoint with the user's token.
std::string model_path(const std::string& ref) {
    const auto slash = ref.find('/');
    return "/models/" + net::percent_encode(ref.substr(0, slash)) + "/" + net::percent_encode(ref.substr(slash + 1));
}

Result<Json> fetch_replicate_schema(const std::string& token, const std::string& ref, const AvatarEndpoints& ep) {
    auto req = base_request(ep, token);
    req.url = ep.replicate + model_path(ref);
    req.headers = {{"Authorization", "Bearer " + token}};
    auto reply = net::http_send(req);
    if (!reply) return fail("Failed to read model info: {}", reply.error().message);
    const Json body = read_json_or_null(*reply);
    if (!body.is_object() || !body.contains("latest_version") || !body["latest_version"].is_object() ||
        !body["latest_version"].contains("openapi_schema")) {
        return fail("No schema for {} (is the model name right? does the token have access?)", ref);
    }
    return body["latest_version"]["openapi_schema"];
}

std::optional<std::string> find_uri_input(const Json& props, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        for (const auto& [name, def] : props.items()) {
            if (def.is_object() && def.contains("format") && def["format"] == "uri" &&
                unicode_lower(name).find(w) != std::string::npos) {
                return name;
            }
        }
    }
    return std::nullopt;
}

std::string mime_for(const std::string& ext) {
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "wav") return "audio/wav";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "m4a" || ext == "aac") return "audio/mp4";
    return "application/octet-stream";
}

Result<std::string> upload_replicate_file(const std::string& token, const fs::path& path, const AvatarEndpoints& ep) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Read {}: {}", path.string(), std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string name = path.filename().string();
    std::string ext;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) ext = ascii_lower(name.substr(dot + 1));
    std::string clean;
    for (const char c : ext.empty() ? std::string("bin") : ext) {
        if (std::isalnum(static_cast<unsigned char>(c))) clean += c;
    }
    auto req = base_request(ep, token);
    req.method = "POST";
    req.url = ep.replicate + "/files";
    req.headers = {{"Authorization", "Bearer " + token}};
    req.form = {{"content", bytes, "upload." + clean, ""}};
    if (auto reply = net::http_send(req); reply && is_success_status(reply->status)) {
        const auto doc = parse_json(reply->body);
        if (doc && doc->is_object() && doc->contains("urls") && (*doc)["urls"].is_object() &&
            (*doc)["urls"].contains("get") && (*doc)["urls"]["get"].is_string()) {
            return (*doc)["urls"]["get"].get<std::string>();
        }
    }
    return fmt::format("data:{};base64,{}", mime_for(ext), base64_encode(bytes));
}

// One round of a Replicate or D-ID task poll, after the poll interval: the task's status
// document and its "status" word ("" when it has none), or the failure that ends the wait.
struct TaskPoll {
    Json doc;
    std::string word;
};

Result<TaskPoll> poll_task(const AvatarEndpoints& ep, std::string_view provider, const std::string& key, std::string url,
                           std::string authorization, std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() > deadline) return fail("{}: task timed out (12 min)", provider);
    std::this_thread::sleep_for(ep.poll_interval);
    auto poll = base_request(ep, key);
    poll.url = std::move(url);
    poll.headers = {{"Authorization", std::move(authorization)}};
    auto status = net::http_send(poll);
    if (!status) return fail("{}: polling failed: {}", provider, status.error().message);
    // A refused key or a task that does not exist will not change by waiting.
    if (status->status == 401 || status->status == 403 || status->status == 404) {
        return fail("{}: polling failed: {}", provider, net::status_text(status->status));
    }
    TaskPoll out{read_json_or_null(*status), {}};
    const Json& s = out.doc;
    if (s.is_object() && s.contains("status") && s["status"].is_string()) out.word = s["status"].get<std::string>();
    return out;
}

}  // namespace

Result<ReplicateInputMap> map_replicate_inputs(const Json& schema) {
    const Json* props = &schema;
    for (const char* k : {"components", "schemas", "Input", "properties"}) {
        if (!props->is_object() || !props->contains(k) || !(*props)[k].is_object()) {
            return fail_text("Replicate model has no readable Input schema");
        }
        props = &(*props)[k];
    }
    std::vector<std::string> names;
    for (const auto& [name, def] : props->items()) names.push_back(name);
    const std::string all = fmt::format("{}", fmt::join(names, ", "));
    const auto image = find_uri_input(*props, {"image", "portrait", "photo", "source", "face", "avatar"});
    if (!image) return fail("Could not identify the image input. This model accepts: {}", all);
    const auto audio = find_uri_input(*props, {"audio", "speech", "voice", "sound"});
    if (!audio) return fail("Could not identify the audio input. This model accepts: {}", all);
    if (*image == *audio) return fail("Image and audio matched the same input \"{}\" — cannot auto-map. Inputs: {}", *image, all);
    ReplicateInputMap map{*image, *audio, std::nullopt};
    for (const auto& n : names) {
        if (unicode_lower(n).find("prompt") != std::string::npos) {
            map.prompt = n;
            break;
        }
    }
    return map;
}

std::optional<std::string> replicate_output_url(const Json& body) {
    if (!body.is_object() || !body.contains("output")) return std::nullopt;
    const Json& out = body["output"];
    if (out.is_string()) return out.get<std::string>();
    if (out.is_array() && !out.empty() && out.back().is_string()) return out.back().get<std::string>();
    return std::nullopt;
}

Result<Json> probe_replicate_model(const std::string& token, const std::string& model, const AvatarEndpoints& ep) {
    std::string ref = std::string(trim_unicode_white(model));
    if (ref.empty()) ref = "kwaivgi/kling-avatar-v2";
    if (ref.find('/') == std::string::npos) return fail_text("Model must be written as owner/name, e.g. kwaivgi/kling-avatar-v2");
    auto schema = fetch_replicate_schema(std::string(trim_unicode_white(token)), ref, ep);
    if (!schema) return std::unexpected(schema.error());
    auto map = map_replicate_inputs(*schema);
    if (!map) return std::unexpected(map.error());
    Json o = Json::object();
    o["model"] = ref;
    o["image"] = map->image;
    o["audio"] = map->audio;
    o["prompt"] = map->prompt ? Json(*map->prompt) : Json(nullptr);
    return o;
}

Result<std::string> generate_replicate_avatar(const DhReporter& report, const std::string& token, const std::string& ref,
                                              const fs::path& photo, const fs::path& audio, const fs::path& out_dir,
                                              const std::string& hint, const std::string& stamp,
                                              const std::optional<std::string>& prompt, const AvatarEndpoints& ep) {
    if (token.empty()) return fail_text("Replicate API Token is not set");
    if (ref.find('/') == std::string::npos) return fail_text("Model must be written as owner/name, e.g. kwaivgi/kling-avatar-v2");
    if (report) report("create");
    auto schema = fetch_replicate_schema(token, ref, ep);
    if (!schema) return std::unexpected(schema.error());
    auto map = map_replicate_inputs(*schema);
    if (!map) return std::unexpected(map.error());
    dh_log()->info("[DH/Replicate] {} inputs: image={} audio={} prompt={}", ref, map->image, map->audio,
                   map->prompt.value_or("None"));
    if (report) report("upload");
    auto image_ref = upload_replicate_file(token, photo, ep);
    if (!image_ref) return std::unexpected(image_ref.error());
    auto audio_ref = upload_replicate_file(token, audio, ep);
    if (!audio_ref) return std::unexpected(audio_ref.error());
    if (report) report("create");
    Json input = Json::object();
    input[map->image] = *image_ref;
    input[map->audio] = *audio_ref;
    if (map->prompt && prompt && !std::string(trim_unicode_white(*prompt)).empty()) input[*map->prompt] = std::string(trim_unicode_white(*prompt));
    auto req = base_request(ep, token);
    req.method = "POST";
    req.url = ep.replicate + model_path(ref) + "/predictions";
    req.headers = {{"Authorization", "Bearer " + token}};
    req.body = compact_json(Json{{"input", input}});
    req.content_type = "application/json";
    auto reply = net::http_send(req);
    if (!reply) return fail("Replicate: failed to create prediction: {}", reply.error().message);
    const Json created = read_json_or_null(*reply);
    if (!is_success_status(reply->status)) {
        const std::string detail = created.is_object() && created.contains("detail") && created["detail"].is_string() &&
                                           !created["detail"].get<std::string>().empty()
                                       ? created["detail"].get<std::string>()
                                       : compact_json(created);
        return fail("Replicate: create prediction failed ({}): {}", net::status_text(reply->status),
                    net::redact(detail, req.secrets));
    }
    if (!created.is_object() || !created.contains("id") || !created["id"].is_string()) {
        return fail("Response has no id: {}", compact_json(created));
    }
    const std::string id = created["id"];
    const auto deadline = std::chrono::steady_clock::now() + ep.deadline;
    for (;;) {
        auto polled = poll_task(ep, "Replicate", token, ep.replicate + "/predictions/" + net::percent_encode(id),
                                "Bearer " + token, deadline);
        if (!polled) return std::unexpected(polled.error());
        const Json& s = polled->doc;
        const std::string& word = polled->word;
        if (word == "succeeded") {
            const auto url = replicate_output_url(s);
            if (!url) return fail("Replicate finished but no output URL: {}", compact_json(s));
            return save_result_video(*url, out_dir, hint, stamp, "Replicate", report, ep);
        }
        if (word == "failed" || word == "canceled") {
            dh_log()->warn("[DH/Replicate] the job failed; its whole state: {}", compact_json(s));
            const std::string error = s.is_object() && s.contains("error") && s["error"].is_string()
                                          ? s["error"].get<std::string>()
                                          : "(no error field)";
            std::string logs_tail;
            if (s.is_object() && s.contains("logs") && s["logs"].is_string()) {
                std::vector<std::string> lines;
                std::string logs = s["logs"];
                std::size_t start = 0;
                while (start < logs.size()) {
                    auto end = logs.find('\n', start);
                    if (end == std::string::npos) end = logs.size();
                    std::string line = logs.substr(start, end - start);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    lines.push_back(line);
                    start = end + 1;
                }
                if (lines.size() > 4) lines.erase(lines.begin(), lines.end() - 4);
                if (!lines.empty()) logs_tail = "\n" + fmt::format("{}", fmt::join(lines, "\n"));
            }
            return fail("Replicate task failed: {}{}", error, logs_tail);
        }
        if (report) report(fmt::format("run:{}", word.empty() ? "queued" : word));
    }
}

std::string strip_did_status_body(const Json& reply) {
    Json copy = reply;
    if (copy.is_object()) {
        for (const char* k : {"audio_url", "source_url", "result_url", "id", "created_at", "modified_at", "user_id",
                              "config", "metadata"}) {
            copy.erase(k);
        }
    }
    return compact_json(copy);
}

std::pair<std::string, std::string> did_failure_message(const Json& reply) {
    const Json error = reply.is_object() && reply.contains("error") ? reply["error"] : Json(nullptr);
    auto str = [](const Json& o, const char* k) -> std::optional<std::string> {
        if (o.is_object() && o.contains(k) && o[k].is_string()) return o[k].get<std::string>();
        return std::nullopt;
    };
    std::optional<std::string> message = str(error, "description");
    if (!message) message = str(error, "message");
    if (!message) message = str(error, "kind");
    if (!message) message = str(reply, "description");
    if (!message && error.is_string()) message = error.get<std::string>();
    const auto kind = str(error, "kind");
    return {kind ? fmt::format(" [{}]", *kind) : std::string(), message ? *message : strip_did_status_body(reply)};
}

Result<std::string> generate_did_avatar(const DhReporter& report, const std::string& key, const fs::path& photo,
                                        const fs::path& audio, const fs::path& out_dir, const std::string& hint,
                                        const std::string& stamp, const AvatarEndpoints& ep) {
    if (key.empty()) return fail_text("D-ID API Key is not set");
    if (report) report("upload");
    auto image_url = upload_did_file(key, "images", photo, ep);
    if (!image_url) return std::unexpected(image_url.error());
    auto audio_url = upload_did_file(key, "audios", audio, ep);
    if (!audio_url) return std::unexpected(audio_url.error());
    if (report) report("create");
    Json body = Json::object();
    body["source_url"] = *image_url;
    body["script"] = Json{{"type", "audio"}, {"audio_url", *audio_url}, {"subtitles", false}};
    auto req = base_request(ep, key);
    req.method = "POST";
    req.url = ep.did + "/talks";
    req.headers = {{"Authorization", basic_auth_value(key)}};
    req.body = compact_json(body);
    req.content_type = "application/json";
    auto reply = net::http_send(req);
    if (!reply) return fail("D-ID: failed to create task: {}", reply.error().message);
    const Json created = read_json_or_null(*reply);
    if (!is_success_status(reply->status)) {
        return fail("D-ID: create task failed ({}): {}", net::status_text(reply->status),
                    net::redact(compact_json(created), req.secrets));
    }
    if (!created.is_object() || !created.contains("id") || !created["id"].is_string()) {
        return fail("D-ID response has no id: {}", compact_json(created));
    }
    const std::string id = created["id"];
    const auto deadline = std::chrono::steady_clock::now() + ep.deadline;
    for (;;) {
        auto polled = poll_task(ep, "D-ID", key, ep.did + "/talks/" + net::percent_encode(id), basic_auth_value(key),
                                deadline);
        if (!polled) return std::unexpected(polled.error());
        const Json& s = polled->doc;
        const std::string& word = polled->word;
        if (word == "done") {
            if (!s.contains("result_url") || !s["result_url"].is_string()) {
                return fail("D-ID finished but no result_url: {}", compact_json(s));
            }
            return save_result_video(s["result_url"], out_dir, hint, stamp, "D-ID", report, ep);
        }
        if (word == "error" || word == "rejected") {
            dh_log()->warn("[DH/D-ID] the job failed; its whole state: {}", compact_json(s));
            const auto [suffix, message] = did_failure_message(s);
            return fail("D-ID task failed{}: {}", suffix, message);
        }
        if (report) report(fmt::format("run:{}", word.empty() ? "queued" : word));
    }
}

std::string sanitize_name_hint(std::string_view hint) {
    std::string out;
    for (const char c : hint) {
        if (out.size() >= 24) break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
    }
    return out;
}

Result<std::string> dh_generate(const DhRequest& r, const DhReporter& report, const AvatarEndpoints& ep) {
    const std::string provider = r.provider.value_or("");
    const std::string model = r.model && !std::string(trim_unicode_white(*r.model)).empty() ? *r.model : "wan2.2-s2v";
    const std::string hint = r.name_hint ? sanitize_name_hint(*r.name_hint) : std::string();
    const std::string key = std::string(trim_unicode_white(r.api_key));
    if (key.empty()) {
        if (provider == "replicate") return fail_text("Replicate API Token is not set");
        if (provider == "d-id") return fail_text("D-ID API Key is not set");
        return fail_text("DashScope API Key is not set");
    }
    if (report) report("prep");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto input = media_io::ffmpeg_input_arg(r.audio_path);
    if (!input) return fail("Audio clip cut failed: {}", input.error().message);
    const std::string stamp = fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    auto tmp_dir = private_temp_dir();
    if (!tmp_dir) return std::unexpected(tmp_dir.error());
    const fs::path tmp = tmp_dir->path() / fmt::format("velkaro_dh_{}.m4a", unique_stamp());
    // The temporary narration is removed on every way out.
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } remove{tmp};
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    if (r.audio_offset > 0.01) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", r.audio_offset)});
    if (r.audio_dur > 0.01) args.insert(args.end(), {"-t", fmt::format("{:.3f}", r.audio_dur)});
    args.insert(args.end(), {"-i", *input, "-vn", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "1", tmp.string()});
    auto out = run_ffmpeg_job(*ffmpeg, args);
    if (!out) return fail("ffmpeg: {}", out.error().message);
    std::error_code ec;
    if (!out->status.success() || !fs::exists(tmp, ec)) {
        return fail("Audio clip cut failed: {}", media_io::ffmpeg_failure_cause(out->stderr_text()));
    }
    if (provider == "d-id") return generate_did_avatar(report, key, r.photo_path, tmp, r.out_dir, hint, stamp, ep);
    if (provider == "replicate") {
        const std::string ref = model.find('/') != std::string::npos ? model : "kwaivgi/kling-avatar-v2";
        return generate_replicate_avatar(report, key, ref, r.photo_path, tmp, r.out_dir, hint, stamp, r.prompt, ep);
    }
    return generate_dashscope_avatar(report, key, model, r.photo_path, tmp, r.out_dir, hint, stamp, ep);
}

std::string dh_concat_filter(const std::vector<VoiceClip>& clips) {
    double t0 = clips[0].start;
    for (const auto& c : clips) t0 = std::min(t0, c.start);
    std::string filters, labels;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const double in = std::max(clips[i].offset, 0.0);
        const double length = std::max(clips[i].duration, 0.01);
        const auto delay = static_cast<long long>(std::round(std::max(clips[i].start - t0, 0.0) * 1000.0));
        if (i) filters += ";";
        filters += fmt::format("[{}:a]atrim=start={:.3f}:end={:.3f},asetpts=PTS-STARTPTS,adelay={}:all=1[c{}]", i, in,
                               in + length, delay, i);
        labels += fmt::format("[c{}]", i);
    }
    return fmt::format("{};{}amix=inputs={}:duration=longest:normalize=0,aresample=24000[out]", filters, labels,
                       clips.size());
}

Result<Json> dh_concat_audio(const std::vector<VoiceClip>& clips, const fs::path& out_dir) {
    if (clips.empty()) return fail_text("No usable voiceover clips");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    double t0 = clips[0].start, end = clips[0].start + clips[0].duration;
    for (const auto& c : clips) {
        t0 = std::min(t0, c.start);
        end = std::max(end, c.start + c.duration);
    }
    const double total = end - t0 > 0.1 ? end - t0 : 0.1;
    // The millisecond clock, moved on when two calls meet in one millisecond.
    const fs::path path = out_dir / fmt::format("dh_voice_{}.wav", unique_clock_id_ms());
    std::vector<std::string> args = {"-y"};
    for (const auto& c : clips) {
        auto in = media_io::ffmpeg_input_arg(c.path);
        if (!in) return fail("Failed to assemble continuous audio: {}", in.error().message);
        args.insert(args.end(), {"-i", *in});
    }
    args.insert(args.end(), {"-filter_complex", dh_concat_filter(clips), "-map", "[out]", "-ac", "1", "-c:a", "pcm_s16le",
                             path.string()});
    auto out = run_ffmpeg_job(*ffmpeg, args);
    if (!out) return fail("ffmpeg spawn: {}", out.error().message);
    std::error_code ec;
    if (!out->status.success() || !fs::exists(path, ec)) {
        const std::string line = media_io::ffmpeg_failure_cause(out->stderr_text());
        return fail("Failed to assemble continuous audio: {}", line.empty() ? "unknown" : line);
    }
    dh_log()->info("[DH] continuous sound put together: {} ({:.1f}s, {} clips)", path.string(), total, clips.size());
    return Json::array({path.string(), total});
}

}  // namespace velkaro::voice
