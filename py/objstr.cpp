// str and bytes objects: construction, printing, operators, indexing and
// iteration. The methods shared with bytearray and array are in
// objstrmethods.cpp.
#include <string.h>

#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objstrformat.h"
#include "py/objstrinternal.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/unicode.h"

// ---------------------------------------------------------------------------
// Kinds of string and their data

bool ky_str_is_bytes_kind(const ky_obj_type_t *type) {
    return type == &ky_type_bytes || type == &ky_type_bytearray;
}

// Whether o is a heap str or bytes (not an interned str, nor an object of
// another type using the string operators).
static inline bool is_heap_str_or_bytes(ky_obj_t o) {
    if (!ky_obj_is_obj(o)) {
        return false;
    }
    const ky_obj_type_t *t = ky_obj_to_ptr<const ky_obj_base_t>(o)->type;
    return t == &ky_type_str || t == &ky_type_bytes;
}

const uint8_t *ky_str_get_buffer_data(ky_obj_t o, size_t *len) {
    if (is_heap_str_or_bytes(o)) {
        const ky_obj_str_t *s = ky_obj_to_ptr<const ky_obj_str_t>(o);
        *len = s->len;
        return s->data;
    }
    if (ky_obj_is_qstr(o)) {
        return qstr_data_in_chain(ky_obj_qstr_value(o), len, KY_STATE_VM(last_pool));
    }
    if (ky_obj_is_str_or_bytes(o)) {
        return (const uint8_t *)ky_obj_str_get_data(o, len);
    }
    ky_buffer_info_t bufinfo;
    ky_get_buffer(o, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    *len = bufinfo.len;
    // An empty buffer may have no storage; callers still get a valid pointer.
    return bufinfo.buf != nullptr ? (const uint8_t *)bufinfo.buf : (const uint8_t *)"";
}

// A method on a str accepts only str arguments, and one on a binary kind accepts only bytes or
// bytearray. The type is tested first because ky_str_get_buffer_data alone would let other
// readable buffers through.
const uint8_t *ky_str_get_arg_data(const ky_obj_type_t *self_type, ky_obj_t arg, size_t *len) {
    if (self_type == &ky_type_str) {
        if (!ky_obj_is_str(arg)) {
            ky_raise_bad_implicit_conversion(arg);
        }
    } else if (!ky_str_is_bytes_kind(ky_obj_get_type(arg))) {
        ky_raise_bad_implicit_conversion(arg);
    }
    return ky_str_get_buffer_data(arg, len);
}

// The message names the kind opposite to the operand: a str is reported as not convertible to
// bytes, and anything else as not convertible to str.
void ky_raise_bad_implicit_conversion(ky_obj_t self_in) {
    ky_raise_TypeError_varg(KY_ERROR_TEXT("can't convert '%q' object to %q implicitly"), ky_obj_get_type_qstr(self_in),
                            (qstr)(ky_obj_is_str(self_in) ? KY_QSTR_bytes : KY_QSTR_str));
}

// A bytearray is made through its own constructor, from a bytes holding the
// data.
static ky_obj_t new_bytearray_from_bytes(ky_obj_t bytes) {
    if (&ky_type_bytearray == nullptr) {
        ky_raise_NotImplementedError(nullptr);
    }
    const ky_obj_type_t *t = &ky_type_bytearray;
    return KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, &bytes);
}

static ky_obj_t new_str_copy_hashed(const ky_obj_type_t *type, const uint8_t *data, size_t len, size_t hash);

ky_obj_t ky_str_new_of_type_trusted(const ky_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ky_type_str) {
        // The hash the search computed (if it needed one) serves the new
        // string; text too long to be interned is not hashed until asked.
        size_t hash;
        qstr q = qstr_find_strn_maybe_hashed((const char *)data, len, &hash);
        if (q != KY_QSTR_NULL) {
            return ky_obj_new_qstr(q);
        }
        return new_str_copy_hashed(&ky_type_str, data, len, hash);
    }
    if (type == &ky_type_bytes) {
        return ky_obj_new_bytes(data, len);
    }
    return new_bytearray_from_bytes(ky_obj_new_bytes(data, len));
}

// For str and bytes a shared constant will do, while a bytearray is built afresh because it can be
// changed later.
ky_obj_t ky_str_empty_of_type(const ky_obj_type_t *type) {
    if (type == &ky_type_str) {
        return ky_obj_new_qstr(KY_QSTR_);
    }
    if (type == &ky_type_bytes) {
        return ky_const_empty_bytes;
    }
    return new_bytearray_from_bytes(ky_const_empty_bytes);
}

// The data must be the content of self_in: for str and bytes it is ignored and the object itself
// is returned.
ky_obj_t ky_str_same_or_copy(ky_obj_t self_in, const uint8_t *data, size_t len) {
    const ky_obj_type_t *type = ky_obj_get_type(self_in);
    if (type == &ky_type_str || type == &ky_type_bytes) {
        // Immutable: the object itself serves.
        return self_in;
    }
    // A mutable buffer must not come back as the same object.
    return ky_str_new_of_type_trusted(type, data, len);
}

// ---------------------------------------------------------------------------
// Constructors and accessors

constinit const ky_obj_str_t ky_const_empty_bytes_obj = {{&ky_type_bytes}, 0, 0, (const uint8_t *)""};

// Being noreturn, it lets callers such as ky_obj_new_str continue below the call knowing that the
// UTF-8 check has passed.
[[noreturn]] static void raise_unicode_error() {
    ky_raise_msg(&ky_type_UnicodeError, nullptr);
}

ky_obj_str_t *ky_str_alloc(const ky_obj_type_t *type, size_t len, size_t hash_word) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    // The text gets a block of its own, not a place after the object in the
    // object's block: code that keeps only a string's data pointer (the
    // current directory, for one) must keep the text alive, and the
    // collector follows only pointers to the start of a block.
    uint8_t *p = (uint8_t *)m_malloc_without_collect(len + 1);
    ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, type);
    p[len] = 0;
    o->hash = hash_word;
    o->len = len;
    o->data = p;
    return o;
}

