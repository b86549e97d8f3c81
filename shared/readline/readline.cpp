// The friendly REPL's line editor.
//
// The terminal shows the prompt followed by the text after orig_line_len;
// the editor keeps the terminal's cursor at the screen position of
// cursor_pos. Every edit changes the buffer first and then redraws only
// what moved: the text from the first changed byte to the end, an erase to
// the end of the line when the text became shorter, and a step back to the
// cursor. Positions on screen count characters, not bytes, so UTF-8
// continuation bytes never move the cursor.
#include "shared/readline/readline.h"

#include <string.h>

#include "py/gc.h"
#include "py/kyprint.h"
#include "py/kystate.h"
#include "py/misc.h"
#include "shared/runtime/repl.h"
#include "supervisor/serial.h"

enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
    // Inside ESC [ with parameter bytes that make no known sequence: the
    // rest is dropped up to the final byte.
    ESEQ_ESC_BRACKET_OTHER = 5,
};

// auto_indent_state bits.
enum : uint8_t {
    AUTO_INDENT_ENABLED = 1,
    // Holds only until the next input byte, which may show that the text brings its own
    // indentation.
    AUTO_INDENT_JUST_ADDED = 2,
};

// The tab case in readline_process_char inserts a literal of four spaces with this length, so the
// two must change together.
#define AUTO_INDENT_WIDTH 4

