// MessagePack arrays and maps at the count boundaries that need more memory
// than the board has (65535 and 65536 entries): the head bytes pack writes,
// and unpack reading the same entries back. The instance gets a larger heap
// than the other unit tests.
#include <string.h>

#include <string>

#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"

// These tests send lists, dicts, strings and bytes through the msgpack module of a running
// interpreter, just below and just above 65536 entries or bytes. SetUp starts an interpreter on a
// large static heap and TearDown stops it, so the helpers work only inside a test body. Each case
// builds an object, packs it into a BytesIO stream, compares the leading bytes in hex, then
// unpacks from a second stream and compares the result with the original. That work runs inside
// interp::run, which hands a raised exception back as a value that the test checks afterwards.
extern const ky_obj_type_t ky_type_bytesio;

namespace {

uint8_t big_heap[16 * 1024 * 1024] __attribute__((aligned(16)));

class MsgpackSizes : public ::testing::Test {
  protected:
    void SetUp() override { interp::start(sizeof(big_heap), big_heap); }
    void TearDown() override { interp::stop(); }

    static ky_obj_t module_function(qstr name) { return ky_load_attr(ky_obj_from_ptr(&ky_module_msgpack), name); }

    // The bytes pack writes for obj. (Code that may raise keeps only
    // heap objects in its frames: the exception unwinds by longjmp.)
    static ky_obj_t packed(ky_obj_t obj) {
        const ky_obj_type_t *t = &ky_type_bytesio;
        // The type's constructor slot is called directly with no positional or keyword arguments,
        // which gives an empty stream.
        ky_obj_t stream = KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 0, 0, nullptr);
        ky_call_function_2(module_function(KY_QSTR_pack), obj, stream);
        return ky_call_function_0(ky_load_attr(stream, KY_QSTR_getvalue));
    }

    static ky_obj_t unpacked(ky_obj_t bytes) {
        const ky_obj_type_t *t = &ky_type_bytesio;
        // A new stream built over the bytes starts reading at the head, whereas the stream pack
        // wrote to is left positioned at its end.
        ky_obj_t stream = KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, &bytes);
        return ky_call_function_1(module_function(KY_QSTR_unpack), stream);
    }
};

size_t byte_len(ky_obj_t bytes) {
    size_t len;
    ky_obj_str_get_data(bytes, &len);
    return len;
}

std::string hex_head(ky_obj_t bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    size_t len;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(ky_obj_str_get_data(bytes, &len));
    std::string out;
    // Stopping at len as well as n means a short result gives a shorter string, so the comparison
    // fails without reading past the data. A byte 0xdc becomes "dc".
    for (size_t i = 0; i < n && i < len; ++i) {
        out += digits[s[i] >> 4];
        out += digits[s[i] & 15];
    }
    return out;
}

TEST_F(MsgpackSizes, ArraysAtTheSixteenBitBoundary) {
    struct {
        size_t n;
        const char *head;
    } cases[] = {{65535, "dcffff"}, {65536, "dd00010000"}};
    for (const auto &c : cases) {
        interp::raised_t r = interp::run([&] {
            ky_obj_t list = ky_obj_new_list(0, nullptr);
            for (size_t i = 0; i < c.n; ++i) {
                // The mask keeps values within 0 to 127, which MessagePack stores in one byte
                // each. The total is then exact: 3 + 65535 = 65538 bytes for the first case, 5 +
                // 65536 = 65541 for the second.
                ky_obj_list_append(list, ky_obj_new_small_int((ky_int_t)(i & 127)));
            }
            ky_obj_t b = packed(list);
            EXPECT_EQ(hex_head(b, strlen(c.head) / 2), c.head) << c.n;
            EXPECT_EQ(byte_len(b), strlen(c.head) / 2 + c.n) << c.n;  // one byte per fixint
            ky_obj_t back = unpacked(b);
            // A failed ASSERT here returns from the lambda only, so the loop still goes on to the
            // next case.
            ASSERT_TRUE(ky_obj_is_type(back, &ky_type_list));
            size_t len;
            ky_obj_t *items;
            ky_obj_list_get(back, &len, &items);
            ASSERT_EQ(len, c.n);
            EXPECT_EQ(ky_obj_small_int_value(items[c.n - 1]), (ky_int_t)((c.n - 1) & 127));
            EXPECT_TRUE(ky_obj_equal(back, list));
        });
        ASSERT_EQ(r.type, "") << r.message;
    }
}

TEST_F(MsgpackSizes, MapsAtTheSixteenBitBoundary) {
    struct {
        size_t n;
        const char *head;
    } cases[] = {{65535, "deffff"}, {65536, "df00010000"}};
    for (const auto &c : cases) {
        interp::raised_t r = interp::run([&] {
            ky_obj_t dict = ky_obj_new_dict(0);
            for (size_t i = 0; i < c.n; ++i) {
                // Distinct keys make the entry count equal n; a repeated key would overwrite its
                // entry. Keys above 127 take more than one byte, so no total length is checked
                // here.
                ky_obj_dict_store(dict, ky_obj_new_small_int((ky_int_t)i), ky_const_none);
            }
            ky_obj_t b = packed(dict);
            EXPECT_EQ(hex_head(b, strlen(c.head) / 2), c.head) << c.n;
            ky_obj_t back = unpacked(b);
            ASSERT_TRUE(ky_obj_is_type(back, &ky_type_dict));
            EXPECT_EQ(ky_obj_dict_get_map(back)->used, c.n);
            EXPECT_TRUE(ky_obj_equal(back, dict));
        });
        ASSERT_EQ(r.type, "") << r.message;
    }
}

TEST_F(MsgpackSizes, StringsAndBinariesAtTheSixteenBitBoundary) {
    struct {
        size_t n;
        bool is_str;
        const char *head;
    } cases[] = {{65535, true, "daffff"}, {65536, true, "db00010000"}, {65535, false, "c5ffff"},
                 {65536, false, "c600010000"}};
    for (const auto &c : cases) {
        interp::raised_t r = interp::run([&] {
            vstr_t v;
            vstr_init(&v, c.n + 1);
            // vstr_add_len extends the string by n bytes and returns where they begin, and memset
            // fills them in place.
            memset(vstr_add_len(&v, c.n), 'q', c.n);
            ky_obj_t obj = c.is_str ? ky_obj_new_str_from_vstr(&v) : ky_obj_new_bytes_from_vstr(&v);
            ky_obj_t b = packed(obj);
            EXPECT_EQ(hex_head(b, strlen(c.head) / 2), c.head) << c.n;
            EXPECT_EQ(byte_len(b), strlen(c.head) / 2 + c.n) << c.n;
            ky_obj_t back = unpacked(b);
            // The head differs by type as well as by size, so the type has to survive the round
            // trip too.
            EXPECT_EQ(ky_obj_is_str(back), c.is_str);
            EXPECT_TRUE(ky_obj_equal(back, obj));
        });
        // An empty type means nothing was raised; otherwise the test ends here and shows the
        // exception's message.
        ASSERT_EQ(r.type, "") << r.message;
    }
}

}  // namespace
