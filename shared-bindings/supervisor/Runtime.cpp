// supervisor.runtime, supervisor.RunReason and supervisor.status_bar.
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"
#include "supervisor/serial.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"

// ---- RunReason ----

static void run_reason_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const supervisor_run_reason_obj_t *self = ky_obj_to_ptr<const supervisor_run_reason_obj_t>(self_in);
    ky_printf(print, "%q.%q.%q", (qstr)KY_QSTR_supervisor, (qstr)KY_QSTR_RunReason, self->name);
}

// Declared ahead of its definition because the three pieces refer to each other in a ring: the
// locals table needs the objects' addresses, the type needs the table, and each object needs the
// type.
extern const supervisor_run_reason_obj_t supervisor_run_reason_objs[4];

// Makes each reason an attribute of the class, so a program can compare runtime.run_reason with
// RunReason.STARTUP by identity: both lead to the same array element.
static const ky_rom_map_elem_t run_reason_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_STARTUP), KY_ROM_PTR(&supervisor_run_reason_objs[RUN_REASON_STARTUP])},
    {KY_ROM_QSTR(KY_QSTR_AUTO_RELOAD), KY_ROM_PTR(&supervisor_run_reason_objs[RUN_REASON_AUTO_RELOAD])},
    {KY_ROM_QSTR(KY_QSTR_SUPERVISOR_RELOAD), KY_ROM_PTR(&supervisor_run_reason_objs[RUN_REASON_SUPERVISOR_RELOAD])},
    {KY_ROM_QSTR(KY_QSTR_REPL_RELOAD), KY_ROM_PTR(&supervisor_run_reason_objs[RUN_REASON_REPL_RELOAD])},
};
static KY_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

// There is no make_new slot, so programs can't construct further reasons and the four constants
// stay the whole set.
KY_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KY_QSTR_RunReason, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, run_reason_print),
    KY_SLOT(locals_dict, (ky_obj_dict_t *)&run_reason_locals));

// The order must follow the numeric values of the enum, since the locals table and
// supervisor_run_reason_to_obj() both use the enum value as the index. Swapping two rows would
// make a reason print under the wrong name.
constinit const supervisor_run_reason_obj_t supervisor_run_reason_objs[4] = {
    {{&supervisor_run_reason_type}, KY_QSTR_STARTUP, RUN_REASON_STARTUP},
    {{&supervisor_run_reason_type}, KY_QSTR_AUTO_RELOAD, RUN_REASON_AUTO_RELOAD},
    {{&supervisor_run_reason_type}, KY_QSTR_SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD},
    {{&supervisor_run_reason_type}, KY_QSTR_REPL_RELOAD, RUN_REASON_REPL_RELOAD},
};

// Maps the enum value to its constant object without allocating.
ky_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t reason) {
    // The cast to size_t makes a negative value huge, so this one test catches both ends of the
    // range. A value of 4, for example, is reported as STARTUP instead of reading past the array.
    if ((size_t)reason >= KY_ARRAY_SIZE(supervisor_run_reason_objs)) {
        reason = RUN_REASON_STARTUP;
    }
    return ky_obj_from_ptr(&supervisor_run_reason_objs[reason]);
}

// ---- runtime ----

