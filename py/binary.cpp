// Element encodings: sizes, byte order, alignment and conversions.
#include "py/binary.h"

#include <math.h>
#include <string.h>

#include <bit>

#include "py/misc.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Native sizes (alignment equals the size under '@'); 0 for an unknown code.
constexpr size_t native_size(char c) {
    // The result serves all three struct types, because ky_binary_get_size consults this table
    // whichever one it is given. That is why 'l' and 'L' are four bytes everywhere, the same as
    // 'i' and 'I'.
    switch (c) {
        case KY_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x': return 1;
        case 'h':
        case 'H':
        case 'e': return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f': return 4;
        case 'q':
        case 'Q':
        case 'd': return 8;
        default: return 0;
    }
}
// Zero is the marker that ky_binary_get_size turns into its ValueError, so a real code must never
// map to it.
static_assert(native_size('d') == 8 && native_size('e') == 2 && native_size('z') == 0);

// The object for an element held in size bytes at p.
ky_obj_t decode(char typecode, size_t size, bool big_endian, const uint8_t *p) {
    // Floating-point elements are assembled byte by byte as integers and then reinterpreted, so
    // byte order is handled in one place and p needs no alignment.
    switch (typecode) {
        case 'f': return ky_obj_new_float(std::bit_cast<float>((uint32_t)ky_binary_get_int(4, false, big_endian, p)));
        case 'd': {
            double d = std::bit_cast<double>((uint64_t)ky_binary_get_int(8, false, big_endian, p));
            return ky_obj_new_float((float)d);
        }
        case 'e': return ky_obj_new_float(ky_binary_half_to_float((uint16_t)ky_binary_get_int(2, false, big_endian, p)));
        default: break;
    }
    bool is_signed = ky_binary_is_signed(typecode);
    long long v = ky_binary_get_int(size, is_signed, big_endian, p);
    // The unsigned constructor matters for full-width values: four 0xff bytes under 'I' must
    // become 4294967295, while the same bytes under 'i' become -1.
    if (size <= 4) {
        return is_signed ? ky_obj_new_int((ky_int_t)v) : ky_obj_new_int_from_uint((ky_uint_t)v);
    }
    return is_signed ? ky_obj_new_int_from_ll(v) : ky_obj_new_int_from_ull((unsigned long long)v);
}

[[noreturn]] void raise_value_too_big(size_t size) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

// Writes val as an element of size bytes at p.
void encode(char typecode, size_t size, bool big_endian, uint8_t *p, ky_obj_t val) {
    switch (typecode) {
        case 'f':
            ky_binary_set_int(4, big_endian, p, std::bit_cast<uint32_t>(ky_obj_get_float(val)));
            return;
        case 'd':
            ky_binary_set_int(8, big_endian, p, std::bit_cast<uint64_t>((double)ky_obj_get_float(val)));
            return;
        case 'e': ky_binary_set_int(2, big_endian, p, ky_binary_float_to_half(ky_obj_get_float(val))); return;
        default: break;
    }
    bool is_signed = ky_binary_is_signed(typecode);
    // Small integers are range-checked with machine arithmetic and return here; larger ones go
    // through the integer object's own routines below.
    if (ky_obj_is_small_int(val)) {
        ky_int_t v = ky_obj_small_int_value(val);
        // The limits are computed only for sizes 1 and 2, since shifting a 32-bit word by 8 * size
        // would overflow at size 4. One byte gives -128 to 127 signed, or 0 to 255 unsigned. At
        // wider sizes a small integer can fail only by being negative for an unsigned code.
        if (size < 4) {
            ky_int_t lo = is_signed ? -((ky_int_t)1 << (8 * size - 1)) : 0;
            ky_int_t hi = is_signed ? ((ky_int_t)1 << (8 * size - 1)) - 1 : ((ky_int_t)1 << (8 * size)) - 1;
            if (v < lo || v > hi) {
                raise_value_too_big(size);
            }
        } else if (!is_signed && v < 0) {
            raise_value_too_big(size);
        }
        // Widening through a signed type first fills the upper half with the sign, so -1 stored
        // under 'q' writes eight 0xff bytes.
        ky_binary_set_int(size, big_endian, p, (unsigned long long)(long long)v);
        return;
    }
    if (!ky_obj_is_type(val, &ky_type_int)) {
        // bool and objects with __int__; anything else raises TypeError.
        val = ky_obj_new_int(ky_obj_get_int(val));
        // The conversion may yield a small integer, which needs the checks above. The recursion
        // goes one level deep, because that branch always returns or raises.
        if (ky_obj_is_small_int(val)) {
            encode(typecode, size, big_endian, p, val);
            return;
        }
    }
    // The check comes before any byte is written, so a value that does not fit leaves the element
    // as it was.
    if (!ky_obj_int_fits_bytes(val, size, is_signed)) {
        raise_value_too_big(size);
    }
    ky_obj_int_to_bytes_impl(val, big_endian, size, p);
}

}  // namespace

