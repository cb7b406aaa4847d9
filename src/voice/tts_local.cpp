// Local speech synthesis: text prepared and spoken by the Kokoro or Qwen engines into a
// levelled WAV beside the video.
#include "voice/tts_local.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/child_guard.h"
#include "recording/audio_tools.h"
#include "util/log.h"
#include "util/protected.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "util/zh_t2s.h"
#include "voice/take_level.h"
#include "voice/tts_paths.h"
#include "voice/tts_voices.h"

namespace velkaro::voice {
namespace {

std::atomic<std::uint64_t> g_stamp_counter{0};
std::atomic<long long> g_retry_delay_ms{1500};
std::mutex g_memory_mutex;
std::optional<std::optional<std::uint64_t>> g_memory_override;

constexpr std::string_view kNamedSpeakers[] = {"ryan", "eric", "aiden", "dylan", "sohee",
                                               "vivian", "serena", "uncle_fu", "ono_anna"};

std::shared_ptr<spdlog::logger> tts_log() { return log_for("tts"); }

std::size_t char_count(std::string_view s) { return utf8_code_points(s).size(); }

std::optional<std::uint64_t> available_memory() {
    {
        std::lock_guard lock(g_memory_mutex);
        if (g_memory_override) return *g_memory_override;
    }
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit) {
        if (key == "MemAvailable:") return kb * 1024;
    }
    return std::nullopt;
}

std::string stem_of(const std::string& video_path) {
    const fs::path p(video_path);
    const std::string name = p.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "clip";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Finishing both local paths: into place, levelled, measured.
Result<double> finish_wav(const fs::path& tmp, const fs::path& final_path) {
    if (auto moved = move_tts_wav(tmp, final_path); !moved) return std::unexpected(moved.error());
    if (const auto ffmpeg = media_io::find_ffmpeg()) normalize_tts_wav(*ffmpeg, final_path);
    return wav_duration(final_path).value_or(0.0);
}

// Runs a Qwen engine that writes `tmp` (once more on a transient model-load failure), then
// moves and levels the take into `final_path`; gives its duration.
Result<double> run_qwen_engine(const platform::Command& cmd, std::string_view tag, const fs::path& tmp,
                               const fs::path& final_path) {
    auto run = run_engine_with_retry(cmd, tag);
    if (!run) return std::unexpected(run.error());
    std::error_code ec;
    if (!run->status.success() || !fs::exists(tmp, ec)) {
        return fail("{} tts failed: {}", tag, explain_engine_failure(run->stderr_bytes));
    }
    return finish_wav(tmp, final_path);
}

// Text given to the Kokoro runner as its last argument: text that starts with "-"
// would be read as an option, so it gets a leading space (not spoken).
std::string positional_text(const std::string& text) { return text.starts_with("-") ? " " + text : text; }

std::string rate_text(double speed) { return fmt::format("{:.2f}", speed); }

VK_PROTECTED_TEXT(kInstructNews,
                  "A male news anchor with an authoritative, serious, formal broadcast voice. Steady, commanding, precise "
                  "delivery like a prime-time national television news broadcast. Deep and clear. NOT casual, NOT relaxed, "
                  "NOT conversational.");
VK_PROTECTED_TEXT(kInstructKnow,
                  "A female knowledge presenter with a warm, clear, intelligent and confident voice. Articulate and "
                  "professional yet approachable, like a premium educational documentary channel host. Composed and "
                  "credible.");
VK_PROTECTED_TEXT(kInstructDoc,
                  "A male documentary narrator with a deep, rich, resonant voice and cinematic gravitas. Measured, "
                  "contemplative, immersive storytelling like a high-budget nature documentary. Serious and "
                  "authoritative, NOT casual.");
VK_PROTECTED_TEXT(kInstructLively,
                  "A young female voice, energetic, bright, upbeat and expressive. Lively and enthusiastic short-video "
                  "host style, friendly and clear, with natural momentum.");

constexpr std::string_view kEmotions[] = {"joy",     "sad",     "ang",      "awe",      "fear",
                                          "disgust", "remorse", "outrage",  "despair",  "surprise",
                                          "contempt", "nostalgia", "disapproval"};

}  // namespace

Json speech_result(const fs::path& path, double duration) {
    Json o = Json::object();
    o["path"] = path.string();
    o["duration"] = std::isfinite(duration) ? Json(duration) : Json(nullptr);
    return o;
}

std::string detect_text_language(std::string_view text) {
    bool kana = false, hangul = false, han = false;
    for (const char32_t c : utf8_code_points(text)) {
        if (c >= 0x3040 && c <= 0x30FF) kana = true;
        else if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF)) hangul = true;
        else if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) han = true;
    }
    if (kana) return "japanese";
    if (hangul) return "korean";
    if (han) return "chinese";
    return "english";
}

