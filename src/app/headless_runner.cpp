// The headless export runner and the scene-evaluation window, their options, jobs and
// commands.
#include "app/headless_runner.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/headless_request.h"
#include "app/project_files.h"
#include "app/shutdown.h"
#include "app/start_args.h"
#include "camera/export_inputs.h"
#include "export/workflow/export_commands.h"
#include "export_options/export_request.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "util/log.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::app {
namespace {

namespace fs = std::filesystem;

auto headless_log() { return log_for("app"); }

// The runner's threads reach the shell only through this gate. stop_headless_runner moves
// the generation on before the shell goes away: a thread of an earlier generation then
// leaves the shell alone, and one that is using it is waited for.
struct ShellGate {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t generation = 0;
    int using_shell = 0;
};
// Never destroyed: a thread let go at exit must not meet a destroyed gate.
ShellGate& shell_gate() {
    static ShellGate& gate = *new ShellGate;
    return gate;
}

std::uint64_t runner_generation() {
    auto& g = shell_gate();
    std::lock_guard lock(g.mu);
    return g.generation;
}

// Runs `use` unless the runner was stopped since `generation`; whether it ran.
template <typename Use>
bool with_shell(std::uint64_t generation, Use&& use) {
    auto& g = shell_gate();
    {
        std::lock_guard lock(g.mu);
        if (g.generation != generation) return false;
        ++g.using_shell;
    }
    struct Done {
        ShellGate& g;
        ~Done() {
            {
                std::lock_guard lock(g.mu);
                --g.using_shell;
            }
            g.cv.notify_all();
        }
    } done{g};
    use();
    return true;
}

// Waits `wait`, or less when the runner is stopped meanwhile; whether it was not stopped.
bool wait_unless_stopped(std::uint64_t generation, std::chrono::milliseconds wait) {
    auto& g = shell_gate();
    std::unique_lock lock(g.mu);
    return !g.cv.wait_for(lock, wait, [&] { return g.generation != generation; });
}

// The runner whose job is going: its number, the launch waiting for it, whether it ended.
struct RunnerJob {
    std::mutex mu;
    std::uint64_t seq = 0;
    bool ended = true;
    int code = 1;
    std::shared_ptr<platform::LaunchAnswer> answer;
};

RunnerJob& runner_job() {
    static auto* job = new RunnerJob();
    return *job;
}

constexpr auto kAliveEvery = std::chrono::seconds(5);

int finish_job(std::uint64_t seq, HeadlessOutcome outcome) {
    auto& r = runner_job();
    std::shared_ptr<platform::LaunchAnswer> answer;
    int code = 1;
    std::string text;
    {
        std::lock_guard lock(r.mu);
        if (r.seq != seq || r.ended) return r.code;
        r.ended = true;
        if (outcome.error.empty()) {
            std::error_code ec;
            const bool there = !outcome.film.empty() && fs::is_regular_file(outcome.film, ec) && fs::file_size(outcome.film, ec) > 0 && !ec;
            if (there) {
                code = 0;
                text = outcome.film;
            } else {
                text = outcome.film.empty() ? "The export ended without naming its film"
                                            : "The export said it wrote " + outcome.film + ", but there is no film there";
            }
        } else {
            text = outcome.error;
        }
        r.code = code;
        answer = std::move(r.answer);
    }
    set_pending_headless_job(std::nullopt);
    if (code == 0) {
        headless_log()->info("[Headless] exported: {}", text);
    } else {
        headless_log()->error("[Headless] export failed: {}", text);
    }
    // A one-shot process says it on its own console as a waiting launch does.
    if (ONE_SHOT_MODE.load() && !answer) {
        if (code == 0) std::fprintf(stdout, "%s\n", text.c_str());
        else std::fprintf(stderr, "velkaro: %s\n", text.c_str());
        std::fflush(nullptr);
    }
    if (answer) answer->finish(code, text);
    return code;
}

void give_up_after(AppHandle app, std::uint64_t seq, std::chrono::milliseconds wait, std::uint64_t generation) {
    if (!wait_unless_stopped(generation, wait)) return;
    if (HEADLESS_RUNNER_SEQ.load() != seq || HEADLESS_JOB_ASKED_SEQ.load() >= seq) return;
    headless_log()->error(
        "[Headless] runner page never asked for its job within 30 s — destroying the blank runner "
        "(development build? is the page server on port 5173 running?)");
    const int code = finish_job(seq, {"", "The export runner's page did not start, so nothing was exported"});
    set_pending_headless_job(std::nullopt);
    with_shell(generation, [&] {
        if (app.shell && app.shell->window("headless-export")) (void)app.shell->destroy_window("headless-export");
        if (ONE_SHOT_MODE.load()) request_app_exit(app, code == 0 ? 1 : code);
    });
}

// The job's project read and what its export sends; what was left out of it is logged and,
// on a one-shot run's own console, said.
Result<HeadlessPlan> plan_job(const HeadlessJob& job) {
    auto text = read_project_file(job.project);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_json(*text);  // not an input log: the project file
    if (!doc || !doc->is_object()) return fail("The project {} is not a project file", job.project);
    auto plan = plan_headless_export(job.project, *doc, job.out);
    if (!plan) return plan;
    for (const auto& note : plan->notes) {
        headless_log()->warn("[Headless] {}", note);
        if (ONE_SHOT_MODE.load()) std::fprintf(stderr, "velkaro: warning: %s\n", note.c_str());
    }
    return plan;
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

HeadlessOutcome run_headless_job(const HeadlessJob& job) {
    auto plan = plan_job(job);
    if (!plan) return {"", plan.error().text()};
    set_pending_zoom(PendingZoom{plan->video, exporting::input_log_for(plan->video), false, 0});
    auto read = export_options::read_export_request(plan->request);
    if (!read) return {"", "The project's export does not read: " + read.error().text()};

    auto ended = std::make_shared<std::promise<HeadlessOutcome>>();
    auto result = ended->get_future();
    auto started = exporting::run_zoom_export(std::move(*read), [ended](const std::string& event, const Json& payload) {
        std::string said = payload.is_string() ? payload.get<std::string>() : payload.dump();
        if (event == "export-completed") ended->set_value({said, ""});
        else ended->set_value({"", said.empty() ? std::string("the export failed") : said});
    });
    if (!started.success) return {"", started.error.value_or("the export did not start")};
    return result.get();
}

int finish_headless_job(HeadlessOutcome outcome) { return finish_job(HEADLESS_RUNNER_SEQ.load(), std::move(outcome)); }

bool headless_job_running() {
    auto& r = runner_job();
    std::lock_guard lock(r.mu);
    return !r.ended;
}

void start_headless_runner(AppHandle app, std::chrono::milliseconds give_up, std::shared_ptr<platform::LaunchAnswer> answer) {
    std::uint64_t seq = 0;
    std::shared_ptr<platform::LaunchAnswer> replaced;
    {
        auto& r = runner_job();
        std::lock_guard lock(r.mu);
        seq = ++HEADLESS_RUNNER_SEQ;
        if (!r.ended) replaced = std::move(r.answer);
        r.seq = seq;
        r.ended = false;
        r.code = 1;
        r.answer = answer;
    }
    if (replaced) replaced->finish(1, "A later export request replaced this one");
    if (answer) {
        // Signs of life for the launch while the job goes on.
        std::thread([answer] {
            while (!answer->finished()) {
                std::this_thread::sleep_for(kAliveEvery);
                answer->alive();
            }
        }).detach();
    }
    const std::uint64_t generation = runner_generation();
    if (app.shell && !app.shell->hosts_web_views()) {
        // No page can load here: the runner performs the job itself.
        std::thread([app, seq, generation] {
            auto job = pending_headless_job();
            HeadlessOutcome outcome = job ? run_headless_job(*job) : HeadlessOutcome{"", "There is no export job"};
            const int code = finish_job(seq, std::move(outcome));
            if (ONE_SHOT_MODE.load() && HEADLESS_RUNNER_SEQ.load() == seq && app.shell)
                with_shell(generation, [&] { app.shell->post_to_ui([app, code] { request_app_exit(app, code); }); });
        }).detach();
        return;
    }
    std::thread([app, seq, give_up, generation] {
        if (!app.shell) return;
        bool replaced_window = false;
        if (!with_shell(generation, [&] {
                if (app.shell->window("headless-export")) {
                    (void)app.shell->destroy_window("headless-export");
                    replaced_window = true;
                }
            }))
            return;
        if (replaced_window && !wait_unless_stopped(generation, std::chrono::milliseconds(450))) return;
        with_shell(generation, [&] {
            if (auto built = app.shell->create_window(headless_runner_window_options()); !built) {
                headless_log()->error("[Headless] runner window failed: {}", built.error().message);
                if (HEADLESS_RUNNER_SEQ.load() == seq && ONE_SHOT_MODE.load()) request_app_exit(app, 1);
            } else {
                headless_log()->info("[Headless] runner window created for auto-export (headless.html, hidden)");
                // The page's time runs from when its window exists: a timer started before a
                // slow creation could give up first, and the window made after it would stay.
                std::thread(give_up_after, app, seq, give_up, generation).detach();
            }
        });
    }).detach();
}

void stop_headless_runner() {
    auto& g = shell_gate();
    std::unique_lock lock(g.mu);
    ++g.generation;
    g.cv.notify_all();
    // A thread in the middle of a window call finishes it first (bounded: at exit the UI
    // loop that call may wait for could be gone).
    g.cv.wait_for(lock, std::chrono::seconds(2), [&] { return g.using_shell == 0; });
}

void open_scene_eval_window(AppHandle app) {
    const std::uint64_t generation = runner_generation();
    std::thread([app, generation] {
        if (!app.shell) return;
        with_shell(generation, [&] {
            if (auto built = app.shell->create_window(scene_eval_window_options()); !built) {
                headless_log()->error("[SceneEval] window failed: {}", built.error().message);
            } else {
                headless_log()->info("[SceneEval] window created");
            }
        });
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
    if (auto plan = plan_job(*job); !plan) {
        reply["error"] = plan.error().text();
    } else {
        reply["video"] = plan->video;
        reply["request"] = std::move(plan->request);
    }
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
    (void)register_command({cmd::get_headless_job, CommandKind::Sync,
                            [](const CommandContext&, const Json&) -> Result<Json> { return read_headless_job(); }});
    (void)register_command({cmd::get_scene_eval_job, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                return read_scene_eval_manifest();
                            }});
}

}  // namespace velkaro::app