// The hash a new string of len bytes is made with: none (0, computed when
// first asked for) when it is too long to be interned, as no search for
// interned text needs it.
static size_t creation_hash(const uint8_t *data, size_t len) {
    return len <= QSTR_MAX_LEN ? qstr_compute_hash(data, len) : 0;
}

// A heap copy with the hash the caller has computed from the same bytes
// (or 0).
static ky_obj_t new_str_copy_hashed(const ky_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    ky_obj_str_t *o = ky_str_alloc(type, len, hash);
    memcpy((uint8_t *)o->data, data, len);
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_str_copy(const ky_obj_type_t *type, const uint8_t *data, size_t len) {
    ky_obj_str_t *o = ky_str_alloc(type, len, 0);
    if (data != nullptr) {
        memcpy((uint8_t *)o->data, data, len);
    }
    o->hash = creation_hash(o->data, len);
    return ky_obj_from_ptr(o);
}

// Goes through the intern pool, so equal texts made this way share one value. There is no UTF-8
// check; indexing and iteration use it for single characters cut from text that is already valid.
ky_obj_t ky_obj_new_str_via_qstr(const char *data, size_t len) {
    return ky_obj_new_qstr(qstr_from_strn(data, len));
}

ky_obj_t ky_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return ky_str_new_of_type_trusted(&ky_type_str, (const uint8_t *)data, len);
}

// The number of heap blocks an allocation of n bytes takes.
static inline size_t heap_blocks(size_t n) {
    // Rounds up: if a block had 16 bytes, n = 17 would give (17 + 15) / 16 = 2.
    return (n + KY_GC_BYTES_PER_BLOCK - 1) / KY_GC_BYTES_PER_BLOCK;
}

// Resets the fields without releasing the buffer. It is used when a string has taken the buffer
// over, when the buffer belongs to someone else, or after vstr_clear, so that the vstr keeps no
// stale pointer.
static void vstr_forget(vstr_t *vstr) {
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

ky_obj_t ky_obj_new_str_type_from_vstr(const ky_obj_type_t *type, vstr_t *vstr) {
    // A new str keeps the hash its search computed, or none (0) when the
    // search could do without: it is then computed when first asked for.
    size_t hash;
    if (type == &ky_type_str) {
        qstr q = qstr_find_strn_maybe_hashed(vstr->buf, vstr->len, &hash);
        if (q != KY_QSTR_NULL) {
            vstr_clear(vstr);
            vstr_forget(vstr);
            return ky_obj_new_qstr(q);
        }
    } else {
        if (vstr->len == 0 && type == &ky_type_bytes) {
            vstr_clear(vstr);
            vstr_forget(vstr);
            return ky_const_empty_bytes;
        }
        hash = creation_hash((const uint8_t *)vstr->buf, vstr->len);
    }
    if (vstr->fixed_buf) {
        // A caller-owned buffer cannot be taken over: copy it.
        ky_obj_t o = ky_str_new_of_type_trusted(type, (const uint8_t *)vstr->buf, vstr->len);
        vstr_forget(vstr);
        return o;
    }
    ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, type == &ky_type_str ? &ky_type_str : &ky_type_bytes);
    uint8_t *data = (uint8_t *)vstr->buf;
    // Trimming only gives memory back when it frees whole heap blocks: a
    // buffer already of the right number of blocks is kept as it is.
    if (heap_blocks(vstr->alloc) != heap_blocks(vstr->len + 1)) {
        data = (uint8_t *)m_renew(char, vstr->buf, vstr->alloc, vstr->len + 1);
    }
    data[vstr->len] = 0;
    o->len = vstr->len;
    o->data = data;
    o->hash = hash;
    vstr_forget(vstr);
    if (type != &ky_type_str && type != &ky_type_bytes) {
        return new_bytearray_from_bytes(ky_obj_from_ptr(o));
    }
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_str_note_char_count(ky_obj_t o, size_t n_chars) {
    if (!ky_obj_is_qstr(o)) {
        ky_obj_str_t *str = ky_obj_to_ptr<ky_obj_str_t>(o);
        str->hash = ky_str_hash_word(ky_obj_str_stored_hash(str), n_chars);
    }
    return o;
}

ky_obj_t ky_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        // The vstr is cleared before raising because control does not come back to the caller, who
        // could otherwise have done it.
        vstr_clear(vstr);
        vstr_forget(vstr);
        raise_unicode_error();
    }
    return ky_obj_new_str_type_from_vstr(&ky_type_str, vstr);
}

// For text the caller knows to be valid UTF-8: it goes straight to the conversion and saves the
// scan that ky_obj_new_str_from_vstr makes.
ky_obj_t ky_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return ky_obj_new_str_type_from_vstr(&ky_type_str, vstr);
}

ky_obj_t ky_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return ky_obj_new_str_type_from_vstr(&ky_type_bytes, vstr);
}

// A length of zero returns the shared empty object before data is looked at, so data may be null
// in that case.
ky_obj_t ky_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return ky_const_empty_bytes;
    }
    return ky_obj_new_str_copy(&ky_type_bytes, data, len);
}

ky_obj_t ky_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return ky_const_empty_bytes;
    }
    ky_obj_str_t *s = ky_str_alloc(&ky_type_bytes, len, 0);
    memset((void *)s->data, 0, len);
    s->hash = creation_hash(s->data, len);
    return ky_obj_from_ptr(s);
}

// Only the str branch checks for UTF-8, since any sequence of bytes is valid content for the
// binary kinds.
ky_obj_t ky_obj_new_str_of_type(const ky_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ky_type_str) {
        return ky_obj_new_str((const char *)data, len);
    }
    return ky_str_new_of_type_trusted(type, data, len);
}

