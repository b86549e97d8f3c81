// The built-in containers through their C interface and type slots: list,
// tuple, dict (views, OrderedDict), set and frozenset, range, slice, the
// iterator types, deque and namedtuple. Methods are looked up in the type's
// locals dict and called with self first, as a method call does.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "interp_fixture.h"
#include "py/kyprint.h"
#include "py/modcollections.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/vstr.h"
#include "runtime_test_util.h"

namespace {

using rt::i;
using rt::q;

// Types are objects themselves, so the address of the static type struct serves as the handle to
// pass as a base class, a callable or an expected value.
ky_obj_t T(const ky_obj_type_t &type) {
    return ky_obj_from_ptr(&type);
}

// repr(o), printed into a vstr.
std::string repr(ky_obj_t o, ky_print_kind_t kind = PRINT_REPR) {
    // vstr_init_print ties the printer to the string buffer, so whatever the type's print slot
    // emits lands in vstr. The result is copied by length, not up to a terminator, and so keeps
    // embedded zero bytes.
    vstr_t vstr;
    ky_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ky_obj_print_helper(&print, o, kind);
    return std::string(vstr.buf, vstr.len);
}

// Starts from an empty list and appends one item at a time, so the capacity of the result comes
// from append growth and not from an exact allocation. ListCapacityFollowsGrowthAndShrinkRules
// therefore sees six items in a table that has already grown past four slots.
ky_obj_t ints(std::initializer_list<ky_int_t> values) {
    ky_obj_t l = ky_obj_new_list(0, nullptr);
    for (ky_int_t v : values) {
        ky_obj_list_append(l, i(v));
    }
    return l;
}

// Calls the method `name` from the locals dict of o's type: o.name(*args,
// **kw) with kw given as (name, value) pairs.
ky_obj_t meth(ky_obj_t o, const char *name, std::initializer_list<ky_obj_t> args = {},
              std::initializer_list<ky_obj_t> kw_pairs = {}) {
    // This looks in the locals dict of the object's exact type, without attribute lookup or a walk
    // over base classes. A method has to sit in that very table to be found, which is also why a
    // test can reach a method that the type's own check then refuses.
    const ky_obj_type_t *type = ky_obj_get_type(o);
    ky_obj_dict_t *locals = KY_OBJ_TYPE_GET_SLOT(type, locals_dict);
    ky_map_elem_t *elem = ky_map_lookup(&locals->map, q(name), KY_MAP_LOOKUP);
    EXPECT_NE(elem, nullptr) << name;
    // The argument block is laid out as self, positional arguments, then name and value
    // alternating. Self, args and kw_pairs together have to fit in 16 slots.
    ky_obj_t a[16] = {};
    size_t n = 0;
    a[n++] = o;
    for (ky_obj_t x : args) {
        a[n++] = x;
    }
    for (ky_obj_t x : kw_pairs) {
        a[n++] = x;
    }
    // Self counts as a positional argument, while keywords are counted in pairs. move_to_end(4,
    // last=False) gives a = {o, 4, "last", False}, called with 2 positional and 1 keyword.
    return ky_call_function_n_kw(elem->value, 1 + args.size(), kw_pairs.size() / 2, a);
}

// Calling a type: type(*args, **kw).
ky_obj_t make(const ky_obj_type_t &type, std::initializer_list<ky_obj_t> args = {},
              std::initializer_list<ky_obj_t> kw_pairs = {}) {
    // Same layout as in meth() but without a self slot, since the type is the callable: range(10,
    // 0, -3) passes three positional arguments starting at a[0].
    ky_obj_t a[16] = {};
    size_t n = 0;
    for (ky_obj_t x : args) {
        a[n++] = x;
    }
    for (ky_obj_t x : kw_pairs) {
        a[n++] = x;
    }
    return ky_call_function_n_kw(T(type), args.size(), kw_pairs.size() / 2, a);
}

ky_obj_t binop(ky_binary_op_t op, ky_obj_t a, ky_obj_t b) {
    return ky_binary_op(op, a, b);
}

// The third argument of ky_obj_subscr picks the operation: the sentinel loads, KY_OBJ_NULL
// deletes, and another value is stored. Tests that store or delete call ky_obj_subscr directly.
ky_obj_t subscr(ky_obj_t o, ky_obj_t index) {
    return ky_obj_subscr(o, index, KY_OBJ_SENTINEL);
}

// Leaving out the step passes None, which the slice code takes as 1.
ky_obj_t slice(ky_obj_t start, ky_obj_t stop, ky_obj_t step = ky_const_none) {
    return ky_obj_new_slice(start, stop, step);
}

// Short form for None, used in the tables below for omitted slice bounds and as an expected
// result.
const ky_obj_t N = ky_const_none;

// The items an iterator yields, as a list's repr.
std::string drain(ky_obj_t iterable) {
    // Collecting into a list runs the iterable to its end, so it has to be finite, and an iterator
    // passed here is used up afterwards.
    return repr(ky_obj_new_list_from_iter(iterable));
}

// A key function that counts its calls and returns -x.
size_t key_calls;
ky_obj_t negate_key(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // The counter is global because a native function has no place for captured state. A test sets
    // it to zero before the sort it measures.
    key_calls++;
    // Negated keys turn ascending order into descending: 9 becomes -9 and sorts first. The
    // arguments have to be small ints, as the value is unpacked without a type check here.
    return i(-ky_obj_small_int_value(args[0]));
}
// A key function that raises on 5.
ky_obj_t raising_key(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // A small int is encoded in the handle itself, so comparing handles compares values.
    if (args[0] == i(5)) {
        ky_raise_ValueError(KY_ERROR_TEXT("bad key"));
    }
    return args[0];
}
// A key function that appends to the list being sorted (a global here).
ky_obj_t sorting_list;
ky_obj_t meddling_key(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // Appends on each call, so the list grows while the sort is running. The item is returned
    // unchanged, which leaves the sort order plain ascending.
    ky_obj_list_append(sorting_list, i(99));
    return args[0];
}

using Containers = interp::Instance;

// ---- Lists ----

TEST_F(Containers, ListCapacityFollowsGrowthAndShrinkRules) {
    // An empty list still gets room for four items, the smallest capacity this test sees. The
    // struct pointer is kept across the calls because the list object stays put while its item
    // array is reallocated.
    ky_obj_t l = ky_obj_new_list(0, nullptr);
    ky_obj_list_t *o = ky_obj_to_ptr<ky_obj_list_t>(l);
    EXPECT_EQ(o->alloc, 4u);
    for (int k = 0; k < 5; k++) {
        ky_obj_list_append(l, i(k));
    }
    // The fifth append finds four full slots and doubles them to 8.
    EXPECT_EQ(o->alloc, 8u);
    meth(l, "pop");
    EXPECT_EQ(o->alloc, 8u);  // 4 items: 8 is not more than twice that
    meth(l, "pop");
    // With 3 items left, 8 is more than twice the length, so the capacity is halved to 4.
    EXPECT_EQ(o->alloc, 4u);
    EXPECT_EQ(repr(l), "[0, 1, 2]");
    // Extending by a list: both lengths plus 4.
    meth(l, "extend", {ints({7, 8})});
    // Three items are extended by two: 3 + 2 + 4 = 9.
    EXPECT_EQ(o->alloc, 9u);
    // A growing slice assignment: exactly the new length.
    ky_obj_subscr(l, slice(i(0), i(1)), ints({1, 1, 1, 1, 1, 1, 1, 1}));
    // One of the 5 items is replaced by 8, so the length is 5 - 1 + 8 = 12, and the 9 slots grow
    // to just that with no spare room.
    EXPECT_EQ(o->len, 12u);
    EXPECT_EQ(o->alloc, 12u);
    meth(l, "clear");
    // Clearing goes back to the starting capacity of 4 instead of freeing the array altogether.
    EXPECT_EQ(o->alloc, 4u);
    EXPECT_EQ(o->len, 0u);
    // Slots past the length are always cleared.
    l = ints({1, 2, 3, 4, 5, 6});
    // The handle now names a new list, so the struct pointer has to be fetched again before its
    // fields are read.
    o = ky_obj_to_ptr<ky_obj_list_t>(l);
    // Deletes items 1 to 4 and moves the 6 down next to the 1. The slots they came from are the
    // ones the loop below inspects, up to whatever capacity the list then has.
    ky_obj_subscr(l, slice(i(1), i(5)), KY_OBJ_NULL);
    EXPECT_EQ(repr(l), "[1, 6]");
    for (size_t k = o->len; k < o->alloc; k++) {
        EXPECT_EQ(o->items[k], KY_OBJ_NULL);
    }
}

TEST_F(Containers, ListMethods) {
    ky_obj_t l = ints({5, 1, 5, 2});
    EXPECT_EQ(meth(l, "count", {i(5)}), i(2));
    EXPECT_EQ(meth(l, "index", {i(5)}), i(0));
    EXPECT_EQ(meth(l, "index", {i(5), i(1)}), i(2));
    // A start of -2 means index 2 in a list of four, and a stop of 10 is cut to the length, so the
    // second 5 is found.
    EXPECT_EQ(meth(l, "index", {i(5), i(-2), i(10)}), i(2));
    // Insert positions are clamped and never raise: -100 goes to the front and 100 to the end. -1
    // means before the last item, so the 8 lands between 2 and 9.
    meth(l, "insert", {i(-100), i(0)});
    meth(l, "insert", {i(100), i(9)});
    meth(l, "insert", {i(-1), i(8)});
    EXPECT_EQ(repr(l), "[0, 5, 1, 5, 2, 8, 9]");
    // Remove takes the first match, leaving [0, 1, 5, 2, 8, 9]. Popping index 0 and then index -2
    // leaves [1, 5, 2, 9], which is reversed below.
    meth(l, "remove", {i(5)});
    EXPECT_EQ(meth(l, "pop", {i(0)}), i(0));
    EXPECT_EQ(meth(l, "pop", {i(-2)}), i(8));
    meth(l, "reverse");
    EXPECT_EQ(repr(l), "[9, 2, 5, 1]");
    ky_obj_t c = meth(l, "copy");
    // EXPECT_NE compares handles, so this checks that the copy is another object, while the next
    // line checks that its contents are equal.
    EXPECT_NE(c, l);
    EXPECT_TRUE(ky_obj_equal(c, l));
    // l += iterable extends in place; + needs a list.
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_ADD, l, rt::tuple({i(3)})), l);
    EXPECT_EQ(repr(l), "[9, 2, 5, 1, 3]");
    EXPECT_EQ(repr(binop(KY_BINARY_OP_ADD, ints({1}), ints({2}))), "[1, 2]");
    EXPECT_EQ(repr(binop(KY_BINARY_OP_MULTIPLY, ints({1, 2}), i(2))), "[1, 2, 1, 2]");
    EXPECT_EQ(repr(binop(KY_BINARY_OP_MULTIPLY, i(3), ints({0}))), "[0, 0, 0]");
    // A negative repeat count acts as zero and gives an empty list.
    EXPECT_EQ(repr(binop(KY_BINARY_OP_MULTIPLY, ints({1, 2}), i(-3))), "[]");
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(5), l), ky_const_true);
    EXPECT_EQ(repr(make(ky_type_list, {rt::tuple({i(1), i(2)})})), "[1, 2]");
    EXPECT_EQ(repr(ky_obj_new_list(0, nullptr), PRINT_REPR), "[]");
}

