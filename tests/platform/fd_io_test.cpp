// Lending buffers to a pipe: what the reader gets is what was sent even though the
// sender reuses its buffers as soon as they are taken, and it never waits for ever.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/fd_io.h"

using namespace velkaro;
using namespace std::chrono_literals;

namespace {

std::uint8_t pattern(std::size_t frame, std::size_t at) { return static_cast<std::uint8_t>(frame * 31 + at * 7 + (at >> 9)); }

struct PipeEnds {
    int read = -1, write = -1;
    PipeEnds() {
        int fds[2];
        if (::pipe(fds) == 0) read = fds[0], write = fds[1];
    }
    ~PipeEnds() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// Three buffers taken in turn, each refilled only once the pipe has been read past it,
// as the export's encoder writer does; a slow reader checks every byte.
TEST(PipeLender, FramesReusedOnceTakenReachTheReaderIntact) {
    struct Case {
        const char* what;
        std::size_t frame;  // in pipe capacities, or bytes when below one
        bool lent;
    };
    for (const auto& c : {Case{"three capacities", 3, true}, Case{"exactly one capacity", 1, true},
                          Case{"a byte under one capacity", 0, false}, Case{"small", 1000, false}}) {
        SCOPED_TRACE(c.what);
        PipeEnds p;
        ASSERT_GE(p.write, 0);
        const int capacity = ::fcntl(p.write, F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        const std::size_t size = c.lent ? c.frame * static_cast<std::size_t>(capacity)
                                 : c.frame == 0 ? static_cast<std::size_t>(capacity) - 1
                                                : c.frame;
        constexpr std::size_t kFrames = 24;
        std::vector<std::uint8_t> got;
        std::thread reader([&] {
            std::vector<std::uint8_t> buf(1500);
            for (std::size_t n = 0;; ++n) {
                const ssize_t r = ::read(p.read, buf.data(), buf.size());
                if (r <= 0) break;
                got.insert(got.end(), buf.begin(), buf.begin() + r);
                if (n % 16 == 0) std::this_thread::sleep_for(1ms);
            }
        });
        platform::PipeLender lender(p.write);
        std::array<std::vector<std::uint8_t>, 3> bufs;
        std::array<std::uint64_t, 3> ends{};
        for (auto& b : bufs) b.resize(size);
        for (std::size_t f = 0; f < kFrames; ++f) {
            auto& b = bufs[f % 3];
            ASSERT_LE(ends[f % 3], lender.taken()) << "frame " << f << " would overwrite one still unread";
            for (std::size_t i = 0; i < size; ++i) b[i] = pattern(f, i);
            auto r = lender.send(b.data(), b.size());
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.lent);
            ends[f % 3] = *r ? lender.sent() : 0;
            if (!*r) std::fill(b.begin(), b.end(), 0xEE);  // copied: the buffer is free at once
        }
        lender.wait_taken();
        EXPECT_EQ(lender.taken(), lender.sent());
        for (auto& b : bufs) std::fill(b.begin(), b.end(), 0xEE);
        ::close(p.write);
        p.write = -1;
        reader.join();
        ASSERT_EQ(got.size(), kFrames * size);
        std::size_t wrong = 0;
        for (std::size_t f = 0; f < kFrames; ++f)
            for (std::size_t i = 0; i < size; ++i) wrong += got[f * size + i] != pattern(f, i);
        EXPECT_EQ(wrong, 0u);
    }
}

// A reader that goes away: the send fails with the system's reason and waiting for the
// rest to be read ends at once.
TEST(PipeLender, AReaderThatGoesAwayFailsTheSendAndEndsTheWait) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    PipeEnds p;
    ASSERT_GE(p.write, 0);
    const auto capacity = static_cast<std::size_t>(::fcntl(p.write, F_GETPIPE_SZ));
    std::vector<std::uint8_t> frame(capacity * 2, 1);
    platform::PipeLender lender(p.write);
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(capacity / 2);
        (void)!::read(p.read, buf.data(), buf.size());
        ::close(p.read);
        p.read = -1;
    });
    auto r = lender.send(frame.data(), frame.size());
    reader.join();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("pipe"), std::string::npos) << r.error().message;
    const auto start = std::chrono::steady_clock::now();
    lender.wait_taken();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// What is not a pipe is written: nothing is lent and everything sent is taken.
TEST(PipeLender, AFileIsWrittenAndNothingLent) {
    const auto path = std::filesystem::temp_directory_path() / ("velkaro_lender_" + std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> frame(1 << 20, 7);
    platform::PipeLender lender(fd);
    auto r = lender.send(frame.data(), frame.size());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(*r);
    EXPECT_EQ(lender.taken(), frame.size());
    ::close(fd);
    EXPECT_EQ(std::filesystem::file_size(path), frame.size());
    std::filesystem::remove(path);
}

}  // namespace
