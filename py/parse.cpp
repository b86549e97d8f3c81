// The table-driven parser and the parse tree.
//
// The grammar list in py/parse.h is expanded here into three constant tables:
// one action byte per rule (kind, flags, argument count or list form), the
// arguments of all rules in one array of 16-bit words, and one byte per rule
// giving the index of its first argument (plus 256 from rule 100 on).
//
// Parsing needs no recursion: a rule stack records which rule is being
// matched and which of its arguments comes next, a result stack holds the
// nodes built so far. Both stacks are on the heap and grow by 16 entries.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/objint.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Rule tables.

namespace {

// Action byte: argument count (list form for lists), kind and flags.
constexpr unsigned RULE_ACT_ARG_MASK = 0x0f;
// The kind is a two-bit field, so code must mask and compare it whole: RULE_ACT_LIST contains the
// bits of both other kinds. A kind of 0 marks a rule that is not parsed but only names a node, and
// the driver asserts if one reaches the rule stack.
constexpr unsigned RULE_ACT_KIND_MASK = 0x30;
constexpr unsigned RULE_ACT_OR = 0x10;
constexpr unsigned RULE_ACT_AND = 0x20;
constexpr unsigned RULE_ACT_LIST = 0x30;
constexpr unsigned RULE_ACT_ALLOW_IDENT = 0x40;
constexpr unsigned RULE_ACT_ADD_BLANK = 0x80;

// The flags an AND rule names in the grammar list.
constexpr unsigned RULE_FLAG_NONE = 0;
// These have the values of the action bits themselves, so ACT_AND can or a flag straight into the
// action byte.
constexpr unsigned RULE_FLAG_IDENT = RULE_ACT_ALLOW_IDENT;
constexpr unsigned RULE_FLAG_BLANK = RULE_ACT_ADD_BLANK;

// Argument word: kind in bits 12-13, token kind or rule id in bits 0-11.
constexpr unsigned RULE_ARG_KIND_MASK = 0xf000;
constexpr unsigned RULE_ARG_ARG_MASK = 0x0fff;
constexpr unsigned RULE_ARG_TOK = 0x1000;
constexpr unsigned RULE_ARG_RULE = 0x2000;
// This equals RULE_ARG_TOK and RULE_ARG_RULE or-ed together. Mask with RULE_ARG_KIND_MASK and
// compare for equality; a single-bit test would take an optional rule for a token.
constexpr unsigned RULE_ARG_OPT_RULE = 0x3000;

// Counts the arguments by building an initializer list from them. Being constexpr, it lets the
// tables below be computed and checked at compile time.
constexpr uint8_t count_args(std::initializer_list<uint16_t> args) { return (uint8_t)args.size(); }

}  // namespace

// These three build the argument words used inside the grammar list. They must stay defined until
// the last table that expands rule arguments has been written, and are undefined after that.
#define TOK(kind) ((uint16_t)(RULE_ARG_TOK | (unsigned)KY_TOKEN_##kind))
#define RULE(name) ((uint16_t)(RULE_ARG_RULE | (unsigned)RULE_##name))
#define OPT(name) ((uint16_t)(RULE_ARG_OPT_RULE | (unsigned)RULE_##name))

// The id written beside each rule must be its position in the list: the
// compiler and precompiled files depend on these numbers.
#define CHECK_ID(id, name, ...) static_assert(RULE_##name == (id), "rule " #name " is out of place");
#define CHECK_ID_CONST(id, name) CHECK_ID(id, name)
KY_PARSE_GRAMMAR(CHECK_ID, CHECK_ID, CHECK_ID, CHECK_ID_CONST)
#undef CHECK_ID
#undef CHECK_ID_CONST
static_assert(RULE_file_input == 0 && RULE_yield_expr == 57 && RULE_const_object == 58);
static_assert(RULE_generic_colon_test == 59 && RULE_single_input == 61 && RULE_yield_arg_from == 175);

// An AND rule with two arguments and the IDENT flag becomes 0x20 | 0x40 | 2 = 0x62. The count
// shares the byte with kind and flags, so it may not exceed 15; rules_are_well_formed checks this.
#define ACT_AND(id, name, flags, ...) (uint8_t)(RULE_ACT_AND | RULE_FLAG_##flags | count_args({__VA_ARGS__})),
#define ACT_OR(id, name, ...) (uint8_t)(RULE_ACT_OR | count_args({__VA_ARGS__})),
// For a list the low four bits hold the form, not the argument count. That is why a separate count
// table is needed to work out the offsets.
#define ACT_LIST(id, name, form, ...) (uint8_t)(RULE_ACT_LIST | (form)),
#define ACT_CONST(id, name) (uint8_t)0,
// Indexed by rule id. The grammar macro takes its four callbacks in the order AND, OR, LIST,
// CONST, and each table here must pass them in that order.
static constexpr uint8_t rule_act_table[] = {KY_PARSE_GRAMMAR(ACT_AND, ACT_OR, ACT_LIST, ACT_CONST)};
#undef ACT_AND
#undef ACT_OR
#undef ACT_LIST
#undef ACT_CONST

#define NARGS_AND(id, name, flags, ...) count_args({__VA_ARGS__}),
#define NARGS_OR(id, name, ...) count_args({__VA_ARGS__}),
#define NARGS_LIST(id, name, form, ...) count_args({__VA_ARGS__}),
#define NARGS_CONST(id, name) (uint8_t)0,
// Used for the compile-time offsets and checks below; the parsing functions take the count from
// the action byte instead.
static constexpr uint8_t rule_num_args[] = {KY_PARSE_GRAMMAR(NARGS_AND, NARGS_OR, NARGS_LIST, NARGS_CONST)};
#undef NARGS_AND
#undef NARGS_OR
#undef NARGS_LIST
#undef NARGS_CONST

#define ARGS_AND(id, name, flags, ...) __VA_ARGS__,
#define ARGS_OR(id, name, ...) __VA_ARGS__,
#define ARGS_LIST(id, name, form, ...) __VA_ARGS__,
// Expands to nothing, not even a comma, so constant rules take no room in the argument array.
// Their offset equals that of the rule after them.
#define ARGS_CONST(id, name)
// The arguments of rule 0, then of rule 1 and so on, without gaps or markers. A rule's slice is
// found by summing the counts of the rules before it.
static constexpr uint16_t rule_arg_combined_table[] = {KY_PARSE_GRAMMAR(ARGS_AND, ARGS_OR, ARGS_LIST, ARGS_CONST)};
#undef ARGS_AND
#undef ARGS_OR
#undef ARGS_LIST
#undef ARGS_CONST

#define NAME_ANY(id, name, ...) #name,
#define NAME_CONST(id, name) #name,
static const char *const rule_name_table[] = {KY_PARSE_GRAMMAR(NAME_ANY, NAME_ANY, NAME_ANY, NAME_CONST)};
#undef NAME_ANY
#undef NAME_CONST

#undef TOK
#undef RULE
#undef OPT

static_assert(KY_ARRAY_SIZE(rule_act_table) == RULE_NUMBER_OF);
static_assert(KY_ARRAY_SIZE(rule_num_args) == RULE_NUMBER_OF);
static_assert(KY_ARRAY_SIZE(rule_name_table) == RULE_NUMBER_OF);
// Pins the total number of argument words. Adding or removing a rule argument in the grammar means
// this number has to change with it.
static_assert(KY_ARRAY_SIZE(rule_arg_combined_table) == 452);

