// The element encodings and the buffer objects' C interface: half-precision
// conversion over every half value, integer helpers in both byte orders,
// sizes, and bytearray/memoryview objects made over C storage, as hardware
// and data modules use them.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <bit>
#include <string>

#include "interp_fixture.h"
#include "py/binary.h"
#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// ---- Half precision ----

bool half_is_nan(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0; }

// The counter is 32 bits wide because a uint16_t could never exceed 0xffff and the loop would not
// end. Comparing bit patterns instead of floats also tells 0x8000 from 0x0000. A NaN only has to
// stay a NaN; its payload may change.
TEST(HalfFloat, EveryHalfSurvivesARoundTrip) {
    for (uint32_t h = 0; h <= 0xffff; ++h) {
        float f = ky_binary_half_to_float((uint16_t)h);
        uint16_t back = ky_binary_float_to_half(f);
        if (half_is_nan((uint16_t)h)) {
            EXPECT_TRUE(isnan(f)) << h;
            EXPECT_TRUE(half_is_nan(back)) << h;
        } else {
            EXPECT_EQ(back, h) << std::hex << h;
        }
    }
}

// The values sit at the edges of the format: 0x0001 and 0x03ff are the smallest and largest
// subnormals, 1 and 1023 steps of 2^-24, 0x0400 is the smallest normal number and 0x7bff the
// largest finite one. Negative zero needs signbit, since -0.0 == 0.0.
TEST(HalfFloat, ValuesAreExact) {
    EXPECT_EQ(ky_binary_half_to_float(0x3c00), 1.0f);
    EXPECT_EQ(ky_binary_half_to_float(0xc000), -2.0f);
    EXPECT_EQ(ky_binary_half_to_float(0x0001), ldexpf(1.0f, -24));
    EXPECT_EQ(ky_binary_half_to_float(0x03ff), ldexpf(1023.0f, -24));
    EXPECT_EQ(ky_binary_half_to_float(0x0400), ldexpf(1.0f, -14));
    EXPECT_EQ(ky_binary_half_to_float(0x7bff), 65504.0f);
    EXPECT_TRUE(std::signbit(ky_binary_half_to_float(0x8000)));
    EXPECT_EQ(ky_binary_half_to_float(0x7c00), INFINITY);
}

// Between two neighbouring finite halves, values round to the nearer one and
// a value half-way rounds away from zero.
TEST(HalfFloat, RoundsToTheNearestHalf) {
    // Stopping before 0x7bff keeps h + 1 finite; the step up to infinity is tested separately.
    for (uint32_t h = 0; h < 0x7bff; ++h) {
        float lo = ky_binary_half_to_float((uint16_t)h);
        float hi = ky_binary_half_to_float((uint16_t)(h + 1));
        // The midpoint needs just one more significant bit than a half has, so a float holds it
        // exactly and the tie is a real one.
        float mid = lo + (hi - lo) / 2;
        // For h = 0x3c00 the midpoint is 1 + 2^-11 and must give 0x3c01; rounding ties to even
        // would give 0x3c00. The next two lines move one float step to either side of the tie, the
        // second with the sign flipped.
        EXPECT_EQ(ky_binary_float_to_half(mid), h + 1) << h;
        EXPECT_EQ(ky_binary_float_to_half(nextafterf(mid, 0.0f)), h) << h;
        EXPECT_EQ(ky_binary_float_to_half(-nextafterf(mid, INFINITY)), 0x8000 | (h + 1)) << h;
    }
}

TEST(HalfFloat, BeyondTheRange) {
    // Past the largest half (and its rounding margin) is infinity.
    EXPECT_EQ(ky_binary_float_to_half(65519.0f), 0x7bff);
    // Halves near the top are 32 apart, so 65504 + 16 = 65520 is the tie with the value that would
    // come next, and it goes up to infinity. 65519 is still nearer to 65504.
    EXPECT_EQ(ky_binary_float_to_half(65520.0f), 0x7c00);
    EXPECT_EQ(ky_binary_float_to_half(1e5f), 0x7c00);
    EXPECT_EQ(ky_binary_float_to_half(-1e38f), 0xfc00);
    EXPECT_EQ(ky_binary_float_to_half(INFINITY), 0x7c00);
    // Below half the smallest subnormal is zero, with its sign.
    EXPECT_EQ(ky_binary_float_to_half(ldexpf(1.0f, -26)), 0x0000);
    // 1.5 * 2^-26 is three quarters of the 2^-25 tie point, so it rounds to zero and keeps the
    // sign bit. Exactly 2^-25, on the next line, is a tie and goes away from zero to the first
    // subnormal.
    EXPECT_EQ(ky_binary_float_to_half(-ldexpf(1.5f, -26)), 0x8000);
    EXPECT_EQ(ky_binary_float_to_half(ldexpf(1.0f, -25)), 0x0001);
    EXPECT_EQ(ky_binary_float_to_half(std::bit_cast<float>(0x00000001u)), 0x0000);
    EXPECT_TRUE(half_is_nan(ky_binary_float_to_half(NAN)));
}

