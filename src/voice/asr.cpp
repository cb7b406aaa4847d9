// Local speech recognition with whisper.cpp: the model catalogue and download, the runs
// with their progress and results, languages and repairs.
#include "voice/asr.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/wav_header.h"
#include "net/download.h"
#include "net/http.h"
#include "platform/child_guard.h"
#include "platform/cpu_info.h"
#include "platform/process.h"
#include "recording/audio_tools.h"
#include "settings/asset_store.h"
#include "util/log.h"
#include "util/text.h"
#include "util/zh_t2s.h"
#include "voice/tts_local.h"
#include "voice/tts_paths.h"

namespace velkaro::voice {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> asr_log() { return log_for("asr"); }

std::atomic<bool> g_asr_busy{false};
std::atomic<bool> g_asr_cancel{false};

std::mutex g_transcribe_mu;
std::stop_source g_transcribe_stop;

// How a child of a cancelled run is ended: asked with SIGTERM, killed with its group 5 s
// later if it is still there.
constexpr platform::KillPolicy kCancelKill{.term_first = true, .grace = std::chrono::seconds(5)};

// Ends the child of a cancelled run and returns only once it has been reaped, so a run
// started right after the cancel never finds the old one still at work. Only a child
// stuck in the kernel outlasts SIGKILL; after a minute of that the wait is given up.
void end_cancelled_child(platform::Child& child) {
    (void)child.kill_group(kCancelKill);
    for (int waited = 0; !child.status(); ++waited) {
        if (waited == 60) {
            asr_log()->warn("[ASR] whisper-cli (pid {}) has not ended after SIGKILL; no longer waited for", child.pid());
            return;
        }
        child.signal_group(SIGKILL);
        if (!child.wait_for(std::chrono::seconds(1))) return;  // not ours to wait for any more
    }
}

std::optional<std::string> setting_text(const Json& settings, const char* key) {
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string leading_code_points(std::string_view s, std::size_t n) {
    auto cps = utf8_code_points(s);
    if (cps.size() > n) cps.resize(n);
    return utf8_from_code_points(cps);
}

void emit_asr_event(const AsrContext& ctx, std::string_view event, const Json& payload) {
    if (ctx.emit) ctx.emit(event, payload);
}

// A path with the text after the last dot of its file name replaced.
fs::path with_extension(const fs::path& p, std::string_view ext) {
    fs::path out = p;
    out.replace_extension(ext);
    return out;
}

std::string num3(double v) { return fmt::format("{:.3f}", v); }

// A media path as an FFmpeg input ("file:" and the absolute path).
std::string input_of(const fs::path& p) {
    return media_io::ffmpeg_input_arg(p.string()).value_or(media_io::path_text(p));
}

std::optional<double> number_of(const std::string& field) {
    const std::string text(trim_ascii(field));
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == 0 || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// A file's length from its facts, when over 0.1 s.
std::optional<double> length_of(const media_io::MediaFactsPtr& facts) {
    auto v = media_io::duration_seconds(facts);
    if (v && *v > 0.1) return v;
    return std::nullopt;
}

// The start time of the stream the selector picks, from the facts.
std::optional<double> start_of(const media_io::MediaFactsPtr& facts, const char* sel) {
    const auto* st = facts ? facts->select(sel) : nullptr;
    return st ? number_of(st->start_time) : std::nullopt;
}

Result<void> extract_speech_wav(const std::string& ffmpeg, const fs::path& input, const fs::path& output,
                                std::optional<std::pair<double, double>> window, std::stop_token stop) {
    std::vector<std::string> args = {"-y", "-hide_banner", "-nostats"};
    if (window) args.insert(args.end(), {"-ss", num3(window->first), "-t", num3(window->second)});
    args.insert(args.end(), {"-i", input_of(input), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                             output.string()});
    platform::Command c(ffmpeg, args);
    c.stdin_mode = platform::Stdio::Null;
    auto out = platform::run_child_tracked(c, {.timeout = std::chrono::minutes(30), .kill = kCancelKill, .stop = stop});
    if (!out) return fail("ffmpeg spawn failed: {}", out.error().message);
    if (out->cancelled) return fail_text("cancelled");
    std::error_code ec;
    if (!out->status.success() || !fs::exists(output, ec)) {
        auto lines = nonblank_lines(out->stderr_text());
        if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
        return fail("audio extract failed: {}", fmt::join(lines, " / "));
    }
    return {};
}

std::string thread_count() {
    const unsigned n = platform::physical_core_count();
    return n >= 5 ? std::to_string(n) : "4";
}

const std::set<char32_t>& simplified_only_set() {
    static const std::set<char32_t> set = [] {
        std::set<char32_t> keys, values;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const char32_t s = simplified_char(c);
            if (s != c) {
                keys.insert(c);
                values.insert(s);
            }
        }
        std::set<char32_t> only;
        for (const char32_t v : values) {
            if (!keys.count(v)) only.insert(v);
        }
        return only;
    }();
    return set;
}

}  // namespace

// ---- Model store ---------------------------------------------------------------------------

AsrModelSpec select_asr_model(const std::optional<std::string>& model, const Json& settings) {
    std::string choice;
    if (model) choice = ascii_lower(std::string(trim_unicode_white(*model)));
    if (choice.empty()) {
        if (auto s = setting_text(settings, "asrModel")) choice = ascii_lower(std::string(trim_unicode_white(*s)));
    }
    if (choice == "turbo" || choice == "large-v3-turbo") {
        return {"large-v3-turbo", "ggml-large-v3-turbo.bin", "large.v3.turbo", 1500000000ull, 1550};
    }
    return {"small", "ggml-small.bin", "small", 66000000ull, 466};
}

fs::path asr_models_dir() { return settings::get_data_dir() / "asr"; }
fs::path asr_model_path(const AsrModelSpec& spec) { return asr_models_dir() / spec.file; }

std::optional<fs::path> find_whisper_cli() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path cli = exe.parent_path() / "binaries" / "whisper" / "whisper-cli";
    if (path_exists(cli)) return cli;
    return platform::find_program_on_path("whisper-cli");
}

