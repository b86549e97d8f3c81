// The lexer: Python source bytes in, tokens out.
//
// Bytes at or above 0x80 are never decoded: they are identifier characters,
// and inside string literals they are copied through (a str literal must
// still be valid UTF-8 as a whole, or its token is KY_TOKEN_INVALID).
// Malformed input gives error token kinds that the parser turns into
// SyntaxError or IndentationError; the lexer itself raises only
// NotImplementedError for \N{...}, OSError from a failing reader, and
// MemoryError.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/unicode.h"
#include "py/vstr.h"

// Token kinds, in their fixed order: the parser's grammar tables and
// parse-tree token leaves hold these values, and the compiler maps the
// binary operators (DBL_LESS .. DBL_STAR) and the augmented assignments
// (PIPE_EQUAL .. DBL_STAR_EQUAL) onto each other and onto the binary
// operator codes by offset.
#define KY_TOKEN_KINDS(X) \
    X(END) X(INVALID) X(DEDENT_MISMATCH) X(LONELY_STRING_OPEN) X(RESERVED_4) \
    X(NEWLINE) X(INDENT) X(DEDENT) \
    X(NAME) X(INTEGER) X(FLOAT_OR_IMAG) X(STRING) X(BYTES) X(ELLIPSIS) \
    X(KW_FALSE) X(KW_NONE) X(KW_TRUE) X(KW___DEBUG__) X(KW_AND) X(KW_AS) X(KW_ASSERT) X(KW_ASYNC) \
    X(KW_AWAIT) X(KW_BREAK) X(KW_CLASS) X(KW_CONTINUE) X(KW_DEF) X(KW_DEL) X(KW_ELIF) X(KW_ELSE) \
    X(KW_EXCEPT) X(KW_FINALLY) X(KW_FOR) X(KW_FROM) X(KW_GLOBAL) X(KW_IF) X(KW_IMPORT) X(KW_IN) \
    X(KW_IS) X(KW_LAMBDA) X(KW_NONLOCAL) X(KW_NOT) X(KW_OR) X(KW_PASS) X(KW_RAISE) X(KW_RETURN) \
    X(KW_TRY) X(KW_WHILE) X(KW_WITH) X(KW_YIELD) \
    X(OP_ASSIGN) X(OP_TILDE) \
    X(OP_LESS) X(OP_MORE) X(OP_DBL_EQUAL) X(OP_LESS_EQUAL) X(OP_MORE_EQUAL) X(OP_NOT_EQUAL) \
    X(OP_PIPE) X(OP_CARET) X(OP_AMPERSAND) X(OP_DBL_LESS) X(OP_DBL_MORE) X(OP_PLUS) X(OP_MINUS) \
    X(OP_STAR) X(OP_AT) X(OP_DBL_SLASH) X(OP_SLASH) X(OP_PERCENT) X(OP_DBL_STAR) \
    X(DEL_PIPE_EQUAL) X(DEL_CARET_EQUAL) X(DEL_AMPERSAND_EQUAL) X(DEL_DBL_LESS_EQUAL) \
    X(DEL_DBL_MORE_EQUAL) X(DEL_PLUS_EQUAL) X(DEL_MINUS_EQUAL) X(DEL_STAR_EQUAL) X(DEL_AT_EQUAL) \
    X(DEL_DBL_SLASH_EQUAL) X(DEL_SLASH_EQUAL) X(DEL_PERCENT_EQUAL) X(DEL_DBL_STAR_EQUAL) \
    X(DEL_PAREN_OPEN) X(DEL_PAREN_CLOSE) X(DEL_BRACKET_OPEN) X(DEL_BRACKET_CLOSE) \
    X(DEL_BRACE_OPEN) X(DEL_BRACE_CLOSE) X(DEL_COMMA) X(DEL_COLON) X(DEL_PERIOD) X(DEL_SEMICOLON) \
    X(DEL_EQUAL) X(DEL_MINUS_MORE)

#define KY_TOKEN_ENUM_ENTRY(name) KY_TOKEN_##name,
enum ky_token_kind_t : uint8_t {
    KY_TOKEN_KINDS(KY_TOKEN_ENUM_ENTRY)
    KY_TOKEN_NUMBER_OF,
};
#undef KY_TOKEN_ENUM_ENTRY

static_assert(KY_TOKEN_NEWLINE == 5 && KY_TOKEN_ELLIPSIS == 13);
static_assert(KY_TOKEN_KW_FALSE == 14 && KY_TOKEN_KW___DEBUG__ == 17 && KY_TOKEN_KW_YIELD == 49);
static_assert(KY_TOKEN_OP_ASSIGN == 50 && KY_TOKEN_OP_DBL_LESS == 61 && KY_TOKEN_OP_DBL_STAR == 70);
static_assert(KY_TOKEN_DEL_PIPE_EQUAL == 71 && KY_TOKEN_DEL_DBL_STAR_EQUAL == 83);
static_assert(KY_TOKEN_DEL_PAREN_OPEN == 84 && KY_TOKEN_DEL_MINUS_MORE == 95 && KY_TOKEN_NUMBER_OF == 96);

// One lexer per source being compiled.
struct ky_lexer_t {
    qstr source_name;
    ky_reader_t reader;

    // Look-ahead window: the current character and the next two.
    unichar chr0, chr1, chr2;
    // The window put aside while the arguments of an f-string are replayed.
    unichar chr0_saved, chr1_saved, chr2_saved;

    // Position of chr0, both counted from 1.
    size_t line;
    size_t column;

    // INDENT (> 0) or DEDENT (< 0) tokens still to be handed out.
    int emit_dent;
    // Depth of open brackets: newlines inside them are white space.
    int nested_bracket_level;

    // The indentation stack: column - 1 of each open block, entry 0 is 0.
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    // The current token.
    size_t tok_line;
    size_t tok_column;
    ky_token_kind_t tok_kind;
    vstr_t vstr;

    // Argument text of the f-string call being built, then replayed from
    // fstring_args_idx (0 when not replaying).
    vstr_t fstring_args;
    size_t fstring_args_idx;
};

// Creates a lexer over reader and reads the first token. The lexer owns the
// reader from here on, also when this raises.
ky_lexer_t *ky_lexer_new(qstr source_name, ky_reader_t reader);
// A lexer over str[0..len); free_len as for ky_reader_new_mem.
ky_lexer_t *ky_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
// A lexer over a file, named after it.
ky_lexer_t *ky_lexer_new_from_file(qstr filename);
// Closes the reader and frees everything; null is allowed.
void ky_lexer_free(ky_lexer_t *lex);
// Moves to the next token: tok_kind, tok_line, tok_column and vstr.
void ky_lexer_to_next(ky_lexer_t *lex);

// The name of a token kind without its prefix ("NAME", "OP_PLUS", ...).
const char *ky_token_kind_name(ky_token_kind_t kind);
// Prints the current token as one line: "line:column KIND" followed by the
// token text in quotes when it has any.
void ky_lexer_show_token(const ky_print_t *print, const ky_lexer_t *lex);

// The optimisation level of the interpreter, deciding what __debug__ is.
// The runtime provides it; the default here answers 0.
uint8_t ky_get_optimise_level(void);
