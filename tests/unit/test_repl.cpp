// The REPL's continuation rule and name completion.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "py/kyprint.h"
#include "shared/runtime/repl.h"

namespace {

struct continue_case_t {
    const char *text;
    bool more;
};

TEST(ReplContinue, Table) {
    const continue_case_t cases[] = {
        {"", false},
        {"x = 1", false},
        // Open brackets continue, brackets in strings do not count.
        {"x = (1,", true},
        {"x = \"((\"", false},
        {"x = [1,\n2", true},
        {"x = {'a': (1,", true},
        {"d = {}", false},
        {"print(')')", false},
        {"x = 1)", false},
        // Triple quotes continue until closed; escapes inside quotes.
        {"s = \"\"\"abc", true},
        {"s = '''a'''", false},
        {"s = 'it\\'s'", false},
        {"s = \"a\\\\\"", false},
        {"s = '\"\"\"'", false},
        // An unclosed single-quoted string is an error, not a continuation.
        {"s = 'abc", false},
        // A trailing backslash joins the next line.
        {"a = 1 + \\", true},
        // Compound statements go on until an empty line.
        {"if x:", true},
        {"if x: pass", true},
        {"if x:\n    y = 1", true},
        {"if x:\n    y = 1\n", false},
        {"while(x):", true},
        {"for i in y:", true},
        {"try:", true},
        {"with a as b:", true},
        {"def f():", true},
        {"class A:", true},
        {"async def f():", true},
        {"@decorator", true},
        {"iffy = 1", false},
        {"classes = 2", false},
        {"elif x:", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ky_repl_continue_with_input(c.text), c.more) << "text: " << c.text;
    }
}

class ReplComplete : public interp::Instance {
  protected:
    std::string printed;
    ky_print_t print = {&printed, [](void *data, const char *s, size_t len) {
                            static_cast<std::string *>(data)->append(s, len);
                        }};

    void define(const char *name) {
        ky_store_global(qstr_from_str(name), ky_obj_new_small_int(1));
    }

    // The completion's text, "<none>" for no match, or "<list>".
    std::string complete(const std::string &text) {
        printed.clear();
        const char *compl_str = nullptr;
        int n = 0;
        auto r = interp::run([&] { n = ky_repl_autocomplete(text.data(), text.size(), &print, &compl_str); });
        EXPECT_EQ(r.type, "") << r.message;
        if (n == 0) {
            return "<none>";
        }
        if (n < 0) {
            return "<list>";
        }
        return std::string(compl_str, (size_t)n);
    }
};

TEST_F(ReplComplete, UniqueCommonAndNone) {
    define("zq_alpha");
    define("zq_beta");
    EXPECT_EQ(complete("zq"), "_");
    EXPECT_EQ(complete("zq_al"), "pha");
    EXPECT_EQ(complete("x = zq_b"), "eta");
    EXPECT_EQ(complete("zq_alpha"), "<none>");  // complete already: nothing to add
    EXPECT_EQ(complete("zz_nothing"), "<none>");
    // Built-ins count as names of the REPL's module.
    EXPECT_EQ(complete("isinst"), "ance");
    // A dotted name: each part before the last must exist.
    EXPECT_EQ(complete("no_such_thing.x"), "<none>");
    // An interned string that is not a name in scope is no candidate.
    qstr_from_str("zq_unbound_name");
    EXPECT_EQ(complete("zq_u"), "<none>");
}

TEST_F(ReplComplete, ImportWord) {
    EXPECT_EQ(complete("imp"), "ort ");
    EXPECT_EQ(complete("i"), "<list>");  // int, id, ... match
    EXPECT_EQ(complete("impo"), "rt ");
    // Only at the start of the line.
    EXPECT_EQ(complete("x = imp"), "<none>");
    // After "import " the candidates are the built-in modules.
    define("sysadmin");
    EXPECT_EQ(complete("import sy"), "s");
    EXPECT_EQ(complete("import collec"), "tions");
    EXPECT_EQ(complete("import zz"), "<none>");
}

TEST_F(ReplComplete, ListingLayout) {
    define("zq_aaaaaaaaaaaaaaaa1");
    define("zq_aaaaaaaaaaaaaaaa2");
    define("zq_aaaaaaaaaaaaaaaa3");
    define("zq_b");
    // 20-character names take two cells; the third does not fit on the line.
    EXPECT_EQ(complete("zq_"), "<list>");
    EXPECT_EQ(printed,
              "\nzq_aaaaaaaaaaaaaaaa1            zq_aaaaaaaaaaaaaaaa2\n"
              "zq_aaaaaaaaaaaaaaaa3            zq_b\n");
}

TEST_F(ReplComplete, EmptyPrefixLeavesOutPrivateNames) {
    define("_zq_private");
    define("zq_public");
    EXPECT_EQ(complete(""), "<list>");
    EXPECT_NE(printed.find("zq_public"), std::string::npos);
    EXPECT_EQ(printed.find("_zq_private"), std::string::npos);
    EXPECT_EQ(printed.find("__"), std::string::npos);
    // Every line fits 64 columns and every name starts on a 16-column cell
    // with at least two spaces before it.
    size_t start = 1;
    while (start < printed.size()) {
        size_t end = printed.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = printed.substr(start, end - start);
        EXPECT_LE(line.size(), 64u) << line;
        for (size_t i = 1; i < line.size(); i++) {
            if (line[i] != ' ' && line[i - 1] == ' ') {
                EXPECT_EQ(i % 16, 0u) << line;
                EXPECT_EQ(line[i - 2], ' ') << line;
            }
        }
        start = end + 1;
    }
}

}  // namespace
