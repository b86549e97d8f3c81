// collections.namedtuple: tuple types whose items also have names.
//
// The type record is made on the heap with the slots of tuple (plus its own
// constructor, printer and attribute handler), followed by the number of
// fields and their names as interned strings.
#include <string.h>

#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Creates tuple types at run time and supplies the constructor, printer and attribute handler they
// use in place of those of tuple. collections_namedtuple gathers the field names into a list, and
// ky_obj_new_namedtuple_type builds one heap block from it: type record, slots, then the names.
// Instances are plain tuple records without names of their own; the handlers go from an instance
// to its type and through fields_of to the names. A name's position in that array is the index of
// its item in the tuple.
static constexpr size_t NAMEDTUPLE_SLOTS = 9;

struct namedtuple_fields_t {
    size_t n_fields;
    qstr fields[];
};

// Valid only for types built by ky_obj_new_namedtuple_type. The offset has to agree with the
// layout allocated there, or the names would overlap the last slots. The cast drops const so that
// the builder can fill the record in.
static inline namedtuple_fields_t *fields_of(const ky_obj_type_t *type) {
    return reinterpret_cast<namedtuple_fields_t *>(
        (uint8_t *)type + sizeof(ky_obj_type_t) + NAMEDTUPLE_SLOTS * sizeof(ky_type_slot_t));
}

static ky_obj_t namedtuple_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args);

// The constructor's address identifies these types, as no other mark is stored in them. The slot
// is tested first because a type may have no constructor to compare.
bool ky_obj_is_namedtuple_type(const ky_obj_type_t *type) {
    return KY_OBJ_TYPE_HAS_SLOT(type, make_new) && KY_OBJ_TYPE_GET_SLOT(type, make_new) == namedtuple_make_new;
}

// Returns a pointer into the type record, not a copy, so it is usable only while the type is
// alive. The type must already be known to be a namedtuple type.
const qstr *ky_obj_namedtuple_fields(const ky_obj_type_t *type, size_t *n_fields) {
    const namedtuple_fields_t *f = fields_of(type);
    *n_fields = f->n_fields;
    return f->fields;
}

// The position of a field, or -1.
static ky_int_t field_index(const namedtuple_fields_t *f, qstr name) {
    for (size_t i = 0; i < f->n_fields; i++) {
        // Names are interned, so equal text means equal qstr and no characters are compared.
        if (f->fields[i] == name) {
            return (ky_int_t)i;
        }
    }
    return -1;
}

// args holds the positional values, then name and value pairs. With fields x and y, a call (1,
// y=2) has n_args 1 and n_kw 1: items[0] is copied from args[0], y is found at position 1, and
// items[1] gets args[2].
static ky_obj_t namedtuple_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    const namedtuple_fields_t *f = fields_of(type);
    size_t n = f->n_fields;
    // This also keeps the copy of positional values within the n items. Together with the two
    // keyword checks below it ensures that no field stays empty: n values without an unknown or
    // repeated name must fill n fields.
    if (n_args + n_kw != n) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)n,
                                (int)(n_args + n_kw));
    }
    ky_obj_tuple_t *o = ky_obj_malloc_var(ky_obj_tuple_t, items, ky_obj_t, n, type);
    o->len = n;
    // The repeat check below takes a null item to mean that the field has no value yet.
    memset(o->items, 0, n * sizeof(ky_obj_t));
    memcpy(o->items, args, n_args * sizeof(ky_obj_t));
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = ky_obj_str_get_qstr(args[n_args + 2 * i]);
        ky_int_t pos = field_index(f, name);
        if (pos < 0) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        // Set by a positional value or an earlier keyword. With fields x and y, (1, x=2) passes
        // the count check and is stopped here.
        if (o->items[pos] != KY_OBJ_NULL) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        o->items[pos] = args[n_args + 2 * i + 1];
    }
    return ky_obj_from_ptr(o);
}

static void namedtuple_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_tuple_t *self = ky_obj_to_ptr<const ky_obj_tuple_t>(self_in);
    ky_printf(print, "%q", (qstr)self->base.type->name);
    ky_obj_attrtuple_print_helper(print, fields_of(self->base.type)->fields, self);
}

