// The words of the fixed word sets found in a run's narrations, each text read once.
//
// Every set made with shared_word_set (word_set_of among them) joins a union: the distinct
// words of all of them, with the sets each word belongs to. A record reads one narration
// with the union and keeps every place a word of it occurs (overlapping ones too), and for
// each set whether any of its words occurs at all. While a run's records are active, a
// set's any_in over a narration, or over any stretch of one (a clause, a prefix), is answered
// from them: the words lying wholly inside the stretch. The answer holds only for the same
// bytes, so each question compares its text with the recorded copy first; a narration
// changed since, or a text the record never saw (a lowered copy), is scanned as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/word_set.h"

namespace velkaro::director {

// The union of the fixed word sets as it stood when it was built.
class WordUnion {
public:
    struct Hit {
        std::uint32_t begin, end;  // byte offsets in the text
        std::uint32_t word;        // index in words()
    };

    // The union of all shared sets so far, rebuilt when sets joined since the last call.
    static std::shared_ptr<const WordUnion> current();

    // A union of the given sets (set i is numbered i): for tests.
    explicit WordUnion(const std::vector<std::vector<std::string>>& sets);

    std::size_t set_count() const { return sets_; }
    // The distinct non-empty words of all sets, numbered in the order first seen: set 0's
    // words first, in its order, then each later set's words not seen before.
    const std::vector<std::string>& words() const { return words_; }
    bool word_in_set(std::uint32_t word, std::size_t set) const {
        return member_[word * stride_ + set / 64] >> (set % 64) & 1;
    }
    // The sets holding `word`, as bits: set_words() 64-bit words.
    const std::uint64_t* sets_of(std::uint32_t word) const { return member_.data() + word * stride_; }
    std::size_t set_words() const { return stride_; }
    // The length in bytes of the longest word (0 without words).
    std::size_t longest() const { return longest_; }
    // Appends every occurrence of every word in `text`, in order of where it begins (and,
    // at one place, of the word's index).
    void find_all(std::string_view text, std::vector<Hit>& out) const;

private:
    // The hits of the words beginning at `i`, a byte that leads a word.
    void hits_at(const unsigned char* p, std::size_t n, std::size_t i, std::vector<Hit>& out) const;
    // Those of them of words of three bytes or more (i + 2 < n).
    void long_hits_at(const unsigned char* p, std::size_t n, std::size_t i, std::vector<Hit>& out) const;
    // find_all sixteen bytes at a time, with a byte shuffle (SSSE3).
    void shuffled_find_all(const unsigned char* p, std::size_t n, std::vector<Hit>& out) const;

    std::size_t sets_ = 0;
    std::size_t stride_ = 1;                 // 64-bit words of set membership per word
    std::size_t longest_ = 0;
    std::vector<std::string> words_;         // distinct non-empty words
    std::vector<std::uint64_t> member_;      // word × set bits
    std::vector<std::uint32_t> one_;         // the one-byte word of each byte, or kNone
    std::vector<std::uint32_t> pair_;        // the two-byte word of each pair of bytes, or kNone
    std::array<unsigned char, 256> first_{};  // of each byte: 4 a word itself, 1 leads a word of two, 2 a longer one
    // of each byte's low and high half, bits that share one where the byte may lead a word
    struct Halves {
        alignas(16) std::array<unsigned char, 16> low{}, high{};
    };
    Halves halves_;
    // A word of three bytes or more: its bytes after the first three, as far as eight of
    // them go, read as one number (absent bytes 0), and the mask of those it has.
    struct LongWord {
        std::uint64_t next = 0, mask = 0;
        std::uint32_t word = 0, size = 0;
    };
    // Words of three bytes or more by their first three bytes: an open-addressed table of
    // keys (0 empty, else the three bytes | 1 << 24), each with its run in long_.
    struct Slot {
        std::uint32_t key = 0, begin = 0, end = 0;
    };
    std::vector<Slot> slots_;
    std::vector<LongWord> long_;  // by their first three bytes, then by index
    std::uint32_t key_mask_ = 0;
};

// The records of one run: one per narration given, answering the fixed sets' questions
// about the narration's bytes and any stretch of them.
class WordRecords {
public:
    explicit WordRecords(std::shared_ptr<const WordUnion> words);

    // Records each text where it lies now (the run's narrations, in order); texts sharing
    // memory cannot all be true of it, so of overlapping texts only the first is kept.
    void add_all(const std::vector<std::string_view>& texts);

