#include "media_io/ffmpeg_cause.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/text.h"

namespace velkaro::media_io {

namespace {

// Words of the lines that say why a run failed.
constexpr std::array<std::string_view, 27> kCauseWords = {
    "error", "fail", "invalid", "no such", "not ", "cannot", "can't", "could not", "unable", "unknown",
    "unrecogni", "denied", "no space", "smaller", "abort", "too ", "does not", "matches no", "missing",
    "impossible", "unsupported", "incorrect", "corrupt", "broken", "out of", "permission", "refus"};

bool says_cause(std::string_view line) {
    const std::string lower = ascii_lower(line);
    return std::any_of(kCauseWords.begin(), kCauseWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// "[mp3 @ 0x55c2a5136fc0] Failed…" → "[mp3] Failed…".
std::string without_address(std::string_view line) {
    std::string out(line);
    for (std::size_t at = out.find(" @ 0x"); at != std::string::npos; at = out.find(" @ 0x", at)) {
        std::size_t end = at + 5;
        while (end < out.size() && std::isxdigit(static_cast<unsigned char>(out[end]))) ++end;
        out.erase(at, end - at);
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find_first_of("\r\n", start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (end > start) lines.push_back(text.substr(start, end - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

bool is_ffmpeg_noise_line(std::string_view line) {
    if (trim_ascii(line).empty()) return true;
    // Indented lines describe inputs, outputs, their metadata and the stream mapping.
    if (line.front() == ' ' || line.front() == '\t') return true;
    static constexpr std::array<std::string_view, 19> kStarts = {
        "ffmpeg version", "ffprobe version", "built with", "configuration:", "libav", "libsw", "libpostproc",
        "Input #", "Output #", "Stream mapping", "Stream #", "Press [q]", "frame=", "size=", "video:", "audio:",
        "Metadata:", "Duration:", "Guessed Channel Layout"};
    if (std::any_of(kStarts.begin(), kStarts.end(), [&](std::string_view s) { return line.starts_with(s); })) return true;
    if (line.find("Last message repeated") != std::string_view::npos) return true;
    // A progress line ("… time=00:00:01.00 bitrate=…") and an encoder's statistics.
    if (line.find("time=") != std::string_view::npos && line.find("bitrate=") != std::string_view::npos) return true;
    if ((line.starts_with("[libx26") || line.starts_with("[aac @") || line.starts_with("[out#")) && !says_cause(line)) return true;
    return false;
}

std::vector<std::string> ffmpeg_cause_lines(std::string_view stderr_text, std::size_t max_lines) {
    std::vector<std::string> plain, causes;
    for (const auto raw : split_lines(stderr_text)) {
        const std::string_view line = raw;
        if (is_ffmpeg_noise_line(line)) continue;
        std::string kept = without_address(trim_ascii(line));
        auto& list = says_cause(kept) ? causes : plain;
        if (std::find(list.begin(), list.end(), kept) == list.end()) list.push_back(std::move(kept));
    }
    if (!causes.empty()) {
        if (causes.size() > max_lines) causes.resize(max_lines);
        return causes;
    }
    if (plain.size() > max_lines) plain.erase(plain.begin(), plain.end() - static_cast<std::ptrdiff_t>(max_lines));
    return plain;
}

std::string ffmpeg_failure_cause(std::string_view stderr_text, std::size_t max_lines) {
    std::string out;
    for (const auto& l : ffmpeg_cause_lines(stderr_text, max_lines)) out += (out.empty() ? "" : " | ") + l;
    return out;
}

std::string without_ffmpeg_noise(std::string_view text) {
    std::string out;
    for (const auto line : split_lines(text)) {
        // A line may be pieces joined by " | ", each judged on its own; a piece may be the
        // text's own words followed by what FFmpeg said ("MUX failed: ffmpeg version …").
        std::string kept;
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = line.find(" | ", start);
            std::string_view piece = line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
            if (const auto colon = piece.find(": "); colon != std::string_view::npos && !is_ffmpeg_noise_line(piece) &&
                                                      is_ffmpeg_noise_line(piece.substr(colon + 2)))
                piece = piece.substr(0, colon);
            if (!is_ffmpeg_noise_line(piece)) kept += (kept.empty() ? "" : " | ") + without_address(piece);
            if (bar == std::string_view::npos) break;
            start = bar + 3;
        }
        if (!kept.empty()) out += (out.empty() ? "" : "\n") + kept;
    }
    return out;
}

}  // namespace velkaro::media_io
