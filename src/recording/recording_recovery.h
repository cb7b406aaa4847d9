// Recordings in progress and their recovery.
//
// While a screen recording, an audio-only recording or a voice-over take runs, the
// program keeps it in a small list in its data folder ("recordings_in_progress.json"),
// written atomically when it starts and when it stops. A session still listed when the
// program starts died with the previous run; it is finished then as its stop would have
// finished it: the temporary video merged with its sound (or remuxed) into the MP4, the
// input log and its side files rebuilt from the collector's journal, the frames' grab
// times from the journal the recording kept of them, a take levelled.
// Nothing recovered replaces an existing file. A session that cannot be finished keeps
// its files, is named in the log with the reason, the person is told where they are and
// why (a notice for the home window), and it stays listed until it can be: a take
// captured in the work area is finished only once all of it is out of there.
// Anything that records through the screen recording's start and stop (daily-mode
// segments among them) is covered by the same entries. Log tag "[Recover]".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

enum class SessionKind { Screen, Audio, Voiceover };

struct SessionInProgress {
    SessionKind kind = SessionKind::Screen;
    // The finished file: the MP4 of a screen recording, the audio file, the take.
    std::filesystem::path output;
    // Screen recordings: the capture, its sound and the input log being collected.
    std::optional<std::filesystem::path> temp_video;
    std::optional<std::filesystem::path> temp_audio;
    std::optional<std::filesystem::path> input_log;
    // Where the capture is written when that is not beside the output (the data folder's
    // work area, for a recordings folder whose disk may not keep up): the output's name in
    // that folder, beside which the capture's sound stems lie too.
    std::optional<std::filesystem::path> recorded_as;
    std::string ffmpeg;
    std::uint64_t estimated_audio_delay_ms = 0;
    std::optional<std::uint64_t> measured_audio_delay_ms;
    // How much of the sound was captured before the picture's first frame.
    std::optional<std::uint64_t> measured_audio_lead_ms;
    // Where a second sound device's first sample is on the picture (ms, negative before it).
    std::optional<std::int64_t> measured_second_sound_offset_ms;
    // The FFmpeg processes writing the files, waited for before anything is touched.
    std::vector<std::int64_t> recorder_pids;
    std::uint64_t started_unix_ms = 0;
    // The run of the program that listed it (set by `note_session_started`): a session of
    // the running program is never taken for one that died.
    std::string run;
};

Json session_to_json(const SessionInProgress& s);
std::optional<SessionInProgress> session_from_json(const Json& j);

// "<data folder>/recordings_in_progress.json".
std::filesystem::path sessions_in_progress_path();
// The list as it stands (an unreadable list reads as empty, with a log line).
std::vector<SessionInProgress> sessions_in_progress();
// Adds the session (replacing an entry of the same output).
Result<void> note_session_started(const SessionInProgress& session);
// note_session_started, and when the list cannot be written the recording runs without
// crash protection: logged, and the person is told (a notice for the home window).
void note_session_started_or_tell(const SessionInProgress& session);
// Records where a screen recording's sound starts on its picture: `delay_ms` after the
// first frame, or `lead_ms` before it.
Result<void> note_audio_delay_measured(const std::filesystem::path& output, std::uint64_t delay_ms,
                                       std::uint64_t lead_ms = 0);
// Records where a screen recording's second sound device starts on its picture (ms after
// the first frame, negative before it).
Result<void> note_second_sound_offset_measured(const std::filesystem::path& output, std::int64_t offset_ms);
// Takes the session off the list: its files are accounted for.
Result<void> note_session_finished(const std::filesystem::path& output);

// Nothing when `folder` has room for `bytes` more (with a margin for the index and the
// logs); else the sentence that says how much is missing.
std::optional<std::string> finishing_space_shortfall(const std::filesystem::path& folder, std::uintmax_t bytes);
// The bytes the finishing of a screen recording writes: about the size of its capture
// and sound.
std::uintmax_t finishing_bytes_needed(const std::filesystem::path& temp_video,
                                      const std::optional<std::filesystem::path>& temp_audio);

// Why the files of a take (`bytes` of them) could not be moved into `folder`: `cause`
// "missing", "unwritable" (the system's reason in `detail`), "full" or "failed", and
// `text`, the clause that says it.
struct MoveRefusal {
    std::string cause, detail, text;
};
MoveRefusal move_refusal(const std::filesystem::path& folder, std::uintmax_t bytes);

struct RecoveryOptions {
    // How long a recorder that outlived the program may take to finish its file before
    // it is asked to end, and then made to.
    std::chrono::milliseconds recorder_wait{10000};
    // settings.json candidates for the effect snapshot (default: the data folders).
    std::optional<std::vector<std::filesystem::path>> settings_candidates;
};

struct RecoveryOutcome {
    SessionKind kind = SessionKind::Screen;
    std::filesystem::path output;                     // as listed
    std::optional<std::filesystem::path> recovered;   // the finished recording
    std::optional<std::filesystem::path> input_log;   // its input log
    std::optional<std::filesystem::path> frame_times; // when its frames were grabbed, beside the log
    bool finished = false;                            // taken off the list
    std::string note;                                 // what was done, or why not
    // What the person is told of a recording that cannot be finished now, when it is more
    // than the note (a notice for the home window).
    Json notice;
};

// Finishes every listed session (run once at start, on a thread of its own).
std::vector<RecoveryOutcome> recover_sessions_in_progress(const RecoveryOptions& options = {});

// Removes the capture folders of the work area that no listed session uses, that this
// run did not make and that no running recorder writes into: those of takes a crash ended
// before they were listed (run once at start). Nothing while the list does not read. The
// number removed.
std::size_t sweep_capture_leftovers();

// At a clean quit: the running recording and voice-over take stop as their stop
// commands stop them, so nothing is left to recover.
void stop_recordings_for_quit(platform::Shell* shell);

// Recordings finished where no page saw their stop (at a quit, after the display went
// away, recovered at a start) are noted in "<data folder>/recordings_to_list.json" as
// "recording-kept" notices (the home window lists each and says where it is). Each start
// posts those noted; they stay noted until the home window takes them
// (forget_takes_listed, with the notices it took), so a run without one keeps them for
// the next.
std::filesystem::path takes_to_list_path();
void post_takes_left_to_list();
void forget_takes_listed(const Json& taken);

}  // namespace velkaro::recording
