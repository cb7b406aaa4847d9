#include "media/privacy_scan/privacy_detect.h"

#include <gtest/gtest.h>

namespace velkaro::privacy_scan {
namespace {

OcrWord word(std::string text, double cx) { return {std::move(text), {cx, 0.5, 0.1, 0.04}}; }

OcrLine ocr_line(std::vector<std::string> words) {
    OcrLine l;
    double cx = 0.1;
    for (auto& w : words) {
        l.text += (l.text.empty() ? "" : " ") + w;
        l.words.push_back(word(w, cx));
        cx += 0.12;
    }
    l.box = {0.5, 0.5, 0.9, 0.04};
    return l;
}

std::string candidates_text(const std::vector<PrivacyCandidate>& c) {
    std::string out;
    for (const auto& x : c) out += (out.empty() ? "" : ";") + x.kind + "=" + x.text;
    return out;
}

TEST(ClassifyNumber, Table) {
    struct Row {
        const char* text;
        const char* kind;
    } rows[] = {{"13812345678", "phone"},        {"10812345678", nullptr},      {"12812345678", nullptr},
                {"23812345678", nullptr},        {"4111111111111111", "bank_card"}, {"4111111111111112", nullptr},
                {"1111111111111111", nullptr},   {"11010519491231002X", "id_card"}, {"11010519491231002x", "id_card"},
                {"110105194912310021", nullptr}, {"6011000990139424", "bank_card"}, {"30569309025904", "bank_card"},
                {"1234567890123", nullptr},      {"62220212345678901234", nullptr}};
    for (const auto& r : rows) {
        auto k = classify_number(r.text);
        EXPECT_EQ(k.value_or("-"), r.kind ? r.kind : "-") << r.text;
    }
}

TEST(DetectPrivateData, NumberGroupsAcrossWords) {
    struct Row {
        std::vector<std::string> words;
        const char* expect;
    } rows[] = {
        {{"138", "1234", "5678"}, "phone=13812345678"},
        {{"138", "·", "1234", "5678"}, ""},
        {{"138-1234-5678"}, "phone=13812345678"},
        {{"Tel:13812345678"}, "phone=13812345678"},
        {{"手机：138—1234—5678"}, "phone=13812345678"},
        {{"108", "1234", "5678"}, ""},
        {{"4111", "1111", "1111", "1111"}, "bank_card=4111111111111111"},
        {{"4111", "1111", "1111", "1112"}, ""},
        {{"110105", "19491231", "002X"}, "id_card=11010519491231002X"},
        {{"ID11010519491231002x."}, "id_card=11010519491231002x"},
        {{"1234567890123456x7"}, ""},
        {{"2024-01-15", "¥1999.00", "1234567890123456"}, ""},
        {{"SN", "20230515123"}, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(candidates_text(detect_private_data({ocr_line(r.words)})), r.expect) << r.words[0];
    auto c = detect_private_data({ocr_line({"138", "1234", "5678"})});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(c[0].box.cx, (0.05 + 0.39) / 2, 1e-9);
    EXPECT_NEAR(c[0].box.w, 0.34, 1e-9);
}

TEST(DetectPrivateData, EmailKeysTokensAndKeyLines) {
    struct Row {
        std::vector<std::string> words;
        const char* expect;
    } rows[] = {
        {{"a@b.cn"}, "email=a@b.cn"},
        {{"a@b.c"}, ""},
        {{"@user.name"}, ""},
        {{"(alice@example.com)"}, "email=alice@example.com"},
        {{"<bob@mail.example.org>,"}, "email=bob@mail.example.org"},
        {{"ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"}, "api_key=ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"},
        {{"ghp_short"}, ""},
        {{"AKIAIOSFODNN7EXAMPLE"}, "api_key=AKIAIOSFODNN7EXAMPLE"},
        {{"xoxb-123456789012-abc"}, "api_key=xoxb-123456789012-abc"},
        {{"sk-abc$defghijklmnopqrstu"}, ""},
        {{"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc"},
         "jwt=eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc"},
        {{"-----BEGIN", "RSA", "PRIVATE", "KEY-----"}, "private_key=-----BEGIN RSA PRIVATE KEY-----"},
        {{"private", "key"}, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(candidates_text(detect_private_data({ocr_line(r.words)})), r.expect) << r.words[0];
}

// What a terminal or a configuration file shows: a key assigned to a name, a password
// after its label (on the label's word, after it or after a separator of its own), and
// what only looks like one.
TEST(DetectPrivateData, AssignedKeysAndPasswordsAfterTheirLabel) {
    struct Row {
        std::vector<std::string> words;
        const char* expect;
    } rows[] = {
        {{"export", "STRIPE_KEY=sk-live-4f9aK2mQ7xR8vT3nL6pW1zY5"}, "api_key=sk-live-4f9aK2mQ7xR8vT3nL6pW1zY5"},
        {{"token:ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"}, "api_key=ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789"},
        {{"KEY=sk-short"}, ""},
        {{"password:", "Hunter2Secret!"}, "password=Hunter2Secret!"},
        {{"Password", ":", "Hunter2Secret!"}, "password=Hunter2Secret!"},
        {{"PASSWORD=Hunter2Secret!"}, "password=Hunter2Secret!"},
        {{"db_pass", "pwd:", "s3cr3t-db"}, "password=s3cr3t-db"},
        {{"密码：", "Hunter2Secret"}, "password=Hunter2Secret"},
        {{"密码：Hunter2Secret"}, "password=Hunter2Secret"},
        {{"prsswors:", "Hunter2Secret!"}, "password=Hunter2Secret!"},  // two letters misread
        {{"password:", "********"}, ""},
        {{"Password:", "••••••••"}, ""},
        {{"password:", "abc"}, ""},
        {{"password", "Hunter2Secret!"}, ""},  // no separator: prose, not a label
        {{"Forgot", "your", "password?"}, ""},
        {{"passport:", "Hunter2Secret"}, ""},
        {{"https://example.com/login"}, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(candidates_text(detect_private_data({ocr_line(r.words)})), r.expect) << r.words[0];
    // The password's box is its value's, not the label's.
    auto c = detect_private_data({ocr_line({"password:", "Hunter2Secret!"})});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(c[0].box.cx, 0.22, 1e-9);
}

TEST(DetectPrivateData, DigitsNeverJoinAcrossLines) {
    EXPECT_EQ(candidates_text(detect_private_data({ocr_line({"138"}), ocr_line({"1234", "5678"})})), "");
}

}  // namespace
}  // namespace velkaro::privacy_scan