namespace {

// pocketsphinx's US English model, which Debian's pocketsphinx-en-us installs.
constexpr const char* kSphinxEnglishModel = "/usr/share/pocketsphinx/model/en-us";

// The basic recogniser, when it and pocketsphinx's English model are installed.
std::optional<fs::path> find_basic_recogniser() {
    const fs::path program = local_engines_dir() / kBasicRecogniserProgram;
    if (local_engines_dir().empty() || !path_exists(program)) return std::nullopt;
    if (!platform::find_program_on_path("pocketsphinx_continuous") || !path_exists(kSphinxEnglishModel)) return std::nullopt;
    return program;
}

// Whether a run is the basic recogniser's (English only, no punctuation, no language
// detection).
bool is_basic_recogniser(const WhisperRun& run) { return run.whisper.filename() == kBasicRecogniserProgram; }

}  // namespace

Result<AsrEngine> choose_asr_engine(const std::optional<std::string>& model, const Json& settings) {
    const auto spec = select_asr_model(model, settings);
    const auto whisper = find_whisper_cli();
    const fs::path model_path = asr_model_path(spec);
    if (whisper && path_exists(model_path)) return AsrEngine{AsrEngine::Kind::Whisper, *whisper, model_path, spec.dtw};
    if (auto basic = find_basic_recogniser()) {
        return AsrEngine{AsrEngine::Kind::Basic, *basic, fs::path(kSphinxEnglishModel), spec.dtw};
    }
    if (!whisper) return fail_text("whisper-cli not found");
    return fail("model not downloaded: {}", spec.file);
}

Result<Json> asr_use_model_file(const fs::path& file, const std::optional<std::string>& model, const Json& settings) {
    const auto spec = select_asr_model(model, settings);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail("not a file: {}", file.string());
    const auto bytes = fs::file_size(file, ec);
    if (ec) return fail("cannot read {}: {}", file.string(), ec.message());
    // The ggml header: the magic "ggml" (read as a little-endian word), then the model's
    // sizes; the layer counts tell the small model from large-v3-turbo.
    std::array<std::int32_t, 12> head{};
    {
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(head.data()), sizeof head)) return fail("not a whisper model (too short): {}", file.string());
    }
    if (static_cast<std::uint32_t>(head[0]) != 0x67676d6cu) return fail("not a whisper model (no ggml header): {}", file.string());
    const std::int32_t audio_layers = head[5], text_state = head[7], text_layers = head[9];
    const bool small = audio_layers == 12 && text_layers == 12 && text_state == 768;
    const bool turbo = audio_layers == 32 && text_layers == 4 && text_state == 1280;
    if ((spec.id == "small" && !small) || (spec.id == "large-v3-turbo" && !turbo)) {
        return fail("not the {} whisper model ({} audio and {} text layers of width {}): {}", spec.id, audio_layers, text_layers, text_state,
                    file.string());
    }
    if (bytes <= spec.ready_above) return fail("the model file is incomplete ({} bytes): {}", bytes, file.string());
    const fs::path target = asr_model_path(spec);
    if (fs::equivalent(file, target, ec)) return Json{{"path", target.string()}, {"bytes", bytes}};
    if (const auto have = fs::file_size(target, ec); !ec && have > spec.ready_above) {
        return fail("a {} model is in the model store already: {}", spec.id, target.string());
    }
    fs::create_directories(asr_models_dir(), ec);
    if (ec) return fail("mkdir failed: {}", ec.message());
    const fs::path tmp = with_extension(target, ".bin.keep");
    fs::remove(tmp, ec);
    fs::create_hard_link(file, tmp, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(file, tmp, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return fail("could not copy the model into {}: {}", asr_models_dir().string(), ec.message());
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail("finalize failed: {}", ec.message());
    }
    asr_log()->info("[ASR] model kept in the store: {} ({} bytes, from {})", target.string(), bytes, file.string());
    return Json{{"path", target.string()}, {"bytes", bytes}};
}

Json asr_status(const std::optional<std::string>& model, const Json& settings) {
    const auto spec = select_asr_model(model, settings);
    const fs::path path = asr_model_path(spec);
    std::error_code ec;
    const std::uint64_t model_bytes = [&] {
        const auto n = fs::file_size(path, ec);
        return ec ? std::uint64_t{0} : n;
    }();
    const std::uint64_t part_bytes = [&] {
        const auto n = fs::file_size(with_extension(path, ".bin.part"), ec);
        return ec ? std::uint64_t{0} : n;
    }();
    Json o = Json::object();
    o["model_ready"] = model_bytes > spec.ready_above;
    o["whisper_ready"] = find_whisper_cli().has_value();
    o["model_bytes"] = model_bytes;
    o["part_bytes"] = part_bytes;
    o["model_id"] = spec.id;
    o["model_file"] = spec.file;
    o["model_mb"] = spec.size_mb;
    o["basic_ready"] = find_basic_recogniser().has_value();
    const auto engine = choose_asr_engine(model, settings);
    o["engine"] = !engine ? "none" : engine->kind == AsrEngine::Kind::Whisper ? "whisper" : "basic";
    return o;
}

DownloadSettings asr_download_settings(const Json& settings) {
    return read_download_settings(settings, {"dl.velkaro.com", "dl2.velkaro.com", "huggingface.co"}, {},
                                  "asrDownloadHosts", "asrModelSha256");
}

void asr_cancel_download() { g_asr_cancel = true; }

std::stop_token asr_transcribe_token() {
    std::lock_guard lock(g_transcribe_mu);
    if (g_transcribe_stop.stop_requested()) g_transcribe_stop = std::stop_source();
    return g_transcribe_stop.get_token();
}

