// The lexer and the source readers: token streams of tricky sources, the
// f-string rewrite, error tokens, and reader ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/lexer.h"
#include "py/reader.h"
#include "py/runtime.h"

namespace {

// Token text in a stream: quotes, backslashes and newlines escaped, bytes
// outside printable ASCII as \xNN.
std::string escape(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\'') {
            out += "\\'";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// One token as text: KIND, KIND:text for names and numbers, KIND:'text' for
// strings and bytes.
std::string describe(const ky_lexer_t *lex) {
    std::string s = ky_token_kind_name(lex->tok_kind);
    std::string text = escape(lex->vstr.buf, lex->vstr.len);
    switch (lex->tok_kind) {
        case KY_TOKEN_NAME:
        case KY_TOKEN_INTEGER:
        case KY_TOKEN_FLOAT_OR_IMAG:
            s += ":" + text;
            break;
        case KY_TOKEN_STRING:
        case KY_TOKEN_BYTES:
            s += ":'" + text + "'";
            break;
        default:
            break;
    }
    return s;
}

// The whole token stream of src, up to and including END, joined by spaces.
// With positions each token is prefixed by line:column. What the lexer
// raises is reported as "raise:<type>:<message>".
std::string lex_all(const std::string &src, bool positions = false) {
    std::string out;
    interp::raised_t r = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        for (int guard = 0; guard < 2000; ++guard) {
            if (!out.empty()) {
                out += ' ';
            }
            if (positions) {
                out += std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column) + " ";
            }
            out += describe(lex);
            if (lex->tok_kind == KY_TOKEN_END) {
                break;
            }
            ky_lexer_to_next(lex);
        }
        ky_lexer_free(lex);
    });
    if (!r.type.empty()) {
        out += (out.empty() ? "raise:" : " raise:") + r.type + ":" + r.message;
    }
    return out;
}

// The first token of src that is not one of the ordinary kinds, or "" when
// the whole stream is ordinary.
std::string first_error(const std::string &src) {
    std::string all = lex_all(src);
    for (const char *kind : {"INVALID", "LONELY_STRING_OPEN", "DEDENT_MISMATCH", "raise:"}) {
        if (all.find(kind) != std::string::npos) {
            return kind;
        }
    }
    return "";
}

struct Case {
    const char *src;
    const char *tokens;
};

class Lexer : public interp::Instance {};

