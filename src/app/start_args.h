// The command-line vocabulary and the process-wide start state. The parsers are used at
// start and again for arguments forwarded by a second launch.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velkaro::app {

using Args = std::vector<std::string>;  // the program path first

// The extra browser arguments of every web view.
inline constexpr std::string_view DEFAULT_BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// Written at most once (a second write is ignored); readers get DEFAULT_BROWSER_ARGS
// until then.
void set_browser_args(std::string args);
std::string browser_args();
// DEFAULT_BROWSER_ARGS, plus " --disable-gpu" when the document's `disableGpu` is the
// boolean true.
std::string browser_args_for(const Json& settings);

// True when this process runs for one headless export or one scene evaluation.
extern std::atomic<bool> ONE_SHOT_MODE;

struct HeadlessJob {
    std::string project;
    std::string out;
    std::string name;
    bool operator==(const HeadlessJob&) const = default;
};
std::optional<HeadlessJob> pending_headless_job();
void set_pending_headless_job(std::optional<HeadlessJob> job);

std::optional<std::string> scene_eval_manifest();
void set_scene_eval_manifest(std::optional<std::string> manifest);

// True when "--headless-export" is followed by a project path; then replaces the
// pending job with {project, out, name} ("--out"/"--name" anywhere, empty when absent).
bool parse_headless_export_args(const Args& args);

// The first argument after the program path that does not begin with "--", ends in
// ".velkaro" (any case) and exists; nothing when "--headless-export" is present.
std::optional<std::string> find_project_arg(const Args& args);

struct OpenEditorRequest {
    std::string video;
    std::int64_t offset_ms = 0;
    bool operator==(const OpenEditorRequest&) const = default;
};
// "--open-editor" with a following video path, and "--offset" (signed decimal with an
// optional sign; anything unparsable gives 0).
std::optional<OpenEditorRequest> parse_open_editor_args(const Args& args);

// A watchdog request: "--cursor-watchdog" or "--icons-watchdog" with pid and marker.
struct WatchdogRequest {
    enum class Kind { Cursor, Icons } kind;
    std::uint32_t parent_pid = 0;
    std::string marker;
};
std::optional<WatchdogRequest> parse_watchdog_args(const Args& args);

// Unsigned 32-bit decimal with an optional leading "+"; anything else gives 0.
std::uint32_t parse_pid_arg(std::string_view text);
// Signed 64-bit decimal with an optional sign; anything else (or overflow) gives 0.
std::int64_t parse_offset_arg(std::string_view text);

// The index of the first argument equal to `flag`.
std::optional<std::size_t> find_flag(const Args& args, std::string_view flag);
bool has_flag(const Args& args, std::string_view flag);

// What the command line asks before anything starts: run a start mode, print the usage
// text or the version, or refuse an option this program does not know (exit code 2).
struct CommandLineCheck {
    enum class Answer { Run, Help, Version, Unknown } answer = Answer::Run;
    std::string option;  // the first unknown option
};
// Switches are whole arguments; the values that follow a switch (a pid, a path, an
// offset such as "-1500") are never taken for options. An argument that does not begin
// with "-" (a project path) is no option either.
CommandLineCheck check_command_line(const Args& args);
// The usage text: the start modes and the environment variables the program reads.
std::string usage_text();

// The application data folder (XDG data home + "Velkaro"); "." when unknown.
std::filesystem::path get_app_data_dir();

// Makes the data folder when it is missing and keeps it its owner's alone (mode 0700, also
// when an earlier run left it open): it holds the settings, the log that names the
// person's recordings, and the keys of cloud services.
void make_data_dir_private(const std::filesystem::path& dir);

// Wall-clock milliseconds since 1970 as decimal text; "0" before 1970.
std::string now_unix_ms_string();

}  // namespace velkaro::app