void asr_cancel_transcribe() {
    std::lock_guard lock(g_transcribe_mu);
    g_transcribe_stop.request_stop();
}

namespace {

// The model download; `trusting` fetches a model no digest is known for (the finished
// file stays as the partial download for the person to judge).
Result<net::DownloadResult> fetch_asr_model(const std::string& url, const std::optional<std::string>& model,
                                            const Json& settings, const std::function<void(const Json&)>& progress,
                                            bool trusting, std::string* host_out, std::string* file_out) {
    const auto config = asr_download_settings(settings);
    auto parts = net::parse_url(url);
    if (!parts) return fail("bad url: {}", parts.error().message);
    std::string host;
    if (!net::host_allowed(url, config.hosts, &host)) return fail("download host not allowed: {}", host);
    if (g_asr_busy.exchange(true)) return fail_text("download already in progress");
    struct Release {
        ~Release() { g_asr_busy = false; }
    } release;
    g_asr_cancel = false;
    std::error_code ec;
    fs::create_directories(asr_models_dir(), ec);
    if (ec) return fail("mkdir failed: {}", ec.message());
    const auto spec = select_asr_model(model, settings);
    // The file is named by the path's last segment (a query string does not count).
    if (net::url_file_name(*parts) != spec.file || !parts->query.empty()) {
        return fail("url does not match the selected model file {}", spec.file);
    }
    const auto pin = config.pins.find(spec.file);
    if (pin == config.pins.end() && !trusting) return fail("no known digest for {}", spec.file);
    net::DownloadRequest req;
    req.url = url;
    req.final_path = asr_model_path(spec);
    req.sha256 = trusting ? std::string() : pin->second;
    req.extra_ca_file = config.extra_ca_file;
    req.idle_timeout = config.idle_timeout;
    req.cancel = &g_asr_cancel;
    req.incomplete_note = " (can be resumed)";
    req.on_progress = [&](std::uint64_t r, std::uint64_t t) {
        if (progress) progress(Json{{"received", r}, {"total", t}});
    };
    // The part file of a model is "<name>.bin.part" (its extension replaced).
    auto got = net::download_resumable(req);
    if (!got) return std::unexpected(got.error());
    if (progress) progress(Json{{"received", got->received}, {"total", got->total}});
    if (host_out) *host_out = host;
    if (file_out) *file_out = spec.file;
    return got;
}

}  // namespace

Result<void> asr_download_model(const std::string& url, const std::optional<std::string>& model, const Json& settings,
                                const std::function<void(const Json&)>& progress) {
    auto got = fetch_asr_model(url, model, settings, progress, false, nullptr, nullptr);
    if (!got) return std::unexpected(got.error());
    asr_log()->info("[ASR] model downloaded: {} bytes -> {}", got->received,
                    asr_model_path(select_asr_model(model, settings)).string());
    return {};
}

Result<Json> asr_download_model_unverified(const std::string& url, const std::optional<std::string>& model,
                                           const Json& settings, const std::function<void(const Json&)>& progress) {
    std::string host, file;
    auto got = fetch_asr_model(url, model, settings, progress, true, &host, &file);
    if (!got) return std::unexpected(got.error());
    asr_log()->info("[ASR] {} from {} fetched unverified: {} bytes, SHA-256 {}", file, host, got->received, got->sha256);
    return Json{{"file", file}, {"host", host}, {"bytes", got->received}, {"sha256", got->sha256}};
}

// ---- Chinese script ------------------------------------------------------------------------

bool ui_language_is_simplified(const Json& settings) {
    const std::string lang = ascii_lower(std::string(trim_unicode_white(setting_text(settings, "language").value_or(""))));
    return lang == "zh" || lang == "zh-cn" || lang == "zh_cn" || lang == "zh-sg" || lang == "zh-hans";
}

namespace {
bool ui_language_is_traditional(const Json& settings) {
    const std::string lang = ascii_lower(std::string(trim_unicode_white(setting_text(settings, "language").value_or(""))));
    return lang == "zh-hant" || lang == "zh-tw" || lang == "zh_tw" || lang == "zh-hk" || lang == "zh_hk" ||
           lang == "zh-mo";
}
}  // namespace

std::string whisper_prompt_for(const Json& settings) {
    return ui_language_is_traditional(settings) ? "以下是國語的句子。" : "以下是普通话的句子。";
}

bool has_simplified_only_chars(std::string_view text) {
    const auto& set = simplified_only_set();
    for (const char32_t c : utf8_code_points(text)) {
        if (set.count(c)) return true;
    }
    return false;
}

void apply_chinese_script(const AsrContext& ctx, const std::string& lang, std::vector<AsrCue>& cues) {
    const bool chinese = lang.size() >= 2 && lang.starts_with("zh");
    const bool simplified = ui_language_is_simplified(ctx.settings);
    if (chinese && simplified) {
        int converted = 0;
        for (auto& cue : cues) {
            std::string s = to_simplified_chinese(cue.text);
            if (s != cue.text) {
                cue.text = std::move(s);
                ++converted;
            }
        }
        if (converted > 0) asr_log()->info("[ASR] Traditional to Simplified: {} captions held Traditional characters and were converted", converted);
    }
    bool simp_left = false;
    if (chinese && !simplified) {
        simp_left = std::any_of(cues.begin(), cues.end(), [](const AsrCue& c) { return has_simplified_only_chars(c.text); });
    }
    emit_asr_event(ctx, "asr-telemetry", Json{{"lang", lang}, {"uiSimplified", simplified}, {"simpLeft", simp_left}});
    if (simp_left) asr_log()->info("[ASR] Traditional interface: the output still holds Simplified-only characters (no conversion that way; counted)");
}

// ---- Whisper run ---------------------------------------------------------------------------

