// Writing a compiled module as a .kyv file.
//
// The compiler keeps neither the length of a code block nor the sizes of the
// tables beside the raw codes, so they are found from the code itself: a
// block ends where its bytecode ends (the emitter leaves zeros, which are no
// opcode, behind it in its heap block), a raw code has as many children as
// its highest make-function index says, and the tables as many entries as
// the highest index any block uses.
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "py/compile.h"
#include "py/gc.h"
#include "py/kyvfile.h"
#include "py/lexer.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "tools/kyv-cross/kyv_save.h"

#include <pthread.h>

namespace {

struct code_shape_t {
    size_t len;         // bytes of the code block
    size_t n_children;  // entries of the child table in use
};

struct table_use_t {
    size_t n_qstr;
    size_t n_obj;
};

void note(size_t *count, size_t index) {
    if (index + 1 > *count) {
        *count = index + 1;
    }
}

// Measures one code block and records the table entries it uses.
code_shape_t shape_of(const ky_raw_code_t *rc, table_use_t *use) {
    ky_bytecode_prelude_t pre;
    ky_bc_decode_prelude(rc->fun_data, &pre);
    note(&use->n_qstr, pre.name_index);
    const uint8_t *an = pre.arg_names;
    for (size_t i = 0; i < pre.sig.n_pos_args + pre.sig.n_kwonly_args; i++) {
        note(&use->n_qstr, ky_decode_uint(&an));
    }
    const uint8_t *limit = rc->fun_data + gc_nbytes(rc->fun_data);
    const uint8_t *end = ky_bc_code_end(pre.bytecode, limit);
    code_shape_t shape = {(size_t)(end - rc->fun_data), 0};
    for (const uint8_t *ip = pre.bytecode; ip < end; ip = ky_bc_next_insn(ip)) {
        const ky_bc_opcode_info_t &info = ky_bc_opcode_info(*ip);
        const uint8_t *operand = ip + 1;
        switch (info.fmt) {
            case KY_BC_FMT_QSTR:
                note(&use->n_qstr, ky_decode_uint(&operand));
                break;
            case KY_BC_FMT_CONST:
                note(&use->n_obj, ky_decode_uint(&operand));
                break;
            case KY_BC_FMT_CHILD:
            case KY_BC_FMT_CHILD_B:
                note(&shape.n_children, ky_decode_uint(&operand));
                break;
            default:
                break;
        }
    }
    return shape;
}

void scan_tables(const ky_raw_code_t *rc, table_use_t *use) {
    code_shape_t shape = shape_of(rc, use);
    for (size_t i = 0; i < shape.n_children; i++) {
        scan_tables(rc->children[i], use);
    }
}

void write_byte(vstr_t *out, uint8_t b) {
    vstr_add_byte(out, (char)b);
}

void write_uint(vstr_t *out, size_t v) {
    uint8_t buf[KY_ENCODE_UINT_MAX_BYTES];
    size_t n = ky_encode_uint(buf, (ky_uint_t)v);
    vstr_add_strn(out, reinterpret_cast<const char *>(buf), n);
}

// Length, the bytes, and with a terminator a 0 byte.
void write_counted(vstr_t *out, const char *data, size_t len, bool terminated) {
    write_uint(out, len);
    vstr_add_strn(out, data, len);
    if (terminated) {
        write_byte(out, 0);
    }
}

[[noreturn]] void raise_unsupported(ky_obj_t obj) {
    ky_raise_ValueError_varg(KY_ERROR_TEXT("can't save constant of type %s"), ky_obj_get_type_str(obj));
}

// The text of the float as the loader will read it: the shortest %g form
// that reads back as exactly the same value.
void float_text(float f, char *buf, size_t size) {
    if (isnan(f)) {
        snprintf(buf, size, "nan");
        return;
    }
    if (isinf(f)) {
        snprintf(buf, size, f < 0 ? "-inf" : "inf");
        return;
    }
    for (int precision = 1; precision <= 12; precision++) {
        snprintf(buf, size, "%.*g", precision, (double)f);
        float back;
        if (ky_parse_float_maybe(buf, strlen(buf), &back) && memcmp(&back, &f, sizeof(f)) == 0) {
            return;
        }
    }
    ky_raise_ValueError(KY_ERROR_TEXT("float constant does not read back"));
}

bool same_float(float a, float b) {
    return (isnan(a) && isnan(b)) || memcmp(&a, &b, sizeof(a)) == 0;
}

// Whether the number read back is the very constant: the same type and, for
// floats, the same bits (so -0.0 stays -0.0).
bool same_number(ky_obj_t back, ky_obj_t obj) {
    if (ky_obj_is_float(obj)) {
        return ky_obj_is_float(back) && same_float(ky_obj_float_get(back), ky_obj_float_get(obj));
    }
    if (ky_obj_is_type(obj, &ky_type_complex)) {
        if (!ky_obj_is_type(back, &ky_type_complex)) {
            return false;
        }
        float r1, i1, r2, i2;
        ky_obj_complex_get(back, &r1, &i1);
        ky_obj_complex_get(obj, &r2, &i2);
        return same_float(r1, r2) && same_float(i1, i2);
    }
    return ky_obj_get_type(back) == ky_obj_get_type(obj) && ky_obj_equal(back, obj);
}

// Reads number text back as the loader does.
ky_obj_t read_back(uint8_t type, const char *text, size_t len) {
    if (type == KY_KYV_OBJ_INT) {
        return ky_parse_num_integer(text, len, 10, nullptr);
    }
    return ky_parse_num_decimal(text, len, type == KY_KYV_OBJ_COMPLEX, type == KY_KYV_OBJ_COMPLEX, nullptr);
}

void print_to_vstr(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

void write_obj(vstr_t *out, ky_obj_t obj) {
    if (obj == ky_const_none) {
        write_byte(out, KY_KYV_OBJ_NONE);
    } else if (obj == ky_const_false) {
        write_byte(out, KY_KYV_OBJ_FALSE);
    } else if (obj == ky_const_true) {
        write_byte(out, KY_KYV_OBJ_TRUE);
    } else if (obj == ky_const_ellipsis) {
        write_byte(out, KY_KYV_OBJ_ELLIPSIS);
    } else if (ky_obj_is_str(obj)) {
        size_t len;
        const char *data = ky_obj_str_get_data(obj, &len);
        write_byte(out, KY_KYV_OBJ_STR);
        write_counted(out, data, len, true);
    } else if (ky_obj_is_type(obj, &ky_type_bytes)) {
        size_t len;
        const char *data = ky_obj_str_get_data(obj, &len);
        write_byte(out, KY_KYV_OBJ_BYTES);
        write_counted(out, data, len, true);
    } else if (ky_obj_is_type(obj, &ky_type_tuple)) {
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(obj, &n, &items);
        write_byte(out, KY_KYV_OBJ_TUPLE);
        write_uint(out, n);
        for (size_t i = 0; i < n; i++) {
            write_obj(out, items[i]);
        }
    } else {
        uint8_t type;
        char buf[80];
        vstr_t text;
        vstr_init(&text, 16);
        if (ky_obj_is_small_int(obj) || ky_obj_is_type(obj, &ky_type_int)) {
            type = KY_KYV_OBJ_INT;
            ky_print_t print = {&text, print_to_vstr};
            ky_obj_print_helper(&print, obj, PRINT_REPR);
        } else if (ky_obj_is_float(obj)) {
            type = KY_KYV_OBJ_FLOAT;
            float_text(ky_obj_float_get(obj), buf, sizeof(buf));
            vstr_add_str(&text, buf);
        } else if (ky_obj_is_type(obj, &ky_type_complex)) {
            type = KY_KYV_OBJ_COMPLEX;
            float real;
            float imag;
            ky_obj_complex_get(obj, &real, &imag);
            if (!(real == 0 && !signbit(real))) {
                float_text(real, buf, sizeof(buf));
                vstr_add_str(&text, buf);
            }
            float_text(imag, buf, sizeof(buf));
            if (text.len != 0 && buf[0] != '-') {
                vstr_add_byte(&text, '+');
            }
            vstr_add_str(&text, buf);
            vstr_add_byte(&text, 'j');
        } else {
            raise_unsupported(obj);
        }
        // What the board reads must be this very constant.
        ky_obj_t back = read_back(type, text.buf, text.len);
        if (!same_number(back, obj)) {
            ky_raise_ValueError(KY_ERROR_TEXT("number constant does not read back"));
        }
        write_byte(out, type);
        write_counted(out, text.buf, text.len, false);
        vstr_clear(&text);
    }
}

void write_raw_code(vstr_t *out, const ky_raw_code_t *rc) {
    table_use_t ignored = {0, 0};
    code_shape_t shape = shape_of(rc, &ignored);
    size_t kind_len = (shape.len << KY_KYV_LEN_SHIFT) | KY_KYV_KIND_BYTECODE |
                      (shape.n_children != 0 ? (size_t)KY_KYV_HAS_CHILDREN : 0);
    write_uint(out, kind_len);
    vstr_add_strn(out, reinterpret_cast<const char *>(rc->fun_data), shape.len);
    if (shape.n_children != 0) {
        write_uint(out, shape.n_children);
        for (size_t i = 0; i < shape.n_children; i++) {
            write_raw_code(out, rc->children[i]);
        }
    }
}

}  // namespace

void kyv_save(const ky_raw_code_t *rc, const ky_module_constants_t *constants, vstr_t *out) {
    // Index 0, the source file name, is always there.
    table_use_t use = {1, 0};
    scan_tables(rc, &use);

    write_byte(out, KY_KYV_MAGIC);
    write_byte(out, KY_KYV_VERSION);
    write_byte(out, KY_KYV_FEATURE_FLAGS);
    write_byte(out, KY_KYV_SMALL_INT_BITS);
    write_uint(out, use.n_qstr);
    write_uint(out, use.n_obj);
    for (size_t i = 0; i < use.n_qstr; i++) {
        qstr q = constants->qstr_table[i];
        if (q != KY_QSTR_NULL && q < KY_QSTR_number_of_static) {
            write_uint(out, (q << 1) | 1);
        } else {
            size_t len;
            const char *data = reinterpret_cast<const char *>(qstr_data(q, &len));
            write_uint(out, len << 1);
            vstr_add_strn(out, data, len);
            write_byte(out, 0);
        }
    }
    for (size_t i = 0; i < use.n_obj; i++) {
        write_obj(out, constants->obj_table[i]);
    }
    write_raw_code(out, rc);
}

void kyv_compile_source(const char *src, size_t len, qstr source_name, vstr_t *out) {
    ky_lexer_t *lex = ky_lexer_new_from_str_len(source_name, src, len, 0);
    ky_parse_tree_t tree = ky_parse(lex, KY_PARSE_FILE_INPUT);
    ky_module_context_t *context = m_new(ky_module_context_t, 1);
    ky_raw_code_t *rc = ky_compile_to_raw_code(&tree, source_name, false, context);
    kyv_save(rc, &context->constants, out);
}

char *kyv_host_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}
