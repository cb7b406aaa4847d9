// The real `velkaro` program run by its tests, with its data, runtime and home folders in a
// temporary folder: a page listener, an export to its end, waits for its exit and its
// watchdog, and the reply a run printed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <csignal>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/watchdog.h"
#include "export_quality_measure.h"
#include "kernel/command_names.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/text.h"
#include "platform/linux/local_socket.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "program_sandbox.h"
#include "support/regex.h"
#include "test_support.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::slurp;
using test::spit;

using test::kPage;
using test::kVelkaro;
using test::Sandbox;

namespace {

// Starts `velkaro-page ... listen ...` and returns once it is attached to its window, so
// that no event sent afterwards can be missed.
struct Listener {
    platform::Child child;
    platform::UniqueFd stderr_pipe;  // kept open: the client must be able to write to it
    platform::Child* operator->() { return &child; }
};

inline Listener start_listener(const Sandbox& box, std::vector<std::string> args) {
    Listener l;
    l.child = box.listen(std::move(args), l.stderr_pipe, 8s);
    return l;
}

// Exports `video` with `args` as the editor's page does and waits for the export's end
// (within 160 s): the film it made, or nothing (a failure of the test) when it failed or
// never ended.
inline std::optional<fs::path> export_to_its_end(const Sandbox& box, const fs::path& video, const Json& args) {
    auto ended = start_listener(box, {"--window", "settings", "listen", "export-completed", "export-failed", "--count", "1", "--timeout", "150"});
    auto started = box.start_export(video, args);
    EXPECT_EQ(started.status.code, 0) << started.stderr_text();
    if (started.status.code != 0) return std::nullopt;
    platform::WaitOptions w;
    w.timeout = 160s;
    auto heard = ended->wait_with_output(w);
    if (!heard) {
        ADD_FAILURE() << "the export never ended\n" << box.log();
        return std::nullopt;
    }
    const auto said = parse_json(heard->stdout_text());
    if (!said || (*said)["event"] != "export-completed" || !(*said)["payload"].is_string()) {
        ADD_FAILURE() << "the export did not complete: " << heard->stdout_text() << "\n" << box.log();
        return std::nullopt;
    }
    return fs::path((*said)["payload"].get<std::string>());
}

inline std::optional<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::milliseconds limit = 8s) {
    auto st = child.wait_for(limit);
    if (!st || !*st) {
        child.kill_group();
        return std::nullopt;
    }
    return **st;
}

// Expects the program to end in time with code 0.
inline void expect_clean_exit(platform::Child& app) {
    auto st = wait_exit(app);
    ASSERT_TRUE(st.has_value()) << "the program did not end";
    EXPECT_EQ(st->code, 0);
}
// Asks the program to end (SIGTERM, as the desktop does at log-out) and expects a clean exit.
inline void expect_quits_cleanly(platform::Child& app) {
    app.signal_group(SIGTERM);
    expect_clean_exit(app);
}

// The program started as a watchdog with `args`, its output kept.
inline Result<platform::Child> start_watchdog(const Sandbox& box, std::vector<std::string> args) {
    return box.spawn(kVelkaro, std::move(args), platform::Stdio::Pipe);
}

// What a watchdog printed once it ended (5 s at most); it must end within `limit` of
// `cue`, what should end it, and with code 0.
std::optional<platform::ProcessOutput> watchdog_end(platform::Child& watchdog, std::chrono::steady_clock::time_point cue,
                                                    std::chrono::milliseconds limit) {
    platform::WaitOptions w;
    w.timeout = 5s;
    auto out = watchdog.wait_with_output(w);
    if (!out) {
        ADD_FAILURE() << "the watchdog did not end: " << out.error().message;
        return std::nullopt;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - cue, limit);
    EXPECT_EQ(out->status.code, 0);
    return std::move(*out);
}

inline Json reply_of(const platform::ProcessOutput& out) {
    auto v = parse_json(out.stdout_text());
    EXPECT_TRUE(v.has_value()) << out.stdout_text() << out.stderr_text();
    return v ? *v : Json();
}

}  // namespace