// ---- Integers and sizes ----

TEST(BinaryInts, BothByteOrdersAndSignExtension) {
    // The bytes are stored lowest first. Both readings of the same bytes are listed: 01 80 is
    // 0x8001, which is 32769 unsigned and 32769 - 65536 = -32767 signed.
    struct Case {
        size_t size;
        uint8_t bytes[8];
        long long as_signed;
        unsigned long long as_unsigned;
    };
    const Case cases[] = {
        {1, {0x80}, -128, 0x80},
        {2, {0x01, 0x80}, -32767, 0x8001},
        {3, {0xff, 0xff, 0x7f}, 0x7fffff, 0x7fffff},
        {4, {0x00, 0x00, 0x00, 0x80}, -2147483648LL, 0x80000000u},
        {8, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1, ~0ULL},
        {8, {0x01, 0, 0, 0, 0, 0, 0, 0x40}, 0x4000000000000001LL, 0x4000000000000001ULL},
    };
    for (const Case &c : cases) {
        uint8_t reversed[8];
        for (size_t i = 0; i < c.size; ++i) {
            reversed[i] = c.bytes[c.size - 1 - i];
        }
        // The two flags are signedness, then big-endian order, so the reversed copy read as
        // big-endian must give the same number.
        EXPECT_EQ(ky_binary_get_int(c.size, true, false, c.bytes), c.as_signed);
        EXPECT_EQ((unsigned long long)ky_binary_get_int(c.size, false, false, c.bytes), c.as_unsigned);
        EXPECT_EQ(ky_binary_get_int(c.size, true, true, reversed), c.as_signed);
        // The ninth byte is a guard right behind the widest element. It is checked after both
        // writes of the case.
        uint8_t out[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xaa};
        ky_binary_set_int(c.size, true, out, c.as_unsigned);
        EXPECT_EQ(memcmp(out, reversed, c.size), 0);
        // Converting a negative value to unsigned long long fills the upper bytes with ones; only
        // the low c.size bytes may reach out.
        ky_binary_set_int(c.size, false, out, (unsigned long long)c.as_signed);
        EXPECT_EQ(memcmp(out, c.bytes, c.size), 0);
        EXPECT_EQ(out[8], 0xaa) << "wrote past the element";
    }
}

class Buffers : public interp::Instance {
  protected:
    // Shared by set() and the run() calls of one test, so a name bound by one script is visible to
    // the next.
    ky_obj_t globals = KY_OBJ_NULL;

    void SetUp() override {
        // The base fixture goes first, because the dict below is already an interpreter object.
        interp::Instance::SetUp();
        ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
        ky_obj_dict_init(d, 4);
        globals = ky_obj_from_ptr(d);
    }

