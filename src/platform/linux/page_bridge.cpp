// The page bridge's server: the poll thread, the page connections, their lines in and out,
// and the limits on a page that stops reading.
#include "platform/linux/page_bridge.h"

#include "util/base64.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/local_socket.h"
#include "platform/linux/page_request.h"
#include "platform/shell.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::platform::detail {
namespace {

// A page that stops reading is dropped once this much output waits for it.
constexpr std::size_t kMaxQueuedBytes = 256u << 20;
// What the bridge holds for all its pages together (page_request.h): their unfinished
// lines and the output waiting for them past it turn away the page with the largest
// unfinished line, and output alone past it drops the page that reads the least, so that
// many connections cannot hold what one may not.
constexpr std::size_t kMaxBridgeBytes = kMaxBridgeHeldBytes;
// Bytes read from one page per round of the poll loop, so that a page sending without
// pause (or one huge line) does not keep the others waiting.
constexpr std::size_t kReadBudgetBytes = 1u << 20;
// Calls of one page that may wait for their replies at once; past that the bridge reads
// nothing more from the page until replies go out, so one page cannot flood the UI
// thread's queue.
constexpr std::size_t kMaxCallsInFlight = 64;

auto shell_log() { return log_for("shell"); }

std::string dump_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string error_line(std::string_view text, const Json* id = nullptr) {
    Json line = Json::object();
    if (id != nullptr) line["id"] = *id;
    line["error"] = std::string(text);
    return dump_line(line);
}

}  // namespace

std::string reply_line(const Json& id, const Result<Json>& result) {
    if (!result) return error_line(result.error().text(), &id);
    auto too_large = [&](std::size_t size) {
        return error_line(fmt::format("{}: the reply is {} bytes, over the limit of {} bytes", kTooLargeCode, size,
                                      kPageReplyMaxBytes),
                          &id);
    };
    // JSON text written by the command goes out as it is, after a check that it reads.
    if (result->is_binary() && result->get_binary().has_subtype() &&
        result->get_binary().subtype() == kJsonTextReplySubtype) {
        const auto& bin = result->get_binary();
        if (bin.size() > kPageReplyMaxBytes) return too_large(bin.size());
        const std::string_view text(reinterpret_cast<const char*>(bin.data()), bin.size());
        // Checked without building its value: a long recording's camera path, as a tree of
        // JSON values, is several times its text. A line break between tokens would end the
        // reply line early: such text goes out written anew.
        if (!Json::accept(text.begin(), text.end()) || text.find_first_of("\r\n") != std::string_view::npos) {
            auto checked = parse_json(text, {.what = "reply"});
            if (!checked) return error_line("the reply is not valid JSON: " + checked.error().message, &id);
            return "{\"id\":" + dump_line(id) + ",\"ok\":" + dump_line(*checked) + "}";
        }
        return "{\"id\":" + dump_line(id) + ",\"ok\":" + std::string(text) + "}";
    }
    // A raw byte reply travels as Base64 under "bytes" in place of "ok".
    if (result->is_binary()) {
        const auto& bin = result->get_binary();
        if (const std::size_t encoded = (bin.size() + 2) / 3 * 4; encoded > kPageReplyMaxBytes) return too_large(encoded);
        return "{\"id\":" + dump_line(id) + ",\"bytes\":\"" +
               base64_encode(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size())) + "\"}";
    }
    auto value = dump_json(*result);
    if (!value) return error_line("the reply is not valid JSON: " + value.error().message, &id);
    if (value->size() > kPageReplyMaxBytes) return too_large(value->size());
    return "{\"id\":" + dump_line(id) + ",\"ok\":" + *value + "}";
}

Result<std::string> event_line(const std::string& event, const Json& payload) {
    auto value = dump_json(payload);
    if (!value) return std::unexpected(value.error());
    return "{\"event\":" + dump_line(Json(event)) + ",\"payload\":" + *value + "}";
}

