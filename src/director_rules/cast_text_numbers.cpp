#include "director_rules/cast_text_numbers.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velkaro::director {

namespace {

std::uint64_t window_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Equal texts hash equal; the windows are the first, middle and last eight bytes (or the
// bytes themselves, of a shorter text), which is where cast texts differ.
std::uint64_t quick_hash(std::string_view s) {
    const std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const auto mix = [&](std::uint64_t w) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    };
    if (n >= 8) {
        mix(window_at(s.data()));
        mix(window_at(s.data() + n / 2 - 4));
        mix(window_at(s.data() + n - 8));
    } else {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data(), n);
        mix(w);
    }
    return h;
}

}  // namespace

TextRulesRun::TextIds number_cast_texts(const std::vector<TimedText>& casts) {
    TextRulesRun::TextIds ids;
    ids.of_cast.reserve(casts.size());
    std::vector<std::size_t> first_of;   // the cast that first gave each number
    std::vector<std::uint64_t> hash_of;  // each number's hash
    std::vector<std::uint32_t> slots(64, 0);  // number + 1, or 0 for an empty slot
    std::size_t mask = slots.size() - 1;
    const auto place = [&](std::uint64_t h) {
        std::size_t s = h & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        return s;
    };
    for (std::size_t i = 0; i < casts.size(); ++i) {
        const std::string_view text = casts[i].second;
        const std::uint64_t h = quick_hash(text);
        std::size_t s = h & mask;
        for (; slots[s] != 0; s = (s + 1) & mask) {
            const std::uint32_t k = slots[s] - 1;
            if (hash_of[k] == h && std::string_view(casts[first_of[k]].second) == text) break;
        }
        std::uint32_t number;
        if (slots[s] != 0) {
            number = slots[s] - 1;
        } else {
            number = static_cast<std::uint32_t>(first_of.size());
            first_of.push_back(i);
            hash_of.push_back(h);
            slots[s] = number + 1;
            if (first_of.size() * 2 > slots.size()) {  // at most half full, so a miss ends soon
                slots.assign(slots.size() * 2, 0);
                mask = slots.size() - 1;
                for (std::uint32_t k = 0; k < hash_of.size(); ++k) slots[place(hash_of[k])] = k + 1;
            }
        }
        ids.of_cast.push_back(number);
    }
    ids.distinct = first_of.size();
    return ids;
}

}  // namespace velkaro::director
