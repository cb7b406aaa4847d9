// A real edit of a generated 1920x1080 30 fps recording (60 s, or VELKARO_BENCH_SECONDS)
// exported through the whole workflow, against the reference encode of the same source
// (`ffmpeg -i rec.mp4 -c:v libx264 -preset medium -crf 21 -c:a aac`). The edit, as the
// editor sends it (see `whole_edit`): a cut, a 2x range (a 0.5x one in a longer recording),
// a 3 s rising title card at the start and a 3 s motion card cut in without a fade in the
// middle of the film (both baked from JPEG frames as the card editor bakes them;
// VELKARO_BENCH_CARDS=none leaves both out), captions drawn in the frame loop, background
// music ducked under the film's sound, loudness normalised (the default), and the graphic
// outro (with VELKARO_BENCH_OUTRO=video, a person's outro video of another size and rate
// with its own sound in its place). Each time is the best of VELKARO_BENCH_ROUNDS runs (2
// unless set), the runs alternating; the stages of the best edit run (segments with their
// join, cards, the sound mix and effects pass, the outro, the rest of the finish) come from
// the workflow's progress steps. Beside the times: the largest memory (Pss, sampled once a
// second) of this process, where the export runs, and its children during the edits and
// during the reference encodes, and this process's own before the first edit and after the
// last. VELKARO_BENCH_EDIT=plain times a plain edit instead (a cut and one 3 s motion card;
// see main); with the card inside the film, beside the same edit without it. Standard
// output carries only `name: value` lines, `edit_vs_reference` last; logs go to standard
// error.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export/records/export_context.h"
#include "export/render/burn_in_plan.h"
#include "export/workflow/workflow.h"
#include "compositing/burn_in.h"
#include "media/card_motion/card_motion.h"
#include "platform/process.h"
#include "util/log.h"
#include "edit_caption.h"
#include "generated_session.h"
#include "process_tree.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;
using bench::run;

// Processor seconds used so far by this process and its ended children together.
static double cpu_total() {
    const auto [self, children] = bench::cpu_seconds();
    return self + children;
}

using Clock = std::chrono::steady_clock;

// A 3 s 1920x1080 motion card baked as the card editor bakes it: its page's JPEG frames
// (a bar rising over a ground of `ground`) through `bake_motion_card`.
static bool bake_card(const std::string& ffmpeg, const fs::path& out, const char* ground) {
    auto frames = velkaro::platform::run_to_completion(velkaro::platform::Command(
        ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                 fmt::format("color=c={}:s=1920x1080:r=30:d=3,drawbox=x=360:y='700-100*t':w=1200:h=140:color=white:t=fill", ground),
                 "-c:v", "mjpeg", "-q:v", "3", "-f", "image2pipe", "pipe:1"}),
        velkaro::platform::WaitOptions{});
    if (!frames || !frames->status.success()) return false;
    const std::string head = Json{{"outPath", out.string()}, {"fps", 30}, {"frames", 90}}.dump();
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((head.size() >> (8 * i)) & 0xFF);
    auto baked = card_motion::bake_motion_card(body + head + frames->stdout_bytes);
    if (!baked) std::fprintf(stderr, "card bake failed: %s\n", baked.error().message.c_str());
    return baked.has_value();
}

using bench::caption;

// The stage a progress step starts.
static std::string stage_of(const std::string& step) {
    if (step.starts_with("Rendering segment")) return "segments";
    if (step.starts_with("Inserting") || step.starts_with("Applying")) return "cards";
    if (step.starts_with("Mixing")) return "mix";
    if (step.starts_with("Appending outro")) return "outro";
    return "finish";
}

// A 3 s motion card of `file` placed at `time` of the film, contained, fading in and out
// over `fade` s where the film is beside it.
static export_options::InsertExportConfig card_at(const fs::path& file, double time, double fade) {
    export_options::InsertExportConfig c;
    c.image_path = file.string();
    c.time = time;
    c.duration = 3;
    c.fit = "contain";
    c.fade = fade;
    return c;
}

