// The time module.
#include "shared-bindings/time/__init__.h"

#include <string.h>

#include "py/kyhal.h"
#include "py/kyprint.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// The earliest time localtime() takes: 2000-01-01 00:00:00.
constexpr int64_t EARLIEST_TIME = 946684800;

// Every struct_time has exactly this many items; the copying, the attribute lookup and the length
// check all rely on it.
constexpr size_t STRUCT_TIME_FIELDS = 9;
// The position of a name here is the index of its item in the tuple, so this order must agree with
// the items time_localtime() builds and time_mktime() reads.
const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    KY_QSTR_tm_year, KY_QSTR_tm_mon, KY_QSTR_tm_mday, KY_QSTR_tm_hour, KY_QSTR_tm_min,
    KY_QSTR_tm_sec, KY_QSTR_tm_wday, KY_QSTR_tm_yday, KY_QSTR_tm_isdst,
};

[[noreturn]] void raise_no_rtc(void) {
    ky_raise_RuntimeError(KY_ERROR_TEXT("RTC is not supported on this board"));
}

// Builds a struct_time from an array that must hold at least nine objects.
ky_obj_t new_struct_time(const ky_obj_t *items) {
    // The header and the nine items share one allocation laid out as a plain tuple, which is why
    // the tuple functions in the type's slots can work on it.
    ky_obj_tuple_t *o = ky_obj_malloc_var(ky_obj_tuple_t, items, ky_obj_t, STRUCT_TIME_FIELDS, &time_struct_time_type);
    o->len = STRUCT_TIME_FIELDS;
    // The items are copied, so the new object does not depend on the array passed in, which may be
    // a local one as in time_localtime().
    memcpy(o->items, items, sizeof(o->items[0]) * STRUCT_TIME_FIELDS);
    return ky_obj_from_ptr(o);
}

// The 9 items of a tuple, named tuple or struct_time given as `value`.
ky_obj_t *nine_items(ky_obj_t seq, bool tuples_only) {
    size_t len;
    ky_obj_t *items;
    // With tuples_only set, a list is refused here. The validating call is made for the TypeError
    // it raises, as the value is already known not to be a tuple.
    if (tuples_only && !ky_obj_is_tuple_compatible(seq)) {
        ky_arg_validate_type(seq, &ky_type_tuple, KY_QSTR_value);
    }
    ky_obj_get_array(seq, &len, &items);
    // The two callers want different errors. Given 8 items, mktime() says that the function takes
    // 9 positional arguments but 8 were given, while struct_time() gets the length validator's
    // error.
    if (len != STRUCT_TIME_FIELDS) {
        if (tuples_only) {
            ky_raise_TypeError_varg(KY_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)STRUCT_TIME_FIELDS, (int)len);
        }
        ky_arg_validate_length(len, STRUCT_TIME_FIELDS, KY_QSTR_value);
    }
    return items;
}

// ---- struct_time ----

ky_obj_t struct_time_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    // Exactly one positional argument and no keywords: the sequence itself, not nine separate
    // values.
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    return new_struct_time(nine_items(args[0], false));
}

void struct_time_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    ky_print_str(print, "struct_time");
    ky_obj_attrtuple_print_helper(print, struct_time_fields, ky_obj_to_ptr<const ky_obj_tuple_t>(self_in));
}

// Finds the name's position among the field names and returns the item there: tm_mday is at index
// 2, so it gives items[2].
void struct_time_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    // Anything but a load is a store or a deletion, and both raise, which keeps the object
    // immutable like a tuple.
    if (dest[0] != KY_OBJ_NULL) {
        ky_raise_AttributeError(KY_ERROR_TEXT("can't set attribute"));
    }
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        if (struct_time_fields[i] == attr) {
            dest[0] = ky_obj_to_ptr<const ky_obj_tuple_t>(self_in)->items[i];
            return;
        }
    }
    // count and index are in the locals dict.
    dest[1] = KY_OBJ_SENTINEL;
}

// ---- The clock ----

ky_obj_t time_monotonic(void) {
    // Whole seconds and the remaining milliseconds are converted separately and then added: 12345
    // ms becomes 12 + 0.345.
    uint64_t ms = supervisor_ticks_ms64();
    return ky_obj_new_float((float)(ms / 1000) + (float)(ms % 1000) / 1000.0f);
}
KY_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