size_t ky_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = native_size(val_type);
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>')) {
        ky_raise_ValueError(KY_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

long long ky_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    if (size <= 4) {
        // In one machine word on a 32-bit processor.
        uint32_t v = 0;
        for (size_t i = 0; i < size; ++i) {
            // Bytes are taken most significant first in either order. Little-endian 34 12 reads
            // src[1] and then src[0], giving 0x1234.
            v = (v << 8) | src[big_endian ? i : size - 1 - i];
        }
        if (is_signed && size < 4) {
            uint32_t sign = 1u << (8 * size - 1);
            // Flipping the sign bit and subtracting it extends the sign without a branch: for the
            // byte 0xfe, 0x7e - 0x80 gives -2. Size 4 skips this because the int32_t cast below
            // does the same.
            v = (v ^ sign) - sign;
        }
        return is_signed ? (long long)(int32_t)v : (long long)v;
    }
    unsigned long long v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | src[big_endian ? i : size - 1 - i];
    }
    // Size 8 is excluded because it has no higher bits to fill and a shift by 64 is undefined.
    if (is_signed && size < 8 && (v >> (8 * size - 1)) != 0) {
        v |= ~0ULL << (8 * size);
    }
    return (long long)v;
}

void ky_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val) {
    if (size <= 4) {
        uint32_t v = (uint32_t)val;
        for (size_t i = 0; i < size; ++i) {
            // The low byte goes out first, from the far end when big-endian. Bits beyond size
            // bytes are dropped silently, so range checking belongs to the caller, as encode does.
            dest[big_endian ? size - 1 - i : i] = (uint8_t)v;
            v >>= 8;
        }
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = (uint8_t)val;
        val >>= 8;
    }
}

ky_obj_t ky_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr) {
    size_t align;
    size_t size = ky_binary_get_size(struct_type, val_type, &align);
    const uint8_t *p = *ptr;
    // Alignment is applied to the offset from base, not to the address: a four-byte element at
    // offset 5 is read from offset 8.
    if (struct_type == '@') {
        p = base + KY_ALIGN_UP((size_t)(p - base), align);
    }
    *ptr = p + size;
    return decode(val_type, size, struct_type == '>', p);
}

void ky_binary_set_val(char struct_type, char val_type, ky_obj_t val, const uint8_t *base, uint8_t **ptr) {
    size_t align;
    size_t size = ky_binary_get_size(struct_type, val_type, &align);
    uint8_t *p = *ptr;
    if (struct_type == '@') {
        p = const_cast<uint8_t *>(base) + KY_ALIGN_UP((size_t)(p - base), align);
    }
    *ptr = p + size;
    // The cursor has already moved, so if encode raises, *ptr is past an element that was not
    // written.
    encode(val_type, size, struct_type == '>', p, val);
}

