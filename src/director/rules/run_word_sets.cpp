// A run's own word sets from its evidence (cast names and their short forms), and where
// the narration holds them.
#include "director/rules/run_word_sets.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace velkaro::director {

RunWordSets::Finder::Finder(const std::vector<std::vector<std::string>>& sets) {
    std::unordered_map<std::string, std::uint32_t> index;
    for (std::size_t k = 0; k < sets.size() && k < 64; ++k)
        for (const std::string& w : sets[k]) {
            if (w.empty()) continue;  // a set holding the empty word answers before asking
            const auto [it, added] = index.try_emplace(w, static_cast<std::uint32_t>(words_.size()));
            if (added) {
                words_.push_back(w);
                word_sets_.push_back(0);
            }
            word_sets_[it->second] |= std::uint64_t{1} << k;
        }
    // The hashed table holds about 1 bit in 32 set.
    std::size_t marks = 0;
    for (const auto& w : words_) marks += w.size() == 2 ? 256 : w.size() > 2 ? 1 : 0;
    std::uint32_t log2 = 10;
    while (log2 < 16 && (std::size_t{1} << log2) < marks * 32) ++log2;
    three_shift_ = 32 - log2;
    three_bits_.assign((std::size_t{1} << log2) / 64, 0);
    pair_bits_.assign(65536 / 64, 0);
    for (std::uint32_t k = 0; k < words_.size(); ++k) {
        const auto* p = reinterpret_cast<const unsigned char*>(words_[k].data());
        const std::size_t n = words_[k].size();
        if (n == 1) {
            one_word_[p[0]] = k;
            lead_[p[0]] |= 1;
            continue;
        }
        const auto key = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        lead_[p[0]] |= 2;
        pair_bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
        if (n == 2)  // any third byte may follow, or none
            for (std::uint32_t b = 0; b < 256; ++b) mark3(std::uint32_t{key} << 8 | b);
        else
            mark3(std::uint32_t{key} << 8 | p[2]);
        by_pair_.emplace_back(key, k);
    }
    std::sort(by_pair_.begin(), by_pair_.end());
}

template <class F>
bool RunWordSets::Finder::each_hit(std::string_view text, F f) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto at = [&](std::size_t i) {
        const unsigned char lead = lead_[p[i]];
        if ((lead & 1) && f(Hit{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), one_word_[p[i]]}))
            return true;
        if (!(lead & 2) || i + 1 >= n) return false;
        const auto key = static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]);
        if (!(pair_bits_[key >> 6] >> (key & 63) & 1)) return false;
        if (i + 2 < n) {
            const std::uint32_t h = hash3(std::uint32_t{key} << 8 | p[i + 2]);
            if (!(three_bits_[h >> 6] >> (h & 63) & 1)) return false;
        }
        const std::string_view rest = text.substr(i);
        auto it = std::lower_bound(by_pair_.begin(), by_pair_.end(), std::pair<std::uint16_t, std::uint32_t>{key, 0});
        for (; it != by_pair_.end() && it->first == key; ++it) {
            const std::string& w = words_[it->second];
            if (rest.starts_with(w) &&
                f(Hit{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + w.size()), it->second}))
                return true;
        }
        return false;
    };
    // most bytes begin no word: four of them are passed over by four look-ups
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (!(lead_[p[i]] | lead_[p[i + 1]] | lead_[p[i + 2]] | lead_[p[i + 3]])) continue;
        for (std::size_t k = i; k < i + 4; ++k)
            if (lead_[p[k]] && at(k)) return true;
    }
    for (; i < n; ++i)
        if (lead_[p[i]] && at(i)) return true;
    return false;
}

void RunWordSets::Finder::find_all(std::string_view text, std::vector<Hit>& out) const {
    each_hit(text, [&](const Hit& h) {
        out.push_back(h);
        return false;
    });
}

bool RunWordSets::Finder::holds(std::string_view text, std::uint64_t sets) const {
    return each_hit(text, [&](const Hit& h) { return (word_sets_[h.word] & sets) != 0; });
}

