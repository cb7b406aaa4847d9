// Small finishing steps of an export: the final height limit of a file that went through
// no effects pass, and showing a file in the file manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::exporting {

// Scales `input_path` down to `max_height` (even) into `output_path`; on any failure, or
// when nothing is to be done, moves the input there unchanged.
void final_scale_pass(const std::string& ffmpeg, const std::string& input_path, const std::string& output_path,
                      bool enabled, std::uint32_t max_height);

void strip_shortest_flag(std::vector<std::string>& args);

// Shows the file selected in the desktop's file manager (D-Bus FileManager1), else opens
// its folder. Fire and forget; `set_file_manager_hook` replaces the action in tests.
void select_output_in_explorer(const std::string& path);
void set_file_manager_hook(std::function<void(const std::string&)> hook);

}  // namespace velkaro::exporting
