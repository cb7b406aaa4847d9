// A stand-in for the sherpa-onnx offline text-to-speech runner with the Kokoro model:
// the same options, the model files checked (not read), the text spoken with flite or
// espeak-ng into --output-filename.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "standin_common.h"

int main(int argc, char** argv) {
    auto [opt, text, bad_option] = local_speech::read_runner_line(argc, argv);
    if (bad_option) {
        std::fprintf(stderr, "Error: unknown option %s\n", bad_option->c_str());
        return 1;
    }
    if (standin::transient_failure()) return 1;
    std::vector<std::string> files = {opt["kokoro-model"], opt["kokoro-voices"], opt["kokoro-tokens"],
                                      opt["kokoro-data-dir"], opt["kokoro-dict-dir"]};
    for (const char* list : {"kokoro-lexicon", "tts-rule-fsts"}) {
        std::stringstream ss(opt[list]);
        for (std::string part; std::getline(ss, part, ',');) files.push_back(part);
    }
    for (const auto& f : files) {
        if (!standin::exists(f)) {
            std::fprintf(stderr, "Error: '%s' does not exist\n\n", f.c_str());
            return 1;
        }
    }
    if (opt["output-filename"].empty()) {
        std::fprintf(stderr, "Error: please provide --output-filename\n");
        return 1;
    }
    const int sid = std::atoi(opt["sid"].c_str());
    if (sid < 0 || sid >= 53) {
        std::fprintf(stderr, "Error: sid %d is out of range [0, 52]\n", sid);
        return 1;
    }
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) {
        std::fprintf(stderr, "Error: empty text\n");
        return 1;
    }
    const double stretch = opt.count("kokoro-length-scale") ? std::atof(opt["kokoro-length-scale"].c_str()) : 1.0;
    if (!standin::speak(text, standin::has_cjk(text) ? "chinese" : "english", stretch, opt["output-filename"])) {
        std::fprintf(stderr, "Error: failed to generate audio\n");
        return 1;
    }
    std::fprintf(stderr, "Saved to %s\n", opt["output-filename"].c_str());
    return 0;
}
