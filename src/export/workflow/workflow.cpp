// The export of a whole edit: segments rendered, parts joined, cards inserted, the global
// pass run with its fallback, the film finished.
#include "export/workflow/workflow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "export/cards/join.h"
#include "export/cards/outro.h"
#include "export/finishing/finishing.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_steps.h"
#include "export/records/export_records.h"
#include "export/records/progress_plan.h"
#include "export/render/pipeline_args.h"
#include "export/segment/segment.h"
#include "global_mux/global_mux.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "kernel/events.h"
#include "kernel/run_state.h"
#include "media/clip_library.h"
#include "media/sfx_atlas.h"
#include "media/sfx_mix.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "platform/thread_priority.h"
#include "util/disk_space.h"
#include "util/file_move.h"
#include "util/file_stem.h"
#include "util/folder_handle.h"
#include "util/partial_files.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::exporting {

struct ExportContext;

namespace fs = std::filesystem;

InsertCard to_insert_card(const export_options::InsertExportConfig& c) {
    InsertCard k;
    k.image_path = c.image_path;
    k.texts = c.texts;
    k.time = c.time;
    k.volume = c.volume;
    k.fade = c.fade;
    k.zoom = c.zoom;
    k.ofs_x = c.ofs_x;
    k.ofs_y = c.ofs_y;
    k.at_end = c.at_end;
    k.duration = c.duration > 0.1 ? c.duration : 0.1;
    k.in_offset = c.in_offset > 0 ? c.in_offset : 0;
    k.contain = c.fit == "contain";
    if (c.guide_panel) k.guide = std::pair{*c.guide_panel, c.badges};
    return k;
}

Result<void> check_output_file_name(const std::string& name) {
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return fail("the file name must be a plain name without folders: {}", name);
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return fail("the file name holds a control character");
    return {};
}

Result<std::string> reserve_output_path(const std::string& folder, const std::optional<std::string>& file_name,
                                        const std::string& source_path, const std::string& aspect) {
    std::string name;
    if (file_name && !file_name->empty()) {
        if (auto ok = check_output_file_name(*file_name); !ok) return std::unexpected(ok.error());
        name = *file_name;
        if (name.ends_with(".mp4")) name.resize(name.size() - 4);
        if (name.empty()) return fail("the file name is empty");
    } else {
        std::string a = aspect;
        std::replace(a.begin(), a.end(), ':', 'x');
        name = fmt::format("{}_edit_{}", video_file_stem(source_path), a);
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail_text(coded_failure(kNoFolderFailure, fmt::format("Folder not found: {}", folder)));
    for (int i = 0; i < 10000; ++i) {
        const fs::path film = fs::path(folder) / (i == 0 ? name + ".mp4" : fmt::format("{}_{}.mp4", name, i));
        if (fs::exists(fs::symlink_status(film, ec))) continue;
        const std::string marker = film_claim_marker(film.string());
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail_text(coded_failure(kNotWritableFailure, fmt::format("The film {} cannot be written: {}", film.string(), std::strerror(errno))));
        }
        ::close(fd);
        // Taken in the meantime: the marker goes, the next name is tried.
        if (fs::exists(fs::symlink_status(film, ec))) {
            ::unlink(marker.c_str());
            continue;
        }
        return film.string();
    }
    return fail("no free output name for {} in {}", name, folder);
}

std::string film_claim_marker(const std::string& film) {
    const fs::path p(film);
    return (p.parent_path() / ("." + p.filename().string() + ".velkaro_claim")).string();
}