namespace {

// The percent of a whisper-cli progress line ("… progress = 42%"), if it is one.
std::optional<double> whisper_progress_percent(std::string_view line) {
    const auto at = line.find("progress =");
    if (at == std::string_view::npos) return std::nullopt;
    std::string v(trim_ascii(line.substr(at + 10)));
    while (!v.empty() && v.back() == '%') v.pop_back();
    v = std::string(trim_ascii(v));
    try {
        std::size_t used = 0;
        const double p = std::stod(v, &used);
        if (used == v.size() && !v.empty()) return p;
    } catch (...) {
    }
    return std::nullopt;
}

// Reads a pipe to its end and hands over each line (the last one also without its
// newline); false as soon as `stop` is asked, with the rest left unread.
bool read_lines_to_end(int fd, const std::stop_token& stop, const std::function<void(std::string)>& on_line) {
    std::string pending;
    char buf[8192];
    for (;;) {
        if (stop.stop_requested()) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            on_line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) on_line(pending);
    return true;
}

}  // namespace

Result<std::vector<AsrCue>> run_whisper(const AsrContext& ctx, const WhisperRun& run, const fs::path& wav,
                                        bool main_pass) {
    const fs::path base = with_extension(wav, ".out");
    std::vector<std::string> args = {"-m", run.model.string(), "-f", wav.string(), "-mc", "0", "-nfa", "-dtw", run.dtw,
                                     "-l", run.lang, "-t", run.threads, "-ojf", "-of", base.string(),
                                     "--print-progress"};
    if (run.lang.size() >= 2 && run.lang.starts_with("zh")) {
        args.insert(args.end(), {"--prompt", whisper_prompt_for(ctx.settings)});
    }
    platform::Command cmd(run.whisper.string(), args);
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn_child_guarded(cmd);
    if (!child) return fail("whisper spawn failed: {}", child.error().message);
    // A cancel ends the child and drops its partial result; the answer comes only once the
    // child is gone.
    auto cancelled = [&]() -> Result<std::vector<AsrCue>> {
        end_cancelled_child(*child);
        std::error_code gone;
        fs::remove(fs::path(base.string() + ".json"), gone);
        asr_log()->info("[ASR] transcription cancelled; whisper-cli ended");
        return fail_text("cancelled");
    };
    // Progress lines while it runs; the error output is read to its end (lossy decoding),
    // so the program never blocks or dies on a closed pipe.
    std::deque<std::string> tail;
    auto handle_line = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = decode_utf8_lossy(line);
        if (const auto p = whisper_progress_percent(line)) {
            emit_asr_event(ctx, "asr-progress",
                 (*p / 100.0 + static_cast<double>(run.piece_index)) /
                     static_cast<double>(std::max<std::size_t>(run.piece_count, 1)) * 100.0);
        }
        tail.push_back(std::move(line));
        if (tail.size() > 30) tail.pop_front();
    };
    if (!read_lines_to_end(child->stderr_pipe().get(), ctx.stop, handle_line)) return cancelled();
    child->stderr_pipe().reset();
    // Its output has ended; it may still be writing its result, and a cancel still ends it.
    Result<std::optional<platform::ExitStatus>> status = std::optional<platform::ExitStatus>{};
    while (status && !*status) {
        if (ctx.stop.stop_requested()) return cancelled();
        status = child->wait_for(std::chrono::milliseconds(200));
    }
    if (!status) return fail("whisper wait failed: {}", status.error().message);
    const fs::path json_path = fs::path(base.string() + ".json");
    std::error_code ec;
    if (!(*status)->success()) {
        fs::remove(json_path, ec);
        return fail("whisper failed: {}", fmt::join(tail, " | "));
    }
    std::ifstream in(json_path, std::ios::binary);
    if (!in) return fail("read result failed: {}", std::strerror(errno));
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::string text = decode_utf8_lossy(raw);
    if (main_pass && !ctx.log_dir.empty()) {
        fs::create_directories(ctx.log_dir, ec);
        const fs::path keep = ctx.log_dir / fmt::format("asr-last.s{}.json", run.piece_index);
        if (!ec) {
            fs::copy_file(json_path, keep, fs::copy_options::overwrite_existing, ec);
            if (!ec) asr_log()->info("[ASR] whisper's raw output kept → {}", keep.string());
        }
    }
    fs::remove(json_path, ec);
    auto doc = parse_json(text);
    if (!doc) return fail("parse result failed: {}", doc.error().message);

    std::vector<AsrCue> cues;
    std::uint64_t tokens_seen = 0, dtw_tokens = 0, rejected = 0, forced = 0;
    const auto env = speech_envelope(wav);
    if (is_basic_recogniser(run) && doc->is_object() && doc->contains("transcription") && (*doc)["transcription"].is_array()) {
        // Its words carry no punctuation: cues end at the pauses of the speech.
        std::vector<TimedWord> words;
        for (const auto& seg : (*doc)["transcription"]) {
            if (!seg.is_object() || !seg.contains("tokens") || !seg["tokens"].is_array()) continue;
            for (const auto& tok : seg["tokens"]) {
                if (!tok.is_object() || !tok.contains("text") || !tok["text"].is_string() || !tok.contains("offsets")) continue;
                const auto t = tok["text"].get<std::string>();
                if (t.size() >= 2 && t.starts_with("[_")) continue;
                const auto& o = tok["offsets"];
                if (!o.is_object() || !o.contains("from") || !o.contains("to") || !o["from"].is_number() || !o["to"].is_number()) continue;
                ++tokens_seen;
                const double prob = tok.contains("p") && tok["p"].is_number() ? tok["p"].get<double>() : -1.0;
                words.push_back({t, o["from"].get<double>() / 1000.0, o["to"].get<double>() / 1000.0,
                                 std::isfinite(prob) && prob >= 0 && prob <= 1 ? prob : -1.0});
            }
        }
        std::optional<std::vector<std::pair<double, double>>> pauses;
        if (env) pauses = speech_pauses(*env);
        cues = cues_from_words(words, pauses ? &*pauses : nullptr, run.time_scale);
        // A cue whose words the recogniser was unsure of (their mean probability) is rough.
        for (auto& c : cues) {
            double sum = 0;
            std::size_t n = 0;
            for (const auto& w : words) {
                const double at = w.start * run.time_scale;
                if (w.p >= 0 && at >= c.start - 0.02 && at < c.end) sum += w.p, ++n;
            }
            c.rough = n > 0 && sum / static_cast<double>(n) < kRoughBelow;
        }
        asr_log()->info("[ASR] basic recogniser: {} words → {} cues at the speech's pauses ({})", words.size(), cues.size(),
                        pauses ? fmt::format("{} pauses of 0.35 s or more", pauses->size()) : std::string("gaps between its words"));
    } else if (doc->is_object() && doc->contains("transcription") && (*doc)["transcription"].is_array()) {
        for (const auto& seg : (*doc)["transcription"]) {
            const std::string seg_text =
                seg.is_object() && seg.contains("text") && seg["text"].is_string()
                    ? std::string(trim_unicode_white(seg["text"].get<std::string>()))
                    : std::string();
            if (seg_text.empty()) continue;
            auto offset = [&](const char* key) {
                if (seg.contains("offsets") && seg["offsets"].is_object() && seg["offsets"].contains(key) &&
                    seg["offsets"][key].is_number()) {
                    return seg["offsets"][key].get<double>() / 1000.0;
                }
                return 0.0;
            };
            const double from = offset("from"), to = offset("to");
            std::vector<double> times;
            double p_sum = 0;
            std::size_t p_count = 0;
            if (seg.contains("tokens") && seg["tokens"].is_array()) {
                for (const auto& tok : seg["tokens"]) {
                    if (tok.is_object() && tok.contains("text") && tok["text"].is_string()) {
                        const auto t = tok["text"].get<std::string>();
                        if (t.size() >= 2 && t.starts_with("[_")) continue;
                    }
                    ++tokens_seen;
                    if (tok.is_object() && tok.contains("p") && tok["p"].is_number() && std::isfinite(tok["p"].get<double>())) {
                        p_sum += tok["p"].get<double>();
                        ++p_count;
                    }
                    if (tok.is_object() && tok.contains("t_dtw") && tok["t_dtw"].is_number() &&
                        tok["t_dtw"].get<double>() >= 0) {
                        times.push_back(tok["t_dtw"].get<double>() / 100.0);
                        ++dtw_tokens;
                    } else if (tok.is_object() && tok.contains("offsets") && tok["offsets"].is_object() &&
                               tok["offsets"].contains("from") && tok["offsets"]["from"].is_number() &&
                               tok["offsets"]["from"].get<double>() >= 0) {
                        times.push_back(tok["offsets"]["from"].get<double>() / 1000.0);
                    }
                }
            }
            if (times.size() >= 2) {
                bool bad = false;
                for (std::size_t i = 0; i < times.size(); ++i) {
                    if (i > 0 && times[i] < times[i - 1] - 0.5) bad = true;
                    if (times[i] < from - 1.0 || times[i] > to + 1.5) bad = true;
                }
                if (bad) {
                    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
                    asr_log()->warn("[ASR] segment {:.2f}-{:.2f}: its DTW times are off ({:.2f}-{:.2f}, backwards or outside it), timed by interpolation instead: {}",
                                    from, to, *lo, *hi, leading_code_points(seg_text, 30));
                    times.clear();
                    ++rejected;
                }
            }
            const std::size_t first_cue = cues.size();
            split_segment_into_cues(seg_text, from, to, times, cues, run.time_scale, forced);
            // A segment the recogniser was unsure of: its cues are rough.
            if (p_count > 0 && p_sum / static_cast<double>(p_count) < kRoughBelow)
                for (std::size_t k = first_cue; k < cues.size(); ++k) cues[k].rough = true;
        }
    }
    asr_log()->info("[ASR] segment text split: {} tokens ({} with DTW times) → {} captions (lang={} wav={})", tokens_seen, dtw_tokens,
                    cues.size(), run.lang, wav.string());
    if (rejected > 0 || forced > 0) asr_log()->warn("[ASR] {} segments with bad DTW times interpolated, {} captions clamped short", rejected, forced);
    apply_chinese_script(ctx, run.lang, cues);
    if (tokens_seen > 0 && dtw_tokens == 0) {
        asr_log()->warn("[ASR] no token has a valid t_dtw: -dtw did not take effect, the times are estimated and may drift");
    }
    if (env) {
        snap_starts_to_onset(cues, *env, run.time_scale);
        remove_silent_cues(cues, *env, run.time_scale);
        merge_repeated_cues(cues);
        report_early_starts(cues, *env, run.time_scale);
    }
    if (main_pass) rescan_voiced_gaps(ctx, run, wav, cues);
    // A cancel during the re-scan ends the run, not only the gap it reached.
    if (ctx.stop.stop_requested()) return fail_text("cancelled");
    return cues;
}

