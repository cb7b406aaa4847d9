// Every test program runs in a temporary folder of its own, whatever the checkout's path:
// "velkaro-test-<pid>.XXXXXX" made with mkdtemp (mode 0700) in the system temporary folder,
// short enough that the sockets the tests make below it fit a socket address (107 bytes).
// TMPDIR and VELKARO_TEST_TMP name it, so the tests' folders, the program's temporary files
// and those of every child (the program itself, FFmpeg, the sound server) land in it, and
// it goes with everything in it when the test program exits. Folders of test programs that
// died without their exit handlers (a time-out's kill) are removed by the next one.
// A program with a failed test keeps its folder to look at, renamed
// "velkaro-test-kept-<pid>.XXXXXX" and named on standard error; VELKARO_KEEP_TEST_TMP=1
// keeps it always.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "velkaro-test-";

// The folder the private one is made in: TMPDIR when it is short, else /tmp (a long TMPDIR
// would bring back the long socket paths).
fs::path base_folder() {
    const char* v = std::getenv("TMPDIR");
    if (v != nullptr && *v == '/' && std::string_view(v).size() <= 40) return v;
    return "/tmp";
}

// Removes `dir` and all in it, opening up first the folders a test made unwritable.
void remove_tree(const fs::path& dir) {
    std::error_code ec;
    if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir, ec);
}

// Removes the private folders of test programs that are no longer running.
void sweep_dead(const fs::path& base) {
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(kPrefix)) continue;
        const std::string rest(name.substr(kPrefix.size()));
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '.') continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const fs::path dir = base / name;
        struct stat st{};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        remove_tree(dir);
    }
    ::closedir(d);
}

// Whether this process is a death test's child that gtest started anew (the "threadsafe"
// style): it works in its parent's folder.
bool is_death_test_child() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        if (arg.starts_with("--gtest_internal_run_death_test")) return true;
    return false;
}

// Whether a test of this program failed, as gtest tells at the end of the run.
std::atomic<bool> g_failed{false};

struct FailureWatch : ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.Failed()) g_failed = true;
    }
};

struct PrivateTestTemp {
    fs::path dir;
    pid_t owner = 0;

    PrivateTestTemp() {
        if (const char* inherited = std::getenv("VELKARO_TEST_TMP"); inherited != nullptr && is_death_test_child()) {
            dir = inherited;
            return;
        }
        const fs::path base = base_folder();
        sweep_dead(base);
        std::string pattern = (base / (std::string(kPrefix) + std::to_string(::getpid()) + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a private temporary folder in %s\n", base.c_str());
            std::abort();
        }
        dir = pattern;
        owner = ::getpid();
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("VELKARO_TEST_TMP", dir.c_str(), 1);
    }
    ~PrivateTestTemp() {
        // A death test's child, forked or started anew, leaves the folder to its parent.
        if (owner == 0 || ::getpid() != owner) return;
        const char* keep = std::getenv("VELKARO_KEEP_TEST_TMP");
        if (g_failed || (keep != nullptr && *keep != '\0' && *keep != '0')) {
            // Out of the way of the sweep of dead programs' folders.
            std::string kept = dir.filename().string();
            kept.insert(kPrefix.size(), "kept-");
            std::error_code ec;
            fs::rename(dir, dir.parent_path() / kept, ec);
            std::fprintf(stderr, "test files kept in %s\n", (ec ? dir : dir.parent_path() / kept).c_str());
            return;
        }
        remove_tree(dir);
    }
};

// Made before, and gone after, every other object of static lifetime.
__attribute__((init_priority(101))) PrivateTestTemp private_test_temp;

// Told before main, as gtest lets a program add to its listeners.
const bool failure_watched = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureWatch);
    return true;
}();

}  // namespace
