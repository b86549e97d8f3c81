// collections.deque(iterable, maxlen[, flags]): a bounded double-ended queue.
#include <string.h>

#include "py/modcollections.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Keeps the queue in a ring of alloc slots. i_get is the slot of the leftmost item and i_put the
// free slot just after the rightmost one, so equal indices mean empty and the length follows from
// the two. Appending and popping move one index at their end of the ring and null the slots they
// vacate, so that dropped objects are not kept alive. The constructor fills the ring through the
// same append that Python code calls, and iterators walk it with the same wrapping step.
static inline ky_obj_deque_t *as_deque(ky_obj_t o) {
    return ky_obj_to_ptr<ky_obj_deque_t>(o);
}

static inline size_t ring_next(const ky_obj_deque_t *d, size_t i) {
    // Wraps by comparison, so i must already be below alloc.
    return i + 1 == d->alloc ? 0 : i + 1;
}

static inline size_t ring_prev(const ky_obj_deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

static inline size_t deque_len(const ky_obj_deque_t *d) {
    // When the items wrap past the end, i_put is the smaller index: with alloc 4, i_get 3 and
    // i_put 1 the length is 1 + 4 - 3 = 2, in slots 3 and 0.
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

static inline bool deque_full(const ky_obj_deque_t *d) {
    // One more step of i_put would make the indices equal, which would read as empty. With alloc 1
    // this holds from the start, so such a ring is full and empty at once.
    return ring_next(d, d->i_put) == d->i_get;
}

[[noreturn]] static void raise_full() {
    ky_raise_IndexError(KY_ERROR_TEXT("full"));
}

static ky_obj_t deque_append(ky_obj_t self_in, ky_obj_t item) {
    ky_obj_deque_t *self = as_deque(self_in);
    if (deque_full(self)) {
        // Tested before the maxlen 0 case, so a deque with this flag and no room raises instead of
        // dropping the item silently.
        if (self->flags & KY_DEQUE_FLAG_CHECK_OVERFLOW) {
            raise_full();
        }
        if (self->alloc == 1) {
            // maxlen 0: nothing is ever kept.
            return ky_const_none;
        }
        // Drop the oldest item, at the left end.
        self->items[self->i_get] = KY_OBJ_NULL;
        // With alloc 3, i_get 0 and i_put 2, the item in slot 0 goes and i_get becomes 1; the new
        // item lands in slot 2 and i_put wraps to 0. The ring is full again.
        self->i_get = ring_next(self, self->i_get);
    }
    self->items[self->i_put] = item;
    self->i_put = ring_next(self, self->i_put);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static ky_obj_t deque_appendleft(ky_obj_t self_in, ky_obj_t item) {
    ky_obj_deque_t *self = as_deque(self_in);
    if (deque_full(self)) {
        if (self->flags & KY_DEQUE_FLAG_CHECK_OVERFLOW) {
            raise_full();
        }
        if (self->alloc == 1) {
            return ky_const_none;
        }
        // Drop the item at the right end.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = KY_OBJ_NULL;
    }
    // i_get names an occupied slot, so it steps back before the write, whereas deque_append writes
    // first and steps afterwards.
    self->i_get = ring_prev(self, self->i_get);
    self->items[self->i_get] = item;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static ky_obj_t deque_extend(ky_obj_t self_in, ky_obj_t iterable) {
    if (iterable == self_in) {
        // Extending a deque with itself adds the items it holds now: a
        // copy of them, since the appends change what iteration would see.
        ky_obj_deque_t *self = as_deque(self_in);
        size_t n = deque_len(self);
        ky_obj_t *copy = m_new(ky_obj_t, n == 0 ? 1 : n);
        for (size_t k = 0, i = self->i_get; k < n; k++, i = ring_next(self, i)) {
            copy[k] = self->items[i];
        }
        for (size_t k = 0; k < n; k++) {
            deque_append(self_in, copy[k]);
        }
        m_del(ky_obj_t, copy, n == 0 ? 1 : n);
        return ky_const_none;
    }
    ky_obj_iter_buf_t iter_buf;
    ky_obj_t iter = ky_getiter(iterable, &iter_buf);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        deque_append(self_in, item);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

[[noreturn]] static void raise_empty() {
    ky_raise_IndexError(KY_ERROR_TEXT("empty"));
}

static ky_obj_t deque_pop(ky_obj_t self_in) {
    ky_obj_deque_t *self = as_deque(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    // i_put is one past the last item, so it must step back before the read.
    self->i_put = ring_prev(self, self->i_put);
    ky_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = KY_OBJ_NULL;
    return item;
}
static KY_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static ky_obj_t deque_popleft(ky_obj_t self_in) {
    ky_obj_deque_t *self = as_deque(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    ky_obj_t item = self->items[self->i_get];
    self->items[self->i_get] = KY_OBJ_NULL;
    self->i_get = ring_next(self, self->i_get);
    return item;
}
static KY_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static ky_obj_t deque_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    static const ky_arg_t allowed[] = {
        {KY_QSTR_iterable, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_maxlen, KY_ARG_REQUIRED | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_flags, KY_ARG_INT, {.u_int = 0}},
    };
    ky_arg_val_t vals[3];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_int_t maxlen = vals[1].u_int;
    // Refused before the conversion to size_t below, where a negative value would turn into a huge
    // one.
    if (maxlen < 0) {
        ky_raise_msg(&ky_type_ValueError, nullptr);
    }
    ky_obj_deque_t *o = ky_obj_malloc(ky_obj_deque_t, type);
    // One spare slot tells a full ring from an empty one. The byte size is
    // checked, so a huge maxlen ends in MemoryError, never a short ring.
    o->alloc = (size_t)maxlen + 1;
    o->items = m_new(ky_obj_t, o->alloc);
    // The slots are nulled before deque_extend, which can run Python code while the ring is still
    // partly filled.
    memset(o->items, 0, o->alloc * sizeof(ky_obj_t));
    o->i_get = 0;
    o->i_put = 0;
    o->flags = vals[2].u_int;
    ky_obj_t self = ky_obj_from_ptr(o);
    // Comes last because appending relies on the indices, alloc and flags being set.
    deque_extend(self, vals[0].u_obj);
    return self;
}

static ky_obj_t deque_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    const ky_obj_deque_t *self = as_deque(self_in);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(self->i_get != self->i_put);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)deque_len(self));
        default:
            return KY_OBJ_NULL;
    }
}

// Iteration from the left end. The iterator remembers both ends of the
// ring as they were when it started: an append or pop at either end moves
// one of them, and the iteration then stops with an error instead of
// chasing items that keep coming.
struct deque_iter_t {
    ky_seq_iter_t seq;  // seq.cur is the ring index of the next item
    size_t i_get;
    size_t i_put;
};

static ky_obj_t deque_it_iternext(ky_obj_t self_in) {
    deque_iter_t *it = ky_obj_to_ptr<deque_iter_t>(self_in);
    const ky_obj_deque_t *d = as_deque(it->seq.obj);
    if (d->i_get != it->i_get || d->i_put != it->i_put) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("deque mutated during iteration"));
    }
    if (it->seq.cur == d->i_put) {
        return KY_OBJ_NULL;
    }
    ky_obj_t item = d->items[it->seq.cur];
    it->seq.cur = ring_next(d, it->seq.cur);
    return item;
}

