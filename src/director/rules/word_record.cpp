// The fixed word sets found in a run's narrations: the joined union of the sets and the
// scan that reads each text once.
#include "director/rules/word_record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace velkaro::director {
namespace {

constexpr std::uint32_t kNoWord = 0xFFFFFFFFu;

struct SharedSets {
    std::mutex mutex;
    std::vector<std::vector<std::string>> sets;  // the words of set i, union number i
    std::shared_ptr<const WordUnion> built;
};

SharedSets& shared_sets() {
    static SharedSets* s = new SharedSets;  // never destroyed: statics that join may outlive it
    return *s;
}

thread_local const WordRecords* active_records = nullptr;

// The first three bytes at `p` as a key: in the order of memory, so that a little-endian
// processor reads them with one load when a fourth byte follows (`four`).
std::uint32_t key3(const unsigned char* p, bool four = false) {
    if (std::endian::native == std::endian::little && four) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return (v & 0xFFFFFFu) | 1u << 24;
    }
    return (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16) | 1u << 24;
}
std::uint32_t slot_of(std::uint32_t key, std::uint32_t mask) { return (key * 2654435761u >> 8) & mask; }

}  // namespace

void join_word_union(WordSet& set) {
    if (set.union_id_ >= 0) return;
    SharedSets& s = shared_sets();
    std::lock_guard lock(s.mutex);
    s.sets.push_back(set.words());
    set.union_id_ = static_cast<int>(s.sets.size() - 1);
}

namespace {

// Of each high half of a byte, a bit; of each low half, the bits of the high halves with
// which it makes a byte of a kind not 0 in `kinds`.
void lead_halves(const std::array<unsigned char, 256>& kinds, std::array<unsigned char, 16>& low,
                 std::array<unsigned char, 16>& high) {
    // the high halves that make a byte of a kind not 0 get a bit each, the first eight their own
    std::array<bool, 16> used{};
    for (std::size_t b = 0; b < 256; ++b) used[b >> 4] = used[b >> 4] || kinds[b] != 0;
    unsigned bit = 0;
    high.fill(0);
    for (std::size_t h = 0; h < 16; ++h)
        if (used[h]) high[h] = static_cast<unsigned char>(1u << (bit++ % 8));
    low.fill(0);
    for (std::size_t b = 0; b < 256; ++b)
        if (kinds[b]) low[b & 15] |= high[b >> 4];
}

}  // namespace

// The hits of the words of three bytes or more beginning at `i` (i + 2 < n).
[[gnu::always_inline]] inline void WordUnion::long_hits_at(const unsigned char* p, std::size_t n, std::size_t i, std::vector<Hit>& out) const {
    const std::size_t left = n - i;
    const std::uint32_t key = key3(p + i, left > 3);
    std::uint32_t s = slot_of(key, key_mask_);
    while (slots_[s].key != 0 && slots_[s].key != key) s = (s + 1) & key_mask_;
    const Slot& slot = slots_[s];
    if (slot.key == 0) return;
    // the words of a run share their first three bytes: the next eight decide most of
    // them in one comparison, the bytes past those (a word of more than eleven) after
    std::uint64_t ahead = 0;
    if (left >= 11) {
        std::memcpy(&ahead, p + i + 3, 8);
    } else {
        std::array<unsigned char, 8> bytes{};
        std::memcpy(bytes.data(), p + i + 3, left - 3);
        std::memcpy(&ahead, bytes.data(), 8);
    }
    for (std::uint32_t k = slot.begin; k < slot.end; ++k) {
        const LongWord& w = long_[k];
        if (w.size > left || ((ahead ^ w.next) & w.mask) != 0) continue;
        if (w.size > 11 && std::memcmp(p + i + 11, words_[w.word].data() + 11, w.size - 11) != 0) continue;
        out.push_back(Hit{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + w.size), w.word});
    }
}

