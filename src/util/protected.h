// Cached protected literals: process-wide cells, each deciphered (and for patterns
// compiled) at its first use by whichever thread comes first, then shared read-only by
// every thread until the process ends. Declare cells at namespace or block scope:
//
//     VK_PROTECTED_TEXT(kNeedle, "a phrase");
//     VK_PROTECTED_WORDS(kFillers, "um", "uh", "er");        // stored joined by U+001F
//     VK_WORD_LIST_VIEW(kFillerView, kFillers);
//     VK_PROTECTED_PATTERN(kScore, R"((\d+) points)");
//     VK_PATTERN_RECORD(kParts, R"(^\s+)", ::velkaro::vk_plain(R"((\d+)%)"));
//     VK_PATTERN_LIST(kSteps, "a", "b", "c");
//     VK_PATTERN_OVER_TEXT(kFromText, kSomeTextCell);
//     VK_PLAIN_PATTERN(kFixed, R"(\s*,\s*)");                // an unprotected fixed pattern
//
//     if (kNeedle.get() == line) ...;   for (std::string_view w : kFillerView.get()) ...;
//     kParts.get()[1].find(text);
//
// Declare cells in .cpp files: the macros give each cell internal linkage, so a cell
// declared in a header would be one cell per translation unit.
//
// A cell's initial contents are constant data: nothing runs at start-up. Once a cell is
// complete, get() is one acquire load and a test for zero. A literal that fails its UTF-8
// check throws InternalStop out of get() (see util/obf.h) and leaves the cell failed:
// text, word-list and view cells then stop again at every later get without deciphering;
// pattern cells run their build again at the next get. A pattern the engine refuses
// stops the same way.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/obf.h"
#include "util/regex.h"

namespace velkaro {

namespace cell_detail {

// The guard word: the state in the low bits plus the waiters flag. Complete is zero so
// that the ready test is a test for zero.
inline constexpr std::uint32_t kComplete = 0;
inline constexpr std::uint32_t kIncomplete = 1;
inline constexpr std::uint32_t kRunning = 2;
inline constexpr std::uint32_t kFailed = 3;
inline constexpr std::uint32_t kStateMask = 3;
inline constexpr std::uint32_t kWaiters = 4;  // set only while running: someone sleeps

enum class AfterFailure { StayFailed, Retry };

using InitFn = void (*)(const void* cell);

// The shared slow path. Returns once the cell is complete (running `init(cell)` if this
// thread claims it, sleeping in an OS wait on the guard word while another thread runs
// it). Throws what the initialiser threw, or InternalStop when a StayFailed cell had
// failed before.
void claim_and_wait(std::atomic<std::uint32_t>& guard, InitFn init, const void* cell,
                    AfterFailure after_failure, const SourcePlace& place);

inline bool ready(const std::atomic<std::uint32_t>& guard) {
    return guard.load(std::memory_order_acquire) == kComplete;
}

// What a cell over one protected literal keeps besides its contents: the literal and the
// guard word.
class LiteralCell {
public:
    constexpr explicit LiteralCell(const ProtectedLiteral* literal) : literal_(literal) {}
    LiteralCell(const LiteralCell&) = delete;
    LiteralCell& operator=(const LiteralCell&) = delete;

    const SourcePlace& place() const { return literal_->place; }

protected:
    const ProtectedLiteral* literal_;
    mutable std::atomic<std::uint32_t> guard_{kIncomplete};
};

}  // namespace cell_detail

// One protected text, deciphered once.
class ProtectedText : public cell_detail::LiteralCell {
public:
    constexpr explicit ProtectedText(const ProtectedLiteral* literal) : LiteralCell(literal) {}

    // The text, valid until the process ends; every call returns the same storage.
    std::string_view get() const {
        if (!cell_detail::ready(guard_)) [[unlikely]] fill();
        return {data_, size_};
    }

private:
    void fill() const;
    static void init(const void* cell);

