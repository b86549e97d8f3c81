// The lexer: a three-character window over the reader, indentation tracking,
// numbers, names, operators, and string literals with the f-string rewrite.
#include <string.h>

#include "py/kyprint.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"

namespace {

// The window holds this past the end of the input.
constexpr unichar CHAR_EOF = (unichar)KY_READER_EOF;

constexpr size_t INDENT_STACK_INITIAL = 10;
constexpr size_t INDENT_STACK_GROW = 8;
// Indentation is stored as 16-bit columns.
constexpr size_t INDENT_MAX = 0xffff;

// Keywords in ascending byte order; keyword i is token KY_TOKEN_KW_FALSE + i.
constexpr const char *tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal",
    "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(KY_ARRAY_SIZE(tok_kw) == KY_TOKEN_KW_YIELD - KY_TOKEN_KW_FALSE + 1);

constexpr bool kw_table_is_sorted() {
    for (size_t i = 1; i < KY_ARRAY_SIZE(tok_kw); ++i) {
        const char *a = tok_kw[i - 1];
        const char *b = tok_kw[i];
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if ((unsigned char)*a >= (unsigned char)*b) {
            return false;
        }
    }
    return true;
}
static_assert(kw_table_is_sorted(), "the keyword search stops early and needs the table in byte order");

// Operators and delimiters, one entry per spelling. The longest spelling
// that matches the window wins, so "..." is an ellipsis while ".." is two
// periods.
struct op_spelling_t {
    char text[4];
    ky_token_kind_t kind;
};
constexpr op_spelling_t tok_ops[] = {
    {"(", KY_TOKEN_DEL_PAREN_OPEN}, {")", KY_TOKEN_DEL_PAREN_CLOSE},
    {"[", KY_TOKEN_DEL_BRACKET_OPEN}, {"]", KY_TOKEN_DEL_BRACKET_CLOSE},
    {"{", KY_TOKEN_DEL_BRACE_OPEN}, {"}", KY_TOKEN_DEL_BRACE_CLOSE},
    {",", KY_TOKEN_DEL_COMMA}, {";", KY_TOKEN_DEL_SEMICOLON}, {"~", KY_TOKEN_OP_TILDE},
    {":", KY_TOKEN_DEL_COLON}, {":=", KY_TOKEN_OP_ASSIGN},
    {"<", KY_TOKEN_OP_LESS}, {"<=", KY_TOKEN_OP_LESS_EQUAL},
    {"<<", KY_TOKEN_OP_DBL_LESS}, {"<<=", KY_TOKEN_DEL_DBL_LESS_EQUAL},
    {">", KY_TOKEN_OP_MORE}, {">=", KY_TOKEN_OP_MORE_EQUAL},
    {">>", KY_TOKEN_OP_DBL_MORE}, {">>=", KY_TOKEN_DEL_DBL_MORE_EQUAL},
    {"*", KY_TOKEN_OP_STAR}, {"*=", KY_TOKEN_DEL_STAR_EQUAL},
    {"**", KY_TOKEN_OP_DBL_STAR}, {"**=", KY_TOKEN_DEL_DBL_STAR_EQUAL},
    {"+", KY_TOKEN_OP_PLUS}, {"+=", KY_TOKEN_DEL_PLUS_EQUAL},
    {"-", KY_TOKEN_OP_MINUS}, {"-=", KY_TOKEN_DEL_MINUS_EQUAL}, {"->", KY_TOKEN_DEL_MINUS_MORE},
    {"&", KY_TOKEN_OP_AMPERSAND}, {"&=", KY_TOKEN_DEL_AMPERSAND_EQUAL},
    {"|", KY_TOKEN_OP_PIPE}, {"|=", KY_TOKEN_DEL_PIPE_EQUAL},
    {"^", KY_TOKEN_OP_CARET}, {"^=", KY_TOKEN_DEL_CARET_EQUAL},
    {"%", KY_TOKEN_OP_PERCENT}, {"%=", KY_TOKEN_DEL_PERCENT_EQUAL},
    {"@", KY_TOKEN_OP_AT}, {"@=", KY_TOKEN_DEL_AT_EQUAL},
    {"/", KY_TOKEN_OP_SLASH}, {"/=", KY_TOKEN_DEL_SLASH_EQUAL},
    {"//", KY_TOKEN_OP_DBL_SLASH}, {"//=", KY_TOKEN_DEL_DBL_SLASH_EQUAL},
    {"=", KY_TOKEN_DEL_EQUAL}, {"==", KY_TOKEN_OP_DBL_EQUAL},
    {"!=", KY_TOKEN_OP_NOT_EQUAL},
    {".", KY_TOKEN_DEL_PERIOD}, {"...", KY_TOKEN_ELLIPSIS},
};

#define KY_TOKEN_NAME_ENTRY(name) #name,
constexpr const char *tok_names[] = {KY_TOKEN_KINDS(KY_TOKEN_NAME_ENTRY)};
#undef KY_TOKEN_NAME_ENTRY
static_assert(KY_ARRAY_SIZE(tok_names) == KY_TOKEN_NUMBER_OF);

// Window tests.
inline bool is_end(const ky_lexer_t *lex) { return lex->chr0 == CHAR_EOF; }
inline bool is_char(const ky_lexer_t *lex, unichar c) { return lex->chr0 == c; }
inline bool is_char_or(const ky_lexer_t *lex, unichar a, unichar b) { return lex->chr0 == a || lex->chr0 == b; }
inline bool is_physical_newline(const ky_lexer_t *lex) { return lex->chr0 == '\n'; }
inline bool is_quote(unichar c) { return c == '\'' || c == '"'; }
inline bool is_replaying(const ky_lexer_t *lex) { return lex->fstring_args_idx != 0; }

// chr0 is the last character of the replayed f-string arguments: anything
// that scans ahead (a string literal, a comment) must stop here rather than
// run on into the real source once the window is restored.
inline bool at_replay_tail(const ky_lexer_t *lex) {
    return is_replaying(lex) && lex->fstring_args_idx >= lex->fstring_args.len && lex->chr1 == 0;
}

inline bool is_head_of_identifier(unichar c) {
    return unichar_isalpha(c) || c == '_' || (c >= 0x80 && c != CHAR_EOF);
}
inline bool is_tail_of_identifier(unichar c) { return is_head_of_identifier(c) || unichar_isdigit(c); }

void next_char(ky_lexer_t *lex) {
    // The replayed f-string arguments do not move the position: the tokens
    // made from them belong where the literal ended, and the source after it
    // keeps its true line numbers.
    if (!is_replaying(lex)) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (is_replaying(lex)) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // The replay is over: back to the source where it was left.
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            lex->fstring_args.len = 0;
            lex->fstring_args_idx = 0;
        }
        return;
    }

    // Once the reader has said end of input it is not asked again.
    if (lex->chr1 == CHAR_EOF) {
        lex->chr2 = CHAR_EOF;
    } else {
        lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
    }

    // CR LF and a lone CR both become one LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
        }
    }

    // Every source ends with a newline.
    if (lex->chr2 == CHAR_EOF && lex->chr1 != CHAR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips spaces, comments and line continuations (and newlines, unless
// stop_at_newline is set and no bracket is open). Returns whether it stopped
// at a physical newline.
bool skip_whitespace(ky_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (unichar_isspace(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            while (!is_end(lex) && !is_physical_newline(lex) && !at_replay_tail(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Whether a string or bytes literal starts at chr0: a quote, or one of the
// lower-case prefixes b f r u br fr rb rf directly followed by a quote.
bool is_string_or_bytes(const ky_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return true;
    }
    if (is_quote(c2)) {
        return (c0 == 'b' && c1 == 'r') || (c0 == 'f' && c1 == 'r') || (c0 == 'r' && (c1 == 'b' || c1 == 'f'));
    }
    return false;
}

// Appends one character of literal text. A plain literal joined to an
// f-string shares its template, so its braces are doubled to stay text.
void add_text_byte(ky_lexer_t *lex, uint8_t b, bool double_braces) {
    vstr_add_byte(&lex->vstr, b);
    if (double_braces && (b == '{' || b == '}')) {
        vstr_add_byte(&lex->vstr, b);
    }
}

// Doubles the braces of the text collected so far (plain literals that come
// before the first f-string of a token).
void double_braces_in_token(ky_lexer_t *lex) {
    for (size_t i = 0; i < lex->vstr.len; ++i) {
        char c = lex->vstr.buf[i];
        if (c == '{' || c == '}') {
            vstr_ins_byte(&lex->vstr, i, (uint8_t)c);
            ++i;
        }
    }
}

struct literal_status_t {
    bool invalid;
    bool lonely;
};

// Copies one replacement field of an f-string (chr0 is its '{') into the
// argument text, and leaves chr0 at the character that ended it (':', '}'
// or '!'), which the caller takes as template text. Stops, marking the
// literal bad, at the end of the input, at the newline of a single-quoted
// literal and at the literal's closing quote.
void copy_fstring_field(ky_lexer_t *lex, unichar quote, size_t n_quotes, literal_status_t *st) {
    vstr_t *args = &lex->fstring_args;
    vstr_add_byte(args, '(');
    size_t field_start = args->len;
    bool bad_char = false;
    int depth = 0;
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (is_end(lex) || (n_quotes == 1 && c == '\n')) {
            // The literal itself is unterminated; the caller's scan ends here
            // too and reports it.
            return;
        }
        if (c == quote && (n_quotes == 1 || (lex->chr1 == quote && lex->chr2 == quote))) {
            st->invalid = true;
            return;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        // A comment would swallow the rest of the argument text when it is
        // replayed, a NUL byte would end the replay early, and a backslash
        // could escape past its end.
        if (c == '#' || c == 0 || c == '\\') {
            bad_char = true;
        } else {
            vstr_add_byte(args, (uint8_t)c);
        }
        next_char(lex);
    }

    // "{expr=}" puts the expression text and the '=' into the template.
    if (args->len > field_start && args->buf[args->len - 1] == '=') {
        vstr_add_strn(&lex->vstr, args->buf + field_start, args->len - field_start);
        args->len -= 1;
    }
    bool empty = true;
    for (size_t i = field_start; i < args->len; ++i) {
        if (!unichar_isspace((uint8_t)args->buf[i])) {
            empty = false;
            break;
        }
    }
    if (empty || bad_char) {
        st->invalid = true;
    }
    vstr_add_strn(args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
}

// Reads n hex digits after the escape letter at chr0. Leaves chr0 at the
// last digit, or at the character that cut the escape short (which is then
// consumed with it). Returns false when the escape is short.
bool read_hex_escape(ky_lexer_t *lex, size_t n, unichar *value) {
    unichar v = 0;
    for (size_t i = 0; i < n; ++i) {
        next_char(lex);
        if (!unichar_isxdigit(lex->chr0)) {
            return false;
        }
        v = (v << 4) + (unichar)unichar_xdigit_value(lex->chr0);
    }
    *value = v;
    return true;
}

// Handles the escape whose backslash is chr0, leaving chr0 at its last
// character.
void read_escape(ky_lexer_t *lex, bool is_bytes, bool double_braces, literal_status_t *st) {
    next_char(lex);
    unichar c = lex->chr0;
    if (is_end(lex)) {
        // A backslash at the very end: the literal is unterminated anyway.
        vstr_add_byte(&lex->vstr, '\\');
        return;
    }
    unichar value;
    switch (c) {
        case '\n':
            return;
        case '\\':
        case '\'':
        case '"':
            value = c;
            break;
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        case 'x':
            if (!read_hex_escape(lex, 2, &value)) {
                st->invalid = true;
                return;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                return;
            }
            if (!read_hex_escape(lex, c == 'u' ? 4 : 8, &value)) {
                st->invalid = true;
                return;
            }
            break;
        case 'N':
            ky_raise_msg(&ky_type_NotImplementedError, KY_ERROR_TEXT("unicode name escapes"));
        default:
            if (c >= '0' && c <= '7') {
                value = c - '0';
                for (int i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; ++i) {
                    next_char(lex);
                    value = value * 8 + (lex->chr0 - '0');
                }
                break;
            }
            // Not an escape: the backslash and the character stay.
            vstr_add_byte(&lex->vstr, '\\');
            add_text_byte(lex, (uint8_t)c, double_braces);
            return;
    }
    if (is_bytes) {
        if (value >= 256) {
            st->invalid = true;
            return;
        }
        vstr_add_byte(&lex->vstr, (uint8_t)value);
    } else {
        if (value >= 0x110000) {
            st->invalid = true;
            return;
        }
        if (value < 0x80) {
            add_text_byte(lex, (uint8_t)value, double_braces);
        } else {
            vstr_add_char(&lex->vstr, value);
        }
    }
}

// One token from adjacent string or bytes literals ('a' "b" f'{c}').
void parse_string_literals(ky_lexer_t *lex) {
    ky_token_kind_t kind = KY_TOKEN_END;  // no kind chosen yet
    literal_status_t st = {false, false};

    while (is_string_or_bytes(lex)) {
        bool is_raw = false, is_bytes = false, is_fstring = false;
        // At most two prefix letters, then the quote.
        for (unichar c : {lex->chr0, lex->chr1}) {
            if (is_quote(c)) {
                break;
            }
            is_bytes |= c == 'b';
            is_raw |= c == 'r';
            is_fstring |= c == 'f';
        }
        ky_token_kind_t this_kind = is_bytes ? KY_TOKEN_BYTES : KY_TOKEN_STRING;
        if (kind == KY_TOKEN_END) {
            kind = this_kind;
        } else if (kind != this_kind) {
            // Left for the next token.
            break;
        }
        while (!is_quote(lex->chr0)) {
            next_char(lex);
        }

        if (is_fstring) {
            if (is_replaying(lex)) {
                // An f-string inside a replacement field would build its call
                // into the argument text being replayed.
                st.invalid = true;
                is_fstring = false;
            } else if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
                double_braces_in_token(lex);
            }
        }
        // A plain literal sharing its token's template with an f-string.
        bool double_braces = !is_fstring && !is_replaying(lex) && lex->fstring_args.len > 0;

        unichar quote = lex->chr0;
        size_t n_quotes = 1;
        if (lex->chr1 == quote && lex->chr2 == quote) {
            n_quotes = 3;
            next_char(lex);
            next_char(lex);
        }
        next_char(lex);

        size_t n_closing = 0;
        while (n_closing < n_quotes) {
            if (is_end(lex) || at_replay_tail(lex) || (n_quotes == 1 && is_physical_newline(lex))) {
                break;
            }
            unichar c = lex->chr0;
            if (c == quote) {
                ++n_closing;
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                next_char(lex);
                continue;
            }
            n_closing = 0;
            if (is_fstring && c == '{') {
                if (lex->chr1 == '{') {
                    vstr_add_strn(&lex->vstr, "{{", 2);
                    next_char(lex);
                    next_char(lex);
                } else {
                    copy_fstring_field(lex, quote, n_quotes, &st);
                }
                continue;
            }
            if (c == '\\') {
                if (is_raw) {
                    // The backslash protects the next character, whatever it is.
                    vstr_add_byte(&lex->vstr, '\\');
                    next_char(lex);
                    if (is_end(lex) || at_replay_tail(lex) || (is_fstring && is_char(lex, '{'))) {
                        // A field after the backslash is still a field.
                        continue;
                    }
                    add_text_byte(lex, (uint8_t)lex->chr0, double_braces);
                } else {
                    read_escape(lex, is_bytes, double_braces, &st);
                }
            } else {
                add_text_byte(lex, (uint8_t)c, double_braces);
            }
            next_char(lex);
        }

        if (n_closing < n_quotes) {
            st.lonely = true;
            break;
        }
        vstr_cut_tail_bytes(&lex->vstr, n_closing);
        if (st.invalid) {
            break;
        }

        skip_whitespace(lex, true);
    }

    if (st.lonely) {
        kind = KY_TOKEN_LONELY_STRING_OPEN;
    } else if (st.invalid) {
        kind = KY_TOKEN_INVALID;
    } else if (kind == KY_TOKEN_STRING && !utf8_check((const uint8_t *)lex->vstr.buf, lex->vstr.len)) {
        // A str holds valid UTF-8; source bytes copied through must be.
        kind = KY_TOKEN_INVALID;
    }
    lex->tok_kind = kind;
}

// Compares the token text with a keyword the way strcmp does.
int compare_with_keyword(const vstr_t *v, const char *kw) {
    size_t kw_len = strlen(kw);
    size_t n = v->len < kw_len ? v->len : kw_len;
    int r = memcmp(v->buf, kw, n);
    if (r != 0) {
        return r;
    }
    return v->len < kw_len ? -1 : (v->len > kw_len ? 1 : 0);
}

void parse_name(ky_lexer_t *lex) {
    bool non_ascii = false;
    while (is_tail_of_identifier(lex->chr0)) {
        non_ascii |= lex->chr0 >= 0x80;
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    }
    lex->tok_kind = KY_TOKEN_NAME;
    if (non_ascii) {
        // Names end up as the text of str objects (__name__, dir()).
        if (!utf8_check((const uint8_t *)lex->vstr.buf, lex->vstr.len)) {
            lex->tok_kind = KY_TOKEN_INVALID;
        }
        return;
    }
    for (size_t i = 0; i < KY_ARRAY_SIZE(tok_kw); ++i) {
        int cmp = compare_with_keyword(&lex->vstr, tok_kw[i]);
        if (cmp < 0) {
            break;
        }
        if (cmp == 0) {
            ky_token_kind_t kind = (ky_token_kind_t)(KY_TOKEN_KW_FALSE + i);
            if (kind == KY_TOKEN_KW___DEBUG__) {
                kind = ky_get_optimise_level() == 0 ? KY_TOKEN_KW_TRUE : KY_TOKEN_KW_FALSE;
            }
            lex->tok_kind = kind;
            break;
        }
    }
}

void parse_number(ky_lexer_t *lex) {
    bool forced_integer = false;
    lex->tok_kind = is_char(lex, '.') ? KY_TOKEN_FLOAT_OR_IMAG : KY_TOKEN_INTEGER;
    if (is_char(lex, '0')) {
        unichar c1 = unichar_tolower(lex->chr1);
        forced_integer = c1 == 'b' || c1 == 'o' || c1 == 'x';
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = KY_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (unichar_isalpha(c) || unichar_isdigit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = KY_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

void parse_operator(ky_lexer_t *lex) {
    const unichar window[3] = {lex->chr0, lex->chr1, lex->chr2};
    const op_spelling_t *best = nullptr;
    size_t best_len = 0;
    for (const op_spelling_t &op : tok_ops) {
        size_t n = strlen(op.text);
        if (n <= best_len) {
            continue;
        }
        size_t i = 0;
        while (i < n && window[i] == (unsigned char)op.text[i]) {
            ++i;
        }
        if (i == n) {
            best = &op;
            best_len = n;
        }
    }
    if (best == nullptr) {
        // An unknown character, or a lone '!'.
        next_char(lex);
        lex->tok_kind = KY_TOKEN_INVALID;
        return;
    }
    for (size_t i = 0; i < best_len; ++i) {
        next_char(lex);
    }
    lex->tok_kind = best->kind;
    switch (best->kind) {
        case KY_TOKEN_DEL_PAREN_OPEN:
        case KY_TOKEN_DEL_BRACKET_OPEN:
        case KY_TOKEN_DEL_BRACE_OPEN:
            lex->nested_bracket_level += 1;
            break;
        case KY_TOKEN_DEL_PAREN_CLOSE:
        case KY_TOKEN_DEL_BRACKET_CLOSE:
        case KY_TOKEN_DEL_BRACE_CLOSE:
            lex->nested_bracket_level -= 1;
            break;
        default:
            break;
    }
}

// The NEWLINE token at a physical newline, with the indentation of the next
// logical line turned into pending INDENT/DEDENT tokens.
void parse_newline(ky_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = KY_TOKEN_NEWLINE;
    size_t n = lex->column - 1;
    if (n > INDENT_MAX) {
        lex->tok_kind = KY_TOKEN_INVALID;
        return;
    }
    size_t top = lex->indent_level[lex->num_indent_level - 1];
    if (n > top) {
        if (lex->num_indent_level >= lex->alloc_indent_level) {
            size_t new_alloc = lex->alloc_indent_level + INDENT_STACK_GROW;
            lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, new_alloc);
            lex->alloc_indent_level = new_alloc;
        }
        lex->indent_level[lex->num_indent_level++] = (uint16_t)n;
        lex->emit_dent += 1;
    } else if (n < top) {
        while (n < lex->indent_level[lex->num_indent_level - 1]) {
            lex->num_indent_level -= 1;
            lex->emit_dent -= 1;
        }
        if (n != lex->indent_level[lex->num_indent_level - 1]) {
            lex->tok_kind = KY_TOKEN_DEDENT_MISMATCH;
        }
    }
}

struct lexer_new_guard_t {
    nlr_jump_callback_node_t node;
    ky_lexer_t *lex;
    ky_reader_t reader;
};

void lexer_free_on_raise(nlr_jump_callback_node_t *node) {
    lexer_new_guard_t *g = reinterpret_cast<lexer_new_guard_t *>(node);
    if (g->lex != nullptr) {
        ky_lexer_free(g->lex);
    } else {
        g->reader.close(g->reader.data);
    }
}

}  // namespace

__attribute__((weak)) uint8_t ky_get_optimise_level(void) {
    return 0;
}

void ky_lexer_to_next(ky_lexer_t *lex) {
    if (lex->fstring_args.len > 0 && !is_replaying(lex)) {
        // An f-string was just returned: its .format(...) call comes next.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KY_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KY_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = KY_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        parse_name(lex);
    } else if (unichar_isdigit(lex->chr0) || (is_char(lex, '.') && unichar_isdigit(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

ky_lexer_t *ky_lexer_new(qstr source_name, ky_reader_t reader) {
    // The lexer owns the reader: should anything below raise, the guard
    // closes it (and frees what was made so far).
    lexer_new_guard_t guard;
    guard.lex = nullptr;
    guard.reader = reader;
    nlr_push_jump_callback(&guard.node, lexer_free_on_raise);

    ky_lexer_t *lex = m_new(ky_lexer_t, 1);
    memset(lex, 0, sizeof(*lex));
    lex->source_name = source_name;
    lex->reader = reader;
    lex->indent_level = nullptr;
    lex->vstr.buf = nullptr;
    lex->fstring_args.buf = nullptr;
    guard.lex = lex;

    lex->line = 1;
    lex->column = (size_t)-2;
    lex->alloc_indent_level = INDENT_STACK_INITIAL;
    lex->indent_level = m_new(uint16_t, INDENT_STACK_INITIAL);
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 0);

    next_char(lex);
    next_char(lex);
    next_char(lex);

    ky_lexer_to_next(lex);
    // Code indented on its very first line is an unexpected indent.
    if (lex->tok_kind != KY_TOKEN_NEWLINE && lex->tok_column != 1) {
        lex->tok_kind = KY_TOKEN_INDENT;
    }

    nlr_pop_jump_callback(false);
    return lex;
}

ky_lexer_t *ky_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    ky_reader_t reader;
    ky_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return ky_lexer_new(source_name, reader);
}

ky_lexer_t *ky_lexer_new_from_file(qstr filename) {
    ky_reader_t reader;
    ky_reader_new_file(&reader, qstr_str(filename));
    return ky_lexer_new(filename, reader);
}

void ky_lexer_free(ky_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    if (lex->vstr.buf != nullptr) {
        vstr_clear(&lex->vstr);
    }
    if (lex->fstring_args.buf != nullptr) {
        vstr_clear(&lex->fstring_args);
    }
    if (lex->indent_level != nullptr) {
        m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    }
    m_del(ky_lexer_t, lex, 1);
}

const char *ky_token_kind_name(ky_token_kind_t kind) {
    if (kind >= KY_TOKEN_NUMBER_OF) {
        return "?";
    }
    return tok_names[kind];
}

void ky_lexer_show_token(const ky_print_t *print, const ky_lexer_t *lex) {
    ky_printf(print, "%u:%u %s", (unsigned long)lex->tok_line, (unsigned long)lex->tok_column, ky_token_kind_name(lex->tok_kind));
    if (lex->vstr.len > 0) {
        ky_print_str(print, " '");
        ky_print_strn(print, lex->vstr.buf, lex->vstr.len, 0, ' ', 0);
        ky_print_str(print, "'");
    }
    ky_print_str(print, "\n");
}
