// The command-line vocabulary, its parsers and the process-wide start state.
#include "app/start_args.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "config/path_rule.h"
#include "platform/paths.h"

namespace velkaro::app {
namespace {

struct StartState {
    std::mutex browser_mutex;
    std::optional<std::string> browser_args;
    std::mutex job_mutex;
    std::optional<HeadlessJob> headless_job;
    std::mutex manifest_mutex;
    std::optional<std::string> manifest;
};

StartState& start_state() {
    static StartState* s = new StartState();
    return *s;
}

std::string arg_after(const Args& args, std::optional<std::size_t> index) {
    if (!index || *index + 1 >= args.size()) return {};
    return args[*index + 1];
}

bool ends_with_velkaro(std::string_view s) {
    constexpr std::string_view ext = ".velkaro";
    if (s.size() < ext.size()) return false;
    auto tail = s.substr(s.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
    });
}

}  // namespace

std::atomic<bool> ONE_SHOT_MODE{false};

void set_browser_args(std::string args) {
    auto& s = start_state();
    std::lock_guard lock(s.browser_mutex);
    if (!s.browser_args) s.browser_args = std::move(args);
}

std::string browser_args() {
    auto& s = start_state();
    std::lock_guard lock(s.browser_mutex);
    return s.browser_args.value_or(std::string(DEFAULT_BROWSER_ARGS));
}

std::string browser_args_for(const Json& settings) {
    std::string args(DEFAULT_BROWSER_ARGS);
    if (settings.is_object()) {
        auto it = settings.find("disableGpu");
        if (it != settings.end() && it->is_boolean() && it->get<bool>()) args += " --disable-gpu";
    }
    return args;
}

std::optional<HeadlessJob> pending_headless_job() {
    auto& s = start_state();
    std::lock_guard lock(s.job_mutex);
    return s.headless_job;
}

void set_pending_headless_job(std::optional<HeadlessJob> job) {
    auto& s = start_state();
    std::lock_guard lock(s.job_mutex);
    s.headless_job = std::move(job);
}

std::optional<std::string> scene_eval_manifest() {
    auto& s = start_state();
    std::lock_guard lock(s.manifest_mutex);
    return s.manifest;
}

void set_scene_eval_manifest(std::optional<std::string> manifest) {
    auto& s = start_state();
    std::lock_guard lock(s.manifest_mutex);
    s.manifest = std::move(manifest);
}

std::optional<std::size_t> find_flag(const Args& args, std::string_view flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag) return i;
    }
    return std::nullopt;
}

bool has_flag(const Args& args, std::string_view flag) { return find_flag(args, flag).has_value(); }

bool parse_headless_export_args(const Args& args) {
    auto at = find_flag(args, "--headless-export");
    if (!at) return false;
    HeadlessJob job{arg_after(args, at), arg_after(args, find_flag(args, "--out")),
                    arg_after(args, find_flag(args, "--name"))};
    if (job.project.empty()) return false;
    // Named on the command line: the person's own choice, like a dialog's. The runner page
    // sends it back, so it carries the absolute form the path rule takes.
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(job.project, ec); !ec) job.project = absolute.lexically_normal().string();
    config::remember_chosen_file(job.project);
    // So is the place the export is to be written to (the runner exports into its folder
    // under its name).
    if (!job.out.empty()) {
        if (auto out = std::filesystem::absolute(job.out, ec); !ec) {
            config::remember_chosen_file(out.lexically_normal());
            config::remember_chosen_folder(out.lexically_normal().parent_path());
        }
    }
    set_pending_headless_job(std::move(job));
    return true;
}

std::optional<std::string> find_project_arg(const Args& args) {
    if (has_flag(args, "--headless-export")) return std::nullopt;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a.starts_with("--")) continue;
        std::error_code ec;
        if (ends_with_velkaro(a) && std::filesystem::exists(a, ec)) {
            config::remember_chosen_file(std::filesystem::absolute(a, ec));
            return a;
        }
    }
    return std::nullopt;
}

std::optional<OpenEditorRequest> parse_open_editor_args(const Args& args) {
    auto at = find_flag(args, "--open-editor");
    if (!at || *at + 1 >= args.size()) return std::nullopt;
    OpenEditorRequest req{args[*at + 1], 0};
    std::error_code ec;
    config::remember_chosen_file(std::filesystem::absolute(req.video, ec));
    if (auto off = find_flag(args, "--offset"); off && *off + 1 < args.size()) {
        req.offset_ms = parse_offset_arg(args[*off + 1]);
    }
    return req;
}

