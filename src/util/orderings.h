// Orderings of time pairs shared across the program.
#pragma once

#include <utility>
#include <vector>

namespace velkaro {

using TimePair = std::pair<double, double>;

// The start ordering: by the first member only, stable (equal firsts keep their input
// order whatever the second members are). A first member that is not a number is placed
// after every number (in input order among themselves), so the sort is total and keeps
// every pair.
void sort_by_start(std::vector<TimePair>& pairs);

// The same ordering over any records, by a key taken from each.
template <typename T, typename Key>
void sort_by_start_key(std::vector<T>& items, Key key);

}  // namespace velkaro

#include <algorithm>
#include <cmath>

template <typename T, typename Key>
void velkaro::sort_by_start_key(std::vector<T>& items, Key key) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const double x = key(a), y = key(b);
        const bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn || yn) return !xn && yn;
        return x < y;
    });
}
