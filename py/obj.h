// The object word and type records.
//
// Every Python value is one 32-bit word. The low bits tell the kinds apart:
//   ...1  small integer (31-bit signed value in the upper bits)
//   ..00  pointer to an object record (0 is the null word, never an object)
//   0110  interned string (qstr << 4), only when bits 23-31 are 0
//   1110  immediate constant: None, False, True, only when bits 23-31 are 0
//   ..10  otherwise: a single-precision float with its two lowest mantissa
//         bits dropped, offset by 0x80800000 so that no float collides with
//         the qstr/constant range
// A pointer leads to a record whose first word is its type record.
#pragma once

#include <bit>
#include <initializer_list>
#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

typedef ky_uint_t ky_obj_t;
typedef ky_uint_t ky_const_obj_t;

// Words that are never objects.
#define KY_OBJ_NULL ((ky_obj_t)0)
#define KY_OBJ_SENTINEL ((ky_obj_t)4)

// Small integers: -2^30 .. 2^30-1.
#define KY_SMALL_INT_MIN ((ky_int_t)(-((ky_int_t)1 << 30)))
#define KY_SMALL_INT_MAX ((ky_int_t)(((ky_int_t)1 << 30) - 1))

constexpr bool ky_obj_is_small_int(ky_const_obj_t o) { return (o & 1) != 0; }
constexpr ky_int_t ky_obj_small_int_value(ky_const_obj_t o) { return ((ky_int_t)o) >> 1; }
constexpr ky_obj_t ky_obj_new_small_int(ky_int_t v) { return (ky_obj_t)((((ky_uint_t)v) << 1) | 1); }
// True when v fits in a small integer word.
constexpr bool ky_small_int_fits(ky_int_t v) { return ((v ^ (v << 1)) & ((ky_int_t)1 << 31)) == 0; }

constexpr bool ky_obj_is_obj(ky_const_obj_t o) { return (o & 3) == 0; }

constexpr bool ky_obj_is_qstr(ky_const_obj_t o) { return (o & 0xff80000fu) == 0x6; }
constexpr qstr ky_obj_qstr_value(ky_const_obj_t o) { return (qstr)(o >> 4); }
constexpr ky_obj_t ky_obj_new_qstr(qstr q) { return (ky_obj_t)((((ky_uint_t)q) << 4) | 0x6); }

constexpr bool ky_obj_is_immediate_obj(ky_const_obj_t o) { return (o & 0xff80000fu) == 0xe; }
constexpr ky_uint_t ky_obj_immediate_obj_value(ky_const_obj_t o) { return o >> 4; }
constexpr ky_obj_t ky_obj_new_immediate_obj(ky_uint_t n) { return (ky_obj_t)((n << 4) | 0xe); }

#define ky_const_none ((ky_obj_t)0x0000000e)
#define ky_const_false ((ky_obj_t)0x0000001e)
#define ky_const_true ((ky_obj_t)0x0000003e)
static_assert(ky_obj_new_immediate_obj(0) == ky_const_none);
static_assert(ky_obj_new_immediate_obj(1) == ky_const_false);
static_assert(ky_obj_new_immediate_obj(3) == ky_const_true);

constexpr ky_obj_t ky_obj_new_bool(bool b) { return b ? ky_const_true : ky_const_false; }

// Floats. The canonical NaN word; every NaN is stored as it.
#define KY_OBJ_FLOAT_NAN_WORD ((ky_obj_t)0x00400002)
#define KY_OBJ_FLOAT_OFFSET ((ky_uint_t)0x80800000)

