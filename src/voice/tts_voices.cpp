// The custom voice list: reading, saving and changing voices.json with each voice's engine
// file and preview.
#include "voice/tts_voices.h"

#include <cmath>
#include <fstream>
#include <mutex>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/child_guard.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "voice/tts_local.h"
#include "voice/tts_paths.h"

namespace velkaro::voice {
namespace {

std::recursive_mutex& list_mutex() {
    static std::recursive_mutex m;
    return m;
}

fs::path list_path() { return tts_voices_dir() / "voices.json"; }

// Parses the list; nullopt when the file is not a valid list of records.
std::optional<std::vector<ClonedVoice>> parse_list(const std::string& text) {
    auto doc = parse_json(text);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<ClonedVoice> out;
    for (const auto& item : *doc) {
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto name = item.find("name");
        if (id == item.end() || name == item.end() || !id->is_string() || !name->is_string()) return std::nullopt;
        ClonedVoice v{id->get<std::string>(), name->get<std::string>(), {}, {}};
        if (const auto in = item.find("instruct"); in != item.end() && !in->is_null()) {
            if (!in->is_string()) return std::nullopt;
            v.instruct = in->get<std::string>();
        }
        if (const auto s = item.find("seed"); s != item.end() && !s->is_null()) {
            if (!s->is_number_unsigned() || s->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
            v.seed = static_cast<std::uint32_t>(s->get<std::uint64_t>());
        }
        out.push_back(std::move(v));
    }
    return out;
}

// The list as stored, and whether the file exists but could not be read.
std::vector<ClonedVoice> read_list(bool* unreadable) {
    *unreadable = false;
    std::error_code ec;
    if (!fs::exists(list_path(), ec)) return {};
    std::ifstream in(list_path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto list = in.bad() ? std::nullopt : parse_list(text);
    if (!list) {
        *unreadable = true;
        return {};
    }
    return *list;
}

std::string last_nonblank_line(const std::string& text) {
    const auto lines = nonblank_lines(text);
    return lines.empty() ? std::string("unknown") : lines.back();
}

}  // namespace

Json voice_to_json(const ClonedVoice& v) {
    Json o = Json::object();
    o["id"] = v.id;
    o["name"] = v.name;
    if (v.instruct) o["instruct"] = *v.instruct;
    if (v.seed) o["seed"] = *v.seed;
    return o;
}

Json voices_to_json(const std::vector<ClonedVoice>& list) {
    Json a = Json::array();
    for (const auto& v : list) a.push_back(voice_to_json(v));
    return a;
}

bool valid_voice_id(std::string_view id) {
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 24 &&
               s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (id == "my_voice") return true;
    if (id.starts_with("hqv_")) return digits(id.substr(4));
    if (id.starts_with("v")) return digits(id.substr(1));
    return false;
}

std::optional<fs::path> qvoice_path(const std::string& id) {
    if (!valid_voice_id(id)) return std::nullopt;
    return tts_voices_dir() / (id + ".qvoice");
}

std::vector<ClonedVoice> load_voices() {
    std::lock_guard lock(list_mutex());
    bool unreadable = false;
    auto stored = read_list(&unreadable);
    std::vector<ClonedVoice> kept;
    for (auto& v : stored) {
        const auto file = qvoice_path(v.id);
        if (v.instruct || (file && path_exists(*file))) kept.push_back(std::move(v));
    }
    const bool has_legacy = std::any_of(kept.begin(), kept.end(), [](const auto& v) { return v.id == "my_voice"; });
    if (!has_legacy && path_exists(tts_voices_dir() / "my_voice.qvoice")) {
        kept.insert(kept.begin(), ClonedVoice{"my_voice", "我的声音", {}, {}});
        (void)save_voices(kept);
    }
    return kept;
}

Result<void> save_voices(const std::vector<ClonedVoice>& list) {
    std::lock_guard lock(list_mutex());
    std::error_code ec;
    fs::create_directories(tts_voices_dir(), ec);
    if (ec) return fail_text(ec.message());
    bool unreadable = false;
    (void)read_list(&unreadable);
    if (unreadable) {
        // Keep what could not be read; the new list replaces it.
        fs::path aside = list_path();
        aside += ".broken";
        fs::rename(list_path(), aside, ec);
        if (ec) return fail_text(ec.message());
        log_for("tts")->warn("[TTS] voices.json could not be read; kept as {}", aside.string());
    }
    auto text = dump_json(voices_to_json(list));
    if (!text) return std::unexpected(text.error());
    return write_text_atomic(list_path(), *text);
}

Result<void> update_voices(const std::function<Result<void>(std::vector<ClonedVoice>&)>& change) {
    std::lock_guard lock(list_mutex());
    auto list = load_voices();
    if (auto r = change(list); !r) return r;
    return save_voices(list);
}

std::optional<ClonedVoice> find_voice_by_id(const std::string& id) {
    for (auto& v : load_voices()) {
        if (v.id == id) return v;
    }
    return std::nullopt;
}

std::string clip_voice_name(std::string_view name) {
    auto cps = utf8_code_points(std::string(trim_unicode_white(name)));
    if (cps.size() > 20) cps.resize(20);
    return utf8_from_code_points(cps);
}

Result<void> delete_voice(const std::string& id) {
    std::lock_guard lock(list_mutex());
    if (valid_voice_id(id)) {
        std::error_code ec;
        fs::remove(tts_voices_dir() / (id + ".qvoice"), ec);
        fs::remove(tts_voices_dir() / (id + "_preview.wav"), ec);
    }
    return update_voices([&](std::vector<ClonedVoice>& list) -> Result<void> {
        std::erase_if(list, [&](const ClonedVoice& v) { return v.id == id; });
        return {};
    });
}

Result<void> rename_voice(const std::string& id, const std::string& name) {
    const std::string clipped = clip_voice_name(name);
    if (clipped.empty()) return fail_text("the name must not be empty");
    return update_voices([&](std::vector<ClonedVoice>& list) -> Result<void> {
        bool found = false;
        for (auto& v : list) {
            if (v.id == id) {
                v.name = clipped;
                found = true;
            }
        }
        if (!found) return fail_text("no such voice");
        return {};
    });
}

Result<CloneResult> clone_voice(const fs::path& ref, bool chinese, const std::string& name) {
    const auto engine = locate_qwen_engine();
    if (!engine) return fail_text("qwen tts engine not ready (download the Chinese voice pack first)");
    const auto base = locate_qwen_base_model();
    if (!base) return fail_text("base model not ready (download the voice cloning pack first)");
    const auto ref_input = media_io::ffmpeg_input_arg(ref.string());
    if (!ref_input) return fail_text("reference audio not found");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");

    const long long stamp = unique_clock_id_ms();
    auto tmp_dir = private_temp_dir();
    if (!tmp_dir) return std::unexpected(tmp_dir.error());
    const fs::path tmp_ref = tmp_dir->path() / fmt::format("velkaro_clone_ref_{}.wav", stamp);
    platform::Command convert(*ffmpeg, {"-y", "-hide_banner", "-nostats", "-i", *ref_input, "-vn",
                                        "-ac", "1", "-ar", "24000", "-c:a", "pcm_s16le", tmp_ref.string()});
    auto conv = platform::run_child_tracked(convert, {.timeout = std::chrono::minutes(5)});
    if (!conv) return fail("ffmpeg spawn failed: {}", conv.error().message);
    if (!conv->status.success() || !path_exists(tmp_ref)) return fail_text("reference audio convert failed");

    const double duration = wav_duration(tmp_ref).value_or(0.0);
    if (duration < 5.0) {
        std::error_code ec;
        fs::remove(tmp_ref, ec);
        return fail("the reference sound lasts {:.0f} s; cloning needs at least 5 s (10–20 s is best)", duration);
    }
    std::error_code ec;
    fs::create_directories(tts_voices_dir(), ec);
    if (ec) return fail("mkdir voices: {}", ec.message());
    const std::string id = fmt::format("v{}", stamp);
    const fs::path voice_file = tts_voices_dir() / (id + ".qvoice");
    const fs::path preview = tts_voices_dir() / (id + "_preview.wav");
    auto cmd = engine_command(engine->program);
    cmd.args = {"-d", base->string(), "--ref-audio", tmp_ref.string(), "--save-voice", voice_file.string(),
                "-l", chinese ? "chinese" : "english", "--int8", "-j", engine_thread_count(), "-t",
                chinese ? "你好,这是我的专属声音,以后打字就能用它来配音了。"
                        : "Hello, this is my personal voice. From now on, my words can speak for me.",
                "-o", preview.string()};
    auto run = platform::run_child_tracked(cmd, {.timeout = kEngineTimeout});
    if (!run) return fail("clone spawn failed: {}", run.error().message);
    fs::remove(tmp_ref, ec);
    if (!run->status.success() || !path_exists(voice_file)) {
        return fail("clone failed: {}", last_nonblank_line(run->stderr_text()));
    }
    CloneResult result{id, {}, preview.string()};
    auto saved = update_voices([&](std::vector<ClonedVoice>& list) -> Result<void> {
        result.name = clip_voice_name(name);
        if (result.name.empty()) result.name = fmt::format("我的声音 {}", list.size() + 1);
        list.push_back(ClonedVoice{id, result.name, {}, {}});
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    log_for("tts")->info("[TTS/clone] voice saved: {} ({})", id, result.name);
    return result;
}

}  // namespace velkaro::voice
