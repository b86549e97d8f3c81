// The runtime entry points: operators, names, attributes of native types,
// calls with * and **, iteration, unpacking, raising, pending exceptions;
// and exceptions: attributes, printing, chains and the traceback module.
#include "runtime_test_util.h"

#include <cmath>
#include <cstring>

#include "py/lexer.h"
#include "py/objlist.h"
#include "py/parse.h"

using namespace rt;

namespace {

// Drives the runtime from C++ the way compiled code would, with operands built as object words by
// small helpers and no Python source except in the parse-and-execute test. Results are compared as
// object words where identity is enough, and as printed text where a fresh tuple, list or
// exception comes back. Failures go through raised, which turns an exception into "Type: message"
// and gives an empty string when nothing was raised. Several tests change interpreter-wide state,
// namely the overflow hook, the current namespaces, the built-ins override dict and the pending
// exception, and put it back before they end. The later tests build exceptions by hand, add
// traceback entries innermost first and compare the printed report byte for byte.
class Runtime : public rt::StressedInstance {};

// One operator call whose operands and result all fit a small int. A result that does not fit
// belongs in the overflow test, because it leaves the small-int path.
struct IntCase {
    ky_binary_op_t op;
    ky_int_t a, b, expected;
};

TEST_F(Runtime, SmallIntArithmetic) {
    // Division rounds toward minus infinity and the remainder takes the divisor's sign: -7 // 2 is
    // -4, and -17 % 5 is 3 because -17 = -4 * 5 + 3. A right shift by more than the word's width
    // leaves the sign, so -8 >> 100 is -1, and shifting zero left by 100 is still zero and no
    // overflow. The in-place forms give the same results as the plain ones. The last row lands
    // exactly on the largest small int.
    const IntCase cases[] = {
        {KY_BINARY_OP_ADD, 2, 3, 5},
        {KY_BINARY_OP_INPLACE_ADD, 2, 3, 5},
        {KY_BINARY_OP_SUBTRACT, 2, 3, -1},
        {KY_BINARY_OP_MULTIPLY, -4, 3, -12},
        {KY_BINARY_OP_FLOOR_DIVIDE, -7, 2, -4},
        {KY_BINARY_OP_FLOOR_DIVIDE, 7, -2, -4},
        {KY_BINARY_OP_MODULO, -17, 5, 3},
        {KY_BINARY_OP_MODULO, 17, -5, -3},
        {KY_BINARY_OP_POWER, 3, 4, 81},
        {KY_BINARY_OP_POWER, -2, 29, -(1 << 29)},
        {KY_BINARY_OP_LSHIFT, 1, 29, 1 << 29},
        {KY_BINARY_OP_LSHIFT, 0, 100, 0},
        {KY_BINARY_OP_RSHIFT, -8, 1, -4},
        {KY_BINARY_OP_RSHIFT, -8, 100, -1},
        {KY_BINARY_OP_AND, 7, 3, 3},
        {KY_BINARY_OP_OR, 6, 1, 7},
        {KY_BINARY_OP_XOR, 5, 1, 4},
        {KY_BINARY_OP_INPLACE_XOR, 5, 1, 4},
        {KY_BINARY_OP_ADD, KY_SMALL_INT_MAX - 1, 1, KY_SMALL_INT_MAX},
    };
    for (const IntCase &c : cases) {
        // The rows share one assertion, so the trace names the operator number and operands of a
        // failing row.
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " " << c.a << " " << c.b);
        EXPECT_EQ(ky_binary_op(c.op, i(c.a), i(c.b)), i(c.expected));
    }
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_LESS, i(1), i(2)), ky_const_true);
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_MORE_EQUAL, i(1), i(2)), ky_const_false);
    // A negative exponent and true division leave the integers for floats. 0.5 and 0.25 are exact
    // in binary, so comparing without a tolerance is sound.
    EXPECT_EQ(ky_obj_float_get(ky_binary_op(KY_BINARY_OP_POWER, i(2), i(-1))), 0.5f);
    EXPECT_EQ(ky_obj_float_get(ky_binary_op(KY_BINARY_OP_TRUE_DIVIDE, i(1), i(4))), 0.25f);
    // Quotient and remainder have to agree with the floor rules above: -4 * 2 + 1 = -7.
    EXPECT_EQ(print(ky_binary_op(KY_BINARY_OP_DIVMOD, i(-7), i(2))), "(-4, 1)");
    // bool hands its operations on as 0 or 1, reflected ones included.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_ADD, ky_const_true, i(1)), i(2));
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_ADD, i(1), ky_const_true), i(2));
    // Subtraction shows the operand order, which addition cannot: a reflected call that swapped
    // the sides would give -9 instead of 9.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_SUBTRACT, i(10), ky_const_true), i(9));

    EXPECT_EQ(raised([] { ky_binary_op(KY_BINARY_OP_LSHIFT, i(1), i(-1)); }), "ValueError: negative shift count");
    EXPECT_EQ(raised([] { ky_binary_op(KY_BINARY_OP_RSHIFT, i(1), i(-1)); }), "ValueError: negative shift count");
    // The four operators that divide share one error text, divmod included, so each needs its own
    // check for zero.
    for (ky_binary_op_t op : {KY_BINARY_OP_FLOOR_DIVIDE, KY_BINARY_OP_MODULO, KY_BINARY_OP_TRUE_DIVIDE,
                              KY_BINARY_OP_DIVMOD}) {
        EXPECT_EQ(raised([op] { ky_binary_op(op, i(1), i(0)); }), "ZeroDivisionError: division by zero");
    }
    // Int has no matrix product, so this reaches the generic error, which names the special method
    // and both operand types.
    EXPECT_EQ(raised([] { ky_binary_op(KY_BINARY_OP_MAT_MULTIPLY, i(1), i(2)); }),
              "TypeError: unsupported types for __matmul__: 'int', 'int'");
}

// The hook is a plain function pointer and cannot capture anything, so what it received is left in
// these globals for the test to read after the call.
ky_binary_op_t g_overflow_op;
ky_obj_t g_overflow_lhs, g_overflow_rhs;
ky_obj_t record_overflow(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    g_overflow_op = op;
    g_overflow_lhs = lhs;
    g_overflow_rhs = rhs;
    // A string can't be the result of real integer arithmetic, so seeing it proves that the
    // operator returned the hook's answer unchanged.
    return q("big");
}

