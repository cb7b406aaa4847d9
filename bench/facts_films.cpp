// Three edits exported and kept beside their hashes: each picture frame's md5 (framemd5), the
// whole sound's md5 and the prober runs each export asked for. Run it before and after a change
// that must not alter the films, then compare the two folders:
//   facts_films OUT_DIR            writes OUT_DIR/<edit>.mp4, .framemd5, .audio.md5, .runs
//   facts_films OUT_DIR BEFORE_DIR also says which hashes differ from BEFORE_DIR's, and fails if any do
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export/records/export_context.h"
#include "export/render/burn_in_plan.h"
#include "export/workflow/workflow.h"
#include "compositing/burn_in.h"
#include "media/card_motion/card_motion.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "util/log.h"
#include "edit_caption.h"
#include "generated_session.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;
using bench::run;

static bool bake_card(const std::string& ffmpeg, const fs::path& out, const char* ground, const char* size) {
    auto frames = platform::run_to_completion(platform::Command(
        ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                 fmt::format("color=c={}:s={}:r=30:d=3,drawbox=x=100:y='500-100*t':w=600:h=140:color=white:t=fill", ground, size),
                 "-c:v", "mjpeg", "-q:v", "3", "-f", "image2pipe", "pipe:1"}),
        platform::WaitOptions{});
    if (!frames || !frames->status.success()) return false;
    const std::string head = Json{{"outPath", out.string()}, {"fps", 30}, {"frames", 90}}.dump();
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((head.size() >> (8 * i)) & 0xFF);
    auto baked = card_motion::bake_motion_card(body + head + frames->stdout_bytes);
    return baked.has_value();
}

// FFmpeg's text output for `film` as `format` ("framemd5", "md5") of the streams `map` picks,
// without the header lines that name the file; empty when FFmpeg fails.
static std::string hashes(const std::string& ffmpeg, const fs::path& film, const char* map, const char* format) {
    auto out = platform::run_to_completion(
        platform::Command(ffmpeg, {"-nostdin", "-v", "error", "-i", film.string(), "-map", map, "-f", format, "-"}), platform::WaitOptions{});
    if (!out || !out->status.success()) return {};
    std::string kept, line;
    std::istringstream lines(out->stdout_bytes);
    while (std::getline(lines, line))
        if (!line.starts_with("#")) kept += line + "\n";
    return kept;
}

static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using bench::caption;

static void with_captions(exporting::ExportJob& job, int n, double every) {
    std::vector<export_options::TextExportConfig> captions;
    for (int i = 0; i < n; ++i) captions.push_back(caption(1 + every * i, every + every * i, i % 2 ? "What the recording shows here" : "The next step"));
    job.user_texts = captions;
    exporting::BurnInInputs burn;
    burn.texts = job.user_texts;
    burn.font_path = compositing::default_caption_font();
    job.base.burn_in = exporting::decide_burn_in(burn);
}