    // Records `text` where it lies now, a narration the run has changed since add_all, in
    // place of any record of the memory it lies in; a record already holding these bytes
    // there is kept.
    // `place` is its index in the texts add_all was given (the narration it replaces), or
    // any larger number. Answers the number of the record that holds the text now
    // (kNoRecord for an empty text).
    std::uint32_t refresh(std::string_view text, std::size_t place);
    static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

    // Whether record `record` (a number refresh gave) holds `text`'s bytes where it lies
    // now, and still answers for that memory; the next look-up starts there.
    bool still_holds(std::uint32_t record, std::string_view text) const;

    // Whether `text` holds a word of set `set`: 1 or 0, or -1 when no record holds the same
    // bytes where `text` lies, or the set is not in the union.
    int answer(std::size_t set, std::string_view text) const;

private:
    friend int recorded_answer(int id, std::string_view text);
    int answer_inline(std::size_t set, std::string_view text) const;  // answer, for recorded_answer too
    struct Record {
        std::uintptr_t base = 0;
        std::size_t size = 0;
        std::size_t copy_at = 0;  // where the copy of its bytes begins in copies_
        std::size_t copy_size = 0;  // its length there (size becomes 0 when the memory holds other bytes)
        std::size_t hits_begin = 0, hits_end = 0;
        std::size_t bits_at = 0;  // where its sets-with-a-hit bits begin in any_
        std::size_t place = static_cast<std::size_t>(-1);  // its text's index in add_all's list
        // whether the `size` bytes at `at` lie in the memory it holds
        bool holds(std::uintptr_t at, std::size_t n) const { return base <= at && at + n <= base + size; }
    };
    // Places the record of `text` and its copy; its hits follow from hits_begin.
    void start(Record& r, std::string_view text);
    void fill(Record& r, std::string_view text);
    // fill for `text`, a new form of the narration `old` held: the hits of the bytes the two
    // share at their start and end are taken from it, and only the bytes between are read.
    void fill_from(Record& r, std::string_view text, const Record& old);
    void mark_sets(Record& r);
    const Record* find(std::uintptr_t at, std::size_t size) const;
    // find's first looks, inline: the record last found, then the next narration's (rules
    // read the narrations in order).
    const Record* near(std::uintptr_t at, std::size_t size) const {
        if (last_ >= records_.size()) return nullptr;
        const Record& last = records_[last_];
        if (last.holds(at, size)) return &last;
        if (last.place + 1 >= by_place_.size()) return nullptr;
        const std::uint32_t k = by_place_[last.place + 1];
        if (k == kNoRecord || !records_[k].holds(at, size)) return nullptr;
        last_ = k;
        return &records_[k];
    }
    // The rest of find: a narration recorded anew, then any record (kept out of line).
    [[gnu::noinline]] const Record* far(std::uintptr_t at, std::size_t size) const;
    // Whether a hit of a word of `set` lies wholly in [from, to) of record `r` (kept out of
    // line: most questions are answered before it).
    [[gnu::noinline]] bool hit_within(const Record& r, std::size_t from, std::size_t to, std::size_t set) const;

    std::shared_ptr<const WordUnion> union_;
    std::size_t stride_ = 1;
    std::size_t set_count_ = 0;  // the union's
    std::string copies_;
    std::vector<WordUnion::Hit> hits_;
    std::vector<std::uint64_t> any_;
    std::vector<Record> records_;         // in the order given, then those refreshed
    std::vector<std::uint32_t> by_base_;  // records_ in order of base, of memory none overlap
    std::vector<std::uintptr_t> bases_;   // their bases, in that order: a search reads them alone
    std::vector<std::uint64_t> blocks_;   // hashed 64-byte blocks of memory a record covers
    // The narrations recorded anew, by the 64-byte blocks they cover: each slot the block
    // number + 1 (0 empty) and the last two records made there.
    struct FreshSlot {
        std::uintptr_t block = 0;
        std::array<std::uint32_t, 2> records{};
    };
    std::vector<FreshSlot> fresh_;
    std::vector<std::uint32_t> by_place_;  // the record of each text add_all was given, as it stands
    mutable std::size_t last_ = 0;         // the record last found: rules read texts in order, so
                                           // the next asked is most often the next text's
};

// Makes `records` the ones any_in asks on this thread until the scope ends.
class WordRecordScope {
public:
    explicit WordRecordScope(const WordRecords& records);
    ~WordRecordScope();
    WordRecordScope(const WordRecordScope&) = delete;
    WordRecordScope& operator=(const WordRecordScope&) = delete;

private:
    const WordRecords* previous_;
};

}  // namespace velkaro::director
