// The object word's encodings and the generic operations beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "interp_fixture.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"

namespace {

// Copying the bytes reads the exact bit pattern without breaking the aliasing rules, as a pointer
// cast would. float_of does the reverse.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

float float_of(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

struct WordCase {
    const char *what;
    ky_obj_t word;
    const ky_obj_type_t *type;
};

TEST(ObjWord, KindsAndTypes) {
    // The list takes the edges of each encoding: both ends of the small int range, the empty
    // string, and the floats with unusual exponents, which are the likeliest to be taken for
    // another kind.
    const WordCase cases[] = {
        {"small int 0", ky_obj_new_small_int(0), &ky_type_int},
        {"small int max", ky_obj_new_small_int(KY_SMALL_INT_MAX), &ky_type_int},
        {"small int min", ky_obj_new_small_int(KY_SMALL_INT_MIN), &ky_type_int},
        {"empty qstr", ky_obj_new_qstr(KY_QSTR_), &ky_type_str},
        {"qstr __init__", ky_obj_new_qstr(KY_QSTR___init__), &ky_type_str},
        {"None", ky_const_none, &ky_type_NoneType},
        {"False", ky_const_false, &ky_type_bool},
        {"True", ky_const_true, &ky_type_bool},
        {"float 1.0", ky_obj_new_float(1.0f), &ky_type_float},
        {"float nan", ky_obj_new_float(NAN), &ky_type_float},
        {"float +inf", ky_obj_new_float(INFINITY), &ky_type_float},
        {"float -inf", ky_obj_new_float(-INFINITY), &ky_type_float},
        {"float -0.0", ky_obj_new_float(-0.0f), &ky_type_float},
        {"float denormal", ky_obj_new_float(float_of(0x00000010)), &ky_type_float},
        {"float 0.0", ky_obj_new_float(0.0f), &ky_type_float},
        {"tuple pointer", ky_const_empty_tuple, &ky_type_tuple},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ky_obj_get_type(c.word), c.type);
        // Each test counts as 0 or 1, so a sum of 1 rules out both a word that no test accepts and
        // a word that two tests claim.
        int kinds = ky_obj_is_small_int(c.word) + ky_obj_is_obj(c.word) + ky_obj_is_qstr(c.word) +
                    ky_obj_is_immediate_obj(c.word) + ky_obj_is_float(c.word);
        EXPECT_EQ(kinds, 1) << "every word is exactly one kind";
    }
}

TEST(ObjWord, SmallIntRange) {
    // A small int has 31 bits for its value, which gives the range from -1073741824 to 1073741823.
    EXPECT_EQ(ky_obj_small_int_value(ky_obj_new_small_int(KY_SMALL_INT_MAX)), (1 << 30) - 1);
    EXPECT_EQ(ky_obj_small_int_value(ky_obj_new_small_int(KY_SMALL_INT_MIN)), -(1 << 30));
    EXPECT_EQ(ky_obj_small_int_value(ky_obj_new_small_int(-1)), -1);
    EXPECT_TRUE(ky_small_int_fits(KY_SMALL_INT_MAX));
    EXPECT_TRUE(ky_small_int_fits(KY_SMALL_INT_MIN));
    // One step beyond either end still fits a 32-bit int, so these arguments are computed without
    // overflow and only the range check rejects them.
    EXPECT_FALSE(ky_small_int_fits(KY_SMALL_INT_MAX + 1));
    EXPECT_FALSE(ky_small_int_fits(KY_SMALL_INT_MIN - 1));
}

TEST(ObjWord, ConstantWords) {
    // The low four bits separate these kinds: the constants end in 1110 and a qstr in 0110. For
    // qstr 17 the word is 0x110 | 6 = 0x116.
    EXPECT_EQ(ky_const_none, 0x0000000Eu);
    EXPECT_EQ(ky_const_false, 0x0000001Eu);
    EXPECT_EQ(ky_const_true, 0x0000003Eu);
    EXPECT_EQ(ky_obj_new_qstr(17), (17u << 4) | 6u);
}

// The words expected here agree with this rule: clear the two low bits, set them to 10, then add
// 0x80800000 modulo 2^32. For 1.0, 0x3F800000 becomes 0x3F800002 and then 0xC0000002. For the NaN
// 0x7FC00000 the sum wraps round to 0x00400002.
TEST(ObjWord, FloatEncoding) {
    // 1.0 is stored as 0xC0000002 and reads back exactly.
    EXPECT_EQ(ky_obj_new_float(1.0f), 0xC0000002u);
    EXPECT_EQ(ky_obj_float_get(0xC0000002u), 1.0f);
    // Every NaN is one word and reads back as a NaN.
    EXPECT_EQ(ky_obj_new_float(NAN), 0x00400002u);
    // This NaN has its sign bit and a low mantissa bit set, and both must vanish. Without a common
    // form it would get a word different from the one above.
    EXPECT_EQ(ky_obj_new_float(float_of(0xffc00001)), 0x00400002u);
    EXPECT_TRUE(std::isnan(ky_obj_float_get(0x00400002u)));
    // Infinities, signed zero and denormals survive.
    EXPECT_EQ(ky_obj_float_get(ky_obj_new_float(INFINITY)), INFINITY);
    EXPECT_EQ(ky_obj_float_get(ky_obj_new_float(-INFINITY)), -INFINITY);
    // The sign is tested directly because -0.0 == 0.0 holds, so a plain comparison would pass even
    // if the sign were lost.
    EXPECT_TRUE(std::signbit(ky_obj_float_get(ky_obj_new_float(-0.0f))));
    EXPECT_EQ(bits_of(ky_obj_float_get(ky_obj_new_float(float_of(0x00000010)))), 0x00000010u);
    // The two lowest mantissa bits are lost and refilled from the two above.
    EXPECT_EQ(bits_of(ky_obj_float_get(ky_obj_new_float(float_of(0x3f800003)))), 0x3f800000u);
    // The low digit d is 1101. Its two lowest bits are dropped and filled with the pair above
    // them, 11, which gives 1111 or f. In the next case 1000 takes the pair 10 and becomes 1010 or
    // a.
    EXPECT_EQ(bits_of(ky_obj_float_get(ky_obj_new_float(float_of(0x3f80000d)))), 0x3f80000fu);
    EXPECT_EQ(bits_of(ky_obj_float_get(ky_obj_new_float(float_of(0x3f800008)))), 0x3f80000au);
}

TEST(ObjWord, NoFloatLandsInTheQstrRange) {
    // Walk exponents and mantissa edges: no non-NaN float encodes into the
    // qstr/constant range, and each decodes to itself within the lost bits.
    for (uint32_t sign = 0; sign < 2; sign++) {
        // Exponent 255 is left out because it stands for infinities and NaNs, which are tested
        // separately.
        for (uint32_t exp = 0; exp < 255; exp++) {
            // 1 and 3 lie wholly in the two bits that are lost, 4 is the lowest bit that is kept,
            // and the last value sets the whole mantissa.
            for (uint32_t mant : {0u, 1u, 3u, 4u, 0x3ffffcu, 0x7fffffu}) {
                uint32_t b = (sign << 31) | (exp << 23) | mant;
                ky_obj_t w = ky_obj_new_float(float_of(b));
                ASSERT_TRUE(ky_obj_is_float(w)) << std::hex << b;
                uint32_t back = bits_of(ky_obj_float_get(w));
                // Both sides are masked with ~3 because decoding refills the two low bits; the
                // others must come back unchanged.
                ASSERT_EQ(back & ~3u, b & ~3u) << std::hex << b;
            }
        }
    }
}

// The tests from here on allocate objects and raise exceptions, so they run on an interpreter
// instance; the ObjWord tests above use no fixture.
class Generic : public interp::Instance {};

TEST_F(Generic, EqualityRules) {
    ky_obj_t nan = ky_obj_new_float(NAN);
    // Both operands are the same word, so equality must not take a shortcut on identical words for
    // floats. The is operator does just that and answers True.
    EXPECT_FALSE(ky_obj_equal(nan, nan));
    EXPECT_EQ(ky_binary_op(KY_BINARY_OP_IS, nan, nan), ky_const_true);
    // Both orders are checked because the operands have different types, and the answer must not
    // depend on which one stands on the left.
    EXPECT_TRUE(ky_obj_equal(ky_obj_new_small_int(1), ky_const_true));
    EXPECT_TRUE(ky_obj_equal(ky_const_true, ky_obj_new_small_int(1)));
    EXPECT_FALSE(ky_obj_equal(ky_obj_new_small_int(2), ky_const_true));
    // str and bytes with the same bytes are not equal.
    ky_obj_t s = ky_obj_new_str("abc", 3);
    ky_obj_t b = ky_obj_new_bytes((const uint8_t *)"abc", 3);
    EXPECT_FALSE(ky_obj_equal(s, b));
    EXPECT_FALSE(ky_obj_equal(b, s));
    // A heap string equals the interned one with the same text.
    ky_obj_t heap = ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)"__init__", 8);
    EXPECT_TRUE(ky_obj_equal(heap, ky_obj_new_qstr(KY_QSTR___init__)));
    // This form returns a Python bool object and not a C truth value, and it has to negate the
    // result for !=.
    EXPECT_EQ(ky_obj_equal_not_equal(KY_BINARY_OP_NOT_EQUAL, heap, ky_obj_new_qstr(KY_QSTR___init__)),
              ky_const_false);
}