TEST_F(Runtime, SmallIntOverflowGoesToTheBigIntegerHook) {
    // Small ints run from -2^30 to 2^30 - 1. The sum, the difference, 1 << 30 and the division
    // miss that range by one: KY_SMALL_INT_MIN // -1 is 2^30, the one quotient of two small ints
    // that does not fit. The multiplication is 2^29 * 4 = 2^31, which is too large by more than
    // one bit.
    struct Case {
        ky_binary_op_t op;
        ky_int_t a, b;
    } cases[] = {
        {KY_BINARY_OP_ADD, KY_SMALL_INT_MAX, 1},
        {KY_BINARY_OP_SUBTRACT, KY_SMALL_INT_MIN, 1},
        {KY_BINARY_OP_MULTIPLY, 1 << 30 >> 1, 4},
        {KY_BINARY_OP_LSHIFT, 1, 30},
        {KY_BINARY_OP_LSHIFT, 3, 40},
        {KY_BINARY_OP_POWER, 2, 40},
        {KY_BINARY_OP_FLOOR_DIVIDE, KY_SMALL_INT_MIN, -1},
    };
    // The big-integer implementation may have installed itself: without it
    // such results are refused.
    auto *installed = ky_small_int_overflow_hook;
    // The hook is global, so the installed one is saved first and put back further down. Each pass
    // of the loop starts and ends with no hook, which lets the same operands be tried first
    // without and then with one.
    ky_small_int_overflow_hook = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " " << c.a << " " << c.b);
        EXPECT_EQ(raised([&] { ky_binary_op(c.op, i(c.a), i(c.b)); }), "OverflowError: small int overflow");
        ky_small_int_overflow_hook = record_overflow;
        EXPECT_EQ(ky_binary_op(c.op, i(c.a), i(c.b)), q("big"));
        EXPECT_EQ(g_overflow_op, c.op);
        // The hook gets the original operands, not a wrapped partial result, so that it can redo
        // the whole operation in big integers.
        EXPECT_EQ(g_overflow_lhs, i(c.a));
        ky_small_int_overflow_hook = nullptr;
    }
    // -(-2^30) is 0 - (-2^30) done big.
    ky_small_int_overflow_hook = record_overflow;
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_NEGATIVE, i(KY_SMALL_INT_MIN)), q("big"));
    EXPECT_EQ(g_overflow_op, KY_BINARY_OP_SUBTRACT);
    EXPECT_EQ(g_overflow_rhs, i(KY_SMALL_INT_MIN));
    // The absolute value of the smallest small int is 2^30 as well, so it also has to take the
    // hook.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_ABS, i(KY_SMALL_INT_MIN)), q("big"));
    ky_small_int_overflow_hook = installed;
    // These results fit, so they come out as plain small ints whichever hook is installed.
    // Inverting is -x - 1, which makes 5 into -6.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_ABS, i(-5)), i(5));
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_INVERT, i(5)), i(-6));
}

// Covers what happens when the operand types offer no implementation of their own: an error naming
// the method and types, a default answer, or a walk over the container.
TEST_F(Runtime, GenericOperatorFallbacks) {
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_ADD, list, ky_const_empty_tuple); }),
              "TypeError: unsupported types for __add__: 'list', 'tuple'");
    // The in-place operator is reported as __add__, not __iadd__, because it has fallen back to
    // the plain operator by the time the error is raised.
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_INPLACE_ADD, ky_const_none, i(1)); }),
              "TypeError: unsupported types for __add__: 'NoneType', 'int'");
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_LESS, ky_const_none, i(1)); }),
              "TypeError: unsupported types for __lt__: 'NoneType', 'int'");
    EXPECT_EQ(raised([&] { ky_unary_op(KY_UNARY_OP_NEGATIVE, list); }),
              "TypeError: unsupported type for __neg__: 'list'");
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_BOOL, ky_const_none), ky_const_true);
    // This operator reports "no integer value" by returning null instead of raising, so a caller
    // has to test the result before using it.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_INT_MAYBE, ky_const_none), KY_OBJ_NULL);
    // Containment without a slot walks the container.
    ky_obj_t t = tuple({i(1), q("a")});
    // The item is the left operand and the container the right one, as in the source text "a" in
    // t. That is why the error below is about the right-hand int.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IN, q("a"), t), ky_const_true);
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IN, i(2), t), ky_const_false);
    EXPECT_EQ(raised([] { ky_binary_op(KY_BINARY_OP_IN, i(1), i(2)); }), "TypeError: 'int' object isn't iterable");
    // Exception matching.
    ky_obj_t ve = ky_obj_new_exception(&ky_type_ValueError);
    ky_obj_t classes = tuple({ky_obj_from_ptr(&ky_type_KeyError), ky_obj_from_ptr(&ky_type_Exception)});
    // A tuple matches if one of its classes does. ValueError is no KeyError, but it derives from
    // Exception, the second entry.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_EXCEPTION_MATCH, ve, classes), ky_const_true);
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_EXCEPTION_MATCH, ve, ky_obj_from_ptr(&ky_type_KeyError)), ky_const_false);
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_EXCEPTION_MATCH, ve, tuple({i(1)})); }),
              "TypeError: unsupported types for : 'ValueError', 'tuple'");
}

