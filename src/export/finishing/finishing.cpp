// Finishing a film in place: seam dips, outro, cover, the content label, the length check
// and the height limit.
#include "export/finishing/finishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "export/cards/insert_cards.h"
#include "export/cards/join.h"
#include "export/cards/outro.h"
#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "export/records/export_records.h"
#include "export/records/ffmpeg_run.h"
#include "global_mux/global_mux.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/base64.h"
#include "util/file_move.h"
#include "util/json.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
std::mutex g_hook_mu;
std::function<void(const std::string&)> g_hook;

void move_over(const std::string& from, const std::string& to) {
    if (from == to) return;
    if (auto moved = move_file(from, to); !moved) logger()->error("[AutoZoom] {}", moved.error().message);
}
}  // namespace

void final_scale_pass(const std::string& ffmpeg, const std::string& input_path, const std::string& output_path,
                      bool enabled, std::uint32_t max_height, const ExportContext* context) {
    const ContextOrCall ctx(context);
    if (enabled && max_height != 0) {
        auto in = media_io::ffmpeg_input_arg(input_path);
        auto facts = in ? media_io::media_facts(ffmpeg, input_path) : nullptr;
        if (facts) {
            const auto* v = facts->video();
            std::optional<std::uint64_t> h = v ? v->height : std::nullopt;
            // Only ever down: a picture within the limit keeps its size.
            if (h && *h <= 0xFFFFFFFFu && *h > max_height) {
                logger()->info("[AutoZoom] no effects pass: the film is scaled at the end {}p → {}p (to the chosen resolution)", *h, max_height);
                // Encoded into a working file beside the destination (the source may be the
                // destination itself), then moved into place.
                const fs::path dest = fs::absolute(output_path);
                const fs::path working = dest.parent_path() / temp_file_name("scale", dest.extension().string());
                std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", *in, "-vf",
                                                 fmt::format("scale=-2:{}", max_height & ~1u)};
                for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
                args.insert(args.end(), {"-c:a", "copy", "-movflags", "+faststart", "file:" + working.string()});
                platform::WaitOptions o;
                o.timeout = std::chrono::hours(6);
                auto r = platform::run_to_completion(platform::Command(ffmpeg, args), o);
                std::error_code ec;
                if (r && r->status.success()) {
                    if (auto moved = move_file(working, dest); moved) {
                        if (fs::absolute(input_path) != dest) fs::remove(input_path, ec);
                        return;
                    }
                }
                fs::remove(working, ec);
                logger()->warn("[AutoZoom] the final scaling failed; the film keeps its resolution");
            }
        }
    }
    move_over(input_path, output_path);
}

void strip_shortest_flag(std::vector<std::string>& args) { std::erase(args, std::string("-shortest")); }

std::vector<export_options::TransitionExportConfig> collect_seam_transitions(
    const std::vector<export_options::TransitionExportConfig>& transitions) {
    std::vector<export_options::TransitionExportConfig> out;
    for (const auto& t : transitions) {
        if (t.style == "dissolve") continue;
        auto c = t;
        c.duration = std::min(std::max(std::isnan(t.duration) ? 0.1 : t.duration, 0.1), 2.0);
        out.push_back(std::move(c));
    }
    return out;
}

