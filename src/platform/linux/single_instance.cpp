// The single-instance channel: the first program listens, a second one hands it its
// arguments and working folder and ends.
#include "platform/single_instance.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/local_socket.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::platform {
namespace {

using detail::Fd;

auto single_instance_log() { return log_for("single_instance"); }

constexpr char kMagic[4] = {'V', 'K', 'S', '1'};
// The same message from a launch that waits for the outcome of its request.
constexpr char kMagicAwaiting[4] = {'V', 'K', 'S', '2'};
constexpr char kAck = 'K';
// After the acknowledgement, to a waiting launch: signs of life, then one result
// (status and text, each as length-prefixed parts).
constexpr char kAlive = 'A';
constexpr char kResult = 'R';
constexpr std::uint32_t kMaxArgs = 65536;
constexpr std::uint32_t kMaxPart = 1u << 20;
constexpr std::size_t kMaxTotal = 8u << 20;
constexpr std::chrono::milliseconds kReadTimeout{3000};

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view s) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

// Magic, argument count, then the working folder and each argument as length + bytes.
std::string encode(const ForwardedLaunch& launch, bool awaiting) {
    std::string out(awaiting ? kMagicAwaiting : kMagic, 4);
    put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    for (const auto& a : launch.args) {
        put_u32(out, static_cast<std::uint32_t>(a.size()));
        out += a;
    }
    return out;
}

Result<ForwardedLaunch> decode_from(int fd, bool& awaiting) {
    auto head = detail::read_exact(fd, 8, kReadTimeout);
    if (!head) return std::unexpected(head.error());
    awaiting = std::memcmp(head->data(), kMagicAwaiting, 4) == 0;
    if (!awaiting && std::memcmp(head->data(), kMagic, 4) != 0) return fail_text("not a launch message");
    std::uint32_t count = get_u32(std::string_view(*head).substr(4));
    if (count > kMaxArgs) return fail("too many arguments ({})", count);
    std::size_t total = 0;
    auto read_part = [&]() -> Result<std::string> {
        auto len = detail::read_exact(fd, 4, kReadTimeout);
        if (!len) return std::unexpected(len.error());
        std::uint32_t n = get_u32(*len);
        total += n;
        if (n > kMaxPart || total > kMaxTotal) return fail("launch message too large ({} bytes)", n);
        return detail::read_exact(fd, n, kReadTimeout);
    };
    ForwardedLaunch launch;
    auto cwd = read_part();
    if (!cwd) return std::unexpected(cwd.error());
    launch.cwd = std::move(*cwd);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto arg = read_part();
        if (!arg) return std::unexpected(arg.error());
        launch.args.push_back(std::move(*arg));
    }
    return launch;
}

}  // namespace

struct LaunchAnswer::State {
    mutable std::mutex mu;
    Fd fd;
    bool done = false;
};

LaunchAnswer::LaunchAnswer(int fd) : state_(std::make_unique<State>()) { state_->fd.reset(fd); }

LaunchAnswer::~LaunchAnswer() { finish(1, "the running instance did not say how the request ended"); }

void LaunchAnswer::alive() {
    std::lock_guard lock(state_->mu);
    if (state_->done || !state_->fd.valid()) return;
    if (!detail::write_all(state_->fd.get(), std::string_view(&kAlive, 1))) state_->fd.reset();
}

void LaunchAnswer::finish(int code, const std::string& text) {
    std::lock_guard lock(state_->mu);
    if (state_->done) return;
    state_->done = true;
    if (!state_->fd.valid()) return;
    std::string frame(1, kResult);
    const std::string status = std::to_string(code);
    put_u32(frame, static_cast<std::uint32_t>(status.size()));
    frame += status;
    const std::string_view said = std::string_view(text).substr(0, kMaxPart);
    put_u32(frame, static_cast<std::uint32_t>(said.size()));
    frame += said;
    (void)detail::write_all(state_->fd.get(), frame);
    state_->fd.reset();
}

bool LaunchAnswer::finished() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
}

struct SingleInstance::Impl {
    bool primary = false;
    std::filesystem::path socket_path;
    detail::FileIdentity identity;
    Fd lock_fd;
    Fd listen_fd;
    detail::Waker waker;
    std::atomic<bool> stopping{false};
    std::thread thread;
    SecondLaunchHandler handler;
    // A later launch waiting for its answer: the connection and the limits.
    Fd answer_fd;
    SingleInstanceOptions options;

