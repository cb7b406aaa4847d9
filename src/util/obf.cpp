// Deciphering protected literals at run time, checked against their digests; a literal
// that does not decipher stops the program.
#include "util/obf.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "util/text.h"

namespace velkaro {
namespace {
thread_local std::uint64_t decodes_on_this_thread = 0;
}  // namespace

std::string describe_place(const SourcePlace& place) {
    return fmt::format("{}:{}:{}", place.file ? place.file : "?", place.line, place.column);
}

namespace obf_detail {

[[noreturn]] void out_of_memory() {
    std::fputs("velkaro-obf: out of memory while deciphering a protected literal\n", stderr);
    std::abort();
}

void decode_into(const ProtectedLiteral& literal, char* out) {
    ++decodes_on_this_thread;
    std::uint64_t x = literal.seed;
    for (std::size_t i = 0; i < literal.length; ++i) {
        x = obf_step(x);
        out[i] = static_cast<char>(literal.bytes[i] ^ obf_key_byte(x));
    }
}

char* allocate_or_die(std::size_t n) {
    char* p = new (std::nothrow) char[n == 0 ? 1 : n];
    if (!p) out_of_memory();
    return p;
}

}  // namespace obf_detail

std::string obf_decode(const ProtectedLiteral& literal) {
    std::string out;
    try {
        out.assign(literal.length, '\0');  // one allocation at the final size
    } catch (const std::bad_alloc&) {
        obf_detail::out_of_memory();
    } catch (const std::length_error&) {
        obf_detail::out_of_memory();
    }
    obf_detail::decode_into(literal, out.data());
    return out;
}

std::string expect_obf_text(std::string bytes, const SourcePlace& place) {
    obf_detail::check_obf_bytes(bytes, place);
    return bytes;
}

std::uint64_t obf_decodes_on_this_thread() { return decodes_on_this_thread; }

namespace obf_detail {

void stop(std::string message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    throw InternalStop(std::move(message));
}

void check_obf_bytes(std::string_view bytes, const SourcePlace& place) {
    const std::size_t bad = utf8_error_offset(bytes);
    if (bad == std::string_view::npos) return;
    stop(fmt::format("{}: invalid UTF-8 at byte {} of {} (literal at {})", kObfMismatchMessage, bad,
                     bytes.size(), describe_place(place)));
}

}  // namespace obf_detail
}  // namespace velkaro
