// Printers and C-side formatted output.
#pragma once

#include <stdarg.h>

#include "py/obj.h"

// Format flags of the padding and number primitives.
enum : unsigned {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_SHOW_PREFIX = 0x008,
    PF_FLAG_PAD_AFTER_SIGN = 0x010,
    PF_FLAG_CENTER_ADJUST = 0x020,
    PF_FLAG_ADD_PERCENT = 0x040,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x080,
    PF_FLAG_ALWAYS_DECIMAL = 0x100,
    PF_FLAG_SEP_POS = 9,
};

// Writes to the console, turning "\n" into "\r\n".
extern const ky_print_t ky_plat_print;
// Writes to whatever sys.stdout is bound to.
extern const ky_print_t ky_sys_stdout_print;

int ky_print_str(const ky_print_t *print, const char *str);
int ky_print_strn(const ky_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
// An integer object (small, big or bool; anything else is converted with
// ky_obj_get_int) in base 2, 8, 10 or 16; base_char 'a' or 'A' sets the case
// of the digits and of the prefix letter. prec is the minimum number of
// digits (-1 for none).
int ky_print_int(const ky_print_t *print, ky_obj_t x, int base, int base_char, unsigned flags, char fill, int width,
                 int prec);
// A float in format e, E, f, F, g or G with precision prec (-1: default).
int ky_print_float(const ky_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec);
int ky_printf(const ky_print_t *print, const char *fmt, ...);
int ky_vprintf(const ky_print_t *print, const char *fmt, va_list args);
int ky_cprintf(const ky_print_t *print, ky_rom_error_text_t message, ...);
int ky_vcprintf(const ky_print_t *print, ky_rom_error_text_t message, va_list args);

// A printer that only counts the bytes it is given.
struct ky_print_counter_t {
    size_t count;
};
void ky_print_counter_init(ky_print_t *print, ky_print_counter_t *counter);
