// Slice objects: the record and the index arithmetic sequences use.
#include "py/objslice.h"
#include "py/runtime.h"

KY_DEFINE_CONST_OBJ_TYPE(ky_type_slice, KY_QSTR_slice, KY_TYPE_FLAG_NONE);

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
        start = length - 1;
        stop = -1;
        if (self->start != ky_const_none) {
            start = ky_obj_get_int(self->start);
            if (start < 0) {
                start += length;
            }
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
    if (indexes->step > 0) {
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        indexes->stop += 1;
        if (indexes->stop > indexes->start + 1) {
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}
