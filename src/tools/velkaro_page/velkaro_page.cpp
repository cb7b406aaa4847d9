// velkaro-page: acts as the page of one window of a running Velkaro (headless shell):
// calls commands and prints their replies, or prints the events sent to the page.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/headless_shell.h"
#include "platform/linux/local_socket.h"
#include "platform/linux/page_request.h"
#include "util/base64.h"
#include "util/json.h"

namespace {

using velkaro::Json;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitErrorReply = 1;  // call: error reply; listen: no matching event
constexpr int kExitNoConnection = 2;
constexpr int kExitNoReply = 3;
constexpr int kExitUsage = 64;

const char* kHelp = R"(Usage:
  velkaro-page [options] call CMD [JSON]
  velkaro-page [options] listen EVENT... [--timeout S] [--count N]
  velkaro-page [options] answer-dialog PATH... | --cancel

Acts as the page of a window of the running program (headless shell) through the
page bridge socket.

call     Calls command CMD with the JSON object JSON as its arguments (default {}) and
         prints the reply value as one line of JSON.
listen   Prints every event named EVENT (or every event for "*") sent to the window,
         one JSON line {"event":NAME,"payload":VALUE} each, until the time-out passes,
         N matching events came, or the program closes the connection.
answer-dialog
         Queues the answer of the program's next file dialog: these PATHs chosen, or
         with --cancel a cancel. With nothing queued a dialog is refused.

Options:
  --window LABEL   the window whose page to be (default "settings")
  --socket PATH    the page bridge socket (default $XDG_RUNTIME_DIR/velkaro/pages.sock)
  --timeout S      seconds to wait (call: for the reply; listen: in all); default: no limit
  --count N        listen: stop after N matching events
  --out FILE       call: a raw byte reply is written to FILE (its size is printed)
  --body FILE      call: FILE is sent as the command's raw byte body in place of JSON
  -h, --help       this text

Exit status:
  0   call: the reply was a value; listen: at least one matching event came
  1   call: the reply was an error (its text on standard error);
      listen: no matching event came
  2   cannot connect to the program, or it has no window LABEL
  3   call: no reply before the time-out, or the connection closed first
  64  bad command line
)";

struct Options {
    std::string window = "settings";
    std::string socket;
    std::optional<double> timeout_s;
    std::optional<long> count;
    std::string out_file;
    std::string body_file;
    std::vector<std::string> positional;
    bool cancel = false;
};

int usage(const std::string& message) {
    std::cerr << "velkaro-page: " << message << "\n\n" << kHelp;
    return kExitUsage;
}

// Reads newline-delimited lines from a socket with a deadline.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // A line, or nullopt on end of stream (closed = true) or when the deadline passes.
    std::optional<std::string> next(std::optional<Clock::time_point> deadline) {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            if (closed) return std::nullopt;
            int wait_ms = -1;
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) return std::nullopt;
                wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            pollfd p{fd_, POLLIN, 0};
            int rc = ::poll(&p, 1, wait_ms);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                closed = true;
                continue;
            }
            if (rc == 0) continue;
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                closed = true;
                continue;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool closed = false;

private:
    int fd_;
    std::string buf_;
};

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool send_line(int fd, const Json& message) {
    return velkaro::platform::detail::write_all(fd, compact(message) + "\n").has_value();
}

// A connection attached to a window's page.
struct PageConnection {
    velkaro::platform::detail::Fd fd;
    std::unique_ptr<LineReader> reader;
};

