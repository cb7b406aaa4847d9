// A stand-in for whisper.cpp's command-line program: the same options, progress lines,
// "auto-detected language:" line and full JSON result (segments with offsets, tokens with
// t_dtw). English speech is recognised with Debian's pocketsphinx (its word times become
// the token times); other results come from a canned JSON file named by
// VELKARO_WHISPER_CANNED (language VELKARO_WHISPER_LANG, default zh).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_common.h"

namespace {

struct Word {
    std::string text;
    double start, end;
};

std::string json_escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The length of a WAV file's sound in seconds (from its byte rate and data chunk); 0 when
// the file is not a WAV file this can read.
double wav_seconds(const std::string& wav) {
    std::ifstream in(wav, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    std::uint32_t byte_rate = 0;
    for (unsigned char chunk[8]; in.read(reinterpret_cast<char*>(chunk), 8);) {
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 12) {
            unsigned char fmt[12];
            if (!in.read(reinterpret_cast<char*>(fmt), 12)) return 0;
            byte_rate = le32(fmt + 8);
            in.seekg(std::streamoff(size - 12 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (byte_rate == 0) return 0;
            // A streamed file may leave the size open: the rest of the file then.
            const auto here = in.tellg();
            in.seekg(0, std::ios::end);
            const auto rest = static_cast<std::uint64_t>(in.tellg() - here);
            return static_cast<double>(std::min<std::uint64_t>(size, rest)) / byte_rate;
        } else {
            in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
        }
    }
    return 0;
}

// Words kept inside the sound: a word that starts at or after its end is dropped, one that
// runs past it ends there. pocketsphinx now and then reports every word of a file late, the
// last ones beyond the file's end; times that cannot be in the file are not passed on.
std::vector<Word> within_audio(std::vector<Word> words, double seconds) {
    if (!(seconds > 0)) return words;
    std::vector<Word> kept;
    for (auto& w : words) {
        if (!(w.start >= 0) || w.start >= seconds) continue;
        w.end = std::min(std::max(w.end, w.start), seconds);
        kept.push_back(std::move(w));
    }
    return kept;
}

// pocketsphinx's word lines: "<word> <start> <end> <prob>".
std::vector<Word> recognise(const std::string& wav) {
    char tmpl[] = "/tmp/velkaro_whisper_standin_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("pocketsphinx_continuous", "pocketsphinx_continuous", "-infile", wav.c_str(), "-time", "yes",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    std::ifstream in(tmpl);
    std::vector<Word> words;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string w;
        double s, e, p;
        if (!(ls >> w >> s >> e >> p)) continue;
        if (w == "<s>" || w == "</s>" || w == "<sil>" || w.front() == '[' || w.front() == '+') continue;
        if (const auto paren = w.find('('); paren != std::string::npos) w = w.substr(0, paren);
        words.push_back({w, s, e});
    }
    std::remove(tmpl);
    return words;
}

}  // namespace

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
        const auto words = within_audio(recognise(wav), wav_seconds(wav));
        if (lang == "auto" && words.empty()) detected.clear();
        std::ostringstream out;
        out << "{\"systeminfo\":\"stand-in\",\"model\":{\"type\":\"stand-in\"},\"params\":{\"language\":\"" << lang
            << "\"},\"result\":{\"language\":\"" << (lang == "auto" ? detected : lang) << "\"},\"transcription\":[";
        std::size_t i = 0;
        bool first_segment = true;
        while (i < words.size()) {
            std::size_t j = i + 1;
            while (j < words.size() && words[j].start - words[j - 1].end < 0.6) ++j;
            std::string text;
            std::ostringstream tokens;
            tokens << "{\"text\":\"[_BEG_]\",\"offsets\":{\"from\":" << static_cast<long>(words[i].start * 1000)
                   << ",\"to\":" << static_cast<long>(words[i].start * 1000) << "},\"t_dtw\":-1}";
            for (std::size_t k = i; k < j; ++k) {
                text += " " + words[k].text;
                tokens << ",{\"text\":\" " << json_escape(words[k].text) << "\",\"offsets\":{\"from\":"
                       << static_cast<long>(words[k].start * 1000) << ",\"to\":" << static_cast<long>(words[k].end * 1000)
                       << "},\"t_dtw\":" << static_cast<long>(words[k].start * 100 + 0.5) << "}";
            }
            if (!first_segment) out << ",";
            first_segment = false;
            out << "{\"offsets\":{\"from\":" << static_cast<long>(words[i].start * 1000)
                << ",\"to\":" << static_cast<long>(words[j - 1].end * 1000) << "},\"text\":\"" << json_escape(text)
                << "\",\"tokens\":[" << tokens.str() << "]}";
            i = j;
        }
        out << "]}";
        json = out.str();
    }
    if (lang == "auto" && !detected.empty()) {
        std::fprintf(stderr, "whisper_full_with_state: auto-detected language: %s (p = 0.963211)\n", detected.c_str());
    }
    if (flags.count("--print-progress")) {
        for (int p = 25; p <= 100; p += 25) std::fprintf(stderr, "whisper_print_progress_callback: progress = %3d%%\n", p);
    }
    if (flags.count("-ojf")) {
        const std::string path = (opt.count("-of") ? opt["-of"] : wav) + ".json";
        std::ofstream f(path, std::ios::binary);
        f << json;
        if (!f) {
            std::fprintf(stderr, "error: failed to write %s\n", path.c_str());
            return 1;
        }
        std::fprintf(stderr, "output_json: saving output to '%s'\n", path.c_str());
    }
    return 0;
}
