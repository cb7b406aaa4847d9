// The cost of the all-day recording as a person has it on: the real program with its
// graphical shell (the daily window over the desktop), started with the environment a
// person's desktop gives it, on a private 1920x1080 X server with openbox (and xcompmgr,
// when asked for) and an xterm, the keystroke chips on or off, the day started through the
// page bridge as the day browser starts it (daily_record_start), and a person working in
// the xterm meanwhile: xdotool types lines at a typing pace (about 7 keys a second),
// presses Return, moves the pointer and clicks now and then.
//
// It reads utime+stime (/proc/<pid>/stat) and the proportional set size (Pss of
// /proc/<pid>/smaps_rollup) of the program and every process below it: the program
// itself, its encoder (ffmpeg), its pages (the web engine's processes) and the rest. First
// the program idle with the daily window up (the floor, `idle_*`), then the day recording
// under the workload. Prints each part's CPU share of one core and PSS (mean and peak of
// one-second samples); the whole is the recorder, the program and its encoder (the pages
// cost the same with or without the day: `*_with_pages` adds them). Then the frames the
// day's segments hold against their length at 15 fps, and last cpu_over_goal: the whole's
// CPU share over 15 % of one core (pss_over_goal, its PSS peak over 200 MB, before it).
//
//   build/bench/daily_cost [seconds (60)] [--chips on|off (on)] [--compositor on|off (on)]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "process_tree.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velkaro;
using namespace velkaro::bench;

namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
constexpr double kCpuGoalPct = 15;
constexpr double kPssGoalMb = 200;
constexpr int kFps = 15;

