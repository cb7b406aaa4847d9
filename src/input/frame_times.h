// When the pictures of a screen recording were grabbed. Frame k of the video is due k / rate
// seconds after the input log's zero (the video's first frame) and shows the screen as it
// was then, except the frames listed here, whose picture was grabbed `offset_ms` away from
// their slot: a grab that began late, or a picture repeated from an earlier grab. What
// draws the pointer over a frame samples the log at the frame's grab, so the pointer sits
// where the recorded picture has it.
//
// Written by the recorder beside the input log at the stop (`<stem>_mouse.frame_times.json`,
// input_log_files.h):
//
//   {"version": 1, "rate": 30, "offsets": [[frame, offset_ms], ...]}
//
// Only offsets over about 2 ms are listed. A recording without the file (one made before
// the file existed, a stitched film) has every frame on its slot.
//
// While the recording runs, the offsets reach the disk as they are learnt, in a journal
// beside the log (`<stem>_mouse.frame_times.journal`): a header line once the slots' rate
// is known, then a line a kept offset,
//
//   {"version": 1, "rate": 30}
//   [frame, offset_ms]
//
// written by a thread of its own and synced at most every `every`, so that whoever learns
// the offsets never waits on the disk. The stop writes the file above and removes the
// journal; a recording whose program died gets the file from the journal at the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velkaro::input {

struct FrameTimes {
    std::uint32_t rate = 0;  // the slots' rate; 0: unknown, every frame on its slot
    std::vector<std::pair<std::uint64_t, double>> offsets;  // (frame, grab minus slot, ms), frame order

    bool empty() const { return rate == 0 || offsets.empty(); }
    // The frame on the screen at `video_ms` (a frame holds until the next one is due).
    std::uint64_t frame_at(double video_ms) const;
    // How far frame `frame`'s picture was grabbed from its slot (0 when not listed).
    double offset_ms(std::uint64_t frame) const;
    // The log time (ms) at which to take the pointer shown over the video at `video_ms`:
    // `video_ms` itself while its frame was grabbed on its slot; for a frame grabbed away
    // from its slot, its grab, the same all through the frame (its picture stands still).
    double grab_ms(double video_ms) const;
};

// The largest offset a reader takes (a longer one is no grab of this frame's).
inline constexpr double kFrameOffsetLimitMs = 10000.0;

// Writes the grab times beside the input log `log`.
Result<void> write_frame_times(const std::filesystem::path& log, const FrameTimes& times);
// The grab times beside the input log `log`; empty when there is no such file or it cannot
// be read. Entries that do not read (a negative frame, an offset that is not a number or
// beyond the limit) are passed over.
FrameTimes read_frame_times_of_log(const std::filesystem::path& log);
// The same for the video's screen-recorder log.
FrameTimes read_frame_times(const std::filesystem::path& video);

// The journal of the grab times, appended while the recording runs.
class FrameTimesJournal {
public:
    // What was learnt since the last take: the slots' rate (0 while unknown, when there
    // are no offsets yet) and the offsets kept since then.
    using Take = std::function<FrameTimes()>;

    // Creates the journal (replacing a stale one of the same name) and starts its writer,
    // which takes from `take` every `every` and appends what it got.
    static Result<std::unique_ptr<FrameTimesJournal>> open(const std::filesystem::path& path, Take take,
                                                           std::chrono::milliseconds every = std::chrono::seconds(1));
    ~FrameTimesJournal();
    FrameTimesJournal(const FrameTimesJournal&) = delete;
    FrameTimesJournal& operator=(const FrameTimesJournal&) = delete;

    // A last take, written and synced, and the writer ends. The error of the first write
    // that failed, if any.
    Result<void> close();
    const std::filesystem::path& path() const { return path_; }

private:
    FrameTimesJournal() = default;
    void writer_main();
    // Appends what `take` gives; the writer's side only.
    void write_take();

    std::filesystem::path path_;
    Take take_;
    std::chrono::milliseconds every_{1000};
    int fd_ = -1;
    bool header_written_ = false;
    std::string unwritten_;  // lines a failed write left, tried again at the next round
    std::optional<std::string> error_;

    std::mutex m_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::thread writer_;
};

// The grab times a journal holds. A journal without a readable header (nothing learnt
// before the program ended, or no journal at all) is an error; a line that does not read
// (the last one, cut short by the end of the program) is passed over.
Result<FrameTimes> read_frame_times_journal(const std::filesystem::path& journal);

}  // namespace velkaro::input