void WordSet::make_halves() {
    lead_halves(lead_, halves_.low, halves_.high);
    lead_halves(folded_lead_, folded_halves_.low, folded_halves_.high);
}

}  // namespace velkaro::director

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace velkaro::director {
namespace {

const bool kHasByteShuffle = [] {
    __builtin_cpu_init();  // this may run before main, among the static initializers
    return __builtin_cpu_supports("ssse3") != 0;
}();

// The bits of the bytes of the 16 at `p` whose halves share a bit in the two tables.
[[gnu::target("ssse3")]] unsigned may_lead(const unsigned char* p, const unsigned char* low, const unsigned char* high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i halves = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(low)), _mm_and_si128(v, halves));
    const __m128i hi = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(high)),
                                        _mm_and_si128(_mm_srli_epi16(v, 4), halves));
    const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xFFFFu;
}

}  // namespace

template <bool Fold>
bool WordSet::scan_blocks(std::string_view text, std::size_t& i) const {
    return kHasByteShuffle && shuffled_blocks<Fold>(text, i);
}

template <bool Fold>
[[gnu::target("ssse3")]] bool WordSet::shuffled_blocks(std::string_view text, std::size_t& i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* kinds = Fold ? folded_lead_.data() : lead_.data();
    const Halves& h = Fold ? folded_halves_ : halves_;
    for (; i + 16 <= text.size(); i += 16)
        for (unsigned bits = may_lead(p + i, h.low.data(), h.high.data()); bits != 0; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            if (kinds[p[at]] && word_at<Fold>(text, at)) return true;
        }
    return false;
}

[[gnu::target("ssse3")]] void WordUnion::shuffled_find_all(const unsigned char* p, std::size_t n,
                                                         std::vector<Hit>& out) const {
    // only the bytes that may lead a word are looked at; the last few as a block of their
    // own, copied and filled with bytes that lead none
    alignas(16) std::array<unsigned char, 16> last{};
    for (std::size_t i = 0; i < n; i += 16) {
        const unsigned char* block = p + i;
        unsigned bits = 0xFFFF;
        if (n - i < 16) {
            std::memcpy(last.data(), p + i, n - i);
            block = last.data();
            bits = (1u << (n - i)) - 1;
        }
        for (bits &= may_lead(block, halves_.low.data(), halves_.high.data()); bits != 0; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            const unsigned char lead = first_[p[at]];
            if (lead == 2 && at + 3 < n) long_hits_at(p, n, at, out);  // most leads: of longer words only
            else if (lead) hits_at(p, n, at, out);
        }
    }
}

}  // namespace velkaro::director

#else

namespace velkaro::director {

template <bool Fold>
bool WordSet::scan_blocks(std::string_view, std::size_t&) const {
    return false;
}

namespace {

constexpr bool kHasByteShuffle = false;

}  // namespace

void WordUnion::shuffled_find_all(const unsigned char*, std::size_t, std::vector<Hit>&) const {}

}  // namespace velkaro::director

#endif

namespace velkaro::director {

template bool WordSet::scan_blocks<false>(std::string_view, std::size_t&) const;
template bool WordSet::scan_blocks<true>(std::string_view, std::size_t&) const;

WordSet joined_word_set(WordSet set) {
    join_word_union(set);
    return set;
}


std::shared_ptr<const WordUnion> WordUnion::current() {
    SharedSets& s = shared_sets();
    std::lock_guard lock(s.mutex);
    if (!s.built || s.built->set_count() != s.sets.size()) {
        s.built = std::make_shared<const WordUnion>(s.sets);
    }
    return s.built;
}

WordUnion::WordUnion(const std::vector<std::vector<std::string>>& sets)
    : sets_(sets.size()), stride_(std::max<std::size_t>(1, (sets.size() + 63) / 64)) {
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<std::pair<std::uint32_t, std::size_t>> memberships;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        for (const std::string& w : sets[k]) {
            if (w.empty()) continue;  // a set holding the empty word answers before asking
            const auto [it, added] = index.try_emplace(w, static_cast<std::uint32_t>(words_.size()));
            if (added) {
                words_.push_back(w);
                longest_ = std::max(longest_, w.size());
            }
            memberships.emplace_back(it->second, k);
        }
    }
    member_.assign(words_.size() * stride_, 0);
    for (const auto& [w, k] : memberships) member_[w * stride_ + k / 64] |= std::uint64_t{1} << (k % 64);