// What the poll thread and the senders share about one connection (under Core::mu).
struct Outbox {
    std::string out;
    std::string window;  // empty until the page is attached
    bool close_after_flush = false;
    bool drop = false;
    std::size_t in_flight = 0;  // calls sent to the shell and not answered yet
};

// What only the poll thread touches.
struct ClientIo {
    Fd fd;
    std::string in;
    std::size_t scanned = 0;  // bytes of `in` known to hold no newline
    bool attached = false;
    bool read_closed = false;
    bool refused = false;  // turned away; closed once its error line is out
};

struct PageBridge::Core : std::enable_shared_from_this<PageBridge::Core> {
    std::filesystem::path path;
    FileIdentity identity;
    PageBridgeHooks hooks;
    Fd listen_fd;
    Waker waker;
    std::atomic<bool> stopping{false};
    std::thread thread;

    mutable std::mutex mu;
    std::map<std::uint64_t, Outbox> outboxes;
    std::map<std::uint64_t, ClientIo> ios;  // poll thread only
    std::uint64_t next_id = 1;
    std::size_t out_bytes = 0;            // the outboxes' output together (under mu)
    std::atomic<std::size_t> in_bytes{0};  // the unfinished input together (changed by the poll thread)

    // Output of `box` leaves the bridge (sent, or dropped with its page). Under mu.
    void output_gone(Outbox& box, std::size_t n) {
        n = std::min(n, box.out.size());
        out_bytes -= std::min(out_bytes, n);
    }
    // The page whose output waits the longest, dropped to make room. Under mu.
    bool drop_largest_outbox() {
        Outbox* largest = nullptr;
        for (auto& [id, box] : outboxes)
            if (!box.drop && !box.out.empty() && (!largest || box.out.size() > largest->out.size())) largest = &box;
        if (!largest) return false;
        shell_log()->warn("[PageBridge] the bridge holds {} bytes for its pages; a page of window '{}' with {} unread is closed",
                          out_bytes + in_bytes.load(), largest->window, largest->out.size());
        output_gone(*largest, largest->out.size());
        largest->out.clear();
        largest->drop = true;
        return true;
    }
    // Input of `io` is handled or thrown away.
    void input_gone(ClientIo& io, std::size_t n) {
        n = std::min(n, io.in.size());
        in_bytes -= std::min(in_bytes.load(), n);
    }
    void turn_away(std::uint64_t id, ClientIo& io, std::string text) {
        io.refused = true;
        input_gone(io, io.in.size());
        io.in.clear();
        io.scanned = 0;
        io.read_closed = true;
        enqueue(id, error_line(text), true);
    }

    void enqueue(std::uint64_t client, std::string line, bool then_close = false, bool answers_call = false) {
        {
            std::lock_guard lock(mu);
            auto it = outboxes.find(client);
            if (answers_call && it != outboxes.end() && it->second.in_flight > 0) --it->second.in_flight;
            // A page that is closing (its window destroyed, or turned away) takes no more.
            if (it == outboxes.end() || it->second.drop || it->second.close_after_flush) return;
            Outbox& box = it->second;
            // Room across the pages first: whoever holds the most output makes it (input
            // past the bound is the poll thread's to turn away).
            while (out_bytes + line.size() + 1 > kMaxBridgeBytes && !box.drop && drop_largest_outbox()) {
            }
            if (box.drop) {
                // dropped to make room: its page is closed
            } else if (box.out.size() + line.size() > kMaxQueuedBytes) {
                shell_log()->warn("[PageBridge] a page of window '{}' stopped reading its replies; closing it", box.window);
                output_gone(box, box.out.size());
                box.out.clear();
                box.drop = true;
            } else {
                box.out += line;
                box.out += '\n';
                out_bytes += line.size() + 1;
                if (then_close) box.close_after_flush = true;
            }
        }
        waker.wake();
    }

