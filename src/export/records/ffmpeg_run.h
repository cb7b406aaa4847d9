// One FFmpeg run of the export with its progress: "time=" lines turned into the export's
// progress, the export's cancel polled, the last lines of its output kept for the error.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::exporting {

// How a run reports: progress runs from 0 to `top_percent` over the duration; on failure the
// error is "FFmpeg failed (<exit>): " and its cause lines (media_io::ffmpeg_cause_lines: the
// lines that say what failed, else the last ones; never the banner or the stream mapping)
// newest first, joined by " | ", or with `tail_only_error` those lines alone, one a line.
struct FfmpegProgressStyle {
    double top_percent = 55.0;
    bool tail_only_error = false;
    int nice = 0;  // the run's niceness: above 0, it takes the processor only where the export's other runs leave it
};

struct ExportContext;

// Runs FFmpeg, turning "time=h:m:s" lines into the context's progress, polling its cancel
// (no context: one made for this call).
Result<void> run_ffmpeg_with_progress(const std::string& ffmpeg, const std::vector<std::string>& args,
                                      double total_secs, const std::string& step, FfmpegProgressStyle style = {},
                                      const ExportContext* context = nullptr);

}  // namespace velkaro::exporting
