// create_video: its sources checked and chosen, the editor window opened, joined
// recordings stitched first, and the job's record.
#include "mcp/video_job.h"

#include <array>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/shell_services.h"
#include "media/clip_probe.h"
#include "media/stitch.h"
#include "mcp/dispatch.h"
#include "mcp/endpoint.h"
#include "mcp/exchange.h"
#include "mcp/recordings.h"
#include "mcp/video_request.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

spdlog::logger& jlog() {
    static const auto logger = log_for("mcp_server");
    return *logger;
}

std::mutex g_job_mutex;
std::optional<VideoJob> g_job;

constexpr std::string_view kStuck = "The job stopped unexpectedly (internal error). See the Velkaro log, then retry.";
constexpr std::string_view kJoining =
    "Joining the recordings into one source first (instant when this same set was joined before, otherwise seconds "
    "to minutes), then the same pipeline as a single recording runs: select → draft narration → voice → fit → "
    "captions → export. Poll get_video_status every 15-30s: it reports stage \"stitching\" until the cut starts, "
    "then the usual stages. Game combat logs and quest panels are not carried across recordings yet — for a game "
    "film built on them, cut each recording by itself.";
constexpr std::string_view kProjects =
    "This recording already has saved project(s); they were left untouched (unless one of them was already open in "
    "the editor, this cut started from the raw recording) and the result is saved as a new project (see "
    "get_video_status.project). To build on the user's edits instead, pass the project path as source.";
constexpr std::string_view kNeedsKey =
    "Narration needs an AI API key (Settings ▸ AI, bring your own key). Ask the user to configure one, or call again "
    "with narration:false for a silent cut.";

void update_job(const std::function<void(VideoJob&)>& change) {
    std::lock_guard lock(g_job_mutex);
    if (g_job) change(*g_job);
}

bool same_file(std::string_view a, std::string_view b) { return media::path_key(a) == media::path_key(b); }

bool is_project(std::string_view path) { return ascii_lower(path).ends_with(".velkaro"); }

