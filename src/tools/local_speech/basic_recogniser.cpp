// velkaro-basic-recogniser: the basic recogniser, Debian's pocketsphinx (its US English
// model) behind the command line, progress lines and full JSON result of whisper.cpp's
// command-line program, so that captions can be made where no whisper model is at hand.
// English only: another language asked for with -l is refused with exit code 2; "auto"
// answers English without claiming to have detected it. The words' own times are the tokens' DTW times. The -m model is not
// read (pocketsphinx brings its own).
#include <cstdio>
#include <set>
#include <string>

#include "local_speech.h"

int main(int argc, char** argv) {
    static const std::set<std::string> flags = {"-nfa", "-ojf", "--print-progress", "-pp"};
    std::map<std::string, std::string> opt;
    std::set<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (flags.count(a)) {
            seen.insert(a);
        } else if (a.starts_with("-") && i + 1 < argc) {
            opt[a] = argv[++i];
        } else {
            std::fprintf(stderr, "error: unknown argument: %s\n", a.c_str());
            return 1;
        }
    }
    const std::string wav = opt["-f"];
    if (!local_speech::exists(wav)) {
        std::fprintf(stderr, "error: input file not found '%s'\n", wav.c_str());
        return 2;
    }
    const std::string lang = opt.count("-l") ? opt["-l"] : "en";
    if (lang != "en" && lang != "auto") {
        std::fprintf(stderr, "error: the basic recogniser knows English only, not '%s'\n", lang.c_str());
        return 2;
    }
    if (!local_speech::exists("/usr/share/pocketsphinx/model/en-us")) {
        std::fprintf(stderr, "error: pocketsphinx's English model is not installed (/usr/share/pocketsphinx/model/en-us)\n");
        return 3;
    }
    if (seen.count("--print-progress")) std::fprintf(stderr, "whisper_print_progress_callback: progress =   0%%\n");
    const auto words = local_speech::recognise_english(wav);
    if (seen.count("--print-progress")) std::fprintf(stderr, "whisper_print_progress_callback: progress = 100%%\n");
    const std::string json = local_speech::whisper_json(words, lang, "en", "pocketsphinx en-us", 0.35);
    if (seen.count("-ojf") && !local_speech::write_whisper_result(opt.count("-of") ? opt["-of"] : wav, json)) return 1;
    return 0;
}
