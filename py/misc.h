// Small helpers shared by the whole core: allocation wrappers, message texts,
// array sizes. Nothing here allocates through anything but the GC heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

#define KY_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define KY_ALIGN_UP(n, a) (((n) + (a) - 1) & ~((size_t)(a) - 1))

// Fixed message texts. Every message the system raises or prints is stored
// as a compressed record in read-only memory and expanded only when it is
// printed or turned into an exception's text (decompress, in
// supervisor/shared/translate/compressed_string.h).
//
// KY_ERROR_TEXT("text") names the record of a text. The records are made at
// build time by tools/makemessages.py from every KY_ERROR_TEXT("...") in the
// sources, so a message is written once, in place, as a string literal
// (adjacent literals and macros that stand for a literal are joined). The
// lookup happens while compiling: the argument must be a literal, and a text
// missing from the generated table stops the build at that line with a call
// to ky_message_not_in_generated_table.
struct ky_rom_error_text_rec_t {
    uint8_t byte;
};
typedef const ky_rom_error_text_rec_t *ky_rom_error_text_t;

#include "genhdr/messages.generated.h"

extern const ky_rom_error_text_rec_t ky_message_records[ky_messages::records_size];

// Declared, never defined: a constant-time lookup that reaches it fails.
void ky_message_not_in_generated_table();

// Orders two texts by their bytes (unsigned), a shorter prefix first, as
// the generator sorts them.
consteval int ky_message_compare(const char *a, size_t alen, const char *b, size_t blen) {
    for (size_t i = 0; i < alen && i < blen; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

template <size_t N>
consteval uint32_t ky_message_offset(const char (&text)[N]) {
    size_t lo = 0, hi = ky_messages::count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const ky_messages::entry_t &e = ky_messages::table[mid];
        int c = ky_message_compare(text, N - 1, e.text, e.len);
        if (c == 0) {
            return e.offset;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    ky_message_not_in_generated_table();
    return 0;
}

#define KY_ERROR_TEXT(s) (&ky_message_records[ky_message_offset(s)])

// A record is not a C string: expand it with decompress or ky_message_text_t
// (supervisor/shared/translate/compressed_string.h), print it with %S.
const char *ky_rom_error_text_str(ky_rom_error_text_t msg) = delete;

// Allocation wrappers over the GC heap. Flag bits of m_malloc_helper.
enum : uint8_t {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,
    M_MALLOC_WITH_FINALISER = 8,
};
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
void *m_malloc(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Typed forms. The element count is multiplied with an overflow check: a
// count whose byte size does not fit raises MemoryError instead of
// allocating a short block.
size_t ky_checked_mul_size(size_t count, size_t size);
#define m_new(type, num) ((type *)(m_malloc(ky_checked_mul_size((num), sizeof(type)))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(ky_checked_mul_size((num), sizeof(type)))))
#define m_new0(type, num) m_new(type, num)
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), ky_checked_mul_size((new_num), sizeof(type)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), ky_checked_mul_size((new_num), sizeof(type)), (allow_move))))
#define m_del(type, ptr, num) m_free(ptr)
