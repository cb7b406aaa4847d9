// The memory watch over the web-view processes: samples, summaries and the jump warnings.
#include "app/memory_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "app/editor_windows.h"
#include "kernel/events.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

auto mem_log() { return log_for("mem_watch"); }

constexpr std::uint64_t kJumpMb = 500;
constexpr int kSummaryEvery = 10;
constexpr std::uint64_t kWarnMb = 4096;
constexpr std::uint64_t kRepeatMb = 2048;
constexpr std::uint64_t kRearmMb = 3072;
constexpr int kParentChainLimit = 12;

constexpr std::size_t kProcFileMaxBytes = 64 * 1024;

// A /proc file's text, empty when it cannot be read. A process may end between the open
// and the read (the read then fails with ESRCH): that is an answer here, never an
// exception (a stream's buffer throws on a failed read).
std::string read_small(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    while (out.size() < kProcFileMaxBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<pid_t> parse_pid(std::string_view s) {
    pid_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The parent id from /proc/<pid>/stat ("pid (comm) state ppid ..."; comm may hold ") ").
std::optional<pid_t> parent_of(const fs::path& proc_dir) {
    const auto stat = read_small(proc_dir / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest(stat);
    rest.remove_prefix(close + 1);
    // " S 1234 ..."
    auto skip = [&] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        auto sp = rest.find(' ');
        std::string_view word = rest.substr(0, sp);
        rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
        return word;
    };
    skip();  // state
    return parse_pid(skip());
}

std::optional<std::uint64_t> resident_bytes(const fs::path& proc_dir) {
    const auto statm = read_small(proc_dir / "statm");
    const auto sp = statm.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    const auto end = statm.find_first_of(" \n", sp + 1);
    std::uint64_t pages = 0;
    const auto field = std::string_view(statm).substr(sp + 1, end - sp - 1);
    auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), pages);
    if (ec != std::errc()) return std::nullopt;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string trim_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

MemVerdict MemWatchState::observe(const MemSample& s) {
    MemVerdict v;
    // Growth is measured from a sample: the first one only sets where it starts (against
    // zero every start would warn of a jump).
    const bool jump = has_prev_ && (s.total_mb > prev_total_ + kJumpMb || s.max_mb > prev_max_ + kJumpMb);
    has_prev_ = true;
    ++counter_;
    if (counter_ >= kSummaryEvery || jump) {
        counter_ = 0;
        v.summary = true;
    }
    if (jump) {
        const std::uint64_t total_growth = s.total_mb > prev_total_ ? s.total_mb - prev_total_ : 0;
        const std::uint64_t max_growth = s.max_mb > prev_max_ ? s.max_mb - prev_max_ : 0;
        v.jump_mb = std::max(total_growth, max_growth);
    }
    prev_max_ = s.max_mb;
    prev_total_ = s.total_mb;
    if (s.max_mb > kWarnMb && (armed_ || s.max_mb > last_warned_ + kRepeatMb)) {
        v.pressure = true;
        armed_ = false;
        last_warned_ = s.max_mb;
    } else if (s.max_mb < kRearmMb) {
        armed_ = true;
        last_warned_ = 0;
    }
    return v;
}

bool is_webview_process_name(std::string_view comm) { return comm.starts_with("WebKit"); }

std::optional<MemSample> sample_webview_memory(pid_t root, const WebViewProcessTest& is_webview, const fs::path& proc) {
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = parse_pid(it->path().filename().string());
        if (!pid) continue;
        const auto parent = parent_of(it->path());
        if (!parent) continue;
        parents[*pid] = *parent;
        if (is_webview(trim_newline(read_small(it->path() / "comm")))) candidates.push_back(*pid);
    }
    MemSample sample;
    std::uint64_t total_bytes = 0, max_bytes = 0;
    for (pid_t pid : candidates) {
        pid_t at = pid;
        bool belongs = false;
        for (int step = 0; step < kParentChainLimit; ++step) {
            auto p = parents.find(at);
            if (p == parents.end() || p->second == 0 || p->second == at) break;
            if (p->second == root) {
                belongs = true;
                break;
            }
            at = p->second;
        }
        if (!belongs) continue;
        const auto bytes = resident_bytes(proc / std::to_string(pid));
        if (!bytes) continue;
        total_bytes += *bytes;
        max_bytes = std::max(max_bytes, *bytes);
        sample.processes.push_back({pid, *bytes / (1024 * 1024)});
    }
    if (sample.processes.empty()) return std::nullopt;
    sample.total_mb = total_bytes / (1024 * 1024);
    sample.max_mb = max_bytes / (1024 * 1024);
    return sample;
}

std::string process_type(std::string_view comm, std::string_view cmdline) {
    if (const auto at = cmdline.find("--type="); at != std::string_view::npos) {
        std::string_view rest = cmdline.substr(at + 7);
        const auto begin = rest.find_first_not_of(" \t\r\n\v\f");
        if (begin == std::string_view::npos) return "?";
        rest.remove_prefix(begin);
        return std::string(rest.substr(0, rest.find_first_of(" \t\r\n\v\f")));
    }
    // WebKit's helper processes are told apart by their program.
    if (comm.starts_with("WebKitWebProces")) return "renderer";
    if (comm.starts_with("WebKitNetworkPr")) return "network";
    if (comm.starts_with("WebKitGPUProces")) return "gpu";
    return "browser";
}

void process_type_snapshot(const std::vector<pid_t>& pids, const fs::path& proc) {
    std::vector<std::string> parts;
    for (pid_t pid : pids) {
        const auto dir = proc / std::to_string(pid);
        std::string cmdline = read_small(dir / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        parts.push_back(fmt::format("{}={}", pid, process_type(trim_newline(read_small(dir / "comm")),
                                                                decode_utf8_lossy(cmdline))));
    }
    std::sort(parts.begin(), parts.end());
    mem_log()->warn("[MemWatch] process types: {}", fmt::join(parts, " "));
}

// One sample every `interval` until the program ends.
static void watch_memory(AppHandle app, std::chrono::milliseconds interval, long long seconds, pid_t self,
                         const WebViewProcessTest& is_webview) {
    MemWatchState state;
    for (;;) {
        std::this_thread::sleep_for(interval);
        const auto sample = sample_webview_memory(self, is_webview);
        if (!sample) {
            mem_log()->warn("[MemWatch] found no WebView2 process belonging to pid={} — the guard is blind this round "
                            "(here it looks for the WebKitGTK web processes)",
                            self);
            continue;
        }
        const auto verdict = state.observe(*sample);
        if (verdict.summary)
            mem_log()->info("[MemWatch] n={} max={}MB total={}MB", sample->processes.size(), sample->max_mb,
                            sample->total_mb);
        const bool editor_open = app.shell && app.shell->window(std::string(kEditorLabel)).has_value();
        if (verdict.jump_mb) {
            std::vector<std::string> parts;
            std::vector<pid_t> pids;
            for (const auto& p : sample->processes) {
                parts.push_back(fmt::format("{}={}MB", p.pid, p.mb));
                pids.push_back(p.pid);
            }
            std::sort(parts.begin(), parts.end());
            mem_log()->warn("[MemWatch] JUMP +{}MB in {}s — per-process: {}", *verdict.jump_mb, seconds,
                            fmt::join(parts, " "));
            std::thread([pids = std::move(pids)] { guard_thread("MemWatch", [&] { process_type_snapshot(pids); }); }).detach();
            if (editor_open) (void)emit_event(*app.shell, "mem-jump", Json{{"maxMb", sample->max_mb}});
        }
        if (verdict.pressure) {
            mem_log()->warn("[MemWatch] renderer working set {}MB > {}MB — telling the editor to suggest save+reload",
                            sample->max_mb, kWarnMb);
            if (editor_open) (void)emit_event(*app.shell, "memory-pressure", Json{{"maxMb", sample->max_mb}});
        }
    }
}

void start_memory_watch(AppHandle app, std::chrono::milliseconds interval, WebViewProcessTest is_webview) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
    const pid_t self = ::getpid();
    mem_log()->info("[MemWatch] armed — sampling every {}s, warn above {}MB, re-arm below {}MB (pid={})", seconds,
                    kWarnMb, kRearmMb, self);
    std::thread([app, interval, seconds, self, is_webview = std::move(is_webview)] {
        // A failure inside the watch ends the watch, never the program.
        guard_thread("MemWatch", [&] { watch_memory(app, interval, seconds, self, is_webview); });
    }).detach();
}

}  // namespace velkaro::app
