// The number of physical cores, counted from /proc/cpuinfo, and the vector instructions.
#include "platform/cpu_info.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace velkaro::platform {
namespace {

std::optional<long> read_number(const std::string& path) {
    std::ifstream in(path);
    long v = 0;
    if (in >> v) return v;
    return std::nullopt;
}

unsigned count_physical_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : n;
    }
    // Hyper-threads of one core share its package and core id.
    std::set<std::pair<long, long>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        auto package = read_number(dir + "physical_package_id");
        auto core = read_number(dir + "core_id");
        if (!package || !core) return std::max(1, CPU_COUNT(&set));  // no topology: count logical ones
        cores.emplace(*package, *core);
    }
    return std::max<unsigned>(1, static_cast<unsigned>(cores.size()));
}

}  // namespace

unsigned physical_core_count() {
    static const unsigned n = count_physical_cores();
    return n;
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace velkaro::platform
