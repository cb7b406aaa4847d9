// Memory of a screen recording with sound, as a person makes one: the real program with its
// graphical shell and pages on the X display (a 1920x1080 one: for instance
// `Xvfb :87 -screen 0 1920x1080x24` with openbox on it), a private sound server, the
// recording started and stopped through the program's MCP tools (record_start /
// record_stop, the recording hotkey's own path).
// Every half second it sums the proportional set size (Pss of /proc/<pid>/smaps_rollup)
// of the program and every process below it (pages, encoders, guards). Prints the
// processes of the idle program and at the recording's peak, the idle total, the
// recording's mean and peak (and the peak's anonymous part), the peak of the program and its
// encoders alone (every process but the web engine's), the frames and dropped frames of the
// recording's accounting and, last, pss_over_goal (the whole peak over 200 MB). Usage: recorder_memory [seconds (15)].
#include <sys/stat.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "process_tree.h"
#include "util/json.h"

// Last: X11's macros.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velkaro;
using namespace velkaro::bench;

namespace {

constexpr double kGoalMb = 200;
constexpr int kPort = 19827;

struct Sample {
    double total_mb = 0;
    // The anonymous part (heaps, frames, stacks): the libraries' pages in the rest count
    // for less while other processes on the machine map them too.
    double anon_mb = 0;
    // The program's own process and its encoders and guards: all but the web engine's
    // processes, which the pages cost whether or not a take runs.
    double own_mb = 0;
    std::vector<std::pair<std::string, double>> processes;  // name, MB
};

Sample sample(int root) {
    std::vector<int> pids;
    descendants(root, pids);
    Sample s;
    for (int p : pids) {
        auto kb = pss_kb(p);
        if (!kb) continue;
        s.total_mb += *kb / 1024.0;
        s.anon_mb += rollup_kb(p, "Pss_Anon").value_or(0) / 1024.0;
        const std::string name = comm(p);
        if (!name.starts_with("WebKit")) s.own_mb += *kb / 1024.0;
        s.processes.emplace_back(name, *kb / 1024.0);
    }
    return s;
}

// A tool call on the program's MCP endpoint: the tool's text, or nothing.
std::optional<Json> call_tool(httplib::Client& client, const httplib::Headers& headers, const std::string& name) {
    Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", Json::object()}}}};
    auto res = client.Post("/mcp", headers, body.dump(), "application/json");
    if (!res || res->status != 200) return std::nullopt;
    auto reply = parse_json(res->body);
    if (!reply || !reply->contains("result")) return std::nullopt;
    const Json& result = (*reply)["result"];
    if (result.value("isError", false)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), result.dump().c_str());
        return std::nullopt;
    }
    auto text = parse_json(result["content"][0]["text"].get<std::string>());
    return text ? *text : Json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 15;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display (run it on a 1920x1080 X server, such as Xvfb with openbox)\n");
        return 2;
    }
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    XCloseDisplay(dpy);
    std::fprintf(stderr, "screen %dx%d\n", sw, sh);

    const fs::path root = fs::temp_directory_path() / ("recorder_memory_" + std::to_string(::getpid()));
    for (const char* sub : {"data/Velkaro", "run", "home", "cfg", "cache", "pulse"}) fs::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    std::ofstream(root / "data/Velkaro/settings.json") << R"({"mcpServer": true})";

    // The sound server: a null sink whose monitor the recording takes as the system sound.
    const std::string pulse_socket = (root / "pulse/native").string();
    platform::Command pa{"pulseaudio",
                         {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                          "module-null-sink sink_name=velkaro_speakers", "-L", "module-null-source source_name=velkaro_mic",
                          "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + pulse_socket}};
    pa.env = {{"PULSE_RUNTIME_PATH", (root / "pulse").string()}, {"PULSE_STATE_PATH", (root / "pulse").string()},
              {"HOME", (root / "pulse").string()}};
    pa.stdout_mode = pa.stderr_mode = platform::Stdio::Null;
    auto pulse = platform::spawn(pa);
    for (int i = 0; pulse && i < 50 && !fs::exists(pulse_socket); ++i) std::this_thread::sleep_for(100ms);
    if (!pulse || !fs::exists(pulse_socket)) std::fprintf(stderr, "no pulseaudio: recording without sound\n");

    platform::Command app{VELKARO_APP_BIN};
    app.env = {{"XDG_DATA_HOME", (root / "data").string()},   {"XDG_RUNTIME_DIR", (root / "run").string()},
               {"XDG_CONFIG_HOME", (root / "cfg").string()},  {"XDG_CACHE_HOME", (root / "cache").string()},
               {"HOME", (root / "home").string()},            {"PULSE_SERVER", "unix:" + pulse_socket},
               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},      {"VELKARO_SHELL", std::nullopt}};
    app.stdin_mode = app.stdout_mode = app.stderr_mode = platform::Stdio::Null;
    auto program = platform::spawn(app);
    if (!program) {
        std::fprintf(stderr, "%s\n", program.error().message.c_str());
        return 1;
    }
    int status = 1;
    [&] {
        httplib::Client client("127.0.0.1", kPort);
        client.set_read_timeout(120, 0);
        httplib::Headers headers;
        for (int i = 0; i < 120; ++i) {
            auto init = client.Post("/mcp",
                                    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"bench","version":"1"}}})",
                                    "application/json");
            if (init && init->status == 200) {
                headers.emplace("Mcp-Session-Id", init->get_header_value("Mcp-Session-Id"));
                break;
            }
            std::this_thread::sleep_for(500ms);
        }
        if (headers.empty()) {
            std::fprintf(stderr, "the program's MCP endpoint did not come up\n");
            return;
        }
        std::this_thread::sleep_for(5s);  // the pages load
        const Sample idle = sample(program->pid());

        if (!call_tool(client, headers, "record_start")) return;
        const auto t0 = std::chrono::steady_clock::now();
        Sample peak;
        double sum = 0, own_peak = 0;
        int n = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_for(500ms);
            Sample s = sample(program->pid());
            sum += s.total_mb;
            ++n;
            own_peak = std::max(own_peak, s.own_mb);
            if (s.total_mb > peak.total_mb) peak = std::move(s);
        }
        auto stop = call_tool(client, headers, "record_stop");
        if (!stop) return;

        // The recording's frame accounting, from the program's log (its lines reach the
        // file a moment after they are written).
        long frames = -1, dropped = -1;
        for (int i = 0; i < 100 && frames < 0; ++i) {
            const std::string log = slurp(root / "data/Velkaro/velkaro.log");
            if (auto at = log.rfind("Capture accounting: "); at != std::string::npos)
                std::sscanf(log.c_str() + at, "Capture accounting: %ld frames, %ld dropped", &frames, &dropped);
            else std::this_thread::sleep_for(100ms);
        }

        auto by_name = [](const Sample& s, const char* label) {
            std::map<std::string, std::pair<int, double>> names;
            for (const auto& [name, mb] : s.processes) {
                names[name].first += 1;
                names[name].second += mb;
            }
            for (const auto& [name, v] : names) std::printf("%s_pss_mb[%s x%d]: %.1f\n", label, name.c_str(), v.first, v.second);
        };
        by_name(idle, "idle");
        by_name(peak, "peak");
        std::printf("idle_pss_mb: %.1f\n", idle.total_mb);
        std::printf("recording_pss_mean_mb: %.1f\n", n ? sum / n : 0);
        std::printf("recording_pss_peak_mb: %.1f\n", peak.total_mb);
        std::printf("recording_pss_peak_anon_mb: %.1f\n", peak.anon_mb);
        std::printf("recording_program_and_encoders_pss_peak_mb: %.1f\n", own_peak);
        std::printf("frames: %ld\ndropped: %ld\n", frames, dropped);
        std::printf("pss_over_goal: %.3f\n", peak.total_mb / kGoalMb);
        status = dropped == 0 ? 0 : 1;
    }();
    program->signal_group(SIGTERM);
    if (auto st = program->wait_for(30s); !st || !*st) program->kill_group();
    if (pulse) pulse->kill_group();
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
