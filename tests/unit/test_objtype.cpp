// User classes built from C: lookup order, super(), properties, class and
// static methods, special methods and their fall-backs, native bases
// (exception subclasses), instance creation and __build_class__.
#include "runtime_test_util.h"

#include "py/gc.h"

using namespace rt;

namespace {

// The fixture adds nothing to rt::StressedInstance; it only gives the tests below their suite
// name.
class ObjType : public rt::StressedInstance {};

// These three ignore their arguments and return their own class-qualified name, so the result of a
// call shows which class's f the lookup found.
ky_obj_t ret_a(size_t, const ky_obj_t *) { return q("A.f"); }
ky_obj_t ret_b(size_t, const ky_obj_t *) { return q("B.f"); }
ky_obj_t ret_c(size_t, const ky_obj_t *) { return q("C.f"); }

TEST_F(ObjType, DiamondLookupIsDepthFirstLeftToRight) {
    ky_obj_t A = make_class("A", {}, {{"f", fun(ret_a)}, {"g", fun(ret_a)}});
    ky_obj_t B = make_class("B", {A}, {});
    ky_obj_t C = make_class("C", {A}, {{"f", fun(ret_c)}, {"h", fun(ret_c)}});
    // The bases are searched in the order D, B, A, C. Both A and C define f, and the call answers
    // A.f because B inherits from A. A C3 linearisation would give D, B, C, A and answer C.f, so
    // this expectation fixes the simpler depth-first rule.
    ky_obj_t D = make_class("D", {B, C}, {});
    ky_obj_t d = call(D, {});
    // B's branch is searched to its end (A) before C is looked at.
    EXPECT_EQ(call(attr(d, "f"), {}), q("A.f"));
    // h exists only in C, so finding it shows that the search goes on to the second base once the
    // whole first branch has failed.
    EXPECT_EQ(call(attr(d, "h"), {}), q("C.f"));
    // With f defined in B2 itself, the same diamond answers from the first base before A is
    // reached.
    ky_obj_t B2 = make_class("B2", {A}, {{"f", fun(ret_b)}});
    ky_obj_t D2 = make_class("D2", {B2, C}, {});
    EXPECT_EQ(call(attr(call(D2, {}), "f"), {}), q("B.f"));
    // Instance members come before the class.
    ky_store_attr(d, qstr_from_str("f"), i(7));
    EXPECT_EQ(attr(d, "f"), i(7));
    // A failed lookup words its message by what was asked: an instance is described as an object
    // of its class, a class as a type object.
    EXPECT_EQ(raised([&] { attr(d, "nope"); }), "AttributeError: 'D' object has no attribute 'nope'");
    EXPECT_EQ(raised([&] { attr(D, "nope"); }), "AttributeError: type object 'D' has no attribute 'nope'");
    // The address in the repr changes from run to run, so only the prefix is compared; rfind with
    // position 0 is a starts-with test.
    EXPECT_EQ(print(d, PRINT_REPR).rfind("<D object at ", 0), 0u);
    EXPECT_EQ(print(D), "<class 'D'>");
}

TEST_F(ObjType, MethodsBindSelfNativeFunctionsDoNot) {
    // The two members tell binding apart by argument count. me returns its first argument only
    // when it got exactly one, so the answer c means self alone was passed. isinstance takes two
    // arguments, and the call below supplies both, which would be one too many if self were put in
    // front.
    ky_obj_t C = make_class("C", {}, {
        {"me", fun([](size_t n, const ky_obj_t *a) { return n == 1 ? a[0] : ky_const_none; })},
        {"native", ky_obj_from_ptr(&ky_builtin_isinstance_obj)},
    });
    ky_obj_t c = call(C, {});
    EXPECT_EQ(call(attr(c, "me"), {}), c);
    // Through the class the function is plain.
    EXPECT_EQ(call(attr(C, "me"), {i(3)}), i(3));
    // A native function in a user class is not a method.
    EXPECT_EQ(call(attr(c, "native"), {c, C}), ky_const_true);
}

TEST_F(ObjType, SuperBothFormsAndProperties) {
    // f returns its self and p reads v from its self, so both show which object super() hands on:
    // it must be the instance, not the super object.
    ky_obj_t A = make_class("A", {}, {
        {"f", fun([](size_t, const ky_obj_t *a) { return a[0]; })},
        {"p", call(ky_obj_from_ptr(&ky_type_property),
                   {fun([](size_t, const ky_obj_t *a) { return ky_load_attr(a[0], qstr_from_str("v")); })})},
    });
    // B overrides f with a function that returns B.f. Getting b back through super() therefore
    // proves that the search began above B.
    ky_obj_t B = make_class("B", {A}, {{"f", fun(ret_b)}});
    ky_obj_t b = call(B, {});
    ky_store_attr(b, qstr_from_str("v"), i(11));
    ky_obj_t sup = call(ky_obj_from_ptr(&ky_type_super), {B, b});
    EXPECT_EQ(call(attr(sup, "f"), {}), b);
    // A property read through super() calls the getter with the instance.
    EXPECT_EQ(attr(sup, "p"), i(11));
    EXPECT_EQ(print(sup), "<super: <class 'B'>, " + print(b) + ">");
    // The interpreter's form: dest = (below, class, self).
    ky_obj_t dest[3] = {KY_OBJ_NULL, B, b};
    // The load replaces the three input words by a method and its self, laid out as
    // ky_call_method_n_kw expects, so the call can follow at once with no further arguments.
    ky_load_super_method(qstr_from_str("f"), dest);
    EXPECT_EQ(ky_call_method_n_kw(0, 0, dest), b);
    // Nothing in the bases: object's __init__ answers.
    ky_obj_t dest2[3] = {KY_OBJ_NULL, A, b};
    // The class word is A while self is still an instance of B. The search starts above the given
    // class, not above the instance's type, so nothing but object is left.
    ky_load_super_method(KY_QSTR___init__, dest2);
    EXPECT_EQ(ky_call_method_n_kw(0, 0, dest2), ky_const_none);
    EXPECT_EQ(raised([&] { call(ky_obj_from_ptr(&ky_type_super), {i(1), b}); }),
              "TypeError: first argument to super() must be type");
    // The second argument has to be an instance of the first. An int is not a B, and that failure
    // is a TypeError with an empty message.
    EXPECT_EQ(raised([&] { call(ky_obj_from_ptr(&ky_type_super), {B, i(1)}); }), "TypeError: ");
}

// The accessors keep their value under _x, a name that no property covers. Using x itself would
// lead back into the property and recurse.
ky_obj_t prop_get(size_t, const ky_obj_t *a) { return ky_load_attr(a[0], qstr_from_str("_x")); }
// The setter doubles the value, so a store of 5 must read back as 10. Reading 5 would mean the
// store had bypassed the property.
ky_obj_t prop_set(size_t, const ky_obj_t *a) {
    ky_store_attr(a[0], qstr_from_str("_x"), ky_binary_op(KY_BINARY_OP_MULTIPLY, a[1], i(2)));
    return ky_const_none;
}
// The deleter leaves a marker instead of removing _x, so a later read can show that it ran.
ky_obj_t prop_del(size_t, const ky_obj_t *a) {
    ky_store_attr(a[0], qstr_from_str("_x"), q("deleted"));
    return ky_const_none;
}

TEST_F(ObjType, PropertyGetterSetterDeleter) {
    ky_obj_t prop = call(ky_obj_from_ptr(&ky_type_property), {fun(prop_get)});
    // ro keeps the property as it was with only a getter. The setter and deleter calls below each
    // return a new property, which is why their results are assigned back to prop.
    ky_obj_t ro = prop;
    prop = call(attr(prop, "setter"), {fun(prop_set)});
    prop = call(attr(prop, "deleter"), {fun(prop_del)});
    // wo is built with None as its getter, which makes it write-only; reading it has to fail, not
    // return None.
    ky_obj_t C = make_class("C", {}, {{"x", prop}, {"ro", ro}, {"wo", call(ky_obj_from_ptr(&ky_type_property),
                                                                            {ky_const_none, fun(prop_set)})}});
    // A property among the class members must set this flag when the class is created; the stores
    // and reads below depend on accessors being honoured.
    EXPECT_TRUE(ky_obj_to_ptr<ky_obj_type_t>(C)->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS);
    ky_obj_t c = call(C, {});
    ky_store_attr(c, qstr_from_str("x"), i(5));
    EXPECT_EQ(attr(c, "x"), i(10));
    // ro and x share the getter and therefore _x, so ro also sees the 10 written through x.
    EXPECT_EQ(attr(c, "ro"), i(10));
    ky_delete_attr(c, qstr_from_str("x"));
    EXPECT_EQ(attr(c, "x"), q("deleted"));
    // A property without a setter refuses the store and does not create an instance member that
    // hides it. A missing deleter is reported with the same text as a missing setter.
    EXPECT_EQ(raised([&] { ky_store_attr(c, qstr_from_str("ro"), i(1)); }), "AttributeError: can't set attribute 'ro'");
    EXPECT_EQ(raised([&] { ky_delete_attr(c, qstr_from_str("ro")); }), "AttributeError: can't set attribute 'ro'");
    EXPECT_EQ(raised([&] { attr(c, "wo"); }), "AttributeError: unreadable attribute");
    // The getter's property is unchanged by .setter().
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_property_t>(ro)->proxy[1], ky_const_none);
}