    mutable const char* data_ = nullptr;
    mutable std::size_t size_ = 0;
};

// A protected text cut at every U+001F into entries, empty entries kept, in stored order.
// The entries point into the deciphered text; nothing is copied.
class ProtectedWordList : public cell_detail::LiteralCell {
public:
    constexpr explicit ProtectedWordList(const ProtectedLiteral* literal) : LiteralCell(literal) {}

    std::span<const std::string_view> get() const {
        if (!cell_detail::ready(guard_)) [[unlikely]] fill();
        return {entries_, count_};
    }

private:
    void fill() const;
    static void init(const void* cell);

    mutable const std::string_view* entries_ = nullptr;
    mutable std::size_t count_ = 0;
    mutable std::size_t capacity_ = 0;
};

// Read-only access to one word list through a cell of its own; owns no storage.
class WordListView {
public:
    constexpr WordListView(const ProtectedWordList* list, SourcePlace place) : list_(list), place_(place) {}
    WordListView(const WordListView&) = delete;
    WordListView& operator=(const WordListView&) = delete;

    std::span<const std::string_view> get() const {
        if (!cell_detail::ready(guard_)) [[unlikely]] fill();
        return {first_, count_};
    }

private:
    void fill() const;
    static void init(const void* cell);

    const ProtectedWordList* list_;
    SourcePlace place_;
    mutable std::atomic<std::uint32_t> guard_{cell_detail::kIncomplete};
    mutable const std::string_view* first_ = nullptr;
    mutable std::size_t count_ = 0;
};

// One pattern source: a protected literal, or a plain pattern kept as it is.
struct PatternMember {
    const ProtectedLiteral* literal = nullptr;
    const char* plain = nullptr;
    std::size_t plain_length = 0;
};

// A plain member of a pattern record or list.
struct PlainPattern {
    const char* text;
    std::size_t length;
};
template <std::size_t M>
consteval PlainPattern vk_plain(const char (&text)[M]) {
    return PlainPattern{text, M - 1};
}

// One compiled pattern: from a protected literal, a plain pattern, or a ProtectedText cell.
class ProtectedPattern {
public:
    constexpr ProtectedPattern(PatternMember member, SourcePlace place) : member_(member), place_(place) {}
    constexpr ProtectedPattern(const ProtectedText* text, SourcePlace place) : text_(text), place_(place) {}
    ProtectedPattern(const ProtectedPattern&) = delete;
    ProtectedPattern& operator=(const ProtectedPattern&) = delete;

    const Regex& get() const {
        if (!cell_detail::ready(guard_)) [[unlikely]] fill();
        return *regex_;
    }

private:
    void fill() const;
    static void init(const void* cell);

    PatternMember member_{};
    const ProtectedText* text_ = nullptr;
    SourcePlace place_;
    mutable std::atomic<std::uint32_t> guard_{cell_detail::kIncomplete};
    mutable const Regex* regex_ = nullptr;
};

// How a group of patterns is built: a record compiles each member as it deciphers it; a
// list deciphers every member first, then compiles them in order.
enum class PatternGroupShape { Record, List };

// A fixed record or an ordered list of compiled patterns, all built at the first get.
class ProtectedPatternGroup {
public:
    constexpr ProtectedPatternGroup(PatternGroupShape shape, const PatternMember* members,
                                    std::size_t count, SourcePlace place)
        : shape_(shape), members_(members), count_(count), place_(place) {}
    ProtectedPatternGroup(const ProtectedPatternGroup&) = delete;
    ProtectedPatternGroup& operator=(const ProtectedPatternGroup&) = delete;

    // The compiled patterns in declaration order.
    std::span<const Regex> get() const {
        if (!cell_detail::ready(guard_)) [[unlikely]] fill();
        return {regexes_, count_};
    }

private:
    void fill() const;
    static void init(const void* cell);