Result<std::string> take_film_name(const std::string& working, const std::string& film) {
    const fs::path want(film);
    const std::string stem = want.stem().string(), ext = want.extension().string();
    for (int i = 0; i < 1000; ++i) {
        const fs::path to = i == 0 ? want : want.parent_path() / fmt::format("{}_{}{}", stem, i, ext);
        // Nothing already at the name is replaced.
        if (::renameat2(AT_FDCWD, working.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to.string();
        int err = errno;
        if (err == EEXIST) continue;
        if (err != EINVAL && err != ENOSYS) return fail("{}: {}", to.string(), std::strerror(err));
        // A file system without the exclusive rename: a new link is exclusive too.
        if (::link(working.c_str(), to.c_str()) == 0) {
            ::unlink(working.c_str());
            return to.string();
        }
        err = errno;
        if (err == EEXIST) continue;
        return fail("{}: {}", to.string(), std::strerror(err));
    }
    return fail("no free name for the film {}", film);
}

WorkflowSink page_sink(std::function<void()> before_end) {
    WorkflowSink s;
    s.progress = [](const std::string& step, double pct, std::optional<double> left) { emit_export_progress(step, pct, left); };
    s.warning = [](const std::string& text) { app::emit_all("export-warning", Json(media_io::without_ffmpeg_noise(text))); };
    s.end = [before_end = std::move(before_end)](const std::string& event, const Json& payload) {
        if (before_end) before_end();
        app::emit_all(event, payload);
    };
    return s;
}

namespace {

// Whether a step that failed while writing `path` failed for want of room: the system
// said so, or the disk holding it has next to nothing left.
bool disk_filled_up(const std::string& path, const std::string& error) {
    if (error.find("No space left on device") != std::string::npos) return true;
    const auto free = free_bytes(fs::absolute(path).parent_path());
    return free && *free < kExportFinishRoom;
}

// The folder of the first of `paths` whose disk filled up: next to nothing is left there,
// or (the first) when `detail`, what failed said, is the system's "No space left on device".
// A file of the export's own working folder is named by the folder the person chose.
std::optional<std::string> filled_folder(std::initializer_list<std::string> paths, const std::string& detail) {
    auto shown = [](const std::string& p) {
        fs::path folder = fs::absolute(p).parent_path();
        if (folder.filename().string().starts_with(kExportWorkPrefix)) folder = folder.parent_path();
        return folder.string();
    };
    for (const auto& p : paths)
        if (disk_filled_up(p, "")) return shown(p);
    if (detail.find("No space left on device") != std::string::npos && paths.size() > 0) return shown(*paths.begin());
    return std::nullopt;
}

// A failure said with its cause when the disk filled up under it ("The disk holding … is
// full"), before the export's files are removed; a text that names its cause stays.
std::string with_disk_cause(const std::string& text, std::initializer_list<std::string> paths, const std::string& detail = {}) {
    if (text == "cancelled" || text.starts_with(kLowDiskSpaceCode) || text.find(" is full") != std::string::npos) return text;
    const auto folder = filled_folder(paths, detail);
    if (!folder) return text;
    // What failed is said in its own words, without the code that led it.
    std::string what = text;
    const auto colon = what.find(": ");
    if (colon != std::string::npos && colon > 0 &&
        std::all_of(what.begin(), what.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
        what.erase(0, colon + 2);
    return coded_failure(kDiskFullFailure, fmt::format("The disk holding {} is full: the export could not be finished ({})", *folder, what));
}

// Logs how long one stage of the export took.
struct StageClock {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    void lap(const char* stage) {
        const auto now = std::chrono::steady_clock::now();
        logger()->info("[AutoZoom] export stage {}: {:.2f}s", stage, std::chrono::duration<double>(now - at).count());
        at = now;
    }
};

struct Ender {
    WorkflowSink& sink;
    bool ended = false;
    std::function<void()> before;  // the export's files tidied before its end is told
    void operator()(const std::string& event, const Json& payload) {
        if (ended) return;
        ended = true;
        if (before) before();
        // A failure is told by its cause, never with what FFmpeg prints besides.
        if (event == "export-failed" && payload.is_string()) {
            const std::string said = media_io::without_ffmpeg_noise(payload.get<std::string>());
            sink.end(event, Json(said.empty() ? std::string("The export failed") : said));
        } else {
            sink.end(event, payload);
        }
    }
};

// Burned in only when every segment drew the layer (it was made and never failed): the
// compositing module's one rule, so that captions are never lost.
bool burned_in(const std::shared_ptr<compositing::BurnInSpec>& spec) { return spec && compositing::burn_in_complete(*spec); }

// The sound effects placed on the film (after its cards), over the built-in atlas as a
// WAV file; nothing (and a warning) when the atlas file cannot be written.
std::optional<global_mux::SfxMix> prepare_sfx_mix(const ExportJob& job, const std::string& ffmpeg, const std::string& joined,
                                                  const std::vector<std::pair<double, double>>& spans, WorkflowSink& sink) {
    std::optional<global_mux::SfxMix> sfx;
    if (!job.sfx_cues || job.sfx_cues->empty()) return sfx;
    auto placed = media::place_sfx_cues(*job.sfx_cues, spans, media_io::duration_seconds(media_io::media_facts(ffmpeg, joined)));
    if (placed.empty()) return sfx;
    auto atlas = media::write_sfx_atlas_file();
    if (!atlas) {
        logger()->warn("[Sfx] {}; this export goes without sound effects", atlas.error().message);
        sink.warning(fmt::format("sound effects were NOT added: {}", atlas.error().message));
        return sfx;
    }
    global_mux::SfxMix mix;
    mix.atlas_path = *atlas;
    for (const auto& p : placed) mix.cues.push_back({p.at, p.atlas_start, p.length, p.volume});
    sfx = std::move(mix);
    return sfx;
}

// Captions and chapters moved from the film's time to the source's, past the cards.
void retime_to_source(std::optional<std::vector<export_options::TextExportConfig>>& captions,
                      std::vector<export_options::ChapterSpan>& chapters,
                      const std::vector<std::pair<double, double>>& spans) {
    if (captions)
        for (auto& t : *captions) {
            t.start = export_options::output_to_source_time(t.start, spans);
            t.end = export_options::output_to_source_time(t.end, spans);
        }
    for (auto& c : chapters) {
        c.start = export_options::output_to_source_time(c.start, spans);
        c.end = export_options::output_to_source_time(c.end, spans);
    }
}

FinishInputs finish_inputs(const ExportJob& job, const std::string& ffmpeg, const std::string& final_path,
                           const std::vector<std::pair<double, double>>& spans) {
    FinishInputs fin;
    fin.ffmpeg = ffmpeg;
    fin.film = final_path;
    fin.transitions = job.transitions;
    fin.card_spans = spans;
    fin.outro_type = job.outro_type;
    fin.outro_data = job.outro_data;
    fin.cover_data = job.cover_data;
    fin.cover_duration = job.cover_duration;
    fin.cover_transition = job.cover_transition;
    fin.aigc = job.aigc;
    return fin;
}

// What the effects pass does to the film: what the frame loop did not draw, and the sound
// treatment the job and the settings ask for.
struct Treatment {
    bool burned = false;
    std::optional<std::vector<export_options::TextExportConfig>> captions;
    std::vector<export_options::ChapterSpan> chapters;
    bool badge = false;
    double head = 0, tail = 0, gain = 1;
    bool gain_changed = false, loudnorm = false, stickers = false, content = false;
    std::vector<std::tuple<double, double, double>> gain_ranges;
};
Treatment treatment(const ExportContext& ctx, const ExportJob& job, bool burned, bool told) {
    Treatment t;
    t.burned = burned;
    if (!burned) {
        if (job.user_texts && !job.user_texts->empty()) t.captions = job.user_texts;
        if (job.chapter_bar) t.chapters = *job.chapter_bar;
        t.badge = job.brand_badge;
    }
    // The sound treatment and whether the pass is needed; content that only the pass adds
    // is at stake when it fails. Avatars are drawn when the pass runs, but never make it
    // run by themselves.
    t.head = std::clamp(job.audio_fade_in.value_or(0), 0.0, 30.0);
    t.tail = std::clamp(job.audio_fade_out.value_or(0), 0.0, 30.0);
    const auto& st = ctx.settings;
    t.gain = st->original_volume_pct / 100.0;
    const bool gain_auto = st->original_volume_auto;
    t.gain_changed = std::abs(t.gain - 1) >= 0.001;
    t.gain_ranges = job.film_gain_ranges.value_or(st->audio_gain_ranges);
    const bool norm_asked = job.loudness_norm.value_or(true);
    t.loudnorm = norm_asked && (!t.gain_changed || gain_auto);
    if (told && norm_asked && t.gain_changed && !gain_auto)
        logger()->info("[AudioGain] volume line {:.2f} (set by hand): no loudness normalisation in this export, so as not to undo it", t.gain);
    if (told && t.loudnorm && t.gain_changed && gain_auto)
        logger()->info("[AudioGain] volume line {:.2f} (set by the automatic ducking): loudness normalised as usual", t.gain);
    t.stickers = !job.base.stickers.empty();
    t.content = job.bgm_path || !job.voiceover_clips.empty() || t.captions || !t.chapters.empty() || t.stickers || job.outro_type ||
                t.gain_changed || !t.gain_ranges.empty() || !job.screen_fx.empty() || !job.pip_videos.empty();
    return t;
}

global_mux::GlobalEffectsRequest effects_request(const ExportContext& ctx, const ExportJob& job, const Treatment& t, const std::string& ffmpeg,
                                                 const std::string& input, const std::string& output,
                                                 const std::vector<std::pair<double, double>>& spans,
                                                 const std::optional<global_mux::SfxMix>& sfx) {
    global_mux::GlobalEffectsRequest req;
    req.ffmpeg_path = ffmpeg;
    req.input_path = input;
    req.output_path = output;
    req.bgm_path = job.bgm_path;
    req.bgm_volume = job.bgm_volume.value_or(0.3);
    req.bgm_fade_in = job.bgm_fade_in.value_or(2.0);
    req.bgm_fade_out = job.bgm_fade_out.value_or(3.0);
    req.audio_fade_in = t.head;
    req.audio_fade_out = t.tail;
    req.brand_badge = t.badge;
    req.outro_type = job.outro_type;
    req.user_texts = t.captions;
    if (t.stickers) req.user_stickers = job.base.stickers;
    req.text_font = job.text_font;
    req.bgm_duck = job.bgm_duck.value_or(true);
    req.loudness_norm = t.loudnorm;
    // The takes come as the page places them, on the film before its cards (as captions and
    // sound effects do): each starts where the timeline shows it, after the cards before it.
    req.voiceover_clips = job.voiceover_clips;
    for (auto& take : req.voiceover_clips) take.start = export_options::output_to_source_time(take.start, spans);
    req.voiceover_volume = job.voiceover_volume;
    if (job.voice_duck_db) req.voice_duck_db = *job.voice_duck_db;
    req.original_volume = t.gain;
    // Volume ranges, on the edited film, keep to the recording's sound past the cards.
    req.audio_gain_ranges = t.gain_ranges;
    for (auto& [a, b, v] : req.audio_gain_ranges) {
        a = export_options::output_to_source_time(a, spans);
        b = export_options::output_to_source_time(b, spans);
    }
    req.avatars = job.avatars;
    req.chapter_bar = t.chapters;
    req.chapter_bar_bg = job.chapter_bar_bg;
    req.chapter_bar_fill = job.chapter_bar_fill;
    req.pip_videos = job.pip_videos;
    req.card_spans = spans;
    req.screen_fx = job.screen_fx;
    req.sfx_mix = sfx;
    req.cancelled = [cancel = ctx.cancel] { return cancel.cancelled(); };
    req.video_encoder = ctx.encoder;
    return req;
}

// The film's sound finished beside the cards' pictures, when the pass would only change
// the sound and places no sound effects (they are placed on the finished film).
CardSoundFinish sound_beside_cards(const ExportContext& ctx, const ExportJob& job, const Treatment& t, const std::string& ffmpeg) {
    CardSoundFinish f;
    if ((t.content || t.badge || t.loudnorm || t.head > 0.01 || t.tail > 0.01) && (!job.sfx_cues || job.sfx_cues->empty()) &&
        !global_mux::reencodes_picture(effects_request(ctx, job, t, ffmpeg, "film", "out", {}, std::nullopt)))
        f.make = [&ctx, &job, t, ffmpeg](const std::string& in, const std::string& out, const std::vector<std::pair<double, double>>& at,
                                   double picture, const std::function<void(double)>& done) {
            auto request = effects_request(ctx, job, t, ffmpeg, in, out, at, std::nullopt);
            if (done) request.on_progress = done;
            return global_mux::mix_film_sound(request, picture);
        };
    return f;
}

// The film's sound made ahead: the segments hand over their sounds as soon as they are made
// (linked, so that a segment's cleanup leaves them), and once every one is in, their join
// at the planned lengths, then the cards' sound and its finish, are made beside the
// pictures. For a film delivered as the join makes it (no cards, nothing that changes its
// sound afterwards) the join's sound is made as the film's AAC instead, and the join only
// lays it under the picture. Whatever it made is removed when it goes (it waits for its
// runs first).
struct SoundAhead {
    const ExportContext& ctx;
    const ExportJob& job;
    std::string ffmpeg;
    Treatment treatment;
    double fps = 0;
    bool delivered = false;  // the join's sound is the film's
    std::mutex mu;
    std::vector<std::string> sounds;
    std::vector<double> lengths;
    std::vector<bool> handed;
    std::size_t missing = 0;
    std::string joined;  // the join's sound
    std::future<bool> chain;  // the join's sound made (the cards' sound then under way)
    std::shared_ptr<ReadyCardSound> cards;
    bool laid = false;  // the join laid `joined` under its picture
    // Listed while they exist: a run killed mid-way leaves nothing the next start keeps.
    std::vector<std::unique_ptr<PartialFile>> listed;

    std::string anchor;  // the recording's name in the export's working folder

    SoundAhead(const ExportContext& c, const ExportJob& j, std::string ff, Treatment t, double rate, std::size_t n, std::string in_work,
               bool as_delivered = false)
        : ctx(c),
          job(j), ffmpeg(std::move(ff)), treatment(std::move(t)), fps(rate), delivered(as_delivered), lengths(n, 0), handed(n, false),
          missing(n), anchor(std::move(in_work)) {
        for (std::size_t i = 0; i < n; ++i) sounds.push_back(beside_film(anchor, fmt::format("_part{}_sound.m4a", i)));
        joined = beside_film(anchor, delivered ? "_ready_sound.m4a" : "_ready_sound.flac");
        for (const auto& f : sounds) listed.push_back(std::make_unique<PartialFile>(f));
        listed.push_back(std::make_unique<PartialFile>(joined));
    }
    SoundAhead(const SoundAhead&) = delete;
    SoundAhead& operator=(const SoundAhead&) = delete;
    ~SoundAhead() {
        if (chain.valid()) chain.wait();
        std::vector<std::string> files = sounds;
        files.push_back(joined);
        if (cards) {
            cards->made.wait();
            files.insert(files.end(), {cards->sound, cards->finished});
        }
        remove_temp_files(files);
    }
    // Segment `i`'s sound is made (on its sound's thread).
    void hand_over(std::size_t i, const std::string& sound, double length) {
        std::error_code ec;
        fs::remove(sounds[i], ec);
        fs::create_hard_link(sound, sounds[i], ec);
        std::lock_guard l(mu);
        if (ec || handed[i]) return;
        handed[i] = true;
        lengths[i] = whole_frame_length(length, fps);  // as the join cuts each part
        if (--missing == 0) chain = std::async(std::launch::async, [this] { return make(); });
    }
    bool make() {
        if (ctx.cancelled() || !join_sounds(ffmpeg, sounds, lengths, joined, !delivered, &ctx)) return false;
        if (delivered) return true;
        // The picture the copy join makes: each part's frames before its cut.
        double frames = 0;
        for (double L : lengths) frames += std::ceil(L * fps - 1e-3);
        std::vector<InsertCard> list;
        for (const auto& c : job.inserts) list.push_back(to_insert_card(c));
        auto made = start_card_sound(ffmpeg, joined, std::move(list), frames / fps, fps, sound_beside_cards(ctx, job, treatment, ffmpeg),
                                     anchor, &ctx);
        if (made)
            for (const auto& f : {made->sound, made->finished}) listed.push_back(std::make_unique<PartialFile>(f));
        cards = std::move(made);
        return true;
    }
    // The join's sound, once made.
    std::optional<ReadySound> ready() {
        if (!chain.valid() || !chain.get()) return std::nullopt;
        return ReadySound{joined, lengths, false, !delivered};
    }
};

// The export's context for one stage: its FFmpeg runs' times, over `seconds` of film the
// stage makes, are the stage's progress (the furthest any of them got: runs side by side
// or one after another each make the film's length), as are percents its steps tell.
ExportContext stage_context(const ExportContext& ctx, ExportProgressPlan& plan, ExportStage stage, const std::string& step, double seconds) {
    ExportContext c = ctx;
    c.progress.segment_count = 0;
    c.progress.emit = plan.stage_sink(stage, step);
    if (seconds > 0.05) {
        auto furthest = std::make_shared<std::atomic<double>>(0.0);
        c.progress.ffmpeg_time = [&plan, stage, step, seconds, furthest](double t) {
            // Short of the whole: the stage ends when its last run does.
            const double f = std::min(0.97, t / seconds);
            double was = furthest->load();
            while (f > was && !furthest->compare_exchange_weak(was, f)) {}
            plan.report(stage, std::max(was, f), step);
        };
    }
    return c;
}

// `final_path`: where the film is made, a working name beside `output` (the name claimed
// for it), which the film takes once it is whole.
void assemble_export(const ExportContext& ctx, ExportJob& job, const std::string& ffmpeg, const std::string& joined, const std::string& final_path,
                     const std::string& output, const SoundAhead* ahead, OutroClipAhead* outro_ahead, const CardClipsAhead* cards_ahead,
                     WorkflowSink& sink, Ender& end,
                     ExportProgressPlan& plan, double film_seconds) {
    // Removed when the export fails: the film and its claimed name, and the joined cut
    // unless it is kept for the person (a pass that failed with content at stake).
    std::vector<std::string> leftovers = {final_path, film_claim_marker(output)};
    auto failed = [&](const std::string& text, bool keep_joined, const std::string& detail = {}) {
        const std::string said = with_disk_cause(text, {joined, final_path}, detail);
        if (!keep_joined && joined != final_path) leftovers.push_back(joined);
        remove_temp_files(leftovers);
        end("export-failed", Json(said));
    };
    auto cancelled = [&] {
        if (!ctx.cancelled()) return false;
        logger()->info("[AutoZoom] export cancelled");
        failed("cancelled", false);
        return true;
    };

    // 1: what the frame loop already drew.
    // The treatment the sound made ahead was made for, when the frame loop drew what it was
    // expected to draw.
    const bool burned = burned_in(job.base.burn_in);
    const bool as_planned = ahead && ahead->treatment.burned == burned;
    Treatment t = as_planned ? ahead->treatment : treatment(ctx, job, burned, !ahead);
    if (burned) logger()->info("[BurnIn] captions, chapter bar and badge are drawn in the frame loop; the mux draws none");
    auto& captions = t.captions;
    auto& chapters = t.chapters;
    const bool badge = t.badge, loudnorm = t.loudnorm, content = t.content;
    const double head = t.head, tail = t.tail;
    auto effects_request = [&](const std::string& input, const std::string& output, const std::vector<std::pair<double, double>>& spans,
                               const std::optional<global_mux::SfxMix>& sfx) {
        return exporting::effects_request(ctx, job, t, ffmpeg, input, output, spans, sfx);
    };

    StageClock clock;
    // 2-3: cards. When the pass would only change the sound (and places no sound effects,
    // which are placed on the finished film), the sound is finished while the cards'
    // pictures are encoded, and the cards' join lays it under the picture; the pass is
    // then done. Should that fail, the film takes the cards' sound and the pass runs.
    const std::string cards_step = job.inserts.empty() ? steps::kTransitions : steps::kInsertingClips;
    plan.report(ExportStage::Cards, 0, cards_step);
    const double cards_seconds = [&] {
        double s = film_seconds;
        for (const auto& c : job.inserts) s += std::max(0.0, c.duration);
        return s;
    }();
    const ExportContext cards_ctx = stage_context(ctx, plan, ExportStage::Cards, cards_step, cards_seconds);
    std::vector<std::pair<double, double>> spans;
    CardSoundFinish sound_beside = sound_beside_cards(ctx, job, t, ffmpeg);
    // The same made ahead is offered when the join laid the sound it was made from.
    if (sound_beside.make && as_planned && ahead->laid) sound_beside.ready = ahead->cards;
    // The outro's sound (the finished sound padded under its clip) is made from it beside the
    // cards' pictures, for the outro to take should the cards' join lay that very sound.
    if (outro_ahead && sound_beside.ready)
        start_outro_sound(*outro_ahead, ffmpeg, sound_beside.ready->made, sound_beside.ready->finished, sound_beside.ready->length, &ctx);
    if (!job.inserts.empty()) {
        std::vector<InsertCard> cards;
        for (const auto& c : job.inserts) cards.push_back(to_insert_card(c));
        auto r = insert_cards(ffmpeg, joined, std::move(cards), job.text_font, sink.warning, &sound_beside, &cards_ctx, cards_ahead);
        if (r) {
            spans = std::move(*r);
        } else {
            if (r.error().message == "cancelled" || ctx.cancelled()) {
                failed("cancelled", false);
                return;
            }
            logger()->warn("[AutoZoom] Card insert failed: {} — delivering without cards", r.error().message);
            sink.warning(fmt::format("insert cards were NOT added (the file was delivered without them): {}", r.error().message));
        }
        // A film the cards left as the join made it still carries the join's lossless sound.
        if (auto ready = sound_beside.laid ? Result<void>{} : deliverable_sound(ffmpeg, joined, &cards_ctx); !ready) {
            if (ready.error().message == "cancelled" || ctx.cancelled()) {
                failed("cancelled", false);
                return;
            }
            logger()->error("[AutoZoom] {}", ready.error().message);
            failed("Concat failed!", false, ready.error().message);
            return;
        }
    }
    if (cancelled()) return;
    if (outro_ahead)
        outro_ahead->sound_is_films = sound_beside.laid && sound_beside.ready && sound_beside.laid_sound == sound_beside.ready->finished;
    clock.lap("cards");
    plan.report(ExportStage::Cards, 1, cards_step);

    // 4: sound effects.
    std::optional<global_mux::SfxMix> sfx = prepare_sfx_mix(job, ffmpeg, joined, spans, sink);

    // 5: captions and chapters keep their place on the picture after the cards.
    if (!burned) retime_to_source(captions, chapters, spans);

    // 6-8: sound treatment and the pass, unless the cards' join laid the finished sound.
    const std::string mix_step = steps::kMixing;
    plan.report(ExportStage::Effects, 0, mix_step);
    const ExportContext finish_ctx = stage_context(ctx, plan, ExportStage::Finishing, steps::kFinishing, cards_seconds);
    auto finishing = [&](const std::string& step) { plan.report(ExportStage::Finishing, 0, step); };
    const bool touches = badge || loudnorm || sfx || head > 0.01 || tail > 0.01;
    // The joined film moved to the output's folder as it is (copied when that is on another
    // disk); false (the export failed) when it cannot be.
    auto deliver_joined = [&] {
        auto moved = move_file(joined, final_path);
        if (moved) return true;
        logger()->error("[AutoZoom] moving the joined cut to {} failed: {}", final_path, moved.error().message);
        failed(coded_failure(kNotDeliveredFailure, fmt::format("The film could not be delivered: {}", moved.error().message)), true, moved.error().message);
        return false;
    };
    if (sound_beside.laid) {
        logger()->info("[AutoZoom] The film's finished sound was laid by the cards' join: no effects pass");
        if (!deliver_joined()) return;
        if (job.outro_type) finishing(steps::kOutro);
        if (job.cover_data) finishing(steps::kCover);
    } else if (content || touches) {
        auto req = effects_request(joined, final_path, spans, sfx);
        req.on_progress = [&plan, &mix_step](double f) { plan.report(ExportStage::Effects, f, mix_step); };
        auto r = global_mux::mux_global_effects(req);
        if (!r && req.sfx_mix && !ctx.cancelled()) {
            logger()->warn("[Sfx] the mux with sound effects failed; trying again without them");
            sink.warning("sound effects were NOT added (mixing them failed; the film was delivered without them)");
            req.sfx_mix.reset();
            r = global_mux::mux_global_effects(req);
        }
        if (cancelled()) return;
        if (r) {
            std::error_code ec;
            fs::remove(joined, ec);
            if (job.outro_type) finishing(steps::kOutro);
            if (job.cover_data) finishing(steps::kCover);
        } else if (content) {
            logger()->error("[AutoZoom] Global mux failed; stitched intermediate kept at {}", joined);
            failed(coded_failure(kEffectsFailure, fmt::format("The effects pass over the film failed: {}", r.error().message)), true, r.error().message);
            return;
        } else {
            logger()->warn("[AutoZoom] Global mux failed — delivering the un-faded cut as fallback");
            // Said for what it was: a full disk, or the pass's own failure.
            const bool full = disk_filled_up(final_path, r.error().message);
            if (auto moved = move_file(joined, final_path); !moved) {
                logger()->error("[AutoZoom] moving the joined cut to {} failed: {}", final_path, moved.error().message);
                failed(coded_failure(kNotDeliveredFailure, fmt::format("The film could not be delivered: {}", moved.error().message)), true, moved.error().message);
                return;
            }
            sink.warning(fmt::format("{}: {}", kNoFadesWarning, full ? std::string(kDiskFilledUp) : r.error().message));
        }
    } else {
        // Avatars alone do not make the pass run; the person is told they are missing.
        if (!job.avatars.empty()) {
            logger()->warn("[AutoZoom] {} avatar clip(s) not drawn: the effects pass had nothing else to do", job.avatars.size());
            sink.warning("presenter clips were NOT drawn: they are drawn by the effects pass, which this export did not run");
        }
        if (!deliver_joined()) return;
    }

    clock.lap("effects and mix");

    // 11: finishing.
    FinishInputs fin = finish_inputs(job, ffmpeg, final_path, spans);
    fin.context = &finish_ctx;
    fin.outro_ahead = outro_ahead;
    auto finished = finish_export(fin, sink.warning);
    if (ctx.cancelled() || !fs::exists(final_path)) {
        failed(ctx.cancelled() ? "cancelled" : "the finished film was lost in the finishing steps", false);
        return;
    }
    if (!finished) {
        failed(finished.error().message, false);
        return;
    }
    // Whole: the film takes its name (the next free one should a file have come there).
    auto named = take_film_name(final_path, output);
    if (!named) {
        logger()->error("[AutoZoom] the finished film {} did not take its name {}: {}", final_path, output, named.error().message);
        failed(coded_failure(kNotDeliveredFailure, fmt::format("The film could not be delivered: {}", named.error().message)), false, named.error().message);
        return;
    }
    remove_temp_files({film_claim_marker(output)});
    const std::string delivered = *named;
    clock.lap("finishing");
    plan.report(ExportStage::Finishing, 1, steps::kFinishing);
    app::remember_last_export(delivered);
    // A film, not a recording, for every listing of the folder from now on.
    if (auto noted = media::note_exported_film(media::exported_films_path(), delivered, job.base.video_path); !noted)
        logger()->warn("[AutoZoom] {}", noted.error().message);
    end("export-completed", Json(delivered));
    if (job.reveal) select_output_in_explorer(delivered);
}

}  // namespace

std::string output_folder(const ExportJob& job) {
    return job.save_dir && !job.save_dir->empty() ? *job.save_dir : fs::absolute(job.base.video_path).parent_path().string();
}

std::filesystem::path export_work_area() { return platform::app_data_dir() / "export-work"; }

Result<WorkFolder> make_export_work_folder(const std::filesystem::path& output_folder) {
    auto beside = WorkFolder::create(output_folder, kExportWorkPrefix);
    if (beside) return beside;
    const fs::path area = export_work_area();
    std::error_code ec;
    fs::create_directories(area, ec);
    ::chmod(area.c_str(), 0700);
    auto in_area = WorkFolder::create(area, kExportWorkPrefix);
    if (in_area) {
        logger()->info("[AutoZoom] the export works in {} ({})", area.string(), beside.error().message);
        return in_area;
    }
    return fail("{}; {}", beside.error().message, in_area.error().message);
}

Result<void> check_export_room(const ExportJob& job, const SegmentPlan& plan, const std::filesystem::path& work_parent) {
    if (job.base.audio_only) return {};
    const std::string ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
    const auto source = media_io::media_facts(ffmpeg, job.base.video_path);
    const auto info = video_info(source);
    const auto source_seconds = media_io::duration_seconds(source);
    if (!info || !source_seconds || !(*source_seconds > 0)) return {};  // the segment says what it cannot read
    double seconds = 0;
    for (const auto& seg : plan.segments) seconds += std::max(0.0, std::min(seg.end.value_or(*source_seconds), *source_seconds) - seg.start);
    const auto [w, h] = segment_output_size(info->width, info->height, job.aspect, job.base.max_height.value_or(0));
    const double fps = job.base.target_fps ? static_cast<double>(*job.base.target_fps) : 60.0;
    const std::uint64_t film = estimated_film_bytes(seconds, w, h, fps);
    // The parts go into the working folder's, the film into its folder: where both are one
    // disk, it holds the parts and the film at once.
    const fs::path parts = work_parent.empty() ? fs::path(output_folder(job)) : work_parent;
    const fs::path out = output_folder(job);
    std::error_code e1, e2;
    const bool one_disk = fs::exists(out, e1) && fs::equivalent(out, parts, e2);
    struct stat a {}, b {};
    const bool same_device = one_disk || (::stat(parts.c_str(), &a) == 0 && ::stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev);
    if (same_device) return check_free_space(out, 2 * film + kExportFinishRoom);
    if (auto room = check_free_space(parts, film + kExportFinishRoom); !room) return room;
    return check_free_space(out, film + kExportFinishRoom);
}

namespace {

// The segments' own parameters: each part's trim window, speed ranges and place on the
// film, with its planned length on the source and on the edited timeline.
struct SegmentParts {
    std::vector<std::string> parts;
    std::vector<std::optional<double>> planned;   // source seconds of each part's window
    std::vector<SegmentParams> params;
    std::vector<std::optional<double>> expected;  // each part's edited length as planned
};
SegmentParts segment_params(const ExportJob& job, const SegmentPlan& plan, const std::string& anchor, double source_fps,
                            double film_fps) {
    const std::size_t n = plan.segments.size();
    SegmentParts out;
    out.expected.resize(n);
    double edit_shift = 0;  // how much longer the segments so far are on the edited timeline
    std::optional<std::optional<double>> source_seconds;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& seg = plan.segments[i];
        const std::string part = fmt::format("{}_part{}.mp4", anchor, i);
        SegmentParams sp = job.base;
        const double s = seg.start - plan.lead[i];
        sp.trim_start = s > 0.001 ? std::optional<double>(s) : std::nullopt;
        sp.trim_end = seg.end ? std::optional<double>(*seg.end + plan.tail[i]) : std::nullopt;
        sp.speed_ranges = whole_frame_ranges(clip_speed_ranges(job.base.speed_ranges, seg.start, seg.end), sp.trim_start.value_or(0),
                                             source_fps, film_fps);
        // A segment without its film offset sits where the plan puts it on the film.
        sp.film_offset = (i < job.film_offsets.size() ? job.film_offsets[i] : seg.film_start + edit_shift) - plan.lead[i];
        sp.output_path = part;
        out.parts.push_back(part);
        out.planned.push_back(sp.trim_end ? std::optional<double>(*sp.trim_end - sp.trim_start.value_or(0)) : std::nullopt);
        out.params.push_back(std::move(sp));
        if (out.planned.back()) {
            // Freezes and slow motion make the next segment start later on the film.
            if (!source_seconds) source_seconds = media_io::duration_seconds(media_io::media_facts(media_io::find_ffmpeg().value_or("ffmpeg"), job.base.video_path));
            out.expected[i] = planned_edited_length(out.params.back(), *source_seconds);
            if (out.expected[i]) edit_shift += *out.expected[i] - *out.planned.back();
        }
    }
    return out;
}

// Key frames at the cards' cuts (film times, before the cards) when the parts join by
// copy: the card pass then copies every stretch between cuts whole.
void add_card_key_frames(const ExportJob& job, const std::vector<std::optional<double>>& expected,
                         const std::vector<std::optional<double>>& planned, std::vector<SegmentParams>& params) {
    if (job.inserts.empty()) return;
    double F = 0;  // where the segment starts on the joined film
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::optional<double> len = expected[i] ? expected[i] : planned[i];
        for (const auto& c : job.inserts) {
            if (c.at_end || !(c.time > F + 1e-3)) continue;
            if (len && !(c.time < F + *len - 1e-3)) continue;
            params[i].key_times.push_back(c.time - F);
        }
        std::sort(params[i].key_times.begin(), params[i].key_times.end());
        if (!len) break;
        F += *len;
    }
}

// A key frame a frame before the graphic outro's fade (the film's last second) when the
// film ends with its last segment's picture: the outro's copy join then encodes only that
// second again instead of everything from the key frame before it.
void add_outro_key_frame(const ExportJob& job, const std::vector<std::optional<double>>& expected, double fps,
                         std::vector<SegmentParams>& params) {
    if (!job.outro_type || job.outro_type->rfind("graphic", 0) != 0 || params.empty() || !(fps > 0)) return;
    if (std::any_of(job.inserts.begin(), job.inserts.end(), [](const auto& c) { return c.at_end; })) return;
    SegmentParams& last = params.back();
    std::optional<double> length = expected.back();
    if (!length && !last.trim_end) {
        // Open to the recording's end: as long as what is left of it.
        const auto source_seconds = media_io::duration_seconds(media_io::media_facts(media_io::find_ffmpeg().value_or("ffmpeg"), last.video_path));
        if (!source_seconds) return;
        SegmentParams to_end = last;
        to_end.trim_end = *source_seconds;
        length = planned_edited_length(to_end, source_seconds);
    }
    const double at = length ? *length - 1.0 - 1.0 / fps : 0;
    if (!(at > 0.5)) return;
    last.key_times.push_back(at);
    std::sort(last.key_times.begin(), last.key_times.end());
}

// Each segment's planned length in the film (s); one open to the recording's end is as long
// as what is left of it, 0 when that cannot be read.
std::vector<double> planned_lengths(const std::vector<SegmentParams>& params, const std::vector<std::optional<double>>& expected) {
    std::vector<double> out;
    std::optional<std::optional<double>> source_seconds;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i < expected.size() && expected[i]) {
            out.push_back(std::max(0.0, *expected[i]));
            continue;
        }
        if (!source_seconds) source_seconds = media_io::duration_seconds(media_io::media_facts(media_io::find_ffmpeg().value_or("ffmpeg"), params[i].video_path));
        SegmentParams to_end = params[i];
        if (!to_end.trim_end && *source_seconds) to_end.trim_end = **source_seconds;
        out.push_back(std::max(0.0, planned_edited_length(to_end, *source_seconds).value_or(0)));
    }
    return out;
}

// The segments render side by side (two at a time on eight cores, three on twelve or more),
// each into its own part; progress is their sum. `part_made` hears of each part made.
struct SegmentRuns {
    std::vector<ZoomExportResult> results;
    std::size_t side_by_side = 1;
};
SegmentRuns render_segments(const ExportContext& ctx, const ExportJob& job, const std::vector<SegmentParams>& params,
                            const std::vector<double>& lengths, ExportProgressPlan& plan,
                            const std::function<void(std::size_t, const std::string&)>& part_made) {
    const std::size_t n = params.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    SegmentRuns runs;
    runs.side_by_side =
        env_switch("VELKARO_PARALLEL_SEGMENTS", true) && !job.base.audio_only ? std::min<std::size_t>(n, cores >= 12 ? 3 : cores >= 8 ? 2 : 1) : 1;
    const std::size_t side_by_side = runs.side_by_side;
    std::vector<ZoomExportResult>& results = runs.results;
    results.assign(n, ZoomExportResult::failed("not rendered"));
    std::mutex mu;
    // Each segment's share of the stage: its length in the film (equal shares when none is
    // known).
    std::vector<double> share(n, n > 0 ? 1.0 / static_cast<double>(n) : 0.0);
    double total = 0;
    for (std::size_t i = 0; i < n && i < lengths.size(); ++i) total += std::max(0.0, lengths[i]);
    if (total > 0 && lengths.size() == n)
        for (std::size_t i = 0; i < n; ++i) share[i] = std::max(0.0, lengths[i]) / total;
    std::vector<double> percent(n, 0.0);
    std::vector<bool> started(n, false);
    // The step names the segments under way, from the first not yet done to the last
    // started: true of all of them while several render side by side, and only ever moving
    // forward (segments start in order and never stop being done).
    auto report = [&](std::size_t i, double pct) {
        std::lock_guard l(mu);
        percent[i] = std::max(percent[i], std::clamp(pct, 0.0, 100.0));
        started[i] = true;
        double done = 0;
        for (std::size_t k = 0; k < n; ++k) done += percent[k] / 100.0 * share[k];
        std::size_t last = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (started[k]) last = k;
        std::size_t first = last;
        for (std::size_t k = 0; k < last; ++k)
            if (started[k] && percent[k] < 100) {
                first = k;
                break;
            }
        plan.report(ExportStage::Segments, done,
                    first == last ? fmt::format(steps::kRenderingSegment, last + 1, n)
                                  : fmt::format(steps::kRenderingSegments, first + 1, last + 1, n));
    };
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            if (ctx.cancelled()) {
                results[i] = ZoomExportResult::failed("cancelled");
                continue;
            }
            auto sp = params[i];
            sp.on_progress = [&report, i](double pct) { report(i, pct); };
            // A segment FFmpeg renders alone tells its percent through the context.
            ExportContext one = ctx;
            one.progress.segment_count = 0;
            one.progress.emit = [&report, i](const std::string&, double pct) { report(i, pct); };
            if (side_by_side == 1) report(i, 0);
            results[i] = export_segment(one, sp);
            // Only a segment rendered whole counts whole: one the cancel (or a fault) stopped
            // keeps the share it reached.
            if (results[i].success) report(i, 100);
            if (results[i].success && part_made) part_made(i, results[i].path.value_or(sp.output_path.value_or("")));
            // A failed segment fails the film: the segments after it are not started.
            if (!results[i].success) next.store(n);
        }
    };
    if (side_by_side > 1 && n > 0) report(0, 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < side_by_side; ++k) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    return runs;
}

}  // namespace