static ky_obj_t deque_getiter(ky_obj_t self_in, ky_obj_iter_buf_t *iter_buf) {
    // Larger than the caller's buffer: always on the heap.
    (void)iter_buf;
    deque_iter_t *it = ky_obj_malloc(deque_iter_t, &ky_type_polymorph_iter);
    ky_seq_new_iter(reinterpret_cast<ky_obj_iter_buf_t *>(it), deque_it_iternext, self_in);
    const ky_obj_deque_t *d = as_deque(self_in);
    it->seq.cur = d->i_get;
    it->i_get = d->i_get;
    it->i_put = d->i_put;
    return ky_obj_from_ptr(it);
}

static const ky_rom_map_elem_t deque_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_append), KY_ROM_PTR(&deque_append_obj)},
    {KY_ROM_QSTR(KY_QSTR_appendleft), KY_ROM_PTR(&deque_appendleft_obj)},
    {KY_ROM_QSTR(KY_QSTR_extend), KY_ROM_PTR(&deque_extend_obj)},
    {KY_ROM_QSTR(KY_QSTR_pop), KY_ROM_PTR(&deque_pop_obj)},
    {KY_ROM_QSTR(KY_QSTR_popleft), KY_ROM_PTR(&deque_popleft_obj)},
};
static KY_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

KY_DEFINE_CONST_OBJ_TYPE(ky_type_deque, KY_QSTR_deque, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, deque_make_new), KY_SLOT(unary_op, deque_unary_op), KY_SLOT_GETITER(deque_getiter),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&deque_locals_dict)));