TEST_F(Containers, ListErrors) {
    // The lambdas build their operands themselves, so the objects are created when the case runs
    // and no case sees a list changed by another. The expected text is the exception type, a colon
    // and the message.
    struct {
        const char *what;
        std::function<void()> fn;
        const char *expected;
    } cases[] = {
        {"pop empty", [] { meth(ints({}), "pop"); }, "IndexError: pop from empty list"},
        {"pop range", [] { meth(ints({1}), "pop", {i(1)}); }, "IndexError: index out of range"},
        {"index missing", [] { meth(ints({1}), "index", {i(2)}); }, "ValueError: object not in sequence"},
        {"index past end", [] { meth(ints({1, 2}), "index", {i(1), i(1)}); }, "ValueError: object not in sequence"},
        {"remove missing", [] { meth(ints({1}), "remove", {i(2)}); }, "ValueError: object not in sequence"},
        {"index -3", [] { subscr(ints({1, 2}), i(-3)); }, "IndexError: index out of range"},
        {"str index", [] { subscr(ints({1}), q("a")); }, "TypeError: list indices must be integers, not str"},
        {"stepped store", [] { ky_obj_subscr(ints({1, 2, 3}), slice(N, N, i(2)), ints({0, 0})); },
         "NotImplementedError: "},
        {"stepped delete", [] { ky_obj_subscr(ints({1, 2, 3}), slice(N, N, i(-1)), KY_OBJ_NULL); },
         "NotImplementedError: "},
        {"zero step", [] { subscr(ints({1}), slice(N, N, i(0))); }, "ValueError: slice step cannot be zero"},
        {"add tuple", [] { binop(KY_BINARY_OP_ADD, ints({1}), rt::tuple({i(2)})); },
         "TypeError: unsupported types for __add__: 'list', 'tuple'"},
        {"less than tuple", [] { binop(KY_BINARY_OP_LESS, ints({1}), rt::tuple({i(2)})); },
         "TypeError: unsupported types for __lt__: 'list', 'tuple'"},
        {"hash", [] { ky_unary_op(KY_UNARY_OP_HASH, ints({})); },
         "TypeError: unsupported type for __hash__: 'list'"},
        {"sort positional", [] { meth(ints({2, 1}), "sort", {i(1)}); },
         "TypeError: extra positional arguments given"},
        {"repeat overflow", [] { binop(KY_BINARY_OP_MULTIPLY, ints({1, 2, 3, 4, 5, 6, 7, 8}), i(KY_SMALL_INT_MAX)); },
         "OverflowError: small int overflow"},
    };
    // rt::raised runs the lambda and turns the exception into text. In the repeat overflow case, 8
    // times the largest small int already overflows as a length and gives OverflowError. The
    // two-item list below gets past that check and fails at the allocation instead.
    for (auto &c : cases) {
        EXPECT_EQ(rt::raised(c.fn), c.expected) << c.what;
    }
    // A repetition whose byte size does not fit is refused by the heap, not
    // allocated short.
    EXPECT_EQ(interp::run([] { binop(KY_BINARY_OP_MULTIPLY, ints({1, 2}), i(KY_SMALL_INT_MAX)); }).type,
              "MemoryError");
    // A list compares equal only to a list.
    EXPECT_FALSE(ky_obj_equal(ints({1}), rt::tuple({i(1)})));
}

TEST_F(Containers, ListsMeetInstancesOfUserClasses) {
    // An instance of a class derived from list works as a list operand; any
    // other instance is an ordinary iterable (here: not one at all).
    ky_obj_t derived = rt::make_class("L", {T(ky_type_list)}, {});
    // The instance wraps a real list holding 7 and 8. The list operations have to reach that inner
    // list, since the instance itself does not have the layout of ky_obj_list_t.
    ky_obj_t inst = ky_call_function_1(derived, ints({7, 8}));
    EXPECT_EQ(repr(binop(KY_BINARY_OP_ADD, ints({1}), inst)), "[1, 7, 8]");
    // The shared item 7 is equal, so the shorter list counts as less.
    EXPECT_EQ(binop(KY_BINARY_OP_LESS, ints({7}), inst), ky_const_true);
    ky_obj_t l = ints({0});
    ky_obj_list_extend(l, inst);
    EXPECT_EQ(repr(l), "[0, 7, 8]");
    // A class with no bases and no methods offers no iteration, so extend raises, and + finds no
    // list operand to work with.
    ky_obj_t plain = ky_call_function_0(rt::make_class("C", {}, {}));
    EXPECT_EQ(rt::raised([&] { ky_obj_list_extend(l, plain); }), "TypeError: 'C' object isn't iterable");
    EXPECT_EQ(rt::raised([&] { binop(KY_BINARY_OP_ADD, l, plain); }),
              "TypeError: unsupported types for __add__: 'list', 'C'");
}

TEST_F(Containers, ListSlicesWithEveryStepAndBound) {
    // Against CPython's results for list(range(7))[start:stop:step].
    struct {
        // The fields keep the bounds as written, before clamping. With a negative step an omitted
        // start means the last item and an omitted stop means past the front.
        ky_obj_t start, stop, step;
        const char *expected;
    } cases[] = {
        {N, N, N, "[0, 1, 2, 3, 4, 5, 6]"},
        {i(2), i(5), N, "[2, 3, 4]"},
        {i(-3), N, N, "[4, 5, 6]"},
        {i(-100), i(100), N, "[0, 1, 2, 3, 4, 5, 6]"},
        {i(5), i(2), N, "[]"},
        {N, N, i(2), "[0, 2, 4, 6]"},
        {i(1), N, i(3), "[1, 4]"},
        {i(1), i(6), i(2), "[1, 3, 5]"},
        {N, N, i(-1), "[6, 5, 4, 3, 2, 1, 0]"},
        {N, N, i(-2), "[6, 4, 2, 0]"},
        {i(5), i(1), i(-1), "[5, 4, 3, 2]"},
        {i(5), i(1), i(-3), "[5, 2]"},
        {i(-1), i(-8), i(-3), "[6, 3, 0]"},
        {i(100), N, i(-2), "[6, 4, 2, 0]"},
        {i(1), i(5), i(-1), "[]"},
        {N, i(-100), i(-1), "[6, 5, 4, 3, 2, 1, 0]"},
        {i(-100), N, i(-1), "[]"},
        {i(3), i(3), i(-1), "[]"},
        {i(10), i(20), i(2), "[]"},
    };
    ky_obj_t l = ints({0, 1, 2, 3, 4, 5, 6});
    for (auto &c : cases) {
        // For [-1:-8:-3] the start becomes 6 and the stop falls before index 0, so 6, 3 and 0 are
        // taken. For [5:1:-3] the walk takes 5 and 2, and the next index, -1, is past the stop. A
        // start of 100 with step -2 is clamped to 6.
        EXPECT_EQ(repr(subscr(l, slice(c.start, c.stop, c.step))), c.expected)
            << repr(slice(c.start, c.stop, c.step));
    }

    // Assignment and deletion with a step of 1.
    struct {
        // A stop before the start makes an empty slice at the start: storing 5 into [4:0] inserts
        // it at index 4 and removes nothing. A start of 100 is clamped to the length, so that
        // store appends.
        ky_obj_t start, stop;
        std::initializer_list<ky_int_t> value;
        const char *expected;
    } stores[] = {
        {i(1), i(3), {9}, "[0, 9, 3, 4]"},
        {i(1), i(1), {8, 8}, "[0, 8, 8, 1, 2, 3, 4]"},
        {N, N, {}, "[]"},
        {i(-2), N, {7, 7, 7}, "[0, 1, 2, 7, 7, 7]"},
        {i(4), i(0), {5}, "[0, 1, 2, 3, 5, 4]"},
        {i(100), N, {6}, "[0, 1, 2, 3, 4, 6]"},
    };
    for (auto &s : stores) {
        // A fresh list per case, because the store changes it in place.
        ky_obj_t m = ints({0, 1, 2, 3, 4});
        ky_obj_subscr(m, slice(s.start, s.stop), ints(s.value));
        EXPECT_EQ(repr(m), s.expected);
    }
    // A list assigned into a slice of itself, and an arbitrary iterable.
    ky_obj_t m = ints({1, 2, 3});
    // The source and the target share one item array here. The old contents 1, 2, 3 have to be
    // inserted as they were before the tail moves, giving 1, then 1, 2, 3, then 3.
    ky_obj_subscr(m, slice(i(1), i(2)), m);
    EXPECT_EQ(repr(m), "[1, 1, 2, 3, 3]");
    // The first two items are replaced by the values 7 and 8 drawn from the range, so the length
    // stays 5.
    ky_obj_subscr(m, slice(N, i(2)), ky_obj_new_range(7, 9, 1));
    EXPECT_EQ(repr(m), "[7, 8, 2, 3, 3]");
    // An index store keeps the length, and storing KY_OBJ_NULL removes the item. The last 3
    // becomes 0, then the leading 7 goes.
    ky_obj_subscr(m, i(-1), i(0));
    ky_obj_subscr(m, i(0), KY_OBJ_NULL);
    EXPECT_EQ(repr(m), "[8, 2, 3, 0]");
}