static void runtime_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    (void)self_in;
    // A null dest[0] marks a load. The answer goes into dest[0], and each value is fetched at the
    // moment of the read, so nothing is cached in the object.
    if (dest[0] == KY_OBJ_NULL) {
        switch (attr) {
            case KY_QSTR_usb_connected: dest[0] = ky_const_false; return;
            case KY_QSTR_serial_connected: dest[0] = ky_obj_new_bool(serial_connected()); return;
            case KY_QSTR_serial_bytes_available:
                dest[0] = ky_obj_new_int_from_uint(serial_bytes_available());
                return;
            case KY_QSTR_run_reason: dest[0] = supervisor_run_reason_to_obj(supervisor_get_run_reason()); return;
            // Reading this attribute raises, so even a hasattr-style probe meets
            // NotImplementedError and not AttributeError.
            case KY_QSTR_safe_mode_reason: ky_raise_NotImplementedError(nullptr);
            case KY_QSTR_autoreload: dest[0] = ky_obj_new_bool(autoreload_is_enabled()); return;
            case KY_QSTR_ble_workflow: dest[0] = ky_const_false; return;
            case KY_QSTR_rgb_status_brightness: dest[0] = ky_obj_new_small_int(rgb_status_brightness); return;
            // No display support in this build: there is never a primary
            // display.
            case KY_QSTR_display: dest[0] = ky_const_none; return;
            // The sentinel in dest[1] tells the caller to go on with the ordinary lookup, which
            // ends in AttributeError if that finds nothing.
            default: dest[1] = KY_OBJ_SENTINEL; return;
        }
    }
    // What remains is a store (sentinel in dest[0], value in dest[1]) or a deletion (null in
    // dest[1]). A deletion returns with dest untouched, which the caller takes as not supported.
    if (dest[0] != KY_OBJ_SENTINEL || dest[1] == KY_OBJ_NULL) {
        return;
    }
    ky_obj_t value = dest[1];
    switch (attr) {
        case KY_QSTR_autoreload:
            if (ky_obj_is_true(value)) {
                autoreload_enable();
            } else {
                autoreload_disable();
            }
            break;
        case KY_QSTR_ble_workflow: ky_raise_NotImplementedError(nullptr);
        case KY_QSTR_rgb_status_brightness: {
            // The range is checked before the cast below, as 256 would otherwise wrap to 0 in a
            // uint8_t. Errors name the argument "brightness", not the attribute.
            ky_int_t b = ky_arg_validate_int_range(ky_arg_validate_type_int(value, KY_QSTR_brightness), 0, 255,
                                                   KY_QSTR_brightness);
            set_status_brightness((uint8_t)b);
            break;
        }
        // Read-only and unknown names end here with dest[0] still set to the sentinel, so the
        // assignment is reported as failed.
        default: return;
    }
    // Clearing dest[0] tells the caller that the store was done. A new writable case must break to
    // this line and not return.
    dest[0] = KY_OBJ_NULL;
}

KY_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KY_QSTR_Runtime, KY_TYPE_FLAG_NONE,
    KY_SLOT(attr, runtime_attr));

// The object holds nothing but its type; runtime_attr() ignores self and asks the supervisor's
// functions.
constinit const ky_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- status_bar ----

static void status_bar_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    (void)self_in;
    // Other names are turned away first, so the code below can treat "not console" as display. A
    // load goes on to the ordinary lookup, while a store leaves dest alone and so fails.
    if (attr != KY_QSTR_console && attr != KY_QSTR_display) {
        if (dest[0] == KY_OBJ_NULL) {
            dest[1] = KY_OBJ_SENTINEL;
        }
        return;
    }
    if (dest[0] == KY_OBJ_NULL) {
        dest[0] = ky_obj_new_bool(attr == KY_QSTR_console ? supervisor_status_bar_obj.console
                                                           : supervisor_status_bar_obj.display);
        return;
    }
    // Stores go through the setter functions and not straight into supervisor_status_bar_obj, from
    // which the load above reads. A deletion has a null dest[1] and falls through unacknowledged.
    if (dest[0] == KY_OBJ_SENTINEL && dest[1] != KY_OBJ_NULL) {
        bool on = ky_obj_is_true(dest[1]);
        if (attr == KY_QSTR_console) {
            supervisor_status_bar_set_console(on);
        } else {
            supervisor_status_bar_set_display(on);
        }
        dest[0] = KY_OBJ_NULL;
    }
}

KY_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KY_QSTR_StatusBar, KY_TYPE_FLAG_NONE,
    KY_SLOT(attr, status_bar_attr));

constinit const ky_obj_base_t supervisor_status_bar_py_obj = {&supervisor_status_bar_type};
