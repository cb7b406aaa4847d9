// The headless export runner and the scene-evaluation window, their options, jobs and
// commands.
#include "app/headless_runner.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "app/shutdown.h"
#include "app/start_args.h"
#include "kernel/commands.h"
#include "util/log.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::app {
namespace {

auto headless_log() { return log_for("app"); }

void give_up_after(AppHandle app, std::uint64_t seq, std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    if (HEADLESS_RUNNER_SEQ.load() != seq || HEADLESS_JOB_ASKED_SEQ.load() >= seq) return;
    headless_log()->error(
        "[Headless] runner page never asked for its job within 30 s — destroying the blank runner "
        "(development build? is the page server on port 5173 running?)");
    set_pending_headless_job(std::nullopt);
    if (app.shell && app.shell->window("headless-export")) (void)app.shell->destroy_window("headless-export");
    if (ONE_SHOT_MODE.load()) request_app_exit(app, 1);
}

}  // namespace

std::atomic<std::uint64_t> HEADLESS_RUNNER_SEQ{0};
std::atomic<std::uint64_t> HEADLESS_JOB_ASKED_SEQ{0};

platform::WindowOptions headless_runner_window_options() {
    auto o = platform::window_options("headless-export", "headless.html", "Velkaro Headless Export", 480, 240);
    o.visible = false;
    o.focus = false;
    return o;
}

platform::WindowOptions scene_eval_window_options() {
    auto o = platform::window_options("scene-eval", "scene-eval.html", "Velkaro Scene Eval", 640, 480);
    o.center = true;
    return o;
}

void start_headless_runner(AppHandle app, std::chrono::milliseconds give_up) {
    const std::uint64_t seq = ++HEADLESS_RUNNER_SEQ;
    std::thread([app, seq, give_up] {
        if (!app.shell) return;
        if (app.shell->window("headless-export")) {
            (void)app.shell->destroy_window("headless-export");
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
        }
        if (auto built = app.shell->create_window(headless_runner_window_options()); !built) {
            headless_log()->error("[Headless] runner window failed: {}", built.error().message);
            if (HEADLESS_RUNNER_SEQ.load() == seq && ONE_SHOT_MODE.load()) request_app_exit(app, 1);
        } else {
            headless_log()->info("[Headless] runner window created for auto-export (headless.html, hidden)");
            // The page's time runs from when its window exists: a timer started before a
            // slow creation could give up first, and the window made after it would stay.
            std::thread(give_up_after, app, seq, give_up).detach();
        }
    }).detach();
}

void open_scene_eval_window(AppHandle app) {
    std::thread([app] {
        if (!app.shell) return;
        if (auto built = app.shell->create_window(scene_eval_window_options()); !built) {
            headless_log()->error("[SceneEval] window failed: {}", built.error().message);
        } else {
            headless_log()->info("[SceneEval] window created");
        }
    }).detach();
}

Json read_headless_job() {
    HEADLESS_JOB_ASKED_SEQ.store(HEADLESS_RUNNER_SEQ.load());
    auto job = pending_headless_job();
    if (!job) return nullptr;
    Json reply = Json::object();
    reply["project"] = job->project;
    reply["out"] = job->out;
    reply["name"] = job->name;
    return reply;
}

Json read_scene_eval_manifest() {
    auto path = scene_eval_manifest();
    if (!path) return nullptr;
    std::string text;
    std::string problem;
    if (auto read = read_regular_file(*path, 64u << 20, "scene manifest"); !read) {
        problem = "cannot open the file";
    } else {
        text = std::move(*read);
        if (!is_valid_utf8(text)) problem = "stream did not contain valid UTF-8";
    }
    if (!problem.empty()) {
        headless_log()->error("[SceneEval] manifest read failed {}: {}", *path, problem);
        return nullptr;
    }
    return text;
}

void register_headless_commands() {
    (void)register_command({"get_headless_job", CommandKind::Sync,
                            [](const CommandContext&, const Json&) -> Result<Json> { return read_headless_job(); }});
    (void)register_command({"get_scene_eval_job", CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                return read_scene_eval_manifest();
                            }});
}

}  // namespace velkaro::app
