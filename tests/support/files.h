// Small file helpers of the tests: a fresh private folder, a whole file read and written.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "util/temp_name.h"

namespace velkaro::test {

// A new empty folder in the temporary folder, named after `purpose`.
inline std::filesystem::path fresh_dir(std::string_view purpose) {
    auto dir = std::filesystem::temp_directory_path() / temp_file_name(purpose);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace velkaro::test