// The edit of a person's recording of S s (60 unless VELKARO_BENCH_SECONDS says): a cut
// (trims [0, 0.4 S] and [0.4 S + 7, S]); a 2x range (source 10-14 s), or for a longer
// recording a 0.5x one of 10 s at a sixth of it; captions, one every 4 s (13), or 37 over a
// longer one; a 3 s rising title card at the start and a 3 s motion card cut in without a
// fade at half the film (at 30 s); music ducked under the film's sound; the outro.
static exporting::ExportJob whole_edit(const fs::path& dir, bool no_cards, bool video_outro) {
    const double S = bench::session_seconds();
    const bool minute = S <= 60;
    exporting::ExportJob job;
    job.base = bench::session_export(dir);
    auto& sp = job.base;
    if (minute) sp.speed_ranges = {{10, 14, 2.0}};
    else sp.speed_ranges = {{S / 6, S / 6 + 10, 0.5}};
    job.trim_segments = {{0, 0.4 * S}, {0.4 * S + 7, S}};
    const int count = minute ? 13 : 37;
    const double step = minute ? 4.0 : (S - 7) / 37.0;
    std::vector<export_options::TextExportConfig> captions;
    for (int i = 0; i < count; ++i)
        captions.push_back(caption(1 + step * i, 4 + step * i, i % 2 ? "What the recording shows here" : "The next step"));
    job.user_texts = captions;
    exporting::BurnInInputs burn;
    burn.texts = job.user_texts;
    burn.font_path = compositing::default_caption_font();
    sp.burn_in = exporting::decide_burn_in(burn);
    // The inside card is cut in: its frames are the baked card's own, none the film's.
    if (!no_cards) job.inserts = {card_at(dir / "title.mp4", 0, 0.35), card_at(dir / "inner.mp4", minute ? 30 : std::floor(0.5 * (S - 7)), 0)};
    job.bgm_path = (dir / "music.m4a").string();
    job.bgm_volume = 0.3;
    job.bgm_duck = true;
    job.outro_type = video_outro ? "video" : "graphic_circle";
    job.outro_data = video_outro ? (dir / "outro.mp4").string() : (dir / "logo.png").string();
    return job;
}

// One export of `job` timed: its wall and processor seconds and the time in each stage.
struct EditRun {
    double seconds = 0, cpu = 0;
    std::map<std::string, double> stages;
};
static std::optional<EditRun> timed_edit(exporting::ExportJob job, const exporting::ExportContext& context) {
    EditRun out;
    std::string current;
    auto mark = Clock::now();
    exporting::WorkflowSink sink;
    sink.progress = [&](const std::string& step, double, std::optional<double>) {
        const auto now = Clock::now();
        const auto s = stage_of(step);
        if (!current.empty()) out.stages[current] += std::chrono::duration<double>(now - mark).count();
        current = s;
        mark = now;
    };
    std::string end_event, end_payload;
    sink.warning = [](const std::string& w) { std::fprintf(stderr, "edit warning: %s\n", w.c_str()); };
    sink.end = [&](const std::string& e, const Json& p) {
        end_event = e;
        end_payload = p.is_string() ? p.get<std::string>() : p.dump();
    };
    const double c0 = cpu_total();
    const auto t0 = Clock::now();
    exporting::run_export_workflow(job, context, sink);
    const auto t1 = Clock::now();
    out.cpu = cpu_total() - c0;
    if (!current.empty()) out.stages[current] += std::chrono::duration<double>(t1 - mark).count();
    if (end_event != "export-completed") {
        std::fprintf(stderr, "edit export failed: %s\n", end_payload.c_str());
        return std::nullopt;
    }
    out.seconds = std::chrono::duration<double>(t1 - t0).count();
    std::error_code ec;
    fs::remove(end_payload, ec);
    return out;
}

