// vstr_t: the growable byte buffer all text building goes through.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// Text occupies buf[0..len) of a block of alloc bytes. Growing can move the block, so keep offsets
// rather than pointers across an append.
struct vstr_t {
    size_t alloc;
    // Bytes in use, without any terminator.
    size_t len;
    char *buf;
    // Set when the caller owns buf: it is then neither reallocated nor freed here.
    bool fixed_buf;
};

// A fixed buffer on the stack: VSTR_FIXED(v, 64).
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr; \
    char vstr##_buf[(alloc)]; \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, ky_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
// Keeps the buffer and its capacity for the next text.
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
// Not necessarily terminated; use vstr_null_terminated_str where a C string is needed.
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
// Unlike vstr_extend, this advances len, so the caller must write the bytes it asked for.
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
