// UTF-8 checking and walking, and the ASCII character classes.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>

#include "py/unicode.h"

namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(Unicode, CheckAcceptsWellFormedSequences) {
    // Overlong forms, surrogates and code points up to 0x1FFFFF are
    // structurally sound and accepted; only the structure is checked.
    const std::string valid[] = {
        "", "a", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "a\xc3\xa9z\xe2\x82\xac",
        "\xc0\x80", "\xed\xa0\x80", "\xf7\xbf\xbf\xbf", std::string("\0", 1),
    };
    for (const std::string &s : valid) {
        EXPECT_TRUE(utf8_check(u8(s), s.size())) << testing::PrintToString(s);
    }
}

TEST(Unicode, CheckRejectsBrokenSequences) {
    const std::string invalid[] = {
        "\x80",                  // stray continuation
        "\xbf",                  // stray continuation
        "a\x80" "b",             // stray continuation in the middle
        "\xe2\x82\xac\x80",      // one continuation too many
        "\xc3",                  // truncated at the end
        "\xe2\x82",              // truncated
        "\xf0\x9f\x98",          // truncated
        "\xc3" "A",              // lead not followed by a continuation
        "\xe2\x82" "A",          // second continuation missing
        "\xf8\x88\x80\x80\x80",  // lead bytes above 0xF7
        "\xfc\x80",
        "\xfe",
        "\xff",
    };
    for (const std::string &s : invalid) {
        EXPECT_FALSE(utf8_check(u8(s), s.size())) << testing::PrintToString(s);
    }
}

TEST(Unicode, DecodeAndCount) {
    struct {
        std::string s;
        unichar first;
        size_t chars;
    } cases[] = {
        {"a", 'a', 1},
        {"\xc3\xa9", 0xe9, 1},
        {"\xe2\x82\xac", 0x20ac, 1},
        {"\xf0\x9f\x98\x80", 0x1f600, 1},
        {"\xc3\xa9\xe2\x82\xac" "a", 0xe9, 3},
        {"\xf7\xbf\xbf\xbf", 0x1fffff, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_get_char(u8(c.s), u8(c.s) + c.s.size()), c.first);
        EXPECT_EQ(utf8_charlen(u8(c.s), c.s.size()), c.chars);
        uint8_t buf[4];
        if (c.chars == 1) {
            size_t n = utf8_encode(c.first, buf);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), c.s);
        }
    }
}

// The walkers stop at the buffer's ends even on broken text.
TEST(Unicode, WalkersStayInsideTheBuffer) {
    const std::string s = "a\xe2\x82\xac\xf0\x9f";  // 'a', '€', truncated 4-byte lead
    const uint8_t *start = u8(s);
    const uint8_t *end = start + s.size();
    const uint8_t *p = utf8_next_char(start, end);
    EXPECT_EQ(p, start + 1);
    p = utf8_next_char(p, end);
    EXPECT_EQ(p, start + 4);
    EXPECT_EQ(utf8_get_char(p, end), (0xf0u & 0x07) << 6 | 0x1f);  // decodes what is there
    p = utf8_next_char(p, end);
    EXPECT_EQ(p, end);
    EXPECT_EQ(utf8_next_char(end, end), end);
    EXPECT_EQ(utf8_get_char(end, end), 0u);
    // A lead byte cut off by the end decodes without reading past it.
    EXPECT_EQ(utf8_get_char(start + 1, start + 2), 0x2u);

    // Backward, counting lead bytes; leading continuation bytes stop at start.
    EXPECT_EQ(utf8_prev_char(end, start), start + 4);
    EXPECT_EQ(utf8_prev_char(start + 4, start), start + 1);
    EXPECT_EQ(utf8_prev_char(start + 1, start), start);
    EXPECT_EQ(utf8_prev_char(start, start), start);
    const std::string cont = "\x80\x80";
    EXPECT_EQ(utf8_prev_char(u8(cont) + 2, u8(cont)), u8(cont));

    EXPECT_EQ(utf8_ptr_to_index(start, start + 4), 2u);
    EXPECT_EQ(utf8_ptr_to_index(start, end), 3u);
}

// The classes agree with the C library's in the "C" locale for ASCII, and
// nothing above 127 is in any class.
TEST(Unicode, AsciiClassesAndCase) {
    for (unichar c = 0; c < 128; c++) {
        EXPECT_EQ(unichar_isspace(c), isspace((int)c) != 0) << c;
        EXPECT_EQ(unichar_isalpha(c), isalpha((int)c) != 0) << c;
        EXPECT_EQ(unichar_isdigit(c), isdigit((int)c) != 0) << c;
        EXPECT_EQ(unichar_isxdigit(c), isxdigit((int)c) != 0) << c;
        EXPECT_EQ(unichar_isupper(c), isupper((int)c) != 0) << c;
        EXPECT_EQ(unichar_islower(c), islower((int)c) != 0) << c;
        EXPECT_EQ(unichar_isprint(c), isprint((int)c) != 0) << c;
        EXPECT_EQ(unichar_isident(c), isalnum((int)c) != 0 || c == '_') << c;
        EXPECT_EQ(unichar_tolower(c), (unichar)tolower((int)c)) << c;
        EXPECT_EQ(unichar_toupper(c), (unichar)toupper((int)c)) << c;
        if (isxdigit((int)c)) {
            EXPECT_EQ(unichar_xdigit_value(c), (int)std::stoi(std::string(1, (char)c), nullptr, 16)) << c;
        }
    }
    for (unichar c : {0x80u, 0xa0u, 0xc9u, 0xe9u, 0x2028u, 0x1f600u}) {
        EXPECT_FALSE(unichar_isspace(c) || unichar_isalpha(c) || unichar_isdigit(c) || unichar_isxdigit(c) ||
                     unichar_isupper(c) || unichar_islower(c) || unichar_isprint(c));
        EXPECT_EQ(unichar_tolower(c), c);
        EXPECT_EQ(unichar_toupper(c), c);
    }
}

}  // namespace
