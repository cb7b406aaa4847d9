// Word sets made from one run's evidence (the cast names and their short forms), which the
// narration records of the pass cannot answer, as those hold only the fixed sets. Every
// narration is read once with all of the run's sets together, by its segment's place in
// the list; a set's question about a segment's narration, or about a piece of it (a
// clause), is then answered from that reading while the narration holds the same bytes
// where it lies. A narration changed since is read again on its first question; any other
// text is scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "director_rules/building_blocks.h"
#include "director_rules/word_record.h"

namespace velkaro::director {

class RunWordSets {
public:
    // Adds a set of words; answers its number. At most 64 sets; all are added before read().
    std::size_t add(std::vector<std::string> words);

    // Reads every narration of `segs` with the sets added so far.
    void read(const std::vector<DirSeg>& segs);

    // Whether seg.narration holds a word of set `set`, as searching it for each word would
    // (an empty word is held by every text).
    bool in_narration(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg);

    // Whether `piece`, which most often views a part of seg.narration, holds a word of set `set`.
    bool in_piece(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg, std::string_view piece);

private:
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

    std::vector<std::vector<std::string>> sets_;
    std::uint64_t holds_empty_ = 0;
    std::shared_ptr<const WordUnion> union_;  // the sets as they stood at read()
    std::vector<std::uint64_t> word_sets_;    // the sets of each word of union_, as bits
    std::vector<Reading> readings_;           // by segment
    std::string copies_;                      // the bytes each reading read
    std::vector<WordUnion::Hit> hits_;
    mutable std::vector<WordUnion::Hit> scratch_;
};

}  // namespace velkaro::director
