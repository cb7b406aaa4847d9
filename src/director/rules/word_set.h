// A fixed list of words, built once, that answers "does this text hold any of them" in one
// pass over the text: each position is looked up by its first byte in a byte table, then by
// its first two bytes in a bit table, then by its first three (a whole CJK character) in a
// hashed bit table, and only the words that begin with its first two bytes are compared.
// For lists of CJK words this beats searching the text once per word, where every search
// stops at each character's lead byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::director {

class WordSet;
// The answer of the active run's narration record (word_record.h) for the fixed set
// numbered `id` over `text`: 1 or 0, or -1 when the record cannot tell (no record holds
// these bytes, or the set joined the union after the record was made).
int recorded_answer(int id, std::string_view text);
// Joins `set`, a set built once (a static), to the union of fixed word sets, which the
// text-rules pass reads in one pass per narration; its copies share its place there. Each
// call adds a set to the union, so a set built per call must not join.
void join_word_union(WordSet& set);
// `set` joined to the union.
WordSet joined_word_set(WordSet set);

// alignas: the flags and the byte table a scan reads first begin a cache line, as many sets
// are read in turn and most scans stop at that table.
class alignas(64) WordSet {
public:
    WordSet() = default;
    template <class Words>
    explicit WordSet(const Words& words) {
        // The hashed table holds about 1 bit in 32 set: small for a short list, so that many
        // sets read in turn stay in the cache.
        std::size_t marks = 0;
        for (const auto& w : words) marks += std::string_view(w).size() == 2 ? 256 : 1;
        std::uint32_t log2 = 10;
        while (log2 < 16 && (std::size_t{1} << log2) < marks * 32) ++log2;
        three_shift_ = 32 - log2;
        three_bits_.assign((std::size_t{1} << log2) / 64, 0);
        for (const auto& w : words) add(std::string_view(w));
        std::sort(two_.begin(), two_.end());
        make_halves();
    }

    bool empty() const { return !any_empty_ && one_.empty() && two_.empty(); }

    // Whether `text` holds any word of the set (an empty word is held by every text).
    bool any_in(std::string_view text) const {
        if (any_empty_) return true;
        // a text of a few characters is scanned as quickly as the record is asked; a clause is not
        if (union_id_ >= 0 && text.size() >= kRecordedSize)
            if (const int known = recorded_answer(union_id_, text); known >= 0) return known == 1;
        return scan(text);
    }

    // any_in without asking the record: one pass over `text`.
    bool scan(std::string_view text) const {
        if (any_empty_) return true;
        return scan_as<false>(text);
    }

    // scan of `text` with A-Z lowered (a set of lower-case words sought in any ASCII case),
    // without making the lowered copy.
    bool scan_ascii_folded(std::string_view text) const {
        if (any_empty_) return true;
        return scan_as<true>(text);
    }

    // The set's words: the one-byte words, then the longer ones in order of their first two bytes.
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        if (any_empty_) out.emplace_back();
        for (const unsigned char b : one_) out.emplace_back(1, static_cast<char>(b));
        for (const auto& e : two_) out.push_back(e.second);
        return out;
    }

    // The number the union gave the set, or -1 outside it.
    int union_id() const { return union_id_; }

    // The shortest text any_in asks the run's record about.
    static constexpr std::size_t kRecordedSize = 12;