// Multiplying before halving keeps the half nanosecond of each tick. With 3 ticks and 4 sub-ticks:
// 5859375 / 2 = 2929687, plus 122072, gives 3051759. The rounded-up sub-tick can't make time run
// backwards, as 31 of them are 946058 ns, less than one tick.
ky_obj_t time_monotonic_ns(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // 1/1024 s is 976,562.5 ns; a sub-tick (1/32768 s) about 30,518 ns.
    uint64_t ns = ticks * 1953125 / 2 + (uint64_t)subticks * 30518;
    return ky_obj_new_int_from_ull(ns);
}
KY_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// Rounds to the nearest millisecond: 0.0006 s gives 1.1 and so 1 ms, 0.0004 s gives 0.9 and so
// none. A negative value that rounds to zero passes as no sleep.
ky_obj_t time_sleep(ky_obj_t seconds_in) {
    float ms_f = ky_obj_get_float(seconds_in) * 1000.0f + 0.5f;
    // NaN fails this test too.
    if (!(ms_f >= 0.0f)) {
        // The constant -1 fails the minimum of 0, so this call is here to raise the standard error
        // for the argument.
        ky_arg_validate_int_min(-1, 0, KY_QSTR_seconds);
    }
    // Longer than one delay call takes is slept in parts (an infinite sleep
    // ends only by an exception).
    constexpr float MAX_MS = 18446744073709551615.0f;
    // Converting a float too large for 64 bits is undefined in C++, so it is capped first.
    // UINT64_MAX then also serves as the mark for an endless sleep.
    uint64_t ms = ms_f >= MAX_MS ? UINT64_MAX : (uint64_t)ms_f;
    // A sleep of 3000000000 ms takes two rounds, 2147483647 and then 852516353. Zero skips the
    // loop but still reaches the pending check below.
    while (ms > 0 && !ky_hal_is_interrupted()) {
        uint32_t part = ms > 0x7fffffff ? 0x7fffffff : (uint32_t)ms;
        ky_hal_delay_ms(part);
        // The endless mark is not counted down, so the loop goes on until an interrupt.
        if (ms != UINT64_MAX) {
            ms -= part;
        }
    }
    // A Ctrl-C or reload that cut the sleep short is raised now.
    ky_handle_pending(true);
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

ky_obj_t time_time(void) {
    raise_no_rtc();
}
KY_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---- Calendar ----

ky_obj_t time_localtime(size_t n_args, const ky_obj_t *args) {
    // Without a timestamp the current time would be needed, and that takes a clock.
    if (n_args == 0 || args[0] == ky_const_none) {
        raise_no_rtc();
    }
    ky_obj_t secs_in = args[0];
    // A float is turned into an integer object first, so it then meets the same range handling as
    // an int.
    if (ky_obj_is_float(secs_in)) {
        secs_in = ky_obj_new_int_from_float(ky_obj_float_get(secs_in));
    }
    long long secs;
    if (!(ky_obj_is_small_int(secs_in) || ky_obj_is_type(secs_in, &ky_type_int))) {
        secs = ky_obj_get_int(secs_in);
    } else if (!ky_obj_int_get_ll_maybe(secs_in, &secs, true)) {
        // An integer too large for 64 bits is replaced by the limit on its side, so that the range
        // check below refuses it.
        secs = ky_obj_int_sign(secs_in) < 0 ? INT64_MIN : INT64_MAX;
    }
    // INT64_MAX is refused because it stands for "too large" here; INT64_MIN is already below the
    // earliest time.
    if (secs < EARLIEST_TIME || secs == INT64_MAX) {
        ky_raise_OverflowError_varg(KY_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(secs, &tm);
    // The order is that of struct_time_fields. The last item, tm_isdst, is -1, meaning not known.
    ky_obj_t items[STRUCT_TIME_FIELDS] = {
        ky_obj_new_int_from_ll(tm.tm_year), ky_obj_new_small_int(tm.tm_mon), ky_obj_new_small_int(tm.tm_mday),
        ky_obj_new_small_int(tm.tm_hour),   ky_obj_new_small_int(tm.tm_min), ky_obj_new_small_int(tm.tm_sec),
        ky_obj_new_small_int(tm.tm_wday),   ky_obj_new_small_int(tm.tm_yday), ky_obj_new_small_int(-1),
    };
    return new_struct_time(items);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

ky_obj_t time_mktime(ky_obj_t t_in) {
    // Nine items are required although just the first six are used; weekday, day of the year and
    // the daylight flag have no effect on the result.
    ky_obj_t *items = nine_items(t_in, true);
    ky_int_t year = ky_obj_get_int(items[0]);
    // Checked before the conversion, so that an earlier year raises OverflowError, in line with
    // the lower limit in time_localtime().
    if (year < 2000) {
        ky_raise_OverflowError_varg(KY_ERROR_TEXT("%q out of range"), (qstr)KY_QSTR_tm_year);
    }
    int64_t t = timeutils_mktime_1970(year, ky_obj_get_int(items[1]), ky_obj_get_int(items[2]),
                                      ky_obj_get_int(items[3]), ky_obj_get_int(items[4]), ky_obj_get_int(items[5]));
    return ky_obj_new_int_from_ll(t);
}
KY_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

const ky_rom_map_elem_t time_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_time)},
    {KY_ROM_QSTR(KY_QSTR_monotonic), KY_ROM_PTR(&time_monotonic_obj)},
    {KY_ROM_QSTR(KY_QSTR_monotonic_ns), KY_ROM_PTR(&time_monotonic_ns_obj)},
    {KY_ROM_QSTR(KY_QSTR_sleep), KY_ROM_PTR(&time_sleep_obj)},
    {KY_ROM_QSTR(KY_QSTR_struct_time), KY_ROM_PTR(&time_struct_time_type)},
    {KY_ROM_QSTR(KY_QSTR_localtime), KY_ROM_PTR(&time_localtime_obj)},
    {KY_ROM_QSTR(KY_QSTR_mktime), KY_ROM_PTR(&time_mktime_obj)},
    {KY_ROM_QSTR(KY_QSTR_time), KY_ROM_PTR(&time_time_obj)},
};

}  // namespace

// Defined outside the unnamed namespace to match the extern declaration in the header. The tuple
// slots and parent make it behave as a tuple, and the equality flag lets it be compared with
// objects of other types, such as a plain tuple.
KY_DEFINE_CONST_OBJ_TYPE(time_struct_time_type, KY_QSTR_struct_time, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    KY_SLOT(make_new, struct_time_make_new), KY_SLOT(print, struct_time_print),
    KY_SLOT(unary_op, ky_obj_tuple_unary_op), KY_SLOT(binary_op, ky_obj_tuple_binary_op),
    KY_SLOT(attr, struct_time_attr), KY_SLOT(subscr, ky_obj_tuple_subscr), KY_SLOT_GETITER(ky_obj_tuple_getiter),
    KY_SLOT(parent, &ky_type_tuple), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&ky_obj_tuple_locals_dict)));

static KY_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

constinit const ky_obj_module_t time_module = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&time_module_globals)};
