// The memory of the program's processes as /proc tells it: each process's proportional
// set size, the pages it has written that no other process shares, and its anonymous
// memory (its heaps and the blocks it mapped for itself). Needs bench/ on the include path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_tree.h"
#include "test_support.h"

namespace velkaro::test {

// The process and every process below it, and a process's name: the benches' own.
using bench::comm;
using bench::descendants;

// One process's memory in kB. Pss (its share of every page it maps) rises when no other
// program maps the same libraries (a machine running one such program), and so do a
// library's clean pages counted as private; the written pages (Private_Dirty) and the
// anonymous ones do not change with what else runs. Zero for a process that is gone.
struct Held {
    long pss = 0;
    long own = 0;
    long anon = 0;
};
inline Held held_kb(int pid) {
    Held h;
    std::istringstream in(slurp(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) h.pss = std::atol(line.c_str() + 4);
        if (line.rfind("Private_Dirty:", 0) == 0) h.own = std::atol(line.c_str() + 14);
        if (line.rfind("Anonymous:", 0) == 0) h.anon = std::atol(line.c_str() + 10);
    }
    return h;
}

}  // namespace velkaro::test
