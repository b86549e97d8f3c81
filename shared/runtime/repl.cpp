// The friendly REPL's knowledge of Python text: the continuation rule and
// name completion.
#include "shared/runtime/repl.h"

#include <string.h>

#include "py/kystate.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"


// Answers two separate questions about typed text. The continuation check makes one pass over the
// input, tracking quotes and brackets, and then judges how the text starts and ends. Completion
// resolves the dotted part of the last word to an object, then tests the interned strings against
// what remains. Both the counting pass and the listing pass use the same filter, so no list of
// matches is stored. Nothing is kept between calls.
static bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the text starts with `word` followed by a character that cannot
// continue an identifier.
static bool starts_with_word(const char *input, const char *word) {
    size_t n = strlen(word);
    // Reading input[n] is within bounds: after a match of n characters it is at worst the
    // terminator. With "if", both "if x" and "if(x)" match, but "iffy" does not.
    return strncmp(input, word, n) == 0 && !is_ident_char(input[n]);
}

// An early return for empty text lets the later tests read i[-1], the last character, once the
// loop has stopped at the terminator.
bool ky_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }

    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE } in_quote = Q_NONE;
    int n_paren = 0;
    int n_brack = 0;
    int n_brace = 0;
    const char *i = input;
    for (; *i != '\0'; i++) {
        char c = *i;
        if (c == '\'' || c == '"') {
            bool single = c == '\'';
            // Triple quotes are tested before single ones, otherwise an opening ''' would read as
            // an empty string plus a new quote. The added 2 and the loop's own step pass all three
            // characters.
            if (i[1] == c && i[2] == c) {
                i += 2;
                if (in_quote == Q_NONE) {
                    in_quote = single ? Q_3_SINGLE : Q_3_DOUBLE;
                } else if (in_quote == (single ? Q_3_SINGLE : Q_3_DOUBLE)) {
                    in_quote = Q_NONE;
                }
            } else if (in_quote == Q_NONE) {
                in_quote = single ? Q_1_SINGLE : Q_1_DOUBLE;
            } else if (in_quote == (single ? Q_1_SINGLE : Q_1_DOUBLE)) {
                in_quote = Q_NONE;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            // Within a string the escaped character is skipped, so \' cannot close it. Outside
            // one, only the backslash is passed over and the next character is examined as usual.
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            // Brackets count only outside strings, so "(" inside quotes does not hold the
            // statement open.
            switch (c) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }

    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    // A surplus closing bracket makes its count negative, which does not ask for more input. An
    // open one-line quote does not by itself ask for another line either.
    if (in_quote == Q_NONE && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    if (i[-1] == '\\') {
        return true;
    }
    // A compound statement goes on until an empty line.
    bool compound = input[0] == '@';
    static const char *const keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    for (size_t k = 0; !compound && k < KY_ARRAY_SIZE(keywords); k++) {
        compound = starts_with_word(input, keywords[k]);
    }
    // "if x:" and "if x:\n    y" both continue; once the text ends in a newline, as in "if x:\n
    // y\n", the statement is complete.
    return compound && i[-1] != '\n';
}

// The value of `name` as an attribute of `obj`, or null. A null `obj`
// stands for the __main__ module, whose names include the built-ins.
static ky_obj_t lookup_name(ky_obj_t obj, qstr name) {
    if (obj == KY_OBJ_NULL) {
        ky_obj_t key = ky_obj_new_qstr(name);
        ky_map_elem_t *elem = ky_map_lookup(&KY_STATE_VM(dict_main).map, key, KY_MAP_LOOKUP);
        // The built-ins are consulted only after a miss in __main__, so a program's own name hides
        // a built-in of the same name.
        if (elem == nullptr && ky_builtins_globals != nullptr) {
            elem = ky_map_lookup(const_cast<ky_map_t *>(&ky_builtins_globals->map), key, KY_MAP_LOOKUP);
        }
        return elem != nullptr ? elem->value : KY_OBJ_NULL;
    }
    // Both slots start as null, so a lookup that stores nothing is reported as a missing name.
    ky_obj_t dest[2] = {KY_OBJ_NULL, KY_OBJ_NULL};
    ky_load_method_protected(obj, name, dest, true);
    return dest[0];
}

// Looks in the module tables themselves: importing a module to see whether
// it exists would run its set-up.
static bool is_builtin_module(qstr name) {
    ky_obj_t key = ky_obj_new_qstr(name);
    return ky_map_lookup(const_cast<ky_map_t *>(&ky_builtin_module_map), key, KY_MAP_LOOKUP) != nullptr ||
           ky_map_lookup(const_cast<ky_map_t *>(&ky_builtin_extensible_module_map), key, KY_MAP_LOOKUP) != nullptr;
}

// Whether qstr q completes the prefix: it starts with it (an empty prefix
// leaves out private names) and names something that exists.
static bool candidate(qstr q, const char *prefix, size_t prefix_len, bool modules, ky_obj_t obj) {
    size_t d_len;
    const char *d = (const char *)qstr_data(q, &d_len);
    // The length test must come first, or memcmp could read past a name shorter than the prefix.
    if (d_len < prefix_len || memcmp(d, prefix, prefix_len) != 0) {
        return false;
    }
    if (prefix_len == 0 && d[0] == '_') {
        return false;
    }
    // The existence test comes last, so attribute lookups, which may run program code, happen only
    // for names whose text already fits.
    return modules ? is_builtin_module(q) : lookup_name(obj, q) != KY_OBJ_NULL;
}

#define COMPLETION_COLUMN_WIDTH 16
#define COMPLETION_LINE_WIDTH 64

// Works in stages: find the word, resolve its dotted part, then measure the candidates. It either
// returns the text they share beyond the prefix or prints them all.
int ky_repl_autocomplete(const char *str, size_t len, const ky_print_t *print, const char **compl_str) {
    const char *org_str = str;
    const char *top = str + len;

    // The word before the cursor: a dotted name.
    const char *word = top;
    while (word > org_str && (is_ident_char(word[-1]) || word[-1] == '.')) {
        word--;
    }

    bool modules = len >= 7 && strncmp(org_str, "import ", 7) == 0;
    ky_obj_t obj = KY_OBJ_NULL;
    const char *prefix = word;
    // After "import " dots are not resolved: the whole dotted word stays the prefix and is
    // compared with module names.
    if (!modules) {
        // For "a.b.c" this finds a in __main__, then b on that object, and leaves "c" as the
        // prefix. A part that cannot be found ends completion with 0.
        for (;;) {
            const char *dot = (const char *)memchr(prefix, '.', (size_t)(top - prefix));
            if (dot == nullptr) {
                break;
            }
            qstr q = qstr_find_strn(prefix, (size_t)(dot - prefix));
            if (q == KY_QSTR_NULL) {
                return 0;
            }
            obj = lookup_name(obj, q);
            if (obj == KY_OBJ_NULL) {
                return 0;
            }
            prefix = dot + 1;
        }
    }
    size_t prefix_len = (size_t)(top - prefix);

    const qstr_pool_t *pool = KY_STATE_VM(last_pool);
    // The end is fixed before any lookup, so strings interned by code that a lookup runs do not
    // extend either pass.
    qstr q_end = pool->total_prev_len + pool->len;
    qstr first = KY_QSTR_NULL;
    size_t n_found = 0;
    size_t common = 0;
    for (qstr q = KY_QSTR_ + 1; q < q_end; q++) {
        if (!candidate(q, prefix, prefix_len, modules, obj)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data(q, &d_len);
        if (n_found == 0) {
            first = q;
            common = d_len;
        } else {
            const char *f = (const char *)qstr_str(first);
            // Both names already share the prefix, so comparison starts after it. The common
            // length can only shrink: with prefix "im", "import" gives 6 and "important" keeps it
            // at 6, so "port" is offered.
            size_t k = prefix_len;
            while (k < common && k < d_len && f[k] == d[k]) {
                k++;
            }
            common = k;
        }
        n_found++;
    }

    if (n_found == 0) {
        // "imp" at the start of a line is most likely the start of an import.
        static const char import_str[] = "import ";
        // Applies only when the word starts the input and no dotted part was resolved.
        if (word == org_str && obj == KY_OBJ_NULL && prefix_len >= 1 && prefix_len <= 6 &&
            memcmp(prefix, import_str, prefix_len) == 0) {
            *compl_str = import_str + prefix_len;
            // The array size of 8 includes the terminator, so "imp" yields 8 - 1 - 3 = 4
            // characters: "ort ".
            return (int)(sizeof(import_str) - 1 - prefix_len);
        }
        return 0;
    }

    // A sole candidate that is already fully typed returns 0. The text points into the first
    // candidate's own string and may run on past the shared part, so the caller must honour the
    // returned count.
    if (n_found == 1 || common > prefix_len) {
        *compl_str = qstr_str(first) + prefix_len;
        return (int)(common - prefix_len);
    }

    // Several candidates and nothing more in common: list them in columns.
    ky_print_str(print, "\n");
    size_t line_len = 0;
    // Starting at the first match loses nothing, since everything before it failed the same
    // filter.
    for (qstr q = first; q < q_end; q++) {
        if (!candidate(q, prefix, prefix_len, modules, obj)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data(q, &d_len);
        if (line_len > 0) {
            // Pads to the next multiple of 16 with at least two spaces: length 5 gets a gap of 11,
            // while length 15 would get 1 and so gets 17.
            size_t gap = COMPLETION_COLUMN_WIDTH - line_len % COMPLETION_COLUMN_WIDTH;
            if (gap < 2) {
                gap += COMPLETION_COLUMN_WIDTH;
            }
            // A name that would pass column 64 starts a new line without padding. The check is
            // skipped on an empty line, so an overlong name is still printed.
            if (line_len + gap + d_len > COMPLETION_LINE_WIDTH) {
                ky_print_str(print, "\n");
                line_len = 0;
            } else {
                ky_print_strn(print, "", 0, 0, ' ', (int)gap);
                line_len += gap;
            }
        }
        ky_print_strn(print, d, d_len, 0, ' ', 0);
        line_len += d_len;
    }
    ky_print_str(print, "\n");
    return -1;
}