int main() {
    set_log_console(LogConsole::Stderr);
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    int rounds = 2;
    if (const char* r = std::getenv("VELKARO_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    auto dir = bench::scratch_dir("bench_edit");
    auto video = dir / "rec.mp4";
    if (!bench::generate_session(*ffmpeg, dir)) return 1;
    const auto card = dir / "title.mp4", inner = dir / "inner.mp4", music = dir / "music.m4a", logo = dir / "logo.png", outro = dir / "outro.mp4";
    const char* cards_kind = std::getenv("VELKARO_BENCH_CARDS");
    const bool no_cards = cards_kind && std::string(cards_kind) == "none";
    if (!bake_card(*ffmpeg, card, "navy") || !bake_card(*ffmpeg, inner, "0x503020") ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x160", "-frames:v", "1", logo.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=25", "-c:a",
                       "aac", music.string()}))
        return 1;
    const char* outro_kind = std::getenv("VELKARO_BENCH_OUTRO");
    const bool video_outro = outro_kind && std::string(outro_kind) == "video";
    if (video_outro && !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3", "-f",
                                      "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "veryfast",
                                      "-c:a", "aac", "-shortest", outro.string()}))
        return 1;

    exporting::ExportJob job = whole_edit(dir, no_cards, video_outro);
    const auto title = card_at(card, 0, 0.35);
    auto inside = card_at(inner, 30, 0);
    // VELKARO_BENCH_EDIT=plain: the edit is a cut (one second out at 10 s) and a single 3 s
    // motion card, at the start (VELKARO_BENCH_CARDS=inside: cut in at the film's middle;
    // none: no card), nothing else; with VELKARO_BENCH_SECONDS the recording's length.
    const char* edit_kind = std::getenv("VELKARO_BENCH_EDIT");
    std::optional<exporting::ExportJob> without_card;
    if (edit_kind && std::string(edit_kind) == "plain") {
        const double S = bench::session_seconds();
        exporting::ExportJob plain;
        plain.base = bench::session_export(dir);
        plain.trim_segments = {{0, 10}, {11, S}};
        const bool inside_card = cards_kind && std::string(cards_kind) == "inside";
        if (inside_card) {
            inside.time = std::floor((S - 1) / 2);
            plain.inserts = {inside};
        } else if (!no_cards) {
            plain.inserts = {title};
        }
        std::fprintf(stderr, "plain edit of a %.0f s recording, card: %s\n", S, no_cards ? "none" : inside_card ? "inside" : "start");
        job = plain;
        if (inside_card) {
            // The same edit without its card, timed in each round beside it.
            plain.inserts.clear();
            without_card = plain;
        }
    }
    exporting::ExportContext context = exporting::call_context();
    exporting::detect_encoder(context, *ffmpeg);

    double edit = 1e9, reference = 1e9, edit_cpu = 0, ref_cpu = 0, without_card_s = 1e9, edit_peak = 0, reference_peak = 0;
    std::map<std::string, double> best_stages;
    // The memory of this process (the program's export runs in it) and its children.
    bench::PeakPss peak(::getpid());
    const double main_before = static_cast<double>(bench::pss_kb(::getpid()).value_or(0)) / 1024.0;
    for (int round = 0; round < rounds; ++round) {
        peak.restart();
        const auto run_edit = timed_edit(job, context);
        edit_peak = std::max(edit_peak, peak.peak_mb());
        if (!run_edit) return 1;
        std::fprintf(stderr, "edit run %d: %.2f s, %.1f processor s\n", round, run_edit->seconds, run_edit->cpu);
        if (run_edit->seconds < edit) {
            edit = run_edit->seconds;
            edit_cpu = run_edit->cpu;
            best_stages = run_edit->stages;
        }
        if (without_card) {
            const auto plain_run = timed_edit(*without_card, context);
            if (!plain_run) return 1;
            std::fprintf(stderr, "without the card run %d: %.2f s\n", round, plain_run->seconds);
            without_card_s = std::min(without_card_s, plain_run->seconds);
        }

        peak.restart();
        const double c2 = cpu_total();
        const auto t2 = Clock::now();
        if (!bench::reference_encode(*ffmpeg, dir)) return 1;
        const double ref = std::chrono::duration<double>(Clock::now() - t2).count();
        reference_peak = std::max(reference_peak, peak.peak_mb());
        std::fprintf(stderr, "reference run %d: %.2f s, %.1f processor s\n", round, ref, cpu_total() - c2);
        if (ref < reference) {
            reference = ref;
            ref_cpu = cpu_total() - c2;
        }
        std::error_code ec;
        fs::remove(dir / "reference.mp4", ec);
    }
    const double main_after = static_cast<double>(bench::pss_kb(::getpid()).value_or(0)) / 1024.0;

    for (const char* s : {"segments", "cards", "mix", "outro", "finish"}) std::printf("stage_%s_s: %.2f\n", s, best_stages[s]);
    std::printf("edit_s: %.2f\n", edit);
    std::printf("edit_cpu_s: %.1f\n", edit_cpu);
    std::printf("reference_s: %.2f\n", reference);
    std::printf("reference_cpu_s: %.1f\n", ref_cpu);
    std::printf("edit_cpu_vs_reference: %.3f\n", edit_cpu / ref_cpu);
    std::printf("edit_peak_mb: %.0f\n", edit_peak);
    std::printf("reference_peak_mb: %.0f\n", reference_peak);
    std::printf("main_before_mb: %.0f\n", main_before);
    std::printf("main_after_mb: %.0f\n", main_after);
    if (without_card) {
        std::printf("without_card_s: %.2f\n", without_card_s);
        std::printf("card_vs_without: %.3f\n", edit / without_card_s);
    }
    std::printf("edit_vs_reference: %.3f\n", edit / reference);
    fs::remove_all(dir);
    return 0;
}