// A float word has the low bits 10 and is not one of the qstr and constant
// words, which (given those two bits) are told by bit 2 set and bits 23-31
// clear.
constexpr bool ky_obj_is_float(ky_const_obj_t o) {
    return (o & 3) == 2 && (o & 0xff800004u) != 4;
}
// NaNs are recognised by their bits (all exponent bits set, a mantissa that
// is not 0) rather than by a float comparison, which a processor without a
// floating-point unit makes with a library call.
constexpr ky_obj_t ky_obj_new_float(float f) {
    ky_uint_t b = std::bit_cast<uint32_t>(f);
    if ((ky_uint_t)(b << 1) > 0xff000000u) {
        return KY_OBJ_FLOAT_NAN_WORD;
    }
    // ((b & ~3) | 2) + offset
    return (ky_obj_t)((b & ~(ky_uint_t)3) + (KY_OBJ_FLOAT_OFFSET + 2));
}
// The word's two low bits are 10, so taking off the offset and those two
// bits is one subtraction; the two lost mantissa bits are then filled in
// with a copy of the two above them.
constexpr float ky_obj_float_get(ky_const_obj_t o) {
    ky_uint_t u = o - (KY_OBJ_FLOAT_OFFSET + 2);
    u |= (u >> 2) & 3;
    return std::bit_cast<float>((uint32_t)u);
}
static_assert(ky_obj_new_float(1.0f) == 0xC0000002u);
static_assert(ky_obj_float_get(0xC0000002u) == 1.0f);
static_assert(ky_obj_new_float(__builtin_nanf("")) == KY_OBJ_FLOAT_NAN_WORD);
static_assert(ky_obj_new_float(-__builtin_nanf("1")) == KY_OBJ_FLOAT_NAN_WORD);
static_assert(ky_obj_new_float(__builtin_inff()) == 0x00000002u && ky_obj_is_float(0x00000002u));
static_assert(ky_obj_is_float(KY_OBJ_FLOAT_NAN_WORD) && ky_obj_float_get(KY_OBJ_FLOAT_NAN_WORD) != 0.0f);
static_assert(!ky_obj_is_float(ky_obj_new_qstr(1)) && !ky_obj_is_float(ky_const_true));

// Every object record starts with this.
struct ky_obj_type_t;
struct ky_obj_base_t {
    const ky_obj_type_t *type;
};

template <typename T>
inline T *ky_obj_to_ptr(ky_const_obj_t o) { return reinterpret_cast<T *>(o); }
inline ky_obj_t ky_obj_from_ptr(const void *p) { return reinterpret_cast<ky_obj_t>(p); }
#define KY_OBJ_TO_PTR(o) ((void *)(o))
#define KY_OBJ_FROM_PTR(p) ((ky_obj_t)(p))
#define KY_ROM_PTR(p) ((ky_obj_t)(p))
#define KY_ROM_QSTR(q) (ky_obj_new_qstr(q))
#define KY_ROM_INT(i) (ky_obj_new_small_int(i))

// Print kinds.
typedef uint8_t ky_print_kind_t;
enum : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

// A printer: the data pointer is handed back to print_strn on every call.
struct ky_print_t {
    void *data;
    void (*print_strn)(void *data, const char *str, size_t len);
};

// Unary operations, with the special method name user classes use for each
// in ky_unary_op_method_name.
typedef uint8_t ky_unary_op_t;
enum : uint8_t {
    KY_UNARY_OP_POSITIVE,
    KY_UNARY_OP_NEGATIVE,
    KY_UNARY_OP_INVERT,
    KY_UNARY_OP_NOT,
    KY_UNARY_OP_BOOL,
    KY_UNARY_OP_LEN,
    KY_UNARY_OP_HASH,
    KY_UNARY_OP_ABS,
    KY_UNARY_OP_INT_MAYBE,
    KY_UNARY_OP_FLOAT_MAYBE,
    KY_UNARY_OP_COMPLEX_MAYBE,
    KY_UNARY_OP_SIZEOF,
    KY_UNARY_OP_NUM,
};

