// velkaro-system-voice: the system voice, Debian's espeak-ng behind the command line and
// reply of the Kokoro engine (the sherpa-onnx offline runner), so that narration can be
// voiced where no voice bundle is installed. It takes the runner's options, speaks the
// text in American English or Mandarin (whichever the text is written in) with a female
// or male voice after the Kokoro speaker number, at the speed the length scale asks for,
// and writes the WAV to --output-filename. The Kokoro model files it is given are not
// read. Errors are "Error: ..." lines on standard error with exit code 1, as the runner
// reports its own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "local_speech.h"

namespace {

// Kokoro's male speakers (American, British, Mandarin); the others are female.
bool male_speaker(int sid) { return (sid >= 11 && sid <= 19) || (sid >= 24 && sid <= 27) || sid >= 49; }

}  // namespace

int main(int argc, char** argv) {
    auto [opt, text, bad_option] = local_speech::read_runner_line(argc, argv);
    if (bad_option) {
        std::fprintf(stderr, "Error: unknown option %s\n", bad_option->c_str());
        return 1;
    }
    const std::string out = opt["output-filename"];
    if (out.empty()) {
        std::fprintf(stderr, "Error: please provide --output-filename\n");
        return 1;
    }
    const int sid = opt.count("sid") ? std::atoi(opt["sid"].c_str()) : 0;
    if (sid < 0 || sid >= 53) {
        std::fprintf(stderr, "Error: sid %d is out of range [0, 52]\n", sid);
        return 1;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::fprintf(stderr, "Error: empty text\n");
        return 1;
    }
    double scale = opt.count("kokoro-length-scale") ? std::atof(opt["kokoro-length-scale"].c_str()) : 1.0;
    if (!(scale > 0.2 && scale < 5)) scale = 1.0;
    const bool mandarin = local_speech::has_cjk(text);
    // espeak-ng's own pace: 175 words a minute in English; Mandarin sounds rushed at that.
    const int wpm = static_cast<int>((mandarin ? 150 : 175) / scale);
    const std::string voice = std::string(mandarin ? "cmn" : "en-us") + (male_speaker(sid) ? "+m3" : "+f3");
    // The text from a file: a line that starts with "-" is not taken for an option.
    const std::string text_file = out + ".txt";
    {
        std::ofstream f(text_file, std::ios::binary);
        f << text;
    }
    const int rc = local_speech::run({"espeak-ng", "-v", voice, "-s", std::to_string(wpm), "-f", text_file, "-w", out});
    std::remove(text_file.c_str());
    if (rc == 127 || rc == -1) {
        std::fprintf(stderr, "Error: espeak-ng is not installed\n");
        return 1;
    }
    if (rc != 0 || local_speech::wav_seconds(out) <= 0) {
        std::fprintf(stderr, "Error: espeak-ng could not speak the text (exit code %d)\n", rc);
        return 1;
    }
    std::fprintf(stderr, "Saved to %s\n", out.c_str());
    return 0;
}