const char *ky_obj_str_get_data(ky_obj_t self_in, size_t *len) {
    if (ky_obj_is_qstr(self_in)) {
        return (const char *)qstr_data_in_chain(ky_obj_qstr_value(self_in), len, KY_STATE_VM(last_pool));
    }
    // The two types themselves are told at once; a type of another kind
    // that uses the string layout is recognised by its operator slot.
    if (!is_heap_str_or_bytes(self_in) && !ky_obj_is_str_or_bytes(self_in)) {
        ky_raise_bad_implicit_conversion(self_in);
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    *len = self->len;
    return (const char *)self->data;
}

// The length is dropped, so text with a zero byte inside looks shorter to a caller that stops at
// the terminator.
const char *ky_obj_str_get_str(ky_obj_t self_in) {
    size_t len;
    return ky_obj_str_get_data(self_in, &len);
}

// The length of the leading whole groups of eight bytes at s that are all
// ASCII (each group tested at once).
static inline size_t ascii_groups_len(const uint8_t *s, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t w0, w1;
        // memcpy reads the words without requiring s to be aligned. A top bit set in any of the
        // eight bytes survives the OR below and ends the loop.
        memcpy(&w0, s + i, 4);
        memcpy(&w1, s + i + 4, 4);
        if (((w0 | w1) & 0x80808080u) != 0) {
            break;
        }
    }
    return i;
}

// Whether the n bytes at s are all ASCII.
static bool is_ascii(const uint8_t *s, size_t n) {
    size_t i = ascii_groups_len(s, n);
    // Eight or more bytes left over mean that a group was refused, so a non-ASCII byte exists.
    // Otherwise at most seven bytes remain to be tested.
    if (i + 8 <= n) {
        return false;
    }
    uint8_t acc = 0;
    for (; i < n; ++i) {
        acc |= s[i];
    }
    return (acc & 0x80) == 0;
}

// The number of characters in UTF-8 text: the bytes that are not
// continuation bytes (10xxxxxx). Most text is ASCII, where the count is the
// length: runs of eight ASCII bytes are passed over with one test, and only
// the rest is counted, four bytes at a time.
static size_t str_char_count(const uint8_t *s, size_t len) {
    size_t i = ascii_groups_len(s, len);
    size_t cont = 0;
    // Shifting left by one puts bit 6 of each byte under its bit 7, so a byte is marked when bit 7
    // is set and bit 6 is clear. For the bytes 61 C3 A9 62 only A9 is marked: cont grows by 1 and
    // a length of 4 gives 3 characters. At most four ones are summed, so the top byte cannot
    // overflow.
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, s + i, 4);
        // Bit 7 of each byte set where the byte is 10xxxxxx.
        uint32_t m = w & ~(w << 1) & 0x80808080u;
        // One per marked byte, summed into the top byte.
        cont += (size_t)(((m >> 7) * 0x01010101u) >> 24);
    }
    for (; i < len; ++i) {
        cont += (s[i] & 0xC0) == 0x80;
    }
    return len - cont;
}

// Texts up to this long are not worth keeping the character count of.
static constexpr size_t SHORT_COUNT_MAX = 32;

size_t ky_str_char_count(ky_obj_t self_in, const uint8_t *data, size_t len) {
    if (ky_obj_is_qstr(self_in)) {
        return str_char_count(data, len);
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    if (self->hash & KY_STR_CHARS_KNOWN) {
        return self->hash >> KY_STR_CHARS_SHIFT;
    }
    size_t n = str_char_count(data, len);
    // Kept for the next time, in strings that live in the heap (read-only
    // string objects cannot be written). Short text is counted again
    // instead, as quickly as the count is kept.
    if (len > SHORT_COUNT_MAX && gc_ptr_on_heap(self)) {
        const_cast<ky_obj_str_t *>(self)->hash = ky_str_hash_word(ky_obj_str_stored_hash(self), n);
    }
    return n;
}

size_t ky_str_cheap_char_count(ky_obj_t self_in) {
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self_in, &len);
    if (len <= QSTR_MAX_LEN || ky_obj_is_qstr(self_in) ||
        (ky_obj_to_ptr<const ky_obj_str_t>(self_in)->hash & KY_STR_CHARS_KNOWN)) {
        return ky_str_char_count(self_in, data, len);
    }
    return KY_STR_CHARS_UNKNOWN;
}

bool ky_str_known_ascii(ky_obj_t self_in) {
    if (ky_obj_is_qstr(self_in)) {
        return false;
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    return (self->hash & KY_STR_CHARS_KNOWN) && (self->hash >> KY_STR_CHARS_SHIFT) == self->len;
}

ky_obj_t ky_str_mark_ascii(ky_obj_t o) {
    if (ky_obj_is_qstr(o)) {
        return o;
    }
    return ky_str_note_char_count(o, ky_obj_to_ptr<const ky_obj_str_t>(o)->len);
}

size_t ky_obj_str_get_len(ky_obj_t self_in) {
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self_in, &len);
    if (ky_obj_is_str(self_in)) {
        return ky_str_char_count(self_in, data, len);
    }
    return len;
}

