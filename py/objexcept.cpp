// Exception objects, the built-in exception types, tracebacks and the raise
// helpers. Creating an exception never raises for lack of memory: the
// emergency objects of the state record and the shared empty tuple and
// traceback stand in, and message texts or traceback entries may be cut.
#include <string.h>

#include "py/gc.h"
#include "py/kyprint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/shared/translate/compressed_string.h"

// Builds, matches, prints and raises exceptions. The raise helpers make an exception, with a
// formatted message or given arguments, and hand it to nlr_raise; traceback entries are appended
// to it one by one, and the printer later writes the chained exceptions, the traceback and the
// message. An exception may be a native record or a user instance wrapping one, so code that
// touches the fields first goes through ky_obj_exception_get_native. The emergency objects and the
// static message buffer are shared state, reused when the heap gives nothing. The traceback
// module's functions at the end change an exception for the length of one print and then restore
// it.
static void traceback_obj_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_printf(print, "<traceback object at %p>", (void *)self_in);
}

KY_DEFINE_CONST_OBJ_TYPE(ky_type_traceback, KY_QSTR_traceback, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, traceback_obj_print));
// Stands for "no entries yet" in a fresh exception. ky_obj_exception_add_traceback compares
// against its address to know that a record of its own is needed.
constinit const ky_obj_traceback_t ky_const_empty_traceback_obj = {{&ky_type_traceback}, 0, 0, nullptr};

// The cast only makes the address fit the field's type. The object is constant data, so code must
// swap it for another record before storing entries, as ky_obj_exception_add_traceback does.
static ky_obj_traceback_t *empty_traceback() {
    return const_cast<ky_obj_traceback_t *>(&ky_const_empty_traceback_obj);
}
static ky_obj_tuple_t *empty_tuple() {
    return const_cast<ky_obj_tuple_t *>(&ky_const_empty_tuple_obj);
}

static ky_obj_exception_t *exception_alloc(const ky_obj_type_t *type);

// The argument must already be known to be an exception instance: an object whose type is not a
// user class is cast without a check. For a user instance the result is the wrapped record, so
// changes made through it are seen by later calls too.
ky_obj_exception_t *ky_obj_exception_get_native(ky_obj_t self_in) {
    const ky_obj_type_t *type = ky_obj_get_type(self_in);
    if (!ky_obj_is_instance_type(type)) {
        return ky_obj_to_ptr<ky_obj_exception_t>(self_in);
    }
    // An instance of a user subclass wraps the native exception.
    ky_obj_instance_t *instance = ky_obj_to_ptr<ky_obj_instance_t>(self_in);
    if (!ky_obj_is_exception_instance(instance->subobj[0])) {
        // Raised before its __init__ finished (the native object is still
        // the placeholder): give it a native exception without arguments
        // so that tracebacks and chaining have somewhere to go.
        const ky_obj_type_t *native = ky_obj_native_base(type);
        // A class whose native base is missing or is no exception type falls back to
        // BaseException, so the caller gets a usable record in either case.
        if (native == nullptr || !ky_obj_is_exception_type(ky_obj_from_ptr(native))) {
            native = &ky_type_BaseException;
        }
        // Stored in the instance, not just returned, so that the next call finds the same record
        // with the traceback and links gathered so far.
        instance->subobj[0] = ky_obj_from_ptr(exception_alloc(native));
    }
    return ky_obj_to_ptr<ky_obj_exception_t>(instance->subobj[0]);
}

