// The video watch: stretches sampled into a proxy clip, the vision model's notes mapped
// back onto the recording and cached.
#include "director/watch/director_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "net/http.h"
#include "platform/child_guard.h"
#include "settings/prompt_pack.h"
#include "util/atomic_json.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::director {

namespace fs = std::filesystem;

namespace {

constexpr double kWatchCap = 3600.0;
constexpr std::uint64_t kUploadLimit = 14'000'000;
constexpr std::size_t kMostNotes = 150;
constexpr std::string_view kDefaultModel = "gemini-3.8-flash";
constexpr std::string_view kHostedPrefix = "vlkh_";

std::shared_ptr<spdlog::logger> watch_log() {
    static const auto log = log_for("director_watch");
    return log;
}

// A decimal number as the model may write it in a text ("3.5", " 1e1 ").
std::optional<double> parse_decimal(std::string_view s) {
    s = trim_unicode_white(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double x = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return x;
}

}  // namespace

std::vector<WatchSpan> read_watch_spans(const Json& v) {
    std::vector<WatchSpan> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
        if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
        out.push_back({e[0].get<double>(), e[1].get<double>()});
    }
    return out;
}

NormalizedSpans normalize_watch_spans(std::vector<WatchSpan> spans, double cap) {
    std::vector<WatchSpan> kept;
    for (auto s : spans) {
        if (!(std::isfinite(s.start) && std::isfinite(s.end) && s.start < s.end)) continue;
        if (!(s.start > 0)) s.start = 0;
        kept.push_back(s);
    }
    std::ranges::stable_sort(kept, [](const WatchSpan& a, const WatchSpan& b) {
        return std::strong_order(a.start, b.start) < 0;
    });
    std::vector<WatchSpan> merged;
    for (const auto& s : kept) {
        if (!merged.empty() && merged.back().end + 1e-6 >= s.start)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    std::erase_if(merged, [](const WatchSpan& s) { return s.end - s.start < 0.3; });
    NormalizedSpans out;
    double total = 0;
    for (const auto& s : merged) {
        if (total >= cap) {
            out.truncated = true;
            break;
        }
        const double end = std::min(s.end, s.start + (cap - total));
        if (end < s.end) out.truncated = true;
        out.spans.push_back({s.start, end});
        total += end - s.start;
    }
    return out;
}

std::vector<double> watch_frame_times(const std::vector<WatchSpan>& spans) {
    std::vector<double> out;
    for (const auto& s : spans)
        for (double t = std::ceil(s.start); t < s.end; t += 1.0) out.push_back(t);
    return out;
}

std::optional<WatchNote> watch_note_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    std::optional<double> t;
    if (const auto it = v.find("t"); it != v.end()) {
        if (it->is_number()) t = it->get<double>();
        else if (it->is_string()) t = parse_decimal(it->get_ref<const std::string&>());
    }
    if (!t || !std::isfinite(*t)) return std::nullopt;
    const auto it = v.find("note");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    const std::string_view note = trim_unicode_white(it->get_ref<const std::string&>());
    if (note.empty()) return std::nullopt;
    return WatchNote{*t, std::string(note)};
}

