// Protected string literals: texts that the program holds only enciphered.
//
// A literal is written as readable source and enciphered while the program is built:
//
//     std::string line = VK_TEXT("a line of the prompt");          // deciphered in place
//     std::string note = VK_FORMAT("{} moved to {}", who, where);  // protected template
//
// The binary holds a ProtectedLiteral record (seed, length, enciphered bytes, source
// place) and no plain copy of the text. At run time obf_decode regenerates the keystream
// from the seed and expect_obf_text checks that the result is well-formed UTF-8. The
// in-place forms decipher anew every time their expression runs and keep nothing; texts
// read again and again belong in the cached cells of util/protected.h.
//
// This keeps wording out of casual reading of the binary; it protects nothing, since the
// seeds ship with it. Never put secrets (keys, tokens) into protected literals.
//
// A record that does not decipher to UTF-8 can only come from a broken build. It is no
// error value: it throws InternalStop, which ends the task that used the literal (the
// task runtime and run_guarded catch it at the task boundary and hand its text to the
// waiting caller) and leaves every other task and thread running. A thread that the
// program starts for a job of its own must catch it in its entry function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velkaro {

// Where a literal is used: the file, line and column of the expression that holds it.
struct SourcePlace {
    const char* file = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// "file:line:column".
std::string describe_place(const SourcePlace& place);

// The stored record of one protected literal: constant data, never written.
struct ProtectedLiteral {
    std::uint64_t seed = 0;                // the literal's own seed; never used as keystream
    std::size_t length = 0;                // text length in bytes
    const unsigned char* bytes = nullptr;  // exactly `length` enciphered bytes
    SourcePlace place;
};

// An unexpected internal failure that ends the current task or thread, such as a
// protected literal that does not decipher to UTF-8. Thrown, never returned as an Error.
class InternalStop : public std::exception {
public:
    explicit InternalStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The first words of every stop caused by a literal that fails its UTF-8 check.
inline constexpr std::string_view kObfMismatchMessage = "velkaro-obf: keystream mismatch";

// The keystream: Marsaglia's 64-bit xorshift with the shift triple (13, 7, 17); each
// byte of text is XORed with byte kObfKeystreamByte (0 = lowest) of the state after one
// more step. Every literal of the program uses the same triple and byte position.
inline constexpr unsigned kObfKeystreamByte = 5;

constexpr std::uint64_t obf_step(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

constexpr unsigned char obf_key_byte(std::uint64_t state) {
    return static_cast<unsigned char>(state >> (8 * kObfKeystreamByte));
}

// Deciphers a record into a new buffer of exactly its length. Running out of memory here
// ends the process at once with a report on standard error.
std::string obf_decode(const ProtectedLiteral& literal);

// Checks that deciphered bytes are well-formed UTF-8 (RFC 3629) and returns them as the
// text, without a copy. Otherwise reports the failure and the literal's place on standard
// error and throws InternalStop("velkaro-obf: keystream mismatch: <details>").
std::string expect_obf_text(std::string bytes, const SourcePlace& place);

// How many records this thread has deciphered so far (for tests and diagnostics).
std::uint64_t obf_decodes_on_this_thread();

namespace obf_detail {

// obf_decode into a caller's buffer of literal.length bytes, for the cached cells.
void decode_into(const ProtectedLiteral& literal, char* out);

// Allocates exactly n bytes; running out of memory ends the process at once.
char* allocate_or_die(std::size_t n);

// The check of expect_obf_text on a borrowed buffer, for the cached cells.
void check_obf_bytes(std::string_view bytes, const SourcePlace& place);

// Reports a stop on standard error and throws it.
[[noreturn]] void stop(std::string message);

// ---- Build-time enciphering (only ever evaluated in constant initialisers and consteval code) ----

// A literal's seed and enciphered bytes.
template <std::size_t N>
struct Sealed {
    std::uint64_t seed = 0;
    std::array<unsigned char, N> bytes{};
};

constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The seed of a literal from its text and the line and column of its use. The file name
// and __COUNTER__ are left out on purpose: both can differ between translation units for
// one literal in an inline function of a header, and two records of one literal would
// then be merged from different units by the linker.
constexpr std::uint64_t literal_seed(const char* text, std::size_t n, std::uint32_t line,
                                     std::uint32_t column, std::uint32_t member) {
    std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the text
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 0x100000001B3ull;
    }
    std::uint64_t seed = mix64(h ^ mix64((std::uint64_t{line} << 32) | column) ^ mix64(member + 1));
    return seed != 0 ? seed : 0x9E3779B97F4A7C15ull;  // zero is xorshift's fixed point
}

template <std::size_t M>
constexpr Sealed<M - 1> seal_bytes(const char (&text)[M], std::uint64_t seed) {
    Sealed<M - 1> out;
    out.seed = seed;
    std::uint64_t x = seed;
    for (std::size_t i = 0; i + 1 < M; ++i) {
        x = obf_step(x);
        out.bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ obf_key_byte(x));
    }
    return out;
}

// Called only when a literal is not UTF-8: not constexpr, so the build fails there.
void protected_literal_is_not_valid_utf8();

constexpr bool valid_utf8(const char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) { ++i; continue; }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// Enciphers a UTF-8 literal for the use at `place` (member: its index in a group). Every
// caller is a constant initialiser or a consteval function, so it never runs at run time;
// it is constexpr rather than consteval because clang 14 (the fuzz build) refuses a
// consteval call that reads a consteval caller's parameters.
template <std::size_t M>
constexpr Sealed<M - 1> seal(const char (&text)[M], const SourcePlace& place, std::uint32_t member = 0) {
    if (!valid_utf8(text, M - 1)) protected_literal_is_not_valid_utf8();
    return seal_bytes(text, literal_seed(text, M - 1, place.line, place.column, member));
}

template <std::size_t N>
consteval ProtectedLiteral record(const Sealed<N>& sealed, const SourcePlace& place) {
    return ProtectedLiteral{sealed.seed, N, sealed.bytes.data(), place};
}

consteval SourcePlace here(const char* file, std::source_location loc = std::source_location::current()) {
    return SourcePlace{file, loc.line(), loc.column()};
}

}  // namespace obf_detail
}  // namespace velkaro

// Declares, at block or namespace scope, the constant record `name` of a protected
// literal used at this place.
#define VK_PROTECTED_LITERAL(name, lit)                                                        \
    static constexpr ::velkaro::SourcePlace name##_vk_place = ::velkaro::obf_detail::here(__FILE__); \
    static constexpr auto name##_vk_sealed = ::velkaro::obf_detail::seal(lit, name##_vk_place); \
    static constexpr ::velkaro::ProtectedLiteral name =                                        \
        ::velkaro::obf_detail::record(name##_vk_sealed, name##_vk_place)

// In-place form: an expression of type std::string, deciphered and checked each time it
// is evaluated; the text is the caller's and nothing is kept.
#define VK_TEXT(lit)                                                                 \
    ([]() -> std::string {                                                           \
        VK_PROTECTED_LITERAL(vk_literal, lit);                                       \
        return ::velkaro::expect_obf_text(::velkaro::obf_decode(vk_literal), vk_literal.place); \
    }())

// In-place formatted text: the protected template is deciphered at each evaluation and
// formatted with the run-time values (which may themselves be VK_TEXT pieces).
#define VK_FORMAT(lit, ...) ::fmt::format(::fmt::runtime(VK_TEXT(lit)) __VA_OPT__(, ) __VA_ARGS__)
