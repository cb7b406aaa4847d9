// Sorting time pairs by their start.
#include "util/orderings.h"

namespace velkaro {

void sort_by_start(std::vector<TimePair>& pairs) {
    sort_by_start_key(pairs, [](const TimePair& p) { return p.first; });
}

}  // namespace velkaro