std::string seam_transition_graph(const std::vector<export_options::TransitionExportConfig>& list,
                                  const std::vector<int>& still_input, std::uint32_t W, std::uint32_t H, std::string& L) {
    std::string g;
    L = "[0:v]";
    for (std::size_t j = 0; j < list.size(); ++j) {
        const auto& t = list[j];
        const double time = std::max(t.time, 0.0);
        if (j < still_input.size() && still_input[j] > 0) {
            const double D = std::min(std::max(t.duration, 0.1), 2.0);
            g += fmt::format("[{0}:v]scale={1}:{2}:force_original_aspect_ratio=increase,crop={1}:{2},setsar=1,format=yuva420p,"
                             "fade=t=out:st=0:d={3:.3f}:alpha=1,setpts=PTS+{4:.3f}/TB[ov{5}];{6}[ov{5}]overlay=eof_action=pass[v{5}];",
                             still_input[j], W, H, D, time, j, L);
        } else {
            const double v = std::min(std::max(t.duration * 0.5, 0.05), 1.0);
            const char* colour = t.style == "white" ? "white" : "black";
            const double s = std::max(time - v, 0.0);
            g += fmt::format("color={0}:s={1}x{2}:d={3:.3f}[c{4}];[c{4}]format=yuva420p,fade=t=in:st=0:d={5:.3f}:alpha=1,"
                             "fade=t=out:st={5:.3f}:d={5:.3f}:alpha=1,setpts=PTS+{6:.3f}/TB[ov{4}];{7}[ov{4}]overlay=eof_action=pass[v{4}];",
                             colour, W, H, 2 * v, j, v, s, L);
        }
        L = fmt::format("[v{}]", j);
    }
    while (!g.empty() && g.back() == ';') g.pop_back();
    return g;
}

Result<void> apply_seam_transitions(const std::string& ffmpeg, const std::string& film,
                                    const std::vector<export_options::TransitionExportConfig>& list, const ExportContext* context) {
    const ContextOrCall ctx(context);
    if (list.empty()) return {};
    const std::string moved = beside_film(film, "_trans_in.mp4");
    std::error_code ec;
    fs::rename(film, moved, ec);
    if (ec) return fail_text(ec.message());
    auto restore = [&](std::string text) -> Result<void> {
        std::error_code e2;
        fs::remove(film, e2);
        fs::rename(moved, film, e2);
        if (e2) return fail("transition restore failed: {}", e2.message());
        return fail_text(std::move(text));
    };
    const auto [W, H] = frame_size_of(media_io::media_facts(ffmpeg, moved));
    if (W == 0 || H == 0) return restore("transition: probe main video failed");
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", "file:" + fs::absolute(moved).string()};
    std::vector<int> still(list.size(), 0);
    std::vector<std::string> stills;
    int k = 1;
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (list[j].style != "dissolve") continue;
        // Made ours first: FFmpeg then writes a file of this export, never through a link.
        auto claimed = claim_beside_film(film, fmt::format("_diss{}.png", j));
        if (!claimed) {
            logger()->warn("[AutoZoom] Dissolve frame at {:.2f}s has no file ({}) — falling back to dip black", list[j].time,
                           claimed.error().message);
            continue;
        }
        const std::string S = *claimed;
        auto grab = run_ffmpeg_with_progress(ffmpeg, {"-nostdin", "-y", "-v", "error", "-ss", fmt::format("{:.3f}", std::max(list[j].time - 0.02, 0.0)),
                                                      "-i", "file:" + fs::absolute(moved).string(), "-frames:v", "1",
                                                      "file:" + fs::absolute(S).string()},
                                             0, "", {}, &*ctx);
        if (grab && fs::is_regular_file(S, ec)) {
            args.insert(args.end(), {"-loop", "1", "-t", fmt::format("{:.3f}", std::min(std::max(list[j].duration, 0.1), 2.0)), "-i",
                                     "file:" + fs::absolute(S).string()});
            still[j] = k++;
            stills.push_back(S);
        } else {
            logger()->warn("[AutoZoom] Dissolve frame grab failed at {:.2f}s — falling back to dip black", list[j].time);
            fs::remove(S, ec);
        }
    }
    std::string label;
    auto graph = seam_transition_graph(list, still, W, H, label);
    args.insert(args.end(), {"-filter_complex", graph, "-map", label, "-map", "0:a?"});
    for (auto& a : export_encoder_args(ctx->encoder)) args.push_back(a);
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", "file:" + fs::absolute(film).string()});
    logger()->info("[AutoZoom] Applying {} seam transition(s)", list.size());
    auto r = run_ffmpeg_with_progress(ffmpeg, args, 0, "", {}, &*ctx);
    remove_temp_files(stills);
    if (!r) {
        if (r.error().message.starts_with("Spawn: "))
            logger()->warn("[AutoZoom] Transition ffmpeg spawn failed: {}", r.error().message.substr(7));
        else
            logger()->warn("[AutoZoom] Transition ffmpeg failed: {}", r.error().message);
        return restore(r.error().message == "cancelled" ? "cancelled" : "transition pass failed");
    }
    fs::remove(moved, ec);
    return {};
}