// Brings a record to its empty state without allocating, which lets it serve the emergency object
// as well. args and traceback point at the shared constants rather than being null.
void ky_obj_exception_initialize0(ky_obj_exception_t *exc, const ky_obj_type_t *type) {
    exc->base.type = type;
    exc->args = empty_tuple();
    exc->traceback = empty_traceback();
    exc->cause = KY_OBJ_NULL;
    exc->context = KY_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

void ky_obj_exception_init_static(ky_obj_exception_t *exc, const ky_obj_type_t *type) {
    ky_obj_exception_initialize0(exc, type);
}

// Falls back to the one emergency record when the heap is locked or full. That record is reset
// here on each use, so a second exception made in this way replaces the contents of the first.
static ky_obj_exception_t *exception_alloc(const ky_obj_type_t *type) {
    ky_obj_exception_t *o = nullptr;
    if (gc_alloc_possible()) {
        o = (ky_obj_exception_t *)m_malloc_maybe(sizeof(ky_obj_exception_t));
    }
    if (o == nullptr) {
        o = &KY_STATE_VM(ky_emergency_exception_obj);
    }
    ky_obj_exception_initialize0(o, type);
    return o;
}

ky_obj_t ky_obj_exception_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    if (n_kw != 0) {
        ky_raise_TypeError(KY_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // 65535 arguments still pass; one more raises TypeError.
    if (n_args > 0xffff) {
        ky_raise_TypeError(KY_ERROR_TEXT("too many arguments"));
    }
    ky_obj_exception_t *o = exception_alloc(type);
    // When no tuple can be had, o keeps the shared empty tuple set by exception_alloc: the
    // exception is still raised with its right type, but without its arguments.
    if (n_args > 0 && gc_alloc_possible()) {
        ky_obj_t t = ky_obj_new_tuple_maybe(n_args, args);
        if (t != KY_OBJ_NULL) {
            o->args = ky_obj_to_ptr<ky_obj_tuple_t>(t);
        }
    }
    return ky_obj_from_ptr(o);
}

// Prints by kind. For ValueError("x"), PRINT_EXC gives "ValueError: x" and PRINT_STR gives "x",
// while PRINT_REPR writes the name followed by the repr of the whole argument tuple. Several
// arguments are printed as the tuple in the other kinds too.
static void exception_print(const ky_print_t *print, ky_obj_t o_in, ky_print_kind_t kind) {
    ky_obj_exception_t *o = ky_obj_exception_get_native(o_in);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The flag has to come off before the comparisons below, which expect a plain kind, and before
    // kind is passed on to the printer of the arguments.
    kind &= (ky_print_kind_t)~PRINT_EXC_SUBCLASS;
    if (!is_subclass && (kind == PRINT_REPR || kind == PRINT_EXC)) {
        ky_print_str(print, qstr_str(o->base.type->name));
    }
    if (kind == PRINT_EXC) {
        ky_print_str(print, ": ");
    }
    if (kind == PRINT_STR || kind == PRINT_EXC) {
        size_t n = o->args == nullptr ? 0 : o->args->len;
        // With no arguments str() is empty, and PRINT_EXC ends after the name, colon and space.
        // PRINT_REPR does not come here and prints the empty tuple.
        if (n == 0) {
            return;
        }
        // The type is compared directly, so TimeoutError and the other built-in subclasses print
        // like ordinary exceptions. OSError(2) gives "[Errno 2] No such file/directory", and a
        // second argument follows after a colon. A code without a text falls through to the
        // general printing below.
        if (o->base.type == &ky_type_OSError && n <= 2 && ky_obj_is_small_int(o->args->items[0])) {
            char buf[32];
            const char *text = ky_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
            if (text != nullptr) {
                ky_printf(print, "[Errno %d] %s", (int)ky_obj_small_int_value(o->args->items[0]), text);
                if (n == 2) {
                    ky_print_str(print, ": ");
                    ky_obj_print_helper(print, o->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        if (n == 1) {
            ky_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    ky_obj_print_helper(print, ky_obj_from_ptr(o->args), kind);
}

// Consulted for codes the switch in ky_common_errno_to_str has no text for. It may stay null, and
// a result of 0 means that the code has no name.
qstr (*ky_errno_name_hook)(ky_int_t code) = nullptr;

// The result points either into buf or at an interned name, so it must be used while buf is still
// alive. Null means there is no text: the code is not a small integer, is unknown, or its message
// does not fit.
const char *ky_common_errno_to_str(ky_obj_t errno_code, char *buf, size_t len) {
    if (!ky_obj_is_small_int(errno_code)) {
        return nullptr;
    }
    ky_int_t code = ky_obj_small_int_value(errno_code);
    ky_rom_error_text_t msg = nullptr;
    switch (code) {
        case 1: msg = KY_ERROR_TEXT("Operation not permitted"); break;
        case 2: msg = KY_ERROR_TEXT("No such file/directory"); break;
        case 5: msg = KY_ERROR_TEXT("Input/output error"); break;
        case 13: msg = KY_ERROR_TEXT("Permission denied"); break;
        case 17: msg = KY_ERROR_TEXT("File exists"); break;
        case 19: msg = KY_ERROR_TEXT("No such device"); break;
        case 22: msg = KY_ERROR_TEXT("Invalid argument"); break;
        case 28: msg = KY_ERROR_TEXT("No space left on device"); break;
        case 30: msg = KY_ERROR_TEXT("Read-only filesystem"); break;
        default: break;
    }
    if (msg != nullptr) {
        // The length includes the terminator, so a buffer of 32 bytes takes up to 31 bytes of
        // text. A longer message is refused whole instead of cut, because decompress is not told
        // the size of buf.
        if (decompress_length(msg) > len) {
            return nullptr;
        }
        return decompress(msg, buf);
    }
    qstr name = ky_errno_name_hook != nullptr ? ky_errno_name_hook(code) : 0;
    return name != 0 ? qstr_str(name) : nullptr;
}

// The argument tuple entry i, or None.
static ky_obj_t exception_arg_or_none(const ky_obj_exception_t *self, size_t i) {
    return self->args != nullptr && self->args->len > i ? self->args->items[i] : ky_const_none;
}

// One function serves loads and stores. A non-null dest[0] on entry asks for a store of dest[1],
// or a deletion when that is null, and success is reported by setting dest[0] to null. For a load
// dest[0] starts null and receives the value. Leaving dest as it was means the attribute is not
// handled here.
static void exception_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    ky_obj_exception_t *self = ky_obj_exception_get_native(self_in);
    if (dest[0] != KY_OBJ_NULL) {
        ky_obj_t value = dest[1];
        switch (attr) {
            case KY_QSTR___cause__:
            case KY_QSTR___context__: {
                ky_obj_t chained = KY_OBJ_NULL;
                if (ky_obj_is_exception_type(value)) {
                    // `raise e from SomeError`: as with raise, the class
                    // stands for a new instance of it.
                    value = ky_make_raise_obj(value);
                }
                if (value == KY_OBJ_NULL || value == ky_const_none) {
                    chained = KY_OBJ_NULL;
                } else if (ky_obj_is_exception_instance(value)) {
                    chained = value;
                } else {
                    ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                                            (qstr)KY_QSTR_BaseException, (qstr)KY_QSTR_None,
                                            ky_obj_get_type_qstr(value));
                }
                // Setting the cause also hides the context, even when the new cause is None. That
                // is what makes `raise e from None` print without the exception that was being
                // handled. Setting the context leaves the flag alone.
                if (attr == KY_QSTR___cause__) {
                    self->cause = chained;
                    self->suppress_context = true;
                } else {
                    self->context = chained;
                }
                break;
            }
            case KY_QSTR___suppress_context__:
                self->suppress_context = value != KY_OBJ_NULL && ky_obj_is_true(value);
                break;
            case KY_QSTR___traceback__:
                if (value == KY_OBJ_NULL || value == ky_const_none) {
                    self->traceback = empty_traceback();
                } else if (ky_obj_is_type(value, &ky_type_traceback)) {
                    // The record is shared, not copied: entries added to this exception later also
                    // show up in any other exception holding the same traceback object.
                    self->traceback = ky_obj_to_ptr<ky_obj_traceback_t>(value);
                } else {
                    ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                                            (qstr)KY_QSTR___traceback__, (qstr)KY_QSTR_traceback, (qstr)KY_QSTR_None,
                                            ky_obj_get_type_qstr(value));
                }
                break;
            default:
                // Refused: the request stays unanswered.
                return;
        }
        // Reports the store as done; the refused case above returns before this.
        dest[0] = KY_OBJ_NULL;
        return;
    }
    switch (attr) {
        case KY_QSTR_args:
            dest[0] = ky_obj_from_ptr(self->args != nullptr ? self->args : empty_tuple());
            return;
        case KY_QSTR___traceback__:
            dest[0] = self->traceback != nullptr ? ky_obj_from_ptr(self->traceback) : ky_const_none;
            return;
        case KY_QSTR___cause__:
            dest[0] = self->cause != KY_OBJ_NULL ? self->cause : ky_const_none;
            return;
        case KY_QSTR___context__:
            dest[0] = self->context != KY_OBJ_NULL ? self->context : ky_const_none;
            return;
        case KY_QSTR___suppress_context__:
            dest[0] = ky_obj_new_bool(self->suppress_context);
            return;
        case KY_QSTR_value:
            // Tested against the native record's type, which must be StopIteration itself. Without
            // arguments the value reads as None.
            if (self->base.type == &ky_type_StopIteration) {
                dest[0] = exception_arg_or_none(self, 0);
            }
            return;
        default:
            break;
    }
    // The attributes handled below exist only for OSError and the types derived from it; for
    // others the load stays unanswered.
    if (!ky_obj_is_subclass_fast(self->base.type, &ky_type_OSError)) {
        return;
    }
    size_t n = self->args != nullptr ? self->args->len : 0;
    switch (attr) {
        case KY_QSTR_errno:
            dest[0] = exception_arg_or_none(self, 0);
            break;
        case KY_QSTR_strerror:
            // An explicit second argument wins. With the code alone the text is looked up, so
            // OSError(2).strerror is "No such file/directory", and an unknown code gives None.
            if (n >= 2) {
                dest[0] = self->args->items[1];
            } else if (n == 1) {
                char buf[32];
                const char *text = ky_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = text != nullptr ? ky_obj_new_str(text, strlen(text)) : ky_const_none;
            } else {
                dest[0] = ky_const_none;
            }
            break;
        case KY_QSTR_filename:
            dest[0] = n > 2 ? self->args->items[2] : ky_const_none;
            break;
        case KY_QSTR_filename2:
            // Follows Python's argument order of errno, strerror, filename, winerror, filename2,
            // which is why index 3 is passed over.
            dest[0] = n > 4 ? self->args->items[4] : ky_const_none;
            break;
        default:
            break;
    }
}

// Every built-in exception type shares the constructor and the printer.
// The qstr is named in full at each use so that the name is interned.
#define KY_DEFINE_EXCEPTION(name, name_qstr, base_name) \
    KY_DEFINE_CONST_OBJ_TYPE(ky_type_##name, name_qstr, KY_TYPE_FLAG_NONE, \
        KY_SLOT(make_new, ky_obj_exception_make_new), KY_SLOT(print, exception_print), \
        KY_SLOT(attr, exception_attr), KY_SLOT(parent, &ky_type_##base_name));

// Written out in full because it is the root: it has no parent slot, and that absence is what ends
// the walk in exception_type_derives.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_BaseException, KY_QSTR_BaseException, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, ky_obj_exception_make_new), KY_SLOT(print, exception_print), KY_SLOT(attr, exception_attr));
// The last name on each line becomes the parent link that matching follows: BrokenPipeError
// reaches OSError through ConnectionError, while TimeoutError reaches it in one step. Changing a
// base here changes which except clauses catch the type.
KY_DEFINE_EXCEPTION(Exception, KY_QSTR_Exception, BaseException)
KY_DEFINE_EXCEPTION(GeneratorExit, KY_QSTR_GeneratorExit, BaseException)
KY_DEFINE_EXCEPTION(KeyboardInterrupt, KY_QSTR_KeyboardInterrupt, BaseException)
KY_DEFINE_EXCEPTION(ReloadException, KY_QSTR_ReloadException, BaseException)
KY_DEFINE_EXCEPTION(SystemExit, KY_QSTR_SystemExit, BaseException)
KY_DEFINE_EXCEPTION(ArithmeticError, KY_QSTR_ArithmeticError, Exception)
KY_DEFINE_EXCEPTION(OverflowError, KY_QSTR_OverflowError, ArithmeticError)
KY_DEFINE_EXCEPTION(ZeroDivisionError, KY_QSTR_ZeroDivisionError, ArithmeticError)
KY_DEFINE_EXCEPTION(AssertionError, KY_QSTR_AssertionError, Exception)
KY_DEFINE_EXCEPTION(AttributeError, KY_QSTR_AttributeError, Exception)
KY_DEFINE_EXCEPTION(EOFError, KY_QSTR_EOFError, Exception)
KY_DEFINE_EXCEPTION(ImportError, KY_QSTR_ImportError, Exception)
KY_DEFINE_EXCEPTION(LookupError, KY_QSTR_LookupError, Exception)
KY_DEFINE_EXCEPTION(IndexError, KY_QSTR_IndexError, LookupError)
KY_DEFINE_EXCEPTION(KeyError, KY_QSTR_KeyError, LookupError)
KY_DEFINE_EXCEPTION(MemoryError, KY_QSTR_MemoryError, Exception)
KY_DEFINE_EXCEPTION(NameError, KY_QSTR_NameError, Exception)
KY_DEFINE_EXCEPTION(OSError, KY_QSTR_OSError, Exception)
KY_DEFINE_EXCEPTION(ConnectionError, KY_QSTR_ConnectionError, OSError)
KY_DEFINE_EXCEPTION(BrokenPipeError, KY_QSTR_BrokenPipeError, ConnectionError)
KY_DEFINE_EXCEPTION(TimeoutError, KY_QSTR_TimeoutError, OSError)
KY_DEFINE_EXCEPTION(RuntimeError, KY_QSTR_RuntimeError, Exception)
KY_DEFINE_EXCEPTION(NotImplementedError, KY_QSTR_NotImplementedError, RuntimeError)
KY_DEFINE_EXCEPTION(StopAsyncIteration, KY_QSTR_StopAsyncIteration, Exception)
KY_DEFINE_EXCEPTION(StopIteration, KY_QSTR_StopIteration, Exception)
KY_DEFINE_EXCEPTION(SyntaxError, KY_QSTR_SyntaxError, Exception)
KY_DEFINE_EXCEPTION(IndentationError, KY_QSTR_IndentationError, SyntaxError)
KY_DEFINE_EXCEPTION(TypeError, KY_QSTR_TypeError, Exception)
KY_DEFINE_EXCEPTION(ValueError, KY_QSTR_ValueError, Exception)
KY_DEFINE_EXCEPTION(UnicodeError, KY_QSTR_UnicodeError, ValueError)
KY_DEFINE_EXCEPTION(Warning, KY_QSTR_Warning, Exception)
KY_DEFINE_EXCEPTION(FutureWarning, KY_QSTR_FutureWarning, Warning)

// A built-in exception type: one made with the common constructor. These
// all derive from BaseException through single parents.
static bool is_native_exception_type(const ky_obj_type_t *t) {
    // The constructor's address serves as the mark of a built-in exception type, so a new one must
    // use ky_obj_exception_make_new to be recognised here.
    return t->base.type == &ky_type_type && KY_OBJ_TYPE_HAS_SLOT(t, make_new) &&
           KY_OBJ_TYPE_GET_SLOT(t, make_new) == ky_obj_exception_make_new;
}

// The subclass test of exception matching: the general subclass test,
// with classes of a single base (every built-in exception type, and most
// user exception classes) walked here directly; a class with several
// bases hands the rest of the walk to the general test.
static bool exception_type_derives(const ky_obj_type_t *t, const ky_obj_type_t *target) {
    // Climbs one parent per round. From IndexError to the target Exception it passes LookupError
    // and then succeeds; with OSError as the target it climbs on to BaseException, finds no parent
    // slot and returns false.
    for (;;) {
        // Tested before the checks below, so that a type without a parent still matches itself.
        if (t == target) {
            return true;
        }
        if (t == nullptr || t->base.type != &ky_type_type || !KY_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        // The slot holds either a single base or a tuple of bases. Both begin with an object
        // header, so the header is read first to tell which one it is.
        const ky_obj_base_t *parent = static_cast<const ky_obj_base_t *>(KY_OBJ_TYPE_GET_SLOT(t, parent));
        if (parent->type == &ky_type_tuple) {
            // Passes t itself and not the tuple, since the general test looks up the bases from
            // the class.
            return ky_obj_is_subclass_fast(t, target);
        }
        t = reinterpret_cast<const ky_obj_type_t *>(parent);
    }
}

bool ky_obj_is_exception_type(ky_obj_t self_in) {
    if (!ky_obj_is_type(self_in, &ky_type_type)) {
        return false;
    }
    const ky_obj_type_t *t = ky_obj_to_ptr<const ky_obj_type_t>(self_in);
    // Sharing the common constructor settles the question without climbing. Classes with another
    // constructor have to be traced up to BaseException.
    if (KY_OBJ_TYPE_HAS_SLOT(t, make_new) && KY_OBJ_TYPE_GET_SLOT(t, make_new) == ky_obj_exception_make_new) {
        return true;
    }
    return exception_type_derives(t, &ky_type_BaseException);
}

// Judges the object's type, so ValueError() passes, but the class ValueError does not: its type is
// `type`.
bool ky_obj_is_exception_instance(ky_obj_t self_in) {
    return ky_obj_is_exception_type(ky_obj_from_ptr(ky_obj_get_type(self_in)));
}

// Looks at the object's own type without climbing. An instance of a class that merely derives from
// an exception type, with a different constructor, gives false here although
// ky_obj_is_exception_instance accepts it.
bool ky_obj_is_native_exception_instance(ky_obj_t self_in) {
    const ky_obj_type_t *t = ky_obj_get_type(self_in);
    return KY_OBJ_TYPE_HAS_SLOT(t, make_new) && KY_OBJ_TYPE_GET_SLOT(t, make_new) == ky_obj_exception_make_new;
}

// Takes an exception instance or a class. A KeyError instance matches LookupError through the
// parent link. Matching the integer 5 against int is false even though the types agree, because
// int is not an exception type.
bool ky_obj_exception_match(ky_obj_t exc, const ky_obj_type_t *exc_type) {
    const ky_obj_type_t *t = ky_obj_get_type(exc);
    if (t == &ky_type_type) {
        // A class (never an exception instance: type is no exception type)
        // is matched by itself.
        t = ky_obj_to_ptr<const ky_obj_type_t>(exc);
    } else if (!is_native_exception_type(exc_type) && !ky_obj_is_exception_type(ky_obj_from_ptr(t))) {
        // Against a built-in exception type the test for an exception
        // instance is implied: only exception classes derive from it.
        return false;
    }
    return exception_type_derives(t, exc_type);
}

// Calls the native constructor directly instead of going through the type's slot, so exc_type must
// be a built-in exception type. With a user class the native record would later be mistaken for an
// instance that wraps one.
ky_obj_t ky_obj_new_exception(const ky_obj_type_t *exc_type) {
    return ky_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

ky_obj_t ky_obj_new_exception_arg1(const ky_obj_type_t *exc_type, ky_obj_t arg) {
    return ky_obj_exception_make_new(exc_type, 1, 0, &arg);
}

ky_obj_t ky_obj_new_exception_args(const ky_obj_type_t *exc_type, size_t n_args, const ky_obj_t *args) {
    return ky_obj_exception_make_new(exc_type, n_args, 0, args);
}

// The text goes through the formatter with no arguments behind it, so msg must not contain a
// placeholder.
ky_obj_t ky_obj_new_exception_msg(const ky_obj_type_t *exc_type, ky_rom_error_text_t msg) {
    return ky_obj_new_exception_msg_varg(exc_type, msg);
}

ky_obj_t ky_obj_new_exception_msg_varg(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ky_obj_t exc = ky_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// Formats into a buffer that grows without raising; when it cannot grow the
// text is cut at the buffer's end.
struct exc_text_buf_t {
    // Heap memory that may move when it grows, so it has to be read from here after formatting and
    // not kept in a second pointer.
    char *buf;
    // Size of buf in bytes. At least one byte stays free for the terminator: len + 1 <= alloc
    // holds between calls.
    size_t alloc;
    size_t len;
};

// Output function for the formatter, called with one piece of text at a time. data is the
// exc_text_buf_t being filled.
static void exc_text_add(void *data, const char *str, size_t len) {
    exc_text_buf_t *b = (exc_text_buf_t *)data;
    // The 1 reserves the terminator. With alloc 20, len 12 and 10 new bytes, 23 are needed and 39
    // are asked for, the extra 16 saving some later growth.
    if (b->len + len + 1 > b->alloc) {
        size_t want = b->len + len + 1 + 16;
        char *nb = (char *)m_realloc_maybe(b->buf, want, true);
        if (nb != nullptr) {
            b->buf = nb;
            b->alloc = want;
        } else {
            // The old buffer is still valid after a failed growth, so the piece is cut to what
            // fits: in the same example 20 - 1 - 12 = 7 bytes, leaving the last one for the
            // terminator.
            len = b->alloc - 1 - b->len;
        }
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

// A fixed message (one with no placeholders) needs no memory: when the heap
// cannot give any, it is expanded into a static buffer and carried by a
// static string and a static one-item tuple. They are shared, so only the
// most recent such exception keeps its text; that is enough for "memory
// allocation failed, heap is locked".
static char emergency_msg_text[KY_MESSAGE_BUF_SIZE];
static ky_obj_str_t emergency_msg_str;
static ky_rom_obj_tuple_t<1> emergency_msg_args;

// Needs no heap for the text, string or tuple. The text must fit KY_MESSAGE_BUF_SIZE with its
// terminator, which holds for the caller's buffer of the same size.
static ky_obj_t exception_with_static_msg(const ky_obj_type_t *exc_type, const char *text) {
    size_t len = strlen(text);
    memcpy(emergency_msg_text, text, len + 1);
    emergency_msg_str.base.type = &ky_type_str;
    emergency_msg_str.len = len;
    emergency_msg_str.data = (const uint8_t *)emergency_msg_text;
    // Computed anew each time, because the same string object carries a different text after every
    // use.
    emergency_msg_str.hash = qstr_compute_hash(emergency_msg_str.data, emergency_msg_str.len);
    emergency_msg_args.base.type = &ky_type_tuple;
    emergency_msg_args.len = 1;
    emergency_msg_args.items[0] = ky_obj_from_ptr(&emergency_msg_str);
    ky_obj_t exc = ky_obj_new_exception(exc_type);
    // The tuple is attached after construction. Passed as an argument instead, the string would
    // need a new tuple from the heap that has just failed.
    ky_obj_exception_get_native(exc)->args = reinterpret_cast<ky_obj_tuple_t *>(&emergency_msg_args);
    return exc;
}

// Tries the heap first and degrades in steps: a formatted string if memory allows, the static
// message for a fixed text, and otherwise an exception of the right type without its text.
ky_obj_t ky_obj_new_exception_msg_vlist(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, va_list args) {
    if (fmt == nullptr) {
        return ky_obj_new_exception(exc_type);
    }
    char text[KY_MESSAGE_BUF_SIZE];
    // Expanded on the stack, before any heap use, so that the text is at hand for the fallbacks.
    // Messages must fit KY_MESSAGE_BUF_SIZE, as no size is passed.
    decompress(fmt, text);
    // Any percent sign counts as a placeholder, a doubled one too. Such a text is sent through the
    // formatter and has no static fallback.
    bool fixed = strchr(text, '%') == nullptr;
    size_t initial = decompress_length(fmt);
    ky_obj_str_t *str = gc_alloc_possible() ? (ky_obj_str_t *)m_malloc_maybe(sizeof(ky_obj_str_t)) : nullptr;
    if (str == nullptr) {
        if (fixed) {
            return exception_with_static_msg(exc_type, text);
        }
        // The placeholders cannot be filled in without memory, so the exception goes out with no
        // arguments instead of a raw format text.
        return ky_obj_new_exception(exc_type);
    }
    // The first size is that of the format with its terminator. It is exact for a fixed message,
    // and exc_text_add enlarges it when the filled-in values need more.
    exc_text_buf_t b = {(char *)m_malloc_maybe_without_collect(initial), initial, 0};
    ky_obj_t arg;
    if (b.buf == nullptr) {
        m_free(str);
        if (fixed) {
            // As before the heap ran out: the text still reaches the user.
            return exception_with_static_msg(exc_type, text);
        }
        arg = ky_obj_new_qstr(KY_QSTR_);
    } else {
        if (fixed) {
            // A fixed message formats to itself.
            memcpy(b.buf, text, initial);
            // The copied length includes the terminator, which does not count towards the length
            // of the string.
            b.len = initial - 1;
        } else {
            ky_print_t print = {&b, exc_text_add};
            ky_vprintf(&print, text, args);
        }
        // There is room for this byte in both cases: exc_text_add holds one back even when it cuts
        // the text, and the fixed copy was sized with it.
        b.buf[b.len] = '\0';
        str->base.type = &ky_type_str;
        str->len = b.len;
        str->data = (const uint8_t *)b.buf;
        str->hash = qstr_compute_hash(str->data, str->len);
        arg = ky_obj_from_ptr(str);
    }
    // The one-item tuple still has to be allocated. If that fails, ky_obj_exception_make_new drops
    // the message and keeps the type.
    return ky_obj_new_exception_arg1(exc_type, arg);
}

ky_obj_t ky_obj_exception_get_value(ky_obj_t self_in) {
    ky_obj_exception_t *self = ky_obj_exception_get_native(self_in);
    if (self->args == nullptr || self->args->len == 0) {
        return ky_const_none;
    }
    return self->args->items[0];
}

// Gives null and a length of 0 when there is no first argument or it is not a string, as with
// OSError(2). Otherwise the pointer refers to the string's own data and is good only while that
// string lives.
const char *ky_obj_exception_get_message(ky_obj_t self_in, size_t *len) {
    ky_obj_t v = ky_obj_exception_get_value(self_in);
    if (!ky_obj_is_str(v)) {
        *len = 0;
        return nullptr;
    }
    return ky_obj_str_get_data(v, len);
}

// Forgets the links to other exceptions and the print mark as well, but keeps the arguments. The
// old traceback record is left alone and not freed, because __traceback__ may have handed it out.
void ky_obj_exception_clear_traceback(ky_obj_t self_in) {
    ky_obj_exception_t *self = ky_obj_exception_get_native(self_in);
    self->traceback = empty_traceback();
    self->cause = KY_OBJ_NULL;
    self->context = KY_OBJ_NULL;
    self->suppress_context = false;
    self->marked = false;
}

// Appends one entry of three words: file, line and block. Entries must arrive from the innermost
// frame outwards, the order print_traceback relies on. When memory runs out the entry is dropped
// silently, so recording a traceback does not replace the exception with a MemoryError.
void ky_obj_exception_add_traceback(ky_obj_t self_in, qstr file, size_t line, qstr block) {
    ky_obj_exception_t *self = ky_obj_exception_get_native(self_in);
    // The shared empty traceback is constant and must not be written, so the first entry gives the
    // exception a record of its own.
    if (self->traceback == nullptr || self->traceback == &ky_const_empty_traceback_obj) {
        ky_obj_traceback_t *tb = (ky_obj_traceback_t *)m_malloc_maybe(sizeof(ky_obj_traceback_t));
        if (tb == nullptr) {
            // A single record for the whole state, so it is reset below like a new one, and
            // entries of an earlier exception that used it are dropped.
            tb = &KY_STATE_VM(ky_emergency_traceback_obj);
        }
        tb->base.type = &ky_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    ky_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        // Asks whether the last of the three new words would fall outside the array. With len 3
        // and alloc 3, 5 >= 3 leads to growth to 6; with len 3 and alloc 6 the words 3 to 5 fit.
        tb->len = 0;
    } else if ((size_t)tb->len + 2 >= tb->alloc) {
        // Keeps alloc within 0xffff: growth ends at 65535 words, which is 21845 entries. Frames
        // beyond that, the outermost ones, are not recorded.
        if (tb->alloc > 0xffff - 3) {
            return;
        }
        size_t *nd = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        // Neither data nor alloc has changed yet, so the entries recorded so far stay usable.
        if (nd == nullptr) {
            return;
        }
        tb->data = nd;
        tb->alloc += 3;
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}

// n counts words, three per entry, and values points straight into the record. Adding another
// entry may move that memory, so the pointer must not be kept across such a call.
void ky_obj_exception_get_traceback(ky_obj_t self_in, size_t *n, size_t **values) {
    ky_obj_exception_t *self = ky_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

// Clears the mark of an exception being printed, also when printing raises
// (a __str__ of a user exception may), so that it prints in full later.
struct exception_mark_t {
    // Has to stay the first member: exception_unmark receives the address of this node and casts
    // it back to the whole record.
    nlr_jump_callback_node_t node;
    ky_obj_exception_t *exc;
    // The earlier value is restored rather than false, so that an inner print of the same
    // exception does not clear the mark set by an outer one.
    bool was_marked;
};

static void exception_unmark(nlr_jump_callback_node_t *node) {
    exception_mark_t *m = reinterpret_cast<exception_mark_t *>(node);
    m->exc->marked = m->was_marked;
}

// limit bounds the number of entries and its sign picks the end to start from. Of five entries,
// limit 2 prints entries 4 and 3, the outermost two, and limit -2 prints entries 0 and 1, the
// innermost two. With 0 the bound is off.
static void print_traceback(const ky_print_t *print, ky_obj_t exc, ky_int_t limit) {
    size_t n;
    size_t *values;
    ky_obj_exception_get_traceback(exc, &n, &values);
    n -= n % 3;
    // Without entries the heading is left out too, so only the message of the exception appears.
    if (n == 0) {
        return;
    }
    size_t entries = n / 3;
    size_t count = entries;
    size_t abs_limit = limit < 0 ? (size_t)-limit : (size_t)limit;
    if (limit != 0 && abs_limit < entries) {
        count = abs_limit;
    }
    ky_printf(print, "%S", KY_ERROR_TEXT("Traceback (most recent call last):\r\n"));
    for (size_t k = 0; k < count; k++) {
        // Entry 0 is the innermost frame. A limit of 0 or more prints the
        // outermost first; a negative one the innermost first.
        size_t e = limit >= 0 ? entries - 1 - k : k;
        const size_t *v = &values[e * 3];
        ky_printf(print, "  File \"%q\", line %d", (qstr)v[0], (int)v[1]);
        // A block of 0 means that no name was recorded for the frame, and the line ends after the
        // number.
        if (v[2] != 0) {
            ky_printf(print, ", in %q\r\n", (qstr)v[2]);
        } else {
            ky_print_str(print, "\n");
        }
    }
}

// Recurses into the chained exception first, so the oldest one comes out on top. For a KeyError
// raised while a ValueError was handled, the ValueError is printed, then the connecting sentence,
// then the KeyError. An object that is no exception gets just its text and a newline.
void ky_obj_print_exception_with_limit(const ky_print_t *print, ky_obj_t exc, ky_int_t limit) {
    if (ky_obj_is_exception_instance(exc)) {
        ky_obj_exception_t *native = ky_obj_exception_get_native(exc);
        // The exception being printed is marked too: a chain that leads back
        // to it (its own context, or a longer cycle) stops there, so every
        // exception of the chain prints once.
        exception_mark_t mark;
        mark.exc = native;
        mark.was_marked = native->marked;
        native->marked = true;
        // The node lives in this stack frame, so it must be taken off again before the function
        // returns. The mark is set first, with its old value already saved for the callback.
        nlr_push_jump_callback(&mark.node, exception_unmark);

        ky_obj_t chained = KY_OBJ_NULL;
        const char *header = nullptr;
        // The context is preferred unless it is suppressed, which setting a cause does. The cause
        // is looked up when the context was suppressed or gave no exception.
        if (!native->suppress_context) {
            ky_obj_t dest[2];
            ky_load_method_protected(exc, KY_QSTR___context__, dest, false);
            if (dest[0] != KY_OBJ_NULL && ky_obj_is_exception_instance(dest[0])) {
                chained = dest[0];
                header = "During handling of the above exception, another exception occurred:";
            }
        }
        if (chained == KY_OBJ_NULL) {
            ky_obj_t dest[2];
            ky_load_method_protected(exc, KY_QSTR___cause__, dest, false);
            // Null becomes None so that the instance test below has a real object to look at.
            chained = dest[0] == KY_OBJ_NULL ? ky_const_none : dest[0];
            header = "The above exception was the direct cause of the following exception:";
        }
        // The mark is what ends a cycle: if A's context is B and B's context is A, printing A
        // prints B, which finds A marked and goes no further.
        if (ky_obj_is_exception_instance(chained) && !ky_obj_exception_get_native(chained)->marked) {
            ky_obj_print_exception_with_limit(print, chained, limit);
            ky_printf(print, "\n%s\n\n", header);
        }
        print_traceback(print, exc, limit);
        // Passing true runs exception_unmark as well, so the mark is already lifted when the
        // message is printed.
        nlr_pop_jump_callback(true);
    }
    // The message runs the arguments' __str__ and __repr__, which may raise
    // (or run out of stack or memory): that ends the message with a note
    // instead of leaving the printing half done.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_obj_print_helper(print, exc, PRINT_EXC);
        nlr_pop();
    } else {
        ky_print_str(print, "<exception str() failed>");
    }
    ky_print_str(print, "\n");
}

void ky_obj_print_exception(const ky_print_t *print, ky_obj_t exc) {
    ky_obj_print_exception_with_limit(print, exc, 0);
}

// Raise helpers.

void ky_raise_msg(const ky_obj_type_t *exc_type, ky_rom_error_text_t msg) {
    if (msg == nullptr) {
        // nlr_raise does not return, so the line below is reached only with a message. An
        // exception without one has empty args.
        nlr_raise(ky_obj_new_exception(exc_type));
    }
    nlr_raise(ky_obj_new_exception_msg(exc_type, msg));
}

void ky_raise_msg_vlist(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, va_list args) {
    nlr_raise(ky_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ky_raise_msg_varg(const ky_obj_type_t *exc_type, ky_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Control leaves through nlr_raise inside this call, so nothing placed after it would run.
    ky_raise_msg_vlist(exc_type, fmt, ap);
}

void ky_raise_msg_str(const ky_obj_type_t *exc_type, const char *msg) {
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they stand.
    ky_raise_msg_varg(exc_type, KY_ERROR_TEXT("%s"), msg);
}

void ky_raise_type_arg(const ky_obj_type_t *exc_type, ky_obj_t arg) {
    nlr_raise(ky_obj_new_exception_arg1(exc_type, arg));
}

// Defines two functions per type, such as ky_raise_ValueError for a fixed message and
// ky_raise_ValueError_varg for a format. Types that need just one of the two forms are written out
// below instead.
#define KY_RAISE_SHORTHANDS(name) \
    void ky_raise_##name(ky_rom_error_text_t msg) { ky_raise_msg(&ky_type_##name, msg); } \
    void ky_raise_##name##_varg(ky_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        ky_raise_msg_vlist(&ky_type_##name, fmt, ap); \
    }
KY_RAISE_SHORTHANDS(ValueError)
KY_RAISE_SHORTHANDS(TypeError)
KY_RAISE_SHORTHANDS(RuntimeError)
KY_RAISE_SHORTHANDS(IndexError)
KY_RAISE_SHORTHANDS(NotImplementedError)

void ky_raise_AttributeError(ky_rom_error_text_t msg) {
    ky_raise_msg(&ky_type_AttributeError, msg);
}

void ky_raise_OverflowError_varg(ky_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ky_raise_msg_vlist(&ky_type_OverflowError, fmt, ap);
}

void ky_raise_OSError(int errno_) {
    // Just the code is stored; exception_print and the strerror attribute look up its text when
    // asked.
    ky_raise_type_arg(&ky_type_OSError, ky_obj_new_small_int(errno_));
}

void ky_raise_OSError_msg(ky_rom_error_text_t msg) {
    ky_raise_msg(&ky_type_OSError, msg);
}

// For code 2 and the string "a.txt" the printed message ends in "No such file/directory: a.txt".
// As the second argument, str is also what the strerror attribute returns.
void ky_raise_OSError_errno_str(int errno_, ky_obj_t str) {
    ky_obj_t args[2] = {ky_obj_new_small_int(errno_), str};
    nlr_raise(ky_obj_new_exception_args(&ky_type_OSError, 2, args));
}

void ky_raise_StopIteration(ky_obj_t arg) {
    // Null means no argument, while None would be stored as one. The value attribute reads None in
    // both cases, but args differs.
    if (arg == KY_OBJ_NULL) {
        nlr_raise(ky_obj_new_exception(&ky_type_StopIteration));
    }
    ky_raise_type_arg(&ky_type_StopIteration, arg);
}

void ky_raise_ZeroDivisionError(void) {
    ky_raise_msg(&ky_type_ZeroDivisionError, KY_ERROR_TEXT("division by zero"));
}

void ky_raise_recursion_depth(void) {
    ky_raise_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("maximum recursion depth exceeded"));
}

void ky_raise_TypeError_int_conversion(ky_const_obj_t arg) {
    ky_raise_TypeError_varg(KY_ERROR_TEXT("can't convert %s to int"), ky_obj_get_type_str(arg));
}

// ---- The traceback module ----

// What print_exception and format_exception change on the exception for the
// duration of the printing; put back also when the printing raises.
struct traceback_saved_t {
    // Must remain the first member, because traceback_restore casts the node's address to the
    // whole record.
    nlr_jump_callback_node_t node;
    ky_obj_exception_t *exc;
    ky_obj_traceback_t *traceback;
    ky_obj_t context;
    ky_obj_t cause;
};

// Puts back exactly the three fields that traceback_print may change. An option that alters
// another field has to save and restore it here as well.
static void traceback_restore(nlr_jump_callback_node_t *node) {
    traceback_saved_t *saved = reinterpret_cast<traceback_saved_t *>(node);
    saved->exc->traceback = saved->traceback;
    saved->exc->context = saved->context;
    saved->exc->cause = saved->cause;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// Indexes of the option array read by traceback_print. The first five follow the argument table of
// traceback_format_exception, which parses straight into the array, so the two orders must be
// changed together.
enum { TB_ARG_exc, TB_ARG_value, TB_ARG_tb, TB_ARG_limit, TB_ARG_chain, TB_ARG_file, TB_ARG_COUNT };

// Prints exc (or value) to print with the module's options.
static void traceback_print(const ky_print_t *print, const ky_arg_val_t *vals) {
    // Accepts both print_exception(e) and the older form with type, value and traceback, where
    // value is the exception and the first argument goes unused. A value given as None is not the
    // same as none given, and raises TypeError below.
    ky_obj_t value = vals[TB_ARG_value].u_obj != KY_OBJ_NULL ? vals[TB_ARG_value].u_obj : vals[TB_ARG_exc].u_obj;
    if (!ky_obj_is_exception_instance(value)) {
        ky_raise_TypeError(KY_ERROR_TEXT("invalid exception"));
    }
    // None and 0 both mean no limit.
    ky_int_t limit = 0;
    if (vals[TB_ARG_limit].u_obj != ky_const_none) {
        limit = ky_obj_get_int(vals[TB_ARG_limit].u_obj);
    }
    ky_obj_exception_t *native = ky_obj_exception_get_native(value);
    traceback_saved_t saved;
    saved.exc = native;
    // Saved before anything is changed, since the callback may run as soon as it is registered.
    saved.traceback = native->traceback;
    saved.context = native->context;
    saved.cause = native->cause;
    // A tb given replaces the exception's own traceback for the printing:
    // None by the empty one, anything else must be a traceback object
    // (whatever the limit, so that the default limit prints all of it).
    ky_obj_t tb = vals[TB_ARG_tb].u_obj;
    if (tb != KY_OBJ_NULL && tb != ky_const_none) {
        ky_arg_validate_type(tb, &ky_type_traceback, KY_QSTR_tb);
    }
    // Registered after the checks that can raise and before the first change, so from here on the
    // exception gets its fields back however the printing ends.
    nlr_push_jump_callback(&saved.node, traceback_restore);
    // Both links have to go: with the context alone removed, the printer would turn to the cause.
    if (!vals[TB_ARG_chain].u_bool) {
        native->context = KY_OBJ_NULL;
        native->cause = KY_OBJ_NULL;
    }
    // Null means that no tb was given and the exception keeps its own. With None the empty
    // traceback is used and the heading disappears as well.
    if (tb != KY_OBJ_NULL) {
        native->traceback = tb == ky_const_none ? empty_traceback() : ky_obj_to_ptr<ky_obj_traceback_t>(tb);
    }
    ky_obj_print_exception_with_limit(print, value, limit);
    nlr_pop_jump_callback(true);
}

// The parameters common to both functions. value and tb default to null rather than None, which
// lets traceback_print tell an omitted argument from an explicit None.
#define TB_ARGS_COMMON \
    {KY_QSTR_, (uint16_t)(KY_ARG_OBJ | KY_ARG_REQUIRED), {.u_obj = KY_OBJ_NULL}}, \
    {KY_QSTR_value, KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}}, \
    {KY_QSTR_tb, KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}}, \
    {KY_QSTR_limit, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}}

static ky_obj_t traceback_print_exception(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    static const ky_arg_t allowed[] = {
        TB_ARGS_COMMON,
        {KY_QSTR_file, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_chain, KY_ARG_BOOL, {.u_bool = true}},
    };
    ky_arg_val_t parsed[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, parsed);
    // file comes before chain in this function's arguments but after it in the option array, hence
    // the swap of entries 5 and 4.
    ky_arg_val_t vals[TB_ARG_COUNT] = {parsed[0], parsed[1], parsed[2], parsed[3], parsed[5], parsed[4]};
    ky_obj_t file = vals[TB_ARG_file].u_obj;
    if (file == ky_const_none) {
        traceback_print(&ky_plat_print, vals);
        return ky_const_none;
    }
    // A stream: the text goes to its write method in one piece.
    ky_obj_t write[3];
    // Fills the first two entries with the method and its object; the third is kept for the text.
    // The lookup comes first, so a file without a usable write method is found before any
    // formatting is done.
    ky_load_method(file, KY_QSTR_write, write);
    vstr_t vstr;
    vstr_init(&vstr, 64);
    ky_print_t print = {&vstr, vstr_print_strn};
    traceback_print(&print, vals);
    write[2] = ky_obj_new_str_from_utf8_vstr(&vstr);
    ky_call_method_n_kw(1, 0, write);
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_KW(ky_traceback_print_exception_obj, 1, traceback_print_exception);

static ky_obj_t traceback_format_exception(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    static const ky_arg_t allowed[] = {
        TB_ARGS_COMMON,
        {KY_QSTR_chain, KY_ARG_BOOL, {.u_bool = true}},
    };
    ky_arg_val_t vals[TB_ARG_COUNT];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    // The parser fills five of the six entries. This one has no counterpart in the table and would
    // otherwise be left unset.
    vals[TB_ARG_file].u_obj = ky_const_none;
    vstr_t vstr;
    vstr_init(&vstr, 64);
    ky_print_t print = {&vstr, vstr_print_strn};
    traceback_print(&print, vals);
    ky_obj_t text = ky_obj_new_str_from_utf8_vstr(&vstr);
    // The list holds a single string with the whole output, line breaks included, rather than one
    // string per line.
    return ky_obj_new_list(1, &text);
}
KY_DEFINE_CONST_FUN_OBJ_KW(ky_traceback_format_exception_obj, 1, traceback_format_exception);