// Connects and names the page; prints why on failure.
std::optional<PageConnection> attach(const Options& opt) {
    using namespace velkaro::platform::detail;
    std::string path = opt.socket.empty() ? velkaro::platform::default_page_socket_path().string() : opt.socket;
    auto fd = connect_local(path);
    if (!fd) {
        std::cerr << "velkaro-page: " << fd.error().message << " (is the program running with the headless shell?)\n";
        return std::nullopt;
    }
    auto uid = peer_uid(fd->get());
    if (!uid || *uid != ::geteuid()) {
        std::cerr << "velkaro-page: " << path << " is served by another user; refusing to talk to it\n";
        return std::nullopt;
    }
    PageConnection conn{std::move(*fd), nullptr};
    conn.reader = std::make_unique<LineReader>(conn.fd.get());
    if (!send_line(conn.fd.get(), Json{{"page", opt.window}, {"id", 0}})) {
        std::cerr << "velkaro-page: cannot write to " << path << "\n";
        return std::nullopt;
    }
    std::optional<Clock::time_point> deadline = Clock::now() + std::chrono::seconds(10);
    while (auto line = conn.reader->next(deadline)) {
        auto msg = velkaro::parse_json(*line, velkaro::platform::detail::kBridgeLineLimits);
        if (!msg || !msg->is_object()) continue;
        if (msg->contains("error")) {
            const Json& err = (*msg)["error"];
            std::cerr << "velkaro-page: " << (err.is_string() ? err.get<std::string>() : compact(err)) << "\n";
            return std::nullopt;
        }
        if (msg->contains("id") && (*msg)["id"] == 0) return conn;
    }
    std::cerr << "velkaro-page: the program did not accept the page of window '" << opt.window << "'\n";
    return std::nullopt;
}

std::optional<Clock::time_point> deadline_of(const Options& opt) {
    if (!opt.timeout_s) return std::nullopt;
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(*opt.timeout_s * 1e6));
}

int request(const Options& opt, const Json& message);

int run_answer_dialog(const Options& opt) {
    Json answer;
    if (opt.cancel) {
        if (opt.positional.size() != 1) return usage("answer-dialog takes PATHs or --cancel, not both");
        answer = Json{{"cancel", true}};
    } else {
        if (opt.positional.size() < 2) return usage("answer-dialog takes at least one PATH, or --cancel");
        answer = Json{{"paths", Json(std::vector<std::string>(opt.positional.begin() + 1, opt.positional.end()))}};
    }
    return request(opt, Json{{"id", 1}, {"answerDialog", answer}});
}

int run_call(const Options& opt) {
    if (opt.positional.size() < 2 || opt.positional.size() > 3) return usage("call takes CMD and optionally JSON");
    const std::string& command = opt.positional[1];
    Json args = Json::object();
    if (opt.positional.size() == 3) {
        auto parsed = velkaro::parse_json(opt.positional[2]);
        if (!parsed) return usage("the arguments are not JSON: " + parsed.error().message);
        if (!parsed->is_object()) return usage("the arguments must be a JSON object");
        args = std::move(*parsed);
    }
    Json message{{"id", 1}, {"cmd", command}};
    if (!opt.body_file.empty()) {
        // A raw byte body travels as Base64 under "body" in place of "args".
        std::ifstream in(opt.body_file, std::ios::binary);
        if (!in) return usage("cannot read " + opt.body_file);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        message["body"] = velkaro::base64_encode(bytes);
    } else {
        message["args"] = args;
    }
    return request(opt, message);
}