// Walks the lookup order from the inside out: locals, globals, the override dict, then the
// built-in module. The name g is placed in several of them with different values, so the value
// that comes back tells which one answered.
TEST_F(Runtime, NamesLocalsGlobalsAndBuiltins) {
    ky_store_global(qstr_from_str("g"), i(1));
    EXPECT_EQ(ky_load_name(qstr_from_str("g")), i(1));
    EXPECT_EQ(ky_load_global(qstr_from_str("__name__")), ky_obj_new_qstr(KY_QSTR___main__));
    ky_obj_dict_t *globals = ky_globals_get();
    ky_obj_t locals = dict({{"g", i(2)}});
    // From here until the locals are set back to globals, the two namespaces are different dicts.
    // A name load sees 2 from the locals while a global load skips them and still sees 1.
    ky_locals_set(ky_obj_to_ptr<ky_obj_dict_t>(locals));
    EXPECT_EQ(ky_load_name(qstr_from_str("g")), i(2));
    EXPECT_EQ(ky_load_global(qstr_from_str("g")), i(1));
    ky_store_name(qstr_from_str("l"), i(3));
    // Looks in the globals map directly, since a name load would find l in the locals and could
    // not show that the store stayed out of the globals.
    EXPECT_EQ(ky_map_lookup(&globals->map, q("l"), KY_MAP_LOOKUP), nullptr);
    ky_delete_name(qstr_from_str("l"));
    // The first delete removed l, so a second one has nothing to remove. Deleting a missing name
    // is a KeyError with the bare name, unlike loading one, which is a NameError.
    EXPECT_EQ(raised([] { ky_delete_name(qstr_from_str("l")); }), "KeyError: l");
    ky_locals_set(globals);
    // The override dict comes before the built-in module, after the globals.
    ky_obj_t override = dict({{"b", i(4)}, {"g", i(5)}});
    KY_STATE_VM(ky_module_builtins_override_dict) = ky_obj_to_ptr<ky_obj_dict_t>(override);
    EXPECT_EQ(ky_load_name(qstr_from_str("b")), i(4));
    // g is 1 in the globals and 5 in the override dict, and the globals win. Once the global is
    // deleted below, the same name gives 5.
    EXPECT_EQ(ky_load_name(qstr_from_str("g")), i(1));
    EXPECT_EQ(raised([] { ky_load_name(qstr_from_str("nowhere")); }), "NameError: name 'nowhere' isn't defined");
    ky_delete_global(qstr_from_str("g"));
    EXPECT_EQ(ky_load_global(qstr_from_str("g")), i(5));
    EXPECT_EQ(ky_load_build_class(), ky_obj_from_ptr(&ky_builtin___build_class___obj));
    // The override dict belongs to the VM state and not to this test's namespaces, so it has to be
    // taken out again or later lookups would still see b and g.
    KY_STATE_VM(ky_module_builtins_override_dict) = nullptr;
}

// Records what a call received: positional count, then (name, value) pairs.
ky_obj_t record_call(size_t n_args, const ky_obj_t *args, ky_map_t *kw) {
    ky_obj_t list = ky_obj_new_list(n_args, args);
    // Indexing the table up to used works only because the keywords of a call are packed at its
    // front in the order they were passed. A hashed map could have empty slots in between.
    for (size_t k = 0; k < kw->used; k++) {
        ky_obj_list_append(list, tuple({kw->table[k].key, kw->table[k].value}));
    }
    ky_obj_list_t *l = ky_obj_to_ptr<ky_obj_list_t>(list);
    // The list was needed for appending. It is turned into a tuple because tuples can be printed
    // and compared as text.
    return ky_obj_new_tuple(l->len, l->items);
}
KY_DEFINE_CONST_FUN_OBJ_KW(record_call_obj, 0, record_call);

TEST_F(Runtime, CallsWithStarAndDoubleStarArguments) {
    ky_obj_t f = ky_obj_from_ptr(&record_call_obj);
    // f(self, 1, *(2, 3), *"ab", k=4, **{'m': 5})
    ky_obj_t args[] = {
        f, q("self"),
        i(1), tuple({i(2), i(3)}), ky_obj_new_str("ab", 2),
        q("k"), i(4), KY_OBJ_NULL, dict({{"m", i(5)}}),
        i(0b110),
    };
    // The count word holds the positional arguments in its low byte and the keyword pairs in the
    // next: three and two here, with self not counted. The last array element is a bit mask of
    // starred positionals, where 0b110 marks the second and third but not the plain 1. A null key
    // marks its value as a ** mapping.
    ky_obj_t r = ky_call_method_n_kw_var(true, 3 | (2 << 8), args);
    EXPECT_EQ(print(r, PRINT_REPR), "('self', 1, 2, 3, 'a', 'b', ('k', 4), ('m', 5))");
    // A long iterable grows the argument array past its estimate.
    ky_obj_t forty[40];
    for (int k = 0; k < 40; k++) {
        forty[k] = i(k);
    }
    // An iterator does not tell its length in advance, so the call can't size its argument array
    // from it. There is no self slot because the first parameter is false, and the mask 1 stars
    // the only positional.
    ky_obj_t it_args[] = {f, ky_getiter(ky_obj_new_tuple(40, forty), nullptr), i(1)};
    ky_obj_t r2 = ky_call_method_n_kw_var(false, 1, it_args);
    EXPECT_EQ(ky_obj_len(r2), i(40));
    // Argument arrays taken from the Python stack must be released by the time the calls return. A
    // leftover here would pile up with each starred call.
    EXPECT_EQ(ky_pystack_usage(), 0u);
    // A ** mapping key that is not a string.
    ky_obj_t bad = dict({});
    // Puts the integer key in through the map itself, as the dict helper is used here with string
    // keys.
    ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(bad)->map, i(1), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = i(2);
    ky_obj_t bad_args[] = {f, KY_OBJ_NULL, bad, i(0)};
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // exception type and leaves the message free.
    EXPECT_NE(raised([&] { ky_call_method_n_kw_var(false, 1 << 8, bad_args); }).rfind("TypeError", 0),
              std::string::npos);
    EXPECT_EQ(raised([] { call(i(1), {}); }), "TypeError: 'int' object isn't callable");
    // ky_call_method_n_kw: with self, self becomes the first argument.
    ky_obj_t m[] = {f, q("me"), i(1)};
    EXPECT_EQ(print(ky_call_method_n_kw(1, 0, m), PRINT_REPR), "('me', 1)");
    // The slot for self stays in the array even when there is none. A null there means it is left
    // out, so the callee gets one argument instead of two.
    m[1] = KY_OBJ_NULL;
    EXPECT_EQ(print(ky_call_method_n_kw(1, 0, m), PRINT_REPR), "(1,)");
}

