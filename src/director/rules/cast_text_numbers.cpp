// Numbering a log's cast texts by their text, each distinct text read once.
#include "director/rules/cast_text_numbers.h"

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
    ids.of_cast.resize(casts.size());
    // Each number's first text and hash; a slot holds a number's hash beside it, so a probe
    // reads one slot, and only a slot of an equal hash the number's text.
    std::vector<std::string_view> first_text;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t number = 0;  // number + 1, or 0 for an empty slot
    };
    std::vector<Slot> slots(64);
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < casts.size(); ++i) {
        const std::string_view text = casts[i].second;
        const std::uint64_t h = quick_hash(text);
        std::size_t s = h & mask;
        for (; slots[s].number != 0; s = (s + 1) & mask)
            if (slots[s].hash == h && first_text[slots[s].number - 1] == text) break;
        if (slots[s].number == 0) {
            first_text.push_back(text);
            slots[s] = Slot{h, static_cast<std::uint32_t>(first_text.size())};
            if (first_text.size() * 2 > slots.size()) {  // at most half full, so a miss ends soon
                std::vector<Slot> old(slots.size() * 2);
                old.swap(slots);
                mask = slots.size() - 1;
                for (const Slot& o : old)
                    if (o.number != 0) {
                        std::size_t t = o.hash & mask;
                        while (slots[t].number != 0) t = (t + 1) & mask;
                        slots[t] = o;
                    }
            }
            ids.of_cast[i] = static_cast<std::uint32_t>(first_text.size() - 1);
            continue;
        }
        ids.of_cast[i] = slots[s].number - 1;
    }
    ids.distinct = first_text.size();
    return ids;
}

}  // namespace velkaro::director
