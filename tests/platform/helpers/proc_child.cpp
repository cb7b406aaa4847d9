// A small child program for the process-runner tests. The first argument picks what it
// does; see main() below.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0) _exit(3);
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void write_str(int fd, const std::string& s) { write_all(fd, s.data(), s.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "sleep") {
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "flood") {
        // Invalid UTF-8 first, then `n` bytes on each stream, written alternately in
        // chunks so that both pipes fill while the other one is being written.
        const size_t n = std::strtoull(argv[2], nullptr, 10);
        write_all(1, "\xff\xfe\xc3(", 4);
        write_all(2, "\xc0\xaf\xed\xa0\x80", 5);
        std::string chunk(4096, 'o'), echunk(4096, 'e');
        size_t done = 0;
        while (done < n) {
            size_t k = std::min(chunk.size(), n - done);
            write_all(1, chunk.data(), k);
            write_all(2, echunk.data(), k);
            done += k;
        }
        write_str(1, "\xff" "END");
        write_str(2, "\xff" "END");
        return 0;
    }
    if (mode == "grandchild") {
        // Forks a grandchild, prints both ids, then both sleep.
        pid_t gc = fork();
        if (gc == 0) {
            sleep(60);
            _exit(0);
        }
        write_str(1, std::to_string(getpid()) + " " + std::to_string(gc) + "\n");
        sleep(60);
        return 0;
    }
    if (mode == "grandchild-holds-pipe") {
        // The grandchild keeps stdout open after this process exits.
        pid_t gc = fork();
        if (gc == 0) {
            sleep(30);
            _exit(0);
        }
        write_str(1, "gc " + std::to_string(gc) + "\n");
        return 0;
    }
    if (mode == "echo") {
        char buf[65536];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) write_all(1, buf, static_cast<size_t>(n));
        return 0;
    }
    if (mode == "env") {
        const char* v = std::getenv(argv[2]);
        write_str(1, v ? std::string("=") + v : std::string("unset"));
        return 0;
    }
    if (mode == "pwd") {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) return 4;
        write_str(1, buf);
        return 0;
    }
    if (mode == "fds") {
        // Lists open descriptors other than 0, 1, 2 and the one used to list them.
        DIR* d = opendir("/proc/self/fd");
        if (!d) return 5;
        std::string out;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != dirfd(d)) out += std::to_string(fd) + " ";
        }
        closedir(d);
        write_str(1, out);
        return 0;
    }
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        write_str(1, "ready\n");
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "sigint-exits") {
        // Exits with code 42 on SIGINT, like FFmpeg finishing its file on an interrupt.
        signal(SIGINT, [](int) { _exit(42); });
        write_str(1, "ready\n");
        sleep(60);
        return 0;
    }
    if (mode == "finish-on-term") {
        // Counts SIGTERMs; half a second after the first writes "finished <count>" to the
        // named file and exits, as a recorder that closes its file when asked to finish.
        static volatile sig_atomic_t terms = 0;
        signal(SIGTERM, [](int) { terms = terms + 1; });
        write_str(1, "ready\n");
        while (terms == 0) pause();
        usleep(500 * 1000);
        const std::string text = "finished " + std::to_string(static_cast<int>(terms));
        int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            write_str(fd, text);
            ::close(fd);
        }
        return 0;
    }
    if (mode == "print-sleep") {
        write_str(1, argv[2]);
        write_str(2, "err-part");
        sleep(60);
        return 0;
    }
    if (mode == "lines") {
        write_str(2, "  frame=   1 fps=0.0\rframe=   2 fps=0.0\r\nOutput #0, mp4\n\nfailed once\n");
        return 0;
    }
    return 2;
}
