// What the friendly REPL needs to know about Python text: whether a
// statement goes on over another line, and how to complete a name.
#pragma once

#include <stddef.h>

#include "py/kyprint.h"

// True when `input` (NUL-terminated) is an unfinished statement and the REPL
// should read another line.
bool ky_repl_continue_with_input(const char *input);

// Completes the name that ends `str[0..len)`. Returns the number of
// characters to insert (and points *compl_str at them), 0 when nothing
// matches, or -1 when several candidates were listed through `print`.
// Runs under the caller's exception handler: an attribute lookup may run
// the program's own code.
int ky_repl_autocomplete(const char *str, size_t len, const ky_print_t *print, const char **compl_str);