    void run();
    void accept_clients();
    void read_client(std::uint64_t id, ClientIo& io);
    // Handles the complete lines waiting in the client's buffer while it may send calls.
    void handle_lines(std::uint64_t id, ClientIo& io);
    void handle_line(std::uint64_t id, ClientIo& io, std::string_view text);
    bool may_call(std::uint64_t id) const {
        std::lock_guard lock(mu);
        auto it = outboxes.find(id);
        return it != outboxes.end() && it->second.in_flight < kMaxCallsInFlight;
    }
    // Writes what is queued; returns false when the connection is finished.
    bool flush_client(std::uint64_t id, ClientIo& io);
    // A finished connection goes, with what the bridge held for it.
    void forget(std::uint64_t id) {
        std::lock_guard lock(mu);
        if (auto io = ios.find(id); io != ios.end()) {
            input_gone(io->second, io->second.in.size());
            ios.erase(io);
        }
        if (auto box = outboxes.find(id); box != outboxes.end()) {
            output_gone(box->second, box->second.out.size());
            outboxes.erase(box);
        }
    }
    // Past the bridge's bound: the connection holding the most unfinished input is turned away.
    void bound_input();
};

void PageBridge::Core::bound_input() {
    while (in_bytes.load() + [&] {
               std::lock_guard lock(mu);
               return out_bytes;
           }() > kMaxBridgeBytes) {
        auto largest = ios.end();
        for (auto it = ios.begin(); it != ios.end(); ++it)
            if (!it->second.refused && !it->second.in.empty() && (largest == ios.end() || it->second.in.size() > largest->second.in.size()))
                largest = it;
        if (largest == ios.end()) return;
        shell_log()->warn("[PageBridge] the bridge holds {} bytes of unfinished requests; the largest, {} bytes, is turned away",
                          in_bytes.load(), largest->second.in.size());
        turn_away(largest->first, largest->second, bridge_full_text());
    }
}

void PageBridge::Core::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({waker.fd(), POLLIN, 0});
        fds.push_back({listen_fd.get(), POLLIN, 0});
        {
            std::lock_guard lock(mu);
            for (auto& [id, io] : ios) {
                const Outbox& box = outboxes[id];
                short events = 0;
                // Read more only once what was read is handled and calls may be sent.
                const bool waiting_lines = io.scanned < io.in.size();
                if (!io.read_closed && !box.close_after_flush && !waiting_lines && box.in_flight < kMaxCallsInFlight)
                    events |= POLLIN;
                if (!box.out.empty() || box.drop || box.close_after_flush) events |= POLLOUT;
                fds.push_back({io.fd.get(), events, 0});
                ids.push_back(id);
            }
        }
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            shell_log()->error("[PageBridge] poll failed: {}", std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) waker.drain();
        if (stopping.load()) break;
        if (fds[1].revents != 0) accept_clients();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto it = ios.find(ids[i]);
            if (it == ios.end()) continue;
            short re = fds[i + 2].revents;
            bool alive = true;
            if (re & (POLLIN | POLLERR)) read_client(ids[i], it->second);
            handle_lines(ids[i], it->second);
            if ((re & POLLHUP) && it->second.read_closed) alive = false;
            if (re & (POLLERR | POLLNVAL)) alive = false;
            if (alive) alive = flush_client(ids[i], it->second);
            if (!alive) forget(ids[i]);
        }
        // Connections with queued output that poll did not report this round.
        std::vector<std::uint64_t> finished;
        for (auto& [id, io] : ios)
            if (!flush_client(id, io)) finished.push_back(id);
        for (auto id : finished) forget(id);
    }
}

