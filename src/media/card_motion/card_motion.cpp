// Motion cards: layered stills composed into an H.264 clip, page-rendered frames baked
// into one, and their commands.
#include "kernel/command_names.h"
#include "media/card_motion/card_motion.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "util/record_reader.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/json.h"
#include "util/log.h"
#include "util/siphash.h"
#include "util/text.h"

namespace velkaro::card_motion {

namespace fs = std::filesystem;
namespace eo = velkaro::records;
using namespace std::chrono_literals;

namespace {

auto clog() { return log_for("card_motion"); }

struct Head {
    std::string outPath;
    std::uint32_t fps = 0;
    std::uint32_t frames = 0;
};

Result<Head> read_head(const Json& v) {
    static const std::vector<eo::Field<Head>> fields = {
        eo::with_default("outPath", &Head::outPath, &eo::read_text),
        eo::required("fps", &Head::fps, &eo::read_u32),
        eo::required("frames", &Head::frames, &eo::read_u32),
    };
    return eo::read_record(v, "Head", fields);
}

}  // namespace

Result<CardLayer> read_card_layer(const Json& v) {
    static const std::vector<eo::Field<CardLayer>> fields = {
        eo::required("path", &CardLayer::path, &eo::read_text),
        eo::with_default("delay", &CardLayer::delay, &eo::read_number),
        eo::with_default("fade", &CardLayer::fade, &eo::read_number),
        eo::with_default("rise", &CardLayer::rise, &eo::read_number),
    };
    CardLayer defaults;
    auto r = eo::read_record(v, "CardLayer", fields, 1);
    if (!r) return r;
    // Members left out keep the record's defaults.
    if (v.is_object() && !v.contains("fade")) r->fade = defaults.fade;
    if (v.is_array() && v.size() < 3) r->fade = defaults.fade;
    return r;
}

std::string card_filter_graph(const std::vector<CardLayer>& layers, std::uint32_t F, double D) {
    std::string g = fmt::format("[0:v]format=rgba,fps={}[base];", F);
    std::string current = "base";
    for (std::size_t i = 1; i < layers.size(); ++i) {
        const double d = std::max(layers[i].delay, 0.0), f = std::max(layers[i].fade, 0.0);
        const std::string l = fmt::format("l{}", i), v = fmt::format("v{}", i);
        std::string y = "y=0";
        if (f > 0) {
            g += fmt::format("[{}:v]format=rgba,fps={},fade=t=in:st={:.3f}:d={:.3f}:alpha=1[{}];", i, F, d, f, l);
            if (std::abs(layers[i].rise) > 0.01)
                y = fmt::format("y='if(lt(t,{:.3f}), {:.1f}*(1-max(0,(t-{:.3f}))/{:.3f}), 0)'", d + f, layers[i].rise, d, f);
        } else {
            g += fmt::format("[{}:v]format=rgba,fps={}[{}];", i, F, l);
        }
        g += fmt::format("[{}][{}]overlay=x=0:{}:format=auto[{}];", current, l, y, v);
        current = v;
    }
    g += fmt::format("[{}]fade=t=out:st={:.3f}:d=0.25,format=yuv420p[vout]", current, std::max(D - 0.25, 0.0));
    return g;
}

fs::path card_clip_dir() { return platform::app_data_dir() / "cards"; }

std::size_t sweep_card_clips(const fs::path& dir, std::chrono::hours max_age) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.ends_with(".mp4") && !name.ends_with(".mp4.part")) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto when = it->last_write_time(e);
        if (e || now - when < max_age) continue;
        if (fs::remove(it->path(), e) && !e) ++removed;
    }
    if (removed) clog()->info("[MotionCard] swept {} card clips older than {} h from {}", removed, max_age.count(), dir.string());
    return removed;
}

bool is_own_card_layer(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path temp = fs::weakly_canonical(fs::temp_directory_path(ec), ec);
    if (ec) return false;
    const auto rel = real.lexically_relative(temp);
    if (rel.empty() || rel.native().starts_with("..")) return false;
    return real.filename().string().starts_with("velkaro_");
}

