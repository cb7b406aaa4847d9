// Voicing narration per line or in runs split back into lines, narration clips cut to
// their slots, and the cancel flag.
#include "director/beats/narration.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "director/beats/beats.h"
#include "director/beats/beats_log.h"
#include "director/beats/voicing.h"
#include "media/voice_align.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/wav_header.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/record_reader.h"
#include "util/temp_name.h"
#include "util/text.h"
#include "voice/asr.h"
#include "voice/take_level.h"
#include "voice/tts_local.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

Json fin(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void progress(const VoicingContext& ctx, std::string_view phase, std::size_t done, std::size_t total) {
    if (ctx.emit) ctx.emit("ai-director-progress", Json{{"phase", phase}, {"done", done}, {"total", total}});
}

Result<Json> synthesize(const VoicingContext& ctx, const std::string& text, const std::string& video_path,
                        const VoiceSettings& s, bool use_cloud) {
    if (use_cloud && s.cloud)
        return voice::cloud_tts_synthesize(*s.cloud, text, video_path, s.speed.value_or(1.0), voice::cloud_endpoints(ctx.settings));
    voice::LocalTtsRequest req;
    req.text = text;
    req.engine = s.engine;
    req.voice = s.voice;
    req.sid = s.sid;
    req.speed = s.speed;
    req.emotion = s.emotion;
    req.video_path = video_path;
    return voice::local_tts_synthesize(req);
}

std::string synth_path(const Json& r) {
    if (r.is_object())
        if (auto it = r.find("path"); it != r.end() && it->is_string()) return it->get<std::string>();
    return {};
}
std::optional<double> synth_duration(const Json& r) {
    if (r.is_object())
        if (auto it = r.find("duration"); it != r.end() && it->is_number()) return it->get<double>();
    return std::nullopt;
}

}  // namespace

Json run_part_take(const std::string& ffmpeg, const std::string& run_file, double offset, double duration,
                   const std::string& recording, std::size_t index) {
    Json j = Json::object();
    j["path"] = run_file;
    j["inOffset"] = fin(offset);
    j["duration"] = fin(duration);
    const auto lufs = voice::measure_take_lufs(ffmpeg, run_file, offset, duration);
    j["lufs"] = fin(lufs.value_or(NAN));
    // The run is levelled as a whole; a sentence spoken much softer or louder than the rest
    // gets a levelled clip of its own.
    if (lufs && *lufs > -69.9 && std::abs(*lufs - voice::kTakeTargetLufs) > 1.5) {
        if (auto clip = cut_narration_clip(ffmpeg, run_file, offset, duration, 0, recording, index)) return std::move(*clip);
        ai_director_log()->warn("[AI-Director] run part {} at {:.1f} LUFS kept as it is: its clip could not be cut", index, *lufs);
    }
    return j;
}

