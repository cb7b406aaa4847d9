#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

extern char** environ;

namespace velkaro::compositing::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const char* base = std::getenv("VELKARO_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    path_ = root / ("compositing_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                    std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

RunResult run_program(const std::vector<std::string>& argv) {
    RunResult res;
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0) return res;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    posix_spawn_file_actions_addclose(&fa, outp[0]);
    posix_spawn_file_actions_addclose(&fa, errp[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(outp[1]);
    close(errp[1]);
    if (rc != 0) {
        close(outp[0]);
        close(errp[0]);
        return res;
    }
    std::thread err_reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(errp[0], buf, sizeof buf)) > 0) res.err.append(buf, n);
    });
    char buf[65536];
    ssize_t n;
    while ((n = read(outp[0], buf, sizeof buf)) > 0) res.out.insert(res.out.end(), buf, buf + n);
    err_reader.join();
    close(outp[0]);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return res;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Diff compare_bytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int threshold) {
    Diff d;
    if (a.size() != b.size() || a.empty()) {
        d.mean = 1e9;
        d.max = 255;
        d.share_over = 1;
        return d;
    }
    std::size_t over = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int v = std::abs(int(a[i]) - int(b[i]));
        sum += v;
        d.max = std::max(d.max, v);
        if (v > threshold) ++over;
    }
    d.mean = sum / a.size();
    d.share_over = double(over) / a.size();
    return d;
}

std::vector<std::uint8_t> pattern_rgb(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::vector<std::uint8_t> v(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &v[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(127.5 + 127 * std::sin(x * 0.05 * seed + y * 0.02));
            p[1] = static_cast<std::uint8_t>(127.5 + 127 * std::cos(y * 0.07 + x * 0.01 * seed));
            p[2] = static_cast<std::uint8_t>(127.5 + 127 * std::sin((x + y) * 0.03 + seed));
        }
    return v;
}

}  // namespace velkaro::compositing::test
