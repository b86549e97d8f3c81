// bytearray, array.array and memoryview.
//
// Storage rules: a bytearray or array holds len elements followed by free
// spare slots. Growth that is usually repeated (append, extend, +=) gives a
// full object room for half its length again (at least 8 slots for append,
// at least what extend needs): in place as far as the free heap blocks
// after the storage reach, else in a new block. A buffer built up piece by
// piece is so moved only a logarithmic number of times; moving it at every
// few elements would leave the heap strewn with its old copies and a large
// buffer could no longer find room. The other bulk growth (a growing slice
// assignment, *=) makes exactly the room needed; shrinking never gives
// storage back. A memoryview points at the start of the viewed storage
// block and keeps its own first element in free.
//
// Storage that is replaced by a larger block is never freed here: a
// memoryview may still point at it, and the collector reclaims it once no
// view does. So a view of a bytearray that has since grown keeps reading the
// old contents instead of memory handed out again.
#include "py/objarray.h"

#include <string.h>

#include "py/gc.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objstrformat.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

constexpr size_t APPEND_GROWTH = 8;

inline ky_obj_array_t *as_array(ky_obj_t o) { return ky_obj_to_ptr<ky_obj_array_t>(o); }

inline char elem_code(const ky_obj_array_t *o) { return (char)(o->typecode & KY_ARRAY_TYPECODE_MASK); }

inline size_t elem_size(const ky_obj_array_t *o) { return ky_binary_get_size('@', elem_code(o), nullptr); }

inline bool is_memoryview(const ky_obj_array_t *o) { return o->base.type == &ky_type_memoryview; }

inline bool is_array_like(ky_obj_t o) {
    return ky_obj_is_type(o, &ky_type_bytearray) || ky_obj_is_type(o, &ky_type_array) ||
           ky_obj_is_type(o, &ky_type_memoryview);
}

// Where an object without storage (an empty one) says its data lies: a
// valid address, never written through since the length is 0.
uint8_t no_storage[sizeof(uint64_t)];

// The first element's address (a memoryview starts at its offset); never
// null, so that the data can be handed to the C library.
inline uint8_t *first_elem(const ky_obj_array_t *o) {
    uint8_t *items = (uint8_t *)o->items;
    if (items == nullptr) {
        return no_storage;
    }
    return is_memoryview(o) && o->free != 0 ? items + o->free * elem_size(o) : items;
}

// memcpy/memmove/memset that accept a null pointer when n is 0 (empty
// objects may have no storage).
inline void copy_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n);
    }
}
inline void zero_bytes(void *dest, size_t n) {
    if (n != 0) {
        memset(dest, 0, n);
    }
}

size_t checked_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// A new bytearray or array of n elements with no spare slots; the storage
// is left for the caller to fill.
ky_obj_array_t *array_new(const ky_obj_type_t *type, char typecode, size_t n) {
    size_t bytes = ky_checked_mul_size(n, ky_binary_get_size('@', typecode, nullptr));
    ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    o->items = nullptr;
    if (bytes != 0) {
        // Elements are plain numbers: the collector need not (and, so that
        // bytes that look like an address keep nothing alive, must not)
        // scan the storage.
        o->items = m_malloc_without_collect(bytes);
    }
    return o;
}

// Moves self to a new block for len + extra elements (the old one is left
// to the collector, see the top of this file). False, with self unchanged,
// when there is no room. With `collect` false the heap may grow but does
// not collect first.
bool array_move_to(ky_obj_array_t *self, size_t extra, bool collect) {
    size_t size = elem_size(self);
    size_t new_bytes = ky_checked_mul_size(checked_add(self->len, extra), size);
    bool auto_collect = gc_auto_collect_is_enabled();
    if (!collect) {
        gc_set_auto_collect_enabled(false);
    }
    void *items = m_malloc_maybe_without_collect(new_bytes);
    gc_set_auto_collect_enabled(auto_collect);
    if (items == nullptr) {
        return false;
    }
    copy_bytes(items, self->items, self->len * size);
    self->items = items;
    self->free = extra;
    return true;
}

