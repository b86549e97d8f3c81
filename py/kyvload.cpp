// The loader of precompiled module files (.kyv).
//
// A file on the drive is outside input: everything it declares is checked
// before the interpreter relies on it. Counts and lengths are overflow
// checked, the end of the input inside a field is an error, every qstr
// number, constant, child, local number, cell and jump target of every code
// block is checked against the tables and the block it belongs to, and the
// recursions over nested tuples and nested raw codes check the C stack.
// What does not fit raises ValueError "incompatible .kyv file".
#include <string.h>

#include "extmod/reader_file.h"
#include "py/kyvfile.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/scope.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"

[[noreturn]] static void raise_incompatible(void) {
    ky_raise_ValueError(KY_ERROR_TEXT("incompatible .kyv file"));
}

bool ky_raw_code_is_kyv_header(const uint8_t *buf, size_t len) {
    // The version byte is a control character no source file starts with.
    return len >= 2 && (buf[0] == KY_KYV_MAGIC || buf[0] == KY_KYV_MAGIC_PARENT) && buf[1] == KY_KYV_VERSION;
}

// ---- Reading the file ----

struct kyv_loader_t {
    ky_reader_t *reader;
    ky_module_constants_t *constants;
    size_t n_qstr;
    size_t n_obj;
};

static uint8_t read_byte(kyv_loader_t *ld) {
    ky_uint_t b = ld->reader->readbyte(ld->reader->data);
    if (b == KY_READER_EOF) {
        // The file ends inside a field.
        raise_incompatible();
    }
    return (uint8_t)b;
}

static void read_bytes(kyv_loader_t *ld, uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        buf[i] = read_byte(ld);
    }
}

// An unsigned number that must fit a word.
static size_t read_uint(kyv_loader_t *ld) {
    size_t v = 0;
    uint8_t b;
    do {
        b = read_byte(ld);
        if (v > (SIZE_MAX >> 7)) {
            raise_incompatible();
        }
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// length bytes of text, then the terminating 0 byte, into a fresh heap
// buffer (the caller frees it with m_del(char, buf, length + 1)).
static char *read_text(kyv_loader_t *ld, size_t length) {
    if (length == SIZE_MAX) {
        raise_incompatible();
    }
    char *buf = m_new(char, length + 1);
    read_bytes(ld, reinterpret_cast<uint8_t *>(buf), length + 1);
    if (buf[length] != '\0') {
        raise_incompatible();
    }
    return buf;
}

static qstr read_qstr_entry(kyv_loader_t *ld) {
    size_t l = read_uint(ld);
    if (l & 1) {
        // A qstr of the static table, the same in every build.
        qstr q = l >> 1;
        if (q == KY_QSTR_NULL || q >= KY_QSTR_number_of_static) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = l >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_incompatible();
    }
    char *text = read_text(ld, len);
    if (!utf8_check(reinterpret_cast<const uint8_t *>(text), len)) {
        raise_incompatible();
    }
    qstr q = qstr_from_strn(text, len);
    m_del(char, text, len + 1);
    // The qstr table holds 16-bit numbers.
    if (q > 0xffff) {
        raise_incompatible();
    }
    return q;
}

// Number text: int, float or complex. Bad text, whatever the number reader
// would say about it, is a bad file.
static ky_obj_t parse_number(uint8_t type, const char *text, size_t len) {
    // Digits, signs, a point, an exponent, inf/nan and the imaginary suffix
    // are all a number may contain.
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        bool ok = (c >= '0' && c <= '9') || c == '-' || c == '+';
        if (type != KY_KYV_OBJ_INT) {
            ok = ok || c == '.' || c == 'e' || c == 'E' || c == 'i' || c == 'n' || c == 'f' || c == 'a' ||
                 (type == KY_KYV_OBJ_COMPLEX && c == 'j');
        }
        if (!ok) {
            raise_incompatible();
        }
    }
    if (len == 0) {
        raise_incompatible();
    }
    ky_obj_t result = KY_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (type == KY_KYV_OBJ_INT) {
            result = ky_parse_num_integer(text, len, 10, nullptr);
        } else {
            result = ky_parse_num_decimal(text, len, type == KY_KYV_OBJ_COMPLEX, type == KY_KYV_OBJ_COMPLEX,
                                          nullptr);
        }
        nlr_pop();
    } else {
        ky_obj_t exc = (ky_obj_t)nlr.ret_val;
        if (ky_obj_exception_match(exc, &ky_type_ValueError)) {
            raise_incompatible();
        }
        nlr_jump(nlr.ret_val);
    }
    return result;
}