TEST_F(Generic, TruthAndLength) {
    EXPECT_FALSE(ky_obj_is_true(ky_const_none));
    EXPECT_FALSE(ky_obj_is_true(ky_obj_new_small_int(0)));
    EXPECT_TRUE(ky_obj_is_true(ky_obj_new_small_int(-1)));
    EXPECT_FALSE(ky_obj_is_true(ky_const_empty_tuple));
    EXPECT_FALSE(ky_obj_is_true(ky_obj_new_qstr(KY_QSTR_)));
    // An object without unary_op is true.
    EXPECT_TRUE(ky_obj_is_true(ky_const_ellipsis));
    // interp::run catches the exception and returns its type name and message, so the test can go
    // on after a raise.
    auto r = interp::run([] { ky_obj_len(ky_const_true); });
    EXPECT_EQ(r.type, "TypeError");
    EXPECT_EQ(r.message, "object of type 'bool' has no len()");
}

TEST_F(Generic, Hashing) {
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, ky_obj_new_small_int(42)), ky_obj_new_small_int(42));
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, ky_obj_new_qstr(KY_QSTR_)), ky_obj_new_small_int(5));
    // A heap string hashes like the interned string with the same text.
    ky_obj_t heap = ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)"__init__", 8);
    // Equal strings must have equal hashes, or a dict entry stored under the interned form could
    // not be found with a heap string.
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, heap), ky_unary_op(KY_UNARY_OP_HASH, ky_obj_new_qstr(KY_QSTR___init__)));
    // An object without unary_op hashes by identity.
    ky_obj_t e = ky_const_ellipsis;
    EXPECT_EQ(ky_unary_op(KY_UNARY_OP_HASH, e), (e << 1) | 1);
    ky_obj_list_t *list = (ky_obj_list_t *)m_malloc(sizeof(ky_obj_list_t));
    ky_obj_list_init(list, 0);
    // A list does not fall back to an identity hash: it is mutable and compares by content, so the
    // request has to fail.
    auto r = interp::run([&] { ky_unary_op(KY_UNARY_OP_HASH, ky_obj_from_ptr(list)); });
    EXPECT_EQ(r.type, "TypeError");
    EXPECT_EQ(r.message, "unsupported type for __hash__: 'list'");
}