// Room for len + extra elements where the storage lies, if the heap blocks
// after it are free; with spare slots up to len + most elements as far as
// they reach.
bool array_grow_in_place(ky_obj_array_t *self, size_t extra, size_t most) {
    if (self->items == nullptr || !gc_ptr_on_heap(self->items)) {
        return false;
    }
    size_t size = elem_size(self);
    size_t got = gc_grow_in_place(self->items, ky_checked_mul_size(checked_add(self->len, extra), size),
                                  ky_checked_mul_size(checked_add(self->len, most), size));
    if (got == 0) {
        return false;
    }
    self->free = got / size - self->len;
    return true;
}

// Gives self storage for exactly len + extra elements when its spare slots
// do not hold extra more; the contents are kept. MemoryError leaves self
// unchanged.
void array_reserve(ky_obj_array_t *self, size_t extra) {
    if (self->free >= extra || array_grow_in_place(self, extra, extra) || array_move_to(self, extra, true)) {
        return;
    }
    m_malloc_fail(ky_checked_mul_size(checked_add(self->len, extra), elem_size(self)));
}

// Room for at least extra more elements for growth that is likely to be
// repeated: when the storage must be enlarged it gets half the current
// length in spare slots as well (as much of that as the free blocks after
// it give when it grows in place). When the heap has no room for that
// much, exactly extra more.
void array_reserve_growing(ky_obj_array_t *self, size_t extra) {
    if (self->free >= extra) {
        return;
    }
    size_t more = self->len / 2;
    if (more > KY_ARRAY_FREE_MAX) {
        more = KY_ARRAY_FREE_MAX;
    }
    if (more < extra) {
        more = extra;
    }
    if (array_grow_in_place(self, extra, more) || array_move_to(self, more, true)) {
        return;
    }
    // The attempt above has just collected, which may have freed the
    // blocks after the storage; after that, growing the heap is all that is
    // left to try.
    if (!array_grow_in_place(self, extra, more) && !array_move_to(self, extra, false)) {
        m_malloc_fail(ky_checked_mul_size(checked_add(self->len, extra), elem_size(self)));
    }
}

// After len has dropped by n: the slots join the spare ones (counted up to
// what the field holds; any beyond are simply not reused).
void array_add_free(ky_obj_array_t *self, size_t n) {
    size_t f = self->free + n;
    self->free = f > KY_ARRAY_FREE_MAX || f < n ? KY_ARRAY_FREE_MAX : f;
}

void array_append_one(ky_obj_array_t *self, ky_obj_t item) {
    if (self->free == 0) {
        size_t old = self->len;
        array_reserve_growing(self, APPEND_GROWTH);
        zero_bytes((uint8_t *)self->items + old * elem_size(self), self->free * elem_size(self));
    }
    // Converted before it is counted, so a bad value leaves self as it was.
    ky_binary_set_val_array(elem_code(self), self->items, self->len, item);
    self->len++;
    self->free--;
}

// Appends n bytes of element data (whole elements only).
void array_extend_bytes(ky_obj_array_t *self, const uint8_t *data, size_t nbytes) {
    size_t size = elem_size(self);
    size_t n = nbytes / size;
    array_reserve_growing(self, n);
    copy_bytes((uint8_t *)self->items + self->len * size, data, n * size);
    self->len += n;
    self->free -= n;
}

void array_extend(ky_obj_array_t *self, ky_obj_t arg) {
    ky_buffer_info_t bufinfo;
    if (ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ)) {
        // Extending with itself reads the old storage, which stays intact
        // even when the object moves.
        array_extend_bytes(self, (const uint8_t *)bufinfo.buf, bufinfo.len);
        return;
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(arg, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        array_append_one(self, item);
    }
}

