// The growable byte buffer.
#include <string.h>

#include "py/kyprint.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// Growth leaves room for a little more than was asked: the new capacity is
// the needed length rounded down to 8, plus 24.
static size_t vstr_grow_size(size_t needed) {
    // The result exceeds needed by 17 to 24 bytes: 13 gives 8 + 24 = 32, and 16 gives 40. The sum
    // cannot wrap because vstr_ensure_extra has already refused anything above SIZE_MAX - 24.
    return (needed & ~(size_t)7) + 24;
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = (char *)m_malloc_without_collect(alloc);
    vstr->fixed_buf = false;
}

// The len bytes count as text at once though nothing here writes them, so the caller must fill
// them. The extra byte lets vstr_null_terminated_str add its terminator without growing.
void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 would wrap to 0 here.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

// The caller keeps ownership of buf: vstr_clear and vstr_free leave it alone, and text that does
// not fit raises in vstr_realloc_to.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// print keeps a pointer to vstr, so vstr must stay at its address for as long as print is in use.
void vstr_init_print(vstr_t *vstr, size_t alloc, ky_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = (vstr_t *)m_malloc(sizeof(vstr_t));
    vstr_init(vstr, alloc);
    return vstr;
}

// Frees the struct as well as the buffer, so it pairs with vstr_new; a vstr set up in place by
// vstr_init goes to vstr_clear.
void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

static void vstr_realloc_to(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        // A caller-owned buffer cannot grow.
        ky_raise_msg(&ky_type_RuntimeError, nullptr);
    }
    // The block may move, which makes earlier pointers into the buffer stale.
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

// Adds size to the capacity, not to the length, and without rounding: with alloc 32, len 10 and
// size 5 the capacity becomes 37, and 27 bytes are writable from the returned pointer.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_realloc_to(vstr, vstr->alloc + size);
    return vstr->buf + vstr->len;
}

static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t needed;
    if (__builtin_add_overflow(vstr->len, size, &needed) || needed > SIZE_MAX - 24) {
        m_malloc_fail(SIZE_MAX);
    }
    if (needed > vstr->alloc) {
        vstr_realloc_to(vstr, vstr_grow_size(needed));
    }
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

// The length grows before the bytes are written, so the caller must fill all len of them, and
// before the next growth.
char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *buf = vstr->buf + vstr->len;
    vstr->len += len;
    return buf;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->alloc == vstr->len) {
        // No room for the terminator: grow by one byte (a fixed buffer
        // raises rather than losing the last byte of the text).
        vstr_extend(vstr, 1);
    }
    // The terminator is not counted in len, so the next append overwrites it.
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    char *buf = vstr_add_len(vstr, 1);
    buf[0] = (char)b;
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    // Code points above 0x10FFFF never reach here from Python code.
    KY_ASSERT(c <= 0x10ffff);
    uint8_t b[4];
    size_t n = utf8_encode(c, b);
    vstr_add_strn(vstr, (const char *)b, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        // Nothing to copy, and str may be null.
        return;
    }
    // The text may lie in the buffer itself, which growing can move.
    if (vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->len) {
        // An offset survives the move where str would not. With "abcd", str at buf + 1 and len 2,
        // the bytes are read again from offset 1 and give "abcdbc".
        size_t offset = (size_t)(str - vstr->buf);
        char *dest = vstr_add_len(vstr, len);
        memmove(dest, vstr->buf + offset, len);
        return;
    }
    char *dest = vstr_add_len(vstr, len);
    memmove(dest, str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    // Room must exist before the tail shifts, since its last byte lands at the old len.
    vstr_ensure_extra(vstr, 1);
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len += 1;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // Inserts one byte: callers pass ASCII characters.
    vstr_ins_byte(vstr, char_pos, (uint8_t)chr);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    if (len > vstr->len) {
        vstr->len = 0;
    } else {
        vstr->len -= len;
    }
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids a sum that could overflow. With len 10, byte_pos
    // 4 and 3 bytes to cut, the bytes at 7 to 9 move to 4 and len becomes 7.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
    } else {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    ky_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    ky_vprintf(&print, fmt, ap);
    va_end(ap);
}