TEST_F(Generic, IndexNormalisation) {
    // A negative index counts from the end: -1 + 3 = 2.
    EXPECT_EQ(ky_get_index(&ky_type_list, 3, ky_obj_new_small_int(-1), false), 2u);
    // The last argument selects slice rules, which clamp instead of raising. -10 + 3 = -7 becomes
    // 0, and 10 becomes 3, the length itself, which is valid as the end of a slice.
    EXPECT_EQ(ky_get_index(&ky_type_list, 3, ky_obj_new_small_int(-10), true), 0u);
    EXPECT_EQ(ky_get_index(&ky_type_list, 3, ky_obj_new_small_int(10), true), 3u);
    EXPECT_EQ(ky_get_index(&ky_type_list, 3, ky_const_true, false), 1u);
    // -3 + 2 = -1 is still negative after the length is added, so without slice rules it is out of
    // range.
    auto r = interp::run([] { ky_get_index(&ky_type_list, 2, ky_obj_new_small_int(-3), false); });
    EXPECT_EQ(r.type, "IndexError");
    EXPECT_EQ(r.message, "index out of range");
    r = interp::run([] { ky_get_index(&ky_type_list, 2, ky_obj_new_qstr(KY_QSTR_), false); });
    EXPECT_EQ(r.type, "TypeError");
    EXPECT_EQ(r.message, "list indices must be integers, not str");
}