TEST_F(ObjType, ClassMethodsAndStaticMethods) {
    // The function returns its argument only when it is the sole one, so the result of calling cm
    // without arguments is the class that was bound.
    ky_obj_t cm = call(ky_obj_from_ptr(&ky_type_classmethod), {fun([](size_t n, const ky_obj_t *a) {
        return n == 1 ? a[0] : ky_const_none;
    })});
    // Returning the argument count makes a wrongly bound self visible: a call through an instance
    // with no arguments must give 0, not 1.
    ky_obj_t sm = call(ky_obj_from_ptr(&ky_type_staticmethod), {fun([](size_t n, const ky_obj_t *) {
        return i((ky_int_t)n);
    })});
    ky_obj_t A = make_class("A", {}, {{"cm", cm}, {"sm", sm}});
    ky_obj_t B = make_class("B", {A}, {});
    // Bound to the class that was asked, through the class or an instance.
    EXPECT_EQ(call(attr(B, "cm"), {}), B);
    // cm is defined in A, yet an instance of B must bind B. Binding the class where the member was
    // found would answer A.
    EXPECT_EQ(call(attr(call(B, {}), "cm"), {}), B);
    EXPECT_EQ(call(attr(call(A, {}), "sm"), {}), i(0));
    EXPECT_EQ(call(attr(A, "sm"), {i(1)}), i(1));
    EXPECT_EQ(raised([&] { call(ky_obj_from_ptr(&ky_type_staticmethod), {}); }),
              "TypeError: function takes 1 positional arguments but 0 were given");
}