Result<void> prepend_cover(const std::string& ffmpeg, const std::string& film, const std::string& cover_data, double cover_duration,
                           const ExportContext* context) {
    std::string card_path;
    bool written = false;
    if (cover_data.size() >= 11 && cover_data.starts_with("data:image/")) {
        auto claimed = claim_beside_film(film, "_cover.png");
        if (!claimed) return fail("cover write: {}", claimed.error().message);
        card_path = *claimed;
        auto comma = cover_data.find(',');
        std::string b64 = comma == std::string::npos ? cover_data : cover_data.substr(comma + 1);
        if (auto second = b64.find(','); comma != std::string::npos && second != std::string::npos) b64.resize(second);
        auto bytes = base64_decode_lenient(b64);
        if (!bytes) return fail("cover base64: {}", bytes.error().message);
        std::ofstream f(card_path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        f.close();
        if (!f) {
            std::error_code ec;
            fs::remove(card_path, ec);
            return fail("cover write: {}", card_path);
        }
        written = true;
    } else {
        auto checked = media_io::checked_media_path(cover_data);
        if (!checked) return fail("cover image not found: {}", cover_data);
        card_path = checked->string();
    }
    InsertCard card;
    card.image_path = card_path;
    card.time = 0;
    card.duration = cover_duration;
    card.volume = 1.0;
    auto r = insert_cards(ffmpeg, film, {card}, std::nullopt, {}, nullptr, context);
    if (written) {
        std::error_code ec;
        fs::remove(card_path, ec);
    }
    if (!r) return std::unexpected(r.error());
    return {};
}

std::string aigc_label_json(const std::string& produce_id) {
    // The members in the label's own order.
    return fmt::format(R"({{"Label":"1","ContentProducer":{},"ProduceID":{},"ReservedCode1":"","ContentPropagator":"","PropagateID":"","ReservedCode2":""}})",
                       Json("Velkaro Studio Co., Ltd. Velkaro").dump(), Json(produce_id).dump());
}

Result<void> remux_with_metadata(const std::string& ffmpeg, const std::string& film) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string id = fmt::format("VLKR-{}", std::max<long long>(ms, 0));
    // Made ours first: FFmpeg then writes a file of this export, never through a link.
    auto claimed = claim_beside_film(film, ".aigc.mp4");
    if (!claimed) return fail("remux: {}", claimed.error().message);
    const std::string T = *claimed;
    platform::Command cmd(ffmpeg, {"-nostdin", "-y", "-hide_banner", "-nostats", "-i", "file:" + fs::absolute(film).string(), "-map", "0",
                                   "-c", "copy", "-map_metadata", "0", "-metadata", "AIGC=" + aigc_label_json(id), "-movflags",
                                   "+faststart+use_metadata_tags", "file:" + fs::absolute(T).string()});
    cmd.stdout_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = std::chrono::hours(1);
    auto r = platform::run_to_completion(std::move(cmd), o);
    if (!r) return fail("ffmpeg spawn: {}", r.error().message);
    std::error_code ec;
    if (r->status.success() && fs::is_regular_file(T, ec)) {
        fs::rename(T, film, ec);
        if (ec) {
            std::error_code e2;
            fs::remove(T, e2);
            return fail("rename: {}", ec.message());
        }
        logger()->info("[AIGC] content label written ({})", id);
        return {};
    }
    fs::remove(T, ec);
    const auto cause = media_io::ffmpeg_failure_cause(r->stderr_text());
    return fail_text(cause.empty() ? "remux failed" : cause);
}

