// The friendly REPL's line editor: echo, cursor movement, deletion,
// history, auto-indent and tab completion over a terminal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/vstr.h"

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

// Clears the history; called at every interpreter start.
void readline_init0(void);

// Reads one line into `line` after `prompt`. `line` may already hold the
// earlier lines of a statement; editing never reaches back into them.
// Returns 0 when Enter ended the line, the control code 1-5 typed on an
// empty line, or 3 for Ctrl-C on a line with text.
int readline(vstr_t *line, const char *prompt);

// The same in steps, for callers that feed the characters themselves:
// readline_process_char returns -1 while the line is still being edited.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

// Adds a line to the history, newest first.
void readline_push_history(const char *line);

// The terminal's cursor moves: n positions back, and erase to end of line.
void ky_hal_move_cursor_back(unsigned int n);
void ky_hal_erase_line_from_cursor(unsigned int n_chars);
