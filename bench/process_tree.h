// A process and the processes below it, read from /proc: their names, their processor
// time and their proportional set size, for the benches that measure the real program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velkaro::bench {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process and all below it (children of every thread).
inline void descendants(int pid, std::vector<int>& out) {
    out.push_back(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::istringstream kids(slurp(task.path() / "children"));
        for (int k; kids >> k;) descendants(k, out);
    }
}

inline std::string comm(int pid) {
    std::string c = slurp(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// Pss in kB, or nothing for a process that is gone.
inline std::optional<long> pss_kb(int pid) {
    std::istringstream in(slurp(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return std::nullopt;
}

}  // namespace velkaro::bench
