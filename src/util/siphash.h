// SipHash-1-3 with a 128-bit key (one compression round, three finalisation rounds): the
// keyless hash of the stitch part cache and the seek-proxy names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkaro {

// An incremental hasher; bytes may be fed in any pieces.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(std::string_view bytes);
    void write_u32_le(std::uint32_t v);
    void write_u64_le(std::uint64_t v);
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    unsigned ntail_ = 0;
    std::uint64_t length_ = 0;
    void compress(std::uint64_t m);
};

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Exactly 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t v);

}  // namespace velkaro