std::string prepare_tts_text(std::string_view text) {
    const std::string converted =
        detect_text_language(text) == "chinese" ? to_simplified_chinese(text) : std::string(text);
    std::string mapped;
    for (const char32_t c : utf8_code_points(converted)) {
        switch (c) {
            case 0x200B: case 0x200C: case 0x200D: case 0xFEFF: break;
            case 0xA0: case 0x2009: case 0x200A: case 0x202F: mapped += ' '; break;
            case 0x2013: case 0x2014: case 0x2015: case 0x2212: mapped += ", "; break;
            case 0x2018: case 0x2019: case 0x201B: mapped += '\''; break;
            case 0x201C: case 0x201D: case 0x201F: mapped += '"'; break;
            case 0x2026: mapped += "..."; break;
            default: append_utf8(mapped, c);
        }
    }
    // Runs of white space become one space; both ends trimmed.
    std::string out;
    bool pending_space = false;
    for (const char32_t c : utf8_code_points(mapped)) {
        if (is_unicode_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        append_utf8(out, c);
    }
    return out;
}

platform::Command engine_command(const fs::path& program) {
    platform::Command cmd(program.string());
    cmd.env.emplace_back("OPENBLAS_NUM_THREADS", "1");
    cmd.stdin_mode = platform::Stdio::Null;
    return cmd;
}

namespace {
std::atomic<unsigned> g_tts_parallel_jobs{1};
}

void set_tts_parallel_jobs(unsigned jobs) { g_tts_parallel_jobs.store(std::max(jobs, 1u)); }
unsigned tts_parallel_jobs() { return std::max(g_tts_parallel_jobs.load(), 1u); }

std::string engine_thread_count() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    const long cpus = n > 0 ? n : 4;
    return std::to_string(std::max(cpus / long(tts_parallel_jobs()), 1L));
}

void set_engine_retry_delay_for_tests(std::chrono::milliseconds delay) { g_retry_delay_ms = delay.count(); }

void set_available_memory_for_tests(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(g_memory_mutex);
    g_memory_override = bytes;
}

Result<platform::ProcessOutput> run_engine_with_retry(const platform::Command& command, std::string_view tag) {
    auto first = platform::run_child_tracked(command, {.timeout = kEngineTimeout});
    if (!first) return fail("{} tts spawn failed: {}", tag, first.error().message);
    if (first->status.success()) return first;
    const std::string err = std::string(trim_ascii(first->stderr_text()));
    tts_log()->warn("[TTS/{}] engine failed (attempt 1), stderr:\n{}", tag, err);
    if (err.find("Failed to load model") == std::string::npos && err.find("failed to open") == std::string::npos) {
        return first;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_retry_delay_ms.load()));
    auto second = platform::run_child_tracked(command, {.timeout = kEngineTimeout});
    if (!second) return fail("{} tts spawn failed: {}", tag, second.error().message);
    if (second->status.success()) {
        tts_log()->info("[TTS/{}] retry after transient load failure succeeded", tag);
    } else {
        tts_log()->warn("[TTS/{}] retry also failed, stderr:\n{}", tag, trim_ascii(second->stderr_text()));
    }
    return second;
}

std::vector<std::string> nonblank_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!trim_ascii(line).empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

std::string explain_engine_failure(std::string_view stderr_bytes) {
    const auto lines = nonblank_lines(decode_utf8_lossy(stderr_bytes));
    std::string text;
    if (lines.empty()) {
        text = "unknown";
    } else {
        const std::size_t from = lines.size() > 4 ? lines.size() - 4 : 0;
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (!text.empty()) text += " | ";
            text += lines[i];
        }
    }
    if (text.find("Failed to load model") != std::string::npos || text.find("failed to open") != std::string::npos) {
        const auto mem = available_memory();
        const double gb = mem ? static_cast<double>(*mem) / 1e9 : 0.0;
        if (gb > 0 && gb < 7.5) {
            text += fmt::format(" (only {:.1f} GB of memory is free and the high-quality voice needs about 7 GB: close other large programs and try again)", gb);
        } else {
            text += " (a virus scanner may be holding the model file: wait a few seconds and try again)";
        }
    }
    return text;
}