// A native type with a method and a property in its locals dict; the second
// type also has the special-accessors flag that makes the property visible.
ky_obj_t native_make_new(const ky_obj_type_t *type, size_t, size_t, const ky_obj_t *) {
    return ky_obj_from_ptr(ky_obj_malloc(ky_obj_base_t, type));
}
// Returns both arguments, so the result shows which object was bound as self.
ky_obj_t native_echo(ky_obj_t self, ky_obj_t x) { return tuple({self, x}); }
KY_DEFINE_CONST_FUN_OBJ_2(native_echo_obj, native_echo);
ky_obj_t native_get(ky_obj_t) { return i(5); }
KY_DEFINE_CONST_FUN_OBJ_1(native_get_obj, native_get);
ky_obj_t native_set(ky_obj_t, ky_obj_t) { return ky_const_none; }
KY_DEFINE_CONST_FUN_OBJ_2(native_set_obj, native_set);
// The three entries are getter, setter and deleter. None as the deleter is what makes the delete
// in the test below fail.
constinit const ky_obj_property_t native_prop = {
    {&ky_type_property}, {KY_ROM_PTR(&native_get_obj), KY_ROM_PTR(&native_set_obj), ky_const_none}};
// The keys are names that already have a fixed number, because a constant table can't intern a new
// string at run time.
constinit const ky_rom_map_elem_t native_table[] = {
    {KY_ROM_QSTR(KY_QSTR_map), KY_ROM_PTR(&native_echo_obj)},
    {KY_ROM_QSTR(KY_QSTR_value), KY_ROM_PTR(&native_prop)},
};
KY_DEFINE_CONST_DICT(native_dict, native_table);
// The type borrows the name zip, which is why the expected error texts speak of 'zip'. It has
// nothing to do with the built-in of that name.
KY_DEFINE_CONST_OBJ_TYPE(native_plain_type, KY_QSTR_zip, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, native_make_new),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&native_dict)));
// Shares the method table with the type above, so apart from the name the accessor flag is the
// only difference, and any change in how value behaves comes from it.
KY_DEFINE_CONST_OBJ_TYPE(native_accessor_type, KY_QSTR_range, KY_TYPE_FLAG_SPECIAL_ACCESSORS,
    KY_SLOT(make_new, native_make_new), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&native_dict)));

TEST_F(Runtime, NativeTypeMethodsCheckedFunctionsAndProperties) {
    ky_obj_t plain_type = ky_obj_from_ptr(&native_plain_type);
    ky_obj_t plain = call(plain_type, {});
    // Each call builds a new tuple, so the two are compared as text. The expected one holds plain
    // itself, which shows that loading the method bound it as self.
    EXPECT_EQ(print(call(ky_load_attr(plain, KY_QSTR_map), {i(1)})), print(tuple({plain, i(1)})));
    // Fetched from the type, the method checks its first argument's type.
    ky_obj_t unbound = ky_load_attr(plain_type, KY_QSTR_map);
    EXPECT_TRUE(ky_obj_is_type(unbound, &ky_type_checked_fun));
    EXPECT_EQ(print(call(unbound, {plain, i(2)})), print(tuple({plain, i(2)})));
    EXPECT_EQ(raised([&] { call(unbound, {i(5), i(1)}); }), "TypeError: self must be of type zip, not int");
    // A property is invisible without the special-accessors flag.
    EXPECT_EQ(raised([&] { ky_load_attr(plain, KY_QSTR_value); }), "AttributeError: 'zip' object has no attribute 'value'");
    ky_obj_t acc = call(ky_obj_from_ptr(&native_accessor_type), {});
    EXPECT_EQ(ky_load_attr(acc, KY_QSTR_value), i(5));
    // Stores reach the setter; without a deleter a delete is refused.
    EXPECT_EQ(raised([&] { ky_store_attr(acc, KY_QSTR_value, i(1)); }), "");
    // A delete travels the same path as a store, so it is refused with the wording for setting.
    EXPECT_EQ(raised([&] { ky_delete_attr(acc, KY_QSTR_value); }), "AttributeError: can't set attribute 'value'");
    EXPECT_EQ(raised([&] { ky_store_attr(i(1), KY_QSTR_value, i(1)); }), "AttributeError: can't set attribute 'value'");
    EXPECT_EQ(raised([] { ky_load_attr(i(1), qstr_from_str("foo")); }), "AttributeError: 'int' object has no attribute 'foo'");
    EXPECT_EQ(raised([] { ky_load_attr(ky_obj_from_ptr(&ky_type_int), qstr_from_str("foo")); }),
              "AttributeError: type object 'int' has no attribute 'foo'");
    EXPECT_EQ(ky_load_attr(i(1), KY_QSTR___class__), ky_obj_from_ptr(&ky_type_int));
    // Protected loads swallow AttributeError only, unless asked for all.
    ky_obj_t dest[2];
    // An empty result from raised means that nothing escaped. The caller learns that the attribute
    // is missing from the null in dest[0], so that slot has to be tested before a call.
    EXPECT_EQ(raised([&] { ky_load_method_protected(i(1), qstr_from_str("foo"), dest, false); }), "");
    EXPECT_EQ(dest[0], KY_OBJ_NULL);
    // The lambda needs its return type spelled out, since its body only raises and has no return
    // statement to deduce it from.
    ky_obj_t Raising = make_class("Raising", {}, {{"__getattr__", fun([](size_t, const ky_obj_t *) -> ky_obj_t {
        ky_raise_ValueError(KY_ERROR_TEXT("no"));
    })}});
    ky_obj_t r = call(Raising, {});
    EXPECT_EQ(raised([&] { ky_load_method_protected(r, qstr_from_str("x"), dest, false); }), "ValueError: no");
    EXPECT_EQ(raised([&] { ky_load_method_protected(r, qstr_from_str("x"), dest, true); }), "");
}