    one_.assign(256, kNoWord);
    pair_.clear();
    first_.fill(0);
    std::vector<std::uint32_t> longer;  // the words of three bytes or more
    std::vector<std::pair<std::uint16_t, std::uint32_t>> pairs;
    for (std::uint32_t w = 0; w < words_.size(); ++w) {
        const auto* p = reinterpret_cast<const unsigned char*>(words_[w].data());
        const std::size_t n = words_[w].size();
        if (n == 1) {
            one_[p[0]] = w;
            first_[p[0]] |= 4;
        } else if (n == 2) {
            first_[p[0]] |= 1;
            pairs.emplace_back(static_cast<std::uint16_t>(p[0] << 8 | p[1]), w);
        } else {
            first_[p[0]] |= 2;
            longer.push_back(w);
        }
    }
    // two-byte words: a table by both bytes, only as large as the lead bytes that begin one
    if (!pairs.empty()) {
        pair_.assign(65536, kNoWord);
        for (const auto& [key, w] : pairs) pair_[key] = w;
    }
    const auto prefix = [&](std::uint32_t w) { return key3(reinterpret_cast<const unsigned char*>(words_[w].data())); };
    std::sort(longer.begin(), longer.end(),
              [&](std::uint32_t a, std::uint32_t b) { return prefix(a) != prefix(b) ? prefix(a) < prefix(b) : a < b; });
    long_.clear();
    for (const std::uint32_t w : longer) {
        LongWord entry;
        entry.word = w;
        entry.size = static_cast<std::uint32_t>(words_[w].size());
        const std::string_view after = std::string_view(words_[w]).substr(3, 8);
        std::array<unsigned char, 8> bytes{}, present{};
        std::memcpy(bytes.data(), after.data(), after.size());
        std::memset(present.data(), 0xFF, after.size());
        std::memcpy(&entry.next, bytes.data(), 8);
        std::memcpy(&entry.mask, present.data(), 8);
        long_.push_back(entry);
    }
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < longer.size(); ++i) distinct += i == 0 || prefix(longer[i]) != prefix(longer[i - 1]);
    std::size_t size = 16;
    while (size < distinct * 4) size *= 2;  // mostly empty, so a miss ends at its first slot
    key_mask_ = static_cast<std::uint32_t>(size - 1);
    lead_halves(first_, halves_.low, halves_.high);
    slots_.assign(size, Slot{});
    for (std::size_t i = 0; i < longer.size();) {
        const std::uint32_t key = prefix(longer[i]);
        std::size_t j = i;
        while (j < longer.size() && prefix(longer[j]) == key) ++j;
        std::uint32_t s = slot_of(key, key_mask_);
        while (slots_[s].key != 0) s = (s + 1) & key_mask_;
        slots_[s] = Slot{key, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
        i = j;
    }
}

void WordUnion::hits_at(const unsigned char* p, std::size_t n, std::size_t i, std::vector<Hit>& out) const {
    const unsigned char lead = first_[p[i]];
    if (lead & 4) out.push_back(Hit{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), one_[p[i]]});
    if (!(lead & 3) || i + 1 >= n) return;
    if (lead & 1) {
        const std::uint32_t w = pair_[static_cast<std::uint16_t>(p[i] << 8 | p[i + 1])];
        if (w != kNoWord) out.push_back(Hit{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 2), w});
    }
    if ((lead & 2) && i + 2 < n) long_hits_at(p, n, i, out);
}

void WordUnion::find_all(std::string_view text, std::vector<Hit>& out) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (!kHasByteShuffle) {
        for (std::size_t i = 0; i < n; ++i)
            if (first_[p[i]]) hits_at(p, n, i, out);
        return;
    }
    shuffled_find_all(p, n, out);
}

WordRecords::WordRecords(std::shared_ptr<const WordUnion> words)
    : union_(std::move(words)),
      stride_(std::max<std::size_t>(1, (union_->set_count() + 63) / 64)),
      set_count_(union_->set_count()) {}