TEST_F(Containers, SortUsesOnlyLessThanWithKeyAndReverse) {
    ky_obj_t l = ints({3, 1, 2});
    meth(l, "sort", {}, {q("reverse"), ky_const_true});
    EXPECT_EQ(repr(l), "[3, 2, 1]");
    l = ints({5, 9, 1, 7, 3, 8, 2, 6, 4, 0});
    // The counter may hold calls from an earlier sort, so it is cleared just before the one being
    // counted.
    key_calls = 0;
    meth(l, "sort", {}, {q("key"), rt::fun(negate_key)});
    EXPECT_EQ(repr(l), "[9, 8, 7, 6, 5, 4, 3, 2, 1, 0]");
    // The key is called anew for every comparison, not once per item.
    EXPECT_GT(key_calls, 10u);
    // A key of None means no key function at all, the same as leaving the keyword out.
    meth(l, "sort", {}, {q("key"), N, q("reverse"), ky_const_false});
    EXPECT_EQ(repr(l), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    // The input is already in ascending order here, so reversing has to work on sorted data as
    // well as on the shuffled list above.
    meth(l, "sort", {}, {q("reverse"), ky_const_true});
    EXPECT_EQ(repr(l), "[9, 8, 7, 6, 5, 4, 3, 2, 1, 0]");
    // Strings, and a long run of duplicates.
    l = ky_obj_new_list(0, nullptr);
    for (const char *s : {"pear", "fig", "apple", "fig", "kiwi"}) {
        ky_obj_list_append(l, q(s));
    }
    // The C entry point takes the key and the reverse flag directly, without going through keyword
    // parsing.
    ky_obj_list_sort_with(l, N, false);
    EXPECT_EQ(repr(l), "['apple', 'fig', 'fig', 'kiwi', 'pear']");
    // Eleven items with just two distinct values, six 2s and five 1s, make most comparisons ties.
    // The partitioning has to end and keep the counts even though neither side is less.
    l = ints({2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    ky_obj_list_sort_with(l, N, true);
    EXPECT_EQ(repr(l), "[2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1]");
}

TEST_F(Containers, SortIsNotStable) {
    // Pairs sorted by their first item only: equal keys come out in the
    // order the quicksort leaves them, which is not the input order.
    ky_obj_t l = ky_obj_new_list(0, nullptr);
    const ky_int_t pairs[][2] = {{1, 0}, {0, 1}, {1, 2}, {0, 3}, {1, 4}, {0, 5}};
    for (auto &p : pairs) {
        ky_obj_list_append(l, rt::tuple({i(p[0]), i(p[1])}));
    }
    // The lambda captures nothing and so converts to the plain function pointer that rt::fun
    // wraps. It unpacks the pair's struct and returns its first item as the key.
    ky_obj_list_sort_with(l, rt::fun([](size_t, const ky_obj_t *a) {
                              return ky_obj_to_ptr<ky_obj_tuple_t>(a[0])->items[0];
                          }),
                          false);
    // A stable sort would give (0, 1), (0, 3), (0, 5), (1, 0), (1, 2), (1, 4). The string pins the
    // exact order of ties, so a change of pivot choice or scan direction in the quicksort shows up
    // here even if the sorting stays correct.
    EXPECT_EQ(repr(l), "[(0, 3), (0, 5), (0, 1), (1, 4), (1, 2), (1, 0)]");
}

TEST_F(Containers, SortFailuresKeepTheItems) {
    // An exception from the key leaves the list partly sorted, all items
    // still there.
    ky_obj_t l = ints({9, 5, 7, 1, 3});
    // interp::run catches the exception and hands back its type, so the list can be inspected
    // afterwards.
    auto r = interp::run([&] { ky_obj_list_sort_with(l, rt::fun(raising_key), false); });
    EXPECT_EQ(r.type, "ValueError");
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_list_t>(l)->len, 5u);
    // The item whose key raised is the one most easily lost in the middle of a swap. Counting it
    // checks that it is neither dropped nor duplicated.
    EXPECT_EQ(meth(l, "count", {i(5)}), i(1));
    // A key that changes the list: the sort's items win and the change is
    // reported.
    sorting_list = ints({3, 2, 1});
    // The list is a global, so the key function can reach it and this lambda needs no capture.
    EXPECT_EQ(rt::raised([] { ky_obj_list_sort_with(sorting_list, rt::fun(meddling_key), false); }),
              "ValueError: list modified during sort");
    // None of the appended 99s remain, and the three original items are in sorted order although
    // the call raised.
    EXPECT_EQ(repr(sorting_list), "[1, 2, 3]");
}

// ---- Tuples ----

TEST_F(Containers, Tuples) {
    ky_obj_t t = rt::tuple({i(1), i(2), i(3)});
    // A one-item tuple prints with a trailing comma, which tells it apart from a parenthesised
    // value.
    EXPECT_EQ(repr(rt::tuple({i(1)})), "(1,)");
    EXPECT_EQ(repr(ky_const_empty_tuple), "()");
    // A tuple cannot change, so converting one to a tuple returns the same object and not a copy.
    // The comparison is by handle.
    EXPECT_EQ(make(ky_type_tuple, {t}), t);
    // The empty tuple is one shared object. Code may compare against ky_const_empty_tuple by
    // handle, so operations with an empty result return it, as repeating by 0 does below.
    EXPECT_EQ(make(ky_type_tuple), ky_const_empty_tuple);
    EXPECT_EQ(repr(make(ky_type_tuple, {ints({4, 5})})), "(4, 5)");
    EXPECT_EQ(repr(make(ky_type_tuple, {ky_obj_new_range(0, 9, 1)})), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
    EXPECT_EQ(repr(subscr(t, slice(i(1), N))), "(2, 3)");
    EXPECT_EQ(subscr(t, i(-1)), i(3));
    EXPECT_EQ(rt::raised([&] { subscr(t, slice(N, N, i(2))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(rt::raised([&] { ky_obj_subscr(t, i(0), i(1)); }),
              "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(repr(binop(KY_BINARY_OP_ADD, t, rt::tuple({i(4)}))), "(1, 2, 3, 4)");
    EXPECT_EQ(binop(KY_BINARY_OP_MULTIPLY, t, i(0)), ky_const_empty_tuple);
    EXPECT_EQ(repr(binop(KY_BINARY_OP_MULTIPLY, rt::tuple({i(7)}), i(3))), "(7, 7, 7)");
    EXPECT_EQ(meth(t, "index", {i(3)}), i(2));
    EXPECT_EQ(meth(rt::tuple({i(1), i(1)}), "count", {i(1)}), i(2));
    // Equal tuples hash alike.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, t), ky_unary_op(KY_UNARY_OP_HASH, rt::tuple({i(1), i(2), i(3)})));
    // A tuple's hash is built from the hashes of its items, so a list inside it makes the whole
    // tuple unhashable and the error names the list.
    EXPECT_EQ(rt::raised([] { ky_unary_op(KY_UNARY_OP_HASH, rt::tuple({ints({})})); }),
              "TypeError: unsupported type for __hash__: 'list'");
}

TEST_F(Containers, SequenceComparisons) {
    struct {
        // The first pair of items that differ decides: (2,) is more than (1, 9) because 2 > 1,
        // whatever the lengths. If one sequence is a prefix of the other, the shorter is less, so
        // (1,) < (1, 0).
        ky_obj_t a, b;
        ky_binary_op_t op;
        bool expected;
    } cases[] = {
        {rt::tuple({i(1), i(2)}), rt::tuple({i(1), i(3)}), KY_BINARY_OP_LESS, true},
        {rt::tuple({i(1), i(2)}), rt::tuple({i(1), i(2)}), KY_BINARY_OP_LESS, false},
        {rt::tuple({i(1), i(2)}), rt::tuple({i(1), i(2)}), KY_BINARY_OP_LESS_EQUAL, true},
        {rt::tuple({i(1)}), rt::tuple({i(1), i(0)}), KY_BINARY_OP_LESS, true},
        {rt::tuple({i(2)}), rt::tuple({i(1), i(9)}), KY_BINARY_OP_MORE, true},
        {rt::tuple({i(1), i(0)}), rt::tuple({i(1)}), KY_BINARY_OP_MORE_EQUAL, true},
        {rt::tuple({}), rt::tuple({}), KY_BINARY_OP_MORE_EQUAL, true},
        {rt::tuple({i(1)}), rt::tuple({i(1), i(0)}), KY_BINARY_OP_EQUAL, false},
        {ints({1, 2}), ints({1, 2}), KY_BINARY_OP_EQUAL, true},
        {ints({1, 2}), ints({1, 3}), KY_BINARY_OP_MORE, false},
        {ints({3}), ints({1, 3}), KY_BINARY_OP_MORE, true},
        {ints({1}), ints({1}), KY_BINARY_OP_LESS_EQUAL, true},
        {ints({}), ints({0}), KY_BINARY_OP_LESS, true},
    };
    for (auto &c : cases) {
        // The operand texts and the operator number are streamed so that a failing row can be
        // identified.
        EXPECT_EQ(binop(c.op, c.a, c.b), ky_obj_new_bool(c.expected)) << repr(c.a) << " op " << (int)c.op << " "
                                                                      << repr(c.b);
    }
    // The arrays also hold a closing zero byte. The lengths passed below leave it out, so it takes
    // no part in the comparison.
    const uint8_t ab[] = "ab";
    const uint8_t abc[] = "abc";
    EXPECT_TRUE(ky_seq_cmp_bytes(KY_BINARY_OP_LESS, ab, 2, abc, 3));
    EXPECT_FALSE(ky_seq_cmp_bytes(KY_BINARY_OP_EQUAL, ab, 2, abc, 2 + 1));
    // Starting one byte in gives "bc" against "abc": the first bytes differ, b is above a, and the
    // shorter length does not matter.
    EXPECT_TRUE(ky_seq_cmp_bytes(KY_BINARY_OP_MORE, abc + 1, 2, abc, 3));
}

// ---- Dicts ----

ky_obj_t int_dict(std::initializer_list<ky_int_t> keys) {
    // The keys are stored in the given order. As iteration follows the table, the order and number
    // of insertions affect what later prints, so reordering an argument list can change expected
    // strings.
    ky_obj_t d = make(ky_type_dict);
    for (ky_int_t k : keys) {
        ky_obj_dict_store(d, i(k), i(k * 10));
    }
    return d;
}

TEST_F(Containers, DictIterationOrderFollowsTheTable) {
    // Small ints hash to themselves; the table grows 0 -> 2 -> 4 -> 6 -> 8
    // -> 10 slots, probing linearly.
    ky_obj_t d = int_dict({5, 17, 3, 29, 11, 8, 1, 40, 22});
    // In the final growth to 10 slots the eight earlier keys are re-placed in table order. 40 goes
    // to slot 0, 1 to slot 1, 11 probes from 1 to 2, and 3 sits in slot 3. Then 22 starts at slot
    // 2, finds 2 and 3 taken and lands in 4, which is why it prints between 3 and 5.
    EXPECT_EQ(repr(d), "{40: 400, 1: 10, 11: 110, 3: 30, 22: 220, 5: 50, 17: 170, 8: 80, 29: 290}");
    EXPECT_EQ(ky_obj_dict_get_map(d)->alloc, 10u);
    // Frees slots 7, 8 and 0. The capacity stays at 10, so the remaining keys keep their places.
    for (ky_int_t k : {17, 8, 40}) {
        ky_obj_dict_delete(d, i(k));
    }
    EXPECT_EQ(repr(d), "{1: 10, 11: 110, 3: 30, 22: 220, 5: 50, 29: 290}");
    for (ky_int_t k : {6, 17, 100}) {
        // 6 goes to the empty slot 6, 17 back to slot 7 and 100 to slot 0, so 100 prints first
        // although it was stored last.
        ky_obj_dict_store(d, i(k), i(-k));
    }
    // Deleted slots are reused where the probe passes them first.
    EXPECT_EQ(repr(d), "{100: -100, 1: 10, 11: 110, 3: 30, 22: 220, 5: 50, 6: -6, 17: -17, 29: 290}");
    EXPECT_EQ(drain(d), "[100, 1, 11, 3, 22, 5, 6, 17, 29]");

    // Interned-string keys go by their qstr hash.
    ky_obj_t s = make(ky_type_dict);
    const char *words[] = {"apple", "banana", "cherry", "date", "elder", "fig"};
    for (const char *w : words) {
        ky_obj_dict_store(s, q(w), i((ky_int_t)strlen(w)));
    }
    // The order follows from the qstr hashes and the insertion history, so a change to the hash
    // function or to the growth steps changes this string.
    EXPECT_EQ(repr(s), "{'apple': 5, 'banana': 6, 'cherry': 6, 'elder': 5, 'fig': 3, 'date': 4}");
    ky_obj_dict_delete(s, q("cherry"));
    // Deleting the first entry frees the place that "grape" is found in afterwards.
    ky_obj_dict_delete(s, q("apple"));
    ky_obj_dict_store(s, q("grape"), i(5));
    EXPECT_EQ(repr(s), "{'grape': 5, 'banana': 6, 'elder': 5, 'fig': 3, 'date': 4}");
    // A plain popitem takes the first entry in table order.
    EXPECT_EQ(repr(meth(s, "popitem")), "('grape', 5)");
}

TEST_F(Containers, DictMethods) {
    ky_obj_t d = make(ky_type_dict, {}, {q("a"), i(1), q("b"), i(2)});
    EXPECT_EQ(meth(d, "get", {q("a")}), i(1));
    EXPECT_EQ(meth(d, "get", {q("z")}), N);
    EXPECT_EQ(meth(d, "get", {q("z"), i(0)}), i(0));
    EXPECT_EQ(meth(d, "setdefault", {q("a"), i(5)}), i(1));
    // With no default given, setdefault stores None under the key. The pop on the next line
    // therefore returns that stored None and removes the key, and the pop after it falls back to
    // its default of 7.
    EXPECT_EQ(meth(d, "setdefault", {q("c")}), N);
    EXPECT_EQ(meth(d, "pop", {q("c")}), N);
    EXPECT_EQ(meth(d, "pop", {q("c"), i(7)}), i(7));
    // update: a dict, pairs from any iterable, then keywords.
    meth(d, "update", {int_dict({1})}, {q("b"), i(20)});
    meth(d, "update", {ints({})});
    meth(d, "update", {rt::tuple({rt::tuple({i(2), i(3)}), ints({4, 5})})});
    // Updating a dict from itself must add nothing and must not disturb the walk over the entries.
    meth(d, "update", {d});
    // The keys are "a", "b", 1, 2 and 4. The keyword b=20 replaced a value and did not add an
    // entry.
    EXPECT_EQ(ky_obj_dict_len(d), 5u);
    EXPECT_EQ(ky_obj_dict_get(d, q("b")), i(20));
    EXPECT_EQ(ky_obj_dict_get(d, i(4)), i(5));
    ky_obj_t c = meth(d, "copy");
    EXPECT_TRUE(ky_obj_equal(c, d));
    meth(d, "clear");
    EXPECT_EQ(ky_obj_dict_len(d), 0u);
    // The copy has its own table, so clearing the original leaves it at five entries.
    EXPECT_EQ(ky_obj_dict_len(c), 5u);
    // dict(iterable) and the | operators.
    ky_obj_t e = make(ky_type_dict, {ints({})}, {q("x"), i(1)});
    ky_obj_t u = binop(KY_BINARY_OP_OR, e, int_dict({3}));
    EXPECT_EQ(repr(u), "{3: 30, 'x': 1}");
    // The plain operator builds a new dict and leaves its left operand alone, whereas the in-place
    // form below returns the very same object.
    EXPECT_EQ(ky_obj_dict_len(e), 1u);
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_OR, e, int_dict({2})), e);
    EXPECT_EQ(repr(e), "{2: 20, 'x': 1}");
    EXPECT_EQ(binop(KY_BINARY_OP_IN, q("x"), e), ky_const_true);
    // Membership looks at the keys: 20 is present in e, but as a value.
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(20), e), ky_const_false);
    // fromkeys is a class method.
    ky_obj_t fromkeys = ky_load_attr(T(ky_type_dict), qstr_from_str("fromkeys"));
    // Without a second argument the values are None. The plain dict prints 2 first because that is
    // the table order, while the OrderedDict below keeps the order 3, 1 of its input.
    EXPECT_EQ(repr(ky_call_function_1(fromkeys, ints({1, 2}))), "{2: None, 1: None}");
    EXPECT_EQ(repr(ky_call_function_2(fromkeys, rt::tuple({q("k")}), i(0))), "{'k': 0}");
    ky_obj_t ofromkeys = ky_load_attr(T(ky_type_ordereddict), qstr_from_str("fromkeys"));
    EXPECT_EQ(repr(ky_call_function_1(ofromkeys, ints({3, 1}))), "OrderedDict({3: None, 1: None})");
    // Subscripts, also through the special methods.
    ky_obj_subscr(e, q("y"), i(9));
    EXPECT_EQ(subscr(e, q("y")), i(9));
    // Calls the special methods by name through the locals dict, which has to give the same effect
    // as the subscript operations around it.
    meth(e, "__setitem__", {q("w"), i(8)});
    EXPECT_EQ(meth(e, "__getitem__", {q("w")}), i(8));
    meth(e, "__delitem__", {q("w")});
    ky_obj_subscr(e, q("y"), KY_OBJ_NULL);
    // Storing the third key grew the table to 4 slots, re-placing the keys.
    EXPECT_EQ(repr(e), "{'x': 1, 2: 20}");
}

// The table and the dict are constants with a single entry mapping the interned name "key" to 1.
// Writes through the dict have to be refused before they touch the table.
const ky_rom_map_elem_t rom_table[] = {{KY_ROM_QSTR(KY_QSTR_key), KY_ROM_INT(1)}};
KY_DEFINE_CONST_DICT(rom_dict, rom_table);

TEST_F(Containers, DictErrors) {
    // The handle is copied into the lambdas by value, so the read-only cases all act on this one
    // constant dict. No case changes it, as the reads after the loop confirm.
    ky_obj_t rom = ky_obj_from_ptr(&rom_dict);
    struct {
        const char *what;
        std::function<void()> fn;
        const char *expected;
    } cases[] = {
        {"missing key", [] { subscr(int_dict({}), q("nope")); }, "KeyError: nope"},
        {"delete missing", [] { ky_obj_subscr(int_dict({}), q("k"), KY_OBJ_NULL); }, "KeyError: k"},
        {"pop missing", [] { meth(int_dict({}), "pop", {q("p")}); }, "KeyError: p"},
        {"popitem empty", [] { meth(int_dict({}), "popitem"); }, "KeyError: pop from empty dict"},
        {"update pair", [] { meth(int_dict({}), "update", {rt::tuple({ints({1, 2, 3})})}); },
         "ValueError: dict update sequence has wrong length"},
        {"update single", [] { meth(int_dict({}), "update", {rt::tuple({ints({1})})}); },
         "ValueError: dict update sequence has wrong length"},
        {"two positional", [] { make(ky_type_dict, {ints({}), ints({})}); },
         "TypeError: function expected at most 1 arguments, got 2"},
        {"move_to_end on dict", [] { meth(int_dict({1}), "move_to_end", {i(1)}); },
         "TypeError: self must be of type OrderedDict, not dict"},
        {"rom store", [rom] { ky_obj_subscr(rom, q("x"), i(1)); }, "TypeError: "},
        {"rom delete", [rom] { ky_obj_subscr(rom, q("key"), KY_OBJ_NULL); }, "TypeError: "},
        {"rom clear", [rom] { meth(rom, "clear"); }, "TypeError: "},
        {"rom popitem", [rom] { meth(rom, "popitem"); }, "TypeError: "},
        {"rom update", [rom] { meth(rom, "update", {int_dict({1})}); }, "TypeError: "},
        {"unhashable", [] { ky_obj_dict_store(int_dict({}), ints({}), i(0)); },
         "TypeError: unsupported type for __hash__: 'list'"},
    };
    // The move_to_end case finds the method in the plain dict's own locals dict, so the refusal
    // comes from a check on self when it is called, not from a failed lookup.
    for (auto &c : cases) {
        EXPECT_EQ(rt::raised(c.fn), c.expected) << c.what;
    }
    // A missing integer key is carried by the KeyError.
    auto r = interp::run([] { ky_obj_dict_get(int_dict({}), i(42)); });
    EXPECT_EQ(r.type, "KeyError");
    // The exception holds the integer object itself, so its repr is 42 and not a quoted string.
    EXPECT_EQ(repr(ky_obj_exception_get_value(r.exc)), "42");
    // A read-only dict can still be read and copied into a writable one.
    EXPECT_EQ(subscr(rom, q("key")), i(1));
    // The copy does not inherit the read-only state, so the store on the next line succeeds.
    ky_obj_t c = meth(rom, "copy");
    ky_obj_dict_store(c, q("more"), i(2));
    EXPECT_EQ(repr(c), "{'key': 1, 'more': 2}");
}

TEST_F(Containers, OrderedDict) {
    ky_obj_t o = make(ky_type_ordereddict, {}, {q("z"), i(1)});
    for (ky_int_t k : {9, 4, 7}) {
        ky_obj_dict_store(o, i(k), i(k));
    }
    EXPECT_EQ(repr(o), "OrderedDict({'z': 1, 9: 9, 4: 4, 7: 7})");
    // Moving "z" to the end gives 9, 4, 7, "z". With last=False the key 4 then goes to the front:
    // 4, 9, 7, "z".
    meth(o, "move_to_end", {q("z")});
    meth(o, "move_to_end", {i(4)}, {q("last"), ky_const_false});
    EXPECT_EQ(repr(o), "OrderedDict({4: 4, 9: 9, 7: 7, 'z': 1})");
    EXPECT_EQ(interp::run([&] { meth(o, "move_to_end", {i(5)}); }).type, "KeyError");
    // popitem gives the newest entry.
    ky_obj_dict_store(o, i(1), i(11));
    EXPECT_EQ(repr(meth(o, "popitem")), "(1, 11)");
    // Deleting from the middle closes the gap and keeps the order of the others.
    ky_obj_dict_delete(o, i(9));
    EXPECT_EQ(repr(o), "OrderedDict({4: 4, 7: 7, 'z': 1})");
    EXPECT_EQ(repr(meth(o, "copy")), "OrderedDict({4: 4, 7: 7, 'z': 1})");

    // Equality.
    ky_obj_t a = int_dict({1, 2, 3});
    // The same keys and values stored in another order. Plain dicts compare by contents, so the
    // table layout makes no difference.
    ky_obj_t b = int_dict({3, 1, 2});
    EXPECT_TRUE(ky_obj_equal(a, b));
    ky_obj_t oa = make(ky_type_ordereddict, {a});
    ky_obj_t ob = make(ky_type_ordereddict, {a});
    ky_obj_t oc = make(ky_type_ordereddict);
    for (ky_int_t k : {3, 1, 2}) {
        ky_obj_dict_store(oc, i(k), i(k * 10));
    }
    EXPECT_TRUE(ky_obj_equal(oa, ob));
    // An OrderedDict and a plain dict are unequal here even with the same entries, and the result
    // is the same with the operands swapped.
    EXPECT_FALSE(ky_obj_equal(oa, a));
    EXPECT_FALSE(ky_obj_equal(a, oa));
    EXPECT_EQ(repr(oc), "OrderedDict({3: 30, 1: 10, 2: 20})");
    // Between two OrderedDicts the order counts: 1, 2, 3 against 3, 1, 2, with equal values per
    // key, is unequal.
    EXPECT_FALSE(ky_obj_equal(oa, oc));
    ky_obj_dict_store(b, i(3), i(0));
    EXPECT_FALSE(ky_obj_equal(a, b));
}

TEST_F(Containers, DictViews) {
    // With two slots, 2 goes to slot 0 and 1 to slot 1, so the views list 2 first. The key stored
    // later forces growth to four slots, and the order becomes 0, 1, 2.
    ky_obj_t d = int_dict({2, 1});
    ky_obj_t k = meth(d, "keys");
    ky_obj_t v = meth(d, "values");
    ky_obj_t it = meth(d, "items");
    EXPECT_EQ(repr(it), "dict_items([(2, 20), (1, 10)])");
    EXPECT_EQ(repr(k), "dict_keys([2, 1])");
    EXPECT_EQ(repr(v), "dict_values([20, 10])");
    EXPECT_EQ(drain(v), "[20, 10]");
    // Views follow the dict.
    ky_obj_dict_store(d, i(0), i(0));
    EXPECT_EQ(drain(it), "[(0, 0), (1, 10), (2, 20)]");
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(2), k), ky_const_true);
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(20), k), ky_const_false);
    // A values view has no hash table over its contents, so membership has to compare against the
    // values themselves.
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(20), v), ky_const_true);
    EXPECT_EQ(ky_obj_len(k), i(3));
    // The hash is the handle's own address-like value packed as a small int: shifted left by one
    // with the low tag bit set. The keys view, which supports comparison as a set, is unhashable
    // instead.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, v), (v << 1) | 1);
    EXPECT_EQ(interp::run([&] { ky_unary_op(KY_UNARY_OP_HASH, k); }).type, "TypeError");
}