Result<std::string> compose_card_clip(const ComposeRequest& req) {
    if (req.layers.empty()) return fail_text("compose_card_clip: no layers");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const std::uint32_t F = req.fps ? std::clamp<std::uint32_t>(*req.fps, 10, 60) : 30;
    const double D = std::clamp(req.duration, 0.5, 60.0);
    std::vector<std::string> args = {"-y", "-hide_banner", "-nostats", "-loglevel", "error"};
    for (const auto& layer : req.layers) {
        auto input = media_io::ffmpeg_input_arg(layer.path);
        if (!input) return fail("compose_card_clip: no such layer file: {}", layer.path);
        args.insert(args.end(), {"-loop", "1", "-t", fmt::format("{:.3f}", D), "-i", *input});
    }
    auto drop_layers = [&req] {
        if (!req.cleanup) return;
        for (const auto& layer : req.layers) {
            if (!is_own_card_layer(layer.path)) {
                clog()->warn("[CardMotion] the layer is not in the program's own temporary folder; kept: {}", layer.path);
                continue;
            }
            std::error_code e;
            fs::remove(layer.path, e);
            if (e) clog()->warn("[CardMotion] the layer could not be removed {}: {}", layer.path, e.message());
        }
    };
    const std::string graph = card_filter_graph(req.layers, F, D);
    std::string out_path = req.outPath;
    std::error_code ec;
    if (out_path.empty()) {
        // The program's own card area, named by what the clip is made of (the graph and
        // every layer's bytes): the same card composed again is found there, and nothing
        // is left beside the recording.
        std::string key = fmt::format("compose/{}/{:.3f}/{}/", F, D, graph);
        for (const auto& layer : req.layers) {
            auto bytes = read_file_limited(layer.path, std::size_t{256} << 20, "card layer");
            if (!bytes) return fail("compose_card_clip: {}", bytes.error().message);
            key += fmt::format("{}:", bytes->size());
            key += *bytes;
        }
        out_path = (card_clip_dir() / fmt::format("{:016x}.mp4", siphash13(key))).string();
        if (fs::is_regular_file(out_path, ec) && fs::file_size(out_path, ec) > 0 && !ec) {
            fs::last_write_time(out_path, fs::file_time_type::clock::now(), ec);  // in use: not to be swept
            clog()->info("[CardMotion] already composed → {}", out_path);
            drop_layers();
            return out_path;
        }
    }
    // A clip of the card area is written beside its name and renamed when whole, so a
    // composition cut short is never taken for the card.
    const bool own_area = req.outPath.empty();
    const fs::path out = fs::absolute(out_path);
    const fs::path part = out.string() + ".part";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]", "-r", std::to_string(F), "-c:v", "libx264",
                             "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-an"});
    if (own_area) args.insert(args.end(), {"-f", "mp4", "file:" + part.string()});
    else args.push_back("file:" + out.string());
    fs::create_directories(out.parent_path(), ec);
    // Generous: a minute of picture at 60 fps encodes in far less.
    auto run = media_io::run_captured(*ffmpeg, std::move(args), 10min, "card-compose");
    auto drop_part = [&] {
        std::error_code e;
        if (own_area) fs::remove(part, e);
    };
    if (!run) {
        drop_part();
        return fail_text("ffmpeg spawn: the composition did not start or ran past 10 minutes");
    }
    if (run->exit_code != 0) {
        drop_part();
        return fail("compose_card_clip: {}", media_io::ffmpeg_failure_cause(run->stderr_text()));
    }
    if (own_area) {
        fs::rename(part, out, ec);
        if (ec) {
            drop_part();
            return fail("compose_card_clip rename: {}", ec.message());
        }
    }
    drop_layers();
    clog()->info("[CardMotion] {} layers → {} ({:.2f}s @{}fps)", req.layers.size(), out_path, D, F);
    return out_path;
}