ky_obj_t add_not_impl(size_t, const ky_obj_t *) { return ky_const_notimplemented; }
// The tagged tuples record which method ran and the order of its operands. In the reflected case
// a[0] is the right operand, because that is the object whose method is called.
ky_obj_t radd_tag(size_t, const ky_obj_t *a) { return tuple({q("radd"), a[0], a[1]}); }
ky_obj_t add_tag(size_t, const ky_obj_t *a) { return tuple({q("add"), a[0], a[1]}); }

TEST_F(ObjType, BinaryOperatorsWithReflectedOperands) {
    ky_obj_t L = make_class("L", {}, {{"__add__", fun(add_not_impl)}});
    ky_obj_t R = make_class("R", {}, {{"__radd__", fun(radd_tag)}});
    ky_obj_t P = make_class("P", {}, {{"__add__", fun(add_tag)}});
    ky_obj_t l = call(L, {}), r = call(R, {}), p = call(P, {});
    // NotImplemented from __add__ lets the right operand's __radd__ run.
    ky_obj_t t = ky_binary_op(KY_BINARY_OP_ADD, l, r);
    // For l + r the reflected method gets r as self and l as the other operand, so the printed
    // tuple has them in swapped order.
    EXPECT_EQ(print(t, PRINT_REPR), "('radd', " + print(r, PRINT_REPR) + ", " + print(l, PRINT_REPR) + ")");
    t = ky_binary_op(KY_BINARY_OP_ADD, i(1), r);
    // The int on the left knows nothing of R, so __radd__ runs here as well, and the 1 arrives as
    // the last item of the tuple.
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(t)->items[2], i(1));
    // += with only __add__ uses __add__.
    t = ky_binary_op(KY_BINARY_OP_INPLACE_ADD, p, i(4));
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(t)->items[0], q("add"));
    // When neither side can answer, the error names the forward operator and the operand types in
    // source order, even if the reflected form has been tried: for 1 - l it says __sub__, then
    // int, then L.
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_ADD, l, i(1)); }),
              "TypeError: unsupported types for __add__: 'L', 'int'");
    EXPECT_EQ(raised([&] { ky_binary_op(KY_BINARY_OP_SUBTRACT, i(1), l); }),
              "TypeError: unsupported types for __sub__: 'int', 'L'");
}

ky_obj_t eq_always(size_t, const ky_obj_t *) { return ky_const_true; }
ky_obj_t ret_len(size_t, const ky_obj_t *) { return i(3); }
ky_obj_t ret_zero(size_t, const ky_obj_t *) { return i(0); }
ky_obj_t ret_false(size_t, const ky_obj_t *) { return ky_const_false; }
ky_obj_t ret_hash(size_t, const ky_obj_t *) { return i(1234); }
ky_obj_t ret_str(size_t, const ky_obj_t *) { return q("as str"); }
ky_obj_t ret_repr(size_t, const ky_obj_t *) { return q("as repr"); }
ky_obj_t ret_args(size_t n, const ky_obj_t *a) { return ky_obj_new_tuple(n, a); }
// The result is deliberately the int 1 or 0, not a bool, so that the conversion done by the in
// operator can be seen. Comparing the words directly works because equal small ints have equal
// words.
ky_obj_t contains_two(size_t, const ky_obj_t *a) { return a[1] == i(2) ? i(1) : i(0); }