TEST_F(Containers, DictChangingWhileIteratedStaysInBounds) {
    ky_obj_t d = int_dict({1});
    // The iterator's state lives in this buffer, so the buffer has to stay in scope for as long as
    // iter is used.
    ky_obj_iter_buf_t buf;
    ky_obj_t iter = ky_getiter(d, &buf);
    EXPECT_EQ(ky_iternext(iter), i(1));
    // Growing the table under the iterator.
    for (ky_int_t k = 2; k < 40; k++) {
        ky_obj_dict_store(d, i(k), i(k));
    }
    size_t seen = 0;
    // KY_OBJ_NULL marks the end of the iteration. It cannot be confused with an item, since None
    // is a handle of its own.
    while (ky_iternext(iter) != KY_OBJ_NULL) {
        seen++;
    }
    // Growth moves entries to other slots, so some keys may be missed or met again. The test
    // requires just that the walk ends within the 39 keys stored, and fixes no particular count.
    EXPECT_LE(seen, 39u);
}

// ---- Sets ----

ky_obj_t int_set(std::initializer_list<ky_int_t> values, const ky_obj_type_t &type = ky_type_set) {
    // Goes through the type's constructor with a list, so duplicates are dropped and the items are
    // stored in the given order, which affects the printed order.
    return make(type, {ints(values)});
}