// Fills a new object of type from an initializer: a buffer is copied as raw
// element data when raw_buffer allows it, anything else is iterated.
ky_obj_t array_from_initializer(const ky_obj_type_t *type, char typecode, ky_obj_t init, bool raw_buffer) {
    ky_buffer_info_t bufinfo;
    if (raw_buffer && ky_get_buffer(init, &bufinfo, KY_BUFFER_READ)) {
        size_t size = ky_binary_get_size('@', typecode, nullptr);
        if (bufinfo.len % size != 0) {
            ky_raise_ValueError(KY_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        ky_obj_array_t *o = array_new(type, typecode, bufinfo.len / size);
        copy_bytes(o->items, bufinfo.buf, bufinfo.len);
        return ky_obj_from_ptr(o);
    }
    ky_obj_t len_in = ky_obj_len_maybe(init);
    size_t hint = 0;
    if (len_in != KY_OBJ_NULL && ky_obj_is_small_int(len_in) && ky_obj_small_int_value(len_in) > 0) {
        hint = (size_t)ky_obj_small_int_value(len_in);
    }
    // Storage for the announced length at once; the items actually given
    // decide the length (an iterable may yield more or fewer).
    ky_obj_array_t *o = array_new(type, typecode, hint);
    o->len = 0;
    o->free = hint > KY_ARRAY_FREE_MAX ? KY_ARRAY_FREE_MAX : hint;
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(init, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        array_append_one(o, item);
    }
    return ky_obj_from_ptr(o);
}

// ---- Construction ----

ky_obj_t bytearray_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ky_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return ky_obj_from_ptr(array_new(&ky_type_bytearray, KY_BYTEARRAY_TYPECODE, 0));
    }
    if (ky_obj_is_str(args[0])) {
        // bytearray(s, encoding[, errors]): the UTF-8 bytes of the text.
        if (n_args < 2 || n_args > 3) {
            ky_raise_TypeError(KY_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = ky_obj_str_get_data(args[0], &len);
        return ky_obj_new_bytearray(len, data);
    }
    if (n_args != 1) {
        ky_raise_TypeError(KY_ERROR_TEXT("wrong number of arguments"));
    }
    ky_obj_t arg = args[0];
    if (arg == ky_const_false || arg == ky_const_true) {
        arg = ky_obj_new_small_int(arg == ky_const_true);
    }
    if (ky_obj_is_small_int(arg) || ky_obj_is_type(arg, &ky_type_int)) {
        if (ky_obj_int_sign(arg) < 0) {
            ky_raise_ValueError(nullptr);
        }
        return ky_obj_new_bytearray_of_zeros((size_t)ky_obj_int_get_uint_checked(arg));
    }
    return array_from_initializer(&ky_type_bytearray, KY_BYTEARRAY_TYPECODE, arg, true);
}

// The element code named by an array() or cast() argument: the first
// character of a string, one of the element codes (never the padding code).
char typecode_arg(ky_obj_t arg) {
    size_t len;
    const char *s = ky_obj_str_get_data(ky_arg_validate_type(arg, &ky_type_str, KY_QSTR_typecode), &len);
    char c = len > 0 ? s[0] : 0;
    if (c == 'x' || c == KY_BYTEARRAY_TYPECODE) {
        c = 0;
    }
    ky_binary_get_size('@', c, nullptr);
    return c;
}

ky_obj_t array_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 2, false));
    char c = typecode_arg(args[0]);
    if (n_args == 1) {
        return ky_obj_from_ptr(array_new(&ky_type_array, c, 0));
    }
    ky_obj_t init = args[1];
    bool raw = ky_obj_is_type(init, &ky_type_bytes) || ky_obj_is_type(init, &ky_type_bytearray);
    return array_from_initializer(&ky_type_array, c, init, raw);
}

ky_obj_t memoryview_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    ky_obj_t arg = args[0];
    if (ky_obj_is_type(arg, &ky_type_memoryview)) {
        // A view of a view: the same storage, offset and permissions.
        const ky_obj_array_t *src = as_array(arg);
        ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, &ky_type_memoryview);
        *o = *src;
        return ky_obj_from_ptr(o);
    }
    ky_buffer_info_t bufinfo;
    ky_get_buffer(arg, &bufinfo, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    ky_buffer_info_t wbuf;
    bool writable = ky_get_buffer(arg, &wbuf, KY_BUFFER_WRITE);
    char c = (char)bufinfo.typecode;
    size_t size = ky_binary_get_size('@', c, nullptr);
    return ky_obj_new_memoryview((uint8_t)(c | (writable ? KY_MEMORYVIEW_WRITABLE : 0)), bufinfo.len / size,
                                 bufinfo.buf);
}

// ---- Printing ----

