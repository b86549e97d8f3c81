// The json module: object trees printed as JSON text (dumps, dump) and JSON
// text read back leniently (loads, load) by one non-recursive parser.
#include <string.h>

#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stream.h"
#include "py/unicode.h"

// ---- Output ----

// The separators of dumps/dump: (item, key) strings, or None for ", " and
// ": ". Copies go into the caller's buffers so the printer has
// NUL-terminated texts whatever the strings' storage.
static void json_separators(ky_obj_t separators, vstr_t *item_sep, vstr_t *key_sep, ky_print_ext_t *print) {
    if (separators == ky_const_none) {
        print->item_separator = ", ";
        print->key_separator = ": ";
        return;
    }
    ky_obj_t *items;
    ky_obj_get_array_fixed_n(separators, 2, &items);
    size_t len;
    const char *s = ky_obj_str_get_data(items[0], &len);
    vstr_add_strn(item_sep, s, len);
    s = ky_obj_str_get_data(items[1], &len);
    vstr_add_strn(key_sep, s, len);
    print->item_separator = vstr_null_terminated_str(item_sep);
    print->key_separator = vstr_null_terminated_str(key_sep);
}

static const ky_arg_t json_dump_allowed[] = {
    {KY_QSTR_separators, KY_ARG_KW_ONLY | KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
};

// Appends to the text being built, growing it by half its size whenever it
// fills (the string builder on its own grows a few bytes at a time, and a
// document is built from many small pieces).
static void json_text_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = static_cast<vstr_t *>(data);
    if (vstr->alloc - vstr->len < len) {
        size_t more = vstr->len / 2;
        vstr_hint_size(vstr, len > more ? len : more);
    }
    vstr_add_strn(vstr, str, len);
}

