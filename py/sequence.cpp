// Helpers shared by the sequence types.
#include <string.h>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Does the slicing, repeating, comparing and searching that array-backed sequences share, working
// on bare item pointers and lengths and keeping no state between calls. Repetition takes three
// steps: ky_seq_get_repeat_count turns the operand into a count, ky_seq_multiply_len checks the
// product, and ky_seq_multiply fills a buffer the caller has sized. Both comparisons look for the
// first difference and leave a tie to cmp_lengths. Item searches go through ky_obj_equal.
ky_obj_t ky_seq_new_iter(ky_obj_iter_buf_t *iter_buf, ky_iternext_fun_t iternext, ky_obj_t obj) {
    if (iter_buf == nullptr) {
        iter_buf = ky_obj_malloc(ky_obj_iter_buf_t, &ky_type_polymorph_iter);
    }
    ky_seq_iter_t *it = reinterpret_cast<ky_seq_iter_t *>(iter_buf);
    // Set on both paths, since a caller's buffer has not been through ky_obj_malloc.
    it->base.type = &ky_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = 0;
    return ky_obj_from_ptr(it);
}

ky_obj_t ky_seq_extract_slice(const ky_obj_t *items, const ky_bound_slice_t *indexes) {
    ky_int_t start = indexes->start;
    ky_int_t stop = indexes->stop;
    ky_int_t step = indexes->step;
    // Count first so that the list is allocated once.
    size_t n = 0;
    if (step > 0) {
        if (stop > start) {
            // Rounds up so that a last partial step still counts: start 1, stop 8, step 3 gives (7
            // + 2) / 3 = 3 items, at 1, 4 and 7.
            n = (size_t)((stop - start + step - 1) / step);
        }
    } else if (start >= stop) {
        // The stop is inclusive here, hence the + 1: start 7, stop 1, step -3 gives 6 / 3 + 1 = 3
        // items, at 7, 4 and 1.
        n = (size_t)((start - stop) / -step + 1);
    }
    ky_obj_t list = ky_obj_new_list(n, nullptr);
    ky_obj_t *dest = ky_obj_to_ptr<ky_obj_list_t>(list)->items;
    for (size_t i = 0; i < n; i++) {
        dest[i] = items[start];
        start += step;
    }
    return list;
}

size_t ky_seq_multiply_len(size_t len, size_t times) {
    size_t total;
    if (__builtin_mul_overflow(len, times, &total)) {
        ky_raise_msg(&ky_type_OverflowError, KY_ERROR_TEXT("small int overflow"));
    }
    return total;
}

// dest needs room for times * len * item_size bytes and must not overlap items, because memcpy is
// used.
void ky_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t bytes = item_size * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, bytes);
        d += bytes;
    }
}

bool ky_seq_get_repeat_count(ky_obj_t o, size_t *count) {
    ky_int_t n;
    o = ky_obj_int_unwrap_subclass(o);
    if (ky_obj_is_small_int(o)) {
        n = ky_obj_small_int_value(o);
    } else if (o == ky_const_false || o == ky_const_true) {
        n = o == ky_const_true ? 1 : 0;
    } else if (ky_obj_is_type(o, &ky_type_int)) {
        if (ky_obj_int_sign(o) < 0) {
            *count = 0;
            return true;
        }
        n = ky_obj_int_get_checked(o);
    } else {
        return false;
    }
    *count = n < 0 ? 0 : (size_t)n;
    return true;
}

// The answer once the common prefix is exhausted: the lengths decide.
static bool cmp_lengths(ky_binary_op_t op, size_t len1, size_t len2) {
    switch (op) {
        case KY_BINARY_OP_LESS:
            return len1 < len2;
        case KY_BINARY_OP_LESS_EQUAL:
            return len1 <= len2;
        case KY_BINARY_OP_MORE:
            return len1 > len2;
        case KY_BINARY_OP_MORE_EQUAL:
            return len1 >= len2;
        default:
            return len1 == len2;
    }
}

bool ky_seq_cmp_bytes(ky_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == KY_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    size_t n = len1 < len2 ? len1 : len2;
    // memcmp needs valid pointers even for zero bytes, so an empty side skips it.
    int c = n == 0 ? 0 : memcmp(data1, data2, n);
    if (c != 0) {
        switch (op) {
            case KY_BINARY_OP_LESS:
            case KY_BINARY_OP_LESS_EQUAL:
                return c < 0;
            case KY_BINARY_OP_MORE:
            case KY_BINARY_OP_MORE_EQUAL:
                return c > 0;
            default:
                return false;
        }
    }
    return cmp_lengths(op, len1, len2);
}

bool ky_seq_cmp_objs(ky_binary_op_t op, const ky_obj_t *items1, size_t len1, const ky_obj_t *items2, size_t len2) {
    // Nested sequences recurse through here.
    ky_cstack_check();
    if (op == KY_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // a < b is asked as b > a, and a <= b as b >= a, so only > and >= reach
    // the items.
    if (op == KY_BINARY_OP_LESS || op == KY_BINARY_OP_LESS_EQUAL) {
        const ky_obj_t *t = items1;
        items1 = items2;
        items2 = t;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == KY_BINARY_OP_LESS ? KY_BINARY_OP_MORE : KY_BINARY_OP_MORE_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; i++) {
        // Equality has to be asked first: with >= alone, (1, 2) >= (1, 3) would stop at 1 >= 1 and
        // answer true.
        if (ky_obj_equal(items1[i], items2[i])) {
            continue;
        }
        if (op == KY_BINARY_OP_EQUAL) {
            return false;
        }
        // The first unequal pair decides.
        return ky_obj_is_true(ky_binary_op(op, items1[i], items2[i]));
    }
    // The lengths were swapped along with the items, so (1,) < (1, 2) arrives as 2 > 1 and is
    // true.
    return cmp_lengths(op, len1, len2);
}

ky_obj_t ky_seq_index_obj(const ky_obj_t *items, size_t len, size_t n_args, const ky_obj_t *args) {
    const ky_obj_type_t *type = ky_obj_get_type(args[0]);
    ky_obj_t value = args[1];
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ky_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = ky_get_index(type, len, args[3], true);
        }
    }
    // An empty range, start >= stop, falls through to the ValueError.
    for (size_t i = start; i < stop; i++) {
        if (ky_obj_equal(items[i], value)) {
            // The position counts from the start of the sequence, not from the start argument.
            return ky_obj_new_small_int((ky_int_t)i);
        }
    }
    ky_raise_ValueError(KY_ERROR_TEXT("object not in sequence"));
}

ky_obj_t ky_seq_count_obj(const ky_obj_t *items, size_t len, ky_obj_t value) {
    size_t count = 0;
    for (size_t i = 0; i < len; i++) {
        if (ky_obj_equal(items[i], value)) {
            count++;
        }
    }
    return ky_obj_new_small_int((ky_int_t)count);
}
