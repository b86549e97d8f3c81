// The decoder of the compressed message records (format in
// compressed_string.h). The tables and records come from the build.
#include "supervisor/shared/translate/compressed_string.h"

#include <string.h>

#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// The output: a fixed buffer of the record's length plus the terminator.
struct text_out_t {
    char *buf;
    size_t len;
    size_t alloc;
};

// A record that does not fit its stated length or holds a code the tables
// do not describe: the same error as a fixed buffer asked to grow.
[[noreturn]] void bad_record() {
    ky_raise_msg(&ky_type_RuntimeError, nullptr);
}

inline void add(text_out_t *out, const char *s, size_t n) {
    if (n > out->alloc - out->len) {
        bad_record();
    }
    memcpy(out->buf + out->len, s, n);
    out->len += n;
}

void expand_value(text_out_t *out, uint8_t value, unsigned depth) {
    unsigned word = (unsigned)value - 128;
    if (value < 128) {
        char c = (char)value;
        add(out, &c, 1);
        return;
    }
    if (word >= ky_messages::word_count) {
        uint8_t utf8[4];
        add(out, (const char *)utf8, utf8_encode(value, utf8));
        return;
    }
    // Walk the length groups to the word's group and its offset.
    const uint8_t *p = ky_messages::words;
    for (unsigned g = 0; g < 10; ++g) {
        unsigned len = g + 2;
        unsigned count = ky_messages::wlencount[g];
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
    text_out_t out = {buf, 0, length + 1};
    const uint8_t *bits = rec + 1;
    uint32_t pos = 0;
    auto next_bit = [&]() -> uint32_t {
        uint32_t b = (bits[pos >> 3] >> (7 - (pos & 7))) & 1;
        ++pos;
        return b;
    };
    while (out.len < length) {
        // Canonical Huffman: codes of each length follow those of the
        // shorter lengths; limit is one past the last code of the current
        // length, index the number of codes up to and including it.
        uint32_t code = 0, limit = 0, index = 0;
        unsigned k = 0;
        for (;;) {
            code = code * 2 + next_bit();
            ++k;
            if (code < limit) {
                break;
            }
            if (k >= KY_ARRAY_SIZE(ky_messages::lengths)) {
                bad_record();
            }
            limit = limit * 2 + ky_messages::lengths[k];
            index += ky_messages::lengths[k];
        }
        uint8_t sym = ky_messages::values[code + index - limit];
        if (sym == 1) {
            qstr q = 0;
            for (int i = 0; i < 11; ++i) {
                q = q * 2 + next_bit();
            }
            if (q < 2 || q >= KY_QSTR_number_of) {
                bad_record();
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            add(&out, (const char *)data, len);
        } else if (sym < 128 && out.len < out.alloc) {
            // Most symbols are plain characters.
            buf[out.len++] = (char)sym;
        } else {
            expand_value(&out, sym, 0);
        }
    }
    // Room for the terminator is left only if the text ended at its length.
    if (out.len >= out.alloc) {
        bad_record();
    }
    buf[out.len] = '\0';
    return buf;
}
