// The sys module, the console streams behind sys.stdin, sys.stdout and
// sys.stderr, and the printer that writes to sys.stdout.
#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/kystate.h"
#include "py/kyversion.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/serial.h"

// ---- Console streams ----

static ky_uint_t stdio_read(ky_obj_t self_in, void *buf, ky_uint_t size, int *errcode) {
    const ky_obj_sys_stdio_t *self = ky_obj_to_ptr<const ky_obj_sys_stdio_t>(self_in);
    // The three streams share one type, so sys.stdout has a read method too; this test on the
    // descriptor is what makes it fail.
    if (self->fd != 0) {
        *errcode = KY_EPERM;
        return KY_STREAM_ERROR;
    }
    char *p = static_cast<char *>(buf);
    // The loop ends only when size characters have been taken, so a read is never short and there
    // is no end-of-file result. A caller that wants less must ask for less.
    for (ky_uint_t i = 0; i < size; ++i) {
        int c = ky_hal_stdin_rx_chr();
        // Terminals send a carriage return for Enter.
        p[i] = c == '\r' ? '\n' : (char)c;
    }
    return size;
}

static ky_uint_t stdio_write(ky_obj_t self_in, const void *buf, ky_uint_t size, int *errcode) {
    const ky_obj_sys_stdio_t *self = ky_obj_to_ptr<const ky_obj_sys_stdio_t>(self_in);
    // Descriptors 1 and 2 both pass and go to the same console output, so sys.stderr text is mixed
    // with sys.stdout text in the order written.
    if (self->fd != 1 && self->fd != 2) {
        *errcode = KY_EPERM;
        return KY_STREAM_ERROR;
    }
    ky_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    // Reports the full size as written, so callers see no partial writes.
    return size;
}

// The stream object is ignored, so stdin, stdout and stderr give the same answers.
static ky_uint_t stdio_ioctl(ky_obj_t self_in, ky_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case KY_STREAM_POLL: {
            ky_uint_t ready = 0;
            // Read readiness is reported only if the caller asked for it and input is waiting.
            // Nothing is consumed, so a following read still gets those characters.
            if ((arg & KY_STREAM_POLL_RD) && serial_bytes_available() > 0) {
                ready |= KY_STREAM_POLL_RD;
            }
            return ready;
        }
        case KY_STREAM_FLUSH:
            // Console output is never held back, so there is nothing to
            // flush; print(..., flush=True) relies on this succeeding.
        case KY_STREAM_CLOSE:
            // Flush and close share this success result. Closing changes no state, so the stream
            // can still be used afterwards.
            return 0;
        default:
            *errcode = KY_EINVAL;
            return KY_STREAM_ERROR;
    }
}

static void stdio_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_sys_stdio_t *self = ky_obj_to_ptr<const ky_obj_sys_stdio_t>(self_in);
    // For sys.stdout this prints <io.TextIOWrapper 1>. The print kind is ignored, so str and repr
    // look the same.
    ky_printf(print, "<io.%q %d>", (qstr)ky_obj_get_type(self_in)->name, self->fd);
}

// Closing the console does nothing.
static ky_obj_t stdio_close(ky_obj_t self) {
    (void)self;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(stdio_close_obj, stdio_close);

// Takes the stream and the three exception values of a with statement. Returning None, which is
// false, lets an exception from the body carry on.
static ky_obj_t stdio___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    (void)args;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio___exit___obj, 4, 4, stdio___exit__);

static const ky_rom_map_elem_t stdio_locals_dict_table[] = {
    {KY_ROM_QSTR(KY_QSTR_read), KY_ROM_PTR(&ky_stream_read_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&ky_stream_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_readline), KY_ROM_PTR(&ky_stream_unbuffered_readline_obj)},
    {KY_ROM_QSTR(KY_QSTR_readlines), KY_ROM_PTR(&ky_stream_unbuffered_readlines_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&ky_stream_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_flush), KY_ROM_PTR(&ky_stream_flush_obj)},
    {KY_ROM_QSTR(KY_QSTR_close), KY_ROM_PTR(&stdio_close_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&stdio___exit___obj)},
};
static KY_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