namespace {

// At an export's end, however it ends: the kept input log is let go and the memory its
// frame workers freed is given back to the system, so that the program at rest holds what
// it held before the export and not the export's peak.
// The cards' frames that show the card alone, encoded while the segments render, for a
// film joined by copy from parts of `lengths` s at `fps`; null when there is no card.
std::shared_ptr<CardClipsAhead> start_cards_ahead(const ExportContext& ctx, const ExportJob& job, const std::string& ffmpeg,
                                                  const VideoInfo& source, const std::vector<double>& lengths, double fps,
                                                  const std::string& anchor) {
    if (job.inserts.empty()) return nullptr;
    const auto [w, h] = segment_output_size(source.width, source.height, job.aspect, job.base.max_height.value_or(0));
    double frames = 0;
    for (double l : lengths) frames += std::ceil(l * fps - 1e-3);
    std::vector<InsertCard> cards;
    for (const auto& c : job.inserts) cards.push_back(to_insert_card(c));
    return start_card_clips(ffmpeg, std::move(cards), w, h, fps, frames / fps, anchor, ctx);
}

struct ReleaseAfterExport {
    ReleaseAfterExport() = default;
    ReleaseAfterExport(const ReleaseAfterExport&) = delete;
    ReleaseAfterExport& operator=(const ReleaseAfterExport&) = delete;
    ~ReleaseAfterExport() {
        input::forget_cached_input_log();
        platform::give_back_free_memory();
    }
};

}  // namespace

