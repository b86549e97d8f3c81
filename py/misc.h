// Small helpers shared by the whole core: allocation wrappers, message texts,
// array sizes. Nothing here allocates through anything but the GC heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

#define KY_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define KY_ALIGN_UP(n, a) (((n) + (a) - 1) & ~((size_t)(a) - 1))

// Fixed message texts. Every message the system raises goes through this type
// so that the messages can be stored compressed; KY_ERROR_TEXT marks a text.
struct ky_rom_error_text_rec_t;
typedef const ky_rom_error_text_rec_t *ky_rom_error_text_t;
#define KY_ERROR_TEXT(s) (reinterpret_cast<ky_rom_error_text_t>(s))
inline const char *ky_rom_error_text_str(ky_rom_error_text_t t) { return reinterpret_cast<const char *>(t); }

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