TEST_F(ObjType, UnarySpecialMethodsAndPrinting) {
    // Each class leaves out a different set of methods, so each check below reaches either a user
    // method or one particular fall-back.
    ky_obj_t Plain = make_class("Plain", {}, {});
    ky_obj_t EqOnly = make_class("EqOnly", {}, {{"__eq__", fun(eq_always)}});
    ky_obj_t Full = make_class("Full", {}, {
        {"__len__", fun(ret_len)}, {"__hash__", fun(ret_hash)}, {"__str__", fun(ret_str)},
        {"__repr__", fun(ret_repr)}, {"__eq__", fun(eq_always)},
    });
    ky_obj_t ReprOnly = make_class("ReprOnly", {}, {{"__repr__", fun(ret_repr)}, {"__bool__", fun(ret_false)}});
    ky_obj_t Empty = make_class("Empty", {}, {{"__len__", fun(ret_zero)}});
    ky_obj_t plain = call(Plain, {}), eq = call(EqOnly, {}), full = call(Full, {});
    ky_obj_t repr_only = call(ReprOnly, {}), empty = call(Empty, {});

    // Without __eq__ and __hash__ the hash comes from the object's identity: its word shifted up
    // by one, with the low bit set.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, plain), (plain << 1) | 1);
    // Defining __eq__ alone takes the identity hash away. Two instances could compare equal and
    // still hash differently, which would break dict and set lookups.
    EXPECT_EQ(raised([&] { ky_unary_op(KY_UNARY_OP_HASH, eq); }), "TypeError: unsupported type for __hash__: 'EqOnly'");
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, full), i(1234));
    EXPECT_EQ(ky_obj_len(full), i(3));
    EXPECT_EQ(raised([&] { ky_obj_len(plain); }), "TypeError: object of type 'Plain' has no len()");
    // Truth has three sources here: plain has neither __bool__ nor __len__ and is true, repr_only
    // is false by its __bool__, and empty is false because its __len__ returns 0.
    EXPECT_TRUE(ky_obj_is_true(plain));
    EXPECT_FALSE(ky_obj_is_true(repr_only));
    EXPECT_FALSE(ky_obj_is_true(empty));
    EXPECT_EQ(raised([&] { ky_unary_op(KY_UNARY_OP_NEGATIVE, plain); }),
              "TypeError: unsupported type for __neg__: 'Plain'");

    EXPECT_EQ(print(full, PRINT_STR), "as str");
    EXPECT_EQ(print(full, PRINT_REPR), "as repr");
    // A class with __repr__ but no __str__ uses the former for both kinds of printing.
    EXPECT_EQ(print(repr_only, PRINT_STR), "as repr");

    // Equality: __eq__ answers even for the same object; without it, identity.
    EXPECT_TRUE(ky_obj_equal(full, i(5)));
    // Two separate instances of Plain differ although their contents are the same, since only
    // identity is left to compare.
    EXPECT_FALSE(ky_obj_equal(plain, call(Plain, {})));
    EXPECT_TRUE(ky_obj_equal(plain, plain));
}

TEST_F(ObjType, CallSubscriptContainsAndIteration) {
    // ret_args returns everything it was given, self included, so the tuples below show exactly
    // how each operation passes its operands.
    ky_obj_t C = make_class("C", {}, {
        {"__call__", fun(ret_args)}, {"__getitem__", fun(ret_args)}, {"__setitem__", fun(ret_args)},
        {"__contains__", fun(contains_two)},
    });
    ky_obj_t c = call(C, {});
    EXPECT_TRUE(ky_obj_is_callable(c));
    EXPECT_FALSE(ky_obj_is_callable(call(make_class("N", {}, {}), {})));
    // A call with two arguments gives a tuple of three: c as self, then 1 and 2.
    ky_obj_t called = call(c, {i(1), i(2)});
    ASSERT_EQ(ky_obj_len(called), i(3));
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(called)->items[0], c);
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(called)->items[2], i(2));
    // The third argument selects the operation: the sentinel reads, a null word deletes, and
    // anything else is stored.
    ky_obj_t got = ky_obj_subscr(c, i(9), KY_OBJ_SENTINEL);
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(got)->items[1], i(9));
    // __setitem__ returns a tuple here, but a store has no result, so the method's return value is
    // dropped and None comes back.
    EXPECT_EQ(ky_obj_subscr(c, i(9), i(10)), ky_const_none);
    // Having __setitem__ does not make deletion possible; with no __delitem__ in the class, the
    // request ends in a TypeError.
    EXPECT_EQ(raised([&] { ky_obj_subscr(c, i(9), KY_OBJ_NULL); }), "TypeError: 'C' object doesn't support item deletion");
    // __contains__ results become booleans.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IN, i(2), c), ky_const_true);
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IN, i(3), c), ky_const_false);
    ky_obj_t N = make_class("N", {}, {});
    EXPECT_EQ(raised([&] { call(call(N, {}), {}); }), "TypeError: 'N' object isn't callable");

    // __iter__ returning self, __next__ raising StopIteration(value) at 3.
    ky_obj_t It = make_class("It", {}, {
        {"__iter__", fun([](size_t, const ky_obj_t *a) { return a[0]; })},
        {"__next__", fun([](size_t, const ky_obj_t *a) {
            // The position is kept on the instance, not in a separate iterator, so everything that
            // iterates over this object advances the same counter.
            ky_obj_t n = ky_load_attr(a[0], qstr_from_str("n"));
            if (n == i(3)) {
                // The exception is raised before n is stored again, so n stays at 3 and each later
                // step raises as well; the checks at the end rely on this.
                ky_raise_StopIteration(q("done"));
            }
            ky_store_attr(a[0], qstr_from_str("n"), ky_binary_op(KY_BINARY_OP_ADD, n, i(1)));
            return n;
        })},
    });
    ky_obj_t it = call(It, {});
    // The class has no __init__, so the counter must be set before the first step or reading n
    // would fail.
    ky_store_attr(it, qstr_from_str("n"), i(0));
    // `x in it` walks the iterator.
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IN, i(1), it), ky_const_true);
    // The membership test above took 0 and 1 and stopped at the match, leaving n at 2. __iter__
    // returns the same object, so the next value is 2 and the step after it is the end.
    ky_obj_t iter = ky_getiter(it, nullptr);
    EXPECT_EQ(ky_iternext(iter), i(2));
    EXPECT_EQ(ky_iternext(iter), KY_OBJ_NULL);
    // ky_iternext turns the StopIteration into a null result and leaves its value in the thread
    // state. The value is read here, before another step is made.
    EXPECT_EQ(KY_STATE_THREAD(stop_iteration_arg), q("done"));
    // This variant lets the exception through instead of returning null, so a caller has to be
    // ready to catch it.
    EXPECT_EQ(raised([&] { ky_iternext_allow_raise(iter); }), "StopIteration: done");
    EXPECT_EQ(raised([&] { ky_iternext(call(N, {})); }), "TypeError: 'N' object isn't an iterator");
    EXPECT_EQ(raised([&] { ky_getiter(call(N, {}), nullptr); }), "TypeError: 'N' object isn't iterable");
}