void rescan_voiced_gaps(const AsrContext& ctx, const WhisperRun& run, const fs::path& wav, std::vector<AsrCue>& cues) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto data = media_io::locate_wav_samples(bytes);
    if (!data) return;
    const std::string_view samples = std::string_view(bytes).substr(data->offset, data->size);
    const auto env = speech_envelope_of_samples(samples);
    if (!env) return;
    const double scale = run.time_scale;
    const std::size_t n = env->frames.size();
    std::vector<bool> covered(n, false);
    for (const auto& c : cues) {
        const std::size_t a = std::min(n, frame_index(std::max(c.start / scale, 0.0)));
        const std::size_t b = std::min(n, frame_index(std::max(c.end / scale, 0.0)));
        for (std::size_t f = a; f < b; ++f) covered[f] = true;
    }
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
    for (std::size_t f = 0; f < n;) {
        if (covered[f]) {
            ++f;
            continue;
        }
        std::size_t q = f;
        std::size_t voiced = 0;
        while (q < n && !covered[q]) voiced += env->voiced(q++);
        if (q - f >= 150 && voiced * 100 >= (q - f) * 25) gaps.emplace_back(f, q);
        f = q;
    }
    if (gaps.empty()) return;
    if (gaps.size() > 12) {
        asr_log()->warn("[ASR] gap rescan: {} voiced gaps, only the first 12 rescanned", gaps.size());
        gaps.resize(12);
    }
    std::size_t total = 0;
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        const auto [p, q] = gaps[g];
        const std::size_t a = p >= 100 ? p - 100 : 0;
        const std::size_t b = std::min(n, q + 100);
        const std::size_t byte_from = std::min(a * 320, samples.size());
        const std::size_t byte_to = std::min(b * 320, samples.size());
        if (a * 320 >= byte_to) continue;
        const fs::path gap_file = with_extension(wav, fmt::format(".gap{}.wav", g));
        {
            const std::string_view body = samples.substr(byte_from, byte_to - byte_from);
            std::ofstream out(gap_file, std::ios::binary | std::ios::trunc);
            auto u32 = [&](std::uint32_t v) {
                const char b4[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
                out.write(b4, 4);
            };
            auto u16 = [&](std::uint16_t v) {
                const char b2[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
                out.write(b2, 2);
            };
            out.write("RIFF", 4);
            u32(static_cast<std::uint32_t>(body.size() + 36));
            out.write("WAVEfmt ", 8);
            u32(16);
            u16(1);
            u16(1);
            u32(16000);
            u32(32000);
            u16(2);
            u16(16);
            out.write("data", 4);
            u32(static_cast<std::uint32_t>(body.size()));
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
            out.close();
            if (!out) {
                // A WAV written in part (a full disk, a size limit) is no gap to hear.
                asr_log()->warn("[ASR] gap re-scan: {} could not be written, gap {} skipped", gap_file.string(), g);
                std::error_code ec;
                fs::remove(gap_file, ec);
                continue;
            }
        }
        std::error_code ec;
        if (ctx.stop.stop_requested()) {
            fs::remove(gap_file, ec);
            return;
        }
        auto found = run_whisper(ctx, run, gap_file, /*main_pass=*/false);
        fs::remove(gap_file, ec);
        if (!found) continue;
        const double offset = static_cast<double>(a) / 100.0 * scale;
        const double lo = (static_cast<double>(p) / 100.0 - 0.3) * scale;
        const double hi = (static_cast<double>(q) / 100.0 + 0.3) * scale;
        std::vector<AsrCue> kept;
        for (auto c : *found) {
            c.start += offset;
            c.end += offset;
            if (c.start < lo || c.start > hi) continue;
            if (c.end > hi) c.end = std::max(hi, c.start + 0.3);
            kept.push_back(std::move(c));
        }
        int joined = 0;
        for (auto& r : kept) {
            const std::string R = std::string(trim_unicode_white(r.text));
            const std::size_t r_len = utf8_code_points(R).size();
            for (auto it = cues.begin(); it != cues.end(); ++it) {
                if (it->start < hi - 0.5 || it->start > hi + 1.0) continue;
                const std::string M = std::string(trim_unicode_white(it->text));
                const std::size_t m_len = utf8_code_points(M).size();
                if (m_len > 1 && m_len < r_len && R.ends_with(M)) {
                    r.end = std::max(r.end, it->end);
                    cues.erase(it);
                    ++joined;
                    break;
                }
            }
        }
        if (joined > 0) asr_log()->info("[ASR] gap rescan: {} half lines of the main pass merged into the recovered whole lines", joined);
        std::size_t voiced = 0;
        for (std::size_t f = p; f < q; ++f) voiced += env->voiced(f);
        std::vector<std::string> heads;
        for (const auto& c : kept) heads.push_back(leading_code_points(c.text, 16));
        asr_log()->info("[ASR] gap rescan {:.2f}–{:.2f}s ({}% voiced but no captions) → {} captions recovered: {}", static_cast<double>(p) / 100.0,
                        static_cast<double>(q) / 100.0, voiced * 100 / (q - p), kept.size(), fmt::join(heads, " | "));
        total += kept.size();
        for (auto& c : kept) cues.push_back(std::move(c));
    }
    if (total > 0) {
        std::stable_sort(cues.begin(), cues.end(), [](const AsrCue& x, const AsrCue& y) { return x.start < y.start; });
    }
}