    void serve() {
        while (!stopping.load()) {
            pollfd fds[2] = {{waker.fd(), POLLIN, 0}, {listen_fd.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || stopping.load()) break;
            if (fds[0].revents != 0) waker.drain();
            if (fds[1].revents == 0) continue;
            int raw = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (raw < 0) continue;
            Fd client(raw);
            auto uid = detail::peer_uid(client.get());
            if (!uid || *uid != ::geteuid()) {
                single_instance_log()->warn("[SingleInstance] refused a launch message from another user ({})",
                               uid ? std::to_string(*uid) : uid.error().message);
                continue;
            }
            bool awaiting = false;
            auto launch = decode_from(client.get(), awaiting);
            if (!launch) {
                single_instance_log()->warn("[SingleInstance] bad launch message: {}", launch.error().message);
                continue;
            }
            (void)detail::write_all(client.get(), std::string_view(&kAck, 1));
            if (awaiting) launch->answer = std::make_shared<LaunchAnswer>(client.release());
            client.reset();
            try {
                if (handler) handler(std::move(*launch));
            } catch (...) {
                single_instance_log()->error("[SingleInstance] second-launch handler failed: {}",
                                describe_exception(std::current_exception()));
            }
        }
    }

    void stop() {
        if (!primary || stopping.exchange(true)) return;
        waker.wake();
        if (thread.joinable()) thread.join();
        listen_fd.reset();
        detail::remove_if_same(socket_path, identity);
        lock_fd.reset();  // releases the claim
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() { impl_->stop(); }

bool SingleInstance::is_primary() const { return impl_->primary; }

Result<LaunchOutcome> SingleInstance::wait_for_answer() {
    if (impl_->primary || !impl_->answer_fd.valid()) return fail_text("this launch does not wait for an answer");
    const int fd = impl_->answer_fd.get();
    const auto deadline = std::chrono::steady_clock::now() + impl_->options.answer_limit;
    const auto quiet = impl_->options.quiet_limit;
    auto said = [](const Error& e, std::string_view when) -> std::unexpected<Error> {
        if (e.message.starts_with("timed out")) return std::unexpected(Error{std::string(when)});
        return std::unexpected(Error{"the running instance ended before it answered (" + e.message + ")"});
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail_text("no answer from the running instance within the time limit");
        const auto wait = std::min(left, quiet);
        auto kind = detail::read_exact(fd, 1, wait);
        if (!kind) {
            return said(kind.error(), wait < quiet ? "no answer from the running instance within the time limit"
                                                   : "the running instance stopped answering");
        }
        if ((*kind)[0] == kAlive) continue;
        if ((*kind)[0] != kResult) return fail_text("the running instance sent an answer that does not read");
        auto part = [&]() -> Result<std::string> {
            auto len = detail::read_exact(fd, 4, kReadTimeout);
            if (!len) return std::unexpected(len.error());
            const std::uint32_t n = get_u32(*len);
            if (n > kMaxPart) return fail_text("the running instance's answer is too large");
            return detail::read_exact(fd, n, kReadTimeout);
        };
        auto status = part();
        if (!status) return said(status.error(), "the running instance stopped answering");
        auto text = part();
        if (!text) return said(text.error(), "the running instance stopped answering");
        LaunchOutcome outcome;
        try {
            outcome.code = std::stoi(*status);
        } catch (...) {
            return fail_text("the running instance sent an answer that does not read");
        }
        outcome.text = std::move(*text);
        impl_->answer_fd.reset();
        return outcome;
    }
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const ForwardedLaunch& launch,
                                                              SecondLaunchHandler on_second_launch,
                                                              SingleInstanceOptions options) {
    std::filesystem::path dir = options.dir;
    if (dir.empty()) {
        auto d = detail::private_socket_dir();
        if (!d) return std::unexpected(d.error());
        dir = *d;
    } else if (auto ok = detail::ensure_private_dir(dir); !ok) {
        return std::unexpected(ok.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->socket_path = dir / "instance.sock";
    impl->handler = std::move(on_second_launch);
    impl->options = options;
    auto lock_path = dir / "instance.lock";
    impl->lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->lock_fd.valid()) return fail("cannot open {}: {}", lock_path.string(), std::strerror(errno));

    const std::string message = encode(launch, options.await_answer);
    auto deadline = std::chrono::steady_clock::now() + options.connect_wait;
    std::string last_error = "no running instance answered";
    for (;;) {
        if (::flock(impl->lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // The first (or only remaining) launch: serve the later ones.
            auto fd = detail::listen_local(impl->socket_path);
            if (!fd) return std::unexpected(fd.error());
            auto identity = detail::file_identity(impl->socket_path);
            if (!identity) return std::unexpected(identity.error());
            impl->identity = *identity;
            impl->listen_fd = std::move(*fd);
            impl->primary = true;
            Impl* raw = impl.get();
            impl->thread = std::thread([raw] { raw->serve(); });
            single_instance_log()->info("[SingleInstance] this process is the instance ({})", impl->socket_path.string());
            return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
        }
        // Another process holds the claim: hand the arguments over.
        if (auto conn = detail::connect_local(impl->socket_path)) {
            auto uid = detail::peer_uid(conn->get());
            if (!uid || *uid != ::geteuid()) {
                return fail("{} is served by another user; arguments not handed over", impl->socket_path.string());
            }
            auto sent = detail::write_all(conn->get(), message);
            auto ack = sent ? detail::read_exact(conn->get(), 1, kReadTimeout) : Result<std::string>(std::unexpected(sent.error()));
            if (ack && (*ack)[0] == kAck) {
                impl->lock_fd.reset();
                if (options.await_answer) impl->answer_fd = std::move(*conn);
                single_instance_log()->info("[SingleInstance] arguments handed to the running instance");
                return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
            }
            last_error = ack ? "the running instance did not acknowledge" : ack.error().message;
        } else {
            last_error = conn.error().message;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("another instance holds {} but cannot be reached: {}", lock_path.string(), last_error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace velkaro::platform