size_t ky_obj_str_get_hash(ky_obj_t self_in) {
    if (ky_obj_is_qstr(self_in)) {
        return qstr_hash(ky_obj_qstr_value(self_in));
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    size_t hash = ky_obj_str_stored_hash(self);
    if (hash != 0) {
        return hash;
    }
    hash = qstr_compute_hash(self->data, self->len);
    // Kept for the next time, in strings that live in the heap (read-only
    // string objects are made with their hash).
    if (gc_ptr_on_heap(self)) {
        const_cast<ky_obj_str_t *>(self)->hash |= hash;
    }
    return hash;
}

// An interned string returns at once and other str text goes through the pool. A bytes object
// raises TypeError, even if the same text is interned.
qstr ky_obj_str_get_qstr(ky_obj_t self_in) {
    if (ky_obj_is_qstr(self_in)) {
        return ky_obj_qstr_value(self_in);
    }
    if (!ky_obj_is_str(self_in)) {
        ky_raise_bad_implicit_conversion(self_in);
    }
    size_t len;
    const char *s = ky_obj_str_get_data(self_in, &len);
    return qstr_from_strn(s, len);
}

// The hash a string already knows: always for interned strings, for heap
// strings once computed; 0 otherwise.
static size_t known_hash(ky_obj_t s) {
    if (ky_obj_is_qstr(s)) {
        return qstr_hash(ky_obj_qstr_value(s));
    }
    return ky_obj_str_stored_hash(ky_obj_to_ptr<const ky_obj_str_t>(s));
}

bool ky_obj_str_equal(ky_obj_t s1, ky_obj_t s2) {
    // An interned text exists once, so comparing the two values settles the matter either way. If
    // only one side is interned, equal text may still be held in two places and the content must
    // be compared.
    if (ky_obj_is_qstr(s1) && ky_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = known_hash(s1);
    size_t h2 = known_hash(s2);
    // Different hashes prove different texts, while equal ones prove nothing. An unknown hash must
    // not count as a difference, hence the tests against 0.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = ky_obj_str_get_data(s1, &l1);
    const char *d2 = ky_obj_str_get_data(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------------------
// Printing

namespace {

// Writes text to a printer, batching the bytes that need no escape.
struct escaper_t {
    const ky_print_t *print;
    // run and run_end bound the bytes accepted but not yet printed, and both are null when nothing
    // is waiting. They point into the source text, which must stay in place until the flush.
    const uint8_t *run = nullptr;
    const uint8_t *run_end = nullptr;

    // Extends the pending run if the new bytes follow it directly, else prints it and starts
    // another. For ab, a newline and cd, the text between the quotes takes three printer calls:
    // ab, the escape, cd.
    void keep(const uint8_t *from, const uint8_t *to) {
        if (run_end != from) {
            flush();
            run = from;
        }
        run_end = to;
    }
    void flush() {
        if (run != nullptr && run_end > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(run_end - run));
        }
        run = run_end = nullptr;
    }
    // Pending bytes go out first to keep the output in order. The closing quote also comes through
    // here, so the printing functions need no final flush of their own.
    void text(const char *s, size_t n) {
        flush();
        print->print_strn(print->data, s, n);
    }
    void hex(char kind, uint32_t value, int digits) {
        char buf[10] = {'\\', kind};
        for (int i = 0; i < digits; i++) {
            buf[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xf];
        }
        text(buf, (size_t)(2 + digits));
    }
};

}  // namespace

// Writes the text in quotes with escapes, in the form repr uses. A str is walked one UTF-8
// character at a time and must be valid, while bytes are walked one byte at a time. Both then pass
// through the same chain of tests on c, where the order of the branches matters.
void ky_str_print_quoted(const ky_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // Single quotes unless the text holds a single quote and no double quote.
    char quote = '\'';
    // So it's is put in double quotes, while text holding both kinds keeps single quotes and has
    // the inner single ones escaped.
    if (memchr(data, '\'', len) != nullptr && memchr(data, '"', len) == nullptr) {
        quote = '"';
    }
    escaper_t out{print};
    out.text(&quote, 1);
    const uint8_t *end = data + len;
    for (const uint8_t *s = data; s < end;) {
        unichar c;
        const uint8_t *next;
        if (is_bytes) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s, end);
            next = utf8_next_char(s, end);
        }
        if (c == (unichar)quote || c == '\\') {
            char esc[2] = {'\\', (char)c};
            out.text(esc, 2);
        } else if (c >= 0x20 && c <= 0x7e) {
            out.keep(s, next);
        } else if (c == '\n') {
            out.text("\\n", 2);
        } else if (c == '\r') {
            out.text("\\r", 2);
        } else if (c == '\t') {
            out.text("\\t", 2);
        } else if (is_bytes || c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
            // In a bytes object each byte from 0x7f up ends here, so the branches below see only
            // str characters. The str ranges listed stay below 0x100, which two digits can hold.
            out.hex('x', c, 2);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            out.hex('u', c, 4);
        } else if (c == 0x1ffff) {
            out.hex('U', c, 8);
        } else {
            out.keep(s, next);
        }
        s = next;
    }
    out.text(&quote, 1);
}

// Works on bytes without decoding: those of a multi-byte character are 0x80 or above, so they pass
// the 0x20 test and are kept unchanged.
void ky_str_print_json(const ky_print_t *print, const uint8_t *data, size_t len) {
    escaper_t out{print};
    out.text("\"", 1);
    for (const uint8_t *s = data, *end = data + len; s < end; ++s) {
        uint8_t b = *s;
        if (b == '"' || b == '\\') {
            char esc[2] = {'\\', (char)b};
            out.text(esc, 2);
        } else if (b >= 0x20) {
            out.keep(s, s + 1);
        } else if (b == '\n') {
            out.text("\\n", 2);
        } else if (b == '\r') {
            out.text("\\r", 2);
        } else if (b == '\t') {
            out.text("\\t", 2);
        } else {
            out.hex('u', b, 4);
        }
    }
    out.text("\"", 1);
}

static void str_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self_in, &len);
    bool is_bytes = !ky_obj_is_str(self_in);
    // The flag is removed first so that the comparisons below see the plain kind.
    kind &= (ky_print_kind_t)~PRINT_EXC_SUBCLASS;
    // A str is written as it is for both the raw and the str kind, bytes only for the raw one.
    // Printing bytes as str therefore gives the quoted form with a leading b.
    if (kind == PRINT_RAW || (kind == PRINT_STR && !is_bytes)) {
        if (len != 0) {
            print->print_strn(print->data, (const char *)data, len);
        }
    } else if (kind == PRINT_JSON) {
        ky_str_print_json(print, data, len);
    } else {
        if (is_bytes) {
            print->print_strn(print->data, "b", 1);
        }
        ky_str_print_quoted(print, data, len, is_bytes);
    }
}

// ---------------------------------------------------------------------------
// Operators

