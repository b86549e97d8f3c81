// range objects and their iterator.
//
// The bounds are machine integers; all arithmetic on them is done in 64 bits
// so that no intermediate value wraps.
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objrange.h"
#include "py/objslice.h"
#include "py/runtime.h"

// ---- The iterator ----

struct range_it_t {
    ky_obj_base_t base;
    // The value handed out next. The iterator is finished once this reaches or passes stop in the
    // direction of step.
    ky_int_t cur;
    ky_int_t stop;
    ky_int_t step;
};
// The iterator may be built inside a buffer supplied by the caller, so the record must not outgrow
// it.
static_assert(sizeof(range_it_t) <= sizeof(ky_obj_iter_buf_t));

// At the end cur is left alone, so further calls keep returning null.
static ky_obj_t range_it_iternext(ky_obj_t self_in) {
    range_it_t *it = ky_obj_to_ptr<range_it_t>(self_in);
    if (it->step > 0 ? it->cur >= it->stop : it->cur <= it->stop) {
        return KY_OBJ_NULL;
    }
    ky_int_t value = it->cur;
    // Near the limits the sum may not fit the machine integer. With cur 2147483646, stop
    // 2147483647 and step 5, next is 2147483651; cur becomes stop and the following call ends the
    // loop.
    long long next = (long long)it->cur + it->step;
    // Past the machine range means past the stop as well.
    it->cur = next > INT32_MAX || next < INT32_MIN ? it->stop : (ky_int_t)next;
    return ky_obj_new_int(value);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_range_it, KY_QSTR_iterator, KY_TYPE_FLAG_ITER_IS_ITERNEXT,
    KY_SLOT_ITERNEXT(range_it_iternext));

// step must not be zero, which is not tested here; range objects had theirs tested when they were
// made. An iterator placed in iter_buf lives only as long as that buffer.
ky_obj_t ky_obj_new_range_iterator(ky_int_t start, ky_int_t stop, ky_int_t step, ky_obj_iter_buf_t *iter_buf) {
    range_it_t *it = iter_buf != nullptr ? reinterpret_cast<range_it_t *>(iter_buf)
                                         : ky_obj_malloc(range_it_t, &ky_type_range_it);
    // A caller's buffer has not been given a type yet, unlike a freshly allocated record.
    it->base.type = &ky_type_range_it;
    it->cur = start;
    it->stop = stop;
    it->step = step;
    return ky_obj_from_ptr(it);
}

// ---- range ----

static inline const ky_obj_range_t *as_range(ky_obj_t o) {
    return ky_obj_to_ptr<const ky_obj_range_t>(o);
}

// Divides the span by the step, rounding up. range(0, 10, 3) gives (10 + 2) / 3 = 4 values, and
// range(10, 0, -3) gives (-10 - 2) / -3 = 4. When stop lies on the wrong side the quotient can be
// negative, as -5 for range(5, 0), and becomes 0.
static long long range_len_ll(const ky_obj_range_t *r) {
    long long start = r->start;
    long long stop = r->stop;
    long long step = r->step;
    long long len = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return len < 0 ? 0 : len;
}

// The longest range has 4294967295 values, which still fits an unsigned 32-bit size.
size_t ky_obj_range_len(const ky_obj_range_t *r) {
    return (size_t)range_len_ll(r);
}

// Slicing and the constructor both create their ranges here, so the length and membership code can
// divide by step without testing it.
ky_obj_t ky_obj_new_range(ky_int_t start, ky_int_t stop, ky_int_t step) {
    if (step == 0) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q step cannot be zero"), (qstr)KY_QSTR_range);
    }
    ky_obj_range_t *o = ky_obj_malloc(ky_obj_range_t, &ky_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return ky_obj_from_ptr(o);
}

// A single argument is the stop, not the start: range(5) becomes start 0, stop 5, step 1.
static ky_obj_t range_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 3, false));
    if (n_args == 1) {
        return ky_obj_new_range(0, ky_obj_get_int(args[0]), 1);
    }
    ky_int_t start = ky_obj_get_int(args[0]);
    ky_int_t stop = ky_obj_get_int(args[1]);
    ky_int_t step = n_args == 3 ? ky_obj_get_int(args[2]) : 1;
    return ky_obj_new_range(start, stop, step);
}

// The start is printed even when it was not given, so range(5) shows as range(0, 5); a step of 1
// is left out.
static void range_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_range_t *self = as_range(self_in);
    ky_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step != 1) {
        ky_printf(print, ", %d", (int)self->step);
    }
    ky_print_str(print, ")");
}

static ky_obj_t range_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_range_t *self = as_range(self_in);
    long long len = range_len_ll(self);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(len != 0);
        case KY_UNARY_OP_LEN:
            // The length can exceed a small integer although the bounds fit. The truth test above
            // uses the 64-bit length and has no such limit.
            if (len > KY_SMALL_INT_MAX) {
                ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("small int overflow"));
            }
            return ky_obj_new_small_int((ky_int_t)len);
        case KY_UNARY_OP_HASH: {
            // Equal ranges (the same values) hash alike.
            size_t h = (size_t)len;
            // Must follow the same rule as equality below: start counts only if there is a value,
            // step only if there are two. range(0, 1) and range(0, 3, 5) both hold just 0, and
            // both hash to 1 * 31 + 0 = 31.
            if (len > 0) {
                h = h * 31 + (size_t)self->start;
            }
            if (len > 1) {
                h = h * 31 + (size_t)self->step;
            }
            return ky_obj_new_small_int((ky_int_t)h);
        }
        default:
            return KY_OBJ_NULL;
    }
}

