// Splitting a voiced run of narration lines back into lines: the pauses of the audio, the
// language drift test of a transcript, and the estimated split points used when the
// transcript cannot be aligned with the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::director {

struct Silence {
    double mid = 0;  // middle of the silence
    double len = 0;  // its length
};

struct TranscriptPiece {
    std::string text;
    double start = 0, end = 0;
};

struct RunSplits {
    std::vector<double> splits;       // n + 1 times from 0 to the duration
    std::vector<std::string> labels;  // per boundary: "sil", "wseg" or "est"
};

// A number of FFmpeg's log output, the whole word ("+" allowed before it), or nothing.
std::optional<double> read_log_number(std::string_view word);
// The number after `marker` in the line (first word after it), or nothing.
std::optional<double> parse_number_after(std::string_view line, std::string_view marker);
// Silences of silencedetect's error output, sorted by mid (stable).
std::vector<Silence> parse_silence_log(std::string_view text);
// silencedetect=noise=-32dB:d=0.05 over the file; empty when FFmpeg cannot run.
std::vector<Silence> find_silences(const std::string& ffmpeg, const std::string& audio_path);

// True when a "zh"/"ja" narration came back with fewer than half of the transcript's
// alphabetic characters (Unicode Alphabetic) in Chinese or Japanese script (more than five
// alphabetic characters needed).
bool run_drifted(const std::optional<std::string>& lang, const std::vector<TranscriptPiece>& transcript);

// What fit_to_voicing made of a transcript's times.
struct VoicingFit {
    std::vector<TranscriptPiece> transcript;  // the pieces to split on (possibly none)
    double shift = 0;                         // seconds added to every time
    bool dropped = false;                     // the times fit no voicing: none are kept
};

// The transcript's times checked against the voiced stretches of the audio (what lies
// between the silences, within 0 .. duration). A recogniser sometimes reports every time
// late or early by the same amount: when one shift within ±4 s makes the pieces cover the
// voice clearly better, every time moves by it; when even the best fit leaves more than
// half of the pieces' time in silence or outside the audio, the pieces are dropped. Times
// end up within 0 .. duration. Without silences there is nothing to check against.
VoicingFit fit_to_voicing(const std::vector<TranscriptPiece>& transcript, const std::vector<Silence>& silences,
                          double duration);

// Boundaries by character share, read off the transcript's timing, moved onto silences by
// a least-cost assignment, else onto transcript edges within 0.3 s.
RunSplits estimate_run_splits(const std::vector<std::string>& texts, const std::vector<TranscriptPiece>& transcript,
                              const std::vector<Silence>& silences, double duration);

// x to one decimal (halves away from zero), for the log lines.
std::string one_decimal_list(const std::vector<double>& values);

}  // namespace velkaro::director