TEST_F(Generic, SubscriptionErrors) {
    // The value passed to ky_obj_subscr selects reading, deleting or storing, and each has its own
    // message. None supports none of them.
    struct Case {
        ky_obj_t value;
        const char *message;
    } cases[] = {
        {KY_OBJ_SENTINEL, "'NoneType' object isn't subscriptable"},
        {KY_OBJ_NULL, "'NoneType' object doesn't support item deletion"},
        {ky_const_true, "'NoneType' object doesn't support item assignment"},
    };
    for (const Case &c : cases) {
        auto r = interp::run([&] { ky_obj_subscr(ky_const_none, ky_obj_new_small_int(0), c.value); });
        EXPECT_EQ(r.type, "TypeError");
        EXPECT_EQ(r.message, c.message);
    }
    ky_obj_t items[2] = {ky_obj_new_small_int(7), ky_obj_new_small_int(8)};
    ky_obj_t t = ky_obj_new_tuple(2, items);
    EXPECT_EQ(ky_obj_subscr(t, ky_obj_new_small_int(-1), KY_OBJ_SENTINEL), items[1]);
    auto r = interp::run([&] {
        size_t len;
        ky_obj_t *got;
        // The tuple has two items. The caller relies on getting exactly the number it asks for, so
        // a different length is an error and not a shorter array.
        ky_obj_get_array_fixed_n(t, 3, &got);
        (void)len;
    });
    EXPECT_EQ(r.message, "requested length 3 but object has length 2");
}

TEST_F(Generic, GenericSubscriptIteratorFollowsLength) {
    ky_obj_t items[3] = {ky_obj_new_small_int(1), ky_obj_new_small_int(2), ky_obj_new_small_int(3)};
    ky_obj_t t = ky_obj_new_tuple(3, items);
    // buf is storage lent to the iterator, so it has to stay alive until the loop is done.
    ky_obj_iter_buf_t buf;
    ky_obj_t it = ky_obj_generic_subscript_getiter(t, &buf);
    int sum = 0;
    // A null word marks the end. It is distinct from the small int 0, so a zero item would not
    // stop the loop.
    for (ky_obj_t x; (x = ky_iternext(it)) != KY_OBJ_NULL;) {
        sum += ky_obj_small_int_value(x);
    }
    EXPECT_EQ(sum, 6);
}