struct readline_t {
    vstr_t *line;
    // Bytes the line held at readline_init. Editing stays behind this point, so cursor_pos never
    // drops below it.
    size_t orig_line_len;
    int escape_seq;
    // Index of the history entry on show, 0 being the newest; -1 means none.
    int hist_cur;
    // A byte offset into the line's buffer, unlike the screen position, which counts characters.
    size_t cursor_pos;
    // Continuation bytes accepted so far for the character being entered.
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

// The one editor state, shared by every function here. readline_init points it at a new line, so
// only one line can be edited at a time.
static readline_t rl;

void readline_init0(void) {
    for (size_t i = 0; i < KY_READLINE_HIST_SIZE; i++) {
        // A null entry marks a free slot, where history_prev stops.
        KY_STATE_VM(readline_hist)[i] = nullptr;
    }
}

static void out_strn(const char *s, size_t len) {
    if (len > 0) {
        ky_hal_stdout_tx_strn(s, len);
    }
}

static void out_str(const char *s) {
    out_strn(s, strlen(s));
}

void ky_hal_move_cursor_back(unsigned int n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        // Cheaper than the escape sequence for short steps.
        out_strn("\b\b\b\b", n);
        return;
    }
    // A 32-bit count has at most 10 digits, so the sequence takes up to 13 bytes.
    char seq[16];
    char digits[10];
    size_t nd = 0;
    // Digits come out lowest first and are copied in reverse below: 12 is stored as "21" and sent
    // as ESC [ 12 D.
    do {
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    size_t k = 0;
    seq[k++] = '\033';
    seq[k++] = '[';
    while (nd > 0) {
        seq[k++] = digits[--nd];
    }
    seq[k++] = 'D';
    out_strn(seq, k);
}

void ky_hal_erase_line_from_cursor(unsigned int n_chars) {
    (void)n_chars;
    // The sequence clears up to the end of the line by itself, so no count is needed.
    out_str("\033[K");
}

static bool is_utf8_cont(uint8_t b) {
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (b & 0xc0) == 0x80;
}

// Characters (not bytes) in buf[0..len).
static unsigned int char_count(const char *buf, size_t len) {
    unsigned int n = 0;
    for (size_t i = 0; i < len; i++) {
        if (!is_utf8_cont((uint8_t)buf[i])) {
            n++;
        }
    }
    return n;
}

// Byte length of the character that ends just before `pos`.
static size_t prev_char_len(size_t pos) {
    const char *buf = rl.line->buf;
    size_t n = 0;
    // Steps back over continuation bytes to the lead byte, so a two-byte character gives 2. At
    // orig_line_len the result is 0, which callers take as nothing to the left.
    while (pos > rl.orig_line_len) {
        pos--;
        n++;
        if (!is_utf8_cont((uint8_t)buf[pos])) {
            break;
        }
    }
    return n;
}

// Byte length of the character that starts at `pos`.
static size_t next_char_len(size_t pos) {
    const char *buf = rl.line->buf;
    size_t len = rl.line->len;
    if (pos >= len) {
        return 0;
    }
    size_t n = 1;
    while (pos + n < len && is_utf8_cont((uint8_t)buf[pos + n])) {
        n++;
    }
    return n;
}

// The terminal's cursor stands where byte `from` is shown and everything
// before it is up to date: rewrite the rest and step back to cursor_pos.
static void redraw_from(size_t from, bool shorter) {
    vstr_t *line = rl.line;
    // Without the erase, the last characters of the longer old text would stay on screen.
    if (shorter) {
        ky_hal_erase_line_from_cursor(0);
    }
    // After x is typed between "ab" and "cd", from is 2 and cursor_pos 3: this writes "xcd", and
    // the next line steps back over the 2 characters of "cd".
    out_strn(line->buf + from, line->len - from);
    ky_hal_move_cursor_back(char_count(line->buf + rl.cursor_pos, line->len - rl.cursor_pos));
}

// Changes the buffer and cursor_pos but not the screen, so the caller redraws. s must not point
// into the line, whose buffer can move here.
static void insert_bytes(const char *s, size_t n) {
    vstr_t *line = rl.line;
    size_t pos = rl.cursor_pos;
    vstr_add_len(line, n);
    // len already includes the n new bytes, so len - n - pos is the length of the old tail. It
    // moves up by n to open the gap.
    memmove(line->buf + pos + n, line->buf + pos, line->len - n - pos);
    memcpy(line->buf + pos, s, n);
    rl.cursor_pos += n;
}

// Deletes n bytes before the cursor, on screen too.
static void delete_before_cursor(size_t n) {
    // n must not exceed the bytes between orig_line_len and the cursor.
    size_t start = rl.cursor_pos - n;
    // Has to come before the cut, because it counts characters in the bytes about to go.
    ky_hal_move_cursor_back(char_count(rl.line->buf + start, n));
    vstr_cut_out_bytes(rl.line, start, n);
    rl.cursor_pos = start;
    redraw_from(start, true);
}

static void cursor_to_start(void) {
    ky_hal_move_cursor_back(char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

static void cursor_to_end(void) {
    // Writing the remaining text is what carries the terminal's cursor to the end.
    out_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

static void cursor_left(void) {
    size_t n = prev_char_len(rl.cursor_pos);
    if (n > 0) {
        rl.cursor_pos -= n;
        // One screen step, however many bytes the character takes.
        ky_hal_move_cursor_back(1);
    }
}

static void cursor_right(void) {
    size_t n = next_char_len(rl.cursor_pos);
    if (n > 0) {
        // Writing the character under the cursor steps over it.
        out_strn(rl.line->buf + rl.cursor_pos, n);
        rl.cursor_pos += n;
    }
}

static void delete_at_cursor(void) {
    size_t n = next_char_len(rl.cursor_pos);
    if (n > 0) {
        // The cursor stays put on screen and in the buffer; the tail closes up to it.
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
        redraw_from(rl.cursor_pos, true);
    }
}

// Replaces the text after orig_line_len with `text` (NULL: nothing).
static void replace_text(const char *text) {
    vstr_t *line = rl.line;
    // Must run while the old text is still in the buffer, since the step back is counted from it.
    cursor_to_start();
    unsigned int old_chars = char_count(line->buf + rl.orig_line_len, line->len - rl.orig_line_len);
    line->len = rl.orig_line_len;
    if (text != nullptr) {
        vstr_add_str(line, text);
    }
    unsigned int new_chars = char_count(line->buf + rl.orig_line_len, line->len - rl.orig_line_len);
    rl.cursor_pos = line->len;
    // Going from "print" to "x" is 5 characters to 1, so the rest of the line is erased. With at
    // least as many new characters the old ones are overwritten. The cursor is at the end, so the
    // step back is zero.
    redraw_from(rl.orig_line_len, new_chars < old_chars);
}

static void history_prev(void) {
    // From -1 the first step shows entry 0. Going back stops at the last slot or at the first
    // empty one.
    if (rl.hist_cur + 1 < (int)KY_READLINE_HIST_SIZE && KY_STATE_VM(readline_hist)[rl.hist_cur + 1] != nullptr) {
        rl.hist_cur++;
        replace_text(KY_STATE_VM(readline_hist)[rl.hist_cur]);
    }
}

static void history_next(void) {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        // Stepping past the newest entry leaves an empty line, as text typed before browsing is
        // not kept.
        replace_text(rl.hist_cur >= 0 ? KY_STATE_VM(readline_hist)[rl.hist_cur] : nullptr);
    }
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char **hist = KY_STATE_VM(readline_hist);
    // Only the newest entry is compared, so a line is not stored twice in a row, while a, b, a
    // still makes three entries.
    if (hist[0] != nullptr && strcmp(hist[0], line) == 0) {
        return;
    }
    size_t len = strlen(line);
    char *copy = (char *)m_malloc_maybe(len + 1);
    if (copy == nullptr) {
        // History is a convenience: without room it is simply not kept.
        return;
    }
    memcpy(copy, line, len + 1);
    // Runs from the oldest slot down, so each entry is copied before it is overwritten; the oldest
    // drops out. This comes after the allocation, so a failed one leaves the history unchanged.
    for (size_t i = KY_READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

// Indents a continuation line like the one before it, one level deeper
// after a ":", and not at all after two blank lines (which end a block).
static void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    size_t len = line->len;
    // Only text that ends in a newline has a previous line to follow.
    if (len == 0 || line->buf[len - 1] != '\n') {
        return;
    }
    const char *buf = line->buf;
    // Index of the final newline; the previous line is buf[prev_start..prev_end).
    size_t prev_end = len - 1;
    size_t prev_start = prev_end;
    while (prev_start > 0 && buf[prev_start - 1] != '\n') {
        prev_start--;
    }
    size_t spaces = 0;
    while (prev_start + spaces < prev_end && buf[prev_start + spaces] == ' ') {
        spaces++;
    }
    // Rounds down to whole levels: 6 spaces count as one. For "    if x:" the 4 spaces give one
    // level and the colon a second, so 8 spaces are added.
    size_t levels = spaces / AUTO_INDENT_WIDTH;
    if (prev_end > 0 && buf[prev_end - 1] == ':') {
        levels++;
    }
    // Blank means empty or made of spaces only. A single blank line keeps the indentation given by
    // its own spaces.
    bool prev_blank = prev_start + spaces == prev_end;
    if (prev_blank && prev_start > 0) {
        // prev_start > 0 means a newline stands just before the previous line, and this is its
        // index.
        size_t before_end = prev_start - 1;
        size_t before_start = before_end;
        while (before_start > 0 && buf[before_start - 1] != '\n') {
            before_start--;
        }
        bool before_blank = true;
        for (size_t i = before_start; i < before_end; i++) {
            if (buf[i] != ' ') {
                before_blank = false;
                break;
            }
        }
        if (before_blank) {
            levels = 0;
        }
    }
    for (size_t i = 0; i < levels * AUTO_INDENT_WIDTH; i++) {
        vstr_add_byte(line, ' ');
    }
    // len is still the length before the indentation, so only the added spaces are sent. The
    // buffer is read through line again because adding bytes may have moved it.
    out_strn(line->buf + len, line->len - len);
    rl.cursor_pos = line->len;
    if (levels > 0) {
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    out_str(prompt);
    // A line that already holds text continues an earlier one and keeps the state, so indentation
    // switched off by pasted text stays off for the following lines.
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    // Comes last: it prints after the prompt and moves the cursor_pos set above.
    auto_indent();
}

static void complete(void) {
    const char *compl_str = nullptr;
    const char *text = rl.line->buf + rl.orig_line_len;
    // Only the text up to the cursor is offered for completion. A negative result means a listing
    // was printed, and a positive one is the number of bytes to insert.
    int n = ky_repl_autocomplete(text, rl.cursor_pos - rl.orig_line_len, &ky_plat_print, &compl_str);
    if (n < 0) {
        // A listing was printed below the line: show the line again.
        out_str(rl.prompt);
        out_strn(text, rl.cursor_pos - rl.orig_line_len);
        // The text up to the cursor is on screen again; this adds the tail and steps back over it.
        redraw_from(rl.cursor_pos, false);
    } else if (n > 0) {
        size_t from = rl.cursor_pos;
        insert_bytes(compl_str, (size_t)n);
        redraw_from(from, false);
    }
}

// Expects a lead byte, 0xc0 or above. For 0xe2 the answer is 2, which makes a three-byte
// character.
static int utf8_needed_cont(uint8_t lead) {
    if (lead >= 0xf0) {
        return 3;
    }
    if (lead >= 0xe0) {
        return 2;
    }
    return 1;
}

static void insert_printable(uint8_t c) {
    if (c >= 0xc0) {
        // A lead byte: the character is drawn once it is complete.
        char b = (char)c;
        insert_bytes(&b, 1);
        rl.utf8_cont_chars = 0;
        return;
    }
    if (is_utf8_cont(c)) {
        // Distance back to where the lead byte must be. For E2 82 AC, the byte 82 looks 1 back and
        // AC looks 2 back, and both find E2.
        size_t back = (size_t)rl.utf8_cont_chars + 1;
        if (rl.cursor_pos < rl.orig_line_len + back) {
            return;  // a stray continuation byte
        }
        size_t lead_pos = rl.cursor_pos - back;
        uint8_t lead = (uint8_t)rl.line->buf[lead_pos];
        // Drops the byte when no lead byte is at that place or the character already has all its
        // bytes.
        if (lead < 0xc0 || utf8_needed_cont(lead) <= rl.utf8_cont_chars) {
            return;
        }
        char b = (char)c;
        insert_bytes(&b, 1);
        rl.utf8_cont_chars++;
        if (rl.utf8_cont_chars == utf8_needed_cont(lead)) {
            rl.utf8_cont_chars = 0;
            // Nothing was drawn for the earlier bytes, so the terminal's cursor still stands at
            // the lead byte.
            redraw_from(lead_pos, false);
        }
        return;
    }
    size_t from = rl.cursor_pos;
    char b = (char)c;
    insert_bytes(&b, 1);
    redraw_from(from, false);
}

static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    // In leading white space a backspace removes one indentation level.
    size_t typed = rl.cursor_pos - rl.orig_line_len;
    bool all_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
        if (rl.line->buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    // With 6 leading spaces this removes 4 and leaves 2; the next backspace then removes a single
    // one.
    if (all_spaces && typed >= AUTO_INDENT_WIDTH) {
        delete_before_cursor(AUTO_INDENT_WIDTH);
    } else {
        delete_before_cursor(prev_char_len(rl.cursor_pos));
    }
}

static void process_escape(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            if (c == '[') {
                rl.escape_seq = ESEQ_ESC_BRACKET;
            } else if (c == 'O') {
                rl.escape_seq = ESEQ_ESC_O;
            } else {
                rl.escape_seq = ESEQ_NONE;
            }
            return;
        case ESEQ_ESC_BRACKET:
            rl.escape_seq = ESEQ_NONE;
            if (c >= '0' && c <= '9') {
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
                rl.escape_seq_buf[0] = (char)c;
            } else if (c >= 0x20 && c <= 0x3f) {
                // Other parameter or intermediate bytes (';', '?', ...).
                rl.escape_seq = ESEQ_ESC_BRACKET_OTHER;
            } else if (c == 'A') {
                history_prev();
            } else if (c == 'B') {
                history_next();
            } else if (c == 'C') {
                cursor_right();
            } else if (c == 'D') {
                cursor_left();
            } else if (c == 'F') {
                cursor_to_end();
            } else if (c == 'H') {
                cursor_to_start();
            }
            return;
        case ESEQ_ESC_BRACKET_DIGIT:
            if (c >= 0x20 && c <= 0x3f) {
                // More parameters (ESC [ 1 5 ~, ESC [ 1 ; 5 D): not a
                // sequence of ours, dropped whole.
                rl.escape_seq = ESEQ_ESC_BRACKET_OTHER;
                return;
            }
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                char d = rl.escape_seq_buf[0];
                if (d == '1' || d == '7') {
                    cursor_to_start();
                } else if (d == '4' || d == '8') {
                    cursor_to_end();
                } else if (d == '3') {
                    delete_at_cursor();
                }
            }
            return;
        case ESEQ_ESC_BRACKET_OTHER:
            // Parameter and intermediate bytes continue the sequence; the
            // final byte (or anything that cannot be part of it) ends it.
            if (c < 0x20 || c > 0x3f) {
                rl.escape_seq = ESEQ_NONE;
            }
            return;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                cursor_to_end();
            } else if (c == 'H') {
                cursor_to_start();
            }
            return;
        default:
            rl.escape_seq = ESEQ_NONE;
            return;
    }
}

// Returns -1 while editing goes on, 0 when the line is accepted, or a control character for the
// caller to act on.
int readline_process_char(int c) {
    bool just_indented = (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0;
    // Cleared before anything else, so the mark covers just this one byte.
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;

    // Comes before all other handling, since bytes such as [ or A would otherwise be inserted as
    // text.
    if (rl.escape_seq != ESEQ_NONE) {
        process_escape(c);
        return -1;
    }

    if (just_indented && (c == '\t' || c == ' ')) {
        // Text that brings its own indentation (a paste, or a person who
        // types it): take it as it comes from here on.
        if (c == ' ') {
            // With one level added, 4 - 3 = 1 space remains, which stands for the one just typed.
            delete_before_cursor(AUTO_INDENT_WIDTH - 1);
        }
        // Also drops the enabled bit, which returns when readline_init gets an empty line.
        rl.auto_indent_state = 0;
        return -1;
    }

    bool empty = rl.line->len == rl.orig_line_len;
    // On an empty line these go to the caller as commands; with text present, Ctrl-A and Ctrl-E
    // move the cursor instead.
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && empty) {
        return c;
    }
    switch (c) {
        case CHAR_CTRL_A:
            cursor_to_start();
            return -1;
        case CHAR_CTRL_C:
            return CHAR_CTRL_C;
        case CHAR_CTRL_E:
            cursor_to_end();
            return -1;
        case 8:
        case 127:
            backspace();
            return -1;
        case 12:
            out_str("\033[;H\033[2J");
            out_str(rl.prompt);
            // Only the text after orig_line_len is shown again; redraw_from then adds what follows
            // the cursor.
            out_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from(rl.cursor_pos, false);
            return -1;
        case '\r': {
            out_str("\r\n");
            // The history code reads a C string. Adding the terminator can move the buffer, so the
            // returned pointer is used, and the offset keeps earlier lines out of the entry.
            char *text = vstr_null_terminated_str(rl.line);
            readline_push_history(text + rl.orig_line_len);
            return 0;
        }
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        case '\t': {
            char before = rl.cursor_pos > 0 ? rl.line->buf[rl.cursor_pos - 1] : '\0';
            // After white space, which includes the newline before a continuation line, a tab
            // indents; elsewhere, or at offset 0, it asks for completion.
            if (rl.cursor_pos > 0 && (before == ' ' || before == '\t' || before == '\n' || before == '\r')) {
                size_t from = rl.cursor_pos;
                insert_bytes("    ", AUTO_INDENT_WIDTH);
                redraw_from(from, false);
            } else {
                complete();
            }
            return -1;
        }
        default:
            break;
    }
    // Control bytes without a case above are ignored.
    if (c >= 32) {
        insert_printable((uint8_t)c);
    }
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = ky_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        // Zero and control characters both end the loop, so the caller must check which it got.
        if (r >= 0) {
            return r;
        }
    }
}
