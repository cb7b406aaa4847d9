// The running processes listed from /proc with their start times.
#include "platform/process_list.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace velkaro::platform {
namespace {

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "btime" of the process folder's "stat": the boot time in Unix seconds.
std::optional<std::uint64_t> boot_time_s(const fs::path& proc_root) {
    std::ifstream in(proc_root / "stat");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("btime ", 0) != 0) continue;
        try {
            return std::stoull(line.substr(6));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Field 22 of "<pid>/stat": the start time in clock ticks after boot. The command name
// in parentheses may hold spaces, so the fields are counted after the last ")".
std::optional<std::uint64_t> start_ticks(const fs::path& stat_file) {
    std::ifstream in(stat_file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return std::nullopt;
    }
    if (!all_digits(field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path process_image_path(std::uint32_t pid, const fs::path& proc_root) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(proc_root / std::to_string(pid) / "exe", ec);
    return ec ? fs::path() : exe;
}

std::vector<ProcessEntry> list_processes(const std::function<bool(const ProcessEntry&)>& accept,
                                         const fs::path& proc_root) {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    std::optional<std::uint64_t> boot;
    bool boot_read = false;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!all_digits(name) || name.size() > 9) continue;
        ProcessEntry e;
        e.pid = static_cast<std::uint32_t>(std::stoul(name));
        std::error_code lec;
        e.exe = fs::read_symlink(it->path() / "exe", lec);
        if (lec) e.exe.clear();
        std::ifstream cmd(it->path() / "cmdline", std::ios::binary);
        if (cmd) std::getline(cmd, e.argv0, '\0');
        if (!accept(e)) continue;
        if (!boot_read) {
            boot = boot_time_s(proc_root);
            boot_read = true;
        }
        if (const auto t = start_ticks(it->path() / "stat"); t && boot && ticks > 0) {
            e.start_ms = *boot * 1000 + *t * 1000 / static_cast<std::uint64_t>(ticks);
        }
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace velkaro::platform
