// The disassembler: prints a raw code's prelude, line table and instructions
// in readable form, for tests and for people reading compiled code.
#include "py/bc.h"
#include "py/gc.h"
#include "py/kyprint.h"

// Turns bytecode back into text. ky_bytecode_print hands the raw code to print_raw_code, which
// prints the decoded prelude, the cells and the line table, then finds the end of the code and
// prints one instruction per line. ky_bytecode_print_insn returns the address of the next
// instruction, so it must consume exactly the operands the opcode has, or the rest of the listing
// goes out of step. Nested functions follow their parent, one indent deeper, and share its
// constants tables; without those tables, bare indexes are printed.
static const char *const unary_op_names[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};
static_assert(KY_ARRAY_SIZE(unary_op_names) == KY_BC_UNARY_OP_MULTI_COUNT);

// The position is the opcode's distance from KY_BC_BINARY_OP_MULTI, so 0 is LESS and 27 is ADD.
// The assertion below checks only the number of names; their order has to be kept in step with the
// opcodes by hand.
static const char *const binary_op_names[] = {
    "LESS", "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL", "NOT_EQUAL", "IN", "IS", "EXCEPTION_MATCH",
    "INPLACE_OR", "INPLACE_XOR", "INPLACE_AND", "INPLACE_LSHIFT", "INPLACE_RSHIFT", "INPLACE_ADD",
    "INPLACE_SUBTRACT", "INPLACE_MULTIPLY", "INPLACE_MAT_MULTIPLY", "INPLACE_FLOOR_DIVIDE",
    "INPLACE_TRUE_DIVIDE", "INPLACE_MODULO", "INPLACE_POWER", "OR", "XOR", "AND", "LSHIFT", "RSHIFT", "ADD",
    "SUBTRACT", "MULTIPLY", "MAT_MULTIPLY", "FLOOR_DIVIDE", "TRUE_DIVIDE", "MODULO", "POWER",
};
static_assert(KY_ARRAY_SIZE(binary_op_names) == KY_BC_BINARY_OP_MULTI_COUNT);

static void print_qstr_index(const ky_print_t *print, size_t index, const ky_module_constants_t *constants) {
    if (constants != nullptr && constants->qstr_table != nullptr) {
        ky_printf(print, "%q", (qstr)constants->qstr_table[index]);
    } else {
        ky_printf(print, "#%u", (unsigned)index);
    }
}