static ky_obj_t read_obj(kyv_loader_t *ld) {
    // Tuples nest: a deep file must not exhaust the C stack.
    ky_cstack_check();
    uint8_t type = read_byte(ld);
    switch (type) {
        case KY_KYV_OBJ_NONE:
            return ky_const_none;
        case KY_KYV_OBJ_FALSE:
            return ky_const_false;
        case KY_KYV_OBJ_TRUE:
            return ky_const_true;
        case KY_KYV_OBJ_ELLIPSIS:
            return ky_const_ellipsis;
        case KY_KYV_OBJ_TUPLE: {
            size_t n = read_uint(ld);
            ky_obj_t tuple = ky_obj_new_tuple(n, nullptr);
            ky_obj_tuple_t *t = ky_obj_to_ptr<ky_obj_tuple_t>(tuple);
            for (size_t i = 0; i < n; i++) {
                t->items[i] = read_obj(ld);
            }
            return tuple;
        }
        case KY_KYV_OBJ_STR:
        case KY_KYV_OBJ_BYTES:
        case KY_KYV_OBJ_INT:
        case KY_KYV_OBJ_FLOAT:
        case KY_KYV_OBJ_COMPLEX:
            break;
        default:
            raise_incompatible();
    }
    size_t len = read_uint(ld);
    if (type == KY_KYV_OBJ_BYTES && len == 0) {
        if (read_byte(ld) != 0) {
            raise_incompatible();
        }
        return ky_const_empty_bytes;
    }
    if (type != KY_KYV_OBJ_STR && type != KY_KYV_OBJ_BYTES) {
        // Numbers have no terminating byte.
        if (len == SIZE_MAX) {
            raise_incompatible();
        }
        char *text = m_new(char, len + 1);
        read_bytes(ld, reinterpret_cast<uint8_t *>(text), len);
        text[len] = '\0';
        ky_obj_t num = parse_number(type, text, len);
        m_del(char, text, len + 1);
        return num;
    }
    char *text = read_text(ld, len);
    ky_obj_t obj;
    if (type == KY_KYV_OBJ_STR) {
        if (!utf8_check(reinterpret_cast<const uint8_t *>(text), len)) {
            raise_incompatible();
        }
        // As the parser makes string constants: short texts interned,
        // longer ones an existing qstr when there is one, else a str object.
        qstr q = len <= 10 ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
        obj = q != KY_QSTR_NULL ? ky_obj_new_qstr(q) : ky_obj_new_str(text, len);
    } else {
        obj = ky_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), len);
    }
    m_del(char, text, len + 1);
    return obj;
}

static ky_raw_code_t *read_raw_code(kyv_loader_t *ld) {
    // Raw codes nest like the functions they hold.
    ky_cstack_check();
    size_t kind_len = read_uint(ld);
    if ((kind_len & KY_KYV_KIND_MASK) != KY_KYV_KIND_BYTECODE) {
        raise_incompatible();
    }
    size_t len = kind_len >> KY_KYV_LEN_SHIFT;
    if (len == 0 || len == SIZE_MAX) {
        raise_incompatible();
    }
    // One byte more than the block: a zero, which is no opcode, so that
    // nothing ever runs or walks past the block's end.
    uint8_t *code = m_new(uint8_t, len + 1);
    read_bytes(ld, code, len);
    code[len] = 0;

    size_t n_children = 0;
    ky_raw_code_t **children = nullptr;
    if (kind_len & KY_KYV_HAS_CHILDREN) {
        n_children = read_uint(ld);
        if (n_children > 0xffff) {
            raise_incompatible();
        }
        if (n_children != 0) {
            children = m_new(ky_raw_code_t *, n_children);
            memset(children, 0, n_children * sizeof(*children));
            for (size_t i = 0; i < n_children; i++) {
                children[i] = read_raw_code(ld);
            }
        }
    }
    uint16_t scope_flags = ky_kyv_check_code(code, len, n_children, ld->constants, ld->n_qstr, ld->n_obj, children);
    ky_raw_code_t *rc = ky_emit_glue_new_raw_code();
    ky_emit_glue_assign_bytecode(rc, code, children, scope_flags);
    return rc;
}

struct reader_closer_t {
    nlr_jump_callback_node_t node;
    ky_reader_t *reader;
};

static void reader_close(nlr_jump_callback_node_t *node) {
    ky_reader_t *reader = reinterpret_cast<reader_closer_t *>(node)->reader;
    reader->close(reader->data);
}