TEST_F(Runtime, IterationProtocols) {
    // Only __getitem__: items 0, 1, 2 until IndexError.
    ky_obj_t G = make_class("G", {}, {{"__getitem__", fun([](size_t, const ky_obj_t *a) -> ky_obj_t {
        if (ky_obj_small_int_value(a[1]) >= 3) {
            ky_raise_IndexError(nullptr);
        }
        return ky_binary_op(KY_BINARY_OP_MULTIPLY, a[1], i(10));
    })}});
    ky_obj_iter_buf_t buf;
    ky_obj_t it = ky_getiter(call(G, {}), &buf);
    // The iterator is built inside the caller's buffer instead of on the heap, so it must not be
    // used after buf goes out of scope. Passing a null buffer, as below, makes it a heap object.
    EXPECT_EQ(it, ky_obj_from_ptr(&buf));
    EXPECT_EQ(ky_iternext(it), i(0));
    EXPECT_EQ(ky_iternext(it), i(10));
    EXPECT_EQ(ky_iternext(it), i(20));
    // The end of iteration at this level is a null return, not a StopIteration exception.
    EXPECT_EQ(ky_iternext(it), KY_OBJ_NULL);
    // Other exceptions from __getitem__ propagate.
    ky_obj_t H = make_class("H", {}, {{"__getitem__", fun([](size_t, const ky_obj_t *) -> ky_obj_t {
        ky_raise_ValueError(KY_ERROR_TEXT("inner"));
    })}});
    EXPECT_EQ(raised([&] { ky_iternext(ky_getiter(call(H, {}), nullptr)); }), "ValueError: inner");
    // An iterator type answers __next__ with the built-in next.
    ky_obj_t tuple_it = ky_getiter(tuple({i(7)}), nullptr);
    ky_obj_t next = ky_load_attr(tuple_it, KY_QSTR___next__);
    EXPECT_EQ(call(next, {}), i(7));
    // The tuple had one item, so the second call finds the end. Here the null is turned into a
    // real StopIteration, because Python code called __next__.
    EXPECT_EQ(raised([&] { call(next, {}); }), "StopIteration: ");
}

// Lists do not print yet: their items, as a tuple.
std::string list_repr(ky_obj_t list) {
    EXPECT_TRUE(ky_obj_is_type(list, &ky_type_list));
    const ky_obj_list_t *l = ky_obj_to_ptr<ky_obj_list_t>(list);
    return print(ky_obj_new_tuple(l->len, l->items), PRINT_REPR);
}

// The field what picks the form in which the values 1, 2, 3 are handed over, n is the number of
// targets, and error is the complete expected text.
struct UnpackCase {
    const char *what;
    size_t n;
    const char *error;
};

TEST_F(Runtime, UnpackSequence) {
    ky_obj_t items[4];
    ky_unpack_sequence(tuple({i(1), i(2), i(3)}), 3, items);
    // Values are stored in reverse, ready to be popped from a stack: the first value 1 ends up in
    // items[2] and the last value 3 in items[0].
    EXPECT_EQ(items[2], i(1));
    EXPECT_EQ(items[0], i(3));
    ky_unpack_sequence(ky_obj_new_str("xy", 2), 2, items);
    EXPECT_EQ(str_of(items[1]), "x");
    const UnpackCase cases[] = {
        {"list", 2, "ValueError: too many values to unpack (expected 2)"},
        {"tuple", 4, "ValueError: need more than 3 values to unpack"},
        {"iter", 2, "ValueError: too many values to unpack (expected 2)"},
        {"iter", 4, "ValueError: need more than 3 values to unpack"},
    };
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.what);
        ky_obj_t seq = tuple({i(1), i(2), i(3)});
        // The name "tuple" matches neither branch and keeps the tuple as built. The iterator form
        // matters because its length is unknown, so a surplus or a shortage shows only while it is
        // being walked.
        if (std::string(c.what) == "list") {
            seq = ky_obj_new_list(3, ky_obj_to_ptr<ky_obj_tuple_t>(seq)->items);
        } else if (std::string(c.what) == "iter") {
            seq = ky_getiter(seq, nullptr);
        }
        EXPECT_EQ(raised([&] { ky_unpack_sequence(seq, c.n, items); }), c.error);
    }
}

TEST_F(Runtime, UnpackExChecksTheLengthOfEveryIterable) {
    ky_obj_t items[5];
    // a, *b, c = (1, 2, 3, 4): a on top (items[2]), then b, then c.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "tuple" : "iterator");
        ky_obj_t seq = tuple({i(1), i(2), i(3), i(4)});
        if (pass == 1) {
            seq = ky_getiter(seq, nullptr);
        }
        // The low byte counts the names before the starred one and the next byte those after it.
        // One and one fill three slots of items: 1, then the list (2, 3), then 4, stored from the
        // top slot down.
        ky_unpack_ex(seq, 1 | (1 << 8), items);
        EXPECT_EQ(items[2], i(1));
        EXPECT_EQ(list_repr(items[1]), "(2, 3)");
        EXPECT_EQ(items[0], i(4));
    }
    // Two values are just enough for a and c, so b becomes an empty list and no error is raised.
    ky_unpack_ex(tuple({i(1), i(2)}), 1 | (1 << 8), items);
    EXPECT_EQ(list_repr(items[1]), "()");
    // Too short, for a tuple and for any other iterable alike.
    EXPECT_EQ(raised([&] { ky_unpack_ex(tuple({i(1)}), 1 | (1 << 8), items); }),
              "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(raised([&] { ky_unpack_ex(ky_getiter(ky_const_empty_tuple, nullptr), 1 | (1 << 8), items); }),
              "ValueError: need more than 0 values to unpack");
    // Two names before and one after the star need at least three values, and "ab" gives two. The
    // message counts the values that were there, not the number wanted.
    EXPECT_EQ(raised([&] { ky_unpack_ex(ky_obj_new_str("ab", 2), 2 | (1 << 8), items); }),
              "ValueError: need more than 2 values to unpack");
}

TEST_F(Runtime, RaiseObjectsAndPendingInterrupts) {
    // A class is instantiated on the way, while an instance passes through as the same object.
    ky_obj_t e = ky_make_raise_obj(ky_obj_from_ptr(&ky_type_ValueError));
    EXPECT_TRUE(ky_obj_is_type(e, &ky_type_ValueError));
    EXPECT_EQ(ky_make_raise_obj(e), e);
    EXPECT_EQ(raised([] { ky_make_raise_obj(i(5)); }), "TypeError: exceptions must derive from BaseException");

    ky_obj_t kbd = ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception));
    // The keyboard interrupt is one object kept in the VM state and used again each time.
    // Scheduling it has to drop the entries of an earlier raise, or old frames would show up in
    // the next report.
    ky_obj_exception_add_traceback(kbd, qstr_from_str("old.py"), 1, 0);
    ky_sched_keyboard_interrupt();
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), kbd);
    size_t n;
    size_t *values;
    ky_obj_exception_get_traceback(kbd, &n, &values);
    EXPECT_EQ(n, 0u);
    ky_handle_pending_internal(KY_HANDLE_PENDING_CALLBACKS_ONLY);
    // Running only the callbacks must leave the interrupt waiting. The next call raises it and
    // clears the slot, so that it is delivered once, and the last variant clears it without
    // raising.
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), kbd);
    EXPECT_EQ(raised([] { ky_handle_pending_internal(KY_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }),
              "KeyboardInterrupt: ");
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), KY_OBJ_NULL);
    ky_sched_keyboard_interrupt();
    EXPECT_EQ(raised([] { ky_handle_pending_internal(KY_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); }), "");
    EXPECT_EQ(KY_STATE_THREAD(ky_pending_exception), KY_OBJ_NULL);
}