// The initialisers are positional, so read, write and ioctl must stay in the order of the struct's
// fields.
static constexpr ky_stream_p_t stdio_stream_p = {
    KY_STREAM_PROTOCOL_NAME, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0,
};

KY_DEFINE_CONST_OBJ_TYPE(ky_type_sys_stdio, KY_QSTR_TextIOWrapper, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(print, stdio_print),
    KY_SLOT(protocol, &stdio_stream_p),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&stdio_locals_dict));

// The descriptor is the only difference between these three objects. They are const, so a stream
// cannot record anything about itself, such as having been closed.
constinit const ky_obj_sys_stdio_t ky_sys_stdin_obj = {{&ky_type_sys_stdio}, 0};
constinit const ky_obj_sys_stdio_t ky_sys_stdout_obj = {{&ky_type_sys_stdio}, 1};
constinit const ky_obj_sys_stdio_t ky_sys_stderr_obj = {{&ky_type_sys_stdio}, 2};

// ---- The module ----

// sys.exit([code]).
static ky_obj_t sys_exit(size_t n_args, const ky_obj_t *args) {
    if (n_args == 0) {
        nlr_raise(ky_obj_new_exception(&ky_type_SystemExit));
    }
    // The code is passed on unchecked as the exception's argument: sys.exit(3) raises SystemExit
    // with 3. nlr_raise does not return, which is why the function has no return statement.
    nlr_raise(ky_obj_new_exception_arg1(&ky_type_SystemExit, args[0]));
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// sys.print_exception(exc[, file]).
static ky_obj_t sys_print_exception(size_t n_args, const ky_obj_t *args) {
    if (n_args == 1) {
        // Without a file the text goes to the sys.stdout printer, not to sys.stderr.
        ky_obj_print_exception(&ky_sys_stdout_print, args[0]);
    } else {
        // The result is not used; the call is here to reject an object that cannot be written to
        // before any text is produced.
        ky_get_stream_raise(args[1], KY_STREAM_OP_WRITE);
        // The printer pairs the stream object, passed as a plain pointer, with the function that
        // writes to it. It lives on the stack and is valid only during this call.
        ky_print_t print = {reinterpret_cast<void *>(args[1]), ky_stream_write_adaptor};
        ky_obj_print_exception(&print, args[0]);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_print_exception_obj, 1, 2, sys_print_exception);

// The leading 3.4.0 is repeated as numbers in sys_version_info_obj, so the two must change
// together.
KY_DEFINE_ROM_STR(sys_version_obj, "3.4.0; Tarnwick " TARNWICK_VERSION " on " TARNWICK_BUILD_DATE);
KY_DEFINE_ROM_STR(sys_platform_obj, "Zephyr");
KY_DEFINE_ROM_STR(sys_machine_obj, TARNWICK_MACHINE);

// The length after the type must match the number of items.
static constinit const ky_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&ky_type_tuple}, 3, {KY_ROM_INT(3), KY_ROM_INT(4), KY_ROM_INT(0)}};

static constinit const ky_rom_obj_tuple_t<4> sys_impl_version_obj = {
    {&ky_type_tuple},
    4,
    {KY_ROM_INT(TARNWICK_VERSION_MAJOR), KY_ROM_INT(TARNWICK_VERSION_MINOR), KY_ROM_INT(TARNWICK_VERSION_MICRO),
     KY_ROM_QSTR(KY_QSTR_)}};

// sys.maxsize, 2**31 - 1: one more bit than a small integer holds.
static constinit const mpz_dig_t sys_maxsize_dig[2] = {0xffff, 0x7fff};
// The digits hold 16 bits each, lowest first: 0xffff + 0x7fff * 65536 is 2147483647. They are
// const, so the cast must not lead to a write.
static constinit const ky_obj_int_t sys_maxsize_obj = {
    {&ky_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_dig)}};