void PageBridge::Core::accept_clients() {
    for (;;) {
        int raw = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (raw < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                shell_log()->warn("[PageBridge] accept failed: {}", std::strerror(errno));
            }
            return;
        }
        Fd fd(raw);
        auto uid = peer_uid(fd.get());
        if (!uid || *uid != ::geteuid()) {
            shell_log()->warn("[PageBridge] refused a connection from another user ({})",
                           uid ? std::to_string(*uid) : uid.error().message);
            continue;
        }
        std::lock_guard lock(mu);
        std::uint64_t id = next_id++;
        outboxes[id] = Outbox{};
        ClientIo io;
        io.fd = std::move(fd);
        ios[id] = std::move(io);
    }
}

void PageBridge::Core::read_client(std::uint64_t id, ClientIo& io) {
    char buf[65536];
    std::size_t budget = kReadBudgetBytes;
    while (budget > 0 && !io.refused) {
        ssize_t n = ::read(io.fd.get(), buf, std::min(sizeof(buf), budget));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) io.read_closed = true;
            break;
        }
        if (n == 0) {
            io.read_closed = true;  // replies may still go out until the page hangs up
            break;
        }
        budget -= static_cast<std::size_t>(n);
        io.in.append(buf, static_cast<std::size_t>(n));
        in_bytes += static_cast<std::size_t>(n);
        if (io.in.find('\n', io.scanned) != std::string::npos) break;  // handle it before reading on
        io.scanned = io.in.size();
        if (io.in.size() > kMaxRequestLineBytes) {
            turn_away(id, io, line_too_long_text());
            break;
        }
    }
    if (io.refused) {  // nothing more is read from a page that was turned away
        input_gone(io, io.in.size());
        io.in.clear();
        io.scanned = 0;
        io.read_closed = true;
    }
    bound_input();
}