TEST_F(Runtime, ParseCompileExecuteInTheGivenNamespaces) {
    ky_obj_dict_t *before_globals = ky_globals_get();
    ky_obj_dict_t *before_locals = ky_locals_get();
    ky_obj_t g = dict({{"y", i(4)}});
    const char *src = "x = y * 10 + 2\n";
    ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<string>"), src, strlen(src), 0);
    // The same dict serves as globals and locals, so the assignment lands where the lookup below
    // expects it: 4 * 10 + 2 = 42.
    ky_parse_compile_execute(lex, KY_PARSE_FILE_INPUT, ky_obj_to_ptr<ky_obj_dict_t>(g), ky_obj_to_ptr<ky_obj_dict_t>(g));
    EXPECT_EQ(ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(g)->map, q("x"), KY_MAP_LOOKUP)->value, i(42));
    EXPECT_EQ(ky_globals_get(), before_globals);
    // A failing run restores the caller's namespaces too.
    const char *bad = "z = undefined_name\n";
    // The NameError comes from running the code, not from compiling it, so it strikes while the
    // caller's namespaces are swapped out. That is the moment at which they could be lost.
    EXPECT_EQ(raised([&] {
        ky_lexer_t *l = ky_lexer_new_from_str_len(qstr_from_str("<string>"), bad, strlen(bad), 0);
        ky_parse_compile_execute(l, KY_PARSE_FILE_INPUT, ky_obj_to_ptr<ky_obj_dict_t>(g),
                                 ky_obj_to_ptr<ky_obj_dict_t>(g));
    }), "NameError: name 'undefined_name' isn't defined");
    EXPECT_EQ(ky_globals_get(), before_globals);
    EXPECT_EQ(ky_locals_get(), before_locals);
}

// ---- Exceptions ----

ky_obj_t exc(const ky_obj_type_t *type, std::initializer_list<ky_obj_t> args) {
    return ky_obj_new_exception_args(type, args.size(), args.begin());
}

// A limit of 0 means no limit, so callers that leave it out get the whole traceback.
std::string print_exc(ky_obj_t e, ky_int_t limit = 0) {
    std::string s;
    ky_print_t p = {&s, append_to_string};
    ky_obj_print_exception_with_limit(&p, e, limit);
    return s;
}