TEST_F(Generic, PrintingRules) {
    vstr_t v;
    ky_print_t print;
    // The buffer starts with room for 16 bytes and the four outputs add up to 21, so printing also
    // has to grow it.
    vstr_init_print(&v, 16, &print);
    // Even a null word prints as text and is not dereferenced. None prints as null here because
    // the JSON kind is asked for.
    ky_obj_print_helper(&print, KY_OBJ_NULL, PRINT_STR);
    ky_obj_print_helper(&print, ky_const_none, PRINT_JSON);
    ky_obj_print_helper(&print, ky_const_true, PRINT_REPR);
    ky_obj_print_helper(&print, ky_const_ellipsis, PRINT_REPR);
    EXPECT_EQ(std::string(v.buf, v.len), "(nil)nullTrueEllipsis");
    // A type without the JSON flag refuses the JSON kind.
    auto r = interp::run([&] { ky_obj_print_helper(&print, ky_const_ellipsis, PRINT_JSON); });
    EXPECT_EQ(r.message, "can't convert  to json");
    // Nothing is printed while a keyboard interrupt is pending.
    v.len = 0;
    KY_STATE_THREAD(ky_pending_exception) = ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception));
    ky_obj_print_helper(&print, ky_const_none, PRINT_STR);
    // The pending exception is cleared before the result is checked, so it cannot disturb anything
    // that runs afterwards.
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    EXPECT_EQ(v.len, 0u);
}

TEST_F(Generic, ExceptionsPrintAndChain) {
    // %q takes a qstr. Variadic arguments are not converted to the type the format expects, so the
    // enumerator is cast explicitly.
    ky_obj_t e = ky_obj_new_exception_msg_varg(&ky_type_ValueError, KY_ERROR_TEXT("bad %d %s %q"), 5, "x",
                                               (qstr)KY_QSTR___init__);
    ky_obj_exception_add_traceback(e, KY_QSTR___main__, 3, KY_QSTR_main);
    ky_obj_exception_add_traceback(e, KY_QSTR___main__, 9, 0);
    vstr_t v;
    ky_print_t print;
    vstr_init_print(&v, 16, &print);
    ky_obj_print_exception(&print, e);
    EXPECT_EQ(std::string(v.buf, v.len),
              "Traceback (most recent call last):\r\n"
              "  File \"__main__\", line 9\n"
              "  File \"__main__\", line 3, in main\r\n"
              "ValueError: bad 5 x __init__\n");
    EXPECT_TRUE(ky_obj_exception_match(e, &ky_type_Exception));
    EXPECT_FALSE(ky_obj_exception_match(e, &ky_type_KeyError));
    // The match also accepts an exception type in place of an instance, and follows its bases in
    // the same way.
    EXPECT_TRUE(ky_obj_exception_match(ky_obj_from_ptr(&ky_type_UnicodeError), &ky_type_ValueError));
}

TEST_F(Generic, MemoryErrorMessages) {
    // 1 << 30 is the 1073741824 bytes named in the message, more than the heap of this instance
    // can give.
    auto r = interp::run([] { m_malloc(1u << 30); });
    EXPECT_EQ(r.type, "MemoryError");
    EXPECT_EQ(r.message, "memory allocation failed, allocating 1073741824 bytes");
    // With the heap locked even 16 bytes are refused, and the message gives the lock as the reason
    // instead of a size. run returns normally after the exception, so the unlock is reached.
    gc_lock();
    r = interp::run([] { m_malloc(16); });
    gc_unlock();
    EXPECT_EQ(r.type, "MemoryError");
    EXPECT_EQ(r.message, "memory allocation failed, heap is locked");
    // Element counts whose byte size overflows never allocate a short block.
    r = interp::run([] { m_new(ky_obj_t, 0x40000001u); });
    // With 4-byte words, 0x40000001 * 4 is 2^32 + 4, which wraps to 4 in 32 bits. Such a small
    // request would succeed and the caller would write far past its end, so the overflow has to be
    // reported as a MemoryError.
    EXPECT_EQ(r.type, "MemoryError");
}

}  // namespace