// Streams that CPython 3.11's tokenize produces too (adjacent literals
// joined, NL and COMMENT dropped, __debug__ as True).
TEST_F(Lexer, StreamsAgreeWithCPython) {
    const Case cases[] = {
        {"if x:\n    y = 1\nelse:\n\tz = 2",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y DEL_EQUAL INTEGER:1 NEWLINE DEDENT KW_ELSE DEL_COLON NEWLINE "
         "INDENT NAME:z DEL_EQUAL INTEGER:2 NEWLINE DEDENT END"},
        {"def f(a, b=2, *c, **d) -> int:\n    return a ** 2 // b\nx = f(1,\n      2)",
         "KW_DEF NAME:f DEL_PAREN_OPEN NAME:a DEL_COMMA NAME:b DEL_EQUAL INTEGER:2 DEL_COMMA OP_STAR NAME:c DEL_COMMA "
         "OP_DBL_STAR NAME:d DEL_PAREN_CLOSE DEL_MINUS_MORE NAME:int DEL_COLON NEWLINE INDENT KW_RETURN NAME:a "
         "OP_DBL_STAR INTEGER:2 OP_DBL_SLASH NAME:b NEWLINE DEDENT NAME:x DEL_EQUAL NAME:f DEL_PAREN_OPEN INTEGER:1 "
         "DEL_COMMA INTEGER:2 DEL_PAREN_CLOSE NEWLINE END"},
        {"a <<= 1; b >>= 2; c **= 3; d //= 4; e @= f; g |= h ^ i & j % k\na != b <= c >= d == e < f > g\n"
         "x = y[1:2] if z else ...\n(n := 10)",
         "NAME:a DEL_DBL_LESS_EQUAL INTEGER:1 DEL_SEMICOLON NAME:b DEL_DBL_MORE_EQUAL INTEGER:2 DEL_SEMICOLON NAME:c "
         "DEL_DBL_STAR_EQUAL INTEGER:3 DEL_SEMICOLON NAME:d DEL_DBL_SLASH_EQUAL INTEGER:4 DEL_SEMICOLON NAME:e "
         "DEL_AT_EQUAL NAME:f DEL_SEMICOLON NAME:g DEL_PIPE_EQUAL NAME:h OP_CARET NAME:i OP_AMPERSAND NAME:j "
         "OP_PERCENT NAME:k NEWLINE NAME:a OP_NOT_EQUAL NAME:b OP_LESS_EQUAL NAME:c OP_MORE_EQUAL NAME:d OP_DBL_EQUAL "
         "NAME:e OP_LESS NAME:f OP_MORE NAME:g NEWLINE NAME:x DEL_EQUAL NAME:y DEL_BRACKET_OPEN INTEGER:1 DEL_COLON "
         "INTEGER:2 DEL_BRACKET_CLOSE KW_IF NAME:z KW_ELSE ELLIPSIS NEWLINE DEL_PAREN_OPEN NAME:n OP_ASSIGN "
         "INTEGER:10 DEL_PAREN_CLOSE NEWLINE END"},
        {"x = 0x1e5 + 0o17 + 0b101 + 1_000 + 1e5 + 1.5j + .5 + 5. + 1E-3 + 0XfF + 3J",
         "NAME:x DEL_EQUAL INTEGER:0x1e5 OP_PLUS INTEGER:0o17 OP_PLUS INTEGER:0b101 OP_PLUS INTEGER:1000 OP_PLUS "
         "FLOAT_OR_IMAG:1e5 OP_PLUS FLOAT_OR_IMAG:1.5j OP_PLUS FLOAT_OR_IMAG:.5 OP_PLUS FLOAT_OR_IMAG:5. OP_PLUS "
         "FLOAT_OR_IMAG:1E-3 OP_PLUS INTEGER:0XfF OP_PLUS FLOAT_OR_IMAG:3J NEWLINE END"},
        {"s = 'a' \"b\" '''c\nd''' \"\"\"e\"\"\"\nt = b'x' b\"y\"\nu = 'q' b'r'",
         "NAME:s DEL_EQUAL STRING:'abc\\nde' NEWLINE NAME:t DEL_EQUAL BYTES:'xy' NEWLINE NAME:u DEL_EQUAL STRING:'q' "
         "BYTES:'r' NEWLINE END"},
        {"s = r'\\n\\'' + rb'\\x41' + br'\\\\' + u'uu' + 'tab\\tnl\\nq\\'\\\"bs\\\\'",
         "NAME:s DEL_EQUAL STRING:'\\\\n\\\\\\'' OP_PLUS BYTES:'\\\\x41' OP_PLUS BYTES:'\\\\\\\\' OP_PLUS "
         "STRING:'uu' OP_PLUS STRING:'tab\\x09nl\\nq\\'\"bs\\\\' NEWLINE END"},
        {"s = '\\x41\\101\\0\\u00e9\\U0001F600\\a\\b\\f\\v\\r'\nb = b'\\x41\\101\\xff\\u0041'",
         "NAME:s DEL_EQUAL STRING:'AA\\x00\\xc3\\xa9\\xf0\\x9f\\x98\\x80\\x07\\x08\\x0c\\x0b\\x0d' NEWLINE NAME:b "
         "DEL_EQUAL BYTES:'AA\\xff\\\\u0041' NEWLINE END"},
        {"x = 1 + \\\n    2", "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        {"def g():\n    if a:\n        return [1,\n    2]\n    return 3",
         "KW_DEF NAME:g DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_COLON NEWLINE INDENT KW_IF NAME:a DEL_COLON NEWLINE INDENT "
         "KW_RETURN DEL_BRACKET_OPEN INTEGER:1 DEL_COMMA INTEGER:2 DEL_BRACKET_CLOSE NEWLINE DEDENT KW_RETURN "
         "INTEGER:3 NEWLINE DEDENT END"},
        {"x = 'caf\\xc3\\xa9' + '\xc3\xa9'",
         "NAME:x DEL_EQUAL STRING:'caf\\xc3\\x83\\xc2\\xa9' OP_PLUS STRING:'\\xc3\\xa9' NEWLINE END"},
        {"class C:\n    def m(self):\n        pass\n\n\nz = 1\n",
         "KW_CLASS NAME:C DEL_COLON NEWLINE INDENT KW_DEF NAME:m DEL_PAREN_OPEN NAME:self DEL_PAREN_CLOSE DEL_COLON "
         "NEWLINE INDENT KW_PASS NEWLINE DEDENT DEDENT NAME:z DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"assert __debug__", "KW_ASSERT KW_TRUE NEWLINE END"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << c.src;
    }
}

// Where this dialect parts from CPython on purpose.
TEST_F(Lexer, DialectStreams) {
    const Case cases[] = {
        // Underscores are skipped anywhere; malformed numbers are one token.
        {"1__0 12abc 1..2", "INTEGER:10 INTEGER:12abc FLOAT_OR_IMAG:1..2 NEWLINE END"},
        // Only lower-case prefixes start literals.
        {"B'x' R'y' ur'z'", "NAME:B STRING:'x' NAME:R STRING:'y' NAME:ur STRING:'z' NEWLINE END"},
        // Bytes at or above 0x80 are identifier characters.
        {"\xc3\xa9t\xc3\xa9 = 1", "NAME:\\xc3\\xa9t\\xc3\\xa9 DEL_EQUAL INTEGER:1 NEWLINE END"},
        // A leading comment line still ends a (blank) logical line.
        {"# c\nx", "NEWLINE NAME:x NEWLINE END"},
        // '..' is two periods; a lone '!' and unknown characters are invalid.
        {"a..b ! $", "NAME:a DEL_PERIOD DEL_PERIOD NAME:b INVALID INVALID NEWLINE END"},
        // The window starts out holding characters, so even an empty source
        // ends with a newline.
        {"", "NEWLINE END"},
        // Bytes literals never join with string literals, either way round.
        {"b'a' 'b' b'c'", "BYTES:'a' STRING:'b' BYTES:'c' NEWLINE END"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << c.src;
    }
}

TEST_F(Lexer, IndentationAndPositions) {
    // A tab moves to the next column 8k+1: one tab and eight spaces are the
    // same level.
    EXPECT_EQ(lex_all("if a:\n\tb\n        c\n", true),
              "1:1 KW_IF 1:4 NAME:a 1:5 DEL_COLON 1:6 NEWLINE 2:9 INDENT 2:9 NAME:b 2:10 NEWLINE 3:9 NAME:c "
              "3:10 NEWLINE 4:1 DEDENT 4:1 END");
    // Dedent to a level never opened.
    EXPECT_EQ(lex_all("if a:\n    b\n  c\n"),
              "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b DEDENT_MISMATCH DEDENT NAME:c NEWLINE END");
    // Indented first line: reported as an unexpected indent.
    EXPECT_EQ(lex_all("  x = 1\n"), "INDENT DEL_EQUAL INTEGER:1 NEWLINE END");
    // CR LF, a lone CR and no final newline all lex like LF.
    const std::string lf = lex_all("if a:\n  b\nc\n", true);
    EXPECT_EQ(lex_all("if a:\r\n  b\r\nc\r\n", true), lf);
    EXPECT_EQ(lex_all("if a:\r  b\rc\r", true), lf);
    EXPECT_EQ(lex_all("if a:\n  b\nc", true), lf);
    // Newlines inside brackets are white space; a comment after a
    // continuation line does not end the statement early.
    EXPECT_EQ(lex_all("x = (1,  # one\n\n     2)\ny"),
              "NAME:x DEL_EQUAL DEL_PAREN_OPEN INTEGER:1 DEL_COMMA INTEGER:2 DEL_PAREN_CLOSE NEWLINE NAME:y NEWLINE END");
    // Deeper than the initial indentation stack, then closed all at once.
    std::string deep, expect;
    for (int i = 0; i < 14; ++i) {
        deep += std::string(i, ' ') + "if a:\n";
        expect += (i ? "INDENT " : "") + std::string("KW_IF NAME:a DEL_COLON NEWLINE ");
    }
    deep += std::string(14, ' ') + "b\n";
    expect += "INDENT NAME:b NEWLINE";
    for (int i = 0; i < 14; ++i) {
        expect += " DEDENT";
    }
    EXPECT_EQ(lex_all(deep), expect + " END");
}

TEST_F(Lexer, LiteralEdgeCases) {
    const Case cases[] = {
        // Unterminated literals.
        {"'abc\nx", "LONELY_STRING_OPEN NEWLINE NAME:x NEWLINE END"},
        {"'''abc\ndef", "LONELY_STRING_OPEN END"},
        {"'abc\\", "LONELY_STRING_OPEN END"},
        // A triple-quoted literal runs on to its closing quotes; quotes inside
        // it are text.
        {"'''a\n'' b'''", "STRING:'a\\n\\'\\' b' NEWLINE END"},
        // A short hex escape is invalid (and takes the character that cut it
        // short with it); values out of range are invalid.
        {"'\\x4g'", "INVALID NEWLINE END"},
        {"'\\u12x'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        {"b'\\400'", "INVALID NEWLINE END"},
        {"'\\400'", "STRING:'\\xc4\\x80' NEWLINE END"},
        // Unknown escapes keep their backslash; a backslash-newline joins lines.
        {"'\\q\\\nz'", "STRING:'\\\\qz' NEWLINE END"},
        // In raw literals the backslash protects a quote and a newline.
        {"r'a\\'b\\\nc'", "STRING:'a\\\\\\'b\\\\\\nc' NEWLINE END"},
        // \N{...} is the one thing the lexer raises for.
        {"'\\N{DASH}'", "raise:NotImplementedError:unicode name escapes"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << c.src;
    }
}

TEST_F(Lexer, InvalidUtf8) {
    // A str literal must hold valid UTF-8; bytes literals hold any bytes.
    EXPECT_EQ(lex_all("'a\xff'"), "INVALID NEWLINE END");
    EXPECT_EQ(lex_all("'\xc3'"), "INVALID NEWLINE END");
    EXPECT_EQ(lex_all("'\xc3' '\xa9'"), "STRING:'\\xc3\\xa9' NEWLINE END");
    EXPECT_EQ(lex_all("'\xc3\\x80'"), "INVALID NEWLINE END");
    EXPECT_EQ(lex_all("b'\xff\xc3'"), "BYTES:'\\xff\\xc3' NEWLINE END");
    // Names become str objects too.
    EXPECT_EQ(lex_all("a\x80 = 1"), "INVALID DEL_EQUAL INTEGER:1 NEWLINE END");
}

TEST_F(Lexer, FStringsRewriteIntoFormatCalls) {
    const Case cases[] = {
        {"f'{x!r:>4}'",
         "STRING:'{!r:>4}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x=}'",
         "STRING:'x={}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        // Brackets, nested braces and quoted keys are copied whole; '!=' is
        // not a conversion.
        {"f\"{d['k']}{ {1: a != b}[1] }\"",
         "STRING:'{}{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:d DEL_BRACKET_OPEN STRING:'k' "
         "DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN DEL_BRACE_OPEN INTEGER:1 DEL_COLON NAME:a "
         "OP_NOT_EQUAL NAME:b DEL_BRACE_CLOSE DEL_BRACKET_OPEN INTEGER:1 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // A field inside the format specification is a field of its own.
        {"f'{x:>{w}}'",
         "STRING:'{:>{}}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_OPEN NAME:w DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // Doubled braces stay doubled for format; no fields still makes a call.
        {"f'{{a}}'", "STRING:'{{a}}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        // Joined literals share one template; the braces of plain literals
        // are doubled so that format leaves them as text.
        {"('{a}' f'{b}' '}' rf'\\{c}')",
         "DEL_PAREN_OPEN STRING:'{{a}}{}}}\\\\{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:b "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME:c DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE "
         "DEL_PAREN_CLOSE NEWLINE END"},
        // The call is replayed before the rest of the line.
        {"y = f'{a}' + z\nw",
         "NAME:y DEL_EQUAL STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE OP_PLUS NAME:z NEWLINE NAME:w NEWLINE END"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lex_all(c.src), c.tokens) << "source: " << c.src;
    }
}

TEST_F(Lexer, FStringReplayKeepsSourcePositions) {
    // The replayed text moves neither line nor column, even when a field of
    // a triple-quoted f-string spans lines.
    EXPECT_EQ(lex_all("s = f'''{a +\nb}'''\nt", true),
              "1:1 NAME:s 1:3 DEL_EQUAL 1:5 STRING:'{}' 2:6 DEL_PERIOD 2:6 NAME:format 2:6 DEL_PAREN_OPEN "
              "2:6 DEL_PAREN_OPEN 2:6 NAME:a 2:6 OP_PLUS 2:6 NAME:b 2:6 DEL_PAREN_CLOSE 2:6 DEL_COMMA "
              "2:6 DEL_PAREN_CLOSE 2:6 NEWLINE 3:1 NAME:t 3:2 NEWLINE 4:1 END");
}

TEST_F(Lexer, MalformedFStrings) {
    const Case cases[] = {
        // An unterminated field stops at the end of the input or line.
        {"f'{abc", "LONELY_STRING_OPEN"},
        {"f'{abc\nx = 1", "LONELY_STRING_OPEN"},
        {"f'''{abc", "LONELY_STRING_OPEN"},
        // A field cut off by the closing quote, an empty field, and fields
        // whose text could not be replayed safely.
        {"f'{abc'", "INVALID"},
        {"f'{}'", "INVALID"},
        {"f'{=}'", "INVALID"},
        {"f'{x#}'", "INVALID"},
        {"f'{x\\n}'", "INVALID"},
        // An f-string inside a field.
        {"f'{f\"{x}\"}'", "INVALID"},
        // A quote opened inside a field cannot run on into the source after
        // the literal.
        {"f\"{'a}\" + 'b'", "LONELY_STRING_OPEN"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(first_error(c.src), c.tokens) << "source: " << c.src << "\nstream: " << lex_all(c.src);
    }
}

// Random sources over the characters that steer the lexer: every one must
// come to END, without raising, in a bounded number of tokens (an f-string
// field or a literal that ran on past its end would not).
TEST_F(Lexer, RandomSourcesAlwaysEnd) {
    static const char alphabet[] = "f'\"{}[]():!=#\\\n\t rbux0123.eEj_\xc3\xa9\x80\r";
    uint32_t seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        std::string src;
        seed = seed * 1103515245u + 12345u;
        size_t len = (seed >> 16) % 40;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            src += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        std::string all = lex_all(src);
        ASSERT_TRUE(all.size() >= 3 && all.compare(all.size() - 3, 3, "END") == 0) << "source: " << escape(src.data(), src.size()) << "\nstream: " << all;
        ASSERT_LT(std::count(all.begin(), all.end(), ' '), (long)(4 * src.size() + 40)) << "source: " << escape(src.data(), src.size());
    }
}

// A byte source counting its calls, the way the raw REPL hands one in.
struct counting_source_t {
    const char *text;
    size_t pos;
    int reads_after_end;
    int closes;
};

ky_uint_t counting_readbyte(void *data) {
    counting_source_t *s = static_cast<counting_source_t *>(data);
    if (s->text[s->pos] == '\0') {
        s->reads_after_end += 1;
        return KY_READER_EOF;
    }
    return (uint8_t)s->text[s->pos++];
}

void counting_close(void *data) { static_cast<counting_source_t *>(data)->closes += 1; }

TEST_F(Lexer, ReaderOwnership) {
    // The lexer closes its reader once, and stops asking once it said end.
    counting_source_t src = {"x = 1", 0, 0, 0};
    interp::raised_t r = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new(qstr_from_str("<stdin>"), ky_reader_t{&src, counting_readbyte, counting_close});
        while (lex->tok_kind != KY_TOKEN_END) {
            ky_lexer_to_next(lex);
        }
        ky_lexer_to_next(lex);
        ky_lexer_free(lex);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(src.closes, 1);
    EXPECT_LE(src.reads_after_end, 2);

    // When creating the lexer raises, the reader is still closed.
    counting_source_t bad = {"'\\N{X}'", 0, 0, 0};
    r = interp::run([&] { ky_lexer_new(qstr_from_str("<stdin>"), ky_reader_t{&bad, counting_readbyte, counting_close}); });
    EXPECT_EQ(r.type, "NotImplementedError");
    EXPECT_EQ(bad.closes, 1);

    ky_lexer_free(nullptr);
}

TEST_F(Lexer, MemoryReader) {
    // A buffer given to the reader with its length is freed on close; a
    // borrowed one is left alone; both read back their bytes and then end.
    interp::raised_t r = interp::run([&] {
        static const uint8_t borrowed[] = {'a', 'b'};
        ky_reader_t rd;
        ky_reader_new_mem(&rd, borrowed, 2, KY_READER_MEM_NO_FREE);
        EXPECT_EQ(rd.readbyte(rd.data), (ky_uint_t)'a');
        EXPECT_EQ(rd.readbyte(rd.data), (ky_uint_t)'b');
        EXPECT_EQ(rd.readbyte(rd.data), KY_READER_EOF);
        EXPECT_EQ(rd.readbyte(rd.data), KY_READER_EOF);
        rd.close(rd.data);

        uint8_t *owned = static_cast<uint8_t *>(m_malloc(64));
        owned[0] = 'z';
        ky_reader_new_mem(&rd, owned, 1, 64);
        EXPECT_EQ(rd.readbyte(rd.data), (ky_uint_t)'z');
        EXPECT_EQ(rd.readbyte(rd.data), KY_READER_EOF);
        size_t before = gc_nbytes(owned);
        rd.close(rd.data);
        EXPECT_GT(before, 0u);
        EXPECT_EQ(gc_nbytes(owned), 0u);
    });
    EXPECT_EQ(r.type, "");
}

TEST_F(Lexer, FileWithoutFileSystemIsNotFound) {
    // No volume is mounted: no device serves the path.
    interp::raised_t r = interp::run([&] { ky_lexer_new_from_file(qstr_from_str("code.py")); });
    ASSERT_EQ(r.type, "OSError") << r.message;
    EXPECT_EQ(ky_obj_exception_get_value(r.exc), ky_obj_new_small_int(19));
}

TEST_F(Lexer, ShowToken) {
    std::string text;
    interp::raised_t r = interp::run([&] {
        vstr_t v;
        ky_print_t print;
        vstr_init_print(&v, 16, &print);
        const char src[] = "\tx";
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<s>"), src, sizeof(src) - 1, 0);
        ky_lexer_show_token(&print, lex);
        ky_lexer_to_next(lex);
        ky_lexer_show_token(&print, lex);
        text.assign(v.buf, v.len);
        ky_lexer_free(lex);
        vstr_clear(&v);
    });
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(text, "1:9 INDENT 'x'\n1:10 NEWLINE\n");
}

}  // namespace
