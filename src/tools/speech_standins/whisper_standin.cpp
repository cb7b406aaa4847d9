// A stand-in for whisper.cpp's command-line program: the same options, progress lines,
// "auto-detected language:" line and full JSON result (segments with offsets, tokens with
// t_dtw). English speech is recognised with Debian's pocketsphinx (its word times become
// the token times); other results come from a canned JSON file named by
// VELKARO_WHISPER_CANNED (language VELKARO_WHISPER_LANG, default zh).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "standin_common.h"

int main(int argc, char** argv) {
    auto [opt, flags, unexpected] = standin::read_command_line(argc, argv, {"-nfa", "-ojf", "--print-progress", "-pp"});
    if (unexpected) {
        std::fprintf(stderr, "error: unknown argument: %s\n", unexpected->c_str());
        return 1;
    }
    if (!standin::exists(opt["-m"])) {
        std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: failed to open '%s'\n", opt["-m"].c_str());
        std::fprintf(stderr, "error: failed to initialize whisper context\n");
        return 3;
    }
    const std::string wav = opt["-f"];
    if (!standin::exists(wav)) {
        std::fprintf(stderr, "error: input file not found '%s'\n", wav.c_str());
        return 2;
    }
    std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: loading model from '%s'\n", opt["-m"].c_str());
    // VELKARO_WHISPER_STALL=<seconds>: a slow model (for cancelling a run that is busy).
    if (const char* stall = std::getenv("VELKARO_WHISPER_STALL"); stall && *stall && flags.count("--print-progress")) {
        std::fflush(stderr);
        ::sleep(static_cast<unsigned>(std::atoi(stall)));
    }
    // VELKARO_WHISPER_STALL_DETECT=<seconds>: a slow language probe (a run with "-l auto"
    // and no progress lines, for cancelling a run while it detects the language).
    if (const char* stall = std::getenv("VELKARO_WHISPER_STALL_DETECT");
        stall && *stall && !flags.count("--print-progress") && opt.count("-l") && opt["-l"] == "auto") {
        std::fflush(stderr);
        ::sleep(static_cast<unsigned>(std::atoi(stall)));
    }
    const char* canned = std::getenv("VELKARO_WHISPER_CANNED");
    const std::string lang = opt.count("-l") ? opt["-l"] : "en";
    std::string json;
    std::string detected = "en";
    if (canned && *canned) {
        std::ifstream in(canned, std::ios::binary);
        json.assign(std::istreambuf_iterator<char>(in), {});
        const char* l = std::getenv("VELKARO_WHISPER_LANG");
        detected = l && *l ? l : "zh";
    } else {
        const auto words = local_speech::recognise_english(wav);
        if (lang == "auto" && words.empty()) detected.clear();
        json = local_speech::whisper_json(words, lang, lang == "auto" ? detected : lang, "stand-in");
    }
    if (lang == "auto" && !detected.empty()) {
        std::fprintf(stderr, "whisper_full_with_state: auto-detected language: %s (p = 0.963211)\n", detected.c_str());
    }
    if (flags.count("--print-progress")) {
        for (int p = 25; p <= 100; p += 25) std::fprintf(stderr, "whisper_print_progress_callback: progress = %3d%%\n", p);
    }
    if (flags.count("-ojf") && !local_speech::write_whisper_result(opt.count("-of") ? opt["-of"] : wav, json)) return 1;
    return 0;
}