TEST_F(ObjType, GetattrSetattrAndDict) {
    ky_obj_t C = make_class("C", {}, {
        {"present", i(1)},
        {"__getattr__", fun([](size_t, const ky_obj_t *a) { return tuple({q("ga"), a[1]}); })},
    });
    ky_obj_t c = call(C, {});
    // present is found by the normal lookup, so __getattr__ must not run; it would have returned a
    // tuple in place of 1.
    EXPECT_EQ(attr(c, "present"), i(1));
    ky_obj_t got = attr(c, "missing");
    EXPECT_EQ(ky_obj_to_ptr<ky_obj_tuple_t>(got)->items[1], q("missing"));
    // Accessor names are never answered by __getattr__.
    ky_obj_t dest[2];
    // The maybe form reports a miss by leaving dest[0] null. If __getattr__ answered here, an
    // instance stored as a class member could be mistaken for a descriptor.
    ky_load_method_maybe(c, KY_QSTR___get__, dest);
    EXPECT_EQ(dest[0], KY_OBJ_NULL);

    // __setattr__ intercepts stores; object.__setattr__ stores directly.
    ky_obj_t S = make_class("S", {}, {
        {"__setattr__", fun([](size_t, const ky_obj_t *a) {
            // The store goes through object.__setattr__ because an ordinary store on a[0] would
            // call this same method again without end. Wrapping the value shows that the
            // interception took place.
            ky_obj_t set = ky_load_attr(ky_obj_from_ptr(&ky_type_object), KY_QSTR___setattr__);
            return call(set, {a[0], a[1], tuple({q("wrapped"), a[2]})});
        })},
    });
    // __setattr__ needs the accessor flag just as a property does, and the flag has to be there as
    // soon as the class is created.
    EXPECT_TRUE(ky_obj_to_ptr<ky_obj_type_t>(S)->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS);
    ky_obj_t s = call(S, {});
    ky_store_attr(s, qstr_from_str("v"), i(3));
    EXPECT_EQ(print(attr(s, "v"), PRINT_REPR), "('wrapped', 3)");
    // Called directly, object's methods work on the instance's own members: deleting an absent one
    // is an AttributeError, and an int, which is no instance of a user class, is refused with a
    // TypeError.
    EXPECT_EQ(raised([&] { call(ky_load_attr(ky_obj_from_ptr(&ky_type_object), KY_QSTR___delattr__), {s, q("zz")}); }),
              "AttributeError: no such attribute");
    EXPECT_EQ(raised([&] { call(ky_load_attr(ky_obj_from_ptr(&ky_type_object), KY_QSTR___setattr__), {i(1), q("a"), i(2)}); }),
              "TypeError: arg must be user-type");

    // __dict__ copies are read-only; C.__dict__ of a user class is a copy.
    ky_obj_t d = attr(s, "__dict__");
    EXPECT_TRUE(ky_obj_to_ptr<ky_obj_dict_t>(d)->map.is_fixed);
    // Only v was stored on s, so its dict has one entry; members of the class are not counted.
    EXPECT_EQ(ky_obj_len(d), i(1));
    ky_obj_t cd = attr(C, "__dict__");
    // The result must be a different object from the class's live locals dict, and a fixed one.
    EXPECT_NE(cd, ky_obj_from_ptr(KY_OBJ_TYPE_GET_SLOT(ky_obj_to_ptr<ky_obj_type_t>(C), locals_dict)));
    EXPECT_TRUE(ky_obj_to_ptr<ky_obj_dict_t>(cd)->map.is_fixed);
    // Deleting a missing member is reported by the runtime.
    EXPECT_EQ(raised([&] { ky_delete_attr(c, qstr_from_str("nothing")); }), "AttributeError: can't set attribute 'nothing'");
}