void run_export_workflow(ExportJob& job, const ExportContext& ctx, WorkflowSink& sink) {
    const ReleaseAfterExport release;
    Ender end{sink};
    std::vector<std::string> parts;
    auto fail_now = [&](const std::string& text) {
        const std::string said = with_disk_cause(text, {job.base.video_path});
        remove_temp_files(parts);
        end("export-failed", Json(said));
    };
    // A person's cut points fall between frames: moved onto the recording's own frames, so
    // that each part's picture and sound start together and every part is whole frames long.
    const auto source = job.base.audio_only ? std::nullopt : video_info(media_io::media_facts(media_io::find_ffmpeg().value_or("ffmpeg"), job.base.video_path));
    if (source) snap_edit_points(job, source->fps);
    // An outro video that cannot be read fails the export before anything is rendered.
    if (job.outro_type == "video" && job.outro_data)
        if (auto ok = check_outro_video(media_io::find_ffmpeg().value_or("ffmpeg"), *job.outro_data); !ok) return fail_now(ok.error().message);
    auto plan = plan_segments(job.trim_segments, job.transitions);
    if (!plan) return fail_now(plan.error().message);
    // Every intermediate of the export is made in a private working folder of its own
    // (a fresh name, mode 0700) in the film's folder, or in the data folder's work area
    // when that one takes none: a recording in a folder nobody may write to exports as
    // well. No file or link anyone put there is written through, and the folder goes with
    // what it holds when the export ends; a run killed before that leaves it listed, for
    // the next start to remove. `anchor` is the recording's name in it, which the
    // intermediates are named after.
    auto made_work = make_export_work_folder(output_folder(job));
    if (!made_work) return fail_now(coded_failure(kNoWorkFolderFailure, fmt::format("The export could not make its working folder: {}", made_work.error().message)));
    std::optional<WorkFolder> work(std::move(*made_work));
    const PartialFolder work_listed(work->path());
    if (auto room = check_export_room(job, *plan, work->path().parent_path()); !room) {
        work.reset();
        return fail_now(room.error().message);
    }
    const std::string anchor = work->file(fs::path(job.base.video_path).filename().string());
    std::unique_ptr<SoundAhead> ahead;
    std::unique_ptr<OutroClipAhead> outro_ahead;
    std::shared_ptr<CardClipsAhead> cards_ahead;
    std::string joined_cut;  // once the parts are joined
    // When the export ends (before it is told): what the sound made ahead runs ends, a
    // joined cut a failed export keeps for the person leaves for the recording's folder
    // (under a free name), and the working folder goes with the rest.
    end.before = [&] {
        ahead.reset();
        outro_ahead.reset();
        cards_ahead.reset();
        if (!joined_cut.empty() && fs::exists(joined_cut))
            if (auto kept = work->move_out(joined_cut)) logger()->info("[AutoZoom] the joined cut is kept at {}", *kept);
        work.reset();
    };
    const std::size_t n = plan->segments.size();
    logger()->info("[AutoZoom] Unified NLE workflow! {} segments", n);
    // The film's rate as the frame loop makes it from the recording's.
    const double source_fps = source ? source->fps : 0;
    const double film_fps =
        source ? static_cast<double>(choose_output_rate(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(source->fps))),
                                                        job.base.target_fps)
                                         .out_fps)
               : 0;
    SegmentParts segs = segment_params(job, *plan, anchor, source_fps, film_fps);
    // The volume ranges, given on the recording's clock, where the segments put them.
    if (!ctx.settings->audio_gain_ranges.empty()) {
        const bool open_end = std::any_of(segs.params.begin(), segs.params.end(), [](const SegmentParams& sp) { return !sp.trim_end; });
        job.film_gain_ranges = gain_ranges_on_film(ctx.settings->audio_gain_ranges, segs.params,
                                                   open_end ? media_io::duration_seconds(media_io::media_facts(media_io::find_ffmpeg().value_or("ffmpeg"), job.base.video_path))
                                                            : std::nullopt);
    }
    parts = segs.parts;
    std::vector<std::optional<double>> planned = std::move(segs.planned);
    std::vector<SegmentParams>& params = segs.params;
    const std::vector<std::optional<double>>& expected = segs.expected;

    const bool dissolves = std::any_of(plan->seams.begin(), plan->seams.end(), [](const auto& d) { return d.has_value(); });
    if (!dissolves) add_card_key_frames(job, expected, planned, params);

    // The film's sound is made ahead of the join when the parts join by copy and the cards'
    // sound is finished beside their pictures (the frame loop drawing what it is given).
    const std::string ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
    // The picture's rate as the render makes it (60 unless asked).
    const double fps = job.base.target_fps && *job.base.target_fps > 0 ? static_cast<double>(*job.base.target_fps) : 60.0;
    if (!dissolves) add_outro_key_frame(job, expected, fps, params);
    if (!dissolves && !job.base.audio_only && n > 1) {
        Treatment t = treatment(ctx, job, job.base.burn_in != nullptr, true);
        // Without cards, the sound made ahead is the film's when nothing changes it after
        // the join (the effects pass does not run).
        const bool delivered = job.inserts.empty() && !t.content && !t.badge && !t.loudnorm && t.head <= 0.01 && t.tail <= 0.01 &&
                               (!job.sfx_cues || job.sfx_cues->empty());
        if (delivered || (!job.inserts.empty() && sound_beside_cards(ctx, job, t, ffmpeg).make)) {
            ahead = std::make_unique<SoundAhead>(ctx, job, ffmpeg, std::move(t), fps, n, anchor, delivered);
            for (std::size_t i = 0; i < n; ++i)
                params[i].on_sound_ready = [a = ahead.get(), i](const std::string& sound, double length) { a->hand_over(i, sound, length); };
        }
    }

    // A graphic outro's clip is made while the segments render: it needs only the film's
    // size, rate and encoder.
    if (source && job.outro_type && job.outro_data) {
        const auto [w, h] = segment_output_size(source->width, source->height, job.aspect, job.base.max_height.value_or(0));
        outro_ahead = start_outro_clip(ffmpeg, *job.outro_type, *job.outro_data, anchor, w, h, fps, ctx.encoder);
    }

    // The progress of the whole export, its stages weighted by the work planned for each.
    const std::vector<double> lengths = planned_lengths(params, expected);
    double film_seconds = 0;
    for (double l : lengths) film_seconds += l;
    if (source && !dissolves) cards_ahead = start_cards_ahead(ctx, job, ffmpeg, *source, lengths, fps, anchor);
    ExportPlanShape shape;
    shape.film_frames = film_seconds * fps;
    for (const auto& c : job.inserts) shape.card_frames += std::max(0.0, c.duration) * fps;
    shape.join_encodes = dissolves;
    shape.cards = !job.inserts.empty();
    {
        // The effects pass, unless the sound it would make is made beside the pictures (the
        // cards' join, or the join, then lays it).
        // The frame loop draws what it is given to burn in.
        const Treatment t = ahead ? ahead->treatment : treatment(ctx, job, job.base.burn_in != nullptr, false);
        const bool sfx = job.sfx_cues && !job.sfx_cues->empty();
        const bool pass = t.content || t.badge || t.loudnorm || t.head > 0.01 || t.tail > 0.01 || sfx;
        const bool picture = pass && global_mux::reencodes_picture(effects_request(ctx, job, t, ffmpeg, "film", "out", {}, std::nullopt));
        const bool made_beside = !sfx && !picture && (!job.inserts.empty() || (ahead && ahead->delivered));
        shape.effects_picture = picture;
        shape.effects_sound = pass && !picture && !made_beside;
        shape.loudness = t.loudnorm;
    }
    shape.finishing = job.outro_type || job.cover_data;
    const auto shares = stage_shares(shape);
    logger()->info("[AutoZoom] progress plan: {:.0f} film frames, {:.0f} card frames; shares segments {:.2f} join {:.2f} cards {:.2f} "
                   "effects {:.2f} finishing {:.2f}",
                   shape.film_frames, shape.card_frames, shares[0], shares[1], shares[2], shares[3], shares[4]);
    ExportProgressPlan progress(shares, [&sink](const std::string& step, double percent, std::optional<double> left) {
        if (sink.progress) sink.progress(step, percent, left);
    });

    StageClock clock;
    // The fades of cards cut into the film's first part are made from it as soon as it is.
    const SegmentRuns runs = render_segments(ctx, job, params, lengths, progress, [&](std::size_t i, const std::string& part) {
        if (i == 0 && cards_ahead) cards_ahead->first_part_made(part, lengths.at(0));
    });
    const std::vector<ZoomExportResult>& results = runs.results;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = results[i];
        if (!r.success) {
            const std::string why = r.error.value_or("Unknown error");
            logger()->error("[AutoZoom] Failed extracting segment {}: {}", i, why);
            // A film without one of its segments would join its seams at the wrong
            // places: the export stops.
            if (ctx.cancelled() || why == "cancelled") return fail_now("cancelled");
            return fail_now(n == 1 ? why : coded_failure(kSegmentFailure, fmt::format("segment {}/{} failed: {}", i + 1, n, why)));
        }
        for (const auto& w : r.warnings) sink.warning(w);
        if (r.path && *r.path != parts[i]) parts[i] = *r.path;
        // Freezes and slow motion make a part longer than its trim window: the join keeps
        // the edited length.
        if (r.edited_length && planned[i]) {
            if (expected[i] && std::abs(*expected[i] - *r.edited_length) > 1e-6)
                logger()->error("[AutoZoom] segment {} came out {:.3f}s long on the edited timeline, planned {:.3f}s: later segments' "
                                "captions are placed by the plan", i, *r.edited_length, *expected[i]);
            planned[i] = *r.edited_length;
        }
    }
    clock.lap(runs.side_by_side > 1 ? "segments (side by side)" : "segments");
    if (ctx.cancelled()) return fail_now("cancelled");

    // The cards make the film's sound anew (AAC, or the finished sound), so the join keeps
    // it lossless for them; `assemble_export` encodes it should the cards leave it. The
    // sound made ahead is offered when every part carries the sound it was made from.
    std::optional<ReadySound> ready = ahead ? ahead->ready() : std::nullopt;
    if (ready && !std::all_of(results.begin(), results.end(), [](const ZoomExportResult& r) { return r.carries_ready_sound; })) ready.reset();
    const std::string join_step = dissolves ? steps::kTransitions : steps::kJoining;
    progress.report(ExportStage::Join, 0, join_step);
    const ExportContext join_ctx = stage_context(ctx, progress, ExportStage::Join, join_step, film_seconds);
    // The join takes the parts: the cards' fades made from the first part have read it first
    // (the cards wait for them right after the join in any case).
    if (cards_ahead) cards_ahead->parts_read();
    auto joined = join_parts(ffmpeg, parts, plan->seams, anchor, planned, !job.inserts.empty(), ready ? &*ready : nullptr, &join_ctx);
    if (ready) ahead->laid = ready->laid;
    if (!joined) return fail_now(joined.error().message == "cancelled" ? "cancelled" : joined.error().message);
    joined_cut = *joined;
    // A run that ends from here on before the film is delivered leaves its files listed:
    // the next start removes them, with what the passes named after them.
    const PartialFile joined_listed(*joined, PartialFile::Family::Yes);
    parts.clear();
    clock.lap("join");
    progress.report(ExportStage::Join, 1, join_step);
    std::vector<std::string> joined_only = {*joined};
    if (ctx.cancelled()) {
        remove_temp_files(joined_only);
        return fail_now("cancelled");
    }

    const std::string folder = output_folder(job);
    auto final_path = reserve_output_path(folder, job.file_name, job.base.video_path, job.aspect);
    if (!final_path) {
        remove_temp_files(joined_only);
        return fail_now(final_path.error().message);
    }
    // The film is made under a working name beside its own and takes its name when whole:
    // the name never holds half a film.
    const std::string working = (fs::path(*final_path).parent_path() / ("." + temp_file_name("export", ".mp4"))).string();
    const PartialFile claimed_listed(film_claim_marker(*final_path)), working_listed(working, PartialFile::Family::Yes);
    assemble_export(ctx, job, ffmpeg, *joined, working, *final_path, ahead.get(), outro_ahead.get(), cards_ahead.get(), sink, end, progress,
                    film_seconds);
    if (!end.ended) end("export-failed", Json("internal error: the export ended without a result"));
}

