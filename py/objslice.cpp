// Slice objects: the record and the index arithmetic sequences use.
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds slice objects, exposes their fields, and turns them into integer bounds for a sequence of
// known length. The three fields stay unconverted objects until ky_obj_slice_indices reads them,
// so a bound of the wrong type is reported when the slice is applied, not when it is made. The
// indices() method returns the resolved bounds as a tuple, while ky_seq_get_fast_slice_indexes
// adjusts them further so that its callers need not handle inverted ranges.
static ky_obj_t slice_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    if (type != &ky_type_slice) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("Cannot subclass slice"));
    }
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A single argument is the stop, so slice(5) holds None, 5, None.
    if (n_args == 1) {
        return ky_obj_new_slice(ky_const_none, args[0], ky_const_none);
    }
    return ky_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : ky_const_none);
}

static void slice_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_slice_t *self = ky_obj_to_ptr<const ky_obj_slice_t>(self_in);
    ky_print_str(print, "slice(");
    ky_obj_print_helper(print, self->start, PRINT_REPR);
    ky_print_str(print, ", ");
    ky_obj_print_helper(print, self->stop, PRINT_REPR);
    ky_print_str(print, ", ");
    ky_obj_print_helper(print, self->step, PRINT_REPR);
    ky_print_str(print, ")");
}

static void slice_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        // Slices are read-only.
        return;
    }
    const ky_obj_slice_t *self = ky_obj_to_ptr<const ky_obj_slice_t>(self_in);
    if (attr == KY_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KY_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KY_QSTR_step) {
        dest[0] = self->step;
    } else {
        // Methods are in the locals dict.
        dest[1] = KY_OBJ_SENTINEL;
    }
}

static ky_obj_t slice_indices(ky_obj_t self_in, ky_obj_t length) {
    ky_int_t len = ky_obj_get_int(length);
    // Tested here because ky_obj_slice_indices takes its length as given, and its clamps make no
    // sense for a negative one.
    if (len < 0) {
        ky_raise_ValueError(KY_ERROR_TEXT("length should not be negative"));
    }
    ky_bound_slice_t b;
    ky_obj_slice_indices(self_in, len, &b);
    ky_obj_t items[3] = {ky_obj_new_int(b.start), ky_obj_new_int(b.stop), ky_obj_new_int(b.step)};
    return ky_obj_new_tuple(3, items);
}
static KY_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const ky_rom_map_elem_t slice_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_indices), KY_ROM_PTR(&slice_indices_obj)},
};
static KY_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_slice, KY_QSTR_slice, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, slice_make_new), KY_SLOT(print, slice_print), KY_SLOT(attr, slice_attr),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&slice_locals_dict)));

ky_obj_t ky_obj_new_slice(ky_obj_t start, ky_obj_t stop, ky_obj_t step) {
    ky_obj_slice_t *o = ky_obj_malloc(ky_obj_slice_t, &ky_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return ky_obj_from_ptr(o);
}

void ky_obj_slice_indices(ky_obj_t self_in, ky_int_t length, ky_bound_slice_t *result) {
    const ky_obj_slice_t *self = ky_obj_to_ptr<const ky_obj_slice_t>(self_in);
    ky_int_t step = 1;
    if (self->step != ky_const_none) {
        step = ky_obj_get_int(self->step);
        if (step == 0) {
            ky_raise_ValueError_varg(KY_ERROR_TEXT("%q step cannot be zero"), (qstr)KY_QSTR_slice);
        }
    }
    ky_int_t start;
    ky_int_t stop;
    if (step > 0) {
        start = 0;
        stop = length;
        if (self->start != ky_const_none) {
            start = ky_obj_get_int(self->start);
            if (start < 0) {
                start += length;
            }
            // For length 5, a start of -2 has become 3 and stays, -9 has become -4 and is raised
            // to 0, and 8 is cut to 5, one past the end.
            start = start < 0 ? 0 : start > length ? length : start;
        }
        if (self->stop != ky_const_none) {
            stop = ky_obj_get_int(self->stop);
            if (stop < 0) {
                stop += length;
            }
            stop = stop < 0 ? 0 : stop > length ? length : stop;
        }
    } else {
        // Going down, the defaults are the last item and -1, one below the first. This -1 is a
        // finished bound, not a count from the end, so it must not be resolved a second time.
        start = length - 1;
        stop = -1;
        if (self->start != ky_const_none) {
            start = ky_obj_get_int(self->start);
            if (start < 0) {
                start += length;
            }
            // For length 5, 9 becomes 4, while -9 becomes -4 and then -1, which leaves nothing to
            // walk. With length 0 both limits are -1.
            start = start < -1 ? -1 : start >= length ? length - 1 : start;
        }
        if (self->stop != ky_const_none) {
            stop = ky_obj_get_int(self->stop);
            if (stop < 0) {
                stop += length;
            }
            stop = stop < -1 ? -1 : stop >= length ? length - 1 : stop;
        }
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

bool ky_seq_get_fast_slice_indexes(size_t len, ky_obj_t slice, ky_bound_slice_t *indexes) {
    ky_obj_slice_indices(slice, (ky_int_t)len, indexes);
    // For length 5, [4:2] resolves to 4 and 2; raising stop to 4 makes the range empty, so stop -
    // start can serve as a count.
    if (indexes->step > 0) {
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        // After the increment, stop is the lowest index a downward walk may touch. For length 5,
        // [::-1] resolves to 4 and -1, so the items lie in 0..4. The cap at start + 1 marks an
        // empty range: [1:3:-1] takes stop from 3 to 4 and then back to 2.
        indexes->stop += 1;
        if (indexes->stop > indexes->start + 1) {
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}