    PatternGroupShape shape_;
    const PatternMember* members_;
    std::size_t count_;
    SourcePlace place_;
    mutable std::atomic<std::uint32_t> guard_{cell_detail::kIncomplete};
    mutable const Regex* regexes_ = nullptr;
};

namespace obf_detail {

// Enciphered members of a pattern group, each with its own seed, in one byte block.
template <std::size_t Count, std::size_t Bytes>
struct SealedGroup {
    std::array<std::uint64_t, Count> seeds{};
    std::array<std::size_t, Count> offsets{};
    std::array<std::size_t, Count> lengths{};
    std::array<const char*, Count> plain{};  // non-null for plain members
    std::array<unsigned char, Bytes> bytes{};
};

template <std::size_t M>
consteval std::size_t protected_size(const char (&)[M]) { return M - 1; }
consteval std::size_t protected_size(PlainPattern) { return 0; }
template <typename... Members>
consteval std::size_t protected_bytes(const Members&... members) { return (std::size_t{0} + ... + protected_size(members)); }
template <typename... Members>
consteval std::size_t member_count(const Members&...) { return sizeof...(Members); }

template <std::size_t Count, std::size_t Bytes, std::size_t M>
consteval void seal_member(SealedGroup<Count, Bytes>& g, std::size_t& at, std::size_t& offset,
                           const SourcePlace& place, const char (&text)[M]) {
    const auto one = seal(text, place, static_cast<std::uint32_t>(at));
    g.seeds[at] = one.seed;
    g.offsets[at] = offset;
    g.lengths[at] = M - 1;
    for (std::size_t i = 0; i + 1 < M; ++i) g.bytes[offset + i] = one.bytes[i];
    offset += M - 1;
    ++at;
}
template <std::size_t Count, std::size_t Bytes>
consteval void seal_member(SealedGroup<Count, Bytes>& g, std::size_t& at, std::size_t&,
                           const SourcePlace&, PlainPattern plain) {
    g.plain[at] = plain.text;
    g.lengths[at] = plain.length;
    ++at;
}

template <std::size_t Count, std::size_t Bytes, typename... Members>
consteval SealedGroup<Count, Bytes> seal_group(const SourcePlace& place, const Members&... members) {
    SealedGroup<Count, Bytes> g;
    std::size_t at = 0, offset = 0;
    (seal_member(g, at, offset, place, members), ...);
    return g;
}

template <std::size_t Count, std::size_t Bytes>
consteval std::array<ProtectedLiteral, Count> group_records(const SealedGroup<Count, Bytes>& g,
                                                            const SourcePlace& place) {
    std::array<ProtectedLiteral, Count> out{};
    for (std::size_t i = 0; i < Count; ++i)
        out[i] = ProtectedLiteral{g.seeds[i], g.lengths[i], g.bytes.data() + g.offsets[i], place};
    return out;
}

template <std::size_t Count, std::size_t Bytes>
consteval std::array<PatternMember, Count> group_members(const SealedGroup<Count, Bytes>& g,
                                                         const std::array<ProtectedLiteral, Count>& records) {
    std::array<PatternMember, Count> out{};
    for (std::size_t i = 0; i < Count; ++i) {
        if (g.plain[i]) out[i] = PatternMember{nullptr, g.plain[i], g.lengths[i]};
        else out[i] = PatternMember{&records[i], nullptr, 0};
    }
    return out;
}

// Word lists are written as separate literals and stored joined by U+001F.
template <std::size_t... Ms>
consteval auto join_words(const char (&... words)[Ms]) {
    constexpr std::size_t total = ((Ms - 1) + ...) + sizeof...(Ms) - 1;
    std::array<char, total + 1> out{};
    std::size_t at = 0, index = 0;
    auto put = [&](const char* w, std::size_t m) {
        if (index++ > 0) out[at++] = '\x1F';
        for (std::size_t i = 0; i + 1 < m; ++i) out[at++] = w[i];
    };
    (put(words, Ms), ...);
    return out;
}

template <std::size_t M>
consteval Sealed<M - 1> seal_array(const std::array<char, M>& text, const SourcePlace& place) {
    char buf[M] = {};
    for (std::size_t i = 0; i < M; ++i) buf[i] = text[i];
    return seal(buf, place);
}

template <std::size_t N>
consteval Sealed<N> non_empty(const Sealed<N>& s) {
    static_assert(N > 0, "a cached protected literal holds at least one byte");
    return s;
}

}  // namespace obf_detail
}  // namespace velkaro