    // The lookup adds the key when it is missing and returns its slot either way, so setting a
    // name twice replaces the value.
    void set(const char *name, ky_obj_t value) {
        ky_map_lookup(&ky_obj_to_ptr<ky_obj_dict_t>(globals)->map, ky_obj_new_qstr(qstr_from_str(name)),
                      KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = value;
    }

    // Runs src with exec(); "" when it finished, else "Type: message".
    std::string run(const char *src) {
        interp::raised_t r = interp::run([&] {
            ky_call_function_2(ky_obj_from_ptr(&ky_builtin_exec_obj), ky_obj_new_str(src, strlen(src)), globals);
        });
        return r.type.empty() ? "" : r.type + ": " + r.message;
    }
};

TEST_F(Buffers, SizesOfEveryCode) {
    // Matched to sizes by position, so a new code needs its size at the same index. Natively ('@')
    // the alignment equals the size; with '<' it is 1. Note that 'l' and 'L' are 4 bytes even
    // natively.
    const char *codes = "bBhHeiIlLfqQdx";
    const size_t sizes[] = {1, 1, 2, 2, 2, 4, 4, 4, 4, 4, 8, 8, 8, 1};
    for (size_t i = 0; codes[i] != 0; ++i) {
        size_t align = 0;
        EXPECT_EQ(ky_binary_get_size('@', codes[i], &align), sizes[i]) << codes[i];
        EXPECT_EQ(align, sizes[i]);
        EXPECT_EQ(ky_binary_get_size('<', codes[i], &align), sizes[i]);
        EXPECT_EQ(align, 1u);
        EXPECT_EQ(ky_binary_get_size('>', codes[i], &align), sizes[i]);
    }
    for (char bad : {'s', 'z', 'P', '?'}) {
        interp::raised_t r = interp::run([&] { ky_binary_get_size('<', bad, nullptr); });
        EXPECT_EQ(r.type, "ValueError") << bad;
        EXPECT_EQ(r.message, "bad typecode");
    }
    // The code 'i' is valid, so here it is the byte-order character '=' that is refused.
    interp::raised_t r = interp::run([&] { ky_binary_get_size('=', 'i', nullptr); });
    EXPECT_EQ(r.message, "bad typecode");
}

// A bytearray over a driver's storage: Python's writes land in it, and
// growing it moves it to storage of its own, leaving the driver's alone.
TEST_F(Buffers, BytearrayByReference) {
    // Only the first four bytes are handed over; the two 0x55 bytes behind them would show a write
    // past the end.
    uint8_t storage[6] = {'a', 'b', 'c', 'd', 0x55, 0x55};
    set("ba", ky_obj_new_bytearray_by_ref(4, storage));
    EXPECT_EQ(run("ba[0] = 65\nba[1:3] = b'XY'\nassert ba == b'AXYd'"), "");
    EXPECT_EQ(memcmp(storage, "AXYd\x55\x55", 6), 0);
    // Twelve bytes cannot fit in the four given. The write of 0x7a after the growth proves the
    // move: ba starts with 'z' while storage keeps its 'A'.
    EXPECT_EQ(run("ba.extend(b'12345678')\nba[0] = 0x7a\nassert ba == b'zXYd12345678', ba"), "");
    EXPECT_EQ(memcmp(storage, "AXYd\x55\x55", 6), 0);
}

TEST_F(Buffers, BufferRequestsAndDescriptions) {
    ky_obj_t ba = ky_obj_new_bytearray(3, "xyz");
    ky_buffer_info_t info;
    ASSERT_TRUE(ky_get_buffer(ba, &info, KY_BUFFER_RW));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_EQ(memcmp(info.buf, "xyz", 3), 0);

    ky_obj_t zeros = ky_obj_new_bytearray_of_zeros(5);
    ASSERT_TRUE(ky_get_buffer(zeros, &info, KY_BUFFER_READ));
    EXPECT_EQ(info.len, 5u);
    EXPECT_EQ(memcmp(info.buf, "\0\0\0\0\0", 5), 0);

    // bytes and read-only views refuse writers; with the raise flag that is
    // a TypeError.
    ky_obj_t bytes = ky_obj_new_bytes((const uint8_t *)"ro", 2);
    EXPECT_FALSE(ky_get_buffer(bytes, &info, KY_BUFFER_WRITE));
    // The same request without the raise flag just returned false; the flag turns that refusal
    // into an exception.
    interp::raised_t r = interp::run([&] { ky_get_buffer(bytes, &info, KY_BUFFER_WRITE | KY_BUFFER_RAISE_IF_UNSUPPORTED); });
    EXPECT_EQ(r.type, "TypeError");

    int16_t words[3] = {1, -2, 3};
    ky_obj_t ro = ky_obj_new_memoryview('h', 3, words);
    // Writability travels as a flag OR-ed into the typecode. Both views look at the same words
    // array, so a write through rw is seen by ro as well.
    ky_obj_t rw = ky_obj_new_memoryview('h' | KY_MEMORYVIEW_WRITABLE, 3, words);
    EXPECT_TRUE(ky_get_buffer(ro, &info, KY_BUFFER_READ));
    // The length counts bytes, not elements: 3 items of 2 bytes.
    EXPECT_EQ(info.len, 6u);
    EXPECT_EQ(info.typecode, 'h');
    EXPECT_FALSE(ky_get_buffer(ro, &info, KY_BUFFER_WRITE));
    EXPECT_TRUE(ky_get_buffer(rw, &info, KY_BUFFER_WRITE));
    set("ro", ro);
    set("rw", rw);
    // The first assertion must run before rw changes the shared array. The slice assignment copies
    // one 'h' element, whose bytes 07 00 read as 7 in little-endian order.
    EXPECT_EQ(run("assert list(ro) == [1, -2, 3]\nrw[1] = -300\nrw[2:3] = memoryview(b'\\x07\\x00').cast('h')"), "");
    EXPECT_EQ(words[1], -300);
    EXPECT_EQ(words[2], 7);
    EXPECT_EQ(run("ro[0] = 5"), "TypeError: 'memoryview' object doesn't support item assignment");
    // A slice of a view sees its own part of the storage.
    EXPECT_EQ(run("v = rw[1:]\nv[0] = 9\nassert list(v) == [9, 7] and len(v) == 2"), "");
    // The view v begins at element 1, so v[0] is words[1] and words[0] stays as it was.
    EXPECT_EQ(words[1], 9);
    EXPECT_EQ(words[0], 1);
}

// A memoryview's offset lives in 24 bits: a slice that would start beyond
// them is refused rather than wrapped.
TEST_F(Buffers, MemoryviewOffsetLimit) {
    // The address is not real memory, so scripts here may only slice and take lengths, never read
    // an element. With 2^25 bytes there is room beyond the limit: 33554432 - 16777215 leaves
    // 16777217.
    ky_obj_t big = ky_obj_new_memoryview('B', (size_t)1 << 25, reinterpret_cast<void *>(0x1000));
    set("big", big);
    EXPECT_EQ(run("v = big[16777215:]\nassert len(v) == 16777217"), "");
    EXPECT_EQ(run("big[16777216:]"), "OverflowError: memoryview offset too large");
    // Offsets of nested slices add up: 16777215 still fits, and one more makes 2^24, although each
    // slice alone would be accepted.
    EXPECT_EQ(run("big[16777215:][1:]"), "OverflowError: memoryview offset too large");
}

}  // namespace