TEST_F(Containers, SetAlgebra) {
    ky_obj_t a = int_set({1, 2, 3, 4});
    ky_obj_t b = int_set({3, 4, 5});
    struct {
        ky_binary_op_t op;
        const char *expected;
    } ops[] = {
        {KY_BINARY_OP_OR, "{1, 2, 3, 4, 5}"},
        {KY_BINARY_OP_AND, "{4, 3}"},
        {KY_BINARY_OP_SUBTRACT, "{1, 2}"},
        {KY_BINARY_OP_XOR, "{5, 1, 2}"},
    };
    for (auto &o : ops) {
        // The results print in table order, not sorted. The intersection prints 4 before 3.
        EXPECT_EQ(repr(binop(o.op, a, b)), o.expected) << (int)o.op;
    }
    // The operators built new sets, so a is unchanged. In four slots 4 hashes to slot 0 and prints
    // first.
    EXPECT_EQ(repr(a), "{4, 1, 2, 3}");
    // The method forms take any iterables.
    EXPECT_EQ(repr(meth(a, "union", {ints({9}), rt::tuple({i(8)})})), "{8, 1, 2, 3, 4, 9}");
    // With several arguments the result keeps what is in a and in both of them. 7 is not in a, so
    // it drops out.
    EXPECT_EQ(repr(meth(a, "intersection", {ints({4, 1, 7}), ints({1, 4})})), "{4, 1}");
    EXPECT_EQ(repr(meth(a, "difference", {ints({1}), ints({2})})), "{4, 3}");
    // The repeated 5 must count once. Toggling membership per item would add 5 and then remove it
    // again.
    EXPECT_EQ(repr(meth(a, "symmetric_difference", {ints({4, 5, 5})})), "{5, 1, 2, 3}");
    EXPECT_EQ(meth(a, "isdisjoint", {ints({7, 8})}), ky_const_true);
    EXPECT_EQ(meth(a, "isdisjoint", {ints({7, 4})}), ky_const_false);
    EXPECT_EQ(meth(int_set({1, 2}), "issubset", {ints({2, 1, 0})}), ky_const_true);
    EXPECT_EQ(meth(a, "issuperset", {ky_obj_new_range(1, 4, 1)}), ky_const_true);
    // 0 is in the range but not in a. The range 1 to 3 in the line above is fully covered.
    EXPECT_EQ(meth(a, "issuperset", {ky_obj_new_range(0, 4, 1)}), ky_const_false);

    // Comparisons: proper and plain subset and superset, equality.
    ky_obj_t s = int_set({3, 4});
    EXPECT_EQ(binop(KY_BINARY_OP_LESS, s, a), ky_const_true);
    // The strict comparison needs a proper subset, so a set is not less than itself, while <=
    // holds.
    EXPECT_EQ(binop(KY_BINARY_OP_LESS, a, a), ky_const_false);
    EXPECT_EQ(binop(KY_BINARY_OP_LESS_EQUAL, a, a), ky_const_true);
    EXPECT_EQ(binop(KY_BINARY_OP_MORE, a, s), ky_const_true);
    EXPECT_EQ(binop(KY_BINARY_OP_MORE_EQUAL, s, a), ky_const_false);
    EXPECT_EQ(binop(KY_BINARY_OP_LESS, s, b), ky_const_true);
    EXPECT_TRUE(ky_obj_equal(int_set({4, 3}), s));
    // Equality looks at the members and not at which of the two set types holds them.
    EXPECT_TRUE(ky_obj_equal(s, int_set({3, 4}, ky_type_frozenset)));
    EXPECT_TRUE(ky_obj_equal(int_set({3, 4}, ky_type_frozenset), s));
    EXPECT_FALSE(ky_obj_equal(s, b));
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(5), b), ky_const_true);
    // The operators insist on set operands and refuse a list, unlike the method forms above.
    EXPECT_EQ(rt::raised([&] { binop(KY_BINARY_OP_OR, a, ints({1})); }),
              "TypeError: unsupported types for __or__: 'set', 'list'");
}