void ky_raw_code_load(ky_reader_t *reader, ky_compiled_module_t *compiled_module) {
    reader_closer_t closer;
    closer.reader = reader;
    nlr_push_jump_callback(&closer.node, reader_close);

    ky_module_constants_t *constants = &compiled_module->context->constants;
    kyv_loader_t ld = {reader, constants, 0, 0};

    uint8_t header[4];
    header[0] = read_byte(&ld);
    if (header[0] == KY_KYV_MAGIC_PARENT) {
        ky_raise_ValueError(KY_ERROR_TEXT("Kyvern .kyv file; use Tarnwick kyv-cross"));
    }
    read_bytes(&ld, header + 1, 3);
    unsigned arch = ky_kyv_arch(header[2]);
    if (header[0] != KY_KYV_MAGIC || header[1] != KY_KYV_VERSION ||
        (arch != 0 && (header[2] & 3) != KY_KYV_SUB_VERSION) || header[3] > KY_KYV_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != 0) {
        ky_raise_ValueError(KY_ERROR_TEXT("native code in .kyv unsupported"));
    }
    if (header[2] & KY_KYV_FEATURE_RESERVED) {
        raise_incompatible();
    }

    // Both tables in one block: 16-bit qstr numbers rounded up to whole
    // words, then the objects.
    ld.n_qstr = read_uint(&ld);
    ld.n_obj = read_uint(&ld);
    size_t qstr_bytes;
    size_t obj_bytes;
    size_t total;
    if (ld.n_qstr == 0 || __builtin_mul_overflow(ld.n_qstr, sizeof(uint16_t), &qstr_bytes) ||
        __builtin_add_overflow(qstr_bytes, sizeof(ky_obj_t) - 1, &qstr_bytes) ||
        __builtin_mul_overflow(ld.n_obj, sizeof(ky_obj_t), &obj_bytes)) {
        raise_incompatible();
    }
    qstr_bytes &= ~(sizeof(ky_obj_t) - 1);
    if (__builtin_add_overflow(qstr_bytes, obj_bytes, &total)) {
        raise_incompatible();
    }
    uint8_t *block = static_cast<uint8_t *>(m_malloc(total));
    memset(block, 0, total);
    constants->qstr_table = reinterpret_cast<uint16_t *>(block);
    constants->obj_table = reinterpret_cast<ky_obj_t *>(block + qstr_bytes);

    for (size_t i = 0; i < ld.n_qstr; i++) {
        constants->qstr_table[i] = (uint16_t)read_qstr_entry(&ld);
    }
    for (size_t i = 0; i < ld.n_obj; i++) {
        constants->obj_table[i] = read_obj(&ld);
    }
    compiled_module->rc = read_raw_code(&ld);
    // Whatever follows the outer raw code is not part of any file.
    if (reader->readbyte(reader->data) != KY_READER_EOF) {
        raise_incompatible();
    }
    nlr_pop_jump_callback(true);
}

void ky_raw_code_load_mem(const uint8_t *buf, size_t len, ky_compiled_module_t *compiled_module) {
    ky_reader_t reader;
    ky_reader_new_mem(&reader, buf, len, KY_READER_MEM_NO_FREE);
    ky_raw_code_load(&reader, compiled_module);
}

void ky_raw_code_load_file(qstr filename, ky_compiled_module_t *compiled_module) {
    ky_reader_t reader;
    ky_reader_new_file(&reader, qstr_str(filename));
    ky_raw_code_load(&reader, compiled_module);
}

// ---- Checking a code block ----

