// Shared pieces of the stand-in speech engines: they take a real engine's command line,
// check the files it names and speak with Debian's flite (English) or espeak-ng (other
// languages). Self-contained: only the C++ library and POSIX.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../local_speech/local_speech.h"

namespace standin {

using local_speech::exists;
using local_speech::has_cjk;
using local_speech::run;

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
