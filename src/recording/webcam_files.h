// Webcam files beside a recording: the webcam video "<base>_webcam.webm" (in one piece
// or streamed in chunks) and its position log "<base>_webcam_pos.json", stored byte for
// byte; files of a game-telemetry run follow the video name its log was given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::recording {

// Checks a page-supplied webcam path: a regular (or new) file with the suffix in an
// existing folder, not a link, whose base belongs to a recording: the running
// recording's base path, or a recording file beside it ("<base>.mp4", "<base>.mkv", an
// input log of either kind named by the base), or a game-telemetry base.
Result<std::filesystem::path> checked_webcam_path(std::string_view path, std::string_view suffix,
                                                  const std::optional<std::string>& running_base);

Result<std::string> save_webcam_recording(const std::string& video_data, std::string_view output_path,
                                          std::string_view pos_data, std::string_view pos_path,
                                          const std::optional<std::string>& running_base);
Result<void> append_webcam_chunk(const std::string& chunk, std::string_view output_path,
                                 const std::optional<std::string>& running_base);
Result<std::string> finalize_webcam_recording(std::string_view output_path, std::string_view pos_data,
                                              std::string_view pos_path,
                                              const std::optional<std::string>& running_base);

// Gives the webcam files of a telemetry run the stem of the video its log now bears.
// Never replaces an existing file.
void align_webcam_to_log(const std::filesystem::path& output_path);

}  // namespace velkaro::recording
