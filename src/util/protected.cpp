// The process-wide cells of protected literals and patterns: deciphered and compiled once
// at first use, then shared read-only.
#include "util/protected.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace velkaro {
namespace cell_detail {
namespace {

// Publishes the final state (complete or failed) and wakes every sleeper when one set
// the waiters flag. The exchange releases what the initialiser wrote.
void finish(std::atomic<std::uint32_t>& guard, std::uint32_t state) {
    const std::uint32_t before = guard.exchange(state, std::memory_order_acq_rel);
    if (before & kWaiters) guard.notify_all();
}

}  // namespace

void claim_and_wait(std::atomic<std::uint32_t>& guard, InitFn init, const void* cell,
                    AfterFailure after_failure, const SourcePlace& place) {
    std::uint32_t word = guard.load(std::memory_order_acquire);
    for (;;) {
        const std::uint32_t state = word & kStateMask;
        if (state == kComplete) return;
        if (state == kRunning) {
            if (!(word & kWaiters)) {
                if (!guard.compare_exchange_weak(word, word | kWaiters, std::memory_order_acquire))
                    continue;
                word |= kWaiters;
            }
            guard.wait(word, std::memory_order_acquire);  // blocks; no time-out
            word = guard.load(std::memory_order_acquire);
            continue;
        }
        // Incomplete, or failed before: claim the cell.
        if (!guard.compare_exchange_weak(word, (word & ~kStateMask) | kRunning, std::memory_order_acquire))
            continue;
        if (state == kFailed && after_failure == AfterFailure::StayFailed) {
            finish(guard, kFailed);
            obf_detail::stop(fmt::format("{}: the one-time initialisation of the protected cell at {} failed before",
                                         kObfMismatchMessage, describe_place(place)));
        }
        try {
            init(cell);
        } catch (...) {
            finish(guard, kFailed);
            throw;
        }
        finish(guard, kComplete);
        return;
    }
}

}  // namespace cell_detail

namespace {

using cell_detail::AfterFailure;

// Deciphers and checks a cached literal into a heap block of exactly its length, which
// the caller keeps for the life of the process.
std::unique_ptr<char[]> decipher_cached(const ProtectedLiteral& literal) {
    std::unique_ptr<char[]> buf(obf_detail::allocate_or_die(literal.length));
    obf_detail::decode_into(literal, buf.get());
    obf_detail::check_obf_bytes({buf.get(), literal.length}, literal.place);
    return buf;
}

Regex compile_or_stop(std::string_view pattern, const SourcePlace& place) {
    auto re = Regex::compile(pattern);
    if (!re) obf_detail::stop(fmt::format("velkaro-regex: {} (pattern at {})", re.error().message, describe_place(place)));
    return std::move(*re);
}

std::string decipher_member(const ProtectedLiteral& literal) {
    return expect_obf_text(obf_decode(literal), literal.place);
}

Regex compile_member(const PatternMember& m, const SourcePlace& place) {
    if (m.literal) return compile_or_stop(decipher_member(*m.literal), m.literal->place);
    return compile_or_stop({m.plain, m.plain_length}, place);
}

}  // namespace

void ProtectedText::fill() const {
    cell_detail::claim_and_wait(guard_, &ProtectedText::init, this, AfterFailure::StayFailed, literal_->place);
}

void ProtectedText::init(const void* cell) {
    const auto* self = static_cast<const ProtectedText*>(cell);
    auto text = decipher_cached(*self->literal_);
    self->size_ = self->literal_->length;
    self->data_ = text.release();
}

void ProtectedWordList::fill() const {
    cell_detail::claim_and_wait(guard_, &ProtectedWordList::init, this, AfterFailure::StayFailed, literal_->place);
}

void ProtectedWordList::init(const void* cell) {
    const auto* self = static_cast<const ProtectedWordList*>(cell);
    auto text = decipher_cached(*self->literal_);
    const std::string_view all(text.get(), self->literal_->length);

    // Entry storage: room for four, doubled when full, never trimmed.
    std::size_t capacity = 4, count = 0;
    auto* entries = new (std::nothrow) std::string_view[capacity];
    auto push = [&](std::string_view entry) {
        if (!entries) {
            std::fputs("velkaro-obf: out of memory while splitting a protected word list\n", stderr);
            std::abort();
        }
        if (count == capacity) {
            auto* bigger = new (std::nothrow) std::string_view[capacity * 2];
            if (bigger) std::copy(entries, entries + count, bigger);
            delete[] entries;
            entries = bigger;
            capacity *= 2;
            if (!entries) {
                std::fputs("velkaro-obf: out of memory while splitting a protected word list\n", stderr);
                std::abort();
            }
        }
        entries[count++] = entry;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = all.find('\x1F', start);
        if (sep == std::string_view::npos) {
            push(all.substr(start));
            break;
        }
        push(all.substr(start, sep - start));
        start = sep + 1;
    }
    text.release();  // the entries point into it for the rest of the process
    self->entries_ = entries;
    self->count_ = count;
    self->capacity_ = capacity;
}

void WordListView::fill() const {
    cell_detail::claim_and_wait(guard_, &WordListView::init, this, AfterFailure::StayFailed, place_);
}

void WordListView::init(const void* cell) {
    const auto* self = static_cast<const WordListView*>(cell);
    const auto entries = self->list_->get();
    self->first_ = entries.data();
    self->count_ = entries.size();
}

void ProtectedPattern::fill() const {
    cell_detail::claim_and_wait(guard_, &ProtectedPattern::init, this, AfterFailure::Retry, place_);
}

void ProtectedPattern::init(const void* cell) {
    const auto* self = static_cast<const ProtectedPattern*>(cell);
    std::unique_ptr<Regex> re;
    if (self->text_) re = std::make_unique<Regex>(compile_or_stop(self->text_->get(), self->place_));
    else re = std::make_unique<Regex>(compile_member(self->member_, self->place_));
    self->regex_ = re.release();
}

void ProtectedPatternGroup::fill() const {
    cell_detail::claim_and_wait(guard_, &ProtectedPatternGroup::init, this, AfterFailure::Retry, place_);
}

void ProtectedPatternGroup::init(const void* cell) {
    const auto* self = static_cast<const ProtectedPatternGroup*>(cell);
    auto compiled = std::make_unique<std::vector<Regex>>();
    compiled->reserve(self->count_);
    const std::span<const PatternMember> members(self->members_, self->count_);
    if (self->shape_ == PatternGroupShape::Record) {
        for (const auto& m : members) compiled->push_back(compile_member(m, self->place_));
    } else {
        // A list deciphers all of its members before it compiles any.
        std::vector<std::string> texts;
        texts.reserve(members.size());
        for (const auto& m : members)
            texts.push_back(m.literal ? decipher_member(*m.literal) : std::string(m.plain, m.plain_length));
        for (std::size_t i = 0; i < texts.size(); ++i)
            compiled->push_back(compile_or_stop(texts[i], members[i].literal ? members[i].literal->place : self->place_));
    }
    self->regexes_ = compiled.release()->data();
}

}  // namespace velkaro