std::vector<WatchNote> parse_watch_notes(std::string_view text) {
    std::vector<WatchNote> notes;
    bool whole = false;
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        if (auto obj = parse_json(text.substr(open, close - open + 1)); obj && obj->is_object()) {
            if (const auto it = obj->find("notes"); it != obj->end() && it->is_array()) {
                whole = true;
                for (const auto& e : *it)
                    if (auto n = watch_note_from_json(e)) notes.push_back(std::move(*n));
            }
        }
    }
    if (!whole) {
        auto pos = text.find('[');
        if (pos != std::string_view::npos) {
            ++pos;
            while (true) {
                const auto a = text.find('{', pos);
                const auto b = text.find('}', pos);
                if (a == std::string_view::npos || b == std::string_view::npos) break;
                if (b < a) {
                    pos = b + 1;
                    continue;
                }
                if (auto obj = parse_json(text.substr(a, b - a + 1)))
                    if (auto n = watch_note_from_json(*obj)) notes.push_back(std::move(*n));
                pos = b + 1;
            }
        }
    }
    std::ranges::stable_sort(notes, [](const WatchNote& x, const WatchNote& y) { return std::strong_order(x.t, y.t) < 0; });
    if (notes.size() > kMostNotes) {
        std::vector<WatchNote> thin;
        thin.reserve(kMostNotes);
        for (std::size_t k = 0; k < kMostNotes; ++k) thin.push_back(notes[k * notes.size() / kMostNotes]);
        notes = std::move(thin);
    }
    return notes;
}

Json map_notes_to_source(const std::vector<WatchNote>& notes, const std::vector<double>& frame_times) {
    Json out = Json::array();
    const std::size_t n = frame_times.size();
    for (const auto& note : notes) {
        const double t = note.t == 0 ? 0.0 : note.t;
        if (!std::isfinite(t) || t < 0 || n == 0) continue;
        const double c = std::floor(t);
        std::size_t idx = 0;
        if (c < static_cast<double>(n))
            idx = static_cast<std::size_t>(c);
        else if (t <= static_cast<double>(n))
            idx = n - 1;
        else
            continue;
        // The fraction stays below a whole second; after rounding to hundredths a note
        // just before the next frame lands on that frame's time.
        const double frac = std::clamp(t - c, 0.0, 0.999);
        const double src = std::round((frame_times[idx] + frac) * 100.0) / 100.0;
        out.push_back(Json{{"t", src}, {"note", note.note}});
    }
    return out;
}

std::string watch_filter_text(const std::vector<WatchSpan>& spans, double clip_start, std::uint32_t width) {
    std::string expr;
    for (const auto& s : spans) {
        if (!expr.empty()) expr += '+';
        expr += fmt::format("gte(t,{:.3f})*lt(t,{:.3f})", s.start - clip_start, s.end - clip_start);
    }
    return fmt::format("fps=1,select='{}',setpts=N/TB,scale={}:-2", expr, width);
}

bool keyframes_dense(std::string_view csv) {
    std::vector<double> times;
    std::size_t pos = 0;
    while (pos <= csv.size()) {
        auto nl = csv.find('\n', pos);
        if (nl == std::string_view::npos) nl = csv.size();
        std::string_view ln = csv.substr(pos, nl - pos);
        if (ln.ends_with('\r')) ln.remove_suffix(1);
        ln = trim_unicode_white(ln);
        while (ln.ends_with(',')) ln.remove_suffix(1);
        if (auto x = parse_decimal(ln)) times.push_back(*x);
        pos = nl + 1;
    }
    return keyframes_dense(times);
}

bool keyframes_dense(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > 0) gaps.push_back(times[i] - times[i - 1]);
    if (gaps.size() < 3) return false;
    std::ranges::sort(gaps, [](double a, double b) { return std::strong_order(a, b) < 0; });
    return gaps[gaps.size() / 2] <= 1.05;
}

