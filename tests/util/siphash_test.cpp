// SipHash-1-3 against CPython's bytes hash (PYTHONHASHSEED=0 makes it keyless SipHash-1-3).
#include <gtest/gtest.h>

#include <string>

#include "util/siphash.h"

namespace velkaro {
namespace {

struct Vector {
    std::string bytes;
    std::uint64_t hash;
};

TEST(SipHash13, MatchesTheReference) {
    const Vector table[] = {
        {std::string("c:\\rec\\a.mp4") + '\xff', 0x417edcf461f341e7ULL},
        {"abcdefgh", 0x3f7b849c0b8e35eaULL},  // exactly one block
        {"abcdefghi", 0xf89b34a3d11eb6e5ULL},  // a block and a tail
    };
    for (const auto& v : table) {
        EXPECT_EQ(siphash13(v.bytes), v.hash) << v.bytes;
        // Fed in pieces, the same.
        SipHasher13 h;
        for (char c : v.bytes) h.write(std::string_view(&c, 1));
        EXPECT_EQ(h.finish(), v.hash);
    }
    EXPECT_EQ(hex16(0x417edcf461f341e7ULL), "417edcf461f341e7");
    EXPECT_EQ(hex16(0x1ULL), "0000000000000001");
}

}  // namespace
}  // namespace velkaro
