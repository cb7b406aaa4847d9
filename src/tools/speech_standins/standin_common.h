// Shared pieces of the stand-in speech engines: they take a real engine's command line,
// check the files it names and speak with Debian's flite (English) or espeak-ng (other
// languages). Self-contained: only the C++ library and POSIX.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

inline bool exists(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// Runs a program with arguments (no shell) and returns its exit code (-1: not started).
inline int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

inline bool has_cjk(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0xE3 && static_cast<unsigned char>(text[i]) <= 0xE9) return true;
    }
    return false;
}

// A command line read the way the engines read theirs: a word in `flag_names` stands
// alone, any other word starting with "-" takes the next word as its value. The first
// word that is neither is kept in `unexpected`, and reading stops there.
struct CommandLine {
    std::map<std::string, std::string> opt;
    std::set<std::string> flags;
    std::optional<std::string> unexpected;
};

inline CommandLine read_command_line(int argc, char** argv, const std::set<std::string>& flag_names) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (flag_names.count(a)) {
            line.flags.insert(a);
        } else if (a.starts_with("-") && i + 1 < argc) {
            line.opt[a] = argv[++i];
        } else {
            line.unexpected = a;
            break;
        }
    }
    return line;
}

// A test hook: when the file named by VELKARO_STANDIN_FAIL_ONCE exists, it is removed and
// the engine fails as a model that could not be loaded would.
inline bool transient_failure() {
    const char* f = std::getenv("VELKARO_STANDIN_FAIL_ONCE");
    if (!f || !exists(f)) return false;
    std::remove(f);
    std::fprintf(stderr, "Loading model...\nFailed to load model\n");
    return true;
}

// Speaks `text` into the WAV `out`: flite for English, espeak-ng for the others.
// `stretch` > 1 speaks slower.
inline bool speak(const std::string& text, const std::string& lang, double stretch, const std::string& out) {
    const std::string text_file = out + ".txt";
    {
        std::ofstream f(text_file, std::ios::binary);
        f << text;
    }
    int rc;
    if (lang == "english") {
        rc = run({"flite", "-voice", "slt", "--setf", "duration_stretch=" + std::to_string(stretch), "-f", text_file, "-o", out});
    } else {
        const std::string voice = lang == "japanese" ? "ja" : lang == "korean" ? "ko" : "cmn";
        const int wpm = static_cast<int>(175 / (stretch > 0 ? stretch : 1));
        rc = run({"espeak-ng", "-v", voice, "-s", std::to_string(wpm), "-f", text_file, "-w", out});
    }
    std::remove(text_file.c_str());
    return rc == 0 && exists(out);
}

}  // namespace standin
