// The single-instance channel: the first program listens, a second one hands it its
// arguments and working folder and ends.
#include "platform/single_instance.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

auto logger() { return log_for("single_instance"); }

constexpr char kMagic[4] = {'V', 'K', 'S', '1'};
constexpr char kAck = 'K';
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
std::string encode(const ForwardedLaunch& launch) {
    std::string out(kMagic, 4);
    put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    for (const auto& a : launch.args) {
        put_u32(out, static_cast<std::uint32_t>(a.size()));
        out += a;
    }
    return out;
}

Result<ForwardedLaunch> decode_from(int fd) {
    auto head = detail::read_exact(fd, 8, kReadTimeout);
    if (!head) return std::unexpected(head.error());
    if (std::memcmp(head->data(), kMagic, 4) != 0) return fail_text("not a launch message");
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
                logger()->warn("[SingleInstance] refused a launch message from another user ({})",
                               uid ? std::to_string(*uid) : uid.error().message);
                continue;
            }
            auto launch = decode_from(client.get());
            if (!launch) {
                logger()->warn("[SingleInstance] bad launch message: {}", launch.error().message);
                continue;
            }
            (void)detail::write_all(client.get(), std::string_view(&kAck, 1));
            client.reset();
            try {
                if (handler) handler(std::move(*launch));
            } catch (...) {
                logger()->error("[SingleInstance] second-launch handler failed: {}",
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
    auto lock_path = dir / "instance.lock";
    impl->lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->lock_fd.valid()) return fail("cannot open {}: {}", lock_path.string(), std::strerror(errno));

    const std::string message = encode(launch);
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
            logger()->info("[SingleInstance] this process is the instance ({})", impl->socket_path.string());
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
                logger()->info("[SingleInstance] arguments handed to the running instance");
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
