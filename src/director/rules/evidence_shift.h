// The evidence-led start shift: a line that names something the screen shows only later
// starts just after it shows, borrowing room from the next line or moving to a later free
// slot; what cannot move is recorded as an evidence lag.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"

namespace velkaro::director {

// The distinct ASCII words (letter first, then letters, digits, "_") of five characters or
// more, at most 24 characters a piece, that are not common English or interface words; in
// order of first occurrence, as written.
std::vector<std::string> extract_keywords(std::string_view text);

struct SceneText {
    std::string text;
    double t = 0;
};
// Finite-time scenes with a non-empty text, lower-cased, in input order.
std::vector<SceneText> lowercased_scene_texts(const std::vector<VisibleScene>& scenes);

// Items by hashed key, in one flat run: for each bucket, the items holding a key of that
// bucket, ascending, each once. A bucket may gather several keys, so a list holds every
// item with the key and perhaps others; an empty bucket means no item holds the key.
class KeyBuckets {
public:
    KeyBuckets() = default;
    // `walk(emit)` calls emit(key, item) for every key of every item, items ascending;
    // it is called twice (count, then fill).
    template <typename Walk>
    KeyBuckets(unsigned bits, Walk&& walk) : shift_(64 - bits), starts_((std::size_t{1} << bits) + 1, 0) {
        std::vector<std::uint32_t> last(std::size_t{1} << bits, kNone);
        walk([&](std::uint64_t key, std::uint32_t item) {
            const std::size_t b = bucket(key);
            if (last[b] != item) {
                last[b] = item;
                ++starts_[b + 1];
            }
        });
        for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
        items_.resize(starts_.back());
        std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
        std::fill(last.begin(), last.end(), kNone);
        walk([&](std::uint64_t key, std::uint32_t item) {
            const std::size_t b = bucket(key);
            if (last[b] != item) {
                last[b] = item;
                items_[fill[b]++] = item;
            }
        });
    }
    // The items of the key's bucket; none when the bucket is empty.
    std::optional<std::span<const std::uint32_t>> find(std::uint64_t key) const {
        if (starts_.empty()) return std::nullopt;
        const std::size_t b = bucket(key);
        if (starts_[b] == starts_[b + 1]) return std::nullopt;
        return std::span<const std::uint32_t>(items_.data() + starts_[b], starts_[b + 1] - starts_[b]);
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::size_t bucket(std::uint64_t key) const { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    unsigned shift_ = 64;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> items_;
};

struct EvidenceTime {
    double t = -1.0;
    std::string text;
};

struct EvidenceLag {
    std::string text;
    std::size_t seg_index = 0;
    double evidence_at = 0;
    double seg_start = 0;
    double shortfall = 0;  // to 0.1 s
};

struct EvidenceShiftOutcome {
    std::vector<EvidenceLag> lags;
    std::size_t shifts = 0;
};

// The texts one pass searches: scenes and evidence texts sorted by time, the set of
// evidence texts, and the share of scenes each narration word appears in. Built once per
// pass; indexes the scenes by four-ideograph windows so that a phrase is looked for only
// in the scenes that can hold it.
class EvidenceTimeline {
public:
    EvidenceTimeline(const PostprocessReq& req, const std::vector<DirSeg>& segs);

    bool empty() const { return scenes_.empty(); }
    const std::vector<SceneText>& scenes() const { return scenes_; }
    const std::vector<SceneText>& timeline() const { return timeline_; }
    // Share of scenes whose text holds the (ASCII-lower-cased) word; none when not in the table.
    std::optional<double> rarity(std::string_view word) const;
    // The latest first on-screen appearance after the segment's start of what its
    // narration names; none when nothing qualifies.
    std::optional<EvidenceTime> evidence_time(const DirSeg& seg);

private:
    struct PhraseHit {
        std::size_t count = 0;
        double first_t = 0;
    };
    PhraseHit scenes_holding(const std::u32string& phrase, const std::string& utf8) const;
    bool evidence_holds_window(const std::u32string& phrase) const;
    std::optional<double> first_in_timeline(const std::string& word);
    std::size_t scenes_with_word(const std::string& word) const;

    // Items holding each 4-byte sequence (by bucket): a word of five bytes or more is
    // looked for only in the items of its rarest bucket.
    static KeyBuckets index_grams(const std::vector<SceneText>& items);
    static std::optional<std::span<const std::uint32_t>> rarest_gram(const KeyBuckets& index, std::string_view word,
                                                                     bool& absent);
    KeyBuckets scene_grams_;
    KeyBuckets timeline_grams_;

    std::vector<SceneText> scenes_;
    std::vector<SceneText> timeline_;
    std::vector<SceneText> typed_;  // the typed texts, lower-cased, in time order
    std::unordered_map<std::string, double> rarity_;
    std::unordered_map<std::string, std::optional<double>> first_seen_;
    std::vector<std::uint64_t> evidence_windows_;  // four-ideograph windows of the evidence texts, sorted
    KeyBuckets scene_windows_;                     // scenes holding each four-ideograph window
    std::optional<double> marker_t_;
};

// Moves segment `i` to start 0.5 s after its evidence time (in place, borrowing from the
// next segment, or relocated into a later free slot), or records a lag.
void move_start_to_evidence(std::vector<DirSeg>& segs, std::size_t i, const EvidenceTime& ev, double min_slot,
                            EvidenceShiftOutcome& out);

// The whole stage; nothing when the request has no scene text.
EvidenceShiftOutcome shift_starts_to_evidence(const PostprocessReq& req, std::vector<DirSeg>& segs);

}  // namespace velkaro::director

namespace velkaro::director {

// The time of the earliest scene (by time) whose lower-cased text, chat tags and speaker
// prefixes removed, names a marker word; none when no scene does.
std::optional<double> first_scene_phrase_time(const std::vector<VisibleScene>& scenes);

// The digest lines: voiced lines with evidence notes and words; the shift count; for game
// styles, when the marker scene shows.
void write_evidence_digest(const PostprocessReq& req, const std::vector<DirSeg>& segs, std::size_t shifts,
                           std::vector<std::string>& log);

// Lines that still name something before it shows: within tolerance or in a quest proof
// window they stay; otherwise the naming clauses are cut, or the line is muted.
void settle_evidence_lags(const PostprocessReq& req, const std::vector<EvidenceLag>& lags, std::vector<DirSeg>& segs,
                          std::vector<std::string>& log);

}  // namespace velkaro::director
