// Allocation wrappers over the GC heap: the raising and the "maybe" forms
// used throughout the core, and object allocation.

#include <limits.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/runtime.h"

// Routes allocation requests to the collector's heap and turns failures into MemoryError where the
// caller asked for that. The malloc variants differ only in the flags they pass to one helper,
// which translates them for gc_alloc. Object allocation goes through the same helper and then
// stores the type word. Raising paths end in m_malloc_fail, whose message prints the size with %u,
// hence the width check here.
static_assert(sizeof(unsigned int) == sizeof(size_t), "allocation sizes are reported with %u");

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    unsigned int gc_flags = 0;
    // The sense is inverted: a caller opts in to collection, while the heap takes a flag that
    // forbids it.
    if ((flags & M_MALLOC_COLLECT) == 0) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for a zero-byte request is not a failure, so it is returned even to raising callers.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

// Null can mean failure here, so the caller must check the result before using it.
void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        ky_raise_msg(&ky_type_MemoryError, KY_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    ky_raise_msg_varg(&ky_type_MemoryError, KY_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned int)num_bytes);
}

// Without the check a wrapped product would yield a block far too small: with 32-bit sizes,
// 0x20000001 elements of 8 bytes wrap to 8.
size_t ky_checked_mul_size(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        // No block can be that large; report the largest size there is.
        m_malloc_fail(SIZE_MAX);
    }
    return bytes;
}

// The type is stored without a null test, so flags must include M_MALLOC_RAISE_ERROR, as both
// callers ensure. Rounding the size up also keeps it nonzero, so the helper's zero-size exception
// cannot apply.
static void *obj_malloc(size_t num_bytes, const ky_obj_type_t *type, uint8_t flags) {
    // Every record holds at least its type word.
    if (num_bytes < sizeof(ky_obj_base_t)) {
        num_bytes = sizeof(ky_obj_base_t);
    }
    ky_obj_base_t *base = (ky_obj_base_t *)m_malloc_helper(num_bytes, flags);
    base->type = type;
    return base;
}

void *ky_obj_malloc_helper(size_t num_bytes, const ky_obj_type_t *type) {
    return obj_malloc(num_bytes, type, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *ky_obj_malloc_with_finaliser_helper(size_t num_bytes, const ky_obj_type_t *type) {
    return obj_malloc(num_bytes, type, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}