bool stat_ok(const std::string& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

std::string source_of(const Json& info) {
    if (info.is_object() && info.contains("sourcePath") && info.at("sourcePath").is_string())
        return info.at("sourcePath").get<std::string>();
    return {};
}

std::optional<std::string> editor_source(const VideoJobServices& s) {
    if (!s.project_info) return std::nullopt;
    auto info = s.project_info();
    if (!info) return std::nullopt;
    std::string src = source_of(*info);
    if (src.empty()) return std::nullopt;
    return src;
}

// The refusal of the open editor, or nothing when there is none or it may be taken over.
std::optional<std::string> editor_refusal(const VideoJobServices& s) {
    if (!s.editor_open || !s.editor_open()) return std::nullopt;
    auto info = s.project_info ? s.project_info() : std::nullopt;
    return explain_editor_in_use(info, info ? source_of(*info) : std::string());
}

bool hidden_now(const VideoJobServices& s) { return s.hidden_editor_active && s.hidden_editor_active(); }

// One accepted path of "sources", or the reason it is refused.
Result<std::string> check_source_element(const Json& element) {
    if (!element.is_string()) return fail_text("sources must contain only non-empty path strings.");
    const std::string path(trim_unicode_white(element.get_ref<const std::string&>()));
    if (path.empty()) return fail_text("sources must contain only non-empty path strings.");
    const std::string lower = ascii_lower(path);
    if (is_project(path)) {
        return fail("sources takes recordings, not projects: {}. Pass the recording file itself — a project's edits "
                    "cannot be carried into a joined video.",
                    path);
    }
    static constexpr std::array<std::string_view, 5> kVideo = {".mp4", ".mkv", ".avi", ".mov", ".webm"};
    const bool video = lower.size() >= 4 &&
                       std::any_of(kVideo.begin(), kVideo.end(), [&](std::string_view e) { return lower.ends_with(e); });
    if (!video) return fail("Not a video file: {}. sources takes .mp4 / .mkv / .mov / .avi / .webm recordings.", path);
    const auto cut = lower.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? lower : lower.substr(cut + 1);
    if (last.size() > 14 && last.starts_with("velkaro-stitch-")) {
        return fail("{} is itself a joined file. Pass the original recordings in sources, or pass this one alone as "
                    "source.",
                    path);
    }
    if (!stat_ok(path)) return fail("Source not found: {}. Use get_recent_recordings to list valid paths.", path);
    if (media::resolve_source_video(fs::path(path))) {
        const auto original = media::resolve_project_media_path(path);
        if (original.replaced) {
            return fail("{} is a finished video Velkaro exported (its zoom, captions and narration are baked into the "
                        "picture and cannot be turned off). Pass its recording instead: {}",
                        path, original.path);
        }
        return fail("{} is a finished video Velkaro exported and its original recording is gone; its zoom, captions "
                    "and narration are baked in. Pass recordings in sources.",
                    path);
    }
    return path;
}

Result<std::vector<std::string>> check_sources(const Json& args, const std::string& source) {
    std::vector<std::string> accepted;
    if (!args.is_object() || !args.contains("sources") || args.at("sources").is_null()) return accepted;
    const Json& list = args.at("sources");
    if (!list.is_array()) return fail_text("sources must be an array of recording paths, in the order they should play.");
    for (const auto& element : list) {
        auto path = check_source_element(element);
        if (!path) return std::unexpected(path.error());
        for (const auto& earlier : accepted) {
            if (same_file(earlier, *path)) return fail("{} is listed twice in sources.", *path);
        }
        accepted.push_back(std::move(*path));
    }
    if (accepted.size() > kMaxVideoSources) {
        return fail("Too many sources ({}): at most {} recordings per video.", accepted.size(), kMaxVideoSources);
    }
    if (!accepted.empty() && !source.empty()) {
        return fail_text("Pass either source (one recording) or sources (several), not both.");
    }
    return accepted;
}

bool present(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && !args.at(key).is_null();
}

Result<Json> start_multi_source(const VideoJobServices& s, const Json& args, const std::vector<std::string>& sources) {
    if (present(args, "range")) {
        return fail_text("range cannot be combined with sources (it is in the time of ONE recording). Pass a single "
                         "source with range, or let duration pick the moments.");
    }
    if (present(args, "duration")) {
        const Json& d = args.at("duration");
        if (!d.is_number() || d.get<double>() < 10 || d.get<double>() > 180)
            return fail_text("duration must be 10-180 seconds (omit for a full-length cut).");
    }
    const bool silent = args.contains("narration") && args.at("narration") == false;
    if (!silent && !(s.has_api_key && s.has_api_key())) return fail_text(std::string(kNeedsKey));
    if (auto refusal = editor_refusal(s)) {
        jlog().info("[MCP] create_video with several sources refused: {}", *refusal);
        return fail_text(trim_create_video_hint(*refusal));
    }
    if (s.clear_join_progress) s.clear_join_progress();
    {
        std::lock_guard lock(g_job_mutex);
        g_job = VideoJob{sources, std::nullopt, std::nullopt, std::chrono::steady_clock::now(), "stitching"};
    }
    jlog().info("[MCP] create_video with several sources: {} clips joined in the background", sources.size());
    const auto client = s.client ? s.client() : std::nullopt;
    const bool started = s.start_thread && s.start_thread([s, args, sources, client] {
        run_video_job(s, args, sources, client);
    });
    if (!started) {
        // A record left at "stitching" would refuse every later create_video.
        update_job([](VideoJob& job) {
            job.stage = "failed";
            job.error = "The joining job could not be started. See the Velkaro log, then retry.";
        });
        return fail_text("The joining job could not be started (the system refused a new thread). Retry in a moment.");
    }
    return Json{{"started", true}, {"stage", "stitching"}, {"sources", sources}, {"note", kJoining}};
}

// Opens the editor on `path` in the asked kind of window.
Result<void> open_editor_on(const VideoJobServices& s, const Json& args, const std::string& path) {
    auto hidden = parse_job_window_mode(args);
    if (!hidden) return std::unexpected(hidden.error());
    const bool editor = s.editor_open && s.editor_open();
    if (*hidden && (!editor || hidden_now(s))) {
        if (s.open_hidden_editor) s.open_hidden_editor(path);
    } else if (is_project(path)) {
        if (s.open_editor_project) s.open_editor_project(path);
    } else if (s.open_editor_video) {
        s.open_editor_video(path);
    }
    return {};
}

Result<Json> create_single(const VideoJobServices& s, const Json& args, const std::string& source) {
    std::optional<std::string> p;
    const std::string lower = ascii_lower(source);
    if (!source.empty() && lower != "current") {
        if (lower == "latest") {
            const Json latest = s.latest_recording ? s.latest_recording() : Json();
            if (!latest.is_object()) {
                return fail("No recordings found in {}. Record something first, or pass a path.",
                            s.recordings_dir ? s.recordings_dir().string() : std::string());
            }
            if (latest.contains("project") && latest.at("project").is_string()) p = latest.at("project").get<std::string>();
            else if (latest.contains("path") && latest.at("path").is_string()) p = latest.at("path").get<std::string>();
        } else {
            if (!stat_ok(source)) return fail("Source not found: {}. Use get_recent_recordings to list valid paths.", source);
            p = source;
        }
    }
    std::string expected;
    if (p) expected = is_project(*p) ? media::read_project_source_path(fs::path(*p)).value_or("") : *p;

    const auto info = s.project_info ? s.project_info() : std::nullopt;
    const std::string current = info ? source_of(*info) : std::string();
    const bool shown = !current.empty() && same_file(current, expected);
    if (!shown) {
        if (!p) {
            if (!s.editor_open || !s.editor_open()) {
                return fail_text("No editor is open and no source was given. Pass source:\"latest\" or a path from "
                                 "get_recent_recordings.");
            }
        } else {
            if (s.editor_open && s.editor_open()) {
                if (auto refusal = explain_editor_in_use(info, current)) {
                    jlog().info("[MCP] create_video keeps its source: {}", *refusal);
                    return fail_text(*refusal);
                }
            }
            if (auto opened = open_editor_on(s, args, *p); !opened) return std::unexpected(opened.error());
            const auto deadline = std::chrono::steady_clock::now() + s.editor_wait;
            for (;;) {
                std::this_thread::sleep_for(s.poll);
                const auto now_shown = editor_source(s);
                if (now_shown && (expected.empty() || same_file(*now_shown, expected))) break;
                if (std::chrono::steady_clock::now() > deadline) {
                    return fail("Opened the editor for {} but it did not finish loading within {}s. Retry create_video "
                                "without \"source\" once the editor shows the recording.",
                                *p, s.editor_wait.count());
                }
            }
        }
    }
    if (!s.forward) return fail_text("create_video is not available in this version of Velkaro.");
    auto reply = s.forward(args, s.client ? s.client() : std::nullopt, 20);
    if (!reply) return reply;
    if (reply->is_object() && p && !is_project(*p)) {
        const auto projects = find_saved_projects(fs::path(*p));
        if (!projects.empty()) {
            Json list = Json::array();
            for (const auto& project : projects) list.push_back(project.string());
            (*reply)["existingProjects"] = std::move(list);
            (*reply)["projectNote"] = kProjects;
        }
    }
    return reply;
}

std::string join_failure_reason(const std::string& e) {
    if (e.find("the join was stopped") != std::string::npos) return "it was cancelled from the Velkaro window";
    if (e.find("got stuck") != std::string::npos) {
        return "ffmpeg stopped making progress on one of the recordings and was stopped (the file may be damaged); "
               "check that each recording plays";
    }
    if (e.find("another join is running") != std::string::npos)
        return "Velkaro is already joining clips (the multi-clip wizard is running); retry when it is done";
    return e;
}

// Steps 4 and 5 of the job: the editor opened on the joined film, then the job handed to
// the page once it shows the film.
Result<void> hand_to_editor(const VideoJobServices& s, const Json& args, const std::string& joined,
                            const std::optional<std::string>& client) {
    {
        std::lock_guard lock(ui_editor_lock());
        if (auto refusal = editor_refusal(s)) return fail_text(trim_create_video_hint(*refusal));
        auto hidden = parse_job_window_mode(args);
        if (!hidden) return std::unexpected(hidden.error());
        const bool editor = s.editor_open && s.editor_open();
        if (*hidden && (!editor || hidden_now(s))) {
            if (s.open_hidden_editor) s.open_hidden_editor(joined);
        } else if (s.open_editor_video) {
            s.open_editor_video(joined);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + s.job_editor_wait;
    for (;;) {
        std::this_thread::sleep_for(s.poll);
        const auto shown = editor_source(s);
        if (shown && same_file(*shown, joined)) {
            std::lock_guard lock(ui_editor_lock());
            const auto again = editor_source(s);
            if (!again || !same_file(*again, joined))
                return fail_text("The editor was switched to another source before the cut could start.");
            if (!s.forward) return fail_text("The editor cannot take the job in this version of Velkaro.");
            auto reply = s.forward(args, client, 50);
            if (!reply) return std::unexpected(reply.error());
            return {};
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return fail("Opened the editor for the joined source but it did not finish loading within {}s.",
                        s.job_editor_wait.count());
        }
    }
}

}  // namespace

std::optional<VideoJob> video_job_snapshot() {
    std::lock_guard lock(g_job_mutex);
    return g_job;
}

void set_video_job(std::optional<VideoJob> job) {
    std::lock_guard lock(g_job_mutex);
    g_job = std::move(job);
}

void mark_video_job_handed_off() {
    update_job([](VideoJob& job) { job.stage = "handed_off"; });
}

void fail_stuck_video_job() {
    update_job([](VideoJob& job) {
        if (job.stage != "stitching" && job.stage != "opening") return;
        job.stage = "failed";
        job.error = std::string(kStuck);
    });
}

Result<bool> parse_job_window_mode(const Json& args) {
    if (!args.is_object() || !args.contains("window") || !args.at("window").is_string()) return true;
    const std::string mode = ascii_lower(trim_unicode_white(args.at("window").get_ref<const std::string&>()));
    if (mode.empty() || mode == "hidden" || mode == "auto") return true;
    if (mode == "visible") return false;
    return fail("Unknown window \"{}\" — use hidden / visible.", mode);
}

std::optional<std::string> explain_editor_in_use(const std::optional<Json>& info, std::string_view source) {
    if (!info) {
        return std::string(
            "The Velkaro editor window is open but did not answer, so Velkaro will not close it (it may be busy, or "
            "hold work the user has not saved). Ask the user to close the editor window, then retry — or call "
            "create_video without \"source\" to cut what is open.");
    }
    const std::string name = source.empty() ? std::string("another project") : fmt::format("\"{}\"", source);
    auto flag = [&](const char* key) {
        return info->is_object() && info->contains(key) && info->at(key).is_boolean() && info->at(key).get<bool>();
    };
    if (flag("busy")) {
        return fmt::format("The Velkaro editor is busy on {} (a cut, export or voicing is running). Velkaro will not "
                           "close it to open another source. Poll get_video_status and retry when it is done, or call "
                           "create_video without \"source\" to work on what is open.",
                           name);
    }
    if (flag("unsavedWork")) {
        return fmt::format("The Velkaro editor has {} open with changes the user has not saved. Velkaro will not close "
                           "it under them. Ask the user to save (Ctrl+S) or close that editor window, then retry — or "
                           "call create_video without \"source\" to cut what is open.",
                           name);
    }
    return std::nullopt;
}

std::string trim_create_video_hint(std::string_view text) {
    auto at = text.find(" — or call create_video without");
    if (at == std::string_view::npos) at = text.find(", or call create_video without");
    if (at == std::string_view::npos) return std::string(text);
    std::string_view kept = text.substr(0, at);
    while (!kept.empty() && kept.back() == '.') kept.remove_suffix(1);
    return std::string(kept) + ".";
}

VideoJobServices default_video_job_services() {
    VideoJobServices s;
    s.editor_open = default_dispatch_services().editor_open;
    s.project_info = [] { return get_editor_project_info(); };
    s.hidden_editor_active = [] {
        const auto shell = app::shell_services();
        return shell.hidden_editor_active && shell.hidden_editor_active();
    };
    s.open_hidden_editor = [](const std::string& path) {
        if (auto open = app::shell_services().open_hidden_editor) open(app::current_app(), path);
    };
    s.open_editor_project = [](const std::string& project) {
        if (auto open = app::shell_services().open_editor_project) open(app::current_app(), project);
    };
    s.open_editor_video = [](const std::string& video) {
        if (auto open = app::shell_services().open_editor_video) open(app::current_app(), video, 0);
    };
    s.has_api_key = [] {
        const auto app = app::current_app();
        if (!app.state) return false;
        const Json key = app.state->setting("apiKey");
        return key.is_string() && !trim_unicode_white(key.get_ref<const std::string&>()).empty();
    };
    s.forward = [](const Json& args, const std::optional<std::string>& client, int secs) {
        return prepare_create_video(default_video_request_services(), args, client, secs);
    };
    s.client = [] { return current_client(); };
    s.recordings_dir = [] { return get_recordings_dir(); };
    s.latest_recording = [] {
        const Json list = list_recent_recordings(get_recordings_dir(), 1);
        return list.is_array() && !list.empty() ? list.at(0) : Json();
    };
    s.join = [](const std::vector<std::string>& sources) -> Result<std::string> {
        if (auto reused = media::stitch_or_reuse(sources, "source")) return reused->output;
        auto joined = media::stitch_clips(sources, "source", {});
        if (!joined) return std::unexpected(joined.error());
        return joined->output;
    };
    s.clear_join_progress = [] { media::clear_stitch_job(); };
    s.start_thread = [](std::function<void()> body) {
        try {
            std::thread(std::move(body)).detach();
            return true;
        } catch (const std::system_error& e) {
            jlog().error("[MCP] create_video with several sources: the thread did not start {}", e.what());
            return false;
        }
    };
    return s;
}

Result<Json> create_video(const VideoJobServices& s, const Json& args) {
    std::lock_guard editor(ui_editor_lock());
    std::string source;
    if (args.is_object() && args.contains("source") && args.at("source").is_string())
        source = std::string(trim_unicode_white(args.at("source").get_ref<const std::string&>()));
    {
        std::lock_guard lock(g_job_mutex);
        if (g_job && (g_job->stage == "stitching" || g_job->stage == "opening")) {
            return fail_text("A multi-source video is still being joined (see get_video_status). Wait for it to reach "
                             "the cut, or for it to fail, before starting another.");
        }
    }
    if (auto mode = parse_job_window_mode(args); !mode) return std::unexpected(mode.error());
    auto sources = check_sources(args, source);
    if (!sources) return std::unexpected(sources.error());
    set_video_job(std::nullopt);
    if (sources->size() >= 2) return start_multi_source(s, args, *sources);
    if (sources->size() == 1) source = sources->front();
    return create_single(s, args, source);
}

void run_video_job(const VideoJobServices& s, const Json& args, const std::vector<std::string>& sources,
                   const std::optional<std::string>& client) {
    // Whatever way the thread ends, the record never stays at a running stage.
    struct StuckGuard {
        ~StuckGuard() { fail_stuck_video_job(); }
    } guard;
    try {
        Result<std::string> joined = fail_text("joining is not available");
        if (s.join) joined = s.join(sources);
        if (!joined) {
            jlog().warn("[MCP] create_video with several sources: joining failed {}", joined.error().message);
            const std::string reason = join_failure_reason(joined.error().message);
            update_job([&](VideoJob& job) {
                job.stage = "failed";
                job.error = fmt::format("Joining the recordings failed: {}", reason);
            });
            return;
        }
        const std::string film = *joined;
        update_job([&](VideoJob& job) {
            job.stage = "opening";
            job.stitched = film;
        });
        if (auto handed = hand_to_editor(s, args, film, client); !handed) {
            jlog().warn("[MCP] create_video with several sources: not handed to the editor {}", handed.error().message);
            update_job([&](VideoJob& job) {
                job.stage = "failed";
                job.error = fmt::format("{} The joined source is kept at {}: once this is sorted out, call create_video "
                                        "again (the same sources are not joined twice, or pass that path as source).",
                                        handed.error().message, film);
            });
            return;
        }
        jlog().info("[MCP] create_video with several sources: handed to the editor ({})", film);
        mark_video_job_handed_off();
    } catch (const std::exception& e) {
        jlog().error("[MCP] create_video with several sources: the job ended on a fault {}", e.what());
    }
}

}  // namespace velkaro::mcp