namespace {

Result<std::vector<Json>> voice_run_inner(const VoicingContext& ctx, const std::string& ffmpeg, const std::string& video_path,
                                          const std::vector<NarrSeg>& segs, const VoiceSettings& s, std::size_t first) {
    const std::size_t n = segs.size();
    if (n == 0) return std::vector<Json>{};
    const bool cloud = s.cloud.has_value();
    if (!cloud) progress(ctx, "generate", 0, 3);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += trim_unicode_white(segs[i].text);
    }
    auto synth = synthesize(ctx, text, video_path, s, cloud);
    if (!synth) return std::unexpected(synth.error());
    const std::string run_file = synth_path(*synth);
    if (run_file.empty()) return fail_text("no wav path");
    const auto duration = synth_duration(*synth);
    if (!duration || !(*duration >= 0.2)) {
        remove_quietly(run_file);
        return fail_text("generated audio empty");
    }
    if (n == 1) {
        if (!cloud) return std::vector<Json>{run_part_take(ffmpeg, run_file, 0, *duration, video_path, first)};
        auto clip = cut_narration_clip(ffmpeg, run_file, 0, *duration, segs[0].slot, video_path, first);
        if (!clip) return std::unexpected(clip.error());
        remove_quietly(run_file);
        return std::vector<Json>{std::move(*clip)};
    }
    progress(ctx, "align", 1, 3);
    voice::AsrContext actx{ctx.settings, ctx.emit, ctx.log_dir};
    std::vector<TranscriptPiece> transcript;
    if (auto cues = voice::transcribe_media(actx, run_file, s.lang, {}, std::nullopt))
        for (const auto& c : *cues)
            if (c.end > c.start && c.end <= *duration + 0.5) transcript.push_back({c.text, c.start, c.end});
    if (!cloud && run_drifted(s.lang, transcript)) {
        ai_director_log()->warn("[AI-Director] run drifted (lang={}, {} segs) → split & regenerate", s.lang.value_or("-"), n);
        remove_quietly(run_file);
        const std::size_t half = n / 2;
        const std::vector<NarrSeg> a(segs.begin(), segs.begin() + std::ptrdiff_t(half)), b(segs.begin() + std::ptrdiff_t(half), segs.end());
        auto ra = voice_run_inner(ctx, ffmpeg, video_path, a, s, first);
        if (!ra) return ra;
        auto rb = voice_run_inner(ctx, ffmpeg, video_path, b, s, first + half);
        if (!rb) return rb;
        ra->insert(ra->end(), rb->begin(), rb->end());
        return ra;
    }
    const auto silences = find_silences(ffmpeg, run_file);
    // The recogniser's times are split on only where the voice the silences leave agrees.
    const VoicingFit fit = fit_to_voicing(transcript, silences, *duration);
    if (fit.dropped)
        ai_director_log()->warn("[AI-Director] align: transcript times fit no voiced stretch of the run ({} segs) → not used",
                                transcript.size());
    else if (fit.shift != 0)
        ai_director_log()->warn("[AI-Director] align: transcript times off the voice by {:+.2f}s → moved onto it", -fit.shift);
    transcript = fit.transcript;
    std::vector<std::string> texts;
    for (const auto& g : segs) texts.push_back(g.text);
    std::vector<media::VoicePiece> pieces;
    for (const auto& t : transcript) pieces.push_back({t.text, t.start, t.end});
    std::vector<media::SilenceSpan> pauses;
    for (const auto& p : silences) pauses.push_back({p.mid, p.len});
    std::vector<double> splits;
    if (auto al = media::align_captions_to_voice(texts, pieces, pauses, *duration); al && al->bounds.size() == n + 1) {
        std::vector<std::size_t> weak;
        for (std::size_t j = 0; j < al->scores.size(); ++j)
            if (al->scores[j] < 0.2) weak.push_back(first + j);
        if (!weak.empty())
            ai_director_log()->warn("[AI-Director] align(text): these lines are hardly in the transcript (the voice may have swallowed or garbled them), so their clips come out short: [{}]",
                                    fmt::join(weak, ", "));
        ai_director_log()->info("[AI-Director] align(text): {} whisper segs, {} silences, mean sim {:.2f}, splits={}, src=[{}]",
                                transcript.size(), silences.size(), al->mean, one_decimal_list(al->bounds),
                                fmt::join(al->methods, ", "));
        // What the recogniser heard of the voiced take, beside the split points above, so
        // a line cut short or swallowed by the voice can be read off the log.
        std::vector<std::string> said;
        for (const auto& t : transcript) said.push_back(t.text);
        ai_director_log()->info("[AI-Director] align(text) whisper: {}", fmt::join(said, " | "));
        splits = al->bounds;
    } else {
        ai_director_log()->warn("[AI-Director] align(text): the transcript does not match the text; timed by character counts instead");
        splits = estimate_run_splits(texts, transcript, silences, *duration).splits;
    }
    progress(ctx, "split", 2, 3);
    std::vector<Json> out;
    for (std::size_t j = 0; j < n; ++j) {
        const double a = splits[j], len = std::max(splits[j + 1] - a, 0.1);
        if (!cloud) {
            out.push_back(run_part_take(ffmpeg, run_file, a, len, video_path, first + j));
            continue;
        }
        auto clip = cut_narration_clip(ffmpeg, run_file, a, len, segs[j].slot, video_path, first + j);
        if (!clip) return std::unexpected(clip.error());  // the run file stays
        out.push_back(std::move(*clip));
    }
    if (cloud) remove_quietly(run_file);
    return out;
}

}  // namespace

