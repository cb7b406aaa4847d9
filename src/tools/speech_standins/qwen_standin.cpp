// A stand-in for the Qwen3-TTS command-line program: named speakers, saved and loaded
// voices (".qvoice" files), voice design with an instruct text and emotion presets; the
// model folder checked (not read), the text spoken with flite or espeak-ng into -o.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "standin_common.h"

int main(int argc, char** argv) {
    auto [opt, flags, unexpected] = standin::read_command_line(argc, argv, {"--int8", "--icl-only", "--voice-design"});
    if (unexpected) {
        std::fprintf(stderr, "error: unexpected argument '%s'\n", unexpected->c_str());
        return 2;
    }
    if (standin::transient_failure()) return 1;
    const std::string model = opt["-d"] + "/model.safetensors";
    if (!standin::exists(model)) {
        std::fprintf(stderr, "Error: failed to open %s\n", model.c_str());
        return 1;
    }
    const std::string out = opt["-o"], text = opt["-t"], lang = opt.count("-l") ? opt["-l"] : "chinese";
    if (out.empty() || text.empty()) {
        std::fprintf(stderr, "Error: -t and -o are required\n");
        return 2;
    }
    if (flags.count("--voice-design") && opt["-I"].empty()) {
        std::fprintf(stderr, "Error: --voice-design needs -I <instruct>\n");
        return 2;
    }
    if (opt.count("--emotion") && !standin::exists("presets/steer/emotion/" + opt["--emotion"] + ".bin")) {
        std::fprintf(stderr, "Error: failed to open presets/steer/emotion/%s.bin\n", opt["--emotion"].c_str());
        return 1;
    }
    if (opt.count("--load-voice")) {
        std::ifstream v(opt["--load-voice"], std::ios::binary);
        std::string magic;
        std::getline(v, magic);
        if (magic != "QVOICE1") {
            std::fprintf(stderr, "Error: failed to open voice file %s\n", opt["--load-voice"].c_str());
            return 1;
        }
    } else if (!opt.count("--save-voice") && !flags.count("--voice-design") && opt["-s"].empty()) {
        std::fprintf(stderr, "Error: no speaker given\n");
        return 2;
    }
    if (opt.count("--save-voice")) {
        if (!standin::exists(opt["--ref-audio"])) {
            std::fprintf(stderr, "Error: failed to open reference audio %s\n", opt["--ref-audio"].c_str());
            return 1;
        }
        std::ofstream v(opt["--save-voice"], std::ios::binary);
        v << "QVOICE1\n" << lang << "\n";
        if (!v) {
            std::fprintf(stderr, "Error: cannot write %s\n", opt["--save-voice"].c_str());
            return 1;
        }
    }
    const double rate = opt.count("--rate") ? std::atof(opt["--rate"].c_str()) : 1.0;
    if (!standin::speak(text, lang, rate > 0 ? 1.0 / rate : 1.0, out)) {
        std::fprintf(stderr, "Error: synthesis failed\n");
        return 1;
    }
    return 0;
}
