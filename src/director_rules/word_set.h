// A fixed list of words, built once, that answers "does this text hold any of them" in one
// pass over the text: each position is looked up by its first two bytes in a bit table, and
// only the words that begin with those bytes are compared. For lists of CJK words this beats
// searching the text once per word, where every search stops at each character's lead byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::director {

class WordSet {
public:
    WordSet() = default;
    template <class Words>
    explicit WordSet(const Words& words) {
        for (const auto& w : words) add(std::string_view(w));
        std::sort(two_.begin(), two_.end());
    }

    bool empty() const { return !any_empty_ && one_.empty() && two_.empty(); }

    // Whether `text` holds any word of the set (an empty word is held by every text).
    bool any_in(std::string_view text) const {
        if (any_empty_) return true;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        if (!one_.empty())
            for (std::size_t i = 0; i < n; ++i)
                if (one_bits_[p[i] >> 6] >> (p[i] & 63) & 1) return true;
        if (two_.empty() || n < 2) return false;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // most bytes begin no word (inside CJK text, two bytes in three continue a character)
            if (!first_[p[i]]) continue;
            const std::uint16_t key = static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]);
            if (!(bits_[key >> 6] >> (key & 63) & 1)) continue;
            const auto rest = text.substr(i);
            auto it = std::lower_bound(two_.begin(), two_.end(), key,
                                       [](const Entry& e, std::uint16_t k) { return e.first < k; });
            for (; it != two_.end() && it->first == key; ++it)
                if (rest.starts_with(it->second)) return true;
        }
        return false;
    }

private:
    using Entry = std::pair<std::uint16_t, std::string>;

    void add(std::string_view w) {
        if (w.empty()) {
            any_empty_ = true;
        } else if (w.size() == 1) {
            const auto b = static_cast<unsigned char>(w[0]);
            one_bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
            one_.push_back(b);
        } else {
            const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(w[0]) << 8 |
                                                        static_cast<unsigned char>(w[1]));
            bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
            first_[static_cast<unsigned char>(w[0])] = 1;
            two_.emplace_back(key, std::string(w));
        }
    }

    bool any_empty_ = false;
    std::array<std::uint64_t, 4> one_bits_{};
    std::vector<unsigned char> one_;
    std::array<unsigned char, 256> first_{};  // 1 for the first byte of a longer word
    std::array<std::uint64_t, 1024> bits_{};
    std::vector<Entry> two_;
};

}  // namespace velkaro::director