TEST_F(Containers, SetMutation) {
    ky_obj_t a = int_set({1, 2, 3});
    // A second handle to the same object. Comparing results with it shows that the in-place
    // operators return the set they changed and not a new one.
    ky_obj_t keep = a;
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_OR, a, int_set({7})), keep);
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_SUBTRACT, a, int_set({1})), keep);
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_AND, a, int_set({2, 3, 7, 9})), keep);
    EXPECT_EQ(binop(KY_BINARY_OP_INPLACE_XOR, a, int_set({3, 4})), keep);
    // Step by step: {1, 2, 3, 7}, then {2, 3, 7}, unchanged by the intersection, then the 3 leaves
    // and the 4 joins.
    EXPECT_EQ(repr(a), "{4, 2, 7}");
    // Here the operand being read is also the set being changed. Every member cancels itself,
    // which must leave an empty set.
    binop(KY_BINARY_OP_INPLACE_XOR, a, a);
    EXPECT_EQ(repr(a), "set()");
    meth(a, "add", {i(5)});
    meth(a, "add", {i(5)});
    meth(a, "update", {ints({6}), ints({7})});
    // Discarding a missing item does nothing, whereas remove raises KeyError, as tested further
    // down.
    meth(a, "discard", {i(100)});
    meth(a, "remove", {i(6)});
    EXPECT_EQ(repr(a), "{5, 7}");
    meth(a, "intersection_update", {ints({5, 8})});
    meth(a, "difference_update", {ints({9})});
    // The doubled 1 is treated as one item, so it joins the set instead of being added and taken
    // out again.
    meth(a, "symmetric_difference_update", {ints({1, 1})});
    EXPECT_EQ(repr(a), "{1, 5}");
    EXPECT_EQ(meth(a, "__contains__", {i(5)}), ky_const_true);
    ky_obj_t c = meth(a, "copy");
    // Pop takes the first item in table order. Emptying the copy leaves a as it was, which is
    // checked below.
    EXPECT_EQ(meth(c, "pop"), i(1));
    EXPECT_EQ(meth(c, "pop"), i(5));
    EXPECT_EQ(rt::raised([&] { meth(c, "pop"); }), "KeyError: pop from empty set");
    EXPECT_EQ(repr(a), "{1, 5}");
    auto r = interp::run([&] { meth(a, "remove", {i(3)}); });
    EXPECT_EQ(r.type, "KeyError");
    EXPECT_EQ(repr(ky_obj_exception_get_value(r.exc)), "3");
    meth(a, "clear");
    EXPECT_EQ(ky_obj_len(a), i(0));
    // A set display starts with one slot per item.
    ky_obj_t items[3] = {i(10), i(3), i(7)};
    // With three slots, 10 goes to slot 1, 3 to slot 0, and 7 probes from 1 to 2, so the table is
    // full before the first store.
    ky_obj_t lit = ky_obj_new_set(3, items);
    ky_obj_set_store(lit, i(20));
    ky_obj_set_store(lit, i(1));
    // This order results from growing to 4 and then to 6 slots. In six slots 7, 20, 3 and 10 sit
    // at 1, 2, 3 and 4. The 1 starts at slot 1 and probes up to 5, so it prints last.
    EXPECT_EQ(repr(lit), "{7, 20, 3, 10, 1}");
}

