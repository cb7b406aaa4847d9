// The memory watch: every 3 s, the resident memory of the web-view processes that belong
// to this program (its descendants in the process tree), with a summary now and then, a
// warning and "mem-jump" on sudden growth, and "memory-pressure" for the editor when the
// largest renderer grows past 4096 MB.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kernel/app.h"

namespace velkaro::app {

struct MemSample {
    struct Process {
        pid_t pid = 0;
        std::uint64_t mb = 0;
    };
    std::vector<Process> processes;
    std::uint64_t total_mb = 0;
    std::uint64_t max_mb = 0;
};

// What one sample leads to.
struct MemVerdict {
    bool summary = false;
    std::optional<std::uint64_t> jump_mb;     // growth that made it a jump
    bool pressure = false;                    // tell the editor to suggest save + reload
};

// The watch's state between samples and its rules.
class MemWatchState {
public:
    MemVerdict observe(const MemSample& sample);
    bool armed() const { return armed_; }

private:
    bool has_prev_ = false;  // the first sample is the baseline, never a jump
    std::uint64_t prev_max_ = 0;
    std::uint64_t prev_total_ = 0;
    int counter_ = 0;
    bool armed_ = true;
    std::uint64_t last_warned_ = 0;
};

// Which processes count as web-view processes (by their short name, /proc/<pid>/comm).
using WebViewProcessTest = std::function<bool(std::string_view comm)>;
bool is_webview_process_name(std::string_view comm);

// The program's web-view processes below `root` (parent chain of at most 12 steps) as
// the process file system at `proc` shows them; nothing when none belongs.
std::optional<MemSample> sample_webview_memory(pid_t root, const WebViewProcessTest& is_webview,
                                               const std::filesystem::path& proc = "/proc");

// A process's role from its command line: the word after "--type=", "?" when none,
// otherwise from the web-view program's name, "browser" for anything else.
std::string process_type(std::string_view comm, std::string_view cmdline);

// Logs "[MemWatch] process types: ..." for the given processes.
void process_type_snapshot(const std::vector<pid_t>& pids, const std::filesystem::path& proc = "/proc");

// Starts the watch thread (once).
void start_memory_watch(AppHandle app, std::chrono::milliseconds interval = std::chrono::seconds(3),
                        WebViewProcessTest is_webview = is_webview_process_name);

}  // namespace velkaro::app
