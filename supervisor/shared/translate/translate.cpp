// The decoder of the compressed message records (format in
// compressed_string.h). The tables and records come from the build.
#include "supervisor/shared/translate/compressed_string.h"

#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

struct bit_reader_t {
    const uint8_t *data;
    uint32_t pos;

    unsigned next() {
        unsigned b = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
        ++pos;
        return b;
    }
};

// The stream holds a code no table entry describes.
[[noreturn]] void bad_record() {
    ky_raise_msg(&ky_type_RuntimeError, nullptr);
}

void expand_value(vstr_t *out, uint8_t value, unsigned depth) {
    unsigned word = (unsigned)value - 128;
    if (value < 128 || word >= ky_message_word_count) {
        vstr_add_char(out, value);
        return;
    }
    // Walk the length groups to the word's group and its offset.
    const uint8_t *p = ky_message_words;
    for (unsigned g = 0; g < 10; ++g) {
        unsigned len = g + 2;
        unsigned count = ky_message_wlencount[g];
        if (word < count) {
            p += word * len;
            // A word names only shorter words, so the nesting is shallow;
            // the depth check guards against a damaged table.
            if (depth > 11) {
                bad_record();
            }
            for (unsigned i = 0; i < len; ++i) {
                expand_value(out, p[i], depth + 1);
            }
            return;
        }
        word -= count;
        p += count * len;
    }
}

}  // namespace

char *decompress(ky_rom_error_text_t msg, char *buf) {
    const uint8_t *rec = &msg->byte;
    size_t length = rec[0];
    vstr_t out;
    vstr_init_fixed_buf(&out, length + 1, buf);
    bit_reader_t bits = {rec + 1, 0};
    while (out.len < length) {
        // Canonical Huffman: codes of each length follow those of the
        // shorter lengths; limit is one past the last code of the current
        // length, index the number of codes up to and including it.
        uint32_t code = 0, limit = 0, index = 0;
        unsigned k = 0;
        for (;;) {
            code = code * 2 + bits.next();
            ++k;
            if (code < limit) {
                break;
            }
            if (k >= KY_ARRAY_SIZE(ky_message_lengths)) {
                bad_record();
            }
            limit = limit * 2 + ky_message_lengths[k];
            index += ky_message_lengths[k];
        }
        uint8_t sym = ky_message_values[code + index - limit];
        if (sym == 1) {
            qstr q = 0;
            for (int i = 0; i < 11; ++i) {
                q = q * 2 + bits.next();
            }
            if (q < 2 || q >= KY_QSTR_number_of) {
                bad_record();
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            vstr_add_strn(&out, (const char *)data, len);
        } else {
            expand_value(&out, sym, 0);
        }
    }
    vstr_null_terminated_str(&out);
    return buf;
}