TEST_F(Containers, Frozenset) {
    ky_obj_t f = int_set({1, 2}, ky_type_frozenset);
    EXPECT_EQ(repr(f), "frozenset({2, 1})");
    EXPECT_EQ(repr(make(ky_type_frozenset)), "frozenset()");
    // A frozenset cannot change, so converting one returns the same object.
    EXPECT_EQ(make(ky_type_frozenset, {f}), f);
    // Hashable, equal ones alike; a set is not hashable.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, f), ky_unary_op(KY_UNARY_OP_HASH, int_set({2, 1}, ky_type_frozenset)));
    EXPECT_EQ(rt::raised([] { ky_unary_op(KY_UNARY_OP_HASH, int_set({})); }),
              "TypeError: unsupported type for __hash__: 'set'");
    // The algebra keeps the left operand's type; in-place forms make a new
    // frozenset.
    EXPECT_EQ(repr(binop(KY_BINARY_OP_OR, f, int_set({3}))), "frozenset({1, 2, 3})");
    EXPECT_EQ(repr(binop(KY_BINARY_OP_OR, int_set({3}), f)), "{1, 2, 3}");
    // A frozenset must not change in place, so the operator yields another object and the caller
    // has to take the result. The old f keeps its two members.
    ky_obj_t g = binop(KY_BINARY_OP_INPLACE_OR, f, int_set({3}));
    EXPECT_NE(g, f);
    EXPECT_EQ(repr(f), "frozenset({2, 1})");
    // Only the non-mutating methods exist.
    ky_obj_dict_t *locals = KY_OBJ_TYPE_GET_SLOT(&ky_type_frozenset, locals_dict);
    EXPECT_EQ(ky_map_lookup(&locals->map, q("add"), KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(repr(meth(f, "union", {ints({0})})), "frozenset({0, 1, 2})");
    // A frozenset can be a dict key and a set member.
    ky_obj_t d = make(ky_type_dict);
    ky_obj_dict_store(d, f, i(1));
    // The lookup uses a separately built frozenset, so it succeeds through equal hashes and
    // equality and not through identity.
    EXPECT_EQ(ky_obj_dict_get(d, int_set({1, 2}, ky_type_frozenset)), i(1));
}

// ---- Ranges and slices ----

TEST_F(Containers, Ranges) {
    struct {
        // The length counts the values before the stop, rounding a partial step up: from 10 down
        // to 0 by 3 gives 10, 7, 4 and 1, so 4. A step larger than the distance still yields the
        // start.
        ky_int_t start, stop, step;
        ky_int_t len;
        const char *values;
        const char *printed;
    } cases[] = {
        {10, 0, -3, 4, "[10, 7, 4, 1]", "range(10, 0, -3)"},
        {0, 10, 3, 4, "[0, 3, 6, 9]", "range(0, 10, 3)"},
        {0, 5, 1, 5, "[0, 1, 2, 3, 4]", "range(0, 5)"},
        {5, 0, 1, 0, "[]", "range(5, 0)"},
        {-2, -8, -2, 3, "[-2, -4, -6]", "range(-2, -8, -2)"},
        {0, 1, 7, 1, "[0]", "range(0, 1, 7)"},
    };
    for (auto &c : cases) {
        ky_obj_t r = ky_obj_new_range(c.start, c.stop, c.step);
        EXPECT_EQ(ky_obj_len(r), i(c.len)) << c.printed;
        EXPECT_EQ(drain(r), c.values);
        EXPECT_EQ(repr(r), c.printed);
        // The expected reverse order is made by reversing a list of the same values, so the
        // reversed iterator is checked against the list code. This includes the empty range.
        ky_obj_t backwards = ky_obj_new_list_from_iter(r);
        meth(backwards, "reverse");
        EXPECT_EQ(drain(make(ky_type_reversed, {r})), repr(backwards));
    }
    ky_obj_t r = make(ky_type_range, {i(10), i(0), i(-3)});
    EXPECT_EQ(subscr(r, i(1)), i(7));
    EXPECT_EQ(subscr(r, i(-1)), i(1));
    EXPECT_EQ(rt::raised([&] { subscr(r, i(4)); }), "IndexError: index out of range");
    // Slicing gives another range. The start is item 1, which is 7, and the stop is 10 + 4 * -3 =
    // -2, one step past the last value and not the original 0.
    EXPECT_EQ(repr(subscr(r, slice(i(1), N))), "range(7, -2, -3)");
    // Slicing backwards starts at the last value, 1, and negates the step. The stop is one step
    // before the old start: 10 + 3 = 13.
    EXPECT_EQ(repr(subscr(r, slice(N, N, i(-1)))), "range(1, 13, 3)");
    EXPECT_EQ(drain(subscr(make(ky_type_range, {i(10)}), slice(i(2), i(8), i(3)))), "[2, 5]");
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(4), r), ky_const_true);
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(5), r), ky_const_false);
    // 13 lies on the step grid of the range, but before its start, so a test of divisibility alone
    // would accept it.
    EXPECT_EQ(binop(KY_BINARY_OP_IN, i(13), r), ky_const_false);
    EXPECT_EQ(ky_load_attr(r, KY_QSTR_step), i(-3));
    EXPECT_EQ(ky_load_attr(r, KY_QSTR_stop), i(0));
    // Equal when the values are.
    EXPECT_TRUE(ky_obj_equal(ky_obj_new_range(0, 0, 1), ky_obj_new_range(5, 2, 3)));
    // Both hold 0 and 2, so the differing stops do not matter. In the next line each range has the
    // single value 2, so the steps do not matter either.
    EXPECT_TRUE(ky_obj_equal(ky_obj_new_range(0, 3, 2), ky_obj_new_range(0, 4, 2)));
    EXPECT_TRUE(ky_obj_equal(ky_obj_new_range(2, 3, 1), ky_obj_new_range(2, 9, 10)));
    EXPECT_FALSE(ky_obj_equal(ky_obj_new_range(0, 3, 1), ky_obj_new_range(0, 3, 2)));
    EXPECT_EQ(rt::raised([] { make(ky_type_range, {i(0), i(5), i(0)}); }), "ValueError: range step cannot be zero");
    // No bound arithmetic wraps.
    ky_obj_t big = ky_obj_new_range(INT32_MAX - 2, INT32_MAX, 5);
    // The value after 2147483645 would be 2147483650, beyond INT32_MAX. Neither the length nor the
    // end test may depend on that sum wrapping, and the second case checks the same at the lower
    // limit.
    EXPECT_EQ(drain(big), "[2147483645]");
    EXPECT_EQ(drain(ky_obj_new_range(INT32_MIN + 1, INT32_MIN, -4)), "[-2147483647]");
}

TEST_F(Containers, SliceObjects) {
    struct {
        // With a negative step the stop can be -1, meaning before index 0. It is a finished bound
        // and not an index from the end, so it must not be normalised again.
        ky_obj_t start, stop, step;
        ky_int_t length;
        const char *expected;
    } cases[] = {
        {N, N, i(-1), 5, "(4, -1, -1)"},
        {N, N, N, 5, "(0, 5, 1)"},
        {i(-2), i(100), N, 5, "(3, 5, 1)"},
        {i(-100), i(-100), N, 5, "(0, 0, 1)"},
        {i(10), i(-10), i(-2), 5, "(4, -1, -2)"},
        {i(-1), i(-3), i(-1), 5, "(4, 2, -1)"},
        {i(2), N, i(3), 0, "(0, 0, 3)"},
        {N, N, i(-1), 0, "(-1, -1, -1)"},
    };
    for (auto &c : cases) {
        ky_obj_t s = make(ky_type_slice, {c.start, c.stop, c.step});
        // For slice(10, -10, -2) and length 5 the start is cut to the last index, 4, and the stop
        // to -1. With length 0 and step -1 both bounds are -1, so nothing is selected.
        EXPECT_EQ(repr(meth(s, "indices", {i(c.length)})), c.expected) << repr(s) << " " << c.length;
    }
    // A single argument is the stop, as with range, and the start and step stay None.
    ky_obj_t s = make(ky_type_slice, {i(3)});
    EXPECT_EQ(repr(s), "slice(None, 3, None)");
    EXPECT_EQ(ky_load_attr(s, KY_QSTR_stop), i(3));
    EXPECT_EQ(ky_load_attr(s, KY_QSTR_start), N);
    EXPECT_EQ(rt::raised([] { meth(make(ky_type_slice, {N, N, i(0)}), "indices", {i(3)}); }),
              "ValueError: slice step cannot be zero");
    ky_bound_slice_t b;
    // False tells the caller that the step is not 1. The bounds then cover indices 4, 3 and 2,
    // with stop holding the last index taken, 2, and not the exclusive 1 of the slice.
    EXPECT_FALSE(ky_seq_get_fast_slice_indexes(5, slice(i(4), i(1), i(-1)), &b));
    EXPECT_EQ(b.start, 4);
    EXPECT_EQ(b.stop, 2);
    EXPECT_TRUE(ky_seq_get_fast_slice_indexes(5, slice(i(4), i(1)), &b));
    // With a step of 1 and a stop before the start, the stop is raised to the start. The slice is
    // then empty and stop - start is never negative.
    EXPECT_EQ(b.stop, 4);
}

// ---- Iterator types ----

ky_obj_t add2(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    return i(ky_obj_small_int_value(args[0]) + ky_obj_small_int_value(args[1]));
}
ky_obj_t is_odd(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    // The lowest bit of the unpacked value decides, so the function yields a real bool object for
    // filter to test.
    return ky_obj_new_bool(ky_obj_small_int_value(args[0]) & 1);
}

TEST_F(Containers, IteratorTypes) {
    EXPECT_EQ(drain(make(ky_type_enumerate, {rt::tuple({q("a"), q("b")})})), "[(0, 'a'), (1, 'b')]");
    EXPECT_EQ(drain(make(ky_type_enumerate, {ints({7})}, {q("start"), i(5)})), "[(5, 7)]");
    EXPECT_EQ(drain(make(ky_type_enumerate, {ints({7, 8}), i(-1)})), "[(-1, 7), (0, 8)]");
    // None as the function keeps the items that are true themselves, so the zeros go.
    EXPECT_EQ(drain(make(ky_type_filter, {N, ints({0, 1, 0, 2})})), "[1, 2]");
    EXPECT_EQ(drain(make(ky_type_filter, {rt::fun(is_odd), ky_obj_new_range(0, 6, 1)})), "[1, 3, 5]");
    // Map draws one item from each iterable per call and ends with the shortest, so the 3 is never
    // added to anything.
    EXPECT_EQ(drain(make(ky_type_map, {rt::fun(add2), ints({1, 2, 3}), ints({10, 20})})), "[11, 22]");
    EXPECT_EQ(drain(make(ky_type_zip, {ints({1, 2, 3}), rt::tuple({q("x"), q("y")})})), "[(1, 'x'), (2, 'y')]");
    EXPECT_EQ(drain(make(ky_type_zip)), "[]");
    EXPECT_EQ(drain(make(ky_type_reversed, {ints({1, 2, 3})})), "[3, 2, 1]");
    EXPECT_EQ(drain(make(ky_type_reversed, {rt::tuple({})})), "[]");
    EXPECT_EQ(rt::raised([] { make(ky_type_map, {rt::fun(add2)}); }),
              "TypeError: function missing 1 required positional arguments");
    // Reversing works from the length downwards, so an iterator without a length is refused on
    // construction.
    EXPECT_EQ(rt::raised([] { make(ky_type_reversed, {make(ky_type_zip)}); }),
              "TypeError: object of type 'zip' has no len()");
    // Lists, tuples, dicts, sets and ranges iterate in the caller's buffer.
    ky_obj_t objs[] = {ints({1}), rt::tuple({i(1)}), int_dict({1}), int_set({1}), ky_obj_new_range(0, 1, 1)};
    for (ky_obj_t o : objs) {
        ky_obj_iter_buf_t buf;
        // The iterator handle is the address of the buffer, which shows that no separate iterator
        // object was allocated. A type whose iterator state outgrew ky_obj_iter_buf_t would break
        // this.
        EXPECT_EQ(ky_getiter(o, &buf), ky_obj_from_ptr(&buf)) << repr(o);
    }
}