// Binary operations. The order carries meaning: each in-place operation is its
// plain operation minus 13 and each reversed one its plain operation plus 15.
typedef uint8_t ky_binary_op_t;
enum : uint8_t {
    KY_BINARY_OP_LESS,
    KY_BINARY_OP_MORE,
    KY_BINARY_OP_EQUAL,
    KY_BINARY_OP_LESS_EQUAL,
    KY_BINARY_OP_MORE_EQUAL,
    KY_BINARY_OP_NOT_EQUAL,
    KY_BINARY_OP_IN,
    KY_BINARY_OP_IS,
    KY_BINARY_OP_EXCEPTION_MATCH,
    KY_BINARY_OP_INPLACE_OR,
    KY_BINARY_OP_INPLACE_XOR,
    KY_BINARY_OP_INPLACE_AND,
    KY_BINARY_OP_INPLACE_LSHIFT,
    KY_BINARY_OP_INPLACE_RSHIFT,
    KY_BINARY_OP_INPLACE_ADD,
    KY_BINARY_OP_INPLACE_SUBTRACT,
    KY_BINARY_OP_INPLACE_MULTIPLY,
    KY_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KY_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KY_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KY_BINARY_OP_INPLACE_MODULO,
    KY_BINARY_OP_INPLACE_POWER,
    KY_BINARY_OP_OR,
    KY_BINARY_OP_XOR,
    KY_BINARY_OP_AND,
    KY_BINARY_OP_LSHIFT,
    KY_BINARY_OP_RSHIFT,
    KY_BINARY_OP_ADD,
    KY_BINARY_OP_SUBTRACT,
    KY_BINARY_OP_MULTIPLY,
    KY_BINARY_OP_MAT_MULTIPLY,
    KY_BINARY_OP_FLOOR_DIVIDE,
    KY_BINARY_OP_TRUE_DIVIDE,
    KY_BINARY_OP_MODULO,
    KY_BINARY_OP_POWER,
    KY_BINARY_OP_DIVMOD,
    KY_BINARY_OP_CONTAINS,
    KY_BINARY_OP_REVERSE_OR,
    KY_BINARY_OP_REVERSE_XOR,
    KY_BINARY_OP_REVERSE_AND,
    KY_BINARY_OP_REVERSE_LSHIFT,
    KY_BINARY_OP_REVERSE_RSHIFT,
    KY_BINARY_OP_REVERSE_ADD,
    KY_BINARY_OP_REVERSE_SUBTRACT,
    KY_BINARY_OP_REVERSE_MULTIPLY,
    KY_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KY_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KY_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KY_BINARY_OP_REVERSE_MODULO,
    KY_BINARY_OP_REVERSE_POWER,
    KY_BINARY_OP_NOT_IN,
    KY_BINARY_OP_IS_NOT,
};
static_assert(KY_BINARY_OP_ADD - 13 == KY_BINARY_OP_INPLACE_ADD);
static_assert(KY_BINARY_OP_ADD + 15 == KY_BINARY_OP_REVERSE_ADD);
static_assert(KY_BINARY_OP_POWER + 15 == KY_BINARY_OP_REVERSE_POWER);
static_assert(KY_BINARY_OP_OR + 15 == KY_BINARY_OP_REVERSE_OR);
static_assert(KY_BINARY_OP_IS_NOT == 51);

// Special-method qstrs by operation (0 = none). One byte each, so every
// special-method name is one of the first 256 qstrs.
extern const uint8_t ky_unary_op_method_name[KY_UNARY_OP_NUM];
extern const uint8_t ky_binary_op_method_name[KY_BINARY_OP_NOT_IN];

