// Unique names for temporary files and clock-based ids.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkaro {

// "velkaro_<purpose>_<pid>_<counter>_<random><ext>": unique within the process (counter)
// and across processes (pid, random). `ext` includes its dot, or is empty.
std::string temp_file_name(std::string_view purpose, std::string_view ext = {});

// The same name inside the system temp folder.
std::filesystem::path temp_file_path(std::string_view purpose, std::string_view ext = {});

// A new id from the millisecond clock that differs from every id this process made
// before (a clash bumps it by one).
long long unique_clock_id_ms();

}  // namespace velkaro