void WordRecords::start(Record& r, std::string_view text) {
    r.base = reinterpret_cast<std::uintptr_t>(text.data());
    r.size = text.size();
    r.copy_at = copies_.size();
    r.copy_size = text.size();
    copies_.append(text);
    r.hits_begin = hits_.size();
}

void WordRecords::fill(Record& r, std::string_view text) {
    start(r, text);
    union_->find_all(text, hits_);
    r.hits_end = hits_.size();
    mark_sets(r);
}

void WordRecords::fill_from(Record& r, std::string_view text, const Record& old) {
    const std::string_view was(copies_.data() + old.copy_at, old.copy_size);
    const std::size_t shorter = std::min(was.size(), text.size());
    // the bytes the two share at their start, then at their end (eight at a time while they agree)
    const auto eight = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    std::size_t prefix = 0;
    while (prefix + 8 <= shorter && eight(was.data() + prefix) == eight(text.data() + prefix)) prefix += 8;
    while (prefix < shorter && was[prefix] == text[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix + 8 <= shorter - prefix &&
           eight(was.data() + was.size() - suffix - 8) == eight(text.data() + text.size() - suffix - 8))
        suffix += 8;
    while (suffix < shorter - prefix && was[was.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
    // A word that takes in a changed byte lies in [from, to): one beginning before `from`
    // ends in the shared start, one ending after `to` begins in the shared end.
    const std::size_t reach = union_->longest() > 0 ? union_->longest() - 1 : 0;
    const std::size_t from = prefix > reach ? prefix - reach : 0;
    const std::size_t to = std::min(text.size(), text.size() - suffix + reach);
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(was.size());

    start(r, text);
    std::size_t h = old.hits_begin;
    for (; h < old.hits_end && hits_[h].begin < from; ++h) hits_.push_back(hits_[h]);
    const std::size_t middle = hits_.size();
    union_->find_all(text.substr(from, to - from), hits_);
    for (std::size_t k = middle; k < hits_.size(); ++k) {
        hits_[k].begin += static_cast<std::uint32_t>(from);
        hits_[k].end += static_cast<std::uint32_t>(from);
    }
    const std::size_t tail = hits_.size();
    for (; h < old.hits_end; ++h) {
        WordUnion::Hit hit = hits_[h];
        if (static_cast<std::ptrdiff_t>(hit.end) + shift <= static_cast<std::ptrdiff_t>(to)) continue;
        hit.begin = static_cast<std::uint32_t>(hit.begin + shift);
        hit.end = static_cast<std::uint32_t>(hit.end + shift);
        hits_.push_back(hit);
    }
    // the hits from the shared end may begin before some read between: in order of where they begin
    if (tail != middle && tail != hits_.size() && hits_[tail].begin < hits_[tail - 1].begin)
        std::inplace_merge(hits_.begin() + static_cast<std::ptrdiff_t>(middle),
                           hits_.begin() + static_cast<std::ptrdiff_t>(tail), hits_.end(),
                           [](const WordUnion::Hit& a, const WordUnion::Hit& b) { return a.begin < b.begin; });
    r.hits_end = hits_.size();
    mark_sets(r);
}

void WordRecords::mark_sets(Record& r) {
    r.bits_at = any_.size();
    any_.resize(any_.size() + stride_, 0);
    const WordUnion::Hit* const hits = hits_.data();
    if (stride_ <= 2) {  // up to 128 sets, the bits held in two words while the hits are read
        std::uint64_t low = 0, high = 0;
        for (std::size_t h = r.hits_begin; h < r.hits_end; ++h) {
            const std::uint64_t* sets = union_->sets_of(hits[h].word);
            low |= sets[0];
            if (stride_ == 2) high |= sets[1];
        }
        any_[r.bits_at] = low;
        if (stride_ == 2) any_[r.bits_at + 1] = high;
        return;
    }
    for (std::size_t h = r.hits_begin; h < r.hits_end; ++h) {
        const std::uint64_t* sets = union_->sets_of(hits[h].word);
        for (std::size_t k = 0; k < stride_; ++k) any_[r.bits_at + k] |= sets[k];
    }
}

namespace {

constexpr std::size_t kBlockBits = 1 << 16;
constexpr std::size_t kFreshSlots = 1 << 13;
std::size_t fresh_slot(std::uintptr_t block) { return (block * 0x9E3779B97F4A7C15ull) >> (64 - 13); }
std::size_t block_bit(std::uintptr_t at) { return ((at >> 6) * 0x9E3779B97F4A7C15ull) >> (64 - 16); }

}  // namespace

void WordRecords::add_all(const std::vector<std::string_view>& texts) {
    records_.clear();
    // room for every text's copy and record, and those a run's changes add, and for about
    // a hit in four bytes: they are seldom moved as they grow
    std::size_t bytes = 0;
    for (const std::string_view t : texts) bytes += t.size();
    copies_.reserve(copies_.size() + bytes + bytes / 2);
    hits_.reserve(hits_.size() + bytes / 4);
    records_.reserve(texts.size() + texts.size() / 2);
    any_.reserve(any_.size() + (texts.size() + texts.size() / 2) * stride_);
    for (std::size_t place = 0; place < texts.size(); ++place) {
        if (texts[place].empty()) continue;
        records_.emplace_back();
        fill(records_.back(), texts[place]);
        records_.back().place = place;
    }
    const auto sort_by_base = [&] {
        by_base_.resize(records_.size());
        for (std::uint32_t k = 0; k < by_base_.size(); ++k) by_base_[k] = k;
        std::stable_sort(by_base_.begin(), by_base_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return records_[a].base < records_[b].base; });
    };
    sort_by_base();
    std::vector<bool> dropped(records_.size(), false);
    bool any_dropped = false;
    std::uintptr_t covered = 0;  // the end of the memory the kept records cover so far
    for (std::size_t i = 0; i < by_base_.size(); ++i) {
        const Record& r = records_[by_base_[i]];
        if (i > 0 && r.base < covered) {
            dropped[by_base_[i]] = any_dropped = true;
            continue;
        }
        covered = r.base + r.size;
    }
    if (any_dropped) {
        std::vector<Record> kept;
        for (std::size_t k = 0; k < records_.size(); ++k)
            if (!dropped[k]) kept.push_back(records_[k]);
        records_ = std::move(kept);
        sort_by_base();
    }
    by_place_.assign(texts.size(), kNoWord);
    for (std::uint32_t k = 0; k < records_.size(); ++k) by_place_[records_[k].place] = k;
    bases_.resize(by_base_.size());
    for (std::size_t i = 0; i < by_base_.size(); ++i) bases_[i] = records_[by_base_[i]].base;
    blocks_.assign(kBlockBits / 64, 0);
    for (const Record& r : records_)
        for (std::uintptr_t b = r.base >> 6; b <= (r.base + r.size - 1) >> 6; ++b) {
            const std::size_t bit = block_bit(b << 6);
            blocks_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    last_ = 0;
}

bool WordRecords::still_holds(std::uint32_t record, std::string_view text) const {
    if (record >= records_.size()) return false;
    const Record& r = records_[record];
    if (r.size == 0 || r.base != reinterpret_cast<std::uintptr_t>(text.data()) || r.size != text.size() ||
        std::memcmp(text.data(), copies_.data() + r.copy_at, text.size()) != 0)
        return false;
    last_ = record;
    return true;
}

std::uint32_t WordRecords::refresh(std::string_view text, std::size_t place) {
    if (text.empty()) return kNoRecord;
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t end = at + text.size();
    if (const Record* r = find(at, text.size());
        r && r->base == at && r->size == text.size() &&
        std::memcmp(text.data(), copies_.data() + r->copy_at, text.size()) == 0)
        return static_cast<std::uint32_t>(r - records_.data());
    const auto k = static_cast<std::uint32_t>(records_.size());
    // the narration's record before, whose hits serve for the bytes the two forms share
    const std::uint32_t before = place < by_place_.size() ? by_place_[place] : kNoWord;
    if (before != kNoWord) {
        const Record old = records_[before];
        records_.emplace_back();
        fill_from(records_.back(), text, old);
    } else {
        records_.emplace_back();
        fill(records_.back(), text);
    }
    if (place < by_place_.size()) {
        records_.back().place = place;
        by_place_[place] = k;
    }
    // The records of the memory the text lies in now are of bytes it no longer holds: they
    // keep their place in by_base_ (which stays sorted) but hold nothing, so no look-up
    // stops at them.
    const auto overlaps = [&](const Record& r) { return r.base < end && at < r.base + r.size; };
    auto it = std::lower_bound(by_base_.begin(), by_base_.end(), at,
                               [&](std::uint32_t r, std::uintptr_t a) { return records_[r].base + records_[r].size <= a; });
    for (; it != by_base_.end() && records_[*it].base < end; ++it)
        if (overlaps(records_[*it])) records_[*it].size = 0;
    if (fresh_.empty()) fresh_.assign(kFreshSlots, FreshSlot{});
    for (std::uintptr_t b = at >> 6; b <= (end - 1) >> 6; ++b) {
        FreshSlot& slot = fresh_[fresh_slot(b)];
        for (const std::uint32_t r : slot.records)
            if (slot.block != 0 && overlaps(records_[r])) records_[r].size = 0;
        // two texts may share a block: the one met before stays beside the new one
        slot.records = {k, slot.block == b + 1 ? slot.records[0] : k};
        slot.block = b + 1;
    }
    last_ = k;
    return k;
}

const WordRecords::Record* WordRecords::find(std::uintptr_t at, std::size_t size) const {
    if (const Record* r = near(at, size)) return r;
    return far(at, size);
}

const WordRecords::Record* WordRecords::far(std::uintptr_t at, std::size_t size) const {
    if (records_.empty()) return nullptr;
    if (!fresh_.empty()) {  // a narration recorded anew
        const FreshSlot& slot = fresh_[fresh_slot(at >> 6)];
        if (slot.block == (at >> 6) + 1)
            for (const std::uint32_t r : slot.records)
                if (records_[r].holds(at, size)) {
                    last_ = r;
                    return &records_[r];
                }
    }
    const std::size_t bit = block_bit(at);
    if (!(blocks_[bit / 64] >> (bit % 64) & 1)) return nullptr;
    const auto it = std::upper_bound(bases_.begin(), bases_.end(), at);
    if (it == bases_.begin()) return nullptr;
    const std::size_t k = by_base_[static_cast<std::size_t>(it - bases_.begin()) - 1];
    if (!records_[k].holds(at, size)) return nullptr;
    last_ = k;
    return &records_[k];
}

int WordRecords::answer(std::size_t set, std::string_view text) const { return answer_inline(set, text); }

[[gnu::always_inline]] inline int WordRecords::answer_inline(std::size_t set, std::string_view text) const {
    if (set >= set_count_ || text.empty()) return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const Record* r = near(at, text.size());
    if (!r && !(r = far(at, text.size()))) return -1;
    const std::size_t from = at - r->base;
    if (std::memcmp(text.data(), copies_.data() + r->copy_at + from, text.size()) != 0) return -1;
    if (!(any_[r->bits_at + set / 64] >> (set % 64) & 1)) return 0;
    if (text.size() == r->size) return 1;  // the whole narration, which holds one of the set's words
    return hit_within(*r, from, from + text.size(), set) ? 1 : 0;
}

int recorded_answer(int id, std::string_view text) {
    const WordRecords* r = active_records;
    return r ? r->answer_inline(static_cast<std::size_t>(id), text) : -1;
}

bool WordRecords::hit_within(const Record& r, std::size_t from, std::size_t to, std::size_t set) const {
    // the hits lie in order of where they begin: those from `from` on, until one begins past the stretch asked
    const WordUnion::Hit* const end = hits_.data() + r.hits_end;
    const WordUnion::Hit* h = std::lower_bound(hits_.data() + r.hits_begin, end, from,
                                               [](const WordUnion::Hit& hit, std::size_t a) { return hit.begin < a; });
    for (; h != end && h->begin < to; ++h)
        if (h->end <= to && union_->word_in_set(h->word, set)) return true;
    return false;
}

WordRecordScope::WordRecordScope(const WordRecords& records) : previous_(active_records) { active_records = &records; }
WordRecordScope::~WordRecordScope() { active_records = previous_; }

}  // namespace velkaro::director