namespace {

// Bundles the table with a verdict, so that one constexpr function can return both and a
// static_assert can test the verdict afterwards.
struct rule_offsets_t {
    uint8_t offset[RULE_NUMBER_OF];
    bool fits;
};

// The offsets of rules below 100 must fit a byte; from rule 100 on they are
// stored less 256 and must lie in 256..511.
constexpr rule_offsets_t make_rule_offsets() {
    // The braces zero the array, since a constexpr function may need every element initialised
    // before use.
    rule_offsets_t t{};
    t.fits = true;
    size_t off = 0;
    for (size_t i = 0; i < RULE_NUMBER_OF; i++) {
        size_t base = i >= 100 ? 256 : 0;
        // The first test catches a late rule whose arguments start before word 256, where the
        // subtraction would wrap around. A rule with id 100 or more starting at word 260 is stored
        // as 4.
        if (off < base || off - base > 255) {
            t.fits = false;
        }
        t.offset[i] = (uint8_t)(off - base);
        off += rule_num_args[i];
    }
    return t;
}

// The shape of every rule: counts fit the action byte, lists have the
// arguments their form needs, arguments name real tokens and rules.
constexpr bool rules_are_well_formed() {
    // Runs in step with the loop as the index of the current rule's first argument, so it has to
    // advance by n on each pass.
    size_t off = 0;
    for (size_t i = 0; i < RULE_NUMBER_OF; i++) {
        uint8_t act = rule_act_table[i];
        size_t n = rule_num_args[i];
        if ((act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST) {
            size_t form = act & RULE_ACT_ARG_MASK;
            // Form 1 is items with separators, form 2 a bare repetition with no separator
            // argument, and form 3 is form 1 with a trailing separator allowed. So form 2 needs
            // one argument and the others two.
            if (form < 1 || form > 3 || n != (form == 2 ? 1u : 2u)) {
                return false;
            }
        } else if ((act & RULE_ACT_ARG_MASK) != n) {
            return false;
        }
        for (size_t k = 0; k < n; k++) {
            uint16_t a = rule_arg_combined_table[off + k];
            uint16_t kind = a & RULE_ARG_KIND_MASK;
            uint16_t arg = a & RULE_ARG_ARG_MASK;
            // A token word is checked against the number of tokens, a rule word against the number
            // of rules. Kind 0 is refused because no argument macro produces it.
            if (kind == RULE_ARG_TOK ? arg >= KY_TOKEN_NUMBER_OF : (kind == 0 || arg >= RULE_NUMBER_OF)) {
                return false;
            }
        }
        off += n;
    }
    return true;
}

}  // namespace

static constexpr rule_offsets_t rule_offsets = make_rule_offsets();
static_assert(rule_offsets.fits, "rule argument offsets do not fit the offset table");
static_assert(rules_are_well_formed(), "malformed grammar rule");
// A reference to the array inside the constexpr object: nothing is copied, and the type still
// carries the length.
static constexpr const uint8_t (&rule_arg_offset_table)[RULE_NUMBER_OF] = rule_offsets.offset;

// The first token of binary operators lines up with the binary operations.
static_assert(KY_TOKEN_OP_DBL_MORE - KY_TOKEN_OP_DBL_LESS == KY_BINARY_OP_RSHIFT - KY_BINARY_OP_LSHIFT);
// Together these checks justify the sum in fold_constants that turns an operator token into a
// binary operation by adding a fixed distance. Reordering either enumeration without the other
// would fold with the wrong operator.
static_assert(KY_TOKEN_OP_PERCENT - KY_TOKEN_OP_DBL_LESS == KY_BINARY_OP_MODULO - KY_BINARY_OP_LSHIFT);
static_assert(KY_TOKEN_OP_DBL_STAR - KY_TOKEN_OP_DBL_LESS == KY_BINARY_OP_POWER - KY_BINARY_OP_LSHIFT);

// Undoes the packing of make_rule_offsets: for rule ids from 100 on, 256 is added back, so a
// stored 4 means word 260. The caller needs the rule's action byte to know how many words follow.
static const uint16_t *get_rule_arg(size_t rule_id) {
    size_t off = rule_arg_offset_table[rule_id];
    if (rule_id >= 100) {
        off += 256;
    }
    return &rule_arg_combined_table[off];
}

// Ids outside the table give "?" instead of an out-of-range read, so a printer may pass an id it
// has not checked.
const char *ky_parse_rule_name(size_t rule_id) {
    return rule_id < RULE_NUMBER_OF ? rule_name_table[rule_id] : "?";
}

// ---------------------------------------------------------------------------
// Parser state.

namespace {

struct rule_stack_t {
    // Line and rule id share bit-fields: a line keeps its low 24 bits, up to 16777215, and rule
    // ids must stay below 256.
    size_t src_line : 24;
    size_t rule_id : 8;
    // The argument to look at when the entry is popped again. For a rule waiting on a sub-rule
    // this is one past the argument being tried, so the one that failed is arg_i - 1.
    size_t arg_i;
};

// The whole state of one parse, living in the frame of ky_parse. The stacks are separate heap
// blocks that may move when they grow, while tree nodes stay where they were allocated.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    ky_parse_node_t *result_stack;

    ky_lexer_t *lexer;
    ky_parse_tree_t tree;
    // The chunk still being filled. It joins the tree's list when close_chunk runs, so until then
    // tree.chunk does not reach it.
    ky_parse_chunk_t *cur_chunk;

    // Names defined with const(): qstr object to value.
    ky_map_t consts;

    // Kept after the start rule is chosen because parse_and_rule treats constant expression
    // statements differently for single input.
    ky_parse_input_kind_t input_kind;
};

// Frees the lexer when an exception leaves ky_parse.
struct lexer_guard_t {
    // Must stay the first member: free_lexer_callback receives a pointer to this node and casts it
    // to the whole guard.
    nlr_jump_callback_node_t node;
    ky_lexer_t *lexer;
};

}  // namespace

// Runs on an exception and also on the normal way out, when ky_parse pops the callback with true.
// Code in ky_parse must therefore not free the lexer itself.
static void free_lexer_callback(nlr_jump_callback_node_t *node) {
    lexer_guard_t *guard = reinterpret_cast<lexer_guard_t *>(node);
    ky_lexer_free(guard->lexer);
    guard->lexer = nullptr;
}

// Entries added when a stack is full. The start sizes below are first attempts, which
// alloc_stack_halving lowers when memory is short.
#define STACK_GROW_BY (16)
#define RULE_STACK_START (64)
#define RESULT_STACK_START (32)
#define CHUNK_MIN_DATA (16)

// ---------------------------------------------------------------------------
// Chunks.