// Buffer access.
struct ky_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : uint8_t {
    KY_BUFFER_READ = 1,
    KY_BUFFER_WRITE = 2,
    KY_BUFFER_RW = 3,
    KY_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// Room a get-iterator function may use to build a small iterator in place.
struct ky_obj_iter_buf_t {
    ky_obj_base_t base;
    ky_obj_t buf[3];
};

// Slot signatures.
typedef ky_obj_t (*ky_make_new_fun_t)(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);
typedef void (*ky_print_fun_t)(const ky_print_t *print, ky_obj_t self, ky_print_kind_t kind);
typedef ky_obj_t (*ky_call_fun_t)(ky_obj_t self, size_t n_args, size_t n_kw, const ky_obj_t *args);
typedef ky_obj_t (*ky_unary_op_fun_t)(ky_unary_op_t op, ky_obj_t self);
typedef ky_obj_t (*ky_binary_op_fun_t)(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs);
typedef void (*ky_attr_fun_t)(ky_obj_t self, qstr attr, ky_obj_t *dest);
typedef ky_obj_t (*ky_subscr_fun_t)(ky_obj_t self, ky_obj_t index, ky_obj_t value);
typedef ky_obj_t (*ky_getiter_fun_t)(ky_obj_t self, ky_obj_iter_buf_t *iter_buf);
typedef ky_obj_t (*ky_iternext_fun_t)(ky_obj_t self);
typedef int (*ky_buffer_fun_t)(ky_obj_t obj, ky_buffer_info_t *bufinfo, ky_uint_t flags);

// The record behind KY_TYPE_FLAG_ITER_IS_CUSTOM.
struct ky_getiter_iternext_custom_t {
    ky_getiter_fun_t getiter;
    ky_iternext_fun_t iternext;
};

struct ky_obj_dict_t;
struct ky_obj_tuple_t;

// One operation slot. Which member is valid follows from the slot's kind.
union ky_type_slot_t {
    ky_make_new_fun_t make_new;
    ky_print_fun_t print;
    ky_call_fun_t call;
    ky_unary_op_fun_t unary_op;
    ky_binary_op_fun_t binary_op;
    ky_attr_fun_t attr;
    ky_subscr_fun_t subscr;
    ky_getiter_fun_t getiter;
    ky_iternext_fun_t iternext;
    const ky_getiter_iternext_custom_t *iter_custom;
    ky_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    ky_obj_dict_t *locals_dict;
};

// Slot kinds, in the order of the index bytes of a type record.
enum ky_type_slot_kind_t : uint8_t {
    KY_SLOT_KIND_make_new,
    KY_SLOT_KIND_print,
    KY_SLOT_KIND_call,
    KY_SLOT_KIND_unary_op,
    KY_SLOT_KIND_binary_op,
    KY_SLOT_KIND_attr,
    KY_SLOT_KIND_subscr,
    KY_SLOT_KIND_iter,
    KY_SLOT_KIND_buffer,
    KY_SLOT_KIND_protocol,
    KY_SLOT_KIND_parent,
    KY_SLOT_KIND_locals_dict,
    KY_SLOT_KIND_NUM,
};

struct ky_type_slot_index_t {
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
};

// A type record. Read-only records hold exactly the slots they use; user
// classes allocate theirs on the heap with room for all of them.
struct ky_obj_type_t {
    ky_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    ky_type_slot_index_t idx;
    ky_type_slot_t slots[];
};
static_assert(offsetof(ky_obj_type_t, flags) == 4);
static_assert(offsetof(ky_obj_type_t, name) == 6);
static_assert(offsetof(ky_obj_type_t, idx) == 8);
static_assert(offsetof(ky_obj_type_t, slots) == 20);
static_assert(sizeof(ky_type_slot_t) == sizeof(void *));

// Type flags.
enum : uint16_t {
    KY_TYPE_FLAG_NONE = 0x0000,
    KY_TYPE_FLAG_SUBCLASSED = 0x0001,
    KY_TYPE_FLAG_SPECIAL_ACCESSORS = 0x0002,
    KY_TYPE_FLAG_EQ_NOT_REFLEXIVE = 0x0004,
    KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE = 0x0008,
    KY_TYPE_FLAG_EQ_HAS_NEQ_TEST = 0x0010,
    KY_TYPE_FLAG_BINDS_SELF = 0x0020,
    KY_TYPE_FLAG_BUILTIN_FUN = 0x0040,
    KY_TYPE_FLAG_ITER_IS_GETITER = 0x0000,
    KY_TYPE_FLAG_ITER_IS_ITERNEXT = 0x0080,
    KY_TYPE_FLAG_ITER_IS_CUSTOM = 0x0100,
    KY_TYPE_FLAG_ITER_IS_STREAM = 0x0180,
    KY_TYPE_FLAG_ITER_MASK = 0x0180,
    KY_TYPE_FLAG_INSTANCE_TYPE = 0x0200,
    KY_TYPE_FLAG_STACK_SLICE_OK = 0x0400,
    KY_TYPE_FLAG_PRINT_JSON = 0x0800,
    // An instance of this user class holds a member named __class__ or
    // __next__, which attribute reads must not return as they are.
    KY_TYPE_FLAG_SHADOWING_MEMBERS = 0x1000,
};

// Building read-only type records at compile time:
//   KY_DEFINE_CONST_OBJ_TYPE(ky_type_foo, KY_QSTR_foo, KY_TYPE_FLAG_NONE,
//       KY_SLOT(make_new, foo_make_new), KY_SLOT(print, foo_print));
// The slots are stored in the order given and the index bytes are computed
// from the same list, so the two can never disagree.
struct ky_type_slot_init_t {
    uint8_t kind;
    ky_type_slot_t value;
    constexpr operator ky_type_slot_t() const { return value; }
};

void ky_type_slot_given_twice(void);
constexpr ky_type_slot_index_t ky_type_slot_indices(std::initializer_list<ky_type_slot_init_t> slots) {
    ky_type_slot_index_t r{};
    uint8_t i = 1;
    for (const ky_type_slot_init_t &s : slots) {
        uint8_t *dest = nullptr;
        switch (s.kind) {
            case KY_SLOT_KIND_make_new: dest = &r.slot_index_make_new; break;
            case KY_SLOT_KIND_print: dest = &r.slot_index_print; break;
            case KY_SLOT_KIND_call: dest = &r.slot_index_call; break;
            case KY_SLOT_KIND_unary_op: dest = &r.slot_index_unary_op; break;
            case KY_SLOT_KIND_binary_op: dest = &r.slot_index_binary_op; break;
            case KY_SLOT_KIND_attr: dest = &r.slot_index_attr; break;
            case KY_SLOT_KIND_subscr: dest = &r.slot_index_subscr; break;
            case KY_SLOT_KIND_iter: dest = &r.slot_index_iter; break;
            case KY_SLOT_KIND_buffer: dest = &r.slot_index_buffer; break;
            case KY_SLOT_KIND_protocol: dest = &r.slot_index_protocol; break;
            case KY_SLOT_KIND_parent: dest = &r.slot_index_parent; break;
            case KY_SLOT_KIND_locals_dict: dest = &r.slot_index_locals_dict; break;
        }
        // A slot named twice is a mistake in the definition: calling a
        // function that is not constexpr stops the compile-time evaluation.
        if (dest == nullptr || *dest != 0) {
            ky_type_slot_given_twice();
        }
        *dest = i++;
    }
    return r;
}

#define KY_SLOT_MEMBER_make_new make_new
#define KY_SLOT_MEMBER_print print
#define KY_SLOT_MEMBER_call call
#define KY_SLOT_MEMBER_unary_op unary_op
#define KY_SLOT_MEMBER_binary_op binary_op
#define KY_SLOT_MEMBER_attr attr
#define KY_SLOT_MEMBER_subscr subscr
#define KY_SLOT_MEMBER_buffer buffer
#define KY_SLOT_MEMBER_protocol protocol
#define KY_SLOT_MEMBER_parent parent
#define KY_SLOT_MEMBER_locals_dict locals_dict

// KY_SLOT(kind, value) for every slot but iter; the iter slot takes one of
// KY_SLOT_GETITER, KY_SLOT_ITERNEXT or KY_SLOT_ITER_CUSTOM to match the flags.
#define KY_SLOT(kind, value) (ky_type_slot_init_t{KY_SLOT_KIND_##kind, {.KY_SLOT_MEMBER_##kind = (value)}})
#define KY_SLOT_GETITER(fn) (ky_type_slot_init_t{KY_SLOT_KIND_iter, {.getiter = (fn)}})
#define KY_SLOT_ITERNEXT(fn) (ky_type_slot_init_t{KY_SLOT_KIND_iter, {.iternext = (fn)}})
#define KY_SLOT_ITER_CUSTOM(rec) (ky_type_slot_init_t{KY_SLOT_KIND_iter, {.iter_custom = (rec)}})

extern const ky_obj_type_t ky_type_type;

#define KY_DEFINE_CONST_OBJ_TYPE(var, name_, flags_, ...) \
    constinit const ky_obj_type_t var = { \
        {&ky_type_type}, (uint16_t)(flags_), (uint16_t)(name_), ky_type_slot_indices({__VA_ARGS__}), {__VA_ARGS__} \
    }

// Slot access: always through the index byte.
#define KY_OBJ_TYPE_HAS_SLOT(t, kind) ((t)->idx.slot_index_##kind != 0)
#define KY_OBJ_TYPE_GET_SLOT(t, kind) ((t)->slots[(t)->idx.slot_index_##kind - 1].KY_SLOT_MEMBER_##kind)
#define KY_OBJ_TYPE_GET_SLOT_OR_NULL(t, kind) (KY_OBJ_TYPE_HAS_SLOT(t, kind) ? KY_OBJ_TYPE_GET_SLOT(t, kind) : nullptr)
#define KY_OBJ_TYPE_GET_ITER_SLOT(t) ((t)->slots[(t)->idx.slot_index_iter - 1])

// Read-only attribute tables: key/value pairs of object words, keys qstrs.
struct ky_rom_map_elem_t {
    ky_const_obj_t key;
    ky_const_obj_t value;
};

// Objects of the singleton type (Ellipsis, NotImplemented).
struct ky_obj_singleton_t {
    ky_obj_base_t base;
    qstr name;
};
extern const ky_obj_type_t ky_type_singleton;
extern const ky_obj_singleton_t ky_const_ellipsis_obj;
extern const ky_obj_singleton_t ky_const_notimplemented_obj;
#define ky_const_ellipsis (KY_ROM_PTR(&ky_const_ellipsis_obj))
#define ky_const_notimplemented (KY_ROM_PTR(&ky_const_notimplemented_obj))

// Core types defined beside the generic operations.
extern const ky_obj_type_t ky_type_object;
extern const ky_obj_type_t ky_type_NoneType;
extern const ky_obj_type_t ky_type_bool;
extern const ky_obj_type_t ky_type_int;
extern const ky_obj_type_t ky_type_str;
extern const ky_obj_type_t ky_type_bytes;
extern const ky_obj_type_t ky_type_float;
extern const ky_obj_type_t ky_type_tuple;
extern const ky_obj_type_t ky_type_list;
extern const ky_obj_type_t ky_type_dict;
extern const ky_obj_type_t ky_type_polymorph_iter;
// The polymorphic iterator: a next function and two state words (the
// iterators of lists, tuples, strings and other sequences).
struct ky_obj_polymorph_iter_t {
    ky_obj_base_t base;
    ky_iternext_fun_t iternext;
    ky_obj_t obj;
    ky_obj_t cur;
};
static_assert(sizeof(ky_obj_polymorph_iter_t) <= sizeof(ky_obj_iter_buf_t));

// Generic operations.
const ky_obj_type_t *ky_obj_get_type(ky_const_obj_t o);
const char *ky_obj_get_type_str(ky_const_obj_t o);
qstr ky_obj_get_type_qstr(ky_const_obj_t o);
inline bool ky_obj_is_type(ky_const_obj_t o, const ky_obj_type_t *t) {
    return ky_obj_is_obj(o) && ((const ky_obj_base_t *)o)->type == t;
}
bool ky_obj_is_str_or_bytes(ky_const_obj_t o);
inline bool ky_obj_is_str(ky_const_obj_t o) {
    return ky_obj_is_qstr(o) || ky_obj_is_type(o, &ky_type_str);
}

void ky_obj_print_helper(const ky_print_t *print, ky_obj_t o, ky_print_kind_t kind);
void ky_obj_print(ky_obj_t o, ky_print_kind_t kind);

bool ky_obj_is_true(ky_obj_t o);
bool ky_obj_is_callable(ky_obj_t o);
ky_obj_t ky_obj_equal_not_equal(ky_binary_op_t op, ky_obj_t o1, ky_obj_t o2);
bool ky_obj_equal(ky_obj_t o1, ky_obj_t o2);

ky_int_t ky_obj_get_int(ky_const_obj_t o);
ky_int_t ky_obj_get_int_truncated(ky_const_obj_t o);
bool ky_obj_get_int_maybe(ky_const_obj_t o, ky_int_t *value);
float ky_obj_get_float(ky_obj_t o);
bool ky_obj_get_float_maybe(ky_obj_t o, float *value);
void ky_obj_get_complex(ky_obj_t o, float *real, float *imag);
bool ky_obj_get_complex_maybe(ky_obj_t o, float *real, float *imag);

void ky_obj_get_array(ky_obj_t o, size_t *len, ky_obj_t **items);
void ky_obj_get_array_fixed_n(ky_obj_t o, size_t len, ky_obj_t **items);
size_t ky_get_index(const ky_obj_type_t *type, size_t len, ky_obj_t index, bool is_slice);
ky_obj_t ky_obj_id(ky_obj_t o);
ky_obj_t ky_obj_len(ky_obj_t o);
ky_obj_t ky_obj_len_maybe(ky_obj_t o);
ky_obj_t ky_obj_subscr(ky_obj_t o, ky_obj_t index, ky_obj_t value);
ky_obj_t ky_obj_generic_subscript_getiter(ky_obj_t o, ky_obj_iter_buf_t *iter_buf);
bool ky_get_buffer(ky_obj_t o, ky_buffer_info_t *bufinfo, ky_uint_t flags);
ky_obj_t ky_identity(ky_obj_t o);

// Protocols: a record whose first field is a 16-bit qstr naming it.
struct ky_obj_protocol_header_t {
    uint16_t name;
};
const void *ky_proto_get(uint16_t name, ky_const_obj_t obj);
const void *ky_proto_get_or_throw(uint16_t name, ky_const_obj_t obj);

// Object allocation (raises MemoryError on failure).
void *ky_obj_malloc_helper(size_t num_bytes, const ky_obj_type_t *type);
void *ky_obj_malloc_with_finaliser_helper(size_t num_bytes, const ky_obj_type_t *type);
#define ky_obj_malloc(struct_type, obj_type) ((struct_type *)ky_obj_malloc_helper(sizeof(struct_type), obj_type))
#define ky_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)ky_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), obj_type))
#define ky_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)ky_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))