std::string unique_stamp() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fmt::format("{}_{}", ms < 0 ? 0 : ms, g_stamp_counter.fetch_add(1));
}

namespace {

// The process's own folder for takes being made ("velkaro_tts_<pid>_XXXXXX"): made for the
// first use and gone, with what it holds, when the last use ends, so no empty folder waits
// in the temporary folder between runs (what is kept has been moved beside its video by
// then). A run killed mid-way leaves it to the sweep at the next start.
struct PrivateFolder {
    std::mutex m;
    fs::path path;
    int users = 0;
    ~PrivateFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

PrivateFolder& private_folder() {
    static PrivateFolder folder;
    return folder;
}

}  // namespace

PrivateTempUse::PrivateTempUse(PrivateTempUse&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateTempUse::~PrivateTempUse() {
    if (path_.empty()) return;
    auto& folder = private_folder();
    std::lock_guard lock(folder.m);
    if (--folder.users > 0) return;
    std::error_code ec;
    fs::remove_all(folder.path, ec);
    folder.path.clear();
}

Result<PrivateTempUse> private_temp_dir() {
    auto& folder = private_folder();
    std::lock_guard lock(folder.m);
    std::error_code ec;
    if (folder.path.empty() || !fs::is_directory(folder.path, ec)) {
        std::string pattern = (fs::temp_directory_path() / fmt::format("velkaro_tts_{}_XXXXXX", ::getpid())).string();
        if (!mkdtemp(pattern.data())) return fail("cannot create a temporary folder: {}", std::strerror(errno));
        folder.path = pattern;
    }
    ++folder.users;
    return PrivateTempUse(folder.path);
}

TtsTempWav tts_temp_wav() {
    auto use = private_temp_dir();
    const fs::path base = use ? use->path() : fs::temp_directory_path();
    TtsTempWav wav{use ? std::optional<PrivateTempUse>(std::move(*use)) : std::nullopt, {}};
    wav.path = base / fmt::format("velkaro_tts_{}.wav", unique_stamp());
    return wav;
}

fs::path tts_final_path(const std::string& video_path) {
    const std::string name = fmt::format("{}_vo_tts_{}.wav", stem_of(video_path), unique_stamp());
    if (video_path.empty()) return fs::path(name);
    return fs::path(video_path).parent_path() / name;
}

Result<void> move_tts_wav(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("move tts wav failed: {}", ec.message());
    fs::remove(from, ec);
    return {};
}

void normalize_tts_wav(const std::string& ffmpeg, const fs::path& wav) {
    if (auto level = level_take(ffmpeg, wav); level)
        tts_log()->info("[TTS] levelled {}: {:.1f} → {:.1f} LUFS", media_io::path_text(wav.filename()), level->before, level->after);
    else
        tts_log()->warn("[TTS] take not levelled: {}", level.error().message);
}

std::optional<double> wav_duration(const fs::path& wav) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    return media_io::duration_seconds(media_io::media_facts(*ffmpeg, media_io::path_text(wav)));
}

Result<Json> local_tts_synthesize(const LocalTtsRequest& request) {
    const double speed = std::clamp(request.speed.value_or(1.0), 0.6, 2.0);
    std::optional<std::string> emotion = request.emotion;
    if (emotion && (emotion->empty() || *emotion == "neutral")) emotion.reset();
    const std::string voice = request.voice.value_or("vivian");

    if (char_count(voice) > 2 && voice.starts_with("hq:")) {
        const std::string id = voice.substr(3);
        const auto& presets = hq_presets();
        const auto it = std::find_if(presets.begin(), presets.end(), [&](const HqPreset& p) { return p.id == id; });
        if (it == presets.end()) return fail_text("unknown hq preset");
        return hq_synthesize(request.text, hq_preset_instruct(id), it->seed, speed, emotion, request.video_path);
    }
    if (voice.starts_with("clone:")) {
        const auto record = find_voice_by_id(voice.substr(6));
        if (record && record->instruct) {
            return hq_synthesize(request.text, *record->instruct, record->seed.value_or(42), speed, emotion,
                                 request.video_path);
        }
    }

    const std::string text = prepare_tts_text(std::string(trim_unicode_white(request.text)));
    if (text.empty()) return fail_text("empty text");
    if (char_count(text) > 1000) return fail_text("text too long (max 1000 chars)");

    if (request.engine && *request.engine == "qwen") {
        std::optional<fs::path> voice_file;
        if (voice.starts_with("clone:")) {
            voice_file = qvoice_path(voice.substr(6));
            std::error_code ec;
            if (!voice_file || !fs::exists(*voice_file, ec)) return fail_text("cloned voice not found");
        } else if (std::find(std::begin(kNamedSpeakers), std::end(kNamedSpeakers), voice) == std::end(kNamedSpeakers)) {
            return fail_text("invalid voice");
        }
        const auto engine = locate_qwen_engine();
        if (!engine) return fail_text("qwen tts engine not ready");
        const fs::path final_path = tts_final_path(request.video_path);
        const TtsTempWav take = tts_temp_wav();
    const fs::path& tmp = take.path;
        const std::string lang = detect_text_language(text);
        auto cmd = engine_command(engine->program);
        cmd.args = {"-d", engine->model_dir.string()};
        if (voice_file) {
            cmd.args.insert(cmd.args.end(), {"--load-voice", voice_file->string(), "--icl-only"});
        } else {
            cmd.args.insert(cmd.args.end(), {"-s", voice});
        }
        cmd.args.insert(cmd.args.end(), {"-l", lang, "--int8", "--seed", lang == "english" ? "777" : "42", "-j",
                                         engine_thread_count()});
        if (std::abs(speed - 1.0) > 0.01) cmd.args.insert(cmd.args.end(), {"--rate", rate_text(speed)});
        cmd.args.insert(cmd.args.end(), {"-t", text, "-o", tmp.string()});
        auto duration = run_qwen_engine(cmd, "qwen", tmp, final_path);
        if (!duration) return std::unexpected(duration.error());
        tts_log()->info("[TTS/qwen] generated {} ({:.2f}s, spk={})", final_path.string(), *duration, voice);
        return speech_result(final_path, *duration);
    }

    const std::uint32_t sid = request.sid.value_or(0);
    if (sid >= 53) return fail_text("invalid voice id");
    const auto engine = locate_kokoro_engine();
    if (!engine) return fail_text("tts engine not ready");
    const fs::path final_path = tts_final_path(request.video_path);
    const TtsTempWav take = tts_temp_wav();
    const fs::path& tmp = take.path;
    const fs::path& m = engine->model_dir;
    platform::Command cmd(engine->program.string());
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.args = {
        fmt::format("--kokoro-model={}", (m / "model.onnx").string()),
        fmt::format("--kokoro-voices={}", (m / "voices.bin").string()),
        fmt::format("--kokoro-tokens={}", (m / "tokens.txt").string()),
        fmt::format("--kokoro-data-dir={}", (m / "espeak-ng-data").string()),
        fmt::format("--kokoro-dict-dir={}", (m / "dict").string()),
        fmt::format("--kokoro-lexicon={},{}", (m / "lexicon-us-en.txt").string(), (m / "lexicon-zh.txt").string()),
        fmt::format("--tts-rule-fsts={},{},{}", (m / "number-zh.fst").string(), (m / "date-zh.fst").string(),
                    (m / "phone-zh.fst").string()),
        fmt::format("--num-threads={}", engine_thread_count()),
        fmt::format("--kokoro-length-scale={:.3f}", 1.0 / speed),
        fmt::format("--sid={}", sid),
        fmt::format("--output-filename={}", tmp.string()),
        positional_text(text)};
    auto run = platform::run_child_tracked(cmd, {.timeout = kEngineTimeout});
    if (!run) return fail("tts spawn failed: {}", run.error().message);
    std::error_code ec;
    if (!run->status.success() || !fs::exists(tmp, ec)) {
        const auto lines = nonblank_lines(decode_utf8_lossy(run->stderr_bytes));
        return fail("tts failed: {}", lines.empty() ? std::string("unknown") : lines.back());
    }
    auto duration = finish_wav(tmp, final_path);
    if (!duration) return std::unexpected(duration.error());
    tts_log()->info("[TTS] generated {} ({:.2f}s, sid={})", final_path.string(), *duration, sid);
    return speech_result(final_path, *duration);
}

// ---- High-quality tier ------------------------------------------------------------------

const std::vector<HqPreset>& hq_presets() {
    static const std::vector<HqPreset> presets = {{"hq_news_m", "新闻播音·男", 42},
                                                  {"hq_know_f", "知识女主播", 123},
                                                  {"hq_doc_m", "纪录片旁白·男", 77},
                                                  {"hq_lively_f", "活力女声", 2024}};
    return presets;
}

std::string hq_preset_instruct(std::string_view id) {
    if (id == "hq_news_m") return std::string(kInstructNews.get());
    if (id == "hq_know_f") return std::string(kInstructKnow.get());
    if (id == "hq_doc_m") return std::string(kInstructDoc.get());
    if (id == "hq_lively_f") return std::string(kInstructLively.get());
    return {};
}

Json tts_hq_presets() {
    Json a = Json::array();
    for (const auto& p : hq_presets()) {
        Json o = Json::object();
        o["id"] = p.id;
        o["name"] = p.label;
        o["speaker"] = fmt::format("hq:{}", p.id);
        a.push_back(std::move(o));
    }
    return a;
}

Result<Json> hq_synthesize(std::string_view raw_text, const std::string& instruct, std::uint32_t seed, double speed,
                           const std::optional<std::string>& emotion, const fs::path& output_hint) {
    const std::string text = prepare_tts_text(std::string(trim_unicode_white(raw_text)));
    if (text.empty()) return fail_text("empty text");
    if (char_count(text) > 1000) return fail_text("text too long (max 1000 chars)");
    const auto engine = locate_voice_design_engine();
    if (!engine) return fail_text("the high-quality voice is not ready (download the high-quality voice pack first)");
    const fs::path final_path = tts_final_path(output_hint.string());
    const TtsTempWav take = tts_temp_wav();
    const fs::path& tmp = take.path;
    const std::string lang = detect_text_language(text);
    auto cmd = engine_command(engine->program);
    cmd.args = {"-d", engine->model_dir.string(), "--voice-design", "-I", instruct, "-l", lang, "--int8",
                "--seed", std::to_string(seed), "-j", engine_thread_count()};
    if (std::abs(speed - 1.0) > 0.01) cmd.args.insert(cmd.args.end(), {"--rate", rate_text(speed)});
    if (emotion && std::find(std::begin(kEmotions), std::end(kEmotions), *emotion) != std::end(kEmotions)) {
        const fs::path bin = engine->program.parent_path();
        std::optional<fs::path> workdir;
        for (const auto& dir : {bin, bin.parent_path()}) {
            std::error_code ec;
            if (fs::is_directory(dir / "presets" / "steer" / "emotion", ec)) {
                workdir = dir;
                break;
            }
        }
        if (workdir) {
            cmd.working_dir = *workdir;
            cmd.args.insert(cmd.args.end(), {"--emotion", *emotion});
        } else {
            tts_log()->warn("[TTS/hq] emotion '{}' requested but presets/ not found — generating neutral", *emotion);
        }
    }
    cmd.args.insert(cmd.args.end(), {"-t", text, "-o", tmp.string()});
    auto duration = run_qwen_engine(cmd, "hq", tmp, final_path);
    if (!duration) return std::unexpected(duration.error());
    tts_log()->info("[TTS/hq] generated {} ({:.2f}s, seed={})", final_path.string(), *duration, seed);
    return speech_result(final_path, *duration);
}

std::uint32_t design_seed(std::string_view description) {
    std::uint32_t h = 0x811C9DC5u;
    for (const char c : description) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h % 90000u + 1000u;
}

Result<DesignResult> design_hq_voice(const std::string& name, const std::string& description) {
    if (!locate_voice_design_engine()) return fail_text("the high-quality voice is not ready (download the high-quality voice pack first)");
    const std::string id = fmt::format("hqv_{}", unique_clock_id_ms());
    const std::uint32_t seed = design_seed(description);
    std::error_code ec;
    fs::create_directories(tts_voices_dir(), ec);
    if (ec) return fail_text(ec.message());
    auto spoken = hq_synthesize("你好,这是我的专属音色。所过之处,皆是主场。", description, seed, 1.0, std::nullopt,
                                tts_voices_dir() / (id + ".wav"));
    if (!spoken) return std::unexpected(spoken.error());
    const fs::path preview = tts_voices_dir() / (id + "_preview.wav");
    if ((*spoken)["path"].is_string()) fs::rename((*spoken)["path"].get<std::string>(), preview, ec);
    DesignResult result{id, {}, preview.string()};
    auto saved = update_voices([&](std::vector<ClonedVoice>& list) -> Result<void> {
        result.name = clip_voice_name(name);
        if (result.name.empty()) result.name = fmt::format("我的音色 {}", list.size() + 1);
        list.push_back(ClonedVoice{id, result.name, description, seed});
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    tts_log()->info("[TTS/hq] designed voice saved: {} ({})", id, result.name);
    return result;
}

}  // namespace velkaro::voice