std::size_t RunWordSets::add(std::vector<std::string> words) {
    const std::size_t id = sets_.size();
    if (id < 64 && std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); }))
        holds_empty_ |= std::uint64_t{1} << id;
    sets_.push_back(std::move(words));
    return id;
}

void RunWordSets::read(const std::vector<DirSeg>& segs) {
    finder_.emplace(sets_);
    read_sets_ = std::min<std::size_t>(sets_.size(), 64);
    readings_.assign(segs.size(), Reading{});
    copies_.clear();
    hits_.clear();
    std::size_t bytes = 0;
    for (const DirSeg& seg : segs) bytes += seg.narration.size();
    copies_.reserve(bytes);
    for (std::size_t i = 0; i < segs.size(); ++i) fill(readings_[i], segs[i].narration);
}

void RunWordSets::fill(Reading& r, std::string_view text) {
    r.data = text.data();
    r.size = text.size();
    r.copy_at = copies_.size();
    copies_.append(text);
    r.hits_begin = static_cast<std::uint32_t>(hits_.size());
    finder_->find_all(text, hits_);
    r.hits_end = static_cast<std::uint32_t>(hits_.size());
    r.sets = 0;
    for (std::uint32_t h = r.hits_begin; h < r.hits_end; ++h) r.sets |= finder_->sets_of(hits_[h].word);
}

const RunWordSets::Reading* RunWordSets::reading_of(const std::vector<DirSeg>& segs, const DirSeg& seg) {
    if (!finder_ || segs.size() != readings_.size() || segs.empty() || &seg < segs.data() ||
        &seg >= segs.data() + segs.size())
        return nullptr;
    Reading& r = readings_[static_cast<std::size_t>(&seg - segs.data())];
    const std::string_view text = seg.narration;
    if (r.data != text.data() || r.size != text.size() ||
        std::memcmp(text.data(), copies_.data() + r.copy_at, text.size()) != 0)
        fill(r, text);  // changed since it was read
    return &r;
}

bool RunWordSets::in_narration(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg) {
    if (set < 64 && (holds_empty_ >> set & 1)) return true;
    if (read_set(set))
        if (const Reading* r = reading_of(segs, seg)) return r->sets >> set & 1;
    return scan(set, seg.narration);
}

bool RunWordSets::in_span(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg, std::string_view span) {
    if (set < 64 && (holds_empty_ >> set & 1)) return true;
    if (read_set(set) && !span.empty())
        if (const Reading* r = reading_of(segs, seg)) {
            const auto at = reinterpret_cast<std::uintptr_t>(span.data());
            const auto base = reinterpret_cast<std::uintptr_t>(r->data);
            if (at >= base && at + span.size() <= base + r->size) {  // a part of the narration
                if (!(r->sets >> set & 1)) return false;
                const std::size_t from = at - base;
                return each_within(hits_.begin() + r->hits_begin, hits_.begin() + r->hits_end, from,
                                   from + span.size(),
                                   [&](const Hit& h) { return (finder_->sets_of(h.word) >> set & 1) != 0; });
            }
        }
    return scan(set, span);
}

bool RunWordSets::places_in_span(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg,
                                 std::string_view span, std::vector<Place>& out) {
    if (!read_set(set)) return false;
    const Reading* r = reading_of(segs, seg);
    if (!r) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(span.data());
    const auto base = reinterpret_cast<std::uintptr_t>(r->data);
    if (span.empty() || at < base || at + span.size() > base + r->size) return span.empty();
    if (!(r->sets >> set & 1)) return true;
    const std::size_t from = at - base;
    each_within(hits_.begin() + r->hits_begin, hits_.begin() + r->hits_end, from, from + span.size(), [&](const Hit& h) {
        if (finder_->sets_of(h.word) >> set & 1)
            out.push_back(Place{static_cast<std::uint32_t>(h.begin - from), static_cast<std::uint32_t>(h.end - from),
                                finder_->word(h.word)});
        return false;
    });
    return true;
}

bool RunWordSets::scan(std::size_t set, std::string_view text) const {
    if (read_set(set)) return finder_->holds(text, std::uint64_t{1} << set);
    return std::any_of(sets_[set].begin(), sets_[set].end(),
                       [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace velkaro::director