static ky_obj_t json_dumps(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    ky_arg_val_t vals[1];
    ky_arg_parse_all(n_args - 1, args + 1, kw_args, KY_ARRAY_SIZE(json_dump_allowed), json_dump_allowed, vals);
    vstr_t item_sep, key_sep, out;
    vstr_init(&item_sep, 4);
    vstr_init(&key_sep, 4);
    ky_print_ext_t print;
    json_separators(vals[0].u_obj, &item_sep, &key_sep, &print);
    vstr_init_print(&out, 16, &print.base);
    print.base.print_strn = json_text_print_strn;
    ky_obj_print_helper(&print.base, args[0], PRINT_JSON);
    // The text is built from valid strings and ASCII.
    return ky_obj_new_str_from_utf8_vstr(&out);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

static ky_obj_t json_dump(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    if (n_args != 2) {
        ky_arg_check_num_sig(n_args, 0, KY_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    ky_arg_val_t vals[1];
    ky_arg_parse_all(0, nullptr, kw_args, KY_ARRAY_SIZE(json_dump_allowed), json_dump_allowed, vals);
    ky_obj_t stream = args[1];
    ky_get_stream_raise(stream, KY_STREAM_OP_WRITE);
    vstr_t item_sep, key_sep;
    vstr_init(&item_sep, 4);
    vstr_init(&key_sep, 4);
    ky_print_ext_t print;
    json_separators(vals[0].u_obj, &item_sep, &key_sep, &print);
    print.base.data = reinterpret_cast<void *>(stream);
    print.base.print_strn = ky_stream_write_adaptor;
    ky_obj_print_helper(&print.base, args[0], PRINT_JSON);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- Input ----

// Where the parser's characters come from: a block of memory (loads), a
// stream read one byte at a time, or an object's readinto method filling a
// 64-byte bytearray (load).
struct json_reader_t {
    const uint8_t *cur;
    const uint8_t *end;
    ky_obj_t stream;     // null for memory input
    ky_obj_t readinto;   // the bound readinto method (two words), or null
    ky_obj_t readinto_self;
    ky_obj_t chunk;      // the bytearray readinto fills
    int pushed;          // one character given back, or -1
    uint8_t byte;
};

static constexpr int JSON_EOF = -1;

[[noreturn]] static void json_syntax_error() {
    ky_raise_ValueError(KY_ERROR_TEXT("syntax error in JSON"));
}

static int json_refill(json_reader_t *r) {
    if (r->stream == KY_OBJ_NULL) {
        return JSON_EOF;
    }
    if (r->readinto != KY_OBJ_NULL) {
        ky_obj_t call[3] = {r->readinto, r->readinto_self, r->chunk};
        ky_obj_t n = ky_call_method_n_kw(1, 0, call);
        if (n == ky_const_none) {
            ky_raise_OSError(KY_EAGAIN);
        }
        ky_int_t got = ky_obj_get_int(n);
        ky_buffer_info_t bufinfo;
        ky_get_buffer(r->chunk, &bufinfo, KY_BUFFER_READ);
        if (got <= 0) {
            return JSON_EOF;
        }
        if ((size_t)got > bufinfo.len) {
            got = (ky_int_t)bufinfo.len;
        }
        r->cur = static_cast<const uint8_t *>(bufinfo.buf);
        r->end = r->cur + got;
        return *r->cur++;
    }
    int errcode;
    const ky_stream_p_t *s = ky_get_stream(r->stream);
    ky_uint_t n = s->read(r->stream, &r->byte, 1, &errcode);
    if (n == KY_STREAM_ERROR) {
        ky_raise_OSError(errcode);
    }
    if (n == 0) {
        return JSON_EOF;
    }
    return r->byte;
}

static inline int json_next(json_reader_t *r) {
    if (r->pushed >= 0) {
        int c = r->pushed;
        r->pushed = -1;
        return c;
    }
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return json_refill(r);
}

static inline bool json_is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static int json_hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    json_syntax_error();
}

// The rest of a string after its opening quote.
static ky_obj_t json_read_string(json_reader_t *r, vstr_t *buf) {
    vstr_reset(buf);
    for (;;) {
        // Memory input: copy the run of plain characters in one go.
        if (r->pushed < 0) {
            const uint8_t *start = r->cur;
            while (r->cur < r->end && *r->cur != '"' && *r->cur != '\\') {
                ++r->cur;
            }
            if (r->cur != start) {
                vstr_add_strn(buf, reinterpret_cast<const char *>(start), (size_t)(r->cur - start));
            }
        }
        int c = json_next(r);
        if (c == JSON_EOF) {
            json_syntax_error();
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = json_next(r);
            switch (c) {
                case JSON_EOF: json_syntax_error();
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    unichar cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        cp = (cp << 4) | (unichar)json_hex_digit(json_next(r));
                    }
                    vstr_add_char(buf, cp);
                    continue;
                }
                default: break;  // any other escaped character stands for itself
            }
        }
        vstr_add_byte(buf, (uint8_t)c);
    }
    // A str always holds valid UTF-8; the input's raw bytes may not be.
    if (!utf8_check(reinterpret_cast<const uint8_t *>(buf->buf), buf->len)) {
        json_syntax_error();
    }
    return ky_str_new_of_type_trusted(&ky_type_str, reinterpret_cast<const uint8_t *>(buf->buf), buf->len);
}

static bool json_is_number_char(int c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The number text as an int or a float; a malformed number is a JSON
// syntax error like any other.
static ky_obj_t json_parse_number(const vstr_t *buf, bool is_float) {
    // The common case first: an optional minus and up to 9 digits is a
    // small int, read without the general parser and its error handler.
    if (!is_float) {
        const char *p = buf->buf;
        const char *end = p + buf->len;
        bool negative = p < end && *p == '-';
        p += negative;
        if (end - p >= 1 && end - p <= 9) {
            ky_int_t v = 0;
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                v = v * 10 + (*p - '0');
            }
            if (p == end) {
                return ky_obj_new_small_int(negative ? -v : v);
            }
        }
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_obj_t value = is_float ? ky_parse_num_decimal(buf->buf, buf->len, false, false, nullptr)
                                  : ky_parse_num_integer(buf->buf, buf->len, 10, nullptr);
        nlr_pop();
        return value;
    }
    ky_obj_t exc = ky_obj_from_ptr(nlr.ret_val);
    if (!ky_obj_is_subclass_fast(ky_obj_get_type(exc), &ky_type_ValueError)) {
        nlr_jump(nlr.ret_val);
    }
    json_syntax_error();
}

// A number starting with c; the character after it is given back.
static ky_obj_t json_read_number(json_reader_t *r, int c, vstr_t *buf) {
    vstr_reset(buf);
    bool is_float = false;
    while (json_is_number_char(c)) {
        is_float |= c == '.' || c == 'e' || c == 'E';
        vstr_add_byte(buf, (uint8_t)c);
        c = json_next(r);
    }
    r->pushed = c;
    return json_parse_number(buf, is_float);
}

static void json_expect(json_reader_t *r, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (json_next(r) != (uint8_t)*rest) {
            json_syntax_error();
        }
    }
}