static ky_obj_t str_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self_in, &len);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(len != 0);
        case KY_UNARY_OP_LEN: {
            if (ky_obj_is_qstr(self_in)) {
                return ky_obj_new_small_int((ky_int_t)str_char_count(data, len));
            }
            const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
            if (self->base.type != &ky_type_str) {
                return ky_obj_new_small_int((ky_int_t)len);
            }
            if (self->hash & KY_STR_CHARS_KNOWN) {
                return ky_obj_new_small_int((ky_int_t)(self->hash >> KY_STR_CHARS_SHIFT));
            }
            return ky_obj_new_small_int((ky_int_t)ky_str_char_count(self_in, data, len));
        }
        case KY_UNARY_OP_HASH:
            return ky_obj_new_small_int((ky_int_t)ky_obj_str_get_hash(self_in));
        default:
            return KY_OBJ_NULL;
    }
}

// Returns the first match for a positive direction and the last one otherwise, or null if there is
// none. For needle ab in abcab, last is 3: the forward search ends at offset 0 and the backward
// one at offset 3.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    size_t last = hlen - nlen;
    if (nlen == 0) {
        // The empty needle is found at the first position looked at.
        return direction > 0 ? haystack : haystack + last;
    }
    // Candidates are the positions holding the needle's first byte; only
    // those are compared in full.
    uint8_t first = needle[0];
    if (direction > 0) {
        const uint8_t *p = haystack;
        const uint8_t *end = haystack + last + 1;
        while (p < end) {
            p = (const uint8_t *)memchr(p, first, (size_t)(end - p));
            if (p == nullptr) {
                return nullptr;
            }
            // The first byte is known to match. p is at most haystack + last, so the other nlen -
            // 1 bytes lie inside the haystack.
            if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            ++p;
        }
    } else {
        // The index is unsigned, so it is compared before it is decremented: position 0 is still
        // tried and the loop then ends.
        for (size_t i = last + 1; i-- > 0;) {
            if (haystack[i] == first && memcmp(haystack + i + 1, needle + 1, nlen - 1) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// The repetition count of s * n: ints and bools only.
static bool get_repeat_count(ky_obj_t o, ky_int_t *n) {
    o = ky_obj_int_unwrap_subclass(o);
    if (ky_obj_is_small_int(o) || o == ky_const_false || o == ky_const_true || ky_obj_is_type(o, &ky_type_int)) {
        *n = ky_obj_get_int(o);
        return true;
    }
    return false;
}

static ky_obj_t str_repeat(const ky_obj_type_t *type, const uint8_t *data, size_t len, ky_int_t n) {
    if (n <= 0 || len == 0) {
        return ky_str_empty_of_type(type);
    }
    size_t total;
    if (__builtin_mul_overflow(len, (size_t)n, &total) || total == SIZE_MAX) {
        ky_raise_OverflowError_varg(KY_ERROR_TEXT("small int overflow"));
    }
    str_builder_t b;
    ky_str_builder_init(&b, type, total);
    for (ky_int_t i = 0; i < n; i++) {
        memcpy(b.buf + (size_t)i * len, data, len);
    }
    return ky_str_builder_finish(&b);
}

// Concatenations up to this many bytes are put together on the stack.
static constexpr size_t SHORT_CONCAT_MAX = 48;

// lhs + rhs for two str whose sum is short. Such sums are often interned
// text (building a word a character at a time), found without taking any
// memory; otherwise the new string gets exactly the memory it needs.
static ky_obj_t str_concat_short(const uint8_t *lhs_data, size_t lhs_len, const uint8_t *rhs_data, size_t rhs_len) {
    // The two copies below have no bounds check of their own; ky_obj_str_binary_op compares the
    // sum with SHORT_CONCAT_MAX before it calls.
    uint8_t text[SHORT_CONCAT_MAX];
    memcpy(text, lhs_data, lhs_len);
    memcpy(text + lhs_len, rhs_data, rhs_len);
    size_t len = lhs_len + rhs_len;
    size_t hash;
    qstr q = qstr_find_strn_maybe_hashed((const char *)text, len, &hash);
    if (q != KY_QSTR_NULL) {
        return ky_obj_new_qstr(q);
    }
    // Data first, then the object, as for a string built in a vstr.
    uint8_t *data = (uint8_t *)m_malloc_without_collect(len + 1);
    memcpy(data, text, len);
    data[len] = 0;
    ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, &ky_type_str);
    o->len = len;
    o->data = data;
    o->hash = hash;
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_str_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    const ky_obj_type_t *lhs_type = ky_obj_get_type(lhs_in);
    size_t lhs_len;
    const uint8_t *lhs_data = (const uint8_t *)ky_obj_str_get_data(lhs_in, &lhs_len);

    switch (op) {
        case KY_BINARY_OP_MODULO:
        case KY_BINARY_OP_INPLACE_MODULO:
            return ky_obj_str_modulo_format(lhs_in, rhs_in);
        case KY_BINARY_OP_MULTIPLY:
        case KY_BINARY_OP_INPLACE_MULTIPLY:
        case KY_BINARY_OP_REVERSE_MULTIPLY: {
            ky_int_t n;
            if (!get_repeat_count(rhs_in, &n)) {
                return KY_OBJ_NULL;
            }
            return str_repeat(lhs_type, lhs_data, lhs_len, n);
        }
        default:
            break;
    }

    // Every other operator needs a right operand of the same kind: a str for
    // a str, any buffer but a str for a bytes.
    size_t rhs_len;
    const uint8_t *rhs_data;
    if (lhs_type == &ky_type_str) {
        if (!ky_obj_is_str(rhs_in)) {
            if (op == KY_BINARY_OP_CONTAINS) {
                ky_raise_bad_implicit_conversion(rhs_in);
            }
            return op == KY_BINARY_OP_EQUAL ? ky_const_false : KY_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)ky_obj_str_get_data(rhs_in, &rhs_len);
    } else {
        ky_buffer_info_t bufinfo;
        if (ky_obj_is_str(rhs_in) || !ky_get_buffer(rhs_in, &bufinfo, KY_BUFFER_READ)) {
            if (op == KY_BINARY_OP_CONTAINS && ky_obj_is_str(rhs_in)) {
                ky_raise_bad_implicit_conversion(rhs_in);
            }
            return op == KY_BINARY_OP_EQUAL ? ky_const_false : KY_OBJ_NULL;
        }
        rhs_data = bufinfo.buf != nullptr ? (const uint8_t *)bufinfo.buf : (const uint8_t *)"";
        rhs_len = bufinfo.len;
    }

    switch (op) {
        case KY_BINARY_OP_ADD:
        case KY_BINARY_OP_INPLACE_ADD: {
            if (lhs_len == 0 && ky_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            size_t total;
            if (__builtin_add_overflow(lhs_len, rhs_len, &total) || total == SIZE_MAX) {
                m_malloc_fail(SIZE_MAX);
            }
            if (lhs_type == &ky_type_str && total <= SHORT_CONCAT_MAX) {
                return str_concat_short(lhs_data, lhs_len, rhs_data, rhs_len);
            }
            // The sum of two str whose character counts are known has its
            // count known too.
            size_t n_chars = KY_STR_CHARS_UNKNOWN;
            if (lhs_type == &ky_type_str) {
                size_t l = ky_str_cheap_char_count(lhs_in);
                size_t r = l == KY_STR_CHARS_UNKNOWN ? l : ky_str_cheap_char_count(rhs_in);
                if (r != KY_STR_CHARS_UNKNOWN) {
                    n_chars = l + r;
                }
            }
            str_builder_t b;
            ky_str_builder_init(&b, lhs_type, total);
            memcpy(b.buf, lhs_data, lhs_len);
            memcpy(b.buf + lhs_len, rhs_data, rhs_len);
            return ky_str_builder_finish(&b, n_chars);
        }
        case KY_BINARY_OP_CONTAINS:
            return ky_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case KY_BINARY_OP_EQUAL:
            if (lhs_type == &ky_type_str) {
                return ky_obj_new_bool(ky_obj_str_equal(lhs_in, rhs_in));
            }
            return ky_obj_new_bool(lhs_len == rhs_len && memcmp(lhs_data, rhs_data, lhs_len) == 0);
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_LESS_EQUAL:
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_MORE_EQUAL: {
            // Byte order; for UTF-8 this is also code-point order.
            size_t n = lhs_len < rhs_len ? lhs_len : rhs_len;
            int c = memcmp(lhs_data, rhs_data, n);
            if (c == 0) {
                c = lhs_len < rhs_len ? -1 : lhs_len > rhs_len ? 1 : 0;
            }
            switch (op) {
                case KY_BINARY_OP_LESS: return ky_obj_new_bool(c < 0);
                case KY_BINARY_OP_LESS_EQUAL: return ky_obj_new_bool(c <= 0);
                case KY_BINARY_OP_MORE: return ky_obj_new_bool(c > 0);
                default: return ky_obj_new_bool(c >= 0);
            }
        }
        default:
            return KY_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Indexing and slicing

// A str index or slice bound: an int (or bool).
static ky_int_t get_str_index(ky_obj_t index) {
    index = ky_obj_int_unwrap_subclass(index);
    if (ky_obj_is_small_int(index) || index == ky_const_false || index == ky_const_true ||
        ky_obj_is_type(index, &ky_type_int)) {
        return ky_obj_get_int(index);
    }
    ky_raise_TypeError_varg(KY_ERROR_TEXT("string indices must be integers, not %s"), ky_obj_get_type_str(index));
}

// The number of lead (not continuation, 10xxxxxx) bytes among the four
// bytes of w.
static inline size_t lead_bytes(uint32_t w) {
    uint32_t cont = w & ~(w << 1) & 0x80808080u;
    return 4 - (size_t)(((cont >> 7) * 0x01010101u) >> 24);
}

static inline bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The start of the character k characters after the one at s (or end), in
// valid UTF-8: whole groups of four bytes are passed over while they hold no
// more than the characters still to pass, then byte by byte.
static const uint8_t *utf8_skip_forward(const uint8_t *s, const uint8_t *end, size_t k) {
    while (end - s >= 4) {
        uint32_t w;
        memcpy(&w, s, 4);
        size_t c = lead_bytes(w);
        if (c > k) {
            break;
        }
        k -= c;
        s += 4;
    }
    // s may be inside a character already counted: its continuation bytes
    // are passed over, then k more characters.
    for (; s < end; s++) {
        if (!is_continuation(*s)) {
            if (k == 0) {
                break;
            }
            k--;
        }
    }
    return s;
}

// The start of the character k characters before end (k at most the number
// of characters from start to end), in valid UTF-8. A group of four bytes
// is passed over only while fewer characters than still to go start in
// it, so that the last steps, byte by byte, end on a lead byte.
static const uint8_t *utf8_skip_backward(const uint8_t *start, const uint8_t *end, size_t k) {
    const uint8_t *s = end;
    while (s - start >= 4) {
        uint32_t w;
        memcpy(&w, s - 4, 4);
        size_t c = lead_bytes(w);
        if (c >= k) {
            break;
        }
        k -= c;
        s -= 4;
    }
    while (k > 0) {
        --s;
        if (!is_continuation(*s)) {
            k--;
        }
    }
    return s;
}

[[noreturn]] static void raise_str_index_error() {
    ky_raise_IndexError(KY_ERROR_TEXT("string index out of range"));
}

// Up to this many characters from either end, an index of a str whose
// character count is not known yet is found by testing whether the bytes
// passed over are ASCII; further in, the count is worked out once (and
// kept by a heap string), so that ASCII strings are then indexed at once.
static constexpr size_t SHORT_REACH = 64;

// The pointer to character i of a str of n characters (known, or found by
// ky_str_char_count).
static const uint8_t *str_char_ptr(const uint8_t *data, size_t len, size_t n, ky_int_t i, bool is_slice) {
    size_t pos;
    if (i < 0) {
        size_t back = (size_t)0 - (size_t)i;
        if (back > n) {
            if (!is_slice) {
                raise_str_index_error();
            }
            back = n;
        }
        pos = n - back;
    } else {
        pos = (size_t)i;
        if (pos >= n) {
            if (!is_slice) {
                raise_str_index_error();
            }
            pos = n;
        }
    }
    if (n == len) {
        // All ASCII: a character is a byte.
        return data + pos;
    }
    // Stepping from the nearer end.
    if (pos <= n / 2) {
        return utf8_skip_forward(data, data + len, pos);
    }
    return utf8_skip_backward(data, data + len, n - pos);
}

const uint8_t *str_index_to_ptr(ky_obj_t self_in, const ky_obj_type_t *type, const uint8_t *self_data,
                                size_t self_len, ky_obj_t index, bool is_slice) {
    if (type != &ky_type_str) {
        return self_data + ky_get_index(type, self_len, index, is_slice);
    }
    ky_int_t i = get_str_index(index);
    if (ky_str_known_ascii(self_in)) {
        return str_char_ptr(self_data, self_len, self_len, i, is_slice);
    }
    // Where the few characters to step over are all ASCII, one character
    // is one byte and the pointer is found without stepping.
    size_t steps = i < 0 ? (size_t)0 - (size_t)i : (size_t)i;
    if (steps <= SHORT_REACH) {
        size_t reach = steps < self_len ? steps : self_len;
        if (i >= 0 && is_ascii(self_data, reach)) {
            if (!is_slice && steps >= self_len) {
                raise_str_index_error();
            }
            return self_data + reach;
        }
        if (i < 0 && is_ascii(self_data + self_len - reach, reach)) {
            if (steps > self_len && !is_slice) {
                raise_str_index_error();
            }
            return self_data + self_len - reach;
        }
    }
    return str_char_ptr(self_data, self_len, ky_str_char_count(self_in, self_data, self_len), i, is_slice);
}

[[noreturn]] static void raise_step_not_one() {
    ky_raise_NotImplementedError(KY_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

static ky_obj_t str_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    if (value != KY_OBJ_SENTINEL) {
        // Strings are immutable: no store, no delete.
        return KY_OBJ_NULL;
    }
    const ky_obj_type_t *type = ky_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self_in, &len);
    if (ky_obj_is_type(index, &ky_type_slice)) {
        const ky_obj_slice_t *slice = ky_obj_to_ptr<const ky_obj_slice_t>(index);
        if (type == &ky_type_str) {
            if (slice->step != ky_const_none && get_str_index(slice->step) != 1) {
                raise_step_not_one();
            }
            const uint8_t *start = data;
            const uint8_t *stop = data + len;
            if (slice->start != ky_const_none) {
                start = str_index_to_ptr(self_in, type, data, len, slice->start, true);
            }
            if (slice->stop != ky_const_none) {
                stop = str_index_to_ptr(self_in, type, data, len, slice->stop, true);
            }
            if (stop <= start) {
                return ky_obj_new_qstr(KY_QSTR_);
            }
            ky_obj_t sub = ky_str_new_of_type_trusted(type, start, (size_t)(stop - start));
            // A piece of ASCII text is ASCII text.
            return ky_str_known_ascii(self_in) ? ky_str_mark_ascii(sub) : sub;
        }
        ky_bound_slice_t bound;
        if (!ky_seq_get_fast_slice_indexes(len, index, &bound)) {
            raise_step_not_one();
        }
        return ky_str_new_of_type_trusted(type, data + bound.start, (size_t)(bound.stop - bound.start));
    }
    if (type == &ky_type_str) {
        const uint8_t *s = str_index_to_ptr(self_in, type, data, len, index, false);
        const uint8_t *next = *s < 0x80 ? s + 1 : utf8_next_char(s, data + len);
        return ky_obj_new_str_via_qstr((const char *)s, (size_t)(next - s));
    }
    size_t i = ky_get_index(type, len, index, false);
    return ky_obj_new_small_int(data[i]);
}

// ---------------------------------------------------------------------------
// Iteration: str yields interned one-character strings, bytes yields ints.

namespace {

// State for both iterators, which differ only in their next function. It holds the object rather
// than a data pointer, and the data is looked up again at each step.
struct str_it_t {
    ky_obj_base_t base;
    ky_obj_t str;
    size_t cur;  // byte offset of the next character
};
// str_getiter builds the record inside a buffer of this type, so it has to fit.
static_assert(sizeof(str_it_t) <= sizeof(ky_obj_iter_buf_t));

ky_obj_t str_it_iternext(ky_obj_t self_in) {
    str_it_t *self = ky_obj_to_ptr<str_it_t>(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self->str, &len);
    if (self->cur >= len) {
        return KY_OBJ_NULL;
    }
    const uint8_t *s = data + self->cur;
    // An ASCII character is one byte.
    const uint8_t *next = *s < 0x80 ? s + 1 : utf8_next_char(s, data + len);
    self->cur = (size_t)(next - data);
    return ky_obj_new_str_via_qstr((const char *)s, (size_t)(next - s));
}

ky_obj_t bytes_it_iternext(ky_obj_t self_in) {
    str_it_t *self = ky_obj_to_ptr<str_it_t>(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(self->str, &len);
    if (self->cur >= len) {
        return KY_OBJ_NULL;
    }
    return ky_obj_new_small_int(data[self->cur++]);
}

}  // namespace

KY_DEFINE_CONST_OBJ_TYPE(ky_type_str_iterator, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(str_it_iternext));
KY_DEFINE_CONST_OBJ_TYPE(ky_type_bytes_iterator, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(bytes_it_iternext));

// Sets the iterator up inside iter_buf without allocating. The returned object is that buffer, so
// it lasts no longer than the buffer does.
static ky_obj_t str_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    str_it_t *it = reinterpret_cast<str_it_t *>(iter_buf);
    it->base.type = ky_obj_is_str(self_in) ? &ky_type_str_iterator : &ky_type_bytes_iterator;
    it->str = self_in;
    it->cur = 0;
    return ky_obj_from_ptr(it);
}

// Read-only buffer access to the bytes.
static int str_get_buffer(ky_obj_t self_in, ky_buffer_info_t *bufinfo, ky_uint_t flags) {
    // A nonzero result refuses the request. Write access would let a caller change bytes whose
    // hash is already stored or which another string shares.
    if (flags & KY_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)ky_obj_str_get_data(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------------------
// str(...) and bytes(...)

ky_obj_t ky_obj_str_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ky_arg_error_unimpl_kw();
    }
    ky_arg_check_num_sig(n_args, 0, KY_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return ky_obj_new_qstr(KY_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        ky_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ky_obj_print_helper(&print, args[0], PRINT_STR);
        return ky_obj_new_str_from_vstr(&vstr);
    }
    // str(b, encoding[, errors]): the encoding is taken to be UTF-8.
    if (ky_obj_is_type(args[0], &ky_type_bytes)) {
        const ky_obj_str_t *b = ky_obj_to_ptr<const ky_obj_str_t>(args[0]);
        if (!utf8_check(b->data, b->len)) {
            raise_unicode_error();
        }
        size_t hash;
        qstr q = qstr_find_strn_maybe_hashed((const char *)b->data, b->len, &hash);
        if (q != KY_QSTR_NULL) {
            return ky_obj_new_qstr(q);
        }
        // Both are immutable, so the new str shares the bytes' data, and
        // the hash if either has it.
        ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, &ky_type_str);
        o->hash = ky_obj_str_stored_hash(b) != 0 ? ky_obj_str_stored_hash(b) : hash;
        o->len = b->len;
        o->data = b->data;
        return ky_obj_from_ptr(o);
    }
    ky_buffer_info_t bufinfo;
    ky_get_buffer(args[0], &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    return ky_obj_new_str(bufinfo.buf != nullptr ? (const char *)bufinfo.buf : "", bufinfo.len);
}

ky_obj_t ky_obj_bytes_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ky_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return ky_const_empty_bytes;
    }
    if (ky_obj_is_str(args[0])) {
        // bytes(s, encoding[, errors]): the UTF-8 text itself, shared.
        if (n_args < 2 || n_args > 3) {
            ky_raise_TypeError(KY_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = (const uint8_t *)ky_obj_str_get_data(args[0], &len);
        if (len == 0) {
            return ky_const_empty_bytes;
        }
        ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, &ky_type_bytes);
        o->hash = known_hash(args[0]);
        o->len = len;
        o->data = data;
        return ky_obj_from_ptr(o);
    }
    if (n_args != 1) {
        ky_raise_TypeError(KY_ERROR_TEXT("wrong number of arguments"));
    }
    // bytes(n) for an int n, a bool or a subclass of int: n zero bytes.
    ky_obj_t arg = args[0];
    if (arg == ky_const_false || arg == ky_const_true) {
        arg = ky_obj_new_small_int(arg == ky_const_true);
    } else {
        arg = ky_obj_int_unwrap_subclass(arg);
    }
    if (ky_obj_is_small_int(arg)) {
        ky_int_t n = ky_obj_small_int_value(arg);
        if (n < 0) {
            ky_raise_ValueError(nullptr);
        }
        return ky_obj_new_bytes_of_zeros((size_t)n);
    }
    ky_obj_t dest[2];
    ky_load_method_maybe(arg, KY_QSTR___bytes__, dest);
    if (dest[0] != KY_OBJ_NULL) {
        return ky_call_method_n_kw(0, 0, dest);
    }
    ky_buffer_info_t bufinfo;
    if (ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ)) {
        return ky_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    // Any other iterable of ints 0..255.
    size_t hint = 16;
    ky_obj_t len_in = ky_obj_len_maybe(arg);
    if (len_in != KY_OBJ_NULL && ky_obj_is_small_int(len_in) && ky_obj_small_int_value(len_in) > 0) {
        hint = (size_t)ky_obj_small_int_value(len_in);
    }
    vstr_t vstr;
    vstr_init(&vstr, hint);
    auto add = [&vstr](ky_obj_t item) {
        ky_int_t v;
        if (!get_repeat_count(item, &v) || v < 0 || v > 255) {
            ky_raise_ValueError(KY_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    };
    if (ky_obj_is_type(arg, &ky_type_list) || ky_obj_is_type(arg, &ky_type_tuple)) {
        // Their items directly.
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(arg, &n, &items);
        for (size_t i = 0; i < n; i++) {
            add(items[i]);
        }
    } else {
        ky_obj_t iter = ky_getiter(arg, nullptr);
        for (ky_obj_t item; (item = ky_iternext(iter)) != KY_OBJ_NULL;) {
            add(item);
        }
    }
    return ky_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// The types

KY_DEFINE_CONST_OBJ_TYPE(ky_type_str, KY_QSTR_str, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(make_new, ky_obj_str_make_new), KY_SLOT(print, str_print), KY_SLOT(unary_op, str_unary_op),
    KY_SLOT(binary_op, ky_obj_str_binary_op), KY_SLOT(subscr, str_subscr), KY_SLOT_GETITER(str_getiter),
    KY_SLOT(buffer, str_get_buffer), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_str_locals_dict)));

// Apart from the constructor and the method table, bytes uses the same functions as str. They tell
// the two apart at run time, so a change to one of them affects both types.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_bytes, KY_QSTR_bytes, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, ky_obj_bytes_make_new), KY_SLOT(print, str_print), KY_SLOT(unary_op, str_unary_op),
    KY_SLOT(binary_op, ky_obj_str_binary_op), KY_SLOT(subscr, str_subscr), KY_SLOT_GETITER(str_getiter),
    KY_SLOT(buffer, str_get_buffer), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_bytes_locals_dict)));
