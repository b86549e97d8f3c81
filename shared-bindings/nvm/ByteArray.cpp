// nvm.ByteArray: index and step-1 slice access to the NVM partition.
#include "shared-bindings/nvm/ByteArray.h"

#include "extmod/vfs.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"

static const nvm_bytearray_obj_t *as_nvm(ky_obj_t self_in) {
    return ky_obj_to_ptr<const nvm_bytearray_obj_t>(self_in);
}

static ky_obj_t nvm_bytearray_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    uint32_t len = common_hal_nvm_bytearray_get_length(as_nvm(self_in));
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)len);
        default:
            return KY_OBJ_NULL;
    }
}

// Bytes per element of a buffer's type code (0 for an unknown code).
static size_t typecode_size(int typecode) {
    switch (typecode) {
        case 'b': case 'B': return 1;
        case 'h': case 'H': return 2;
        case 'i': case 'I': case 'l': case 'L': case 'f': return 4;
        case 'q': case 'Q': case 'd': return 8;
        default: return 0;
    }
}

[[noreturn]] static void nvm_write_failed(void) {
    ky_raise_RuntimeError(KY_ERROR_TEXT("Unable to write to nvm."));
}

static ky_obj_t nvm_bytearray_subscr(ky_obj_t self_in, ky_obj_t index_in, ky_obj_t value) {
    const nvm_bytearray_obj_t *self = as_nvm(self_in);
    if (value == KY_OBJ_NULL) {
        // Deletion: the array has a fixed size.
        return KY_OBJ_NULL;
    }
    uint32_t len = common_hal_nvm_bytearray_get_length(self);
    if (ky_obj_is_type(index_in, &ky_type_slice)) {
        ky_bound_slice_t slice;
        if (!ky_seq_get_fast_slice_indexes(len, index_in, &slice)) {
            ky_raise_NotImplementedError(KY_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        uint32_t start = (uint32_t)slice.start;
        uint32_t count = (uint32_t)(slice.stop - slice.start);
        if (value != KY_OBJ_SENTINEL) {
            ky_buffer_info_t buf;
            if (ky_obj_is_str(value) || !ky_get_buffer(value, &buf, KY_BUFFER_READ)) {
                ky_raise_NotImplementedError(KY_ERROR_TEXT("array/bytes required on right side"));
            }
            size_t item = typecode_size(buf.typecode);
            size_t items = item ? buf.len / item : buf.len;
            if (items != count) {
                ky_raise_ValueError(KY_ERROR_TEXT("Slice and value different lengths."));
            }
            if (item != 1) {
                ky_raise_ValueError(KY_ERROR_TEXT("Array values should be single bytes."));
            }
            if (count > 0 && !common_hal_nvm_bytearray_set_bytes(self, start, (const uint8_t *)buf.buf, count)) {
                nvm_write_failed();
            }
            return ky_const_none;
        }
        // A fresh bytearray holding a copy of the flash bytes.
        uint8_t *data = m_new(uint8_t, count ? count : 1);
        if (count > 0 && !common_hal_nvm_bytearray_get_bytes(self, start, count, data)) {
            m_free(data);
            ky_raise_OSError(KY_EIO);
        }
        ky_obj_t bytes = ky_obj_new_bytes(data, count);
        m_free(data);
        if (&ky_type_bytearray != nullptr) {
            const ky_obj_type_t *t = &ky_type_bytearray;
            bytes = KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, &bytes);
        }
        return bytes;
    }
    size_t index = ky_get_index(&nvm_bytearray_type, len, index_in, false);
    if (value == KY_OBJ_SENTINEL) {
        uint8_t byte;
        if (!common_hal_nvm_bytearray_get_bytes(self, (uint32_t)index, 1, &byte)) {
            ky_raise_OSError(KY_EIO);
        }
        return ky_obj_new_small_int(byte);
    }
    uint8_t byte = (uint8_t)ky_arg_validate_int_range(ky_obj_get_int(value), 0, 255, KY_QSTR_bytes);
    if (!common_hal_nvm_bytearray_set_bytes(self, (uint32_t)index, &byte, 1)) {
        nvm_write_failed();
    }
    return ky_const_none;
}

KY_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, KY_QSTR_ByteArray, KY_TYPE_FLAG_NONE,
    KY_SLOT(unary_op, nvm_bytearray_unary_op), KY_SLOT(subscr, nvm_bytearray_subscr));

constinit const nvm_bytearray_obj_t common_hal_mcu_nvm_obj = {{&nvm_bytearray_type}};