ky_obj_t ky_binary_get_val_array(char typecode, const void *items, size_t index) {
    if (typecode == KY_BYTEARRAY_TYPECODE || typecode == 'B') {
        return ky_obj_new_small_int(((const uint8_t *)items)[index]);
    }
    size_t size = ky_binary_get_size('@', typecode, nullptr);
    return decode(typecode, size, false, (const uint8_t *)items + index * size);
}

void ky_binary_set_val_array(char typecode, void *items, size_t index, ky_obj_t val) {
    if ((typecode == KY_BYTEARRAY_TYPECODE || typecode == 'B') && ky_obj_is_small_int(val)) {
        ky_int_t v = ky_obj_small_int_value(val);
        // The unsigned cast lets one comparison reject both ends, as negative values become very
        // large.
        if ((ky_uint_t)v > 0xff) {
            raise_value_too_big(1);
        }
        ((uint8_t *)items)[index] = (uint8_t)v;
        return;
    }
    size_t size = ky_binary_get_size('@', typecode, nullptr);
    encode(typecode == KY_BYTEARRAY_TYPECODE ? 'B' : typecode, size, false, (uint8_t *)items + index * size, val);
}

float ky_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t frac = h & 0x3ff;
    uint32_t bits;
    if (exp == 0x1f) {
        bits = sign | 0x7f800000u | (frac << 13);
    } else if (exp == 0) {
        // Zero or a subnormal: frac × 2^-24 is exact in single precision.
        float v = ldexpf((float)frac, -24);
        // Negating the float, instead of returning v alone, also preserves negative zero.
        return sign != 0 ? -v : v;
    } else {
        // 112 is the difference between the exponent biases, 127 - 15. For 0x3c00 the exponent 15
        // becomes 127, which is 1.0.
        bits = sign | ((exp + 112) << 23) | (frac << 13);
    }
    return std::bit_cast<float>(bits);
}

// Rounding looks only at the highest dropped bit, so an exact tie goes away from zero, not to
// even.
uint16_t ky_binary_float_to_half(float f) {
    uint32_t b = std::bit_cast<uint32_t>(f);
    uint16_t sign = (uint16_t)((b >> 16) & 0x8000);
    uint32_t exp = (b >> 23) & 0xff;
    uint32_t frac = b & 0x7fffff;
    if (exp == 0xff) {
        // Infinity stays infinity; a NaN keeps a non-zero fraction.
        return (uint16_t)(sign | 0x7c00 | (frac != 0 ? 0x200 | (frac >> 13) : 0));
    }
    if (exp <= 101) {
        // Below half the smallest subnormal (float subnormals included).
        return sign;
    }
    if (exp <= 112) {
        // A subnormal half: the significand with its leading bit, scaled to
        // units of 2^-24, rounded by the highest dropped bit. A carry into
        // bit 10 gives the smallest normal number, which is its encoding.
        uint32_t full = 0x800000 | frac;
        // The shift runs from 14 at exponent 112 to 24 at exponent 102. For 2^-25, the sum
        // 0x800000 + 0x800000 shifted by 24 gives 1, the smallest subnormal.
        uint32_t shift = 126 - exp;
        return (uint16_t)(sign | ((full + (1u << (shift - 1))) >> shift));
    }
    // Exponent 143 means a magnitude of at least 65536, beyond the largest finite half, 65504.
    if (exp > 142) {
        return (uint16_t)(sign | 0x7c00);
    }
    // Normal: the fraction rounded to 10 bits; a carry moves into the
    // exponent, and past the largest exponent gives infinity.
    uint32_t h = (((exp - 112) << 10) | (frac >> 13)) + ((frac >> 12) & 1);
    // 65520 shows the carry: its truncated form is 0x7bff, the rounding bit is set, and the sum is
    // 0x7c00, infinity.
    if (h >= 0x7c00) {
        h = 0x7c00;
    }
    return (uint16_t)(sign | h);
}