std::optional<std::string> av_length_warning(double V, double A) {
    const double d = A - V;
    if (std::abs(d) <= 0.1 + 1e-9) return std::nullopt;
    if (d < 0)
        return fmt::format("the audio track ends {:.2f}s before the picture ({:.2f}s vs {:.2f}s) — the last words of the narration may be cut off",
                           -d, A, V);
    return fmt::format("the audio track runs {:.2f}s past the picture ({:.2f}s vs {:.2f}s)", d, A, V);
}

double sound_length_tolerance(double fps) { return std::max(fps > 0 ? 1 / fps : 1 / 30.0, 0.025); }

Result<void> fit_sound_to_picture(const std::string& ffmpeg, const std::string& film, double picture, const ExportContext* context) {
    const ContextOrCall ctx(context);
    const fs::path dest = fs::absolute(film);
    const fs::path working = dest.parent_path() / temp_file_name("avfit", dest.extension().string());
    auto r = run_ffmpeg_with_progress(
        ffmpeg,
        {"-nostdin", "-y", "-v", "error", "-i", "file:" + dest.string(), "-map", "0:v:0", "-map", "0:a:0", "-map_metadata", "0", "-c:v",
         "copy", "-af", fmt::format("apad=whole_dur={0:.6f},atrim=end={0:.6f}", picture), "-c:a", "aac", "-b:a", "192k", "-movflags",
         "+faststart+use_metadata_tags", "file:" + working.string()},
        0, "", {}, &*ctx);
    std::error_code ec;
    if (r) fs::rename(working, dest, ec);
    if (r && !ec) return {};
    fs::remove(working, ec);
    return r ? fail("the mended film could not replace the film: {}", ec.message()) : std::unexpected(r.error());
}

namespace {
// The first picture stream's nominal frame rate; 0 when unknown.
double film_rate(const std::string& ffmpeg, const std::string& film) {
    auto facts = media_io::media_facts(ffmpeg, film);
    if (!facts || !facts->video()) return 0;
    const std::string& t = facts->video()->r_frame_rate;
    const double num = std::atof(t.c_str());
    const auto slash = t.find('/');
    const double den = slash == std::string::npos ? 1 : std::atof(t.c_str() + slash + 1);
    return num > 0 && den > 0 ? num / den : 0;
}
}  // namespace

