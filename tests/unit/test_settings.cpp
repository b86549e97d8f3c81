// The settings file's typed readers on a value's text: integers in every
// base the file allows, with the limits that keep hostile numbers from
// overflowing, and the two booleans.
#include <gtest/gtest.h>

#include <string.h>

#include "supervisor/shared/settings.h"

namespace {

// One row of the integer table: the text goes to the parser with its strlen as the length, and
// value is compared only when ok is true, so the 0 in rejected rows is filler.
struct IntCase {
    const char *text;
    bool ok;
    int64_t value;
};

TEST(Settings, IntegerForms) {
    // A leading 0 selects octal, so "017" gives 1 * 8 + 7 = 15 and "08" fails on its digit. Blanks
    // may trail the number but not lead it.
    const IntCase cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"+5", true, 5},
        {"0x4000", true, 16384},
        {"0XfF", true, 255},
        {"-0x10", true, -16},
        {"017", true, 15},
        {"7 \t\r", true, 7},
        {"9223372036854775807", true, INT64_MAX},
        {"0x7fffffffffffffff", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"0xffffffffffffffffff", false, 0},
        {"99999999999999999999999", false, 0},
        {"08", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1_000", false, 0},
        {"0b101", false, 0},
        {"1.5", false, 0},
        {" 1", false, 0},
        {"1 2", false, 0},
    };
    for (const IntCase &c : cases) {
        // No row expects -999, so a parse that reports success without storing a result fails the
        // comparison.
        int64_t v = -999;
        EXPECT_EQ(settings_parse_int(c.text, strlen(c.text), &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Settings, Booleans) {
    // Starting from false, then reusing v, shows that each successful parse really writes its
    // result.
    bool v = false;
    EXPECT_TRUE(settings_parse_bool("true", 4, &v));
    EXPECT_TRUE(v);
    EXPECT_TRUE(settings_parse_bool("false", 5, &v));
    EXPECT_FALSE(v);
    EXPECT_FALSE(settings_parse_bool("True", 4, &v));
    EXPECT_FALSE(settings_parse_bool("truex", 5, &v));
    EXPECT_FALSE(settings_parse_bool("", 0, &v));
}

}  // namespace