// A machine integer from an int or bool; false for anything else.
static bool range_int_arg(ky_obj_t o, ky_int_t *value) {
    if (ky_obj_is_small_int(o)) {
        *value = ky_obj_small_int_value(o);
        return true;
    }
    if (o == ky_const_false || o == ky_const_true) {
        *value = o == ky_const_true ? 1 : 0;
        return true;
    }
    if (ky_obj_is_type(o, &ky_type_int)) {
        long long v;
        // An int outside 32 bits gives false like a non-integer, since v could not hold it.
        if (ky_obj_int_get_ll_maybe(o, &v, true) && v >= INT32_MIN && v <= INT32_MAX) {
            *value = (ky_int_t)v;
            return true;
        }
    }
    return false;
}

static ky_obj_t range_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    const ky_obj_range_t *self = as_range(lhs);
    if (op == KY_BINARY_OP_CONTAINS) {
        ky_int_t v;
        if (!range_int_arg(rhs, &v)) {
            // Anything else is compared with each value in turn.
            return KY_OBJ_NULL;
        }
        // Subtracted in 64 bits because v and start may lie at opposite ends of the machine range.
        long long diff = (long long)v - self->start;
        bool inside = self->step > 0 ? (v >= self->start && v < self->stop) : (v <= self->start && v > self->stop);
        // A value within the bounds must also fall on a step. For range(1, 10, 3), 7 has diff 6
        // and is a member, while 8 has diff 7 and is not. It works downwards too: 4 in range(10,
        // 0, -3) gives -6 % -3 = 0.
        return ky_obj_new_bool(inside && diff % self->step == 0);
    }
    if (op == KY_BINARY_OP_EQUAL && ky_obj_is_type(rhs, &ky_type_range)) {
        // Equal when they produce the same values.
        const ky_obj_range_t *other = as_range(rhs);
        long long len = range_len_ll(self);
        if (len != range_len_ll(other)) {
            return ky_const_false;
        }
        // The stops are not compared, as they may differ for equal values: range(0, 3, 2) and
        // range(0, 4, 2) both produce 0 and 2.
        return ky_obj_new_bool(len == 0 || (self->start == other->start && (len == 1 || self->step == other->step)));
    }
    return KY_OBJ_NULL;
}

static ky_int_t range_checked(long long v) {
    if (v > INT32_MAX || v < INT32_MIN) {
        ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("small int overflow"));
    }
    return (ky_int_t)v;
}

// KY_OBJ_SENTINEL as the value means a read; storing and deleting items get null, as unsupported.
static ky_obj_t range_subscr(ky_obj_t self_in, ky_obj_t index, ky_obj_t value) {
    if (value != KY_OBJ_SENTINEL) {
        return KY_OBJ_NULL;
    }
    const ky_obj_range_t *self = as_range(self_in);
    long long len = range_len_ll(self);
    if (ky_obj_is_type(index, &ky_type_slice)) {
        ky_bound_slice_t b;
        // The slice code takes the length as a machine integer, so slicing a longer range raises
        // OverflowError.
        ky_obj_slice_indices(index, range_checked(len), &b);
        // Positions in the range are mapped to values, giving another range instead of a list. For
        // range(0, 10, 2)[1:3] the positions 1 and 3 become start 2 and stop 6 with step 2, which
        // yields 2 and 4.
        long long start = (long long)self->start + (long long)b.start * self->step;
        long long stop = (long long)self->start + (long long)b.stop * self->step;
        long long step = (long long)b.step * self->step;
        return ky_obj_new_range(range_checked(start), range_checked(stop), range_checked(step));
    }
    size_t i = ky_get_index(self->base.type, (size_t)len, index, false);
    // The product may pass 32 bits even though the final value lies between the bounds. range(5,
    // 20, 5)[2] is 5 + 2 * 5 = 15.
    return ky_obj_new_int_from_ll((long long)self->start + (long long)i * self->step);
}

// A name other than the three below leaves dest untouched, so the caller sees that nothing was
// found.
static void range_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (dest[0] != KY_OBJ_NULL) {
        // Ranges are read-only.
        return;
    }
    const ky_obj_range_t *self = as_range(self_in);
    if (attr == KY_QSTR_start) {
        dest[0] = ky_obj_new_int(self->start);
    } else if (attr == KY_QSTR_stop) {
        dest[0] = ky_obj_new_int(self->stop);
    } else if (attr == KY_QSTR_step) {
        dest[0] = ky_obj_new_int(self->step);
    }
}

// The iterator gets its own copy of the bounds and keeps no reference to the range.
static ky_obj_t range_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    const ky_obj_range_t *self = as_range(self_in);
    return ky_obj_new_range_iterator(self->start, self->stop, self->step, iter_buf);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_range, KY_QSTR_range, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, range_make_new), KY_SLOT(print, range_print), KY_SLOT(unary_op, range_unary_op),
    KY_SLOT(binary_op, range_binary_op), KY_SLOT(subscr, range_subscr), KY_SLOT(attr, range_attr),
    KY_SLOT_GETITER(range_getiter));