TEST_F(Runtime, ExceptionTextsAndAttributes) {
    // The text of an exception depends on its argument count: none gives an empty string, one
    // gives the argument itself, and more give the tuple. An OSError replaces a known number by
    // its message and adds the file name, while an unknown number such as 9999 is shown as it is.
    struct Case {
        ky_obj_t e;
        const char *str, *repr, *exc_line;
    } cases[] = {
        {exc(&ky_type_ValueError, {}), "", "ValueError()", "ValueError: "},
        {exc(&ky_type_ValueError, {q("a")}), "a", "ValueError('a',)", "ValueError: a"},
        {exc(&ky_type_ValueError, {q("a"), i(1)}), "('a', 1)", "ValueError('a', 1)", "ValueError: ('a', 1)"},
        {exc(&ky_type_OSError, {i(2)}), "[Errno 2] No such file/directory", "OSError(2,)",
         "OSError: [Errno 2] No such file/directory"},
        {exc(&ky_type_OSError, {i(30), q("x")}), "[Errno 30] Read-only filesystem: x", "OSError(30, 'x')",
         "OSError: [Errno 30] Read-only filesystem: x"},
        {exc(&ky_type_OSError, {i(9999)}), "9999", "OSError(9999,)", "OSError: 9999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(print(c.e, PRINT_STR), c.str);
        EXPECT_EQ(print(c.e, PRINT_REPR), c.repr);
        EXPECT_EQ(print(c.e, PRINT_EXC), c.exc_line);
    }
    ky_obj_t os = exc(&ky_type_OSError, {i(2)});
    EXPECT_EQ(str_of(attr(os, "strerror")), "No such file/directory");
    EXPECT_EQ(attr(os, "errno"), i(2));
    EXPECT_EQ(attr(os, "filename"), ky_const_none);
    // The positions are errno, strerror, filename, one that is skipped here, and filename2. An
    // strerror that was given wins over the text looked up for errno 2.
    ky_obj_t os5 = exc(&ky_type_OSError, {i(2), q("s"), q("f"), i(0), q("f2")});
    EXPECT_EQ(attr(os5, "strerror"), q("s"));
    EXPECT_EQ(attr(os5, "filename"), q("f"));
    EXPECT_EQ(attr(os5, "filename2"), q("f2"));
    EXPECT_EQ(raised([&] { attr(exc(&ky_type_ValueError, {}), "errno"); }),
              "AttributeError: 'ValueError' object has no attribute 'errno'");
    EXPECT_EQ(attr(exc(&ky_type_StopIteration, {i(3)}), "value"), i(3));
    EXPECT_EQ(attr(exc(&ky_type_StopIteration, {}), "value"), ky_const_none);

    ky_obj_t e = exc(&ky_type_ValueError, {});
    EXPECT_EQ(attr(e, "__cause__"), ky_const_none);
    EXPECT_EQ(attr(e, "__suppress_context__"), ky_const_false);
    // Stores to these attributes are type-checked because the printing code later follows them as
    // real traceback and exception objects.
    EXPECT_EQ(raised([&] { ky_store_attr(e, KY_QSTR___traceback__, i(5)); }),
              "TypeError: __traceback__ must be of type traceback or None, not int");
    EXPECT_EQ(raised([&] { ky_store_attr(e, KY_QSTR___cause__, i(5)); }),
              "TypeError: __cause__ must be of type BaseException or None, not int");
    EXPECT_EQ(raised([&] { ky_store_attr(e, qstr_from_str("other"), i(5)); }),
              "AttributeError: can't set attribute 'other'");
    // A class as cause stands for an instance of it; setting a cause
    // suppresses the context.
    ky_store_attr(e, KY_QSTR___cause__, ky_obj_from_ptr(&ky_type_KeyError));
    EXPECT_TRUE(ky_obj_is_type(attr(e, "__cause__"), &ky_type_KeyError));
    EXPECT_EQ(attr(e, "__suppress_context__"), ky_const_true);
    ky_store_attr(e, KY_QSTR___cause__, ky_const_none);
    EXPECT_EQ(attr(e, "__cause__"), ky_const_none);
    // No entry was added to e, and still the attribute gives a traceback object. Storing None is
    // accepted as well.
    ky_obj_t tb = attr(e, "__traceback__");
    EXPECT_TRUE(ky_obj_is_type(tb, &ky_type_traceback));
    ky_store_attr(e, KY_QSTR___traceback__, ky_const_none);
}

// The chain is printed oldest first, each link followed by a sentence that says whether it was a
// context or a cause. The texts are compared whole, so line endings count too.
TEST_F(Runtime, ChainedExceptionsPrintEachOnce) {
    ky_obj_t first = exc(&ky_type_ValueError, {q("first")});
    ky_obj_t second = exc(&ky_type_TypeError, {q("second")});
    ky_obj_exception_add_traceback(first, qstr_from_str("code.py"), 3, qstr_from_str("f"));
    ky_obj_exception_add_traceback(second, qstr_from_str("code.py"), 7, 0);
    ky_store_attr(second, KY_QSTR___context__, first);
    const std::string first_text =
        "Traceback (most recent call last):\r\n  File \"code.py\", line 3, in f\r\nValueError: first\n";
    // An entry without a block name has no ", in" part and ends with a bare newline, whereas the
    // named entry above ends with a carriage return and newline.
    const std::string second_text = "Traceback (most recent call last):\r\n  File \"code.py\", line 7\nTypeError: second\n";
    EXPECT_EQ(print_exc(second),
              first_text + "\nDuring handling of the above exception, another exception occurred:\n\n" + second_text);
    // raise ... from ...: the cause, and the context is suppressed.
    ky_obj_t third = exc(&ky_type_KeyError, {q("k")});
    ky_store_attr(third, KY_QSTR___context__, second);
    ky_store_attr(third, KY_QSTR___cause__, first);
    // The context second is missing from the output although it is still set, because storing the
    // cause suppressed it. The exception third has no traceback entries, so its header line is
    // missing too.
    EXPECT_EQ(print_exc(third),
              first_text + "\nThe above exception was the direct cause of the following exception:\n\nKeyError: k\n");
    ky_store_attr(third, KY_QSTR___cause__, ky_const_none);
    // Setting the cause to None removes the cause but keeps the context suppressed, which is the
    // effect of "from None".
    EXPECT_EQ(print_exc(third), "KeyError: k\n");

    // Cycles: each exception of the chain prints once.
    ky_obj_t self_ctx = exc(&ky_type_ValueError, {q("me")});
    ky_store_attr(self_ctx, KY_QSTR___context__, self_ctx);
    EXPECT_EQ(print_exc(self_ctx), "ValueError: me\n");
    ky_obj_t a = exc(&ky_type_ValueError, {q("a")});
    ky_obj_t b = exc(&ky_type_ValueError, {q("b")});
    ky_store_attr(a, KY_QSTR___context__, b);
    ky_store_attr(b, KY_QSTR___context__, a);
    // Printing a goes to its context b first. The context of b is a again, which is already being
    // printed, so the walk stops there and the output is b and then a.
    EXPECT_EQ(print_exc(a),
              "ValueError: b\n\nDuring handling of the above exception, another exception occurred:\n\nValueError: a\n");
    // The marks are gone afterwards: b prints its own chain in full.
    EXPECT_EQ(print_exc(b),
              "ValueError: a\n\nDuring handling of the above exception, another exception occurred:\n\nValueError: b\n");
}

ky_obj_t three_frame_exception() {
    ky_obj_t e = exc(&ky_type_ValueError, {q("deep")});
    ky_obj_exception_add_traceback(e, qstr_from_str("lib.py"), 30, qstr_from_str("inner"));
    ky_obj_exception_add_traceback(e, qstr_from_str("lib.py"), 20, qstr_from_str("middle"));
    ky_obj_exception_add_traceback(e, qstr_from_str("code.py"), 10, qstr_from_str("<module>"));
    return e;
}

TEST_F(Runtime, TracebackLimitsAndTheTracebackModule) {
    ky_obj_t e = three_frame_exception();
    const std::string head = "Traceback (most recent call last):\r\n";
    const std::string outer = "  File \"code.py\", line 10, in <module>\r\n";
    const std::string middle = "  File \"lib.py\", line 20, in middle\r\n";
    const std::string inner = "  File \"lib.py\", line 30, in inner\r\n";
    const std::string line = "ValueError: deep\n";
    EXPECT_EQ(print_exc(e), head + outer + middle + inner + line);
    // A positive limit counts from the outermost frame and a negative one from the innermost. With
    // -2 the two innermost frames are kept and are listed innermost first, and a limit above the
    // three frames shows them all.
    EXPECT_EQ(print_exc(e, 1), head + outer + line);
    EXPECT_EQ(print_exc(e, -1), head + inner + line);
    EXPECT_EQ(print_exc(e, -2), head + inner + middle + line);
    EXPECT_EQ(print_exc(e, 9), head + outer + middle + inner + line);

    ky_obj_t format = ky_obj_from_ptr(&ky_traceback_format_exception_obj);
    ky_obj_t r = call(format, {e});
    ASSERT_EQ(ky_obj_len(r), i(1));
    EXPECT_EQ(str_of(ky_obj_to_ptr<ky_obj_list_t>(r)->items[0]), head + outer + middle + inner + line);
    // Keyword arguments follow the positionals as name and value pairs. The two counts in the call
    // say one positional and one pair.
    ky_obj_t with_limit[] = {e, q("limit"), i(-1)};
    r = ky_call_function_n_kw(format, 1, 1, with_limit);
    EXPECT_EQ(str_of(ky_obj_to_ptr<ky_obj_list_t>(r)->items[0]), head + inner + line);
    // tb=None prints no entries; the exception keeps its own traceback.
    r = call(format, {e, e, ky_const_none});
    EXPECT_EQ(str_of(ky_obj_to_ptr<ky_obj_list_t>(r)->items[0]), line);
    EXPECT_EQ(print_exc(e, 1), head + outer + line);
    ky_obj_t with_file[] = {e, q("file"), ky_const_none};
    EXPECT_EQ(raised([&] { ky_call_function_n_kw(format, 1, 1, with_file); }),
              "TypeError: unexpected keyword argument 'file'");
    EXPECT_EQ(raised([&] { call(format, {i(1)}); }), "TypeError: invalid exception");
    EXPECT_EQ(raised([&] { call(format, {e, e, i(1)}); }), "TypeError: tb must be of type traceback, not int");
    // chain=False leaves the context out, and puts it back afterwards.
    ky_obj_t outer_exc = exc(&ky_type_KeyError, {q("k")});
    ky_store_attr(outer_exc, KY_QSTR___context__, e);
    ky_obj_t no_chain[] = {outer_exc, q("chain"), ky_const_false};
    r = ky_call_function_n_kw(format, 1, 1, no_chain);
    EXPECT_EQ(str_of(ky_obj_to_ptr<ky_obj_list_t>(r)->items[0]), "KeyError: k\n");
    // The context is hidden only while the text is being made. The exception must look untouched
    // afterwards, or formatting it once would change later reports.
    EXPECT_EQ(attr(outer_exc, "__context__"), e);

    // print_exception to a stream: one write of the whole text.
    ky_obj_t W = make_class("W", {}, {{"write", fun([](size_t, const ky_obj_t *a) {
        // Each write replaces the stored text instead of adding to it. If the report came in
        // pieces, only the last piece would be left and the comparison below would fail.
        ky_store_attr(a[0], qstr_from_str("text"), a[1]);
        return ky_const_none;
    })}});
    ky_obj_t w = call(W, {});
    ky_obj_t to_file[] = {e, q("limit"), i(1), q("file"), w};
    EXPECT_EQ(ky_call_function_n_kw(ky_obj_from_ptr(&ky_traceback_print_exception_obj), 1, 2, to_file), ky_const_none);
    EXPECT_EQ(str_of(attr(w, "text")), head + outer + line);
}

// The heap bytes a traceback holds: its record, and its entry array when
// that is a block of its own.
size_t traceback_bytes(const ky_obj_traceback_t *tb) {
    size_t record = gc_nbytes(tb);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(tb->data);
    const uint8_t *start = reinterpret_cast<const uint8_t *>(tb);
    // The entries may lie inside the record's own block. Counting that block a second time, or
    // asking for the size of a pointer into its middle, would give a wrong total.
    bool inside = data >= start && data < start + record;
    return record + (inside ? 0 : gc_nbytes(tb->data));
}

TEST_F(Runtime, TracebackKeepsEveryEntryAsItGrows) {
    // Frames are added both with nothing allocated in between (the traceback
    // can grow where it is) and with other objects allocated after it each
    // time (its entries have to move). Every allocation here collects, so an
    // entry array that lost its owner would be reused at once.
    const size_t record_bytes = KY_GC_BYTES_PER_BLOCK;
    for (bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "crowded" : "free");
        ky_obj_t e = exc(&ky_type_ValueError, {q("deep")});
        // Holds on to the objects allocated between the frames. Without a live reference they
        // would be collected at once, and the space behind the traceback would be free again.
        ky_obj_t keep = ky_obj_new_list(0, nullptr);
        const size_t frames = 40;
        std::string lines;
        for (size_t k = 0; k < frames; k++) {
            // The line number and the alternating block name make neighbouring entries differ, so
            // an entry that was lost, repeated or overwritten shows up in the final text.
            ky_obj_exception_add_traceback(e, qstr_from_str("f.py"), k + 1, qstr_from_str(k % 2 ? "odd" : "even"));
            if (crowded) {
                ky_obj_list_append(keep, ky_obj_new_list(0, nullptr));
            }
            // Never more memory than a record and an array of just the words
            // in use, rounded to whole blocks.
            const ky_obj_traceback_t *tb = ky_obj_exception_get_native(e)->traceback;
            // An entry takes three words: file, line and block. The bound rounds up to whole
            // blocks: with 4-byte words and 16-byte blocks, three entries would need 36 bytes and
            // be allowed 48, plus the record.
            size_t words = 3 * (k + 1) * sizeof(size_t);
            EXPECT_LE(traceback_bytes(tb), record_bytes + (words + KY_GC_BYTES_PER_BLOCK - 1) /
                                                              KY_GC_BYTES_PER_BLOCK * KY_GC_BYTES_PER_BLOCK);
            // The new line goes in front, since the frame added last is the outermost and is
            // printed first.
            lines = "  File \"f.py\", line " + std::to_string(k + 1) + ", in " + (k % 2 ? "odd" : "even") + "\r\n" +
                    lines;
        }
        size_t n;
        size_t *values;
        ky_obj_exception_get_traceback(e, &n, &values);
        ASSERT_EQ(n, 3 * frames);
        EXPECT_EQ(print_exc(e), "Traceback (most recent call last):\r\n" + lines + "ValueError: deep\n");
    }
}

TEST_F(Runtime, ExceptionsWithoutMemory) {
    // With the heap locked nothing can be allocated: the emergency object
    // stands in, and traceback entries are dropped without raising.
    qstr file = qstr_from_str("x.py");
    gc_lock();
    ky_obj_t e = ky_obj_new_exception_msg(&ky_type_MemoryError, KY_ERROR_TEXT("memory allocation failed"));
    ky_obj_exception_add_traceback(e, file, 1, 0);
    gc_unlock();
    // Getting the VM's own emergency object shows that nothing was allocated. The message still
    // survives, as the printed line confirms.
    EXPECT_EQ(e, ky_obj_from_ptr(&KY_STATE_VM(ky_emergency_exception_obj)));
    EXPECT_EQ(print(e, PRINT_EXC), "MemoryError: memory allocation failed");
}

}  // namespace
