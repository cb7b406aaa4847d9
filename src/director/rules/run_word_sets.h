// Word sets made from one run's evidence (the cast names and their short forms), which the
// narration records of the pass cannot answer, as those hold only the fixed sets. Every
// narration is read once with all of the run's sets together, by its segment's place in
// the list; a set's question about a segment's narration, or about a part of it (a
// clause), is then answered from that reading while the narration holds the same bytes
// where it lies. A narration changed since is read again on its first question; any other
// text is scanned.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

class RunWordSets {
public:
    // Adds a set of words; answers its number. All are added before read(); a set after the
    // 64th, or added after read(), is scanned.
    std::size_t add(std::vector<std::string> words);

    // Reads every narration of `segs` with the sets added so far.
    void read(const std::vector<DirSeg>& segs);

    // Whether seg.narration holds a word of set `set`, as searching it for each word would
    // (an empty word is held by every text).
    bool in_narration(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg);

    // Whether `span`, which most often views a part of seg.narration, holds a word of set `set`.
    bool in_span(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg, std::string_view span);

    // A place in a text where a word of a set lies.
    struct Place {
        std::uint32_t begin, end;  // byte offsets in the span asked about
        std::string_view word;
    };
    // Every place a non-empty word of set `set` lies wholly inside `span`, a part of
    // seg.narration as it stands (or all of it), in order of where it begins (overlapping
    // ones too), from the reading. False, with nothing appended, when the reading cannot
    // tell: a set not read, a segment outside `segs`, a span outside the narration.
    bool places_in_span(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg, std::string_view span,
                        std::vector<Place>& out);
    // The places of `places` (in order of where they begin) that lie wholly inside bytes
    // [from, to) of their text, appended as places in that stretch.
    static void places_within(const std::vector<Place>& places, std::uint32_t from, std::uint32_t to,
                              std::vector<Place>& out) {
        each_within(places.begin(), places.end(), from, to, [&](const Place& p) {
            out.push_back(Place{p.begin - from, p.end - from, p.word});
            return false;
        });
    }

private:
    // Calls `f` with each of [first, last) (ordered by `begin`) lying wholly inside bytes
    // [from, to), in order, until `f` answers true; answers whether it did.
    template <class It, class F>
    static bool each_within(It first, It last, std::size_t from, std::size_t to, F f) {
        for (It h = std::partition_point(first, last, [&](const auto& x) { return x.begin < from; });
             h != last && h->begin < to; ++h)
            if (h->end <= to && f(*h)) return true;
        return false;
    }

    // A place where a word of the sets read lies in a text, with the word's number.
    struct Hit {
        std::uint32_t begin, end;  // byte offsets in the text
        std::uint32_t word;        // its index in the finder's words
    };
    // The words of all sets together, found in one pass over a text: each place is passed
    // over by its first byte, then its first two bytes, then a hash of its first three, so
    // that inside CJK text most places cost a table look-up or two.
    class Finder {
    public:
        explicit Finder(const std::vector<std::vector<std::string>>& sets);
        void find_all(std::string_view text, std::vector<Hit>& out) const;
        // Whether `text` holds a word of the sets `sets` (bits), stopping at the first.
        bool holds(std::string_view text, std::uint64_t sets) const;
        std::uint64_t sets_of(std::uint32_t word) const { return word_sets_[word]; }
        const std::string& word(std::uint32_t k) const { return words_[k]; }

    private:
        // Calls `f` with every hit in order of where it begins; stops, answering true, when
        // `f` answers true.
        template <class F>
        bool each_hit(std::string_view text, F f) const;

        std::uint32_t hash3(std::uint32_t window) const { return (window * 2654435761u) >> three_shift_; }
        void mark3(std::uint32_t window) {
            const std::uint32_t h = hash3(window);
            three_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
        }

        std::vector<std::string> words_;             // distinct non-empty words
        std::vector<std::uint64_t> word_sets_;       // the sets of each word
        std::array<std::uint32_t, 256> one_word_{};  // the one-byte word of each byte
        // of each byte: 1 when it is a one-byte word, 2 when it begins a longer one
        std::array<unsigned char, 256> lead_{};
        std::vector<std::uint64_t> pair_bits_;       // their first two bytes
        std::vector<std::uint64_t> three_bits_;      // their first three, hashed (two-byte words: any third)
        std::uint32_t three_shift_ = 32;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> by_pair_;  // (first two bytes, word), sorted
    };

    struct Reading {
        const char* data = nullptr;
        std::size_t size = 0, copy_at = 0;
        std::uint32_t hits_begin = 0, hits_end = 0;
        std::uint64_t sets = 0;  // the sets with a word in the text
    };
    // The reading of seg.narration as it stands (read again when it changed), or null for a
    // segment outside `segs` or before read().
    const Reading* reading_of(const std::vector<DirSeg>& segs, const DirSeg& seg);
    void fill(Reading& r, std::string_view text);
    bool scan(std::size_t set, std::string_view text) const;
    bool read_set(std::size_t set) const { return finder_ && set < read_sets_; }

    std::vector<std::vector<std::string>> sets_;
    std::uint64_t holds_empty_ = 0;
    std::optional<Finder> finder_;  // the sets as they stood at read(), the first 64 of them
    std::size_t read_sets_ = 0;
    std::vector<Reading> readings_;  // by segment
    std::string copies_;             // the bytes each reading read
    std::vector<Hit> hits_;
};

}  // namespace velkaro::director