// ---- Spoken language -----------------------------------------------------------------------

std::optional<LanguageGuess> vote_languages(const std::vector<LanguageGuess>& votes) {
    if (votes.empty()) return std::nullopt;
    std::size_t best_r = 0;
    double best_m = 0;
    std::string best;
    for (const auto& v : votes) {
        std::size_t r = 0;
        double m = std::numeric_limits<double>::quiet_NaN();
        for (const auto& w : votes) {
            if (w.code != v.code) continue;
            ++r;
            if (std::isnan(m) || w.confidence > m) m = w.confidence;
        }
        if (best.empty() || r > best_r || (r == best_r && m > best_m)) {
            best = v.code;
            best_r = r;
            best_m = m;
        }
    }
    const double n = static_cast<double>(votes.size());
    double confidence;
    if (2 * best_r > votes.size()) {
        double product = 1.0;
        for (const auto& w : votes) {
            if (w.code == best) product *= std::max(1.0 - std::max(w.confidence, 0.0), 0.0);
        }
        confidence = 1.0 - product;
    } else {
        confidence = best_m * static_cast<double>(best_r) / n;
    }
    if (votes.size() >= 2) {
        asr_log()->info("[ASR] language vote: {} got {}/{} votes, best p={:.3f} -> confidence {:.3f}", best, best_r, votes.size(), best_m,
                        confidence);
    }
    return LanguageGuess{best, confidence};
}