TEST_F(ObjType, ClassAttributesStoresAndSubclassedFlag) {
    // B is created before anything is stored on A, since the refusal further down depends on A
    // already having a subclass.
    ky_obj_t A = make_class("A", {}, {});
    ky_obj_t B = make_class("B", {A}, {});
    EXPECT_EQ(attr(A, "__name__"), q("A"));
    EXPECT_EQ(print(attr(B, "__bases__")), "(<class 'A'>,)");
    // A class made without bases reports object as its base. Only object itself, at the top, has
    // an empty tuple.
    EXPECT_EQ(print(attr(A, "__bases__")), "(<class 'object'>,)");
    EXPECT_EQ(print(attr(ky_obj_from_ptr(&ky_type_object), "__bases__")), "()");
    ky_store_attr(A, qstr_from_str("k"), i(4));
    // k was added to A after B was made and is still found through an instance of B, so the bases
    // are searched at lookup time and not copied at creation.
    EXPECT_EQ(attr(call(B, {}), "k"), i(4));
    ky_obj_t prop = call(ky_obj_from_ptr(&ky_type_property), {fun(prop_get)});
    // Plain values may still be added to a class with subclasses, but a property may not. B has no
    // subclass of its own, so it accepts the same property, and the store sets its flag.
    EXPECT_EQ(raised([&] { ky_store_attr(A, qstr_from_str("p"), prop); }),
              "AttributeError: can't add special method to already-subclassed class");
    ky_store_attr(B, qstr_from_str("p"), prop);
    EXPECT_TRUE(ky_obj_to_ptr<ky_obj_type_t>(B)->flags & KY_TYPE_FLAG_SPECIAL_ACCESSORS);
    // Built-in types refuse stores.
    EXPECT_EQ(raised([&] { ky_store_attr(ky_obj_from_ptr(&ky_type_object), qstr_from_str("x"), i(1)); }),
              "AttributeError: can't set attribute 'x'");
}

TEST_F(ObjType, TypeCallsAndClassCreationErrors) {
    ky_obj_t type = ky_obj_from_ptr(&ky_type_type);
    // With one argument type() returns the type of its operand, with three it creates a class from
    // name, bases and members; two fit neither form.
    EXPECT_EQ(call(type, {i(1)}), ky_obj_from_ptr(&ky_type_int));
    EXPECT_EQ(raised([&] { call(type, {i(1), i(2)}); }), "TypeError: type takes 1 or 3 arguments");
    ky_obj_t C = call(type, {q("Made"), tuple({}), dict({{"x", i(1)}})});
    EXPECT_EQ(attr(call(C, {}), "x"), i(1));
    EXPECT_EQ(raised([&] { call(ky_obj_from_ptr(&ky_type_NoneType), {}); }), "TypeError: can't create 'NoneType' instances");
    EXPECT_EQ(raised([&] { make_class("X", {ky_obj_from_ptr(&ky_type_NoneType)}, {}); }),
              "TypeError: type 'NoneType' isn't an acceptable base type");
    EXPECT_EQ(raised([&] { make_class("X", {i(1)}, {}); }), "TypeError: ");
    // An instance has room for one native base, and ValueError and KeyError are two different
    // ones, so the class is refused even though both are exceptions.
    EXPECT_EQ(raised([&] { make_class("X", {ky_obj_from_ptr(&ky_type_ValueError), ky_obj_from_ptr(&ky_type_KeyError)}, {}); }),
              "TypeError: multiple bases have instance lay-out conflict");
    // The same native base reached along two paths is no conflict.
    ky_obj_t E = make_class("E", {ky_obj_from_ptr(&ky_type_ValueError)}, {});
    ky_obj_t E1 = make_class("E1", {E}, {});
    ky_obj_t E2 = make_class("E2", {E}, {});
    // Both E1 and E2 lead to ValueError through E. An empty string from raised means that nothing
    // was raised.
    EXPECT_EQ(raised([&] { make_class("E12", {E1, E2}, {}); }), "");
    // ret_len serves here only as a function that returns an int, which __init__ must not do.
    EXPECT_EQ(raised([&] { call(make_class("Bad", {}, {{"__init__", fun(ret_len)}}), {}); }),
              "TypeError: __init__() should return None, not 'int'");
}