// Parses one complete value. Containers open and close on an explicit stack
// (a list in the heap holding each open container and the key it waits to
// store under), so nesting depth costs heap, not C stack.
static ky_obj_t json_parse(json_reader_t *r) {
    vstr_t buf;
    vstr_init(&buf, 16);
    ky_obj_t stack = ky_obj_new_list(0, nullptr);
    ky_obj_t cur = KY_OBJ_NULL;  // the innermost open container
    ky_obj_t key = KY_OBJ_NULL;  // inside a dict: the key read, waiting for its value
    for (;;) {
        int c;
        do {
            c = json_next(r);
        } while (json_is_space(c) || c == ',' || c == ':');
        ky_obj_t value;
        bool opened = false;
        switch (c) {
            case JSON_EOF:
                json_syntax_error();
            case '"':
                value = json_read_string(r, &buf);
                break;
            case 't':
                json_expect(r, "rue");
                value = ky_const_true;
                break;
            case 'f':
                json_expect(r, "alse");
                value = ky_const_false;
                break;
            case 'n':
                json_expect(r, "ull");
                value = ky_const_none;
                break;
            case '[':
                value = ky_obj_new_list(0, nullptr);
                opened = true;
                break;
            case '{':
                value = ky_obj_new_dict(0);
                opened = true;
                break;
            case ']':
            case '}': {
                // Only the container's own bracket closes it, and never
                // between a key and its value.
                if (cur == KY_OBJ_NULL || key != KY_OBJ_NULL ||
                    ky_obj_is_type(cur, &ky_type_list) != (c == ']')) {
                    json_syntax_error();
                }
                value = cur;
                size_t len;
                ky_obj_t *items;
                ky_obj_list_get(stack, &len, &items);
                cur = items[len - 2];
                key = items[len - 1];
                ky_obj_list_set_len(stack, len - 2);
                break;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = json_read_number(r, c, &buf);
                    break;
                }
                json_syntax_error();
        }
        if (opened) {
            if (cur != KY_OBJ_NULL && ky_obj_is_type(cur, &ky_type_dict) && key == KY_OBJ_NULL) {
                // A list or dict cannot be a key.
                json_syntax_error();
            }
            ky_obj_list_append(stack, cur);
            ky_obj_list_append(stack, key);
            cur = value;
            key = KY_OBJ_NULL;
            continue;
        }
        if (cur == KY_OBJ_NULL) {
            vstr_clear(&buf);
            return value;
        }
        if (ky_obj_is_type(cur, &ky_type_list)) {
            ky_obj_list_append(cur, value);
        } else if (key == KY_OBJ_NULL) {
            key = value;
        } else {
            ky_obj_dict_store(cur, key, value);
            key = KY_OBJ_NULL;
        }
    }
}

static ky_obj_t json_loads(ky_obj_t text) {
    size_t len;
    const uint8_t *data = ky_str_get_buffer_data(text, &len);
    json_reader_t r = {data, data + len, KY_OBJ_NULL, KY_OBJ_NULL, KY_OBJ_NULL, KY_OBJ_NULL, -1, 0};
    ky_obj_t value = json_parse(&r);
    if (r.pushed >= 0) {
        --r.cur;
    }
    for (; r.cur < r.end; ++r.cur) {
        if (!unichar_isspace(*r.cur)) {
            json_syntax_error();
        }
    }
    return value;
}
static KY_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static ky_obj_t json_load(ky_obj_t stream) {
    json_reader_t r = {nullptr, nullptr, stream, KY_OBJ_NULL, KY_OBJ_NULL, KY_OBJ_NULL, -1, 0};
    const ky_stream_p_t *s = ky_get_stream(stream);
    if (s == nullptr || s->read == nullptr) {
        ky_obj_t method[2];
        ky_load_method_maybe(stream, KY_QSTR_readinto, method);
        if (method[0] == KY_OBJ_NULL) {
            ky_get_stream_raise(stream, KY_STREAM_OP_READ);
        }
        r.readinto = method[0];
        r.readinto_self = method[1];
        r.chunk = ky_obj_new_bytearray_of_zeros(64);
    }
    return json_parse(&r);
}
static KY_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static const ky_rom_map_elem_t json_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_json)},
    {KY_ROM_QSTR(KY_QSTR_dump), KY_ROM_PTR(&json_dump_obj)},
    {KY_ROM_QSTR(KY_QSTR_dumps), KY_ROM_PTR(&json_dumps_obj)},
    {KY_ROM_QSTR(KY_QSTR_load), KY_ROM_PTR(&json_load_obj)},
    {KY_ROM_QSTR(KY_QSTR_loads), KY_ROM_PTR(&json_loads_obj)},
};
static KY_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

constinit const ky_obj_module_t ky_module_json = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&json_module_globals)};