private:
    friend void join_word_union(WordSet& set);
    using Entry = std::pair<std::uint16_t, std::string>;

    // A hash of three bytes: the top bits of a multiplicative hash, as many as the table's size.
    std::uint32_t hash3(std::uint32_t window) const { return (window * 2654435761u) >> three_shift_; }

    void mark3(std::uint32_t window) {
        const std::uint32_t h = hash3(window);
        three_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
    }

    // A-Z lowered, every other byte kept.
    static unsigned char fold(unsigned char b) {
        return static_cast<unsigned char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 32 : 0));
    }

    // One pass: each byte is looked up in the byte table; a one-byte word answers there, a
    // byte leading a longer word is followed by the tables of two and three bytes. Where the
    // processor can, sixteen bytes at a time are first told apart by their two halves.
    template <bool Fold>
    bool scan_as(std::string_view text) const {
        if (!has_one_ && !has_two_) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        const unsigned char* kinds = Fold ? folded_lead_.data() : lead_.data();
        std::size_t i = 0;
        if (n >= 16 && scan_blocks<Fold>(text, i)) return true;
        for (;; ++i) {
            // most bytes begin no word (inside CJK text, two bytes in three continue a
            // character): four at a time are passed over while none does, then the byte that does
            while (i + 4 <= n && !(kinds[p[i]] | kinds[p[i + 1]] | kinds[p[i + 2]] | kinds[p[i + 3]])) i += 4;
            while (i < n && !kinds[p[i]]) ++i;
            if (i >= n) return false;
            if (word_at<Fold>(text, i)) return true;
        }
    }

    // Whether a word begins at `i`, a byte whose kind is not 0.
    template <bool Fold>
    bool word_at(std::string_view text, std::size_t i) const {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        const auto at = [p](std::size_t k) { return Fold ? fold(p[k]) : p[k]; };
        if ((Fold ? folded_lead_ : lead_)[p[i]] & kOneByte) return true;
        if (i + 1 == n) return false;
        const auto key = static_cast<std::uint16_t>(at(i) << 8 | at(i + 1));
        if (!(bits_[key >> 6] >> (key & 63) & 1)) return false;
        if (i + 2 < n) {  // the third byte too, before the words led by the pair are compared
            const std::uint32_t h = hash3(std::uint32_t{key} << 8 | at(i + 2));
            if (!(three_bits_[h >> 6] >> (h & 63) & 1)) return false;
        }
        return starts_here<Fold>(text, i, key);
    }

    // The bytes of `text` from `i` on, sixteen at a time while sixteen are left, when the
    // processor has the byte shuffle: true when a word begins there; `i` is left at the
    // first byte not read.
    template <bool Fold>
    bool scan_blocks(std::string_view text, std::size_t& i) const;
    template <bool Fold>
    bool shuffled_blocks(std::string_view text, std::size_t& i) const;  // scan_blocks with the shuffle
    // Of each byte's high half, a bit; of each low half, the bits of the high halves with
    // which it makes a byte of a kind not 0: a byte whose two lookups share a bit may
    // begin a word (high halves sharing a bit may make bytes of kind 0 look so, too).
    void make_halves();

    // Whether a word of two bytes or more, led by the bytes `key`, begins at `i`.
    template <bool Fold>
    bool starts_here(std::string_view text, std::size_t i, std::uint16_t key) const {
        const auto rest = text.substr(i);
        auto it = std::lower_bound(two_.begin(), two_.end(), key,
                                   [](const Entry& e, std::uint16_t k) { return e.first < k; });
        for (; it != two_.end() && it->first == key; ++it) {
            const std::string& w = it->second;
            if (w.size() > rest.size()) continue;
            if constexpr (Fold) {
                std::size_t k = 2;
                while (k < w.size() && fold(static_cast<unsigned char>(rest[k])) == static_cast<unsigned char>(w[k])) ++k;
                if (k == w.size()) return true;
            } else if (rest.starts_with(w)) {
                return true;
            }
        }
        return false;
    }

    // `kind` for byte `b`, and for each byte lowering to it with A-Z
    void mark_lead(unsigned char b, unsigned char kind) {
        lead_[b] |= kind;
        if (fold(b) == b) folded_lead_[b] |= kind;  // no byte lowers to A-Z
        if (b >= 'a' && b <= 'z') folded_lead_[b - 32] |= kind;
    }

    void add(std::string_view w) {
        if (w.empty()) {
            any_empty_ = true;
        } else if (w.size() == 1) {
            const auto b = static_cast<unsigned char>(w[0]);
            mark_lead(b, kOneByte);
            one_.push_back(b);
            has_one_ = true;
        } else {
            const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(w[0]) << 8 |
                                                        static_cast<unsigned char>(w[1]));
            bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
            mark_lead(static_cast<unsigned char>(w[0]), kLonger);
            has_two_ = true;
            if (w.size() == 2) {  // any third byte may follow
                for (std::uint32_t b = 0; b < 256; ++b) mark3(std::uint32_t{key} << 8 | b);
            } else {
                mark3(std::uint32_t{key} << 8 | static_cast<unsigned char>(w[2]));
            }
            two_.emplace_back(key, std::string(w));
        }
    }

    bool any_empty_ = false;
    bool has_one_ = false;  // one-byte words
    bool has_two_ = false;  // longer words
    std::uint32_t three_shift_ = 32;
    // of each byte: kOneByte when it is a word, kLonger when it leads a longer one
    static constexpr unsigned char kOneByte = 1, kLonger = 2;
    std::array<unsigned char, 256> lead_{};
    std::array<unsigned char, 256> folded_lead_{};  // the same for the bytes of a text with A-Z lowered
    struct Halves {
        alignas(16) std::array<unsigned char, 16> low{}, high{};
    };
    Halves halves_, folded_halves_;  // of lead_ and folded_lead_
    std::vector<unsigned char> one_;
    std::array<std::uint64_t, 1024> bits_{};        // the first two bytes of each longer word
    std::vector<std::uint64_t> three_bits_;  // hashed first three bytes (two-byte words: any third)
    std::vector<Entry> two_;
    int union_id_ = -1;
};

// The non-empty words of a list with static storage (anything whose get() gives its words,
// such as a word list cell) as a word set, built on its first use: any_in answers whether a
// text holds one of them, as searching the text for each non-empty word would.
template <auto& Words>
const WordSet& word_set_of() {
    static const WordSet set = [] {
        std::vector<std::string_view> words;
        for (std::string_view w : Words.get())
            if (!w.empty()) words.push_back(w);
        return joined_word_set(WordSet(words));
    }();
    return set;
}

}  // namespace velkaro::director