int main(int argc, char** argv) {
    set_log_console(LogConsole::Stderr);
    if (argc < 2) return 2;
    const fs::path out_dir = argv[1];
    const std::optional<fs::path> before = argc > 2 ? std::optional<fs::path>(argv[2]) : std::nullopt;
    fs::create_directories(out_dir);
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    auto dir = bench::scratch_dir("facts_films");
    if (!bench::generate_session(*ffmpeg, dir)) return 1;
    const auto title = dir / "title.mp4", inner = dir / "inner.mp4", small = dir / "small.mp4", music = dir / "music.m4a",
               logo = dir / "logo.png", outro = dir / "outro.mp4", pip = dir / "pip.mp4", take = dir / "take.wav",
               cam = dir / "rec_webcam.webm", cover = dir / "cover.png", rec2 = dir / "late.mp4";
    if (!bake_card(*ffmpeg, title, "navy", "1920x1080") || !bake_card(*ffmpeg, inner, "0x503020", "1920x1080") ||
        !bake_card(*ffmpeg, small, "0x205030", "1280x720") ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x160", "-frames:v", "1", logo.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=640x360", "-frames:v", "1", cover.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=25", "-c:a",
                       "aac", music.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=2",
                       take.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3", "-f", "lavfi",
                       "-i", "sine=frequency=660:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac",
                       "-shortest", outro.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=4", "-f", "lavfi",
                       "-i", "sine=frequency=550:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac",
                       "-shortest", pip.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=60", "-c:v",
                       "libvpx", "-deadline", "realtime", "-b:v", "300k", cam.string()}) ||
        !run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-itsoffset", "0.25",
                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=19", "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", rec2.string()}))
        return 1;
    std::ofstream(dir / "rec_webcam_pos.json") << R"({"initial":{"x":0.75,"y":0.7,"size":0.2},"changes":[{"t":20000,"x":0.1,"y":0.7,"size":0.25}]})";
    {
        std::ofstream log(dir / "late_mouse.json");
        log << "[";
        for (int i = 0; i <= 200; ++i)
            log << (i ? "," : "") << fmt::format(R"({{"t":{},"x":{},"y":{},"type":"{}"}})", i * 100, 100 + (i * 29) % 1000,
                                                 100 + (i * 17) % 500, i % 20 == 0 ? "click" : "move");
        log << "]";
    }

    std::map<std::string, exporting::ExportJob> jobs;
    {
        exporting::ExportJob job;
        job.base = bench::session_export(dir);
        job.base.speed_ranges = {{10, 14, 2.0}};
        job.trim_segments = {{0, 24}, {31, 60}};
        with_captions(job, 13, 4.0);
        export_options::InsertExportConfig t;
        t.image_path = title.string();
        t.time = 0;
        t.duration = 3;
        t.fit = "contain";
        export_options::InsertExportConfig in = t;
        in.image_path = inner.string();
        in.time = 30;
        in.fade = 0;
        job.inserts = {t, in};
        job.bgm_path = music.string();
        job.bgm_volume = 0.3;
        job.bgm_duck = true;
        job.outro_type = "graphic_circle";
        job.outro_data = logo.string();
        jobs["a_full"] = job;
    }
    {
        exporting::ExportJob job;
        job.base = bench::session_export(dir);
        job.base.speed_ranges = {{5, 9, 0.5}, {40, 44, 1.5}};
        job.trim_segments = {{2, 20}, {25, 50}};
        job.transitions = {{18, "dissolve", 0.5}};
        with_captions(job, 9, 5.0);
        export_options::InsertExportConfig c;
        c.image_path = small.string();
        c.time = 12;
        c.duration = 3;
        export_options::InsertExportConfig e = c;
        e.image_path = inner.string();
        e.at_end = true;
        job.inserts = {c, e};
        job.bgm_path = music.string();
        job.bgm_volume = 0.25;
        job.bgm_fade_in = 1.0;
        job.bgm_fade_out = 2.0;
        job.voiceover_clips = {{take.string(), 6.0, 0, 0, 1}};
        job.pip_videos = {{pip.string(), 3.0, 3.0, 0.05, 0.05, 0.3, 0.3, 0, true, 0.5}};
        job.outro_type = "video";
        job.outro_data = outro.string();
        jobs["b_rich"] = job;
    }
    {
        exporting::ExportJob job;
        job.base = exporting::SegmentParams{};
        job.base.video_path = rec2.string();
        job.base.mouse_log_path = (dir / "late_mouse.json").string();
        job.base.aspect = "9:16";
        job.aspect = "9:16";
        job.base.smart_zoom = true;
        job.base.composite_cursor = true;
        job.base.emit_progress = false;
        job.base.speed_ranges = {{3, 6, 1.5}};
        job.trim_segments = {{0, 8}, {9, 18}};
        with_captions(job, 4, 4.0);
        export_options::InsertExportConfig c;
        c.image_path = title.string();
        c.time = 7;
        c.duration = 3;
        job.inserts = {c};
        job.bgm_path = music.string();
        job.bgm_volume = 0.4;
        job.bgm_duck = true;
        job.cover_data = cover.string();
        job.cover_duration = 1.0;
        job.outro_type = "graphic_circle";
        job.outro_data = logo.string();
        jobs["c_late"] = job;
    }

    exporting::ExportContext context = exporting::call_context();
    exporting::detect_encoder(context, *ffmpeg);
    int failed = 0;
    for (auto& [name, job] : jobs) {
        media_io::forget_media_facts();
        media_io::reset_prober_runs();
        exporting::WorkflowSink sink;
        sink.progress = [](const std::string&, double, std::optional<double>) {};
        sink.warning = [&](const std::string& w) { std::fprintf(stderr, "%s warning: %s\n", name.c_str(), w.c_str()); };
        std::string end_event, film;
        sink.end = [&](const std::string& e, const Json& p) {
            end_event = e;
            film = p.is_string() ? p.get<std::string>() : p.dump();
        };
        exporting::run_export_workflow(job, context, sink);
        const auto runs = media_io::prober_runs();
        if (end_event != "export-completed") {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), film.c_str());
            ++failed;
            continue;
        }
        std::map<std::string, int> kinds;
        for (const auto& r : runs) ++kinds[r.what];
        std::string listed;
        for (const auto& [k, n] : kinds) listed += fmt::format(" {}={}", k, n);
        std::printf("%s prober_runs: %zu%s\n", name.c_str(), runs.size(), listed.c_str());
        {
            std::ofstream runs_out(out_dir / (name + ".runs"));
            for (const auto& r : runs) runs_out << r.what << " " << fs::path(r.path).filename().string() << "\n";
        }
        std::error_code ec;
        fs::copy_file(film, out_dir / (name + ".mp4"), fs::copy_options::overwrite_existing, ec);
        fs::remove(film, ec);
        const auto kept = out_dir / (name + ".mp4");
        const std::string frames = hashes(*ffmpeg, kept, "0:v", "framemd5"), sound = hashes(*ffmpeg, kept, "0:a", "md5");
        if (frames.empty() || sound.empty()) {
            std::fprintf(stderr, "%s: its hashes could not be taken\n", name.c_str());
            ++failed;
            continue;
        }
        std::ofstream(out_dir / (name + ".framemd5")) << frames;
        std::ofstream(out_dir / (name + ".audio.md5")) << sound;
        if (!before) continue;
        for (const char* ext : {".framemd5", ".audio.md5"}) {
            const std::string was = read_all(*before / (name + ext)), now = read_all(out_dir / (name + ext));
            if (was == now) {
                std::printf("%s%s: same\n", name.c_str(), ext);
                continue;
            }
            ++failed;
            // Which lines (frames) differ, and the first of them.
            std::istringstream a(was), b(now);
            std::string la, lb;
            std::size_t line = 0, differ = 0, first = 0;
            while (true) {
                const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
                if (!more_a && !more_b) break;
                ++line;
                if (more_a != more_b || la != lb) {
                    if (differ++ == 0) first = line;
                }
            }
            std::printf("%s%s: DIFFERENT (%zu of %zu lines, the first line %zu)\n", name.c_str(), ext, differ, line, first);
        }
    }
    fs::remove_all(dir);
    return failed;
}