std::uint32_t parse_pid_arg(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return 0;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::int64_t parse_offset_arg(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return 0;
    // Parse the magnitude with its sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

std::optional<WatchdogRequest> parse_watchdog_args(const Args& args) {
    for (auto [flag, kind] : {std::pair{"--cursor-watchdog", WatchdogRequest::Kind::Cursor},
                              std::pair{"--icons-watchdog", WatchdogRequest::Kind::Icons}}) {
        auto at = find_flag(args, flag);
        if (!at) continue;
        WatchdogRequest req{kind, 0, {}};
        if (*at + 1 < args.size()) req.parent_pid = parse_pid_arg(args[*at + 1]);
        if (*at + 2 < args.size()) req.marker = args[*at + 2];
        return req;
    }
    return std::nullopt;
}

namespace {

struct Switch {
    std::string_view name;
    int values;  // how many arguments after it belong to it
};

constexpr std::array<Switch, 15> kSwitches = {{
    {"--help", 0},         {"-h", 0},           {"--version", 0},      {"--mcp-stdio", 0},
    {"--cursor-watchdog", 2}, {"--icons-watchdog", 2}, {"--headless-export", 1}, {"--out", 1},
    {"--name", 1},         {"--scene-eval", 1}, {"--open-editor", 1},  {"--offset", 1},
    {"--record-toggle", 0}, {"--demo-state", 1}, {"--", 0},
}};

}  // namespace

namespace {

// An existing project whose name begins with a single "-" is the project to open, as the
// start-up opens it, not an option.
bool names_a_project(const std::string& a) {
    std::error_code ec;
    return !a.starts_with("--") && ends_with_velkaro(a) && std::filesystem::exists(a, ec);
}

}  // namespace

CommandLineCheck check_command_line(const Args& args) {
    CommandLineCheck check;
    bool help = false, version = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto known = std::find_if(kSwitches.begin(), kSwitches.end(), [&](const Switch& s) { return s.name == a; });
        if (known != kSwitches.end()) {
            if (a == "--help" || a == "-h") help = true;
            if (a == "--version") version = true;
            if (a == "--") break;  // what follows are paths, whatever they begin with
            i += static_cast<std::size_t>(known->values);
            continue;
        }
        if (a.size() > 1 && a.front() == '-' && check.option.empty() && !names_a_project(a)) check.option = a;
    }
    if (help) check.answer = CommandLineCheck::Answer::Help;
    else if (version) check.answer = CommandLineCheck::Answer::Version;
    else if (!check.option.empty()) check.answer = CommandLineCheck::Answer::Unknown;
    return check;
}

std::string usage_text() {
    return "Usage: velkaro [option...] [project.velkaro]\n"
           "\n"
           "Screen recorder and video editor. Without options the desktop application starts\n"
           "(one instance per user: a later launch hands its arguments to the running one).\n"
           "\n"
           "Start modes:\n"
           "  project.velkaro                 open this project at start\n"
           "  --headless-export PROJECT [--out PATH] [--name NAME]\n"
           "                                  export one project without windows, then exit\n"
           "  --scene-eval MANIFEST           open the scene-evaluation window for a manifest, then exit\n"
           "  --mcp-stdio                     MCP bridge on standard input and output (for AI clients)\n"
           "  --cursor-watchdog PID MARKER    restore the system cursors when process PID ends\n"
           "  --icons-watchdog PID MARKER     show the desktop icons again when process PID ends\n"
           "\n"
           "Handed to the running instance:\n"
           "  --open-editor VIDEO [--offset MS]  open the editor on a video\n"
           "  --record-toggle                 start or stop recording\n"
           "  --demo-state page=...|scheme=...  drive the pages for a demonstration\n"
           "\n"
           "  -h, --help                      show this text and exit\n"
           "  --version                       show the version and exit\n"
           "\n"
           "Environment:\n"
           "  VELKARO_SHELL=headless|gtk      the shell to run with (default: gtk when a display is\n"
           "                                  present, else headless)\n"
           "  VELKARO_TEST_AUTOMATION=1       let tests run scripts in the pages (test_eval_page)\n";
}

std::filesystem::path get_app_data_dir() {
    auto dir = platform::app_data_dir();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

void make_data_dir_private(const std::filesystem::path& dir) {
    if (dir.empty() || dir == ".") return;
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    (void)::mkdir(dir.c_str(), 0700);
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::chmod(dir.c_str(), st.st_mode & 07700);
}

std::string now_unix_ms_string() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(ms < 0 ? 0 : ms);
}

}  // namespace velkaro::app
