// Compressed message records and their decoder.
//
// A record (ky_rom_error_text_t, see py/misc.h) is the expanded length L in
// bytes (so a message is at most 255 bytes) followed by a bit stream, most
// significant bit first, of canonical Huffman codes; decoding stops after L
// bytes. The shared tables, generated with the records by
// tools/makemessages.py:
// - lengths[k] (k >= 1): the number of codes of k + 1 bits;
// - values: the symbol of each code, in canonical order: 1 is an
//   interned string (the next 11 bits are its index), 128 + i dictionary
//   word i, anything else that code point, appended as UTF-8;
// - wlencount[g]: the number of words stored in g + 2 values;
// - words: the words, grouped by stored length; a value of 128 or
//   more inside a word names another word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"

typedef ky_rom_error_text_t compressed_string;

namespace ky_messages {
extern const uint8_t lengths[13];
extern const uint8_t values[];
extern const uint8_t wlencount[10];
extern const uint8_t words[];
extern const uint8_t word_count;
}  // namespace ky_messages

// The buffer size decompress needs: the text's length plus the terminator.
inline uint16_t decompress_length(ky_rom_error_text_t msg) {
    return (uint16_t)(msg->byte + 1u);
}

// Expands msg into buf (decompress_length(msg) bytes), NUL-terminated, and
// returns buf. A record that would expand past its length raises the
// fixed-buffer growth error.
char *decompress(ky_rom_error_text_t msg, char *buf);

// The longest message plus its terminator: enough for any buffer that holds
// one.
#define KY_MESSAGE_BUF_SIZE (ky_messages::max_length + 1)

// A message expanded on the stack, for code that needs the text itself.
struct ky_message_text_t {
    char text[KY_MESSAGE_BUF_SIZE];
    explicit ky_message_text_t(ky_rom_error_text_t msg) {
        decompress(msg, text);
    }
};
