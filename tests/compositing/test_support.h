// Helpers for the compositing tests: a private temp folder, running FFmpeg with an
// argument vector, and comparing pictures within a tolerance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkaro::compositing::test {

// A fresh folder under VELKARO_TEST_TMP (or the system temp folder), removed at exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;
    std::vector<std::uint8_t> out;
    std::string err;
};

// Runs a program (found on PATH) with these arguments; stdin is /dev/null.
RunResult run_program(const std::vector<std::string>& argv);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& data);

struct Diff {
    double mean = 0;
    int max = 0;
    double share_over = 0;  // share of bytes whose difference exceeds the threshold
};
Diff compare_bytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int threshold);

// A smooth, detailed rgb24 test picture.
std::vector<std::uint8_t> pattern_rgb(std::uint32_t w, std::uint32_t h, unsigned seed = 1);

}  // namespace velkaro::compositing::test