std::optional<LanguageGuess> detect_spoken_language(const std::optional<LanguageGuess>& preset, const WhisperRun& run,
                                                    const std::string& ffmpeg, const fs::path& det_wav,
                                                    std::stop_token stop) {
    if (preset) return preset;
    if (is_basic_recogniser(run)) {
        asr_log()->info("[ASR] the basic recogniser cannot detect the spoken language (it knows English only)");
        return std::nullopt;
    }
    double onset = 0;
    if (const auto env = speech_envelope(det_wav)) {
        int counter = 0;
        for (std::size_t f = 0; f < env->frames.size(); ++f) {
            if (env->voiced(f)) {
                if (counter >= 7) {
                    onset = static_cast<double>(f - 7) / 100.0;
                    break;
                }
                ++counter;
            } else {
                counter = 0;
            }
        }
    }
    std::error_code ec;
    const auto size = fs::file_size(det_wav, ec);
    const double duration = ec || size < 44 ? 0.0 : static_cast<double>(size - 44) / 32000.0;
    std::vector<double> starts = {onset};
    for (const double fraction : {0.34, 0.67}) {
        const double t = fraction * duration;
        if (duration < t + 15) continue;
        if (std::all_of(starts.begin(), starts.end(), [&](double s) { return std::abs(s - t) >= 20; })) starts.push_back(t);
    }
    std::vector<LanguageGuess> votes;
    std::vector<std::string> items;
    for (std::size_t i = 0; i < starts.size() && !stop.stop_requested(); ++i) {
        const fs::path slice = with_extension(det_wav, fmt::format(".det{}.wav", i));
        platform::Command cut(ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.2f}", starts[i]),
                                       "-t", "15", "-i", det_wav.string(), "-c", "copy", slice.string()});
        cut.stdin_mode = platform::Stdio::Null;
        auto c = platform::run_child_tracked(cut, {.timeout = std::chrono::minutes(2), .kill = kCancelKill, .stop = stop});
        if (!c || c->cancelled || !c->status.success() || !fs::exists(slice, ec)) {
            fs::remove(slice, ec);
            continue;
        }
        platform::Command probe(run.whisper.string(),
                                {"-m", run.model.string(), "-f", slice.string(), "-l", "auto", "-t", run.threads});
        probe.stdin_mode = platform::Stdio::Null;
        auto out = platform::run_child_tracked(probe, {.timeout = std::chrono::minutes(10), .kill = kCancelKill, .stop = stop});
        fs::remove(slice, ec);
        if (!out || out->cancelled) continue;
        const std::string err = out->stderr_text();
        const auto at = err.find("auto-detected language:");
        if (at == std::string::npos) continue;
        std::size_t k = at + 23;
        while (k < err.size() && std::isspace(static_cast<unsigned char>(err[k]))) ++k;
        std::size_t e = k;
        while (e < err.size() && std::isalpha(static_cast<unsigned char>(err[e]))) ++e;
        const std::string code = err.substr(k, e - k);
        if (code.empty() || code == "auto") continue;
        double p = -1.0;
        if (const auto pp = err.find("p = ", e); pp != std::string::npos) {
            const auto close = err.find(')', pp);
            try {
                p = std::stod(std::string(trim_ascii(err.substr(pp + 4, close == std::string::npos ? std::string::npos : close - pp - 4))));
            } catch (...) {
                p = -1.0;
            }
        }
        votes.push_back({code, p});
        items.push_back(fmt::format("{}s->{}({:.3f})", starts[i], code, p));
    }
    if (votes.size() >= 2) asr_log()->info("[ASR] language detected in several windows: {}", fmt::join(items, " "));
    return vote_languages(votes);
}

// ---- Driver --------------------------------------------------------------------------------

std::optional<std::string> recognition_lang_setting(const Json& settings) {
    const auto v = setting_text(settings, "recognitionLang");
    if (!v) return std::nullopt;
    std::string t(std::string(trim_unicode_white(*v)));
    if (t.empty() || ascii_lower(t) == "auto") return std::nullopt;
    t = t.substr(0, t.find_first_of("-_"));
    return ascii_lower(t);
}

