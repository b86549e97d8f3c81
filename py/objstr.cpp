// str and bytes objects.
#include <string.h>

#include "py/kyprint.h"
#include "py/objstr.h"
#include "py/runtime.h"

static void str_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    size_t len;
    const char *s = ky_obj_str_get_data(self_in, &len);
    if (kind == PRINT_REPR || kind == PRINT_JSON) {
        ky_print_str(print, "'");
        print->print_strn(print->data, s, len);
        ky_print_str(print, "'");
    } else {
        print->print_strn(print->data, s, len);
    }
}

static ky_obj_t str_unary_op(ky_unary_op_t op, ky_obj_t self_in) {
    size_t len;
    const char *s = ky_obj_str_get_data(self_in, &len);
    switch (op) {
        case KY_UNARY_OP_BOOL:
            return ky_obj_new_bool(len != 0);
        case KY_UNARY_OP_LEN:
            return ky_obj_new_small_int((ky_int_t)len);
        case KY_UNARY_OP_HASH:
            return ky_obj_new_small_int((ky_int_t)qstr_compute_hash((const uint8_t *)s, len));
        default:
            return KY_OBJ_NULL;
    }
}

ky_obj_t ky_obj_str_binary_op(ky_binary_op_t op, ky_obj_t lhs_in, ky_obj_t rhs_in) {
    if (op == KY_BINARY_OP_EQUAL) {
        if (ky_obj_get_type(lhs_in) != ky_obj_get_type(rhs_in)) {
            return ky_const_false;
        }
        return ky_obj_new_bool(ky_obj_str_equal(lhs_in, rhs_in));
    }
    return KY_OBJ_NULL;
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_str, KY_QSTR_str, KY_TYPE_FLAG_PRINT_JSON,
    KY_SLOT(print, str_print), KY_SLOT(unary_op, str_unary_op), KY_SLOT(binary_op, ky_obj_str_binary_op));

KY_DEFINE_CONST_OBJ_TYPE(ky_type_bytes, KY_QSTR_bytes, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, str_print), KY_SLOT(unary_op, str_unary_op), KY_SLOT(binary_op, ky_obj_str_binary_op));

constinit const ky_obj_str_t ky_const_empty_bytes_obj = {{&ky_type_bytes}, 0, 0, (const uint8_t *)""};

const char *ky_obj_str_get_data(ky_obj_t self_in, size_t *len) {
    if (ky_obj_is_qstr(self_in)) {
        return (const char *)qstr_data(ky_obj_qstr_value(self_in), len);
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    *len = self->len;
    return (const char *)self->data;
}

const char *ky_obj_str_get_str(ky_obj_t self_in) {
    size_t len;
    return ky_obj_str_get_data(self_in, &len);
}

size_t ky_obj_str_get_hash(ky_obj_t self_in) {
    if (ky_obj_is_qstr(self_in)) {
        return qstr_hash(ky_obj_qstr_value(self_in));
    }
    const ky_obj_str_t *self = ky_obj_to_ptr<const ky_obj_str_t>(self_in);
    if (self->hash != 0) {
        return self->hash;
    }
    return qstr_compute_hash(self->data, self->len);
}

qstr ky_obj_str_get_qstr(ky_obj_t self_in) {
    if (ky_obj_is_qstr(self_in)) {
        return ky_obj_qstr_value(self_in);
    }
    size_t len;
    const char *s = ky_obj_str_get_data(self_in, &len);
    return qstr_from_strn(s, len);
}

bool ky_obj_str_equal(ky_obj_t s1, ky_obj_t s2) {
    if (ky_obj_is_qstr(s1) && ky_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t l1, l2;
    const char *d1 = ky_obj_str_get_data(s1, &l1);
    const char *d2 = ky_obj_str_get_data(s2, &l2);
    if (l1 != l2) {
        return false;
    }
    if (ky_obj_str_get_hash(s1) != ky_obj_str_get_hash(s2)) {
        return false;
    }
    return memcmp(d1, d2, l1) == 0;
}

ky_obj_t ky_obj_new_str_copy(const ky_obj_type_t *type, const uint8_t *data, size_t len) {
    ky_obj_str_t *o = ky_obj_malloc(ky_obj_str_t, type);
    o->len = len;
    uint8_t *p = (uint8_t *)m_malloc_without_collect(len + 1);
    if (data != nullptr) {
        memcpy(p, data, len);
    }
    p[len] = 0;
    o->data = p;
    o->hash = qstr_compute_hash(p, len);
    return ky_obj_from_ptr(o);
}

ky_obj_t ky_obj_new_str_via_qstr(const char *data, size_t len) {
    return ky_obj_new_qstr(qstr_from_strn(data, len));
}

ky_obj_t ky_obj_new_str(const char *data, size_t len) {
    qstr q = qstr_find_strn(data, len);
    if (q != KY_QSTR_NULL) {
        return ky_obj_new_qstr(q);
    }
    return ky_obj_new_str_copy(&ky_type_str, (const uint8_t *)data, len);
}

ky_obj_t ky_obj_new_str_type_from_vstr(const ky_obj_type_t *type, vstr_t *vstr) {
    if (type == &ky_type_str) {
        qstr q = qstr_find_strn(vstr->buf, vstr->len);
        if (q != KY_QSTR_NULL) {
            vstr_clear(vstr);
            vstr->alloc = 0;
            return ky_obj_new_qstr(q);
        }
    }
    ky_obj_t o = ky_obj_new_str_copy(type, (const uint8_t *)vstr->buf, vstr->len);
    vstr_clear(vstr);
    vstr->alloc = 0;
    return o;
}

ky_obj_t ky_obj_new_str_from_vstr(vstr_t *vstr) {
    return ky_obj_new_str_type_from_vstr(&ky_type_str, vstr);
}

ky_obj_t ky_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return ky_obj_new_str_type_from_vstr(&ky_type_str, vstr);
}

ky_obj_t ky_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return ky_obj_new_str_type_from_vstr(&ky_type_bytes, vstr);
}

ky_obj_t ky_obj_new_bytes(const uint8_t *data, size_t len) {
    return ky_obj_new_str_copy(&ky_type_bytes, data, len);
}

ky_obj_t ky_obj_new_str_of_type(const ky_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ky_type_str) {
        return ky_obj_new_str((const char *)data, len);
    }
    return ky_obj_new_bytes(data, len);
}
