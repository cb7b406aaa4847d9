// Clauses split from one text, taken together again without a copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::director {

// The clauses as one text, when each begins where the one before ends (as the clauses
// split_clauses gives do): a text holding no word of a set holds none in any of them, so
// one question of the whole answers "no" for them all.
inline std::optional<std::string_view> clauses_in_a_row(const std::vector<std::string_view>& clauses) {
    if (clauses.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < clauses.size(); ++i)
        if (clauses[i].data() + clauses[i].size() != clauses[i + 1].data()) return std::nullopt;
    const char* from = clauses.front().data();
    return std::string_view(from, static_cast<std::size_t>(clauses.back().data() + clauses.back().size() - from));
}

}  // namespace velkaro::director