void export_worker(ExportJob job, ExportContext ctx, WorkflowSink sink) {
    // The export runs on a thread of its own behind the windows and the server: its frame
    // workers and FFmpeg children inherit the level, so a person's clicks and an agent's
    // requests are answered while it runs.
    const auto level = platform::lower_current_thread_for_background();
    logger()->info("[AutoZoom] export thread priority: {}", level.how);
    bool ended = false;
    WorkflowSink guarded = sink;
    guarded.end = [&](const std::string& event, const Json& payload) {
        ended = true;
        sink.end(event, payload);
    };
    try {
        // The export's progress goes where its sink tells it.
        if (sink.progress)
            ctx.progress.emit = [to = sink.progress](const std::string& step, double percent) { to(step, percent, std::nullopt); };
        if (ctx.encoder.empty()) detect_encoder(ctx, media_io::find_ffmpeg().value_or("ffmpeg"));
        run_export_workflow(job, ctx, guarded);
    } catch (const std::exception& e) {
        logger()->error("[AutoZoom] export thread panicked: {}", e.what());
        if (!ended) sink.end("export-failed", Json(fmt::format("internal error: {}", e.what())));
    } catch (...) {
        logger()->error("[AutoZoom] export thread panicked: unknown panic");
        if (!ended) sink.end("export-failed", Json("internal error: unknown panic"));
    }
}

}  // namespace velkaro::exporting