void PageBridge::Core::handle_lines(std::uint64_t id, ClientIo& io) {
    std::size_t start = 0;
    while (!io.refused && io.scanned < io.in.size()) {
        if (io.attached && !may_call(id)) break;  // the rest waits for replies to go out
        const std::size_t nl = io.in.find('\n', std::max(io.scanned, start));
        if (nl == std::string::npos) {
            io.scanned = io.in.size();
            break;
        }
        std::string_view line(io.in.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = nl + 1;
        io.scanned = start;
        if (!line.empty()) handle_line(id, io, line);
    }
    if (io.refused) {
        input_gone(io, io.in.size());
        io.in.clear();
        io.scanned = 0;
        io.read_closed = true;
        return;
    }
    input_gone(io, start);
    io.in.erase(0, start);
    io.scanned -= std::min(io.scanned, start);
}

void PageBridge::Core::handle_line(std::uint64_t id, ClientIo& io, std::string_view text) {
    PageRequest req = read_page_request(text, io.attached);
    const Json* req_id = req.id ? &*req.id : nullptr;
    switch (req.kind) {
        case PageRequest::Kind::Error:
            if (req.refuse) io.refused = true;
            enqueue(id, error_line(req.error, req_id), req.refuse);
            return;
        case PageRequest::Kind::Attach: {
            const std::string& window = req.window;
            if (!hooks.window_exists(window)) {
                io.refused = true;
                enqueue(id, error_line(fmt::format("no window labelled \"{}\"", window), req_id), true);
                return;
            }
            io.attached = true;
            {
                std::lock_guard lock(mu);
                outboxes[id].window = window;
            }
            if (!hooks.window_exists(window)) {  // destroyed while the page was attaching
                io.refused = true;
                enqueue(id, error_line(fmt::format("no window labelled \"{}\"", window), req_id), true);
                return;
            }
            if (req_id != nullptr) enqueue(id, reply_line(*req_id, Json(nullptr)));
            if (hooks.page_attached) hooks.page_attached(window);
            return;
        }
        case PageRequest::Kind::AnswerDialog: {
            Result<void> queued = hooks.answer_dialog ? hooks.answer_dialog(req.args)
                                                      : fail_text("this shell takes no scripted dialog answers");
            enqueue(id, reply_line(*req.id, queued ? Result<Json>(Json(nullptr)) : Result<Json>(std::unexpected(queued.error()))));
            return;
        }
        case PageRequest::Kind::Call:
            break;
    }
    std::string window;
    {
        std::lock_guard lock(mu);
        Outbox& box = outboxes[id];
        window = box.window;
        ++box.in_flight;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    hooks.invoke(window, req.command, std::move(req.args), [weak, id, call_id = std::move(*req.id)](Result<Json> result) {
        if (auto core = weak.lock()) core->enqueue(id, reply_line(call_id, result), false, true);
    });
}

bool PageBridge::Core::flush_client(std::uint64_t id, ClientIo& io) {
    std::lock_guard lock(mu);
    auto it = outboxes.find(id);
    if (it == outboxes.end()) return false;
    Outbox& box = it->second;
    if (box.drop) return false;
    while (!box.out.empty()) {
        ssize_t n = ::send(io.fd.get(), box.out.data(), box.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return false;  // the page went away
        }
        output_gone(box, static_cast<std::size_t>(n));
        box.out.erase(0, static_cast<std::size_t>(n));
    }
    return !box.close_after_flush;
}

PageBridge::PageBridge(std::shared_ptr<Core> core) : core_(std::move(core)) {}

PageBridge::~PageBridge() { stop(); }

Result<std::unique_ptr<PageBridge>> PageBridge::start(const std::filesystem::path& socket_path,
                                                      PageBridgeHooks hooks) {
    auto core = std::make_shared<Core>();
    if (core->waker.fd() < 0) return fail("cannot create an event descriptor: {}", std::strerror(errno));
    auto fd = listen_local(socket_path);
    if (!fd) return std::unexpected(fd.error());
    auto identity = file_identity(socket_path);
    if (!identity) return std::unexpected(identity.error());
    core->path = socket_path;
    core->identity = *identity;
    core->hooks = std::move(hooks);
    core->listen_fd = std::move(*fd);
    core->thread = std::thread([c = core.get()] {
        try {
            c->run();
        } catch (...) {
            shell_log()->error("[PageBridge] stopped by an unexpected failure: {}",
                            describe_exception(std::current_exception()));
        }
    });
    shell_log()->info("[PageBridge] serving pages on {}", socket_path.string());
    return std::unique_ptr<PageBridge>(new PageBridge(std::move(core)));
}

const std::filesystem::path& PageBridge::path() const { return core_->path; }

void PageBridge::send_event(const std::optional<std::string>& window, const std::string& line) {
    std::vector<std::uint64_t> targets;
    {
        std::lock_guard lock(core_->mu);
        for (auto& [id, box] : core_->outboxes) {
            if (box.window.empty()) continue;
            if (!window || box.window == *window) targets.push_back(id);
        }
    }
    for (auto id : targets) core_->enqueue(id, line);
}

void PageBridge::close_window(const std::string& window) {
    {
        std::lock_guard lock(core_->mu);
        for (auto& [id, box] : core_->outboxes) {
            if (box.window == window) box.close_after_flush = true;
        }
    }
    core_->waker.wake();
}

std::size_t PageBridge::attached(const std::string& window) const {
    std::lock_guard lock(core_->mu);
    std::size_t n = 0;
    for (auto& [id, box] : core_->outboxes) {
        if (box.window == window && !box.close_after_flush && !box.drop) ++n;
    }
    return n;
}

void PageBridge::stop() {
    if (!core_ || core_->stopping.exchange(true)) return;
    core_->waker.wake();
    if (core_->thread.joinable()) core_->thread.join();
    {
        std::lock_guard lock(core_->mu);
        core_->outboxes.clear();
        core_->ios.clear();
        core_->out_bytes = 0;
        core_->in_bytes = 0;
    }
    core_->listen_fd.reset();
    remove_if_same(core_->path, core_->identity);
    shell_log()->info("[PageBridge] stopped serving {}", core_->path.string());
}

}  // namespace velkaro::platform::detail