#define VK_CELL_LITERAL_(name, sealed_expr)                                                         \
    static constexpr ::velkaro::SourcePlace name##_vk_place = ::velkaro::obf_detail::here(__FILE__); \
    static constexpr auto name##_vk_sealed = ::velkaro::obf_detail::non_empty(sealed_expr);      \
    static constexpr ::velkaro::ProtectedLiteral name##_vk_record =                              \
        ::velkaro::obf_detail::record(name##_vk_sealed, name##_vk_place)

// A cached protected text.
#define VK_PROTECTED_TEXT(name, lit)                                                          \
    VK_CELL_LITERAL_(name, ::velkaro::obf_detail::seal(lit, name##_vk_place));                 \
    static constinit ::velkaro::ProtectedText name { &name##_vk_record }

// A cached word list, one literal per entry (a single literal may also hold U+001F).
#define VK_PROTECTED_WORDS(name, ...)                                                         \
    VK_CELL_LITERAL_(name, ::velkaro::obf_detail::seal_array(                                  \
                               ::velkaro::obf_detail::join_words(__VA_ARGS__), name##_vk_place)); \
    static constinit ::velkaro::ProtectedWordList name { &name##_vk_record }

// A view cell over a word list cell.
#define VK_WORD_LIST_VIEW(name, list)                                                         \
    static constinit ::velkaro::WordListView name { &(list), ::velkaro::obf_detail::here(__FILE__) }

// A cached compiled pattern from a protected literal.
#define VK_PROTECTED_PATTERN(name, lit)                                                       \
    VK_CELL_LITERAL_(name, ::velkaro::obf_detail::seal(lit, name##_vk_place));                 \
    static constinit ::velkaro::ProtectedPattern name {                                       \
        ::velkaro::PatternMember{&name##_vk_record, nullptr, 0}, name##_vk_place }

// A cached compiled pattern from a plain (unprotected) fixed pattern.
#define VK_PLAIN_PATTERN(name, lit)                                                           \
    static constinit ::velkaro::ProtectedPattern name {                                       \
        ::velkaro::PatternMember{nullptr, lit, sizeof(lit) - 1}, ::velkaro::obf_detail::here(__FILE__) }

// A cached compiled pattern whose text is a ProtectedText cell.
#define VK_PATTERN_OVER_TEXT(name, text_cell)                                                 \
    static constinit ::velkaro::ProtectedPattern name { &(text_cell), ::velkaro::obf_detail::here(__FILE__) }

#define VK_PATTERN_GROUP_(name, shape, ...)                                                   \
    static constexpr ::velkaro::SourcePlace name##_vk_place = ::velkaro::obf_detail::here(__FILE__); \
    static constexpr auto name##_vk_sealed = ::velkaro::obf_detail::seal_group<               \
        ::velkaro::obf_detail::member_count(__VA_ARGS__),                                     \
        ::velkaro::obf_detail::protected_bytes(__VA_ARGS__)>(name##_vk_place, __VA_ARGS__);   \
    static constexpr auto name##_vk_records =                                                 \
        ::velkaro::obf_detail::group_records(name##_vk_sealed, name##_vk_place);              \
    static constexpr auto name##_vk_members =                                                 \
        ::velkaro::obf_detail::group_members(name##_vk_sealed, name##_vk_records);            \
    static constinit ::velkaro::ProtectedPatternGroup name {                                  \
        shape, name##_vk_members.data(), name##_vk_members.size(), name##_vk_place }

// A record of patterns (members are literals or ::velkaro::vk_plain("...")).
#define VK_PATTERN_RECORD(name, ...) VK_PATTERN_GROUP_(name, ::velkaro::PatternGroupShape::Record, __VA_ARGS__)
// An ordered list of patterns.
#define VK_PATTERN_LIST(name, ...) VK_PATTERN_GROUP_(name, ::velkaro::PatternGroupShape::List, __VA_ARGS__)