// ---- collections ----

TEST_F(Containers, Deque) {
    // The arguments are the initial items, the maximum length and a flag. With the flag set to 1,
    // adding to a full deque raises IndexError instead of dropping an item, at both ends.
    ky_obj_t d = make(ky_type_deque, {rt::tuple({}), i(2), i(1)});
    meth(d, "append", {i(1)});
    meth(d, "append", {i(2)});
    EXPECT_EQ(rt::raised([&] { meth(d, "append", {i(3)}); }), "IndexError: full");
    EXPECT_EQ(rt::raised([&] { meth(d, "appendleft", {i(3)}); }), "IndexError: full");
    EXPECT_EQ(drain(d), "[1, 2]");

    // Without the flag a full deque drops from the opposite end. The constructor does so too, so
    // the first of three items is lost at a length of 2.
    ky_obj_t e = make(ky_type_deque, {ints({1, 2, 3}), i(2)});
    EXPECT_EQ(drain(e), "[2, 3]");
    meth(e, "append", {i(4)});
    EXPECT_EQ(drain(e), "[3, 4]");
    // Adding on the left pushes out the rightmost item, 4.
    meth(e, "appendleft", {i(0)});
    EXPECT_EQ(drain(e), "[0, 3]");
    // The items are added one by one: [3, 5], then [5, 6], then [6, 7].
    meth(e, "extend", {ints({5, 6, 7})});
    EXPECT_EQ(drain(e), "[6, 7]");
    EXPECT_EQ(ky_obj_len(e), i(2));
    EXPECT_EQ(meth(e, "popleft"), i(6));
    EXPECT_EQ(meth(e, "pop"), i(7));
    EXPECT_FALSE(ky_obj_is_true(e));
    EXPECT_EQ(rt::raised([&] { meth(e, "pop"); }), "IndexError: empty");
    EXPECT_EQ(rt::raised([&] { meth(e, "popleft"); }), "IndexError: empty");
    // Many wraps of the ring.
    ky_obj_t w = make(ky_type_deque, {rt::tuple({}), i(3)});
    for (ky_int_t k = 0; k < 20; k++) {
        // Even values go in on the left and odd ones on the right, with a pop on the right after
        // each multiple of 3, so both ends of the ring move past its edge in both directions.
        meth(w, k % 2 ? "append" : "appendleft", {i(k)});
        if (k % 3 == 0) {
            meth(w, "pop");
        }
    }
    // Before k = 18 the deque holds 12, 6, 17. Adding 18 on the left drops 17, the pop removes 6,
    // and 19 joins on the right.
    EXPECT_EQ(drain(w), "[18, 12, 19]");
    // A maximum length of 0 is allowed: the initial item and the appended one are dropped and
    // nothing is raised.
    ky_obj_t z = make(ky_type_deque, {ints({1}), i(0)});
    meth(z, "append", {i(1)});
    EXPECT_EQ(drain(z), "[]");

    EXPECT_EQ(rt::raised([] { make(ky_type_deque, {rt::tuple({}), i(-1)}); }), "ValueError: ");
    EXPECT_EQ(rt::raised([] { make(ky_type_deque, {rt::tuple({})}); }), "TypeError: 'maxlen' argument required");
    // A ring larger than the address space is refused, not made short.
    EXPECT_EQ(interp::run([] { make(ky_type_deque, {rt::tuple({}), i(KY_SMALL_INT_MAX)}); }).type, "MemoryError");
}

TEST_F(Containers, Namedtuple) {
    // Commas and blanks both separate field names, and the double blank does not create an empty
    // field.
    ky_obj_t point = ky_call_function_2(ky_obj_from_ptr(&ky_collections_namedtuple_obj), q("Point"), q("x  y,z"));
    ky_obj_t args[] = {i(1), q("z"), i(3), q("y"), i(2)};
    // One positional value is followed by two name and value pairs. They are given as z, then y,
    // and have to be placed by field, so the printed order is still x, y, z.
    ky_obj_t p = ky_call_function_n_kw(point, 1, 2, args);
    EXPECT_EQ(repr(p), "Point(x=1, y=2, z=3)");
    EXPECT_EQ(ky_load_attr(p, qstr_from_str("y")), i(2));
    EXPECT_EQ(subscr(p, i(-1)), i(3));
    // Slicing, like + below, returns a plain tuple: the result no longer matches the fields.
    EXPECT_EQ(repr(subscr(p, slice(i(1), N))), "(2, 3)");
    EXPECT_TRUE(ky_obj_equal(p, rt::tuple({i(1), i(2), i(3)})));
    EXPECT_TRUE(ky_obj_equal(rt::tuple({i(1), i(2), i(3)}), p));
    EXPECT_TRUE(ky_obj_isinstance(p, T(ky_type_tuple)));
    EXPECT_EQ(meth(p, "index", {i(2)}), i(1));
    EXPECT_EQ(repr(binop(KY_BINARY_OP_ADD, p, rt::tuple({i(4)}))), "(1, 2, 3, 4)");
    EXPECT_EQ(drain(p), "[1, 2, 3]");
    size_t len;
    ky_obj_t *items;
    // A namedtuple is accepted where C code wants the items of a tuple.
    ky_obj_get_array(p, &len, &items);
    EXPECT_EQ(len, 3u);

    // The fields may also be given as a tuple of strings.
    ky_obj_t pair = ky_call_function_2(ky_obj_from_ptr(&ky_collections_namedtuple_obj), q("Pair"),
                                       rt::tuple({q("a"), q("b")}));
    // Static arrays can be used inside the lambdas without being captured, so only the class
    // handle is. They are filled at run time because i() and q() are function calls.
    static ky_obj_t three[3], unknown[3], twice[3];
    three[0] = i(1), three[1] = i(2), three[2] = i(3);
    unknown[0] = i(1), unknown[1] = q("c"), unknown[2] = i(2);
    // The positional 1 already fills field "a", so the keyword "a" that follows is a second value
    // for it.
    twice[0] = i(1), twice[1] = q("a"), twice[2] = i(2);
    struct {
        const char *what;
        std::function<void()> fn;
        const char *expected;
    } cases[] = {
        {"too few", [pair] { ky_call_function_1(pair, i(1)); },
         "TypeError: function takes 2 positional arguments but 1 were given"},
        {"too many", [pair] { ky_call_function_n_kw(pair, 3, 0, three); },
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {"unknown", [pair] { ky_call_function_n_kw(pair, 1, 1, unknown); },
         "TypeError: unexpected keyword argument 'c'"},
        {"twice", [pair] { ky_call_function_n_kw(pair, 1, 1, twice); },
         "TypeError: function got multiple values for argument 'a'"},
        {"set attr", [pair] { ky_store_attr(ky_call_function_2(pair, i(1), i(2)), qstr_from_str("a"), i(0)); },
         "AttributeError: can't set attribute"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(rt::raised(c.fn), c.expected) << c.what;
    }
    // The collections module holds the three.
    ky_map_t *globals = &ky_module_collections.globals->map;
    EXPECT_EQ(ky_map_lookup(globals, q("OrderedDict"), KY_MAP_LOOKUP)->value, T(ky_type_ordereddict));
    EXPECT_EQ(ky_map_lookup(globals, q("deque"), KY_MAP_LOOKUP)->value, T(ky_type_deque));
}

TEST_F(Containers, AttrtupleAndJsonPrinting) {
    // The names are interned ids in the same order as the items, so items[1] is read as the
    // attribute value.
    static const qstr fields[] = {KY_QSTR_name, KY_QSTR_value};
    ky_obj_t items[2] = {q("tw"), i(3)};
    ky_obj_t a = ky_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(a), "(name='tw', value=3)");
    EXPECT_EQ(ky_load_attr(a, KY_QSTR_value), i(3));
    // The same items are reachable by position, since the object also acts as a tuple.
    EXPECT_EQ(subscr(a, i(0)), q("tw"));

    // JSON printing takes the separators from the printer.
    vstr_t vstr;
    ky_print_ext_t print;
    // The base printer does the writing, while the separators sit in the surrounding extended
    // struct. JSON output reads them, so they have to be set before anything is printed.
    vstr_init_print(&vstr, 16, &print.base);
    print.item_separator = ",";
    print.key_separator = ":";
    ky_obj_t d = make(ky_type_dict);
    ky_obj_dict_store(d, q("k"), ints({1, 2}));
    ky_obj_dict_store(d, i(5), rt::tuple({N, ky_const_true}));
    // JSON keys must be strings, so the integer key 5 is printed in quotes. The tuple becomes an
    // array like the list, None becomes null and True becomes true.
    ky_obj_print_helper(&print.base, d, PRINT_JSON);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "{\"k\":[1,2],\"5\":[null,true]}");
}

}  // namespace