Result<std::string> bake_motion_card(std::string_view body) {
    if (body.size() <= 3) return fail_text("bake_motion_card: body too short");
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    const std::uint64_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint64_t(b[3]) << 24);
    if (body.size() <= n + 4) return fail_text("bake_motion_card: no frames");
    auto head_json = parse_json(body.substr(4, n), {.what = "head"});
    if (!head_json) return fail("bake_motion_card head: {}", head_json.error().message);
    auto head = read_head(*head_json);
    if (!head) return fail("bake_motion_card head: {}", head.error().message);
    const std::string_view frames = body.substr(4 + n);
    const std::uint32_t F = std::clamp<std::uint32_t>(head->fps, 10, 60);
    const std::uint32_t K = head->frames == 0 ? 1 : std::min<std::uint32_t>(head->frames, 480);
    if (head->outPath.empty()) {
        // The program's own card area, named by what the clip holds: the same card baked
        // again is found there, and nothing is left beside the recording.
        const std::string key = fmt::format("{}/{}/", F, K);
        head->outPath = (card_clip_dir() / fmt::format("{:016x}.mp4", siphash13(key + std::string(frames)))).string();
        std::error_code ec;
        if (fs::is_regular_file(head->outPath, ec) && fs::file_size(head->outPath, ec) > 0 && !ec) {
            fs::last_write_time(head->outPath, fs::file_time_type::clock::now(), ec);  // in use: not to be swept
            clog()->info("[MotionCard] already baked → {}", head->outPath);
            return head->outPath;
        }
    }
    if (!ascii_lower(head->outPath).ends_with(".mp4")) return fail_text("bake_motion_card: outPath must be an .mp4");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const fs::path out = fs::absolute(head->outPath);
    const fs::path part = out.string() + ".part";
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    platform::Command cmd(*ffmpeg, {"-y", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "image2pipe", "-c:v",
                                    "mjpeg", "-framerate", std::to_string(F), "-i", "pipe:0", "-frames:v",
                                    std::to_string(K), "-vf", "scale=in_range=pc:out_range=tv,format=yuv420p", "-c:v",
                                    "libx264", "-preset", "veryfast", "-crf", "18", "-threads", "2", "-r",
                                    std::to_string(F), "-an", "-movflags", "+faststart", "-f", "mp4",
                                    "file:" + part.string()});
    cmd.stdin_mode = platform::Stdio::Pipe;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn(cmd);
    if (!child) return fail("ffmpeg spawn: {}", child.error().message);
    platform::UniqueFd err = child->take_stderr();
    if (!child->stdin_pipe().valid()) {
        child->kill_group();
        return fail_text("ffmpeg stdin");
    }
    // A write after FFmpeg stopped reading fails with EPIPE (never a signal) and is ignored.
    std::thread writer([&child, frames] {
        (void)child->write_stdin(frames);
        child->close_stdin();
    });
    std::string err_text;
    std::thread reader([&err_text, fd = std::move(err)]() mutable { err_text = media_io::read_pipe_to_end(std::move(fd)); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<platform::ExitStatus> status;
    std::optional<std::string> wait_error;
    while (!status) {
        auto st = child->try_wait();
        if (!st) {
            wait_error = st.error().message;
            break;
        }
        if (*st) {
            status = **st;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(30ms);
    }
    if (!status) child->kill_group();
    writer.join();
    reader.join();
    auto drop_part = [&part] {
        std::error_code e;
        fs::remove(part, e);
    };
    if (wait_error) {
        drop_part();
        return fail("bake_motion_card wait: {}", *wait_error);
    }
    if (!status) {
        drop_part();
        return fail_text("bake_motion_card: ffmpeg timed out (60 s)");
    }
    if (!status->success()) {
        drop_part();
        return fail("bake_motion_card: {}", media_io::ffmpeg_failure_cause(media_io::lossy_text(err_text)));
    }
    fs::rename(part, out, ec);
    if (ec) {
        drop_part();
        return fail("bake_motion_card rename: {}", ec.message());
    }
    clog()->info("[MotionCard] baked {} frames @{}fps → {}", K, F, head->outPath);
    return head->outPath;
}

Result<void> register_card_motion_commands() {
    auto r = app::register_command(
        {cmd::compose_card_clip, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             ComposeRequest req;
             auto layers = app::arg_value(ctx, args, "layers");
             if (!layers) return std::unexpected(layers.error());
             auto list = eo::read_list_of<CardLayer>(*layers, &read_card_layer);
             if (!list) return fail_text(app::invalid_args_text("layers", ctx.command, list.error().message));
             req.layers = std::move(*list);
             auto out = app::optional_arg<std::string>(ctx, args, "outPath");
             if (!out) return std::unexpected(out.error());
             req.outPath = out->value_or("");
             auto duration = app::arg<double>(ctx, args, "duration");
             if (!duration) return std::unexpected(duration.error());
             req.duration = *duration;
             auto fps = app::optional_arg<std::uint32_t>(ctx, args, "fps");
             if (!fps) return std::unexpected(fps.error());
             req.fps = *fps;
             auto cleanup = app::optional_arg<bool>(ctx, args, "cleanup");
             if (!cleanup) return std::unexpected(cleanup.error());
             req.cleanup = cleanup->value_or(false);
             auto done = compose_card_clip(req);
             if (!done) return std::unexpected(done.error());
             return Json(*done);
         }});
    if (!r) return r;
    return app::register_command(
        {cmd::bake_motion_card, app::CommandKind::Blocking, [](const app::CommandContext&, const Json& args) -> Result<Json> {
             if (!args.is_binary()) return fail_text("bake_motion_card: expected a raw body");
             const auto& bytes = args.get_binary();
             auto done = bake_motion_card(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
             if (!done) return std::unexpected(done.error());
             return Json(*done);
         }});
}

}  // namespace velkaro::card_motion