Result<std::uint64_t> make_watch_proxy(const fs::path& video, const std::vector<WatchSpan>& spans, const fs::path& clip,
                                       std::uint32_t width, std::uint32_t crf) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const double s0 = spans.empty() ? 0.0 : std::floor(spans.front().start);
    const double e0 = spans.empty() ? 0.0 : spans.back().end + 1.0;
    fs::path script = clip;
    script.replace_extension("vf.txt");
    {
        std::ofstream f(script, std::ios::binary | std::ios::trunc);
        f << watch_filter_text(spans, s0, width);
        f.flush();
        if (!f) return fail("the filter file could not be written: {}", std::strerror(errno));
    }
    const std::string input = "file:" + media_io::path_text(fs::absolute(video));

    bool dense = false;
    if (auto times = media_io::key_frame_times(*ffmpeg, video.string(), "v", "%+30")) dense = keyframes_dense(*times);
    // Keyframe-only decoding drops the last sampled frame when the window runs to the end
    // of the recording; there every frame is decoded.
    if (dense) {
        const auto duration = media_io::duration_seconds(media_io::media_facts(*ffmpeg, media_io::path_text(fs::absolute(video))));
        dense = duration && e0 <= *duration;
    }

    std::vector<std::string> args = {"-v", "error", "-y"};
    if (dense) args.insert(args.end(), {"-skip_frame", "nokey"});
    args.insert(args.end(), {"-threads", "2", "-ss", fmt::format("{:.0f}", s0), "-to", fmt::format("{:.3f}", e0), "-i",
                             input, "-filter_script:v", media_io::path_text(script), "-an", "-c:v", "libx264", "-crf",
                             std::to_string(crf), "-preset", "veryfast", "-threads", "2", "-filter_threads", "2",
                             media_io::path_text(clip)});
    platform::Command run{*ffmpeg, std::move(args)};
    run.stdin_mode = platform::Stdio::Null;
    platform::WaitOptions wait;
    wait.timeout = std::chrono::hours(1);
    auto out = platform::run_child_tracked(run, wait);
    std::error_code ec;
    fs::remove(script, ec);
    if (!out) return fail("ffmpeg did not start: {}", out.error().message);
    if (!out->status.success() || !fs::exists(clip, ec))
        return fail("the proxy clip was not made: {}", media_io::ffmpeg_failure_cause(out->stderr_text()));
    const auto size = fs::file_size(clip, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

WatchEndpoints watch_endpoints(const Json& settings) {
    WatchEndpoints ep;
    if (!settings.is_object()) return ep;
    auto origin = [&](const char* key, std::string& slot) {
        const auto v = url_setting(settings, key);
        if (!v) return;
        auto url = net::parse_url(*v);
        if (url && url->scheme == "https" && !url->host.empty() && url->path == "/" && url->query.empty()) slot = *v;
    };
    origin("geminiHost", ep.gemini);
    origin("hostedGeminiHost", ep.hosted);
    if (const auto it = settings.find("extraCaFile"); it != settings.end() && it->is_string())
        ep.extra_ca_file = it->get<std::string>();
    return ep;
}

std::string collect_answer_text(const Json& answer) {
    std::string out;
    const Json::json_pointer at("/candidates/0/content/parts");
    if (!answer.is_object() || !answer.contains(at)) return out;
    const Json& parts = answer.at(at);
    if (!parts.is_array()) return out;
    for (const auto& p : parts) {
        if (!p.is_object()) continue;
        if (const auto th = p.find("thought"); th != p.end() && th->is_boolean() && th->get<bool>()) continue;
        if (const auto tx = p.find("text"); tx != p.end() && tx->is_string()) out += tx->get_ref<const std::string&>();
    }
    return out;
}

namespace {

std::string file_stem_text(const fs::path& video) {
    const std::string stem = video.stem().string();
    return is_valid_utf8(stem) ? stem : std::string("video");
}

// What the cache key reads of the video: size and modification second (0 and 0 when the
// file cannot be read).
std::pair<std::uint64_t, std::int64_t> video_stamp(const fs::path& video) {
    struct stat st {};
    if (::stat(video.c_str(), &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_size), st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0};
}

// The job name the hosted proxy sees: the stem without control characters, 56
// characters at most, then ":watch".
std::string job_header(const fs::path& video) {
    const std::string stem = video.stem().string();
    std::string clean;
    if (is_valid_utf8(stem)) {
        for (char32_t c : utf8_code_points(stem))
            if (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && c != 0x2028 && c != 0x2029) append_utf8(clean, c);
    }
    return first_chars(clean, 56) + ":watch";
}

// A folder of this call's own for the clip and its filter script, removed when the call ends.
struct WorkFolder {
    fs::path dir;
    WorkFolder() {
        dir = temp_file_path("watch");
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
};

}  // namespace

Result<Json> watch_video(const Json& payload_in, const Json& pack, const WatchEndpoints& endpoints) {
    const Json* payload = &payload_in;
    if (payload->is_object())
        if (const auto it = payload->find("payload"); it != payload->end()) payload = &*it;
    auto text_of = [&](const char* key) -> const std::string* {
        if (!payload->is_object()) return nullptr;
        const auto it = payload->find(key);
        return it != payload->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* video_text = text_of("videoPath");
    if (!video_text) return fail_text("director_watch_video: videoPath");
    const std::string* model_text = text_of("model");
    const std::string model = model_text && !model_text->empty() ? *model_text : std::string(kDefaultModel);
    const std::string* key = text_of("key");
    if (!key || key->empty()) return fail_text("no Gemini key");
    const std::string* lang_text = text_of("lang");
    const std::string lang = lang_text && *lang_text == "en" ? "en" : "zh";

    const Json no_spans;
    const Json& spans_json =
        payload->is_object() && payload->contains("spans") ? payload->at("spans") : no_spans;
    const auto norm = normalize_watch_spans(read_watch_spans(spans_json), kWatchCap);
    const auto frames = watch_frame_times(norm.spans);
    if (frames.empty()) return fail_text("nothing to watch");
    double watched = 0;
    for (const auto& s : norm.spans) watched += s.end - s.start;

    const fs::path video(*video_text);
    const auto [size, mtime] = video_stamp(video);
    std::string span_key;
    for (const auto& s : norm.spans) {
        if (!span_key.empty()) span_key += ',';
        span_key += fmt::format("{:.2f}-{:.2f}", s.start, s.end);
    }
    const std::string cache_key = fmt::format("v{}|{}|{}|{}|{}|{}", 2, model, lang, size, mtime, span_key);
    const fs::path cache_path = video.parent_path() / (file_stem_text(video) + "_watch.json");
    if (auto cached = read_json_file(cache_path); cached && cached->is_object()) {
        const auto k = cached->find("key");
        const auto r = cached->find("result");
        if (k != cached->end() && k->is_string() && *k == cache_key && r != cached->end() && r->is_object()) {
            Json result = *r;
            result["cached"] = true;
            const auto notes = result.find("notes");
            watch_log()->info("[Watch] {} notes from the cache", notes != result.end() && notes->is_array() ? notes->size() : 0);
            return result;
        }
    }

    const auto started = std::chrono::steady_clock::now();
    const WorkFolder work;
    const fs::path clip = work.dir / "proxy.mp4";
    constexpr std::pair<std::uint32_t, std::uint32_t> kLadder[] = {{640, 34}, {480, 38}};
    std::uint64_t clip_size = 0;
    for (const auto& [width, crf] : kLadder) {
        auto made = make_watch_proxy(video, norm.spans, clip, width, crf);
        if (!made) return std::unexpected(made.error());
        clip_size = *made;
        if (clip_size <= kUploadLimit) break;
    }
    if (clip_size > kUploadLimit)
        return fail("the picture is too long: at {:.1f} MB it is still over the upload limit", static_cast<double>(clip_size) / 1e6);

    const long long gap = std::clamp<long long>(std::llround(watched / 100.0), 3, 30);
    std::string prompt;
    if (const auto it = pack.find(lang == "en" ? "watchPromptEn" : "watchPrompt"); it != pack.end() && it->is_string())
        prompt = it->get<std::string>();
    for (std::size_t p = prompt.find("{{gap}}"); p != std::string::npos; p = prompt.find("{{gap}}", p)) {
        const std::string g = std::to_string(gap);
        prompt.replace(p, 7, g);
        p += g.size();
    }

    std::string bytes;
    {
        std::ifstream f(clip, std::ios::binary);
        if (!f) return fail("the proxy clip could not be read: {}", std::strerror(errno));
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) return fail("the proxy clip could not be read: {}", std::strerror(errno));
    }
    Json body = Json::object();
    body["contents"] = Json::array({Json{
        {"role", "user"},
        {"parts", Json::array({Json{{"inline_data", Json{{"mime_type", "video/mp4"}, {"data", base64_encode(bytes)}}}},
                               Json{{"text", prompt}}})}}});
    body["generationConfig"] = Json{{"temperature", 0}, {"responseMimeType", "application/json"}, {"maxOutputTokens", 32768}};
    bytes.clear();
    bytes.shrink_to_fit();

    const bool hosted = std::string_view(*key).starts_with(kHostedPrefix);
    const std::string model_segment = net::percent_encode(model);
    net::HttpRequest req;
    req.method = "POST";
    req.content_type = "application/json";
    req.body = body.dump();
    req.timeout = std::chrono::seconds(600);
    req.extra_ca_file = endpoints.extra_ca_file;
    req.secrets = {*key, net::percent_encode(*key)};
    if (hosted) {
        req.url = endpoints.hosted + "/v1/hosted/gemini/v1beta/models/" + model_segment +
                  ":generateContent?key=" + net::percent_encode(*key);
        req.headers.emplace_back("X-Velkaro-Job", job_header(video));
    } else {
        req.url = endpoints.gemini + "/v1beta/models/" + model_segment + ":generateContent";
        req.headers.emplace_back("x-goog-api-key", *key);
    }
    body = Json();
    auto resp = net::http_send(req);
    if (!resp) return fail("the request failed: {}", net::redact(resp.error().message, req.secrets));
    auto answer = parse_json(resp->body);
    if (!answer) return fail("the answer is not JSON ({}): {}", net::status_text(resp->status), answer.error().message);
    if (resp->status < 200 || resp->status > 299) {
        std::string message;
        const Json::json_pointer at("/error/message");
        if (answer->is_object() && answer->contains(at) && answer->at(at).is_string())
            message = first_chars(answer->at(at).get<std::string>(), 200);
        return fail("Gemini {}:{}", net::status_text(resp->status), net::redact(message, req.secrets));
    }
    const Json usage = answer->is_object() && answer->contains("usageMetadata") ? answer->at("usageMetadata") : Json(nullptr);
    Json notes = map_notes_to_source(parse_watch_notes(collect_answer_text(*answer)), frames);
    if (notes.empty()) return fail_text("Gemini gave no notes on the picture");

    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    watch_log()->info("[Watch] watched {:.0f} s of picture (proxy {:.1f} MB, {} frames, {} s apart{}), {} notes in {:.1f} s, {}", watched,
                      static_cast<double>(clip_size) / 1e6, frames.size(), gap, norm.truncated ? ", cut for length" : "",
                      notes.size(), sec, usage.dump());
    Json result = Json::object();
    result["notes"] = std::move(notes);
    result["watchedSec"] = std::isfinite(watched) ? Json(watched) : Json(nullptr);
    result["truncated"] = norm.truncated;
    result["cached"] = false;
    result["sec"] = std::isfinite(sec) ? Json(sec) : Json(nullptr);
    result["usage"] = usage;
    (void)write_text_atomic(cache_path, Json{{"key", cache_key}, {"result", result}}.dump());
    return result;
}

Result<void> register_watch_commands() {
    return app::register_command(
        {cmd::director_watch_video, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto payload = app::arg_value(ctx, args, "payload");
             if (!payload) return std::unexpected(payload.error());
             const Json settings = ctx.state ? ctx.state->settings_snapshot() : Json::object();
             return watch_video(*payload, settings::director_pack(), watch_endpoints(settings));
         }});
}

}  // namespace velkaro::director