// sys.implementation: an attribute tuple, its field names in the word after
// the last item.
static const qstr sys_impl_fields[4] = {KY_QSTR_name, KY_QSTR_version, KY_QSTR__machine, KY_QSTR__kyv};

// There are five slots but the length is 4, so the pointer to the field names is not counted as an
// item. The items must keep the order of sys_impl_fields.
static constinit const ky_rom_obj_tuple_t<5> sys_implementation_obj = {
    {&ky_type_attrtuple},
    4,
    {KY_ROM_QSTR(KY_QSTR_tarnwick), KY_ROM_PTR(&sys_impl_version_obj), KY_ROM_PTR(&sys_machine_obj), KY_ROM_INT(774),
     KY_ROM_PTR(sys_impl_fields)}};

// The table is constant, but argv and modules point into ky_state_ctx, where their contents can
// change. There is no row for path, because it can be rebound; ky_module_sys_attr handles it.
static const ky_rom_map_elem_t sys_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_sys)},
    {KY_ROM_QSTR(KY_QSTR_argv), KY_ROM_PTR(&ky_state_ctx.vm.ky_sys_argv_obj)},
    {KY_ROM_QSTR(KY_QSTR_version), KY_ROM_PTR(&sys_version_obj)},
    {KY_ROM_QSTR(KY_QSTR_version_info), KY_ROM_PTR(&sys_version_info_obj)},
    {KY_ROM_QSTR(KY_QSTR_implementation), KY_ROM_PTR(&sys_implementation_obj)},
    {KY_ROM_QSTR(KY_QSTR_platform), KY_ROM_PTR(&sys_platform_obj)},
    {KY_ROM_QSTR(KY_QSTR_byteorder), KY_ROM_QSTR(KY_QSTR_little)},
    {KY_ROM_QSTR(KY_QSTR_maxsize), KY_ROM_PTR(&sys_maxsize_obj)},
    {KY_ROM_QSTR(KY_QSTR_exit), KY_ROM_PTR(&sys_exit_obj)},
    {KY_ROM_QSTR(KY_QSTR_print_exception), KY_ROM_PTR(&sys_print_exception_obj)},
    {KY_ROM_QSTR(KY_QSTR_stdin), KY_ROM_PTR(&ky_sys_stdin_obj)},
    {KY_ROM_QSTR(KY_QSTR_stdout), KY_ROM_PTR(&ky_sys_stdout_obj)},
    {KY_ROM_QSTR(KY_QSTR_stderr), KY_ROM_PTR(&ky_sys_stderr_obj)},
    {KY_ROM_QSTR(KY_QSTR_modules), KY_ROM_PTR(&ky_state_ctx.vm.ky_loaded_modules_dict)},
};
static KY_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);

constinit const ky_obj_module_t ky_module_sys = {{&ky_type_module}, (ky_obj_dict_t *)&sys_module_globals};

// Serves sys.path for both reading and assignment. An empty dest[0] on entry means a read;
// otherwise a value in dest[1] is the one to store. The result is false for other names, with dest
// untouched.
bool ky_module_sys_attr(qstr attr, ky_obj_t *dest) {
    if (attr != KY_QSTR_path) {
        return false;
    }
    if (dest[0] == KY_OBJ_NULL) {
        dest[0] = KY_STATE_VM(sys_mutable_path);
    } else if (dest[1] != KY_OBJ_NULL) {
        // sys.path = [...]: any object may be bound; the importer iterates it.
        KY_STATE_VM(sys_mutable_path) = dest[1];
        // Clearing dest[0] marks the assignment as done. When dest[1] is empty as well as dest[0]
        // set, neither branch runs and the path keeps its value.
        dest[0] = KY_OBJ_NULL;
    }
    return true;
}