void array_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_array_t *self = as_array(self_in);
    if (self->base.type == &ky_type_bytearray) {
        ky_print_str(print, "bytearray(b");
        ky_str_print_quoted(print, (const uint8_t *)first_elem(self), self->len, true);
        ky_print_str(print, ")");
        return;
    }
    if (is_memoryview(self)) {
        ky_print_str(print, "<memoryview>");
        return;
    }
    ky_printf(print, "array('%c'", elem_code(self));
    if (self->len > 0) {
        ky_print_str(print, ", [");
        for (size_t i = 0; i < self->len; i++) {
            if (i > 0) {
                ky_print_str(print, ", ");
            }
            ky_obj_print_helper(print, ky_binary_get_val_array(elem_code(self), self->items, i), PRINT_REPR);
        }
        ky_print_str(print, "]");
    }
    ky_print_str(print, ")");
}

// ---- Operators ----

ky_obj_t array_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_array_t *self = as_array(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL: return ky_obj_new_bool(self->len != 0);
        case KY_UNARY_OP_LEN: return ky_obj_new_small_int((ky_int_t)self->len);
        default: return KY_OBJ_NULL;
    }
}

// Element codes of the same size and kind compare alike.
char fold_typecode(int c) {
    if (c == KY_BYTEARRAY_TYPECODE) {
        return 'B';
    }
    return (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// self * n as a new object (a count of 0 or below gives an empty one).
ky_obj_t array_repeat(const ky_obj_array_t *self, size_t n) {
    size_t size = elem_size(self);
    ky_obj_array_t *o = array_new(self->base.type, elem_code(self), ky_seq_multiply_len(self->len, n));
    if (o->len != 0) {
        ky_seq_multiply(first_elem(self), size, self->len, n, o->items);
    }
    return ky_obj_from_ptr(o);
}

void array_repeat_in_place(ky_obj_array_t *self, size_t n) {
    size_t size = elem_size(self);
    size_t old_len = self->len;
    if (n == 0) {
        self->len = 0;
        array_add_free(self, old_len);
        return;
    }
    size_t new_len = ky_seq_multiply_len(old_len, n);
    array_reserve(self, new_len - old_len);
    uint8_t *items = (uint8_t *)self->items;
    for (size_t i = 1; i < n; i++) {
        copy_bytes(items + i * old_len * size, items, old_len * size);
    }
    self->free -= new_len - old_len;
    self->len = new_len;
}

ky_obj_t array_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    ky_obj_array_t *lhs = as_array(lhs_in);
    switch (op) {
        case KY_BINARY_OP_ADD:
        case KY_BINARY_OP_INPLACE_ADD: {
            if (is_memoryview(lhs)) {
                return KY_OBJ_NULL;
            }
            ky_buffer_info_t rhs;
            if (!ky_get_buffer(rhs_in, &rhs, KY_BUFFER_READ)) {
                return KY_OBJ_NULL;
            }
            if (op == KY_BINARY_OP_INPLACE_ADD) {
                array_extend_bytes(lhs, (const uint8_t *)rhs.buf, rhs.len);
                return lhs_in;
            }
            size_t size = elem_size(lhs);
            size_t n_rhs = rhs.len / size;
            ky_obj_array_t *o = array_new(lhs->base.type, elem_code(lhs), checked_add(lhs->len, n_rhs));
            copy_bytes(o->items, lhs->items, lhs->len * size);
            copy_bytes((uint8_t *)o->items + lhs->len * size, rhs.buf, n_rhs * size);
            return ky_obj_from_ptr(o);
        }
        case KY_BINARY_OP_MULTIPLY:
        case KY_BINARY_OP_REVERSE_MULTIPLY:
        case KY_BINARY_OP_INPLACE_MULTIPLY: {
            size_t n;
            if (is_memoryview(lhs) || !ky_seq_get_repeat_count(rhs_in, &n)) {
                return KY_OBJ_NULL;
            }
            if (op == KY_BINARY_OP_INPLACE_MULTIPLY) {
                array_repeat_in_place(lhs, n);
                return lhs_in;
            }
            return array_repeat(lhs, n);
        }
        case KY_BINARY_OP_CONTAINS: {
            if (lhs->base.type != &ky_type_bytearray) {
                // Arrays and views: the runtime compares element by element.
                return KY_OBJ_NULL;
            }
            if (ky_obj_is_small_int(rhs_in) || ky_obj_is_type(rhs_in, &ky_type_int) || ky_obj_is_float(rhs_in)) {
                ky_raise_NotImplementedError(nullptr);
            }
            ky_buffer_info_t rhs;
            if (!ky_get_buffer(rhs_in, &rhs, KY_BUFFER_READ)) {
                return ky_const_false;
            }
            return ky_obj_new_bool(find_subbytes(first_elem(lhs), lhs->len, rhs.len != 0 ? (const uint8_t *)rhs.buf
                                                                                        : (const uint8_t *)"",
                                                 rhs.len, 1) != nullptr);
        }
        case KY_BINARY_OP_MODULO:
        case KY_BINARY_OP_INPLACE_MODULO: {
            if (lhs->base.type != &ky_type_bytearray) {
                return KY_OBJ_NULL;
            }
            // Formatted from a bytes copy of the format (the arguments'
            // printing cannot change it then); the result is a bytearray.
            ky_obj_t result = ky_obj_str_modulo_format(ky_obj_new_bytes(first_elem(lhs), lhs->len), rhs_in);
            size_t len;
            const char *data = ky_obj_str_get_data(result, &len);
            return ky_obj_new_bytearray(len, data);
        }
        case KY_BINARY_OP_EQUAL:
        case KY_BINARY_OP_LESS:
        case KY_BINARY_OP_LESS_EQUAL:
        case KY_BINARY_OP_MORE:
        case KY_BINARY_OP_MORE_EQUAL: {
            ky_buffer_info_t a;
            ky_buffer_info_t b;
            if (ky_obj_is_str(rhs_in) || !ky_get_buffer(rhs_in, &b, KY_BUFFER_READ)) {
                // Not binary data: no answer here (== then compares identity).
                return KY_OBJ_NULL;
            }
            ky_get_buffer(lhs_in, &a, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
            char ca = fold_typecode(a.typecode);
            char cb = fold_typecode(b.typecode);
            bool is_signed = ky_binary_is_signed((char)a.typecode) || ky_binary_is_signed((char)b.typecode);
            if (ca != cb || ca == 'F' || ca == 'D' || (is_signed && op != KY_BINARY_OP_EQUAL)) {
                ky_raise_NotImplementedError(nullptr);
            }
            return ky_obj_new_bool(ky_seq_cmp_bytes(op, (const uint8_t *)a.buf, a.len, (const uint8_t *)b.buf, b.len));
        }
        default: return KY_OBJ_NULL;
    }
}

// ---- Indexing ----

[[noreturn]] void raise_incompatible(void) {
    ky_raise_ValueError(KY_ERROR_TEXT("lhs and rhs should be compatible"));
}

// self[start:stop] = value.
void array_assign_slice(ky_obj_array_t *self, const ky_bound_slice_t *slice, ky_obj_t value) {
    size_t size = elem_size(self);
    ky_buffer_info_t src;
    if (is_array_like(value)) {
        ky_get_buffer(value, &src, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
        if (ky_binary_get_size('@', (char)(as_array(value)->typecode & KY_ARRAY_TYPECODE_MASK), nullptr) != size) {
            raise_incompatible();
        }
    } else if (ky_obj_is_type(value, &ky_type_bytes) && size == 1) {
        ky_get_buffer(value, &src, KY_BUFFER_READ | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    } else {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t start = (size_t)slice->start;
    size_t old_n = (size_t)(slice->stop - slice->start);
    size_t new_n = src.len / size;
    if (is_memoryview(self)) {
        if (!(self->typecode & KY_MEMORYVIEW_WRITABLE) || new_n != old_n) {
            raise_incompatible();
        }
        copy_bytes(first_elem(self) + start * size, src.buf, new_n * size);
        return;
    }
    // The source may be this very storage (or a view of it), which moves
    // below: work from a copy then.
    const uint8_t *data = (const uint8_t *)src.buf;
    uint8_t *items = (uint8_t *)self->items;
    if (new_n != 0 && items != nullptr && data + src.len > items && data < items + (self->len + self->free) * size) {
        uint8_t *copy = (uint8_t *)m_malloc_without_collect(new_n * size);
        memcpy(copy, data, new_n * size);
        data = copy;
    }
    size_t tail = self->len - start - old_n;
    if (new_n > old_n) {
        array_reserve(self, new_n - old_n);
        items = (uint8_t *)self->items;
        copy_bytes(items + (start + new_n) * size, items + (start + old_n) * size, tail * size);
        self->free -= new_n - old_n;
        self->len += new_n - old_n;
    } else if (new_n < old_n) {
        copy_bytes(items + (start + new_n) * size, items + (start + old_n) * size, tail * size);
        zero_bytes(items + (self->len - (old_n - new_n)) * size, (old_n - new_n) * size);
        self->len -= old_n - new_n;
        array_add_free(self, old_n - new_n);
    }
    copy_bytes(items + start * size, data, new_n * size);
}

ky_obj_t array_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    ky_obj_array_t *self = as_array(self_in);
    if (value == KY_OBJ_NULL) {
        // Deleting items or slices is not supported.
        return KY_OBJ_NULL;
    }
    if (ky_obj_is_type(index, &ky_type_slice)) {
        ky_bound_slice_t slice;
        if (!ky_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            ky_raise_NotImplementedError(KY_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != KY_OBJ_SENTINEL) {
            array_assign_slice(self, &slice, value);
            return ky_const_none;
        }
        size_t n = (size_t)(slice.stop - slice.start);
        if (is_memoryview(self)) {
            size_t offset = self->free + (size_t)slice.start;
            if (offset > KY_ARRAY_FREE_MAX) {
                ky_raise_OverflowError_varg(KY_ERROR_TEXT("memoryview offset too large"));
            }
            ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, &ky_type_memoryview);
            *o = *self;
            o->free = offset;
            o->len = n;
            return ky_obj_from_ptr(o);
        }
        size_t size = elem_size(self);
        ky_obj_array_t *o = array_new(self->base.type, elem_code(self), n);
        copy_bytes(o->items, (uint8_t *)self->items + (size_t)slice.start * size, n * size);
        return ky_obj_from_ptr(o);
    }
    size_t i = ky_get_index(self->base.type, self->len, index, false);
    size_t offset = is_memoryview(self) ? self->free : 0;
    if (value == KY_OBJ_SENTINEL) {
        return ky_binary_get_val_array(elem_code(self), self->items, offset + i);
    }
    if (is_memoryview(self) && !(self->typecode & KY_MEMORYVIEW_WRITABLE)) {
        return KY_OBJ_NULL;
    }
    ky_binary_set_val_array(elem_code(self), self->items, offset + i, value);
    return ky_const_none;
}

// ---- Iteration ----

ky_obj_t array_it_iternext(ky_obj_t it_in) {
    ky_seq_iter_t *it = reinterpret_cast<ky_seq_iter_t *>(KY_OBJ_TO_PTR(it_in));
    const ky_obj_array_t *self = as_array(it->obj);
    if (it->cur >= self->len) {
        return KY_OBJ_NULL;
    }
    size_t offset = is_memoryview(self) ? self->free : 0;
    return ky_binary_get_val_array(elem_code(self), self->items, offset + it->cur++);
}

ky_obj_t array_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    return ky_seq_new_iter(iter_buf, array_it_iternext, self_in);
}

// ---- The buffer ----

int array_get_buffer(ky_obj_t self_in, ky_buffer_info_t *bufinfo, ky_uint_t flags) {
    const ky_obj_array_t *self = as_array(self_in);
    if (is_memoryview(self) && (flags & KY_BUFFER_WRITE) && !(self->typecode & KY_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    bufinfo->buf = first_elem(self);
    bufinfo->len = self->len * elem_size(self);
    // A bytearray's bytes are described as 'B' elements.
    char c = elem_code(self);
    bufinfo->typecode = c == KY_BYTEARRAY_TYPECODE ? 'B' : c;
    return 0;
}

// ---- Methods ----

ky_obj_t array_append(ky_obj_t self_in, ky_obj_t arg) {
    array_append_one(as_array(self_in), arg);
    return ky_const_none;
}

ky_obj_t array_extend_method(ky_obj_t self_in, ky_obj_t arg) {
    array_extend(as_array(self_in), arg);
    return ky_const_none;
}

// memoryview.cast(typecode): the same bytes seen as other elements.
ky_obj_t memoryview_cast(ky_obj_t self_in, ky_obj_t typecode_in) {
    const ky_obj_array_t *self = as_array(self_in);
    char c = typecode_arg(typecode_in);
    size_t old_size = elem_size(self);
    size_t new_size = ky_binary_get_size('@', c, nullptr);
    size_t nbytes = self->len * old_size;
    size_t byte_offset = self->free * old_size;
    // The start must fall on a whole new element too, or the view would
    // begin somewhere else.
    if (nbytes % new_size != 0 || byte_offset % new_size != 0) {
        ky_raise_TypeError(KY_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, &ky_type_memoryview);
    o->typecode = (uint8_t)(c | (self->typecode & KY_MEMORYVIEW_WRITABLE));
    o->free = byte_offset / new_size;
    o->len = nbytes / new_size;
    o->items = self->items;
    return ky_obj_from_ptr(o);
}

KY_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// memoryview.hex([sep]): the hex method of bytes, which reads any buffer.
ky_obj_t memoryview_hex(size_t n_args, const ky_obj_t *args) {
    ky_map_elem_t *hex = ky_map_lookup(const_cast<ky_map_t *>(&ky_obj_bytes_locals_dict.map),
                                       ky_obj_new_qstr(KY_QSTR_hex), KY_MAP_LOOKUP);
    return ky_call_function_n_kw(hex->value, n_args, 0, args);
}

KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

constexpr ky_rom_map_elem_t memoryview_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_cast), KY_ROM_PTR(&memoryview_cast_obj)},
    {KY_ROM_QSTR(KY_QSTR_hex), KY_ROM_PTR(&memoryview_hex_obj)},
};

}  // namespace

KY_DEFINE_CONST_FUN_OBJ_2(ky_obj_array_append_obj, array_append);
KY_DEFINE_CONST_FUN_OBJ_2(ky_obj_array_extend_obj, array_extend_method);

static KY_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

// ---- C constructors ----

ky_obj_t ky_obj_new_bytearray(size_t n, const void *items) {
    ky_obj_array_t *o = array_new(&ky_type_bytearray, KY_BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_bytearray_of_zeros(size_t n) {
    ky_obj_array_t *o = array_new(&ky_type_bytearray, KY_BYTEARRAY_TYPECODE, n);
    zero_bytes(o->items, n);
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_bytearray_by_ref(size_t n, void *items) {
    ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, &ky_type_bytearray);
    o->typecode = KY_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_memoryview(uint8_t typecode, size_t n, void *items) {
    ky_obj_array_t *o = ky_obj_malloc(ky_obj_array_t, &ky_type_memoryview);
    o->typecode = typecode;
    o->free = 0;
    o->len = n;
    o->items = items;
    return ky_obj_from_ptr(o);
}

// ---- Types and the array module ----

KY_DEFINE_CONST_OBJ_TYPE(ky_type_bytearray, KY_QSTR_bytearray, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, bytearray_make_new), KY_SLOT(print, array_print), KY_SLOT(unary_op, array_unary_op),
    KY_SLOT(binary_op, array_binary_op), KY_SLOT(subscr, array_subscr), KY_SLOT_GETITER(array_getiter),
    KY_SLOT(buffer, array_get_buffer),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_bytearray_locals_dict)));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_array, KY_QSTR_array, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, array_make_new), KY_SLOT(print, array_print), KY_SLOT(unary_op, array_unary_op),
    KY_SLOT(binary_op, array_binary_op), KY_SLOT(subscr, array_subscr), KY_SLOT_GETITER(array_getiter),
    KY_SLOT(buffer, array_get_buffer), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_array_locals_dict)));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_memoryview, KY_QSTR_memoryview, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, memoryview_make_new), KY_SLOT(print, array_print), KY_SLOT(unary_op, array_unary_op),
    KY_SLOT(binary_op, array_binary_op), KY_SLOT(subscr, array_subscr), KY_SLOT_GETITER(array_getiter),
    KY_SLOT(buffer, array_get_buffer), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&memoryview_locals_dict)));

static const ky_rom_map_elem_t array_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_array)},
    {KY_ROM_QSTR(KY_QSTR_array), KY_ROM_PTR(&ky_type_array)},
};
static KY_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

constinit const ky_obj_module_t ky_module_array = {{&ky_type_module},
                                                   const_cast<ky_obj_dict_t *>(&array_module_globals)};