static void close_chunk(parser_t *parser) {
    // With no open chunk there is nothing to do, which makes the call harmless for a parse that
    // allocated no nodes.
    ky_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    // The fill count and the list link share a union, so the count has to be read before the link
    // is written below. From then on alloc is the record of the chunk's size.
    size_t used = chunk->union_.used;
    if (used < chunk->alloc) {
        // Shrinking in place never fails.
        (void)m_realloc_maybe(chunk, sizeof(ky_parse_chunk_t) + used, false);
        // ky_parse_tree_clear works out the block size from this field, so it has to follow the
        // shrink.
        chunk->alloc = used;
    }
    // Chunks are linked at the front, so the list runs from the newest to the oldest.
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out space by advancing the fill count of the open chunk. The caller gets uninitialised
// bytes that stay at the same address until the tree is cleared or parser_reclaim takes them back.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ky_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow the chunk where it is, or close it and start another; nodes
        // already made must not move.
        void *grown = m_realloc_maybe(chunk, sizeof(ky_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown != nullptr) {
            // Adding num_bytes is enough because used never exceeds alloc. With alloc 16, used 16
            // and a request of 24, the chunk grows to 40 and the new node starts at 16.
            chunk->alloc += num_bytes;
        } else {
            close_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        // A large request gets a chunk of exactly its size; a small one gets the minimum, leaving
        // room for what follows.
        size_t alloc = num_bytes < CHUNK_MIN_DATA ? CHUNK_MIN_DATA : num_bytes;
        chunk = (ky_parse_chunk_t *)m_malloc(sizeof(ky_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// Header plus one word per child. parser_reclaim recomputes the size with this same function, so
// allocation and release agree.
static size_t struct_node_size(size_t num_nodes) {
    return sizeof(ky_parse_node_struct_t) + num_nodes * sizeof(ky_parse_node_t);
}

// Gives the space of a node that is no longer referenced back to the current
// chunk, when it is the last thing allocated there.
static void parser_reclaim(parser_t *parser, ky_parse_node_t pn) {
    ky_parse_chunk_t *chunk = parser->cur_chunk;
    // Leaves are encoded in the node word itself and take no chunk space, so there is nothing to
    // give back for them.
    if (chunk == nullptr || !KY_PARSE_NODE_IS_STRUCT(pn)) {
        return;
    }
    ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
    size_t size = struct_node_size(KY_PARSE_NODE_STRUCT_NUM_NODES(pns));
    // The node must end exactly at the fill mark. A node followed by a later one, or lying in a
    // closed chunk, keeps its space until the tree is cleared. Only the node's own bytes are
    // returned, not those of its children.
    if ((uint8_t *)pns + size == chunk->data + chunk->union_.used && size <= chunk->union_.used) {
        chunk->union_.used -= size;
    }
}

// ---------------------------------------------------------------------------
// The two stacks.

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        size_t new_alloc = parser->rule_stack_alloc + STACK_GROW_BY;
        // The block may move here, so an entry pointer taken before a push must not be used after
        // it. The entry below is looked up after growing for that reason.
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, new_alloc);
        parser->rule_stack_alloc = new_alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// Starts a sub-rule at its first argument and stamps it with the line of the current token, which
// is where that rule's text begins. The mask drops the kind bits, so optional and plain rules are
// pushed alike.
static void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

// Removes the entry altogether. A rule that is not finished has to push itself again with the
// argument to resume at.
static void pop_rule(parser_t *parser, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *rule_id = rs->rule_id;
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
}

// The rule pos entries below the top of the rule stack (0 = top), or
// RULE_NUMBER_OF when the stack is not that deep.
static size_t peek_rule(parser_t *parser, size_t pos) {
    if (parser->rule_stack_top <= pos) {
        // This equals no real rule id, so callers can compare the result with a rule without first
        // checking the depth.
        return RULE_NUMBER_OF;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - pos].rule_id;
}

// Growing may move the block, so pointers into the result stack do not survive a push.
static void push_result_node(parser_t *parser, ky_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t new_alloc = parser->result_stack_alloc + STACK_GROW_BY;
        parser->result_stack = m_renew(ky_parse_node_t, parser->result_stack, parser->result_stack_alloc, new_alloc);
        parser->result_stack_alloc = new_alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static ky_parse_node_t pop_result(parser_t *parser) {
    // An empty stack would wrap the index, so it is checked here; a failure means some rule
    // produced fewer results than its grammar entry calls for.
    KY_ASSERT(parser->result_stack_top > 0);
    return parser->result_stack[--parser->result_stack_top];
}

static ky_parse_node_t peek_result(parser_t *parser, size_t pos) {
    KY_ASSERT(parser->result_stack_top > pos);
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// Child k (0 = first) of a rule whose n children are on top of the stack.
static ky_parse_node_t child(parser_t *parser, size_t n, size_t k) {
    // With three children on the stack, child 0 is two below the top and child 2 is the top
    // itself. The numbering holds only while nothing else has been pushed above them.
    return peek_result(parser, n - 1 - k);
}

// Drops entries without giving back their chunk space; call parser_reclaim for a node whose memory
// should return.
static void pop_results(parser_t *parser, size_t n) {
    KY_ASSERT(parser->result_stack_top >= n);
    parser->result_stack_top -= n;
}

// ---------------------------------------------------------------------------
// Errors.

[[noreturn]] static void raise_at_line(ky_obj_t exc, ky_lexer_t *lex, size_t line) {
    // The source name is read from the lexer before raising, because the raise runs the guard's
    // callback, which frees the lexer.
    ky_obj_exception_add_traceback(exc, lex->source_name, line, KY_QSTR_NULL);
    nlr_raise(exc);
}

// Reports at the current token, so it has to be called before the lexer moves past the offending
// one. Two token kinds get an indentation error in place of the general message.
[[noreturn]] static void syntax_error(parser_t *parser) {
    ky_lexer_t *lex = parser->lexer;
    ky_obj_t exc;
    if (lex->tok_kind == KY_TOKEN_INDENT) {
        exc = ky_obj_new_exception_msg(&ky_type_IndentationError, KY_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == KY_TOKEN_DEDENT_MISMATCH) {
        exc = ky_obj_new_exception_msg(&ky_type_IndentationError,
                                       KY_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else {
        exc = ky_obj_new_exception_msg(&ky_type_SyntaxError, KY_ERROR_TEXT("invalid syntax"));
    }
    raise_at_line(exc, lex, lex->tok_line);
}

// ---------------------------------------------------------------------------
// Number literals.
//
// The lexer has already dropped the underscores of a number and checked
// nothing else. Integers that leave the small-int range and imaginary
// literals need the big-integer and complex types; their constructors are
// reached through the two hooks below.

// The big integer for digits[0..len) in base.
static ky_obj_t big_int_from_digits(const char *digits, size_t len, unsigned base) {
    // The call takes the address of a pointer, so it is given a copy and the caller's own pointer
    // stays put.
    const char *p = digits;
    return ky_obj_new_int_from_str_len(&p, len, false, base);
}



[[noreturn]] static void literal_error(ky_lexer_t *lex, ky_obj_t exc) {
    raise_at_line(exc, lex, lex->tok_line);
}

// Finds the base from the prefix, then scans the digits once, checking each and adding up the
// value as long as it fits a small int. A longer number is read again as a big integer.
static ky_obj_t parse_integer_literal(ky_lexer_t *lex) {
    const char *str = lex->vstr.buf;
    const char *top = str + lex->vstr.len;
    unsigned base = 10;
    if (top - str >= 2 && str[0] == '0') {
        // Setting bit 0x20 turns an upper-case letter into lower case and leaves the digits as
        // they are, so 0X and 0x take the same path.
        char c = str[1] | 0x20;
        if (c == 'x') {
            base = 16;
        } else if (c == 'o') {
            base = 8;
        } else if (c == 'b') {
            base = 2;
        } else {
            // A leading 0 admits only further zeros: 00 is fine, 012 is not.
            base = 1;
        }
        // The pseudo base 1 has no prefix to skip. Its only legal digit is 0, so the digit check
        // below accepts 000 and stops at the 1 of 012.
        if (base != 1) {
            str += 2;
        }
    }
    // Kept to detect a prefix with nothing after it, and as the start of the digits for the
    // big-integer pass.
    const char *digits = str;
    int64_t value = 0;
    bool big = false;
    for (; str < top; str++) {
        char c = *str;
        unsigned dig;
        if (c >= '0' && c <= '9') {
            dig = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            // Letters count from 10, so f is 15 and passes in base 16 while g is 16 and stops the
            // scan. In base 10 any letter stops it.
            dig = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (dig >= base) {
            break;
        }
        // Once the value has left the small-int range it is no longer updated, but the scan goes
        // on so that a bad digit further along is still found.
        if (!big) {
            value = value * base + dig;
            if (value > KY_SMALL_INT_MAX) {
                big = true;
            }
        }
    }
    // Fails for a digit that does not belong, as in 0b12, and for no digits at all, as in 0x. The
    // message shows base 0 in place of the internal 1 for numbers with a leading zero.
    if (str != top || str == digits) {
        literal_error(lex, ky_obj_new_exception_msg_varg(&ky_type_SyntaxError,
            KY_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : (int)base));
    }
    if (!big) {
        return ky_obj_new_small_int((ky_int_t)value);
    }
    // Neither prefix nor sign is included here; the base is passed along separately.
    ky_obj_t o = big_int_from_digits(digits, top - digits, base);
    if (o == KY_OBJ_NULL) {
        literal_error(lex, ky_obj_new_exception_msg(&ky_type_OverflowError,
            KY_ERROR_TEXT("integer literal too large")));
    }
    return o;
}

// A float (or imaginary) literal, read by the shared number reader.
static ky_obj_t parse_decimal_literal(ky_lexer_t *lex) {
    return ky_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
}

// ---------------------------------------------------------------------------
// Constant folding arithmetic.
//
// Small integers and floats are folded here with exactly the semantics of the
// run-time operations (floor division and modulo round towards minus
// infinity, single-precision floats). Anything that raises at run time is
// left unfolded so that the error happens when the code runs.

// Folding that needs big integers: a small-int result that overflows, or a
// big-integer operand. It is the run-time operation under an exception
// guard: anything that raises is left unfolded, so the error happens when
// the code runs. Null means "not folded".
static ky_obj_t fold_big_int_binary(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when a raise comes back to it, so falling
    // out of the if means that the operation raised.
    if (nlr_push(&nlr) == 0) {
        ky_obj_t r = ky_obj_int_binary_op(op, lhs, rhs);
        // The buffer lives in this frame, so it must be taken off the handler chain before
        // returning; a later raise would otherwise jump into a dead frame.
        nlr_pop();
        return r;
    }
    return KY_OBJ_NULL;
}

// The one-operand counterpart of fold_big_int_binary, with the same guard and the same meaning of
// null.
static ky_obj_t fold_big_int_unary(ky_unary_op_t op, ky_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_obj_t r = ky_obj_int_unary_op(op, arg);
        nlr_pop();
        return r;
    }
    return KY_OBJ_NULL;
}

// Returns null for a case that has to wait until run time. Shifts and bit operations on floats end
// there too, through the default case.
static ky_obj_t fold_float_binary(ky_binary_op_t op, float x, float y) {
    float r;
    switch (op) {
        case KY_BINARY_OP_ADD:
            r = x + y;
            break;
        case KY_BINARY_OP_SUBTRACT:
            r = x - y;
            break;
        case KY_BINARY_OP_MULTIPLY:
            r = x * y;
            break;
        case KY_BINARY_OP_TRUE_DIVIDE:
            // The comparison is also true for -0.0, so both zeros stay unfolded.
            if (y == 0.0f) {
                return KY_OBJ_NULL;
            }
            r = x / y;
            break;
        case KY_BINARY_OP_MODULO:
            if (y == 0.0f) {
                return KY_OBJ_NULL;
            }
            // fmodf takes the sign of x, while the result wanted has the sign of y. For -7 and 3
            // it gives -1, which becomes 2 after adding y.
            r = fmodf(x, y);
            if (r == 0.0f) {
                // A zero remainder is given the sign of the divisor: -6 % 3 yields 0.0, not the
                // -0.0 of fmodf.
                r = copysignf(0.0f, y);
            } else if ((r < 0.0f) != (y < 0.0f)) {
                r += y;
            }
            break;
        case KY_BINARY_OP_FLOOR_DIVIDE: {
            if (y == 0.0f) {
                return KY_OBJ_NULL;
            }
            // Removing the remainder first makes the quotient nearly whole. For -7 and 3, mod is
            // -1 and div is -6 / 3 = -2; the signs of mod and y differ, so it drops to -3.
            float mod = fmodf(x, y);
            float div = (x - mod) / y;
            if (mod != 0.0f && (mod < 0.0f) != (y < 0.0f)) {
                div -= 1.0f;
            }
            if (div == 0.0f) {
                // A zero quotient keeps the sign of the real quotient x / y.
                r = copysignf(0.0f, x / y);
            } else {
                // Rounding in the division can leave div just below a whole number, such as
                // 2.9999998. floorf would then give 2, and the half test lifts it back to 3.
                r = floorf(div);
                if (div - r > 0.5f) {
                    r += 1.0f;
                }
            }
            break;
        }
        case KY_BINARY_OP_POWER:
            // An exponent of minus infinity is let through to powf; a finite negative power of
            // zero is not folded.
            if (x == 0.0f && y < 0.0f && isfinite(y)) {
                return KY_OBJ_NULL;  // division by zero
            }
            // A negative base with a fractional exponent, such as -8.0 ** 0.5, is left alone. The
            // NaN test is needed because NaN differs from its own floor and would otherwise be
            // caught here.
            if (x < 0.0f && !isnan(y) && y != floorf(y)) {
                return KY_OBJ_NULL;  // a complex result
            }
            r = powf(x, y);
            break;
        default:
            return KY_OBJ_NULL;
    }
    return ky_obj_new_float(r);
}

// Picks one of three routes: 64-bit arithmetic for two small ints, float arithmetic when each
// operand is a small int or a float, and the guarded big-integer operation for the rest. Null
// tells the caller to keep the expression as it is.
static ky_obj_t fold_binary(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (ky_obj_is_small_int(lhs) && ky_obj_is_small_int(rhs)) {
        int64_t a = ky_obj_small_int_value(lhs);
        int64_t b = ky_obj_small_int_value(rhs);
        int64_t r;
        switch (op) {
            case KY_BINARY_OP_OR:
                r = a | b;
                break;
            case KY_BINARY_OP_XOR:
                r = a ^ b;
                break;
            case KY_BINARY_OP_AND:
                r = a & b;
                break;
            case KY_BINARY_OP_LSHIFT:
                if (b < 0) {
                    return KY_OBJ_NULL;  // negative shift count
                }
                // Large shifts skip the 64-bit path. Zero shifted by any amount is zero, so lhs
                // itself is the answer and no big integer is made.
                if (b >= 32) {
                    return a == 0 ? lhs : fold_big_int_binary(op, lhs, rhs);
                }
                // Multiplying by the power of two is well defined for a negative a as well: -3 <<
                // 2 becomes -3 * 4 = -12.
                r = a * ((int64_t)1 << b);
                break;
            case KY_BINARY_OP_RSHIFT:
                if (b < 0) {
                    return KY_OBJ_NULL;
                }
                // The count is capped because shifting by the width of the type or more is
                // undefined. The cap leaves just the sign: 5 >> 40 gives 0 and -5 >> 40 gives -1.
                r = a >> (b >= 32 ? 31 : b);
                break;
            case KY_BINARY_OP_ADD:
                r = a + b;
                break;
            case KY_BINARY_OP_SUBTRACT:
                r = a - b;
                break;
            case KY_BINARY_OP_MULTIPLY:
                r = a * b;
                break;
            case KY_BINARY_OP_FLOOR_DIVIDE:
                if (b == 0) {
                    return KY_OBJ_NULL;
                }
                // C division cuts towards zero, so an inexact quotient of operands with different
                // signs is one too high. -7 / 2 gives -3 with remainder -1, and the step down
                // makes it -4.
                r = a / b;
                if (a % b != 0 && ((a < 0) != (b < 0))) {
                    r--;
                }
                break;
            case KY_BINARY_OP_MODULO:
                if (b == 0) {
                    return KY_OBJ_NULL;
                }
                // The C remainder follows the sign of a. For -7 and 2 it is -1, and adding b gives
                // 1, which fits the floor quotient: -4 * 2 + 1 = -7.
                r = a % b;
                if (r != 0 && ((r < 0) != (b < 0))) {
                    r += b;
                }
                break;
            case KY_BINARY_OP_TRUE_DIVIDE:
                if (b == 0) {
                    return KY_OBJ_NULL;
                }
                // Returns at once because the result is a float and must not go through the
                // integer range check below.
                return ky_obj_new_float((float)a / (float)b);
            case KY_BINARY_OP_POWER: {
                // A negative exponent gives a float, so 2 ** -1 folds to 0.5, while 0 ** -1 comes
                // back as null.
                if (b < 0) {
                    return fold_float_binary(op, (float)a, (float)b);
                }
                int64_t base = a;
                r = 1;
                // Multiplies by repeated squaring, one exponent bit at a time. For 3 ** 5, r
                // becomes 3 while base goes to 9 and then 81; the last bit gives r = 3 * 81 = 243.
                for (uint64_t e = (uint64_t)b; e != 0; e >>= 1) {
                    if (e & 1) {
                        r *= base;
                        // The first test looks at r after narrowing, so the second is needed to
                        // catch a value that the narrowing itself changed.
                        if (!ky_small_int_fits((ky_int_t)r) || r != (ky_int_t)r) {
                            return fold_big_int_binary(op, lhs, rhs);
                        }
                    }
                    // After the last exponent bit the square would go unused, and computing it
                    // could send a result that fits to the big-integer route.
                    if (e > 1) {
                        base *= base;
                        // A square is not negative, so checking the upper bound is enough.
                        if (base > KY_SMALL_INT_MAX) {
                            return fold_big_int_binary(op, lhs, rhs);
                        }
                    }
                }
                break;
            }
            default:
                // @ and anything else raise at run time.
                return KY_OBJ_NULL;
        }
        // The sums, differences, products and short shifts above were done in 64 bits and may lie
        // outside the small-int range; the operation is then repeated from the original operands.
        if (r < KY_SMALL_INT_MIN || r > KY_SMALL_INT_MAX) {
            return fold_big_int_binary(op, lhs, rhs);
        }
        return ky_obj_new_small_int((ky_int_t)r);
    }
    // A big integer on either side makes this false, even when the other operand is a float, and
    // the pair goes to the last line.
    bool lhs_num = ky_obj_is_small_int(lhs) || ky_obj_is_float(lhs);
    bool rhs_num = ky_obj_is_small_int(rhs) || ky_obj_is_float(rhs);
    if (lhs_num && rhs_num) {
        float x = ky_obj_is_float(lhs) ? ky_obj_float_get(lhs) : (float)ky_obj_small_int_value(lhs);
        float y = ky_obj_is_float(rhs) ? ky_obj_float_get(rhs) : (float)ky_obj_small_int_value(rhs);
        return fold_float_binary(op, x, y);
    }
    return fold_big_int_binary(op, lhs, rhs);
}

static ky_obj_t fold_unary(ky_unary_op_t op, ky_obj_t arg) {
    if (ky_obj_is_small_int(arg)) {
        ky_int_t v = ky_obj_small_int_value(arg);
        switch (op) {
            case KY_UNARY_OP_POSITIVE:
                return arg;
            case KY_UNARY_OP_NEGATIVE:
                // The smallest small int has no small positive counterpart, so its negation needs
                // a big integer.
                if (v == KY_SMALL_INT_MIN) {
                    return fold_big_int_unary(op, arg);
                }
                return ky_obj_new_small_int(-v);
            case KY_UNARY_OP_INVERT:
                // ~v is -v - 1, so ~5 is -6.
                return ky_obj_new_small_int(~v);
            default:
                return KY_OBJ_NULL;
        }
    }
    if (ky_obj_is_float(arg)) {
        switch (op) {
            case KY_UNARY_OP_POSITIVE:
                return arg;
            case KY_UNARY_OP_NEGATIVE:
                return ky_obj_new_float(-ky_obj_float_get(arg));
            default:
                // ~ is not defined for floats: left to raise at run time.
                return KY_OBJ_NULL;
        }
    }
    return fold_big_int_unary(op, arg);
}

// The modules whose integer attributes are compile-time constants (only
// the built-in errno). Answers only integers and floats, never methods;
// null for anything else.
static ky_obj_t const_module_attr(qstr module, qstr attr) {
    if (module != KY_QSTR_errno) {
        return KY_OBJ_NULL;
    }
    // The module's map is constant while the lookup takes a mutable one. The cast relies on
    // KY_MAP_LOOKUP only searching, unlike the adding mode used for const().
    ky_map_elem_t *elem = ky_map_lookup(const_cast<ky_map_t *>(&ky_module_errno.globals->map), ky_obj_new_qstr(attr),
                                        KY_MAP_LOOKUP);
    if (elem == nullptr || !(ky_obj_is_small_int(elem->value) || ky_obj_is_float(elem->value))) {
        return KY_OBJ_NULL;
    }
    return elem->value;
}

// ---------------------------------------------------------------------------
// Node helpers.

static bool is_int_obj(ky_obj_t o) {
    // Small ints are encoded in the object word and the others are heap objects, so the two need
    // separate tests.
    return ky_obj_is_small_int(o) || ky_obj_is_type(o, &ky_type_int);
}

// Fetches the number behind a node without building anything. When it returns false, the output is
// left untouched.
bool ky_parse_node_get_number_maybe(ky_parse_node_t pn, ky_obj_t *o) {
    if (KY_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = (ky_obj_t)pn;
        // A small-int leaf has the same bit pattern as the small-int object, which is why a cast
        // is enough in both directions here and in make_node_from_obj.
        return true;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        ky_obj_t v = (ky_obj_t)KY_PARSE_NODE_AS_STRUCT(pn)->nodes[0];
        // Constant nodes also hold strings, bytes and tuples, which are not numbers for folding.
        if (is_int_obj(v) || ky_obj_is_float(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// Decides which nodes ky_parse_node_convert_to_obj accepts, so a new kind of constant has to be
// added to both. Identifiers are not constant here: a known const() name has already been replaced
// by its value when its token was pushed.
bool ky_parse_node_is_const(ky_parse_node_t pn) {
    if (KY_PARSE_NODE_IS_SMALL_INT(pn) || KY_PARSE_NODE_IS_STRING(pn)) {
        return true;
    }
    if (KY_PARSE_NODE_IS_ANY_TOKEN(pn)) {
        return KY_PARSE_NODE_IS_TOKEN_KIND(pn, KY_TOKEN_ELLIPSIS) || KY_PARSE_NODE_IS_TOKEN_KIND(pn, KY_TOKEN_KW_FALSE)
            || KY_PARSE_NODE_IS_TOKEN_KIND(pn, KY_TOKEN_KW_NONE) || KY_PARSE_NODE_IS_TOKEN_KIND(pn, KY_TOKEN_KW_TRUE);
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return true;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren)) {
        // () is an atom_paren whose only child is null.
        const ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
        // A parenthesised tuple with items is not constant at this point; had its items been
        // constants, it would have been folded into a constant object.
        return KY_PARSE_NODE_STRUCT_NUM_NODES(pns) == 0 || KY_PARSE_NODE_IS_NULL(pns->nodes[0]);
    }
    return false;
}

// Call it only after ky_parse_node_is_const has said yes. In particular it turns an atom_paren
// into the empty tuple without looking at its child.
ky_obj_t ky_parse_node_convert_to_obj(ky_parse_node_t pn) {
    if (KY_PARSE_NODE_IS_SMALL_INT(pn) || KY_PARSE_NODE_IS_STRING(pn)) {
        return (ky_obj_t)pn;
    }
    if (KY_PARSE_NODE_IS_ANY_TOKEN(pn)) {
        switch (KY_PARSE_NODE_LEAF_ARG(pn)) {
            case KY_TOKEN_KW_FALSE:
                return ky_const_false;
            case KY_TOKEN_KW_NONE:
                return ky_const_none;
            case KY_TOKEN_KW_TRUE:
                return ky_const_true;
            case KY_TOKEN_ELLIPSIS:
                return ky_const_ellipsis;
            default:
                break;
        }
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return (ky_obj_t)KY_PARSE_NODE_AS_STRUCT(pn)->nodes[0];
    } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren)) {
        return ky_const_empty_tuple;
    }
    KY_ASSERT(!"not a constant node");
    return KY_OBJ_NULL;
}

// The truth of a constant object, answered without the run-time types'
// help for the kinds constants come in.
static bool const_obj_is_true(ky_obj_t o) {
    if (ky_obj_is_float(o)) {
        // Both zeros count as false. NaN compares unequal to zero, so it counts as true.
        return ky_obj_float_get(o) != 0.0f;
    }
    if (ky_obj_is_qstr(o)) {
        return qstr_len(ky_obj_qstr_value(o)) != 0;
    }
    if (ky_obj_is_type(o, &ky_type_str) || ky_obj_is_type(o, &ky_type_bytes)) {
        return ky_obj_to_ptr<ky_obj_str_t>(o)->len != 0;
    }
    if (ky_obj_is_type(o, &ky_type_int)) {
        return true;  // big integers are never zero
    }
    // What is left includes small ints, None, the booleans, the ellipsis and tuples.
    return ky_obj_is_true(o);
}

// A node that is not constant is neither false nor true, so the negation of one of these two tests
// does not imply the other.
bool ky_parse_node_is_const_false(ky_parse_node_t pn) {
    return ky_parse_node_is_const(pn) && !const_obj_is_true(ky_parse_node_convert_to_obj(pn));
}

bool ky_parse_node_is_const_true(ky_parse_node_t pn) {
    return ky_parse_node_is_const(pn) && const_obj_is_true(ky_parse_node_convert_to_obj(pn));
}

// Lets a caller treat three shapes alike: a null node is an empty list, a node of rule_id is its
// children, and anything else is a list of one. The last shape exists because parse_list_rule
// leaves a lone item unwrapped. There the result points at the caller's own variable and lives no
// longer than it.
size_t ky_parse_node_extract_list(const ky_parse_node_t *pn, size_t rule_id, const ky_parse_node_t **nodes) {
    if (KY_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (KY_PARSE_NODE_IS_STRUCT_KIND(*pn, rule_id)) {
        const ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(*pn);
        *nodes = pns->nodes;
        return KY_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

// ---------------------------------------------------------------------------
// Building nodes.

static ky_parse_node_t make_struct_node(parser_t *parser, size_t src_line, size_t rule_id, size_t num_nodes) {
    // The children are not set here, so the caller must fill all num_nodes of them before the node
    // is read.
    ky_parse_node_struct_t *pns = (ky_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_nodes));
    pns->source_line = (uint32_t)src_line;
    // The low byte is the rule id and the bits above it the child count: a node of rule 58 with
    // one child stores 58 + 256 = 314.
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return (ky_parse_node_t)pns;
}

// The single child is the bits of an object, not a parse node. Code that walks a tree has to check
// for this kind before it descends into the children.
static ky_parse_node_t make_const_object(parser_t *parser, size_t src_line, ky_obj_t obj) {
    ky_parse_node_t pn = make_struct_node(parser, src_line, RULE_const_object, 1);
    KY_PARSE_NODE_AS_STRUCT(pn)->nodes[0] = (ky_parse_node_t)obj;
    return pn;
}

// A small int becomes a leaf, anything else a constant-object node.
static ky_parse_node_t make_node_from_obj(parser_t *parser, size_t src_line, ky_obj_t obj) {
    if (ky_obj_is_small_int(obj)) {
        return (ky_parse_node_t)obj;
    }
    return make_const_object(parser, src_line, obj);
}

// Turns the current token into a result without advancing the lexer. It must run before
// ky_lexer_to_next, because the text is taken from the lexer's buffer.
static void push_result_token(parser_t *parser, size_t rule_id) {
    ky_lexer_t *lex = parser->lexer;
    ky_parse_node_t pn;
    switch (lex->tok_kind) {
        case KY_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            // A constant's value replaces its name only where the name is read as an atom. Names
            // matched by other rules stay identifiers, so an attribute spelled like a constant is
            // not touched.
            if (rule_id == RULE_atom) {
                ky_map_elem_t *elem = ky_map_lookup(&parser->consts, ky_obj_new_qstr(id), KY_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_from_obj(parser, lex->tok_line, elem->value);
                    break;
                }
            }
            pn = ky_parse_node_new_leaf(KY_PARSE_NODE_ID, id);
            break;
        }
        case KY_TOKEN_INTEGER:
            pn = make_node_from_obj(parser, lex->tok_line, parse_integer_literal(lex));
            break;
        case KY_TOKEN_FLOAT_OR_IMAG:
            pn = make_const_object(parser, lex->tok_line, parse_decimal_literal(lex));
            break;
        case KY_TOKEN_STRING: {
            // Short texts are interned; longer ones share an existing qstr
            // when there is one, else become a str object.
            qstr q = KY_QSTR_NULL;
            // The limit is counted in bytes of text. The search on the other branch does not add
            // anything and gives KY_QSTR_NULL when the text is not interned yet.
            if (lex->vstr.len <= 10) {
                q = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            } else {
                q = qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            }
            if (q != KY_QSTR_NULL) {
                pn = ky_parse_node_new_leaf(KY_PARSE_NODE_STRING, q);
            } else {
                pn = make_const_object(parser, lex->tok_line, ky_obj_new_str(lex->vstr.buf, lex->vstr.len));
            }
            break;
        }
        case KY_TOKEN_BYTES:
            pn = make_const_object(parser, lex->tok_line,
                                   ky_obj_new_bytes((const uint8_t *)lex->vstr.buf, lex->vstr.len));
            break;
        default:
            // Other tokens carry no text, so their kind alone makes the leaf.
            pn = ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// or_test and and_test: operands that cannot change the result go. Returns
// the number of operands left on the stack.
static size_t fold_logical(parser_t *parser, size_t rule_id, size_t num_args) {
    bool is_or = rule_id == RULE_or_test;
    // Points into the result stack and is valid here because nothing is pushed while it is in use.
    // Operands are compacted in place, with kept never ahead of k.
    ky_parse_node_t *base = &parser->result_stack[parser->result_stack_top - num_args];
    size_t kept = 0;
    for (size_t k = 0; k < num_args; k++) {
        ky_parse_node_t pn = base[k];
        bool last = k + 1 == num_args;
        // or: false operands add nothing and a true one decides; and: the
        // other way round.
        bool neutral = is_or ? ky_parse_node_is_const_false(pn) : ky_parse_node_is_const_true(pn);
        bool decides = is_or ? ky_parse_node_is_const_true(pn) : ky_parse_node_is_const_false(pn);
        // The last operand stays even if it is neutral, since it is then the value of the whole
        // expression: 0 or 0 leaves the second 0.
        if (neutral && !last) {
            continue;
        }
        base[kept++] = pn;
        // Operands after a deciding one can never be evaluated. In 0 or x or 1 or y, the 0 is
        // skipped, x and 1 are kept, and y goes, leaving two.
        if (decides) {
            break;
        }
    }
    parser->result_stack_top -= num_args - kept;
    return kept;
}

// Arithmetic on constant numbers. On success the operands are replaced by
// the value and true is returned.
static bool fold_constants(parser_t *parser, size_t rule_id, size_t num_args) {
    ky_obj_t value;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr || rule_id == RULE_power) {
        ky_binary_op_t op = rule_id == RULE_expr ? KY_BINARY_OP_OR
                          : rule_id == RULE_xor_expr ? KY_BINARY_OP_XOR
                          : rule_id == RULE_and_expr ? KY_BINARY_OP_AND
                          : KY_BINARY_OP_POWER;
        // The operands are only looked at until the whole expression has folded, so a failure
        // halfway leaves the stack as it was. As a result 1 | 2 | x stays whole, without its first
        // part being folded.
        if (!ky_parse_node_get_number_maybe(child(parser, num_args, 0), &value)) {
            return false;
        }
        for (size_t k = 1; k < num_args; k++) {
            ky_obj_t arg;
            if (!ky_parse_node_get_number_maybe(child(parser, num_args, k), &arg)) {
                return false;
            }
            value = fold_binary(op, value, arg);
            if (value == KY_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        if (!ky_parse_node_get_number_maybe(child(parser, num_args, 0), &value)) {
            return false;
        }
        // These lists keep the operator leaves between the operands, so the operators sit at odd
        // positions. For 7 - 2 + 1 there are five entries, and k takes the values 1 and 3, going
        // from left to right.
        for (size_t k = 1; k + 1 < num_args; k += 2) {
            ky_parse_node_t op_pn = child(parser, num_args, k);
            ky_obj_t arg;
            if (!ky_parse_node_get_number_maybe(child(parser, num_args, k + 1), &arg)) {
                return false;
            }
            // The distance from the first operator token is also the distance from the left shift
            // in the operations, as the static asserts above guarantee.
            ky_binary_op_t op = (ky_binary_op_t)(KY_BINARY_OP_LSHIFT + (KY_PARSE_NODE_LEAF_ARG(op_pn) - KY_TOKEN_OP_DBL_LESS));
            value = fold_binary(op, value, arg);
            if (value == KY_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        ky_obj_t arg;
        // The two results are the operator leaf and its operand.
        if (num_args != 2 || !ky_parse_node_get_number_maybe(child(parser, 2, 1), &arg)) {
            return false;
        }
        ky_parse_node_t op_pn = child(parser, 2, 0);
        ky_unary_op_t op;
        if (KY_PARSE_NODE_IS_TOKEN_KIND(op_pn, KY_TOKEN_OP_PLUS)) {
            op = KY_UNARY_OP_POSITIVE;
        } else if (KY_PARSE_NODE_IS_TOKEN_KIND(op_pn, KY_TOKEN_OP_MINUS)) {
            op = KY_UNARY_OP_NEGATIVE;
        } else {
            op = KY_UNARY_OP_INVERT;
        }
        value = fold_unary(op, arg);
        if (value == KY_OBJ_NULL) {
            return false;
        }
    } else if (rule_id == RULE_atom_expr_normal) {
        // module.ATTR for a module of compile-time constants.
        if (num_args != 2) {
            return false;
        }
        ky_parse_node_t pn0 = child(parser, 2, 0);
        ky_parse_node_t pn1 = child(parser, 2, 1);
        // The shape wanted is a plain name followed by a single attribute access; a longer chain
        // of trailers is not folded.
        if (!KY_PARSE_NODE_IS_ID(pn0) || !KY_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_trailer_period)) {
            return false;
        }
        ky_parse_node_t attr = KY_PARSE_NODE_AS_STRUCT(pn1)->nodes[0];
        value = const_module_attr(KY_PARSE_NODE_LEAF_ARG(pn0), KY_PARSE_NODE_LEAF_ARG(attr));
        if (value == KY_OBJ_NULL || !(is_int_obj(value) || ky_obj_is_float(value))) {
            return false;
        }
    } else {
        return false;
    }
    pop_results(parser, num_args);
    push_result_node(parser, make_node_from_obj(parser, 0, value));
    return true;
}

// A list of constants becomes one constant tuple.
static bool fold_const_tuple(parser_t *parser, size_t src_line, size_t num_args) {
    // All items are checked before the first is popped, so returning false leaves the stack for
    // the caller to build an ordinary node.
    for (size_t k = 0; k < num_args; k++) {
        if (!ky_parse_node_is_const(child(parser, num_args, k))) {
            return false;
        }
    }
    ky_obj_t tuple = ky_obj_new_tuple(num_args, nullptr);
    ky_obj_tuple_t *t = ky_obj_to_ptr<ky_obj_tuple_t>(tuple);
    // Items come off the stack last first and are stored from the back. That order also suits
    // parser_reclaim, which can free a node only when it is the newest one in the chunk.
    for (size_t k = num_args; k > 0; k--) {
        ky_parse_node_t pn = pop_result(parser);
        // The object has to be read out of the node before its space is given back.
        t->items[k - 1] = ky_parse_node_convert_to_obj(pn);
        parser_reclaim(parser, pn);
    }
    push_result_node(parser, make_const_object(parser, src_line, tuple));
    return true;
}

static void push_pass_stmt(parser_t *parser, size_t src_line) {
    // The statement has no children, so the node is just a header that keeps the line.
    push_result_node(parser, make_struct_node(parser, src_line, RULE_pass_stmt, 0));
}

// NAME = const(value): records the constant. Returns true when the
// statement has been dealt with completely.
static bool handle_const_definition(parser_t *parser, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    ky_parse_node_t target = child(parser, 2, 0);
    ky_parse_node_t call = child(parser, 2, 1);
    if (!KY_PARSE_NODE_IS_ID(target) || !KY_PARSE_NODE_IS_STRUCT_KIND(call, RULE_atom_expr_normal)) {
        return false;
    }
    // The call const(v) appears as an atom_expr_normal with two children: the identifier and a
    // trailer_paren holding the argument.
    ky_parse_node_struct_t *pns_call = KY_PARSE_NODE_AS_STRUCT(call);
    if (KY_PARSE_NODE_STRUCT_NUM_NODES(pns_call) != 2
        || pns_call->nodes[0] != ky_parse_node_new_leaf(KY_PARSE_NODE_ID, KY_QSTR_const)
        || !KY_PARSE_NODE_IS_STRUCT_KIND(pns_call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ky_parse_node_t value = KY_PARSE_NODE_AS_STRUCT(pns_call->nodes[1])->nodes[0];
    // The value may be an expression: it has been folded by now, so const(1 << 4) arrives as the
    // leaf 16. What could not be folded is an error at the line of the call.
    if (!ky_parse_node_is_const(value)) {
        raise_at_line(ky_obj_new_exception_msg(&ky_type_SyntaxError, KY_ERROR_TEXT("not a constant")),
                      parser->lexer, pns_call->source_line);
    }
    qstr id = KY_PARSE_NODE_LEAF_ARG(target);
    // Finds or creates the entry, so defining the same name again replaces the value used for the
    // tokens that follow.
    ky_map_lookup(&parser->consts, ky_obj_new_qstr(id), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ky_parse_node_convert_to_obj(value);
    // _X = const(5) becomes a pass statement, while X = const(5) is recorded and also stays in the
    // tree as X = 5.
    if (qstr_str(id)[0] == '_') {
        // A private constant needs no run-time variable at all.
        pop_results(parser, 2);
        push_pass_stmt(parser, 0);
        return true;
    }
    // The plain assignment NAME = value stays.
    pop_results(parser, 1);
    // The value takes the place of the call, so there are still two results. Returning false makes
    // push_result_rule wrap them as an ordinary expr_stmt.
    push_result_node(parser, value);
    return false;
}

// Replaces the num_args results of a finished rule by its node, trying the simplifications for
// that rule first. Its own entry is already off the rule stack, so peek_rule 0 is the parent.
// Except for testlist_comp_3c, each path must leave one result in place of the num_args.
static void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        // (x) is x; () and tuples keep their node.
        ky_parse_node_t pn = peek_result(parser, 0);
        if (!KY_PARSE_NODE_IS_NULL(pn) && !KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        if (num_args == 2) {
            ky_parse_node_t pn = peek_result(parser, 0);
            if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3b)) {
                // (x,): one item and a trailing comma.
                pop_result(parser);
                // Only the marker for the comma goes; the item below it remains as the single
                // child.
                parser_reclaim(parser, pn);
                num_args = 1;
            } else if (KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3c)) {
                // The 3c node already holds every item, this one included.
                pop_result(parser);
                ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
                // Replaces the rule id in the low byte and keeps the child count. The node was
                // pushed twice when it was built; one copy has just been popped and the other
                // stays as the result.
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
                return;
            }
        }
        // Folding is limited to round brackets: with another parent the same items do not make a
        // tuple. When it succeeds, the parent atom_paren finds the finished constant as its child.
        if (peek_rule(parser, 0) == RULE_atom_paren && fold_const_tuple(parser, src_line, num_args)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Take over the first item of the enclosing testlist_comp. Rule
        // stack: ..., enclosing, testlist_comp, testlist_comp_3b.
        num_args++;
        // The first item lies on the result stack below the items of this rule, so counting one
        // more covers the whole tuple. The three checks make sure that this item belongs to a
        // parenthesised tuple.
        if (peek_rule(parser, 2) == RULE_atom_paren && peek_rule(parser, 1) == RULE_testlist_comp
            && peek_rule(parser, 0) == RULE_testlist_comp_3b && fold_const_tuple(parser, src_line, num_args)) {
            // The constant already stands for everything the two waiting rules would have
            // produced, so their entries are dropped and the enclosing atom_paren resumes next.
            parser->rule_stack_top -= 2;
            return;
        }
        ky_parse_node_t pn = make_struct_node(parser, src_line, rule_id, num_args);
        ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
        for (size_t i = num_args; i > 0; i--) {
            pns->nodes[i - 1] = pop_result(parser);
        }
        // Two copies keep the count right for the enclosing testlist_comp, which expects its first
        // item and this rule's result. For (a, b, c) the first copy stands where a was, and the
        // testlist_comp branch above later removes the second.
        push_result_node(parser, pn);
        push_result_node(parser, pn);
        return;
    } else if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        num_args = fold_logical(parser, rule_id, num_args);
        // One operand left is the value itself and needs no node; with more, the common code below
        // wraps the shortened list.
        if (num_args == 1) {
            return;
        }
    } else if (rule_id == RULE_not_test_2) {
        ky_parse_node_t pn = peek_result(parser, 0);
        if (ky_parse_node_is_const(pn)) {
            // The truth is settled before the node's space is given back; not 0 becomes the True
            // leaf.
            bool truth = ky_parse_node_is_const_true(pn);
            pop_result(parser);
            parser_reclaim(parser, pn);
            push_result_node(parser, ky_parse_node_new_leaf(KY_PARSE_NODE_TOKEN, truth ? KY_TOKEN_KW_FALSE : KY_TOKEN_KW_TRUE));
            return;
        }
    } else if (rule_id == RULE_expr_stmt) {
        if (handle_const_definition(parser, num_args)) {
            return;
        }
    } else if (rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist) {
        // Covers tuples written without brackets, such as 1, 2, and constant index lists.
        if (fold_const_tuple(parser, src_line, num_args)) {
            return;
        }
    } else if (fold_constants(parser, rule_id, num_args)) {
        return;
    }

    // The general case. The node is allocated before the children are popped and then filled from
    // the back, so the children keep their source order.
    ky_parse_node_t pn = make_struct_node(parser, src_line, rule_id, num_args);
    ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
    for (size_t i = num_args; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------
// The three kinds of rule.

static void parse_or_rule(parser_t *parser, size_t rule_id, size_t arg_i, size_t src_line, bool *backtrack) {
    // A position above 0 means the rule was resumed after a sub-rule. Without backtrack that
    // sub-rule's result is on the stack and serves as this rule's result.
    if (arg_i > 0 && !*backtrack) {
        // An alternative has matched.
        return;
    }
    *backtrack = false;
    const uint16_t *args = get_rule_arg(rule_id);
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    ky_lexer_t *lex = parser->lexer;
    for (; arg_i < n; arg_i++) {
        uint16_t arg = args[arg_i];
        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                // Here each matched token becomes a result, because it is the rule's whole value;
                // an AND rule keeps names alone.
                push_result_token(parser, rule_id);
                ky_lexer_to_next(lex);
                return;
            }
        } else {
            // For the last alternative the rule does not push itself again: success or failure
            // then goes straight to the parent, and the stack stays shorter.
            if (arg_i + 1 < n) {
                push_rule(parser, src_line, rule_id, arg_i + 1);
            }
            push_rule_from_arg(parser, arg);
            return;
        }
    }
    *backtrack = true;
}

static void parse_and_rule(parser_t *parser, size_t rule_id, size_t arg_i, size_t src_line, bool *backtrack) {
    const uint16_t *args = get_rule_arg(rule_id);
    uint8_t act = rule_act_table[rule_id];
    size_t n = act & RULE_ACT_ARG_MASK;
    ky_lexer_t *lex = parser->lexer;

    // The rule was resumed after a sub-rule failed. arg_i is already one past it, so the failed
    // argument is arg_i - 1.
    if (*backtrack) {
        KY_ASSERT(arg_i > 0);
        if ((args[arg_i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            // A missing optional part still takes a place, which keeps the children of a node at
            // fixed positions.
            push_result_node(parser, KY_PARSE_NODE_NULL);
            *backtrack = false;
        } else if (arg_i == 1) {
            // Nothing consumed yet: the parent tries something else.
            return;
        } else {
            // Tokens are not given back to the lexer, so a rule that has got past its first
            // argument cannot be abandoned for another.
            syntax_error(parser);
        }
    }

    for (; arg_i < n; arg_i++) {
        uint16_t arg = args[arg_i];
        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            size_t tok = arg & RULE_ARG_ARG_MASK;
            if (lex->tok_kind == tok) {
                // Keywords and punctuation are implied by the rule and leave nothing on the stack;
                // the counting below relies on this.
                if (tok == KY_TOKEN_NAME) {
                    push_result_token(parser, rule_id);
                }
                ky_lexer_to_next(lex);
            } else if (arg_i == 0) {
                *backtrack = true;
                return;
            } else {
                syntax_error(parser);
            }
        } else {
            // The rule saves its place first, then puts the sub-rule on top, so the sub-rule runs
            // to its end before this one goes on.
            push_rule(parser, src_line, rule_id, arg_i + 1);
            push_rule_from_arg(parser, arg);
            return;
        }
    }

    // Every argument matched. An expression statement without assignment
    // whose value is a constant does nothing (a doc string, say); at the REPL
    // it stays so that its value is printed.
    if (parser->input_kind != KY_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt
        && KY_PARSE_NODE_IS_NULL(peek_result(parser, 0))) {
        // The top result is the null of the missing assignment part, so the expression is the one
        // below it.
        ky_parse_node_t pn = peek_result(parser, 1);
        // An identifier is kept because reading it can raise an error. Small ints, strings,
        // keyword and token leaves and constant objects are replaced by a pass statement.
        if ((KY_PARSE_NODE_IS_LEAF(pn) && !KY_PARSE_NODE_IS_ID(pn)) || KY_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
            pop_results(parser, 2);
            parser_reclaim(parser, pn);
            push_pass_stmt(parser, src_line);
            return;
        }
    }

    // Rule arguments always left a result (maybe null); of the tokens only
    // NAME did.
    size_t num_results = 0;
    size_t num_not_null = 0;
    // Runs from the last argument to the first to match the stack, where the last result is on
    // top; num_results doubles as the depth of the next result to look at.
    for (size_t x = n; x > 0;) {
        x--;
        uint16_t arg = args[x];
        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK && (arg & RULE_ARG_ARG_MASK) != KY_TOKEN_NAME) {
            continue;
        }
        if (!KY_PARSE_NODE_IS_NULL(peek_result(parser, num_results))) {
            num_not_null++;
        }
        num_results++;
    }

    // A rule with the IDENT flag adds no node when just one part is present, so a plain x does not
    // end up inside a chain of one-child operator nodes.
    if (num_not_null == 1 && (act & RULE_ACT_ALLOW_IDENT)) {
        ky_parse_node_t keep = KY_PARSE_NODE_NULL;
        for (size_t x = 0; x < num_results; x++) {
            ky_parse_node_t pn = pop_result(parser);
            if (!KY_PARSE_NODE_IS_NULL(pn)) {
                keep = pn;
            }
        }
        push_result_node(parser, keep);
        return;
    }
    // Gives the node one more child, at the end and null.
    if (act & RULE_ACT_ADD_BLANK) {
        push_result_node(parser, KY_PARSE_NODE_NULL);
        num_results++;
    }
    push_result_rule(parser, src_line, rule_id, num_results);
}

static void parse_list_rule(parser_t *parser, size_t rule_id, size_t arg_i, size_t src_line, bool *backtrack) {
    const uint16_t *args = get_rule_arg(rule_id);
    size_t form = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    ky_lexer_t *lex = parser->lexer;

    // The 1-based position of the element that did not match.
    size_t fail_pos;
    if (*backtrack) {
        // A list rule is saved with the index after the element being tried, which is the 1-based
        // position of that element and needs no adjustment.
        fail_pos = arg_i;
        *backtrack = false;
    } else {
        for (;;) {
            // Forms 1 and 3 alternate item and separator; form 2 repeats the
            // item.
            size_t which = arg_i & form & 1;
            uint16_t arg = args[which];
            if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                if (lex->tok_kind != (arg & RULE_ARG_ARG_MASK)) {
                    fail_pos = arg_i + 1;
                    break;
                }
                // Separators given as tokens leave no result, which the element count below allows
                // for.
                if (which == 0) {
                    push_result_token(parser, rule_id);
                }
                ky_lexer_to_next(lex);
                arg_i++;
            } else {
                push_rule(parser, src_line, rule_id, arg_i + 1);
                push_rule_from_arg(parser, arg);
                return;
            }
        }
    }

    if (fail_pos == 1) {
        // Not even one item: the list does not match.
        *backtrack = true;
        return;
    }
    bool trailing_sep = false;
    // Items have odd positions and separators even ones. For a, b, the items are 1 and 3 and the
    // commas 2 and 4, so the failure at 5 is a missing item; a, b without the last comma fails at
    // 4 and is complete.
    if (form != 2 && (fail_pos & 1) == 1) {
        // An item missing after a separator.
        if (form == 3) {
            trailing_sep = true;
        } else {
            syntax_error(parser);
        }
    }
    // When separators are rules, as with arithmetic operators, they left results too: a + b fails
    // at 4 and has 3 elements. With token separators the division gives 2 for a, b and also 2 for
    // a, b, with the trailing comma.
    size_t num_elems = fail_pos - 1;
    if (form != 2 && (args[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
        // Token separators left no results.
        num_elems = fail_pos / 2;
    }
    // A trailing separator forces a node even for one item, so that x, can be told apart from x.
    if (num_elems == 1 && !trailing_sep) {
        // A single item stands for itself.
        return;
    }
    push_result_rule(parser, src_line, rule_id, num_elems);
}

// ---------------------------------------------------------------------------
// The driver.

static void *alloc_stack_halving(size_t *alloc, size_t elem_size) {
    // Tries smaller and smaller blocks, for 64 entries down to 2, and reports the size obtained
    // through alloc. On failure alloc is 0 and the result null, which ky_parse turns into a
    // MemoryError.
    for (size_t n = *alloc; n > 1; n /= 2) {
        void *p = m_malloc_maybe(n * elem_size);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    *alloc = 0;
    return nullptr;
}

// Takes over the lexer, which is freed on success and on an exception alike, so the caller must
// not use it afterwards. The start rule is pushed, then one rule step is run at a time until the
// rule stack is empty. The tree returned belongs to the caller and is released with
// ky_parse_tree_clear.
ky_parse_tree_t ky_parse(ky_lexer_t *lex, ky_parse_input_kind_t input_kind) {
    lexer_guard_t guard;
    // Set before the callback is registered, since from then on any raise will read it.
    guard.lexer = lex;
    nlr_push_jump_callback(&guard.node, free_lexer_callback);

    parser_t parser;
    parser.input_kind = input_kind;
    parser.lexer = lex;
    parser.tree.root = KY_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    parser.rule_stack_top = 0;
    parser.result_stack_top = 0;
    parser.rule_stack_alloc = RULE_STACK_START;
    parser.rule_stack = (rule_stack_t *)alloc_stack_halving(&parser.rule_stack_alloc, sizeof(rule_stack_t));
    parser.result_stack_alloc = RESULT_STACK_START;
    parser.result_stack = (ky_parse_node_t *)alloc_stack_halving(&parser.result_stack_alloc, sizeof(ky_parse_node_t));
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ky_raise_msg(&ky_type_MemoryError, KY_ERROR_TEXT("Unable to init parser"));
    }
    ky_map_init(&parser.consts, 0);

    size_t top_rule;
    switch (input_kind) {
        case KY_PARSE_SINGLE_INPUT:
            top_rule = RULE_single_input;
            break;
        case KY_PARSE_EVAL_INPUT:
            top_rule = RULE_eval_input;
            break;
        default:
            top_rule = RULE_file_input;
            break;
    }
    push_rule(&parser, lex->tok_line, top_rule, 0);

    // The one signal between rules: a rule that does not match sets it, and the rule popped next,
    // the one that was waiting for it, reads it and decides.
    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t rule_id, arg_i, src_line;
        // The entry is gone once popped; a handler that returns without pushing has finished its
        // rule.
        pop_rule(&parser, &rule_id, &arg_i, &src_line);
        switch (rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                parse_or_rule(&parser, rule_id, arg_i, src_line, &backtrack);
                break;
            case RULE_ACT_AND:
                parse_and_rule(&parser, rule_id, arg_i, src_line, &backtrack);
                break;
            case RULE_ACT_LIST:
                parse_list_rule(&parser, rule_id, arg_i, src_line, &backtrack);
                break;
            default:
                KY_ASSERT(!"rule without action");
        }
    }

    close_chunk(&parser);
    // The rules can end before the input does, for example when tokens follow a complete
    // expression, so the end token is checked here. An empty result stack means that the start
    // rule itself did not match.
    if (lex->tok_kind != KY_TOKEN_END || parser.result_stack_top == 0) {
        syntax_error(&parser);
    }
    KY_ASSERT(parser.result_stack_top == 1);
    // The root has to be taken before the result stack is freed below.
    parser.tree.root = parser.result_stack[0];

    ky_map_deinit(&parser.consts);
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(ky_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    // Frees the lexer.
    nlr_pop_jump_callback(true);
    return parser.tree;
}

void ky_parse_tree_clear(ky_parse_tree_t *tree) {
    ky_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link lies inside the block, so it is read before the block is freed.
        ky_parse_chunk_t *next = chunk->union_.next;
        // The size depends on close_chunk having set alloc to what remained after shrinking.
        m_del(uint8_t, chunk, sizeof(ky_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    // With the list emptied, clearing the same tree again does nothing.
    tree->chunk = nullptr;
}

// ---------------------------------------------------------------------------
// Printing trees.

static void print_bytes_quoted(const ky_print_t *print, const char *data, size_t len) {
    ky_print_str(print, "'");
    for (size_t i = 0; i < len; i++) {
        // Made unsigned so that bytes from 0x80 up compare as large values and print as two hex
        // digits, not as sign-extended numbers.
        unsigned char c = (unsigned char)data[i];
        if (c == '\'' || c == '\\') {
            ky_printf(print, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            ky_printf(print, "%c", c);
        } else if (c == '\n') {
            ky_print_str(print, "\\n");
        } else {
            ky_printf(print, "\\x%02x", c);
        }
    }
    ky_print_str(print, "'");
}

// Floats as plain decimals with up to 6 fractional digits, enough to tell
// folded values apart; very large or small magnitudes as their bits.
static void print_float(const ky_print_t *print, float f) {
    // The upper limit keeps the integer part within the 32 bits used below, and the lower one
    // avoids printing a small non-zero value as zero.
    if (isnan(f) || isinf(f) || fabsf(f) >= 1e9f || (f != 0.0f && fabsf(f) < 1e-6f)) {
        ky_printf(print, "float(0x%08x)", (unsigned)ky_obj_new_float(f));
        return;
    }
    // Testing the sign bit, not f < 0, keeps the minus of -0.0, which prints as -0.0.
    if (signbit(f)) {
        ky_print_str(print, "-");
        f = -f;
    }
    uint32_t ip = (uint32_t)f;
    uint32_t frac = (uint32_t)lroundf((f - (float)ip) * 1000000.0f);
    // Rounding can carry into the integer part: 2.9999998 gives a fraction of 1000000, so it
    // prints as 3.0.
    if (frac >= 1000000) {
        ip++;
        frac -= 1000000;
    }
    char digits[7];
    for (int i = 5; i >= 0; i--) {
        // Fills the six places from the right, which keeps leading zeros: a fraction of 50000
        // becomes 050000.
        digits[i] = (char)('0' + frac % 10);
        frac /= 10;
    }
    int n = 6;
    // Drops trailing zeros but leaves one digit, so 0.5 prints as 0.5 and 2 as 2.0.
    while (n > 1 && digits[n - 1] == '0') {
        n--;
    }
    digits[n] = '\0';
    ky_printf(print, "%u.%s", (unsigned)ip, digits);
}

// Prints a constant by kind, handling the usual ones here and passing the rest, big integers among
// them, to the general object printer.
static void print_const_obj(const ky_print_t *print, ky_obj_t o) {
    if (ky_obj_is_small_int(o)) {
        ky_printf(print, "%d", (int)ky_obj_small_int_value(o));
    } else if (ky_obj_is_float(o)) {
        print_float(print, ky_obj_float_get(o));
    } else if (ky_obj_is_qstr(o)) {
        size_t len;
        const char *s = (const char *)qstr_data(ky_obj_qstr_value(o), &len);
        print_bytes_quoted(print, s, len);
    } else if (ky_obj_is_type(o, &ky_type_str) || ky_obj_is_type(o, &ky_type_bytes)) {
        const ky_obj_str_t *s = ky_obj_to_ptr<const ky_obj_str_t>(o);
        if (ky_obj_is_type(o, &ky_type_bytes)) {
            ky_print_str(print, "b");
        }
        print_bytes_quoted(print, (const char *)s->data, s->len);
    } else if (o == ky_const_none) {
        ky_print_str(print, "None");
    } else if (o == ky_const_true) {
        ky_print_str(print, "True");
    } else if (o == ky_const_false) {
        ky_print_str(print, "False");
    } else if (o == ky_const_ellipsis) {
        ky_print_str(print, "...");
    } else if (ky_obj_is_type(o, &ky_type_tuple)) {
        const ky_obj_tuple_t *t = ky_obj_to_ptr<const ky_obj_tuple_t>(o);
        ky_print_str(print, "(");
        for (size_t i = 0; i < t->len; i++) {
            if (i > 0) {
                ky_print_str(print, ", ");
            }
            // Tuples can hold folded tuples, so this calls itself for each item.
            print_const_obj(print, t->items[i]);
        }
        // The comma sets a tuple of one apart from a bracketed value.
        ky_print_str(print, t->len == 1 ? ",)" : ")");
    } else {
        ky_obj_print_helper(print, o, PRINT_REPR);
    }
}

// Prints the tree on one line: null as a dash, leaves by their value, and other nodes as a rule
// name with their children in brackets. It recurses once per level of nesting.
void ky_parse_node_print(const ky_print_t *print, ky_parse_node_t pn, bool show_lines) {
    if (KY_PARSE_NODE_IS_NULL(pn)) {
        ky_print_str(print, "-");
    } else if (KY_PARSE_NODE_IS_SMALL_INT(pn)) {
        ky_printf(print, "%d", (int)KY_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (KY_PARSE_NODE_IS_ID(pn)) {
        ky_print_str(print, qstr_str(KY_PARSE_NODE_LEAF_ARG(pn)));
    } else if (KY_PARSE_NODE_IS_STRING(pn)) {
        // A string leaf has the bits of the qstr object, as in ky_parse_node_convert_to_obj, so it
        // can be printed as a constant.
        print_const_obj(print, (ky_obj_t)pn);
    } else if (KY_PARSE_NODE_IS_ANY_TOKEN(pn)) {
        ky_printf(print, "<%s>", ky_token_kind_name((ky_token_kind_t)KY_PARSE_NODE_LEAF_ARG(pn)));
    } else {
        const ky_parse_node_struct_t *pns = KY_PARSE_NODE_AS_STRUCT(pn);
        size_t kind = KY_PARSE_NODE_STRUCT_KIND(pns);
        ky_print_str(print, kind == RULE_const_object ? "const" : ky_parse_rule_name(kind));
        if (show_lines) {
            ky_printf(print, "@%u", (unsigned)pns->source_line);
        }
        ky_print_str(print, "(");
        if (kind == RULE_const_object) {
            // The child of a constant node is an object, so it must not go through the recursive
            // call used for other nodes.
            print_const_obj(print, (ky_obj_t)pns->nodes[0]);
        } else {
            size_t n = KY_PARSE_NODE_STRUCT_NUM_NODES(pns);
            for (size_t i = 0; i < n; i++) {
                if (i > 0) {
                    ky_print_str(print, " ");
                }
                ky_parse_node_print(print, pns->nodes[i], show_lines);
            }
        }
        ky_print_str(print, ")");
    }
}