// dest[0] is null for a load and receives the result. Anything else is an attempt to change the
// attribute, refused before the name is even looked up, since tuples are immutable.
static void namedtuple_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        ky_raise_AttributeError(KY_ERROR_TEXT("can't set attribute"));
    }
    const ky_obj_tuple_t *self = ky_obj_to_ptr<const ky_obj_tuple_t>(self_in);
    ky_int_t pos = field_index(fields_of(self->base.type), attr);
    if (pos >= 0) {
        dest[0] = self->items[pos];
    } else {
        // count and index are in the locals dict.
        dest[1] = KY_OBJ_SENTINEL;
    }
}

// Slots are filled in order, and the index recorded for a slot is its position plus one: the
// constructor sits in slots[0] and has index 1. An index of 0, as left by the memset, therefore
// never refers to a filled slot.
ky_obj_t ky_obj_new_namedtuple_type(qstr name, size_t n_fields, const ky_obj_t *fields) {
    size_t bytes = sizeof(ky_obj_type_t) + NAMEDTUPLE_SLOTS * sizeof(ky_type_slot_t) + sizeof(namedtuple_fields_t) +
                   ky_checked_mul_size(n_fields, sizeof(qstr));
    ky_obj_type_t *type = (ky_obj_type_t *)m_malloc(bytes);
    memset(type, 0, bytes);
    type->base.type = &ky_type_type;
    type->flags = KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    type->name = (uint16_t)name;
    uint8_t i = 0;
    type->slots[i].make_new = namedtuple_make_new;
    type->idx.slot_index_make_new = ++i;
    type->slots[i].print = namedtuple_print;
    type->idx.slot_index_print = ++i;
    type->slots[i].unary_op = ky_obj_tuple_unary_op;
    type->idx.slot_index_unary_op = ++i;
    type->slots[i].binary_op = ky_obj_tuple_binary_op;
    type->idx.slot_index_binary_op = ++i;
    type->slots[i].attr = namedtuple_attr;
    type->idx.slot_index_attr = ++i;
    type->slots[i].subscr = ky_obj_tuple_subscr;
    type->idx.slot_index_subscr = ++i;
    type->slots[i].getiter = ky_obj_tuple_getiter;
    type->idx.slot_index_iter = ++i;
    type->slots[i].parent = &ky_type_tuple;
    type->idx.slot_index_parent = ++i;
    type->slots[i].locals_dict = const_cast<ky_obj_dict_t *>(&ky_obj_tuple_locals_dict);
    type->idx.slot_index_locals_dict = ++i;
    // i has reached 9 here. Adding or removing a slot above means changing the constant too,
    // because both the allocation and fields_of depend on it.
    static_assert(NAMEDTUPLE_SLOTS == 9);

    namedtuple_fields_t *f = fields_of(type);
    f->n_fields = n_fields;
    for (size_t k = 0; k < n_fields; k++) {
        f->fields[k] = ky_obj_str_get_qstr(fields[k]);
    }
    return ky_obj_from_ptr(type);
}

static bool is_field_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ',';
}

// Field names: one string split at whitespace (and commas), or an iterable
// of strings.
static ky_obj_t collections_namedtuple(ky_obj_t name_in, ky_obj_t fields_in) {
    qstr name = ky_obj_str_get_qstr(name_in);
    // The number of names is known only at the end, while the type block is allocated once at its
    // full size, so both forms of input are collected here first.
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    if (ky_obj_is_str(fields_in)) {
        size_t len;
        const char *s = ky_obj_str_get_data(fields_in, &len);
        size_t i = 0;
        while (i < len) {
            // A run of separators counts as one: "x, y" gives "x" from offset 0 to 1, skips
            // offsets 1 and 2, and gives "y" from 3 to 4.
            while (i < len && is_field_separator(s[i])) {
                i++;
            }
            size_t start = i;
            while (i < len && !is_field_separator(s[i])) {
                i++;
            }
            // Separators at the end of the string leave i equal to start, and no empty name is
            // added.
            if (i > start) {
                ky_obj_list_append(list, ky_obj_new_qstr(qstr_from_strn(s + start, i - start)));
            }
        }
    } else {
        ky_obj_iter_buf_t iter_buf;
        ky_obj_t iter = ky_getiter(fields_in, &iter_buf);
        ky_obj_t item;
        while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
            if (!ky_obj_is_str(item)) {
                ky_raise_bad_implicit_conversion(item);
            }
            ky_obj_list_append(list, item);
        }
    }
    size_t n;
    ky_obj_t *items;
    ky_obj_get_array(list, &n, &items);
    return ky_obj_new_namedtuple_type(name, n, items);
}
KY_DEFINE_CONST_FUN_OBJ_2(ky_collections_namedtuple_obj, collections_namedtuple);