TEST_F(ObjType, NewReturningAnotherTypeSkipsInit) {
    ky_obj_t C = make_class("C", {}, {
        {"__new__", fun([](size_t, const ky_obj_t *) { return i(42); })},
        {"__init__", fun([](size_t, const ky_obj_t *) -> ky_obj_t { ky_raise_ValueError(KY_ERROR_TEXT("init ran")); })},
    });
    EXPECT_EQ(call(C, {}), i(42));
    // __new__ that makes an instance through object.__new__ gets __init__.
    ky_obj_t D = make_class("D", {}, {
        {"__new__", fun([](size_t, const ky_obj_t *a) {
            // Only the class is passed on to object.__new__; the constructor's remaining arguments
            // are left for __init__.
            return call(ky_load_attr(ky_obj_from_ptr(&ky_type_object), KY_QSTR___new__), {a[0]});
        })},
        {"__init__", fun([](size_t n, const ky_obj_t *a) {
            ky_store_attr(a[0], qstr_from_str("n"), i((ky_int_t)n));
            return ky_const_none;
        })},
    });
    // __init__ counts self and the two constructor arguments, 1 + 2 = 3, so the arguments reach it
    // even though __new__ did not forward them.
    EXPECT_EQ(attr(call(D, {i(1), i(2)}), "n"), i(3));
    EXPECT_EQ(raised([&] { call(ky_load_attr(ky_obj_from_ptr(&ky_type_object), KY_QSTR___new__), {i(1)}); }),
              "TypeError: __new__ arg must be a user-type");
}

TEST_F(ObjType, ExceptionSubclassWrapsNativeException) {
    ky_obj_t MyErr = make_class("MyErr", {ky_obj_from_ptr(&ky_type_ValueError)}, {});
    ky_obj_t e = call(MyErr, {q("bad")});
    EXPECT_TRUE(ky_obj_is_exception_instance(e));
    // Matching has to follow the user class to its native base and on up to Exception, while a
    // sibling such as KeyError must not match.
    EXPECT_TRUE(ky_obj_exception_match(e, &ky_type_ValueError));
    EXPECT_TRUE(ky_obj_exception_match(e, &ky_type_Exception));
    EXPECT_FALSE(ky_obj_exception_match(e, &ky_type_KeyError));
    EXPECT_EQ(print(e), "bad");
    EXPECT_EQ(print(e, PRINT_REPR), "MyErr('bad',)");
    EXPECT_EQ(print(e, PRINT_EXC), "MyErr: bad");
    EXPECT_EQ(print(attr(e, "args"), PRINT_REPR), "('bad',)");
    // The native exception is an object of its own inside the instance; runtime code that needs
    // the native layout has to fetch it first.
    EXPECT_TRUE(ky_obj_is_native_exception_instance(ky_obj_from_ptr(ky_obj_exception_get_native(e))));
    // Chaining attributes reach the native object, other stores the instance.
    ky_obj_t cause = ky_obj_new_exception(&ky_type_KeyError);
    // __cause__ is checked on the native object itself, since a value kept only among the
    // instance's members would not be seen there.
    ky_store_attr(e, KY_QSTR___cause__, cause);
    EXPECT_EQ(ky_obj_exception_get_native(e)->cause, cause);
    ky_store_attr(e, qstr_from_str("extra"), i(1));
    EXPECT_EQ(attr(e, "extra"), i(1));

    // An __init__ that does not call super().__init__() still gets its
    // native object, made from the same arguments afterwards.
    ky_obj_t Quiet = make_class("Quiet", {MyErr}, {{"__init__", fun([](size_t, const ky_obj_t *a) {
        ky_store_attr(a[0], qstr_from_str("seen"), ky_const_true);
        return ky_const_none;
    })}});
    // Two arguments are passed because the message then prints as a tuple, which shows that the
    // native object received both of them.
    ky_obj_t qe = call(Quiet, {q("x"), i(2)});
    EXPECT_EQ(print(qe, PRINT_EXC), "Quiet: ('x', 2)");
    // super().__init__() reaches the native base through the wrapper.
    ky_obj_t Loud = make_class("Loud", {MyErr}, {{"__init__", fun([](size_t, const ky_obj_t *a) {
        // The class word is the type of the instance, which is Loud in this test, so the search
        // for __init__ starts at MyErr.
        ky_obj_t dest[3] = {KY_OBJ_NULL, ky_obj_from_ptr(ky_obj_get_type(a[0])), a[0]};
        ky_load_super_method(KY_QSTR___init__, dest);
        // After the load the first two words hold the method and its self, and the arguments start
        // at dest[2]. The argument therefore has to be written after the load, which still needs
        // the instance in that place.
        dest[2] = q("from init");
        return ky_call_method_n_kw(1, 0, dest);
    })}});
    // The constructor's own argument does not appear, because the text given to the base __init__
    // is what the native object keeps.
    EXPECT_EQ(print(call(Loud, {q("ignored")})), "from init");
    EXPECT_EQ(raised([&] { nlr_raise(call(Loud, {})); }), "Loud: from init");
}

