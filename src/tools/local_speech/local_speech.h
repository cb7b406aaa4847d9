// What the local speech programs built with the project share: running a child program,
// reading the sherpa-onnx runner's "--name=value" command line, WAV lengths, and English
// words with their times from Debian's pocketsphinx written as whisper.cpp's full JSON
// result. Self-contained: only the C++ library and POSIX.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace local_speech {

inline bool exists(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// Runs a program with arguments (no shell) and returns its exit code (-1: not started).
// Its standard output goes to `out_file` when one is named, else nowhere; its standard
// error is kept only when `keep_stderr`.
inline int run(const std::vector<std::string>& argv, const std::string& out_file = {}, bool keep_stderr = true) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int out = out_file.empty() ? ::open("/dev/null", O_WRONLY) : ::open(out_file.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
        if (out >= 0) ::dup2(out, 1);
        if (!keep_stderr) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// True when the text holds a character of the CJK blocks (lead bytes E3 to E9).
inline bool has_cjk(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xE3 && b <= 0xE9;
    });
}

// The sherpa-onnx offline runner's command line: "--name=value" options and the text as
// the one word without "--". An option without "=" is refused, as the runner refuses it.
struct RunnerLine {
    std::map<std::string, std::string> opt;
    std::string text;
    std::optional<std::string> bad_option;
};

inline RunnerLine read_runner_line(int argc, char** argv) {
    RunnerLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.starts_with("--") && a.find('=') != std::string::npos) {
            line.opt[a.substr(2, a.find('=') - 2)] = a.substr(a.find('=') + 1);
        } else if (a.starts_with("--")) {
            line.bad_option = a;
            return line;
        } else {
            line.text = a;
        }
    }
    return line;
}

inline std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The length of a WAV file's sound in seconds (from its byte rate and data chunk); 0 when
// the file is not a WAV file this can read.
inline double wav_seconds(const std::string& wav) {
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

struct Word {
    std::string text;
    double start, end;
    double p = -1;  // pocketsphinx's posterior probability of the word, -1 when not given
};

// Words kept inside the sound: a word that starts at or after its end is dropped, one that
// runs past it ends there. pocketsphinx now and then reports every word of a file late, the
// last ones beyond the file's end; times that cannot be in the file are not passed on.
inline std::vector<Word> within_audio(std::vector<Word> words, double seconds) {
    if (!(seconds > 0)) return words;
    std::vector<Word> kept;
    for (auto& w : words) {
        if (!(w.start >= 0) || w.start >= seconds) continue;
        w.end = std::min(std::max(w.end, w.start), seconds);
        kept.push_back(std::move(w));
    }
    return kept;
}

// The English words of a 16 kHz mono WAV file with their times, from pocketsphinx's word
// lines ("<word> <start> <end> <prob>"); nothing when pocketsphinx is missing or fails.
inline std::vector<Word> recognise_english(const std::string& wav) {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    std::string name = (temp / "velkaro_sphinx_XXXXXX").string();
    char* tmpl = name.data();
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return {};
    ::close(fd);
    run({"pocketsphinx_continuous", "-infile", wav, "-time", "yes"}, tmpl, false);
    std::ifstream in(tmpl);
    std::vector<Word> words;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string w;
        double s, e, p;
        if (!(ls >> w >> s >> e >> p)) continue;
        if (w == "<s>" || w == "</s>" || w == "<sil>" || w.front() == '[' || w.front() == '+') continue;
        if (const auto paren = w.find('('); paren != std::string::npos) w = w.substr(0, paren);
        words.push_back({w, s, e, p >= 0 && p <= 1 ? p : -1});
    }
    std::remove(tmpl);
    return within_audio(std::move(words), wav_seconds(wav));
}

inline std::string json_escape(const std::string& s) {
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

// whisper.cpp's full JSON result for these words: a segment for each run of words with
// less than `pause` seconds between them, each word a token with its start as the DTW time.
inline std::string whisper_json(const std::vector<Word>& words, const std::string& requested, const std::string& language,
                                const std::string& model_type, double pause = 0.6) {
    std::ostringstream out;
    out << "{\"systeminfo\":\"" << json_escape(model_type) << "\",\"model\":{\"type\":\"" << json_escape(model_type)
        << "\"},\"params\":{\"language\":\"" << json_escape(requested) << "\"},\"result\":{\"language\":\"" << json_escape(language)
        << "\"},\"transcription\":[";
    std::size_t i = 0;
    bool first_segment = true;
    while (i < words.size()) {
        std::size_t j = i + 1;
        while (j < words.size() && words[j].start - words[j - 1].end < pause) ++j;
        std::string text;
        std::ostringstream tokens;
        const long from = static_cast<long>(words[i].start * 1000);
        tokens << "{\"text\":\"[_BEG_]\",\"offsets\":{\"from\":" << from << ",\"to\":" << from << "},\"t_dtw\":-1}";
        for (std::size_t k = i; k < j; ++k) {
            text += " " + words[k].text;
            tokens << ",{\"text\":\" " << json_escape(words[k].text) << "\",\"offsets\":{\"from\":" << static_cast<long>(words[k].start * 1000)
                   << ",\"to\":" << static_cast<long>(words[k].end * 1000) << "},\"t_dtw\":" << static_cast<long>(words[k].start * 100 + 0.5);
            // How sure the recogniser is of the word, as whisper gives a token's.
            if (words[k].p >= 0) tokens << ",\"p\":" << words[k].p;
            tokens << "}";
        }
        if (!first_segment) out << ",";
        first_segment = false;
        out << "{\"offsets\":{\"from\":" << from << ",\"to\":" << static_cast<long>(words[j - 1].end * 1000) << "},\"text\":\""
            << json_escape(text) << "\",\"tokens\":[" << tokens.str() << "]}";
        i = j;
    }
    out << "]}";
    return out.str();
}

// Writes `json` to "<of>.json" and says so on standard error as whisper-cli does.
inline bool write_whisper_result(const std::string& of, const std::string& json) {
    const std::string path = of + ".json";
    std::ofstream f(path, std::ios::binary);
    f << json;
    if (!f) {
        std::fprintf(stderr, "error: failed to write %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "output_json: saving output to '%s'\n", path.c_str());
    return true;
}

}  // namespace local_speech