Result<void> finish_export(const FinishInputs& in, const std::function<void(const std::string&)>& warn) {
    // Seam times are on the joined film; cards inserted since move them later.
    auto seams = collect_seam_transitions(in.transitions);
    for (auto& t : seams) t.time = export_options::output_to_source_time(t.time, in.card_spans);
    if (!seams.empty()) {
        // The dips change the film's sound: a sound made ahead of it is not the film's.
        if (in.outro_ahead) in.outro_ahead->sound_is_films = false;
        if (auto r = apply_seam_transitions(in.ffmpeg, in.film, seams, in.context); !r) {
            logger()->warn("[AutoZoom] Seam transitions failed: {} — delivering without dips", r.error().message);
            warn(fmt::format("seam transitions were NOT applied: {}", r.error().message));
        }
    }
    if (in.outro_type && in.outro_data) {
        if (auto r = append_outro(in.ffmpeg, in.film, *in.outro_type, *in.outro_data, in.context, in.outro_ahead); !r) {
            if (r.error().message == "cancelled") return r;
            warn(fmt::format("{}: {}", kNoOutroWarning, r.error().message));
        }
    }
    if (in.cover_data) {
        if (auto r = prepend_cover(in.ffmpeg, in.film, *in.cover_data, in.cover_duration, in.context); !r) {
            logger()->warn("[AutoZoom] Cover prepend failed: {} — delivering without cover", r.error().message);
            warn(fmt::format("the cover was NOT added: {}", r.error().message));
        } else if (in.cover_transition) {
            export_options::TransitionExportConfig t{in.cover_duration, in.cover_transition->style,
                                                     std::min(std::max(in.cover_transition->duration, 0.1), 2.0)};
            if (auto r2 = apply_seam_transitions(in.ffmpeg, in.film, {t}, in.context); !r2)
                logger()->warn("[AutoZoom] Cover transition failed: {} — delivering without it", r2.error().message);
        }
    }
    if (in.aigc) {
        if (auto r = remux_with_metadata(in.ffmpeg, in.film); !r) logger()->warn("[AIGC] content label not written: {}", r.error().message);
    }
    // The sound as long as the picture (to within a frame): a film whose sound stops short
    // or runs on is mended (the sound padded with silence or cut, the picture copied), and
    // one that cannot be is a failed export, never a success beside an error.
    // The three are asked at once.
    auto sound = std::async(std::launch::async, [&] { return media_io::stream_duration(media_io::media_facts(in.ffmpeg, in.film), "a:0"); });
    auto rate = std::async(std::launch::async, [&] { return film_rate(in.ffmpeg, in.film); });
    auto V = media_io::stream_duration(media_io::media_facts(in.ffmpeg, in.film), "v:0");
    auto A = sound.get();
    const double fps = rate.get();
    if (!V || !A) return {};
    const double tolerance = sound_length_tolerance(fps);
    if (std::abs(*A - *V) <= tolerance) {
        logger()->info("[AVCheck] picture {:.3f}s / sound {:.3f}s", *V, *A);
        return {};
    }
    logger()->warn("[AVCheck] the film's picture and sound differ in length: picture {:.3f}s / sound {:.3f}s; the sound is padded or cut to the picture", *V, *A);
    auto mended = fit_sound_to_picture(in.ffmpeg, in.film, *V, in.context);
    if (!mended && mended.error().message == "cancelled") return mended;
    const auto A2 = mended ? media_io::stream_duration(media_io::media_facts(in.ffmpeg, in.film), "a:0") : std::nullopt;
    if (A2 && std::abs(*A2 - *V) <= tolerance) {
        logger()->info("[AVCheck] after mending: picture {:.3f}s / sound {:.3f}s", *V, *A2);
        return {};
    }
    const double now = A2.value_or(*A);
    logger()->error("[AVCheck] the film's picture and sound differ in length and could not be mended: picture {:.3f}s / sound {:.3f}s{}", *V, now,
                    mended ? "" : ": " + mended.error().message);
    return fail_text(av_length_warning(*V, now).value_or(
        fmt::format("the audio track ({:.3f}s) is not as long as the picture ({:.3f}s)", now, *V)));
}

void set_file_manager_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard l(g_hook_mu);
    g_hook = std::move(hook);
}

void select_output_in_explorer(const std::string& path) {
    {
        std::lock_guard l(g_hook_mu);
        if (g_hook) {
            g_hook(path);
            return;
        }
    }
    std::string uri = "file://";
    for (unsigned char c : fs::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') uri += static_cast<char>(c);
        else uri += fmt::format("%{:02X}", c);
    }
    platform::Command show("dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                                         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                         "array:string:" + uri, "string:"});
    show.stdin_mode = show.stdout_mode = show.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = std::chrono::seconds(5);
    auto r = platform::run_to_completion(show, o);
    if (r && r->status.success()) {
        logger()->info("[AutoZoom] Opened file manager with file selected: {}", path);
        return;
    }
    platform::Command open("xdg-open", {fs::absolute(path).parent_path().string()});
    open.stdin_mode = open.stdout_mode = open.stderr_mode = platform::Stdio::Null;
    open.die_with_parent = false;
    if (auto child = platform::spawn(open); !child) logger()->warn("[AutoZoom] file manager not available: {}", child.error().message);
}

}  // namespace velkaro::exporting