namespace {

// A varint inside [p, end) that fits a word; p moves past it.
size_t check_uint(const uint8_t **p, const uint8_t *end) {
    size_t v = 0;
    uint8_t b;
    do {
        if (*p >= end || v > (SIZE_MAX >> 7)) {
            raise_incompatible();
        }
        b = *(*p)++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

void check_qstr_index(const uint8_t **p, const uint8_t *end, size_t n_qstr) {
    if (check_uint(p, end) >= n_qstr) {
        raise_incompatible();
    }
}

// The argument slots of a decoded block that carry no parameter (free
// variables, given to a closure as cells): how many there are, and whether
// they are exactly the leading ones.
struct free_slots_t {
    size_t count;
    bool leading;
};

free_slots_t free_slots(const ky_module_constants_t *constants, const uint8_t *arg_names, size_t n_args) {
    free_slots_t fs = {0, true};
    const uint8_t *p = arg_names;
    for (size_t i = 0; i < n_args; i++) {
        size_t index = ky_decode_uint(&p);
        if (constants->qstr_table[index] == KY_QSTR__star_) {
            if (fs.count != i) {
                fs.leading = false;
            }
            fs.count++;
        }
    }
    return fs;
}

}  // namespace

uint16_t ky_kyv_check_code(const uint8_t *code, size_t len, size_t n_children, const ky_module_constants_t *constants,
                           size_t n_qstr, size_t n_obj, ky_raw_code_t *const *children) {
    const uint8_t *end = code + len;

    // Signature: its continuation bytes must end inside the block, and
    // within what the encoder can write.
    size_t sig_len = 0;
    while (code[sig_len] & 0x80) {
        if (++sig_len >= len || sig_len >= KY_BC_SIGNATURE_MAX_BYTES) {
            raise_incompatible();
        }
    }
    ky_bytecode_signature_t sig;
    const uint8_t *p = ky_bc_decode_signature(code, &sig);
    size_t n_args = sig.n_pos_args + sig.n_kwonly_args;
    size_t n_bound = n_args + ((sig.scope_flags & KY_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                     ((sig.scope_flags & KY_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    // The activation record counts slots and blocks in 16 bits; every
    // argument is bound into a slot of it; defaults are positional.
    if (sig.n_state == 0 || sig.n_state > 0xffff || sig.n_exc_stack > 0xffff || sig.n_pos_args > 0xffff ||
        sig.n_kwonly_args > 0xffff || n_bound > sig.n_state || sig.n_def_pos_args > sig.n_pos_args ||
        (sig.scope_flags & ~(size_t)0x1f) != 0) {
        raise_incompatible();
    }
    uint16_t scope_flags = (uint16_t)sig.scope_flags;

    // Sizes: the same, then the code information and the cells inside the
    // block.
    size_t sizes_len = 0;
    while (p[sizes_len] & 0x80) {
        if (p + ++sizes_len >= end || sizes_len >= KY_BC_SIZES_MAX_BYTES) {
            raise_incompatible();
        }
    }
    if (p + sizes_len >= end) {
        raise_incompatible();
    }
    size_t n_info;
    size_t n_cell;
    p = ky_bc_decode_sizes(p, &n_info, &n_cell);
    if (n_info > (size_t)(end - p) || n_cell > (size_t)(end - p) - n_info) {
        raise_incompatible();
    }
    const uint8_t *info_end = p + n_info;
    const uint8_t *cells = info_end;
    const uint8_t *bytecode = cells + n_cell;

    // Code information: the simple name, the argument names, the line
    // table (one- and two-byte entries, none cut off by the end).
    check_qstr_index(&p, info_end, n_qstr);
    const uint8_t *arg_names = p;
    for (size_t i = 0; i < n_args; i++) {
        check_qstr_index(&p, info_end, n_qstr);
    }
    while (p < info_end) {
        p += (*p & 0x80) ? 2 : 1;
    }
    if (p != info_end) {
        raise_incompatible();
    }
    free_slots_t own_free = free_slots(constants, arg_names, n_args);

    // Cells: slots of the record, each named once.
    for (size_t i = 0; i < n_cell; i++) {
        if (cells[i] >= sig.n_state) {
            raise_incompatible();
        }
    }

    // Bytecode, in two walks: first where each instruction starts (one bit
    // per byte), then every operand, jump targets against those starts.
    size_t bc_len = (size_t)(end - bytecode);
    size_t words = bc_len / 32 + 1;
    uint32_t *starts = m_new(uint32_t, words);
    memset(starts, 0, words * sizeof(uint32_t));
    for (int walk = 0; walk < 2; walk++) {
        const uint8_t *ip = bytecode;
        while (ip < end) {
            const uint8_t *insn = ip;
            uint8_t op = *ip++;
            size_t offset = (size_t)(insn - bytecode);
            if (walk == 0) {
                starts[offset / 32] |= (uint32_t)1 << (offset % 32);
            }
            const ky_bc_opcode_info_t &info = ky_bc_opcode_info(op);
            switch (info.fmt) {
                case KY_BC_FMT_INVALID:
                    raise_incompatible();
                case KY_BC_FMT_NONE:
                    // The one-byte local forms carry the slot number.
                    if ((op >= KY_BC_LOAD_FAST_MULTI && (size_t)(op - KY_BC_LOAD_FAST_MULTI) >= sig.n_state &&
                         op < KY_BC_LOAD_FAST_MULTI + KY_BC_LOAD_FAST_MULTI_COUNT) ||
                        (op >= KY_BC_STORE_FAST_MULTI && (size_t)(op - KY_BC_STORE_FAST_MULTI) >= sig.n_state &&
                         op < KY_BC_STORE_FAST_MULTI + KY_BC_STORE_FAST_MULTI_COUNT)) {
                        raise_incompatible();
                    }
                    break;
                case KY_BC_FMT_QSTR:
                    check_qstr_index(&ip, end, n_qstr);
                    break;
                case KY_BC_FMT_CONST:
                    if (check_uint(&ip, end) >= n_obj) {
                        raise_incompatible();
                    }
                    break;
                case KY_BC_FMT_SINT: {
                    // Decoded as the interpreter does; the value must be a
                    // small int.
                    if (ip >= end) {
                        raise_incompatible();
                    }
                    ky_uint_t v = (*ip & 0x40) ? ~(ky_uint_t)0 : 0;
                    size_t n = 0;
                    uint8_t b;
                    do {
                        if (ip >= end || ++n > KY_ENCODE_UINT_MAX_BYTES) {
                            raise_incompatible();
                        }
                        b = *ip++;
                        v = (v << 7) | (b & 0x7f);
                    } while (b & 0x80);
                    if (!ky_small_int_fits((ky_int_t)v)) {
                        raise_incompatible();
                    }
                    break;
                }
                case KY_BC_FMT_UINT: {
                    size_t u = check_uint(&ip, end);
                    switch (op) {
                        case KY_BC_LOAD_FAST_N:
                        case KY_BC_STORE_FAST_N:
                        case KY_BC_DELETE_FAST:
                            if (u >= sig.n_state) {
                                raise_incompatible();
                            }
                            break;
                        case KY_BC_LOAD_DEREF:
                        case KY_BC_STORE_DEREF:
                        case KY_BC_DELETE_DEREF: {
                            // Only a cell variable or a closed-over slot
                            // holds a cell.
                            bool is_cell = u < own_free.count && own_free.leading;
                            for (size_t i = 0; i < n_cell && !is_cell; i++) {
                                is_cell = cells[i] == u;
                            }
                            if (!is_cell) {
                                raise_incompatible();
                            }
                            break;
                        }
                        case KY_BC_BUILD_SLICE:
                            if (u != 2 && u != 3) {
                                raise_incompatible();
                            }
                            break;
                        case KY_BC_STORE_COMP:
                            if ((u & 3) > 2) {
                                raise_incompatible();
                            }
                            break;
                        default:
                            break;
                    }
                    break;
                }
                case KY_BC_FMT_CHILD:
                case KY_BC_FMT_CHILD_B: {
                    size_t index = check_uint(&ip, end);
                    if (index >= n_children) {
                        raise_incompatible();
                    }
                    size_t n_closed = 0;
                    if (info.fmt == KY_BC_FMT_CHILD_B) {
                        if (ip >= end) {
                            raise_incompatible();
                        }
                        n_closed = *ip++;
                    }
                    if (walk == 1) {
                        // A closure hands its cells to the leading slots
                        // named for them; a plain function has none.
                        ky_bytecode_prelude_t child;
                        ky_bc_decode_prelude(children[index]->fun_data, &child);
                        free_slots_t fs = free_slots(constants, child.arg_names,
                                                     child.sig.n_pos_args + child.sig.n_kwonly_args);
                        if (fs.count != n_closed || !fs.leading || n_closed > child.sig.n_pos_args) {
                            raise_incompatible();
                        }
                    }
                    break;
                }
                case KY_BC_FMT_JUMP_S:
                case KY_BC_FMT_JUMP_S_B:
                case KY_BC_FMT_JUMP_U: {
                    if (ip >= end || ((*ip & 0x80) && ip + 1 >= end)) {
                        raise_incompatible();
                    }
                    ky_int_t off = info.fmt == KY_BC_FMT_JUMP_U ? (ky_int_t)ky_decode_jump_unsigned(&ip)
                                                                : ky_decode_jump_signed(&ip);
                    // Relative to the end of the offset field (before the
                    // extra byte of an unwinding jump).
                    ky_int_t target = (ky_int_t)(ip - bytecode) + off;
                    if (info.fmt == KY_BC_FMT_JUMP_S_B) {
                        if (ip >= end) {
                            raise_incompatible();
                        }
                        ip++;
                    }
                    if (walk == 1) {
                        // The end itself is a target too: a label after
                        // the last instruction (the byte there stops the
                        // interpreter).
                        if (target < 0 || (size_t)target > bc_len ||
                            ((size_t)target < bc_len && !(starts[target / 32] & ((uint32_t)1 << (target % 32))))) {
                            raise_incompatible();
                        }
                    }
                    break;
                }
            }
            if (ip > end) {
                raise_incompatible();
            }
        }
    }
    m_del(uint32_t, starts, words);
    return scope_flags;
}