const uint8_t *ky_bytecode_print_insn(const ky_print_t *print, const uint8_t *ip, const uint8_t *bytecode_start,
                                      const ky_module_constants_t *constants) {
    uint8_t op = *ip++;
    const ky_bc_opcode_info_t &info = ky_bc_opcode_info(op);
    // The operand length of an unknown opcode cannot be told, so one byte is consumed and decoding
    // resumes at the next.
    if (info.fmt == KY_BC_FMT_INVALID) {
        ky_printf(print, "?? 0x%02x", (unsigned)op);
        return ip;
    }
    ky_printf(print, "%s", info.name);
    // Opcodes that come in runs carry their argument in the opcode itself, as the distance from
    // the first of the run.
    unsigned arg = op - info.first;
    switch (info.fmt) {
        case KY_BC_FMT_NONE:
            if (op >= KY_BC_LOAD_CONST_SMALL_INT_MULTI && op < KY_BC_LOAD_FAST_MULTI) {
                // The excess shifts the run so that its first opcodes stand for negative integers.
                ky_printf(print, " %d", (int)arg - KY_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
            } else if (op >= KY_BC_LOAD_FAST_MULTI && op < KY_BC_UNARY_OP_MULTI) {
                ky_printf(print, " %u", arg);
            } else if (info.first == KY_BC_UNARY_OP_MULTI) {
                ky_printf(print, " %s", unary_op_names[arg]);
            } else if (info.first == KY_BC_BINARY_OP_MULTI) {
                ky_printf(print, " %s", binary_op_names[arg]);
            }
            break;
        case KY_BC_FMT_QSTR:
            ky_printf(print, " ");
            print_qstr_index(print, ky_decode_uint(&ip), constants);
            break;
        case KY_BC_FMT_UINT: {
            ky_uint_t u = ky_decode_uint(&ip);
            if (op >= KY_BC_CALL_FUNCTION && op <= KY_BC_CALL_METHOD_VAR_KW) {
                // Two counts share the operand, positional in the low byte and keyword in the
                // next: 0x0203 prints n_pos=3 n_kw=2.
                ky_printf(print, " n_pos=%u n_kw=%u", (unsigned)(u & 0xff), (unsigned)((u >> 8) & 0xff));
            } else if (op == KY_BC_UNPACK_EX) {
                ky_printf(print, " left=%u right=%u", (unsigned)(u & 0xff), (unsigned)((u >> 8) & 0xff));
            } else if (op == KY_BC_STORE_COMP) {
                static const char *const kinds[] = {"list", "dict", "set", "?"};
                // The low two bits pick the kind and the rest is the depth: 9 prints "dict
                // depth=2". The fourth name, "?", keeps every two-bit value inside the table.
                ky_printf(print, " %s depth=%u", kinds[u & 3], (unsigned)(u >> 2));
            } else {
                ky_printf(print, " %u", (unsigned)u);
            }
            break;
        }
        case KY_BC_FMT_SINT:
            ky_printf(print, " %d", (int)ky_decode_sint(&ip));
            break;
        case KY_BC_FMT_CHILD:
            ky_printf(print, " child=%u", (unsigned)ky_decode_uint(&ip));
            break;
        case KY_BC_FMT_CHILD_B: {
            // Decoded in a statement of its own because the byte after it is read through the same
            // ip, and the order in which call arguments are evaluated is not fixed.
            unsigned child = (unsigned)ky_decode_uint(&ip);
            ky_printf(print, " child=%u n=%u", child, (unsigned)*ip++);
            break;
        }
        case KY_BC_FMT_CONST: {
            size_t index = ky_decode_uint(&ip);
            ky_printf(print, " #%u", (unsigned)index);
            if (constants != nullptr && constants->obj_table != nullptr) {
                ky_printf(print, " ");
                ky_obj_print_helper(print, constants->obj_table[index], PRINT_REPR);
            }
            break;
        }
        case KY_BC_FMT_JUMP_S:
        case KY_BC_FMT_JUMP_S_B: {
            ky_int_t off = ky_decode_jump_signed(&ip);
            // Offsets count from the end of the offset field, where ip now stands, and before any
            // extra byte is read: with ip at 12, an offset of -5 prints 0007.
            ky_printf(print, " -> %04d", (int)(ip + off - bytecode_start));
            if (info.fmt == KY_BC_FMT_JUMP_S_B) {
                uint8_t b = *ip++;
                // The top bit is a flag and the low seven are the depth, so 0x82 prints "depth=2
                // pop_iter".
                ky_printf(print, " depth=%u%s", (unsigned)(b & 0x7f), (b & 0x80) ? " pop_iter" : "");
            }
            break;
        }
        case KY_BC_FMT_JUMP_U: {
            ky_uint_t off = ky_decode_jump_unsigned(&ip);
            ky_printf(print, " -> %04d", (int)(ip + off - bytecode_start));
            break;
        }
        case KY_BC_FMT_INVALID:
            break;
    }
    return ip;
}

static void print_indent(const ky_print_t *print, size_t indent) {
    for (size_t i = 0; i < indent; ++i) {
        ky_print_str(print, "  ");
    }
}

static void print_raw_code(const ky_print_t *print, const ky_raw_code_t *rc, const ky_module_constants_t *constants,
                           bool recursive, size_t indent) {
    print_indent(print, indent);
    // Only bytecode has a prelude to decode, so other kinds get one line and their children are
    // not visited.
    if (rc->kind != KY_CODE_BYTECODE) {
        ky_printf(print, "raw code of kind %u\n", (unsigned)rc->kind);
        return;
    }
    ky_bytecode_prelude_t p;
    ky_bc_decode_prelude(rc->fun_data, &p);

    ky_printf(print, "fun ");
    print_qstr_index(print, p.name_index, constants);
    ky_printf(print, ": n_state=%u n_exc_stack=%u flags=0x%02x n_pos_args=%u n_kwonly_args=%u n_def_pos_args=%u%s%s\n",
              (unsigned)p.sig.n_state, (unsigned)p.sig.n_exc_stack, (unsigned)p.sig.scope_flags,
              (unsigned)p.sig.n_pos_args, (unsigned)p.sig.n_kwonly_args, (unsigned)p.sig.n_def_pos_args,
              rc->is_generator ? " generator" : "", rc->is_async ? " async" : "");

    print_indent(print, indent);
    ky_printf(print, "  args:");
    const uint8_t *ip = p.arg_names;
    // Names are variable-length indexes packed back to back, positional ones first, so they can
    // only be read in order.
    for (size_t i = 0; i < p.sig.n_pos_args + p.sig.n_kwonly_args; ++i) {
        ky_printf(print, " ");
        print_qstr_index(print, ky_decode_uint(&ip), constants);
    }
    ky_printf(print, "\n");

    print_indent(print, indent);
    ky_printf(print, "  cells:");
    for (size_t i = 0; i < p.n_cell; ++i) {
        ky_printf(print, " %u", (unsigned)p.cells[i]);
    }
    ky_printf(print, "\n");

    // Each entry as the bytecode offset and the line it starts.
    print_indent(print, indent);
    ky_printf(print, "  lines:");
    size_t offset = 0, line = 1;
    for (ip = p.line_info; ip < p.line_info_end;) {
        size_t b, l;
        ip = ky_bc_decode_line_entry(ip, &b, &l);
        offset += b;
        line += l;
        ky_printf(print, " %u:%u", (unsigned)offset, (unsigned)line);
    }
    ky_printf(print, "\n");

    // The code block is one heap block (or, in a frozen image, anything up
    // to the end of the code).
    const uint8_t *limit = p.bytecode + 0x10000;
    if (gc_ptr_on_heap(rc->fun_data)) {
        size_t n = gc_nbytes(rc->fun_data);
        // A size of 0 keeps the default limit of 65536 bytes.
        if (n != 0) {
            limit = rc->fun_data + n;
        }
    }
    const uint8_t *end = ky_bc_code_end(p.bytecode, limit);
    size_t n_children = 0;
    for (ip = p.bytecode; ip < end;) {
        uint8_t op = *ip;
        // The number of children is worked out from the highest index these opcodes use: indexes 0
        // and 2 give 3.
        if (op == KY_BC_MAKE_FUNCTION || op == KY_BC_MAKE_FUNCTION_DEFARGS || op == KY_BC_MAKE_CLOSURE ||
            op == KY_BC_MAKE_CLOSURE_DEFARGS) {
            // A separate pointer reads the operand, since ip must still be at the opcode when the
            // instruction is printed.
            const uint8_t *arg = ip + 1;
            size_t child = ky_decode_uint(&arg);
            if (child + 1 > n_children) {
                n_children = child + 1;
            }
        }
        print_indent(print, indent);
        ky_printf(print, "  %04u ", (unsigned)(ip - p.bytecode));
        ip = ky_bytecode_print_insn(print, ip, p.bytecode, constants);
        ky_printf(print, "\n");
    }

    if (recursive && rc->children != nullptr) {
        for (size_t i = 0; i < n_children; ++i) {
            // Empty slots are skipped.
            if (rc->children[i] != nullptr) {
                print_raw_code(print, rc->children[i], constants, true, indent + 1);
            }
        }
    }
}

void ky_bytecode_print(const ky_print_t *print, const ky_raw_code_t *rc, const ky_module_constants_t *constants,
                       bool recursive) {
    print_raw_code(print, rc, constants, recursive, 0);
}
