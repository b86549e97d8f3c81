// The compressed message records: every generated record expands to its
// text, the decoder's escape and its guard against a record that overruns
// its length, and messages used as formats and exception texts.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interp_fixture.h"
#include "py/kyprint.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/compressed_string.h"

namespace {

class Messages : public interp::Instance {};

std::string expand(ky_rom_error_text_t msg) {
    std::vector<char> buf(decompress_length(msg));
    decompress(msg, buf.data());
    EXPECT_EQ(buf.back(), '\0');
    return std::string(buf.data(), buf.size() - 1);
}

// Builds records with the shipped tables: the canonical code of each value
// follows from the per-length counts and the values' order.
struct record_writer_t {
    std::map<uint8_t, std::pair<uint32_t, unsigned>> codes;
    std::vector<uint8_t> bytes;
    unsigned nbits = 0;

    record_writer_t() {
        uint32_t code = 0;
        size_t i = 0;
        for (unsigned k = 1; k < 13; ++k) {
            code <<= 1;
            for (unsigned n = 0; n < ky_messages::lengths[k]; ++n) {
                codes[ky_messages::values[i++]] = {code++, k + 1};
            }
        }
    }
    void put(uint32_t value, unsigned n) {
        for (unsigned k = n; k-- > 0;) {
            if (nbits % 8 == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= ((value >> k) & 1) << (7 - nbits % 8);
            ++nbits;
        }
    }
    bool put_value(uint8_t v) {
        auto it = codes.find(v);
        if (it == codes.end()) {
            return false;
        }
        put(it->second.first, it->second.second);
        return true;
    }
    // Length byte first, then the stream, with a spare byte after it.
    std::vector<uint8_t> record(uint8_t length) const {
        std::vector<uint8_t> r{length};
        r.insert(r.end(), bytes.begin(), bytes.end());
        r.push_back(0);
        return r;
    }
};

ky_rom_error_text_t as_msg(const std::vector<uint8_t> &r) {
    return reinterpret_cast<ky_rom_error_text_t>(r.data());
}

TEST(MessageTable, EveryRecordExpandsToItsText) {
    ASSERT_GT(ky_messages::count, 0u);
    size_t longest = 0;
    for (const ky_messages::entry_t &e : ky_messages::table) {
        ky_rom_error_text_t msg = &ky_message_records[e.offset];
        SCOPED_TRACE(e.text);
        EXPECT_EQ(msg->byte, e.len);
        EXPECT_EQ(decompress_length(msg), e.len + 1);
        EXPECT_EQ(expand(msg), std::string(e.text, e.len));
        longest = std::max<size_t>(longest, e.len);
    }
    EXPECT_EQ(longest, ky_messages::max_length);
    EXPECT_LE(KY_MESSAGE_BUF_SIZE, 256u);
    // The tables are in the shape the decoder walks: at most 12-bit codes,
    // none of 1 bit, one value per code.
    EXPECT_EQ(ky_messages::lengths[0], 0);
    EXPECT_EQ(ky_messages::lengths[12], 0);
    unsigned words = 0;
    for (uint8_t c : ky_messages::wlencount) {
        words += c;
    }
    EXPECT_EQ(words, ky_messages::word_count);
}

TEST(MessageTable, MacroNamesTheRecordOfItsText) {
    // Placeholders, line ends, joined literals and non-ASCII text survive
    // byte for byte; the length counts bytes, not characters.
    const std::pair<ky_rom_error_text_t, std::string> cases[] = {
        {KY_ERROR_TEXT("%q must be of type %q, not %q"), "%q must be of type %q, not %q"},
        {KY_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"), "\r\nPress reset to exit safe mode.\r\n"},
        {KY_ERROR_TEXT("na" "\xc3\xaf" "ve %d%%"), "na\xc3\xafve %d%%"},
        {KY_ERROR_TEXT("naïve"), "na\xc3\xafve"},
    };
    for (const auto &[msg, text] : cases) {
        EXPECT_EQ(expand(msg), text);
        EXPECT_EQ(msg->byte, text.size());
    }
    EXPECT_EQ(KY_ERROR_TEXT("naïve"), KY_ERROR_TEXT("na\303\257ve"));
}

TEST_F(Messages, InternedStringEscapeAndOverrun) {
    record_writer_t w;
    ASSERT_TRUE(w.put_value(1));
    w.put(KY_QSTR_ZeroDivisionError, 11);
    std::vector<uint8_t> rec = w.record(17);
    EXPECT_EQ(expand(as_msg(rec)), "ZeroDivisionError");

    // A dictionary word that would run past the stated length: the record
    // is refused without writing past the buffer of length + 1 bytes.
    record_writer_t over;
    ASSERT_GT(ky_messages::word_count, 0);
    ASSERT_GT(ky_messages::wlencount[0], 0);  // a word of two values first
    ASSERT_TRUE(over.put_value(128));
    std::vector<uint8_t> bad = over.record(1);
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    interp::raised_t r = interp::run([&] { decompress(as_msg(bad), buf); });
    EXPECT_EQ(r.type, "RuntimeError");
    EXPECT_EQ(std::string(buf + 2, 6), "xxxxxx");
}

TEST_F(Messages, FormatsAndExceptionTexts) {
    std::string out;
    ky_print_t p{&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    ky_cprintf(&p, KY_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)KY_QSTR_value, (qstr)KY_QSTR_int,
               (qstr)KY_QSTR_str);
    EXPECT_EQ(out, "value must be of type int, not str");
    out.clear();
    ky_printf(&p, "[%S|%.4S|%S]", KY_ERROR_TEXT("naïve"), KY_ERROR_TEXT("\r\nCode done running.\r\n"),
              (ky_rom_error_text_t) nullptr);
    EXPECT_EQ(out, "[na\xc3\xafve|\r\nCo|]");

    auto text_of = [](ky_obj_t e) {
        size_t len;
        const char *s = ky_obj_exception_get_message(e, &len);
        return s ? std::string(s, len) : std::string("<none>");
    };
    EXPECT_EQ(text_of(ky_obj_new_exception_msg_varg(&ky_type_ValueError, KY_ERROR_TEXT("%q out of range"),
                                                    (qstr)KY_QSTR_index)),
              "index out of range");
    EXPECT_EQ(text_of(ky_obj_new_exception_msg(&ky_type_ValueError, KY_ERROR_TEXT("naïve"))), "na\xc3\xafve");
    // With the heap locked a fixed message still arrives, a formatted one
    // gives an exception without arguments (both in the one emergency
    // exception object).
    gc_lock();
    std::string fixed = text_of(ky_obj_new_exception_msg(
        &ky_type_MemoryError, KY_ERROR_TEXT("memory allocation failed, heap is locked")));
    ky_obj_t formatted = ky_obj_new_exception_msg_varg(&ky_type_ValueError, KY_ERROR_TEXT("%q out of range"),
                                                       (qstr)KY_QSTR_index);
    gc_unlock();
    EXPECT_EQ(fixed, "memory allocation failed, heap is locked");
    EXPECT_EQ(text_of(formatted), "<none>");

    char buf[32];
    EXPECT_STREQ(ky_common_errno_to_str(ky_obj_new_small_int(28), buf, sizeof(buf)), "No space left on device");
    EXPECT_EQ(ky_common_errno_to_str(ky_obj_new_small_int(28), buf, 23), nullptr);
    EXPECT_STREQ(ky_common_errno_to_str(ky_obj_new_small_int(28), buf, 24), "No space left on device");
}

}  // namespace