// utime + stime in clock ticks, or nothing for a process that is gone.
std::optional<long long> cpu_ticks(int pid) {
    const std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The part a process of the tree counts to.
std::string part_of(int pid, int root) {
    if (pid == root) return "program";
    const std::string c = comm(pid);
    if (c == "ffmpeg") return "encoder";
    if (c.rfind("WebKit", 0) == 0) return "pages";
    return "other";
}

const std::vector<std::string> kParts = {"program", "encoder", "pages", "other"};

struct Snapshot {
    std::map<int, long long> ticks;            // pid: cpu ticks
    std::map<int, std::string> part;           // pid: part
    std::map<std::string, double> pss_mb;      // part: MB
    double pss_total_mb = 0;
    std::chrono::steady_clock::time_point at;
};

Snapshot snapshot(int root) {
    Snapshot s;
    s.at = std::chrono::steady_clock::now();
    std::vector<int> pids;
    descendants(root, pids);
    for (int p : pids) {
        auto t = cpu_ticks(p);
        auto kb = pss_kb(p);
        if (!t || !kb) continue;
        s.ticks[p] = *t;
        s.part[p] = part_of(p, root);
        s.pss_mb[s.part[p]] += *kb / 1024.0;
        s.pss_total_mb += *kb / 1024.0;
    }
    return s;
}

// Each part's CPU share of one core (%) between two snapshots; a process that started in
// between counts from zero, one that ended counts nothing of its last stretch.
std::map<std::string, double> cpu_pct(const Snapshot& a, const Snapshot& b) {
    const double secs = std::chrono::duration<double>(b.at - a.at).count();
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<std::string, double> out;
    for (const auto& [pid, t] : b.ticks) {
        auto before = a.ticks.find(pid);
        long long d = t - (before == a.ticks.end() ? 0 : before->second);
        out[b.part.at(pid)] += d / hz / secs * 100.0;
    }
    return out;
}

struct Memory {
    std::map<std::string, double> sum, peak;
    double total_sum = 0, total_peak = 0;
    double whole_sum = 0, whole_peak = 0;  // the program and its encoder
    int n = 0;
    void add(const Snapshot& s) {
        const double w = (s.pss_mb.count("program") ? s.pss_mb.at("program") : 0) +
                         (s.pss_mb.count("encoder") ? s.pss_mb.at("encoder") : 0);
        whole_sum += w;
        whole_peak = std::max(whole_peak, w);
        for (const auto& name : kParts) {
            double v = s.pss_mb.count(name) ? s.pss_mb.at(name) : 0;
            sum[name] += v;
            peak[name] = std::max(peak[name], v);
        }
        total_sum += s.pss_total_mb;
        total_peak = std::max(total_peak, s.pss_total_mb);
        ++n;
    }
};

// A child with its own process group, ended with the object.
struct Owned {
    std::optional<platform::Child> child;
    ~Owned() {
        if (!child) return;
        child->signal_group(SIGTERM);
        if (auto st = child->wait_for(10s); !st || !*st) child->kill_group();
    }
};

// Xvfb on a display number of its choosing (-displayfd); the display name, or empty.
std::string start_xvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? std::string{} : ":" + number;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool chips = true, composited = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto on_off = [&](bool& flag) {
            const std::string v = i + 1 < argc ? argv[++i] : "";
            if (v != "on" && v != "off") return false;
            flag = v == "on";
            return true;
        };
        bool ok = true;
        if (a == "--chips") ok = on_off(chips);
        else if (a == "--compositor") ok = on_off(composited);
        else if (!a.empty() && a[0] != '-') seconds = std::max(10.0, std::atof(a.c_str()));
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: daily_cost [seconds] [--chips on|off] [--compositor on|off]\n");
            return 64;
        }
    }
    pid_t xvfb = -1;
    const std::string display = start_xvfb(xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    struct XvfbEnd {
        pid_t pid;
        ~XvfbEnd() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } xvfb_end{xvfb};

    const fs::path root = fs::temp_directory_path() / ("daily_cost_" + std::to_string(::getpid()));
    for (const char* sub : {"data/Velkaro", "run", "home", "cfg", "cache", "rec"}) fs::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    std::ofstream(root / "data/Velkaro/settings.json")
        << Json{{"recordingSavePath", (root / "rec").string()}, {"keyDisplayEnabled", chips}}.dump();
    const Env base_env = {
        {"DISPLAY", display},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"XDG_CONFIG_HOME", (root / "cfg").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"HOME", (root / "home").string()},
    };
    auto spawn_quiet = [&](std::string program, std::vector<std::string> args, Env extra = {}) {
        platform::Command c{std::move(program), std::move(args)};
        c.env = base_env;
        c.env.insert(c.env.end(), extra.begin(), extra.end());
        c.stdin_mode = c.stdout_mode = c.stderr_mode = platform::Stdio::Null;
        auto o = std::make_unique<Owned>();
        if (auto ch = platform::spawn(c)) o->child = std::move(*ch);
        return o;
    };
    auto run = [&](std::string program, std::vector<std::string> args, std::chrono::seconds timeout = 10s) {
        platform::Command c{std::move(program), std::move(args)};
        c.env = base_env;
        platform::WaitOptions w;
        w.timeout = timeout;
        auto out = platform::run_to_completion(c, w);
        return out ? std::optional<platform::ProcessOutput>(std::move(*out)) : std::nullopt;
    };
    auto page_call = [&](const std::string& command, const Json& args) -> std::optional<Json> {
        auto out = run(VELKARO_PAGE_BIN, {"--timeout", "30", "--window", "daily", "call", command, args.dump()}, 40s);
        if (!out || !out->status.success()) return std::nullopt;
        auto j = parse_json(out->stdout_text());
        return j ? std::optional<Json>(*j) : std::nullopt;
    };

    auto wm = spawn_quiet("openbox", {});
    std::this_thread::sleep_for(500ms);
    std::unique_ptr<Owned> compositor;
    if (composited) {
        compositor = spawn_quiet("xcompmgr", {});
        std::this_thread::sleep_for(500ms);
    }
    auto term = spawn_quiet("xterm", {"-geometry", "120x40+100+100", "-title", "work"});
    // As a desktop starts it: none of the program's own switches set (the shell is the
    // graphical one, the web engine's modes are what the program chooses for itself).
    auto program = spawn_quiet(VELKARO_APP_BIN, {},
                               {{"VELKARO_SHELL", std::nullopt}, {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                                {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt}, {"GDK_GL", std::nullopt}});
    if (!program->child || !term->child) {
        std::fprintf(stderr, "the program or the xterm did not start\n");
        return 1;
    }
    const int app = program->child->pid();
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        up = page_call("get_daily_mode_status", Json::object()).has_value();
        if (!up) std::this_thread::sleep_for(200ms);
    }
    if (!up) {
        std::fprintf(stderr, "the daily window never came\n");
        return 1;
    }
    if (auto c = page_call("is_desktop_composited", Json::object()); !c || *c != Json(composited)) {
        std::fprintf(stderr, "the program sees the desktop %s\n", composited ? "without a compositor" : "composited");
        return 1;
    }
    std::this_thread::sleep_for(8s);  // the pages load and settle

    // The floor: the program idle with its daily window up.
    Memory idle_mem;
    Snapshot idle0 = snapshot(app);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(1s);
        idle_mem.add(snapshot(app));
    }
    const auto idle_cpu = cpu_pct(idle0, snapshot(app));

    auto started = page_call("daily_record_start", Json::object());
    if (!started || !started->is_object() || started->value("running", false) != true) {
        std::fprintf(stderr, "the day did not start: %s\n", started ? started->dump().c_str() : "(no reply)");
        return 1;
    }
    const auto day_start = std::chrono::steady_clock::now();

    // The person at work in the xterm.
    std::atomic<bool> stop{false};
    std::thread person([&] {
        std::mt19937 rng(7);
        const std::vector<std::string> lines = {
            "# the all-day recorder runs while this is typed",
            "# a person writes a line, thinks, and writes the next",
            "# then moves the pointer and clicks somewhere",
            "# nothing much changes on the screen for a while",
        };
        run("xdotool", {"search", "--name", "^work$", "windowactivate", "--sync"});
        for (std::size_t n = 0; !stop.load(); ++n) {
            run("xdotool", {"type", "--delay", "140", lines[n % lines.size()]}, 30s);
            run("xdotool", {"key", "Return"});
            const int x = 150 + static_cast<int>(rng() % 800), y = 150 + static_cast<int>(rng() % 500);
            run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
            for (int i = 0; i < 10 && !stop.load(); ++i) std::this_thread::sleep_for(100ms);
        }
    });

    std::this_thread::sleep_for(5s);  // the encoder is up
    Memory day_mem;
    Snapshot day0 = snapshot(app);
    while (std::chrono::steady_clock::now() - day0.at < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(1s);
        day_mem.add(snapshot(app));
    }
    const auto day_cpu = cpu_pct(day0, snapshot(app));
    stop.store(true);
    person.join();
    auto stopped = page_call("daily_record_stop", Json::object());
    const double day_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - day_start).count();

    // The frames the day's segments hold (their packets, as ffprobe counts them).
    long long frames = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "rec")) {
        if (e.path().extension() != ".mp4") continue;
        auto out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                   "stream=nb_read_packets", "-of", "csv=p=0", e.path().string()},
                       60s);
        if (out && out->status.success()) frames += std::atoll(out->stdout_text().c_str());
    }
    // The whole is the recorder: the program and its encoder. Its pages (the web engine's
    // processes) and the rest are printed beside it: they cost the same without the day.
    auto get = [](const std::map<std::string, double>& m, const std::string& k) { return m.count(k) ? m.at(k) : 0.0; };
    auto whole = [&](const std::map<std::string, double>& m) { return get(m, "program") + get(m, "encoder"); };
    for (const auto& name : kParts) {
        std::printf("idle_cpu_pct[%s]: %.1f\n", name.c_str(), get(idle_cpu, name));
        std::printf("idle_pss_mb[%s]: %.1f\n", name.c_str(), idle_mem.n ? idle_mem.sum[name] / idle_mem.n : 0.0);
    }
    for (const auto& name : kParts) {
        std::printf("cpu_pct[%s]: %.1f\n", name.c_str(), get(day_cpu, name));
        std::printf("pss_mean_mb[%s]: %.1f\n", name.c_str(), day_mem.n ? day_mem.sum[name] / day_mem.n : 0.0);
        std::printf("pss_peak_mb[%s]: %.1f\n", name.c_str(), day_mem.peak[name]);
    }
    std::printf("chips: %s\n", chips ? "on" : "off");
    std::printf("compositor: %s\n", composited ? "on" : "off");
    double everything = 0;
    for (const auto& [k, v] : day_cpu) everything += v;
    std::printf("cpu_pct_with_pages: %.1f\n", everything);
    std::printf("pss_peak_mb_with_pages: %.1f\n", day_mem.total_peak);
    std::printf("idle_cpu_pct: %.1f\n", whole(idle_cpu));
    std::printf("idle_pss_mb: %.1f\n", idle_mem.n ? (idle_mem.sum["program"] + idle_mem.sum["encoder"]) / idle_mem.n : 0.0);
    std::printf("day_seconds: %.1f\n", day_secs);
    std::printf("frames: %lld\n", frames);
    std::printf("frames_expected: %.0f\n", day_secs * kFps);
    const double whole_cpu = whole(day_cpu), whole_pss = day_mem.whole_peak;
    std::printf("cpu_pct: %.1f\n", whole_cpu);
    std::printf("pss_mean_mb: %.1f\n", day_mem.n ? day_mem.whole_sum / day_mem.n : 0.0);
    std::printf("pss_peak_mb: %.1f\n", whole_pss);
    std::printf("pss_over_goal: %.3f\n", whole_pss / kPssGoalMb);
    std::printf("cpu_over_goal: %.3f\n", whole_cpu / kCpuGoalPct);
    const bool ok = stopped.has_value() && frames > 0;
    std::error_code ec;
    if (ok) fs::remove_all(root, ec);
    else std::fprintf(stderr, "kept %s\n", root.c_str());
    return ok ? 0 : 1;
}