TEST_F(ObjType, SubclassTests) {
    ky_obj_t A = make_class("A", {}, {});
    ky_obj_t B = make_class("B", {A}, {});
    ky_obj_t C = make_class("C", {}, {});
    // A is reached only through B, the second base, so the test on d passes only if the search
    // covers all bases and their bases.
    ky_obj_t D = make_class("D", {C, B}, {});
    ky_obj_t d = call(D, {});
    EXPECT_TRUE(ky_obj_isinstance(d, A));
    // A tuple matches if one of its members does: d is no int, but it is a C.
    EXPECT_TRUE(ky_obj_isinstance(d, tuple({ky_obj_from_ptr(&ky_type_int), C})));
    EXPECT_TRUE(ky_obj_isinstance(i(1), ky_obj_from_ptr(&ky_type_object)));
    EXPECT_FALSE(ky_obj_isinstance(call(A, {}), B));
    EXPECT_TRUE(ky_obj_issubclass(D, A));
    EXPECT_FALSE(ky_obj_issubclass(A, D));
    EXPECT_TRUE(ky_obj_issubclass(ky_obj_from_ptr(&ky_type_KeyError), ky_obj_from_ptr(&ky_type_LookupError)));
    EXPECT_EQ(raised([&] { ky_obj_issubclass(i(1), A); }), "TypeError: issubclass() arg 1 must be a class");
    // isinstance shares this check with issubclass, so its error also speaks of issubclass().
    EXPECT_EQ(raised([&] { ky_obj_isinstance(d, i(1)); }),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    EXPECT_EQ(call(ky_obj_from_ptr(&ky_builtin_issubclass_obj), {B, A}), ky_const_true);
}

// A class body: stores into the current locals and returns its cell.
ky_obj_t g_body_cell;
// The body takes no arguments and captures nothing, so the test hands it the cell through a
// global. The name is stored in whatever locals are current, which are the ones the class builder
// has set up.
ky_obj_t class_body() {
    ky_store_name(qstr_from_str("attr"), i(99));
    return g_body_cell;
}
KY_DEFINE_CONST_FUN_OBJ_0(class_body_obj, class_body);

TEST_F(ObjType, BuildClassRunsTheBodyInFreshLocals) {
    ky_obj_dict_t *before = ky_locals_get();
    // The cell starts empty. The builder puts the finished class into the cell that the body
    // returns, which is checked after the call.
    g_body_cell = ky_obj_new_cell(KY_OBJ_NULL);
    ky_obj_t base = make_class("Base", {}, {});
    // The arguments are the body, then the class name, then the bases.
    ky_obj_t args[3] = {ky_obj_from_ptr(&class_body_obj), q("Made"), base};
    ky_obj_t cls = ky_call_function_n_kw(ky_load_build_class(), 3, 0, args);
    EXPECT_EQ(ky_locals_get(), before);
    EXPECT_EQ(ky_obj_cell_get(g_body_cell), cls);
    EXPECT_EQ(attr(cls, "attr"), i(99));
    EXPECT_TRUE(ky_obj_issubclass(cls, base));
    // attr must be in the class and absent from the caller's locals; finding it here would mean
    // that the body had run in the wrong dict.
    EXPECT_EQ(ky_map_lookup(&before->map, q("attr"), KY_MAP_LOOKUP), nullptr);
    // A body that raises leaves the caller's locals in place.
    ky_obj_t raising = fun([](size_t, const ky_obj_t *) -> ky_obj_t { ky_raise_ValueError(nullptr); });
    ky_obj_t args2[2] = {raising, q("Never")};
    // The locals are switched while the body runs, so they must also be restored when it leaves by
    // an exception. Otherwise the caller would go on storing names into the abandoned class dict.
    EXPECT_EQ(raised([&] { ky_call_function_n_kw(ky_load_build_class(), 2, 0, args2); }), "ValueError: ");
    EXPECT_EQ(ky_locals_get(), before);
}

int g_del_calls;

TEST_F(ObjType, FinaliserCallsDelAndSwallowsItsErrors) {
    g_del_calls = 0;
    ky_obj_t C = make_class("C", {}, {{"__del__", fun([](size_t, const ky_obj_t *) -> ky_obj_t {
        // The count goes up before the raise, so it records the call although the method never
        // finishes.
        g_del_calls++;
        ky_raise_ValueError(KY_ERROR_TEXT("from __del__"));
    })}});
    ky_obj_t c = call(C, {});
    // The finaliser is run directly, not through a collection, so the test does not depend on when
    // memory is reclaimed. An exception escaping from __del__ would leave this call and fail the
    // test.
    gc_run_finaliser(KY_OBJ_TO_PTR(c));
    EXPECT_EQ(g_del_calls, 1);
    // Instances of classes without __del__ have no finaliser at all.
    ky_obj_t plain = call(make_class("P", {}, {}), {});
    gc_run_finaliser(KY_OBJ_TO_PTR(plain));
    // The count is still 1, so running the finaliser on plain did not call the method of the other
    // class.
    EXPECT_EQ(g_del_calls, 1);
    // c stays reachable until here, so no collection finalises it meanwhile.
    EXPECT_EQ(ky_obj_get_type(c), ky_obj_to_ptr<ky_obj_type_t>(C));
}

}  // namespace
