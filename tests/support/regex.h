// The tests' patterns, in the program's own regular-expression dialect (util/regex.h). Its
// \d, \s and \w are Unicode-aware: a test that means ASCII digits or white space writes
// [0-9] or [[:space:]].
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.h"

namespace velkaro::test {

// A pattern the test relies on; one the dialect refuses is the test's own fault and throws,
// which fails the case that compiled it with the engine's message.
inline Regex regex(std::string_view pattern) {
    auto re = Regex::compile(pattern);
    if (!re) throw std::invalid_argument(std::string(pattern) + ": " + re.error().message);
    return std::move(*re);
}

// Group `group` of every match of `re` in `text`, left to right (empty where the group did
// not take part).
inline std::vector<std::string> captures(const Regex& re, std::string_view text, std::size_t group = 1) {
    std::vector<std::string> out;
    for (const auto& m : re.find_all(text)) out.emplace_back(m.group(group).value_or(""));
    return out;
}

}  // namespace velkaro::test