Result<std::vector<AsrCue>> transcribe_media(const AsrContext& ctx, const fs::path& media,
                                             const std::optional<std::string>& language,
                                             const std::vector<std::pair<double, double>>& ranges,
                                             const std::optional<std::string>& model) {
    const auto engine = choose_asr_engine(model, ctx.settings);
    if (!engine) return std::unexpected(engine.error());
    // The page names an existing local file; everything below reads it as such.
    if (auto checked = media_io::checked_media_path(media.string()); !checked) return std::unexpected(checked.error());
    if (engine->kind == AsrEngine::Kind::Whisper) {
        asr_log()->info("[ASR] model {} (dtw preset {})", engine->model.filename().string(), engine->dtw);
    } else {
        asr_log()->info("[ASR] no whisper model at hand: the basic recogniser (pocketsphinx, English) runs");
    }
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const fs::path source = recording::choose_speech_audio(*ffmpeg, media);
    asr_log()->info("[ASR] sound source = {}", source.string());
    std::error_code ec;
    if (!ctx.log_dir.empty() && fs::is_directory(ctx.log_dir, ec)) {
        for (const auto& entry : fs::directory_iterator(ctx.log_dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("asr-last") && name.ends_with(".json")) fs::remove(entry.path(), ec);
        }
    }
    // One private base per run (a process-wide counter besides the clock).
    auto tmp = private_temp_dir();
    if (!tmp) return std::unexpected(tmp.error());
    const fs::path base = tmp->path() / fmt::format("velkaro_asr_{}", unique_stamp());

    double scale = 1.0;
    const auto film = media_io::media_facts(*ffmpeg, media.string());
    const auto sound = media_io::media_facts(*ffmpeg, source.string());
    const auto d_video = length_of(film);
    const auto d_audio = length_of(sound);
    if (d_video && d_audio && *d_audio > 0.1) {
        const double ratio = *d_video / *d_audio;
        scale = std::abs(ratio - 1.0) > 0.01 ? ratio : 1.0;
        asr_log()->info("[ASR] video {:.2f}s / sound {:.2f}s → scale {:.5f}{}", *d_video, *d_audio, ratio,
                        scale != 1.0 ? "; they differ by over 1%, caption times are scaled" : " (alike, not scaled)");
    } else {
        asr_log()->warn("[ASR] no length could be read; the times are not scaled");
    }
    // Only facts that were read and hold no audio stream mean "no audio track".
    if (!sound) return fail("cannot read the media's streams: {}", source.string());
    if (!sound->has_audio()) {
        return fail_text(
            "NO_AUDIO_TRACK: the recording has no sound track (the all-day recording records none by default); to caption voice-over takes recorded in the editor, use Transcribe selected on the voice-over row (no take selected transcribes them all)");
    }
    struct Piece {
        fs::path path;
        bool from_range = false;
        double start = 0, end = 0;
    };
    std::vector<Piece> pieces;
    auto remove_pieces = [&] {
        for (const auto& p : pieces) fs::remove(p.path, ec);
    };
    if (ranges.empty()) {
        Piece p{fs::path(base.string() + ".wav")};
        if (auto r = extract_speech_wav(*ffmpeg, source, p.path, std::nullopt, ctx.stop); !r) return std::unexpected(r.error());
        pieces.push_back(p);
    } else {
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const auto [s, e] = ranges[i];
            Piece p{fs::path(base.string() + fmt::format(".s{}.wav", i)), true, s, e};
            const double offset = std::max(s / scale, 0.0), length = std::max((e - s) / scale, 0.3);
            if (auto r = extract_speech_wav(*ffmpeg, source, p.path, std::pair{offset, length}, ctx.stop); !r) {
                remove_pieces();
                return std::unexpected(r.error());
            }
            pieces.push_back(p);
        }
    }
    fs::path det = pieces[0].path;
    if (pieces.size() > 1) {
        std::vector<std::string> args = {"-y", "-hide_banner", "-nostats"};
        for (const auto& p : pieces) args.insert(args.end(), {"-i", p.path.string()});
        const fs::path joined = fs::path(base.string() + ".det.wav");
        args.insert(args.end(), {"-filter_complex", fmt::format("concat=n={}:v=0:a=1", pieces.size()), "-c:a",
                                 "pcm_s16le", joined.string()});
        platform::Command c(*ffmpeg, args);
        c.stdin_mode = platform::Stdio::Null;
        auto out = platform::run_child_tracked(c, {.timeout = std::chrono::minutes(30), .kill = kCancelKill, .stop = ctx.stop});
        if (out && out->status.success() && fs::exists(joined, ec)) det = joined;
    }
    WhisperRun run{engine->program, engine->model, engine->dtw, "auto", thread_count(), scale, 0, pieces.size()};
    asr_log()->info("[ASR] transcription threads = {} (physical cores)", run.threads);
    std::string lang = language && !language->empty() ? *language : "auto";
    if (lang == "auto" && engine->kind == AsrEngine::Kind::Basic) {
        // One language is all it has: nothing to detect, and no certainty to claim.
        asr_log()->info("[ASR] Detect: the basic recogniser cannot detect the language; it recognises English only");
        lang = "en";
    } else if (lang == "auto") {
        std::optional<LanguageGuess> preset;
        if (const auto setting = recognition_lang_setting(ctx.settings)) {
            asr_log()->info("[ASR] the settings choose the language {}: used as it is, no detection", *setting);
            preset = LanguageGuess{*setting, 1.0};
        }
        const auto guess = detect_spoken_language(preset, run, *ffmpeg, det, ctx.stop);
        if (!guess) {
            asr_log()->warn("[ASR] language detection found nothing; whisper detects it on the whole");
        } else if (guess->confidence >= 0.85) {
            lang = guess->code;
            asr_log()->info("[ASR] language detected (slice at the first voice) → {} (p={:.3f}, taken)", guess->code, guess->confidence);
        } else {
            asr_log()->warn("[ASR] language detected {} with confidence {:.3f}, under the bar of {:.2f}, and the settings choose none: whisper detects it window by window",
                            guess->code, guess->confidence, 0.85);
        }
    }
    if (det != pieces[0].path) fs::remove(det, ec);
    if (ctx.stop.stop_requested()) {
        remove_pieces();
        return fail_text("cancelled");
    }
    run.lang = lang;
    std::vector<AsrCue> all;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        run.piece_index = i;
        if (ctx.stop.stop_requested()) {
            remove_pieces();
            return fail_text("cancelled");
        }
        auto cues = run_whisper(ctx, run, pieces[i].path, /*main_pass=*/true);
        if (!cues) {
            remove_pieces();
            return std::unexpected(cues.error());
        }
        if (pieces[i].from_range) {
            for (auto& c : *cues) {
                c.start += pieces[i].start;
                c.end += pieces[i].start;
            }
            asr_log()->info("[ASR] piece {}/{} ({:.2f}–{:.2f}s): {} captions moved back onto the whole recording's time", i + 1, pieces.size(),
                            pieces[i].start, pieces[i].end, cues->size());
        }
        for (auto& c : *cues) all.push_back(std::move(c));
    }
    remove_pieces();
    if (ranges.empty() && source == media) {
        // Asked again: the recording may have been written since.
        const auto now = media_io::media_facts(*ffmpeg, media.string());
        const auto a = start_of(now, "a:0");
        const auto v = start_of(now, "v:0");
        if (a && v && std::abs(*a - *v) > 0.15) {
            for (auto& c : all) {
                c.start += *a - *v;
                c.end += *a - *v;
            }
            asr_log()->info("[ASR] sound stream start offset: +{:.3f}s (sound {:.3f} − video {:.3f}), {} captions moved", *a - *v, *a, *v,
                            all.size());
        }
    }
    emit_asr_event(ctx, "asr-progress", 100);
    return all;
}

}  // namespace velkaro::voice