int request(const Options& opt, const Json& message) {
    auto conn = attach(opt);
    if (!conn) return kExitNoConnection;
    LineReader* reader = conn->reader.get();
    if (!send_line(conn->fd.get(), message)) {
        std::cerr << "velkaro-page: the connection closed before the call was sent\n";
        return kExitNoReply;
    }
    auto deadline = deadline_of(opt);
    while (auto line = reader->next(deadline)) {
        auto msg = velkaro::parse_json(*line, velkaro::platform::detail::kBridgeLineLimits);
        if (!msg || !msg->is_object() || !msg->contains("id")) continue;  // events, noise
        if ((*msg)["id"] != 1) continue;
        if (msg->contains("bytes") && (*msg)["bytes"].is_string()) {
            auto bytes = velkaro::base64_decode((*msg)["bytes"].get_ref<const std::string&>());
            if (!bytes) {
                std::cerr << "velkaro-page: the raw reply is not Base64: " << bytes.error().message << "\n";
                return kExitErrorReply;
            }
            if (opt.out_file.empty()) {
                std::cerr << "velkaro-page: the reply is raw bytes; name a file with --out\n";
                return kExitErrorReply;
            }
            std::ofstream out(opt.out_file, std::ios::binary | std::ios::trunc);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            if (!out) {
                std::cerr << "velkaro-page: cannot write " << opt.out_file << "\n";
                return kExitErrorReply;
            }
            std::cout << bytes->size() << std::endl;
            return kExitOk;
        }
        if (msg->contains("ok")) {
            // The value's text as the program wrote it (a command may write its own number
            // forms); written anew only when the line is not of the bridge's own form.
            constexpr std::string_view kHead = R"({"id":1,"ok":)";
            const std::string_view raw(*line);
            if (raw.starts_with(kHead) && raw.ends_with('}')) {
                std::cout << raw.substr(kHead.size(), raw.size() - kHead.size() - 1) << std::endl;
            } else {
                std::cout << compact((*msg)["ok"]) << std::endl;
            }
            return kExitOk;
        }
        const Json& err = (*msg)["error"];
        std::cerr << (err.is_string() ? err.get<std::string>() : compact(err)) << std::endl;
        return kExitErrorReply;
    }
    std::cerr << "velkaro-page: "
              << (reader->closed ? "the program closed the connection before replying"
                                 : "no reply before the time-out")
              << "\n";
    return kExitNoReply;
}

int run_listen(const Options& opt) {
    if (opt.positional.size() < 2) return usage("listen takes at least one EVENT name");
    std::set<std::string> names(opt.positional.begin() + 1, opt.positional.end());
    bool all = names.contains("*");
    auto conn = attach(opt);
    if (!conn) return kExitNoConnection;
    LineReader* reader = conn->reader.get();
    std::cerr << "velkaro-page: listening as the page of window '" << opt.window << "'" << std::endl;
    auto deadline = deadline_of(opt);
    long seen = 0;
    while (auto line = reader->next(deadline)) {
        auto msg = velkaro::parse_json(*line, velkaro::platform::detail::kBridgeLineLimits);
        if (!msg || !msg->is_object() || !msg->contains("event") || !(*msg)["event"].is_string()) continue;
        if (!all && !names.contains((*msg)["event"].get<std::string>())) continue;
        std::cout << compact(*msg) << std::endl;
        ++seen;
        if (opt.count && seen >= *opt.count) break;
    }
    return seen > 0 ? kExitOk : kExitErrorReply;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return kExitOk;
        } else if (a == "--window") {
            auto v = value();
            if (!v || v->empty()) return usage("--window needs a label");
            opt.window = *v;
        } else if (a == "--socket") {
            auto v = value();
            if (!v || v->empty()) return usage("--socket needs a path");
            opt.socket = *v;
        } else if (a == "--timeout") {
            auto v = value();
            char* end = nullptr;
            double s = v ? std::strtod(v->c_str(), &end) : -1;
            if (!v || end == v->c_str() || *end != '\0' || !(s >= 0) || s > 1e7) {
                return usage("--timeout needs a number of seconds");
            }
            opt.timeout_s = s;
        } else if (a == "--out" || a == "--body") {
            auto v = value();
            if (!v || v->empty()) return usage(a + " needs a file");
            (a == "--out" ? opt.out_file : opt.body_file) = *v;
        } else if (a == "--count") {
            auto v = value();
            char* end = nullptr;
            long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
            if (!v || end == v->c_str() || *end != '\0' || n <= 0) return usage("--count needs a positive number");
            opt.count = n;
        } else if (a == "--cancel" && !opt.positional.empty() && opt.positional[0] == "answer-dialog") {
            opt.cancel = true;
        } else if (a.size() > 2 && a.starts_with("--") && opt.positional.size() < 2) {
            return usage("unknown option " + a);
        } else {
            opt.positional.push_back(std::move(a));
        }
    }
    if (opt.positional.empty()) return usage("missing call or listen");
    if (opt.positional[0] == "call") return run_call(opt);
    if (opt.positional[0] == "listen") return run_listen(opt);
    if (opt.positional[0] == "answer-dialog") return run_answer_dialog(opt);
    return usage("unknown action " + opt.positional[0]);
}