Result<NarrSeg> read_narr_seg(const Json& v) {
    static const std::vector<records::Field<NarrSeg>> fields = {
        records::field("text", records::Presence::Required, &NarrSeg::text, &records::read_text),
        records::field("slot", records::Presence::Required, &NarrSeg::slot, &records::read_number),
    };
    return records::read_record(v, "NarrSeg", fields, {.min_elements = 2});
}

Result<std::vector<NarrSeg>> read_narr_segs(const Json& v) { return records::read_list_of(v, &read_narr_seg); }

namespace {

std::timed_mutex& one_voicing() {
    static std::timed_mutex m;
    return m;
}

// Whether `name` is one of the takes narration_clip_path gives for the stem.
bool is_take_name(std::string_view name, std::string_view stem) {
    const std::string lead = std::string(stem) + "_vo_dir_";
    if (!name.starts_with(lead) || !name.ends_with(".wav")) return false;
    const std::string_view mid = name.substr(lead.size(), name.size() - lead.size() - 4);
    const auto us = mid.find('_');
    const auto digits = [](std::string_view d) { return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    return us != std::string_view::npos && digits(mid.substr(0, us)) && digits(mid.substr(us + 1));
}

}  // namespace

Result<Json> prune_narration_clips(const std::string& recording, const std::vector<std::string>& keep) {
    // Never while a voicing writes its takes: they are in no list yet. One that was just
    // cancelled is waited for (its last takes are the ones to remove).
    std::unique_lock lock(one_voicing(), std::chrono::seconds(60));
    if (!lock.owns_lock()) return Json{{"removed", 0}, {"kept", 0}, {"busy", true}};
    const fs::path side(beats_side_file_path(recording));
    std::string stem = side.filename().string();
    stem.resize(stem.size() - std::string_view("_beats.json").size());
    std::vector<fs::path> in_use;
    std::error_code ec;
    for (const auto& k : keep) in_use.push_back(fs::weakly_canonical(fs::path(k), ec));
    std::size_t removed = 0, kept = 0;
    for (const auto& entry : fs::directory_iterator(side.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || !is_take_name(name, stem)) continue;
        if (std::find(in_use.begin(), in_use.end(), fs::weakly_canonical(entry.path(), ec)) != in_use.end()) {
            ++kept;
            continue;
        }
        if (fs::remove(entry.path(), ec)) ++removed;
    }
    if (removed > 0) ai_director_log()->info("[AI-Director] {} take(s) no project line uses removed beside {}, {} kept", removed, stem, kept);
    return Json{{"removed", removed}, {"kept", kept}};
}

std::atomic<bool>& voice_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::string narration_clip_path(const std::string& recording, std::size_t index) {
    const fs::path side(beats_side_file_path(recording));
    std::string stem = side.filename().string();
    stem.resize(stem.size() - std::string_view("_beats.json").size());
    return (side.parent_path() / fmt::format("{}_vo_dir_{}_{}.wav", stem, unique_clock_id_ms(), index)).string();
}

std::string narration_clip_filter(double tempo, double fade_out_start, std::optional<double> cap) {
    std::string f = fmt::format("afade=t=in:st=0:d=0.01,atempo={:.4f},afade=t=out:st={:.3f}:d=0.01", tempo, fade_out_start);
    if (cap) f += fmt::format(",atrim=end={:.4f}", *cap);
    return f;
}

namespace {

// The silence at the end of [start, start + length] of `source`: the voice's last sound
// is that much before its end (0 when it ends on sound or cannot be read).
double trailing_silence(const std::string& ffmpeg, const std::string& input, double start, double length) {
    auto out = media_io::run_captured(ffmpeg,
                                      {"-hide_banner", "-nostats", "-ss", fmt::format("{:.3f}", start), "-t",
                                       fmt::format("{:.3f}", length), "-i", input, "-af",
                                       "areverse,silencedetect=noise=-45dB:d=0.02", "-f", "null", "-"},
                                      std::chrono::milliseconds(60'000), "take-silence");
    if (!out) return 0;
    // Reversed, the end's silence is the one that starts at 0.
    const std::string text = out->stderr_text();
    const auto s0 = text.find("silence_start: ");
    if (s0 == std::string::npos) return 0;
    const double begins = std::atof(text.c_str() + s0 + 15);
    if (begins > 0.005) return 0;
    const auto e0 = text.find("silence_end: ", s0);
    // A silence that never ends is the whole clip: there is no voice to keep.
    if (e0 == std::string::npos) return 0;
    return std::clamp(std::atof(text.c_str() + e0 + 13), 0.0, length);
}

}  // namespace

Result<Json> cut_narration_clip(const std::string& ffmpeg, const std::string& source, double start, double length, double slot,
                                const std::string& recording, std::size_t index) {
    auto input = media_io::ffmpeg_input_arg(source);
    if (!input) return std::unexpected(input.error());
    // The take as it really is: the file's own length (an engine may report another), the
    // silence after its last word left out but for a breath.
    if (const auto real = media_io::wav_header_duration(fs::path(source)); real && *real > start) length = std::min(length, *real - start);
    const double silence = trailing_silence(ffmpeg, *input, start, length);
    const double voiced = std::max(0.1, length - std::max(0.0, silence - 0.05));
    double tempo = 1.0;
    // A little under the slot: the speed-up's own rounding must not push it over.
    const double room = slot - 0.02;
    if (slot > 0.15 && voiced > room) tempo = std::min(voiced / room, kMaxNarrationTempo);
    // Within the fastest speed-up the take ends inside its slot, whatever the filters add.
    const std::optional<double> cap = slot > 0.15 && voiced / tempo <= slot ? std::optional<double>(slot) : std::nullopt;
    const std::string out = narration_clip_path(recording, index);
    const double fade = std::max(std::min(voiced / tempo, cap.value_or(voiced / tempo)) - 0.01, 0.0);
    const std::vector<std::string> args = {"-y",  "-hide_banner", "-nostats", "-ss", fmt::format("{:.3f}", start),
                                           "-t",  fmt::format("{:.3f}", voiced), "-i", *input, "-af",
                                           narration_clip_filter(tempo, fade, cap), "-ar", "24000", "-ac", "1", "-c:a",
                                           "pcm_s16le", "file:" + out};
    if (auto r = run_ffmpeg_hidden(ffmpeg, args); !r) {
        remove_quietly(out);  // no half-written clip stays behind
        return std::unexpected(r.error());
    }
    // Levelled by its measured loudness: a dynamic one-pass normaliser leaves a take of a
    // few seconds far below the target.
    double lufs = NAN;
    if (auto level = voice::level_take(ffmpeg, out)) {
        lufs = level->after;
        ai_director_log()->info("[AI-Director] take {} levelled: {:.1f} → {:.1f} LUFS", index, level->before, level->after);
    } else {
        lufs = voice::measure_take_lufs(ffmpeg, out).value_or(NAN);
        ai_director_log()->warn("[AI-Director] take {} not levelled ({}): {:.1f} LUFS", index, level.error().message, lufs);
    }
    const double duration = media_io::wav_header_duration(fs::path(out))
                                .or_else([&] { return media_io::duration_seconds(media_io::media_facts(ffmpeg, out)); })
                                .value_or(voiced / tempo);
    Json clip = Json::object();
    clip["path"] = out;
    clip["duration"] = fin(duration);
    clip["raw"] = fin(voiced);
    clip["tempo"] = fin(tempo);
    clip["slot"] = fin(slot);
    clip["lufs"] = fin(lufs);
    return clip;
}

std::vector<std::pair<std::size_t, std::size_t>> group_runs(const std::vector<NarrSeg>& segs, std::size_t budget) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t sum = 0, start = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::size_t c = utf8_code_points(segs[i].text).size();
        if (i > start && sum + c + 1 > budget) {
            runs.emplace_back(start, i);
            sum = 0;
            start = i;
        }
        sum += c + 1;
    }
    if (!segs.empty()) runs.emplace_back(start, segs.size());
    return runs;
}

std::optional<std::size_t> run_mode_budget(const VoiceSettings& s) {
    const bool hq = s.engine && *s.engine == "qwen-hq";
    const bool gemini = s.cloud && s.cloud->provider == "gemini";
    if (gemini) return 1000;
    if (hq) return s.cloud ? 450 : 180;
    return std::nullopt;
}

Result<std::vector<Json>> voice_run(const VoicingContext& ctx, const std::string& ffmpeg, const std::string& video_path,
                                    const std::vector<NarrSeg>& segs, const VoiceSettings& settings, std::size_t first_index) {
    return voice_run_inner(ctx, ffmpeg, video_path, segs, settings, first_index);
}

Result<Json> run_narration_voicing(const VoicingContext& ctx, const std::string& video_path, const std::vector<NarrSeg>& segs,
                                   const VoiceSettings& s) {
    if (segs.empty()) return fail_text("no segments");
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const std::size_t total = segs.size();
    auto& cancel = voice_cancel_flag();
    // One voicing at a time: a cancel stops the voicing running when it was asked, and a
    // voicing started right after it waits until the cancelled one has wound down, so the
    // cancel (its flag, the children it kills) never reaches the new one.
    const std::lock_guard voicing(one_voicing());

    if (auto budget = run_mode_budget(s)) {
        const auto runs = group_runs(segs, *budget);
        // Only the cloud flag is logged: the settings record holds the user's key.
        ai_director_log()->info("[AI-Director] {} segments → {} run(s) (char budget {}, cloud={})", total, runs.size(), *budget,
                                s.cloud.has_value());
        cancel.store(false);
        if (s.cloud) progress(ctx, "generate", 0, total);
        Json out = Json::array();
        for (auto [a, b] : runs) {
            if (cancel.load()) break;
            const std::vector<NarrSeg> part(segs.begin() + std::ptrdiff_t(a), segs.begin() + std::ptrdiff_t(b));
            auto r = voice_run(ctx, *ffmpeg, video_path, part, s, a);
            if (!r) {
                // A run ended by a cancel keeps the runs finished before it.
                if (cancel.load()) break;
                return std::unexpected(r.error());
            }
            for (auto& e : *r) out.push_back(std::move(e));
            if (s.cloud) progress(ctx, "generate", b, total);
        }
        if (cancel.exchange(false)) {
            ai_director_log()->info("[AI-Director] voicing cancelled, {} / {} lines done", out.size(), total);
            while (out.size() < total) out.push_back(nullptr);
        }
        return out;
    }

    // Per-segment mode.
    std::atomic<std::size_t> next{0}, done{0};
    std::vector<std::mutex> locks(total);
    std::vector<Json> slots(total, Json(nullptr));
    std::mutex err_lock;
    std::optional<std::string> last_error;
    cancel.store(false);
    voice::set_tts_parallel_jobs(1);
    auto worker = [&] {
        while (!cancel.load(std::memory_order_acquire)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= total) break;
            const std::string text(trim_unicode_white(segs[i].text));
            if (!text.empty()) {
                auto synth = synthesize(ctx, text, video_path, s, s.cloud.has_value());
                if (!synth) {
                    ai_director_log()->warn("[AI-Director] per-seg gen {} failed: {}", i, synth.error().message);
                    std::lock_guard g(err_lock);
                    last_error = synth.error().message;
                } else {
                    const std::string path = synth_path(*synth);
                    const auto dur = synth_duration(*synth);
                    if (!path.empty() && dur && *dur >= 0.1) {
                        auto clip = cut_narration_clip(*ffmpeg, path, 0, *dur, segs[i].slot, video_path, i);
                        if (!clip) {
                            ai_director_log()->warn("[AI-Director] per-seg fit {} failed: {}", i, clip.error().message);
                            std::lock_guard g(err_lock);
                            last_error = clip.error().message;
                        } else {
                            std::lock_guard g(locks[i]);
                            slots[i] = std::move(*clip);
                        }
                    }
                    // The synthesised file is only the cut's source (also when too short to use).
                    if (!path.empty()) remove_quietly(path);
                }
            }
            const std::size_t d = done.fetch_add(1) + 1;
            progress(ctx, "generate", d, total);
        }
    };
    std::exception_ptr failure;
    try {
        std::thread t([&] {
            try {
                worker();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        t.join();
    } catch (const std::exception& e) {
        return fail("director voice join failed: {}", e.what());
    }
    voice::set_tts_parallel_jobs(1);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return fail("director voice join failed: {}", e.what());
        } catch (...) {
            return fail_text("director voice join failed: unknown");
        }
    }
    if (cancel.exchange(false))
        ai_director_log()->info("[AI-Director] voicing cancelled, {} / {} lines done", done.load(), total);
    Json out = Json::array();
    bool any = false;
    for (std::size_t i = 0; i < total; ++i) {
        std::lock_guard g(locks[i]);
        any = any || !slots[i].is_null();
        out.push_back(slots[i]);
    }
    ai_director_log()->info("[AI-Director] per-segment voicing: {} segs (engine={}, cloud={})", total, s.engine.value_or("-"),
                            s.cloud.has_value());
    if (!any && last_error) return fail("{} (all {} lines failed)", *last_error, total);
    return out;
}

namespace {

// The samples voiced for a rate: plain sentences of the kind a narration speaks, with their
// lengths in the unit the prompts count (characters without punctuation, or words).
constexpr std::string_view kSampleCjk = "今天我们打开设置窗口，看看录制按钮在哪里，再把声音调好，然后开始录下第一段视频。";
constexpr std::size_t kSampleCjkUnits = 36;
constexpr std::string_view kSampleWords =
    "Today we open the settings window, find the record button, set the sound level, and then start the first "
    "recording of the day.";
constexpr std::size_t kSampleWordUnits = 23;

bool cjk_language(std::string_view lang) {
    return lang.starts_with("zh") || lang.starts_with("ja") || lang.starts_with("ko");
}

std::string rate_key(const VoiceSettings& s, bool characters) {
    return fmt::format("{}|{}|{}|{:.2f}|{}", s.engine.value_or(""), s.voice.value_or(""),
                       s.sid ? std::to_string(*s.sid) : std::string(), s.speed.value_or(1.0), characters ? "cjk" : "words");
}

Json read_rates(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Json::object();
    auto j = read_json_file(file.string(), {.what = "voice rates", .max_bytes = std::size_t{1} << 20});
    return j && j->is_object() ? std::move(*j) : Json::object();
}

}  // namespace

Result<SpeakingRate> measure_speaking_rate(const VoicingContext& ctx, const std::string& video_path,
                                           const VoiceSettings& s, const fs::path& cache_file) {
    if (s.cloud) return fail_text("a cloud voice is not voiced to measure its rate");
    const bool characters = cjk_language(s.lang.value_or(""));
    const std::string key = rate_key(s, characters);
    Json rates = read_rates(cache_file);
    if (const auto it = rates.find(key); it != rates.end() && it->is_number() && it->get<double>() > 0)
        return SpeakingRate{it->get<double>(), characters, true};
    const std::string_view sample = characters ? kSampleCjk : kSampleWords;
    auto synth = synthesize(ctx, std::string(sample), video_path, s, false);
    if (!synth) return std::unexpected(std::move(synth.error()));
    const std::string path = synth_path(*synth);
    std::optional<double> seconds = synth_duration(*synth);
    if (!seconds && !path.empty()) seconds = voice::wav_duration(path);
    if (!path.empty()) remove_quietly(path);
    if (!seconds || !(*seconds > 0.5)) return fail_text("the voice gave no speech to measure");
    const double rate = double(characters ? kSampleCjkUnits : kSampleWordUnits) / *seconds;
    rates[key] = std::round(rate * 100) / 100;
    std::error_code ec;
    fs::create_directories(cache_file.parent_path(), ec);
    if (auto w = write_text_atomic(cache_file, rates.dump(1)); !w)
        ai_director_log()->warn("[AI-Director] speaking rate not kept: {}", w.error().message);
    ai_director_log()->info("[AI-Director] speaking rate of {}: {:.2f} {} a second ({:.2f} s sample)", key, rate,
                            characters ? "characters" : "words", *seconds);
    return SpeakingRate{rates[key].get<double>(), characters, false};
}

}  // namespace velkaro::director
