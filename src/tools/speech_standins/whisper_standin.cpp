// A stand-in for whisper.cpp's command-line program: the same options, progress lines,
// "auto-detected language:" line and full JSON result (segments with offsets, tokens with
// t_dtw). English speech is recognised with Debian's pocketsphinx (its word times become
// the token times); other results come from a canned JSON file named by
// VELKARO_WHISPER_CANNED (language VELKARO_WHISPER_LANG, default zh).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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
    static const std::set<std::string> kFlags = {"-nfa", "-ojf", "--print-progress", "-pp"};
    std::map<std::string, std::string> opt;
    std::set<std::string> flags;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (kFlags.count(a)) {
            flags.insert(a);
        } else if (a.starts_with("-") && i + 1 < argc) {
            opt[a] = argv[++i];
        } else {
            std::fprintf(stderr, "error: unknown argument: %s\n", a.c_str());
            return 1;
        }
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
        const auto words = recognise(wav);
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
