#include "director_rules/run_word_sets.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velkaro::director {

std::size_t RunWordSets::add(std::vector<std::string> words) {
    const std::size_t id = sets_.size();
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); }))
        holds_empty_ |= std::uint64_t{1} << id;
    sets_.push_back(std::move(words));
    return id;
}

void RunWordSets::read(const std::vector<DirSeg>& segs) {
    union_ = std::make_shared<const WordUnion>(sets_);
    word_sets_.assign(union_->words().size(), 0);
    for (std::uint32_t w = 0; w < word_sets_.size(); ++w)
        for (std::size_t k = 0; k < union_->set_count(); ++k)
            if (union_->word_in_set(w, k)) word_sets_[w] |= std::uint64_t{1} << k;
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
    union_->find_all(text, hits_);
    r.hits_end = static_cast<std::uint32_t>(hits_.size());
    r.sets = 0;
    for (std::uint32_t h = r.hits_begin; h < r.hits_end; ++h) r.sets |= word_sets_[hits_[h].word];
}

const RunWordSets::Reading* RunWordSets::reading_of(const std::vector<DirSeg>& segs, const DirSeg& seg) {
    if (!union_ || segs.size() != readings_.size() || segs.empty() || &seg < segs.data() ||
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
    if (holds_empty_ >> set & 1) return true;
    if (union_ && set < union_->set_count())
        if (const Reading* r = reading_of(segs, seg)) return r->sets >> set & 1;
    return scan(set, seg.narration);
}

bool RunWordSets::in_piece(std::size_t set, const std::vector<DirSeg>& segs, const DirSeg& seg, std::string_view piece) {
    if (holds_empty_ >> set & 1) return true;
    if (union_ && set < union_->set_count() && !piece.empty())
        if (const Reading* r = reading_of(segs, seg)) {
            const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
            const auto base = reinterpret_cast<std::uintptr_t>(r->data);
            if (at >= base && at + piece.size() <= base + r->size) {  // a piece of the narration
                if (!(r->sets >> set & 1)) return false;
                const std::size_t from = at - base, to = from + piece.size();
                for (std::uint32_t h = r->hits_begin; h < r->hits_end; ++h) {
                    const WordUnion::Hit& hit = hits_[h];
                    if (hit.begin >= from && hit.end <= to && (word_sets_[hit.word] >> set & 1)) return true;
                }
                return false;
            }
        }
    return scan(set, piece);
}

bool RunWordSets::scan(std::size_t set, std::string_view text) const {
    if (union_ && set < union_->set_count()) {
        scratch_.clear();
        union_->find_all(text, scratch_);
        return std::any_of(scratch_.begin(), scratch_.end(),
                           [&](const WordUnion::Hit& h) { return word_sets_[h.word] >> set & 1; });
    }
    return std::any_of(sets_[set].begin(), sets_[set].end(),
                       [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace velkaro::director
