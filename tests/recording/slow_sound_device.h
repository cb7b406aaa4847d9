// A sound server reached through a relay that is slow to open one device: every
// connection is passed on byte for byte, but what a client sends that names the slow
// source (its stream's creation) is held back `delay` before the server gets it, as a
// device that takes that long to start. PULSE_SERVER points at the relay while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velkaro::test {

class SlowSoundDevice {
public:
    // `server_socket`: the real server's unix socket; `relay_socket`: where the relay listens.
    bool start(const std::string& server_socket, const std::filesystem::path& relay_socket, std::string slow_source,
               std::chrono::milliseconds delay) {
        server_ = server_socket;
        slow_ = std::move(slow_source);
        delay_ = delay;
        relay_ = relay_socket.string();
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return false;
        sockaddr_un a = address(relay_);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) return false;
        old_server_ = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
        setenv("PULSE_SERVER", ("unix:" + relay_).c_str(), 1);
        acceptor_ = std::thread([this] { accept_loop(); });
        return true;
    }
    ~SlowSoundDevice() {
        if (listen_fd_ < 0) return;
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_fd_);
        {
            std::lock_guard lk(m_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pumps_) t.join();
        {
            std::lock_guard lk(m_);
            for (int fd : open_) ::close(fd);
        }
        if (old_server_.empty()) unsetenv("PULSE_SERVER");
        else setenv("PULSE_SERVER", old_server_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove(relay_, ec);
    }

private:
    static sockaddr_un address(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        return a;
    }

    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = address(server_);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                if (server >= 0) ::close(server);
                continue;
            }
            std::lock_guard lk(m_);
            open_.insert(open_.end(), {client, server});
            pumps_.emplace_back([this, client, server] { pump(client, server, true); });
            pumps_.emplace_back([this, client, server] { pump(server, client, false); });
        }
    }

    // Copies `from` to `to` until either side closes; the client's side waits once where
    // it names the slow source.
    void pump(int from, int to, bool from_client) {
        std::vector<char> buf(1 << 16);
        std::string tail;  // the last bytes seen, for a name split between two reads
        bool held = false;
        while (true) {
            const ssize_t n = ::read(from, buf.data(), buf.size());
            if (n <= 0) break;
            if (from_client && !held) {
                tail.append(buf.data(), static_cast<std::size_t>(n));
                if (tail.find(slow_) != std::string::npos) {
                    held = true;
                    std::this_thread::sleep_for(delay_);
                } else if (tail.size() > slow_.size()) {
                    tail.erase(0, tail.size() - slow_.size());
                }
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::send(to, buf.data() + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                done += w;
            }
        }
        ::shutdown(to, SHUT_RDWR);
    }

    std::string server_, relay_, slow_, old_server_;
    std::chrono::milliseconds delay_{0};
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<int> open_;
    std::vector<std::thread> pumps_;
};

}  // namespace velkaro::test
