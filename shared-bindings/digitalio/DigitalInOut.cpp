// digitalio.DigitalInOut: one pin as a digital input or output.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/util/util.h"
#include "supervisor/port_heap.h"

// Turns a port result into a Python exception. DIGITALINOUT_OK falls through, so callers can wrap
// a port call in this and carry on when it returns.
static void check_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q in use"), (qstr)KY_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        ky_arg_error_invalid(KY_QSTR_pull);
    }
}

// The way in for methods and properties that use the pin: it raises after deinit(), so the port
// operations behind it get an object that still has its pin.
static digitalio_digitalinout_obj_t *native(ky_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = ky_obj_to_ptr<digitalio_digitalinout_obj_t>(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static ky_obj_t digitalio_digitalinout_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ky_obj_t *args) {
    (void)type;
    ky_arg_check_num_sig(n_args, n_kw, KY_OBJ_FUN_MAKE_SIG(1, 1, false));
    // Checked before the object is allocated: an argument that is not a pin, or a pin already in
    // use, raises with nothing to undo.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], KY_QSTR_pin);
    digitalio_digitalinout_obj_t *self = ky_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    digitalinout_result_t result = common_hal_digitalio_digitalinout_construct(self, pin);
    if (result != DIGITALINOUT_OK) {
        // A pin that cannot be set up must not give a working-looking object.
        common_hal_digitalio_digitalinout_deinit(self);
        // Raises for both failure codes, so the half-made object is not returned. The deinit has
        // to come first, as nothing after the raise would run.
        check_result(result);
    }
    return ky_obj_from_ptr(self);
}

static ky_obj_t digitalio_digitalinout_deinit(ky_obj_t self_in) {
    // Goes round native() on purpose of its check: a second deinit(), or a with block whose body
    // already called it, does not raise the deinited error.
    common_hal_digitalio_digitalinout_deinit(ky_obj_to_ptr<digitalio_digitalinout_obj_t>(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_deinit);

// Ignores the three exception values and returns None, so an exception from the with block carries
// on to the caller.
static ky_obj_t digitalio_digitalinout___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    return digitalio_digitalinout_deinit(args[0]);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalio_digitalinout___exit___obj, 4, 4,
                                           digitalio_digitalinout___exit__);

// Compares by identity with the one OPEN_DRAIN object. Everything else, None included, gives
// push-pull without an error.
static digitalio_drive_mode_t drive_mode_from_obj(ky_obj_t obj) {
    return obj == ky_obj_from_ptr(&digitalio_drive_mode_open_drain_obj) ? DRIVE_MODE_OPEN_DRAIN
                                                                        : DRIVE_MODE_PUSH_PULL;
}

static ky_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    // Indexes into args, so the order must match the rows of allowed_args. The defaults are a low
    // level and push-pull.
    enum { ARG_value, ARG_drive_mode };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_value, KY_ARG_BOOL, {.u_bool = false}},
        {KY_QSTR_drive_mode, KY_ARG_OBJ, {.u_rom_obj = KY_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
    };
    // Comes before the argument parsing, so a deinited object reports that first, even when the
    // arguments are wrong too.
    digitalio_digitalinout_obj_t *self = native(pos_args[0]);
    ky_arg_val_t args[KY_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, which the table does not describe; hence the count less one and the
    // pointer moved by one.
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, args);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool,
                                                                    drive_mode_from_obj(args[ARG_drive_mode].u_obj)));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output);

static ky_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_pull };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_pull, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
    };
    digitalio_digitalinout_obj_t *self = native(pos_args[0]);
    ky_arg_val_t args[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, args);
    // A wrong pull raises here, before the port is called, so the pin keeps its present setup. The
    // default None means no pull.
    digitalio_pull_t pull = validate_pull(args[ARG_pull].u_obj, KY_QSTR_pull);
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, pull));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input);

// ---- Properties ----

static ky_obj_t get_direction(digitalio_digitalinout_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT
               ? ky_obj_from_ptr(&digitalio_direction_output_obj)
               : ky_obj_from_ptr(&digitalio_direction_input_obj);
}

// Assigning a direction also resets the rest: INPUT drops any pull, and OUTPUT asks for a low
// level with push-pull. This holds even when the direction does not change: after
// switch_to_output(value=True), assigning OUTPUT requests False. Use the switch methods to keep
// other settings.
static void set_direction(digitalio_digitalinout_obj_t *self, ky_obj_t value) {
    if (value == ky_obj_from_ptr(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == ky_obj_from_ptr(&digitalio_direction_output_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        ky_arg_error_invalid(KY_QSTR_direction);
    }
}

static bool is_input(digitalio_digitalinout_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT;
}

// Guards loads as well as stores: reading drive_mode on an input raises too, where a made-up
// answer could mislead.
static void check_drive_mode_used(digitalio_digitalinout_obj_t *self) {
    if (is_input(self)) {
        ky_raise_AttributeError(KY_ERROR_TEXT("Drive mode not used when direction is input."));
    }
}

// The counterpart for pull: both reading and assigning it need the pin to be an input.
static void check_pull_used(digitalio_digitalinout_obj_t *self) {
    if (!is_input(self)) {
        ky_raise_AttributeError(KY_ERROR_TEXT("Pull not used when direction is output."));
    }
}

// Same dest protocol as other attr handlers: null dest[0] is a load, null dest[1] otherwise a
// delete, and a store ends by setting dest[0] to null. Names are sorted out first, then the
// deinited check, then the property itself.
static void digitalio_digitalinout_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    bool load = dest[0] == KY_OBJ_NULL;
    // Tested before native(), so methods can still be looked up on a deinited object; otherwise
    // deinit() and the end of a with block would raise after the first deinit.
    if (attr != KY_QSTR_direction && attr != KY_QSTR_value && attr != KY_QSTR_drive_mode && attr != KY_QSTR_pull) {
        if (load) {
            // Methods are in the locals dict.
            dest[1] = KY_OBJ_SENTINEL;
        }
        return;
    }
    if (!load && dest[1] == KY_OBJ_NULL) {
        // Deleting a property is not supported.
        return;
    }
    // From here on each property access, load or store, raises if the pin has been given up.
    digitalio_digitalinout_obj_t *self = native(self_in);
    ky_obj_t value = load ? KY_OBJ_NULL : dest[1];
    if (attr == KY_QSTR_direction) {
        if (load) {
            dest[0] = get_direction(self);
            return;
        }
        set_direction(self, value);
    } else if (attr == KY_QSTR_value) {
        if (load) {
            dest[0] = ky_obj_new_bool(common_hal_digitalio_digitalinout_get_value(self));
            return;
        }
        // The level can be read in both directions, but assigned on an output alone. The value
        // goes by Python truth, so 5 sets the pin high and 0 sets it low.
        if (is_input(self)) {
            ky_raise_AttributeError(KY_ERROR_TEXT("Cannot set value when direction is input."));
        }
        common_hal_digitalio_digitalinout_set_value(self, ky_obj_is_true(value));
    } else if (attr == KY_QSTR_drive_mode) {
        // Stands before the load test so that it covers reading as well.
        check_drive_mode_used(self);
        if (load) {
            dest[0] = common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
                          ? ky_obj_from_ptr(&digitalio_drive_mode_open_drain_obj)
                          : ky_obj_from_ptr(&digitalio_drive_mode_push_pull_obj);
            return;
        }
        check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_from_obj(value)));
    } else {
        check_pull_used(self);
        if (load) {
            dest[0] = digitalio_pull_to_obj(common_hal_digitalio_digitalinout_get_pull(self));
            return;
        }
        // validate_pull raises first on a wrong object; a pull that the port then refuses comes
        // back as a result code and raises in check_result.
        check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, KY_QSTR_pull)));
    }
    // Tells the runtime that the store was handled. Loads have returned and failures have raised
    // before this point.
    dest[0] = KY_OBJ_NULL;
}

static const ky_rom_map_elem_t digitalio_digitalinout_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&digitalio_digitalinout___exit___obj)},
    {KY_ROM_QSTR(KY_QSTR_switch_to_output), KY_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {KY_ROM_QSTR(KY_QSTR_switch_to_input), KY_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
};
static KY_DEFINE_CONST_DICT(digitalio_digitalinout_locals, digitalio_digitalinout_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KY_QSTR_DigitalInOut, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, digitalio_digitalinout_make_new), KY_SLOT(attr, digitalio_digitalinout_attr),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&digitalio_digitalinout_locals)));

// Works in the order check, allocate, construct, so that a refused argument costs no memory.
// *owns_pin is cleared at the start and set once there is an object, and a failed construct clears
// it again before raising.
ky_obj_t digitalinout_protocol_from_pin(ky_obj_t obj, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *owns_pin) {
    *owns_pin = false;
    // Without allow_none, None goes on to the type check below and raises TypeError.
    if (obj == ky_const_none && allow_none) {
        return ky_const_none;
    }
    // Takes a bare pin and nothing else; an existing DigitalInOut is refused here too.
    if (!ky_obj_is_type(obj, &mcu_pin_type)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("'%q' object does not support '%q'"), ky_obj_get_type_qstr(obj),
                                (qstr)KY_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(*self), false));
        if (self == nullptr) {
            ky_raise_ValueError_varg(KY_ERROR_TEXT("%q init failed"), arg_name);
        }
        // port_malloc is given just a size, so the type pointer must be set by hand; ky_obj_malloc
        // in the other branch receives the type as an argument.
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = ky_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    *owns_pin = true;
    // Any failure code ends in the same "init failed" error, unlike the constructor, which tells a
    // busy pin from a wrong pull. All cleanup stands before the raise, which does not return.
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        common_hal_digitalio_digitalinout_deinit(self);
        // Port heap memory is freed by hand; an object from the interpreter's heap is left to its
        // garbage collector.
        if (use_port_allocation) {
            port_free(self);
        }
        *owns_pin = false;
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q init failed"), arg_name);
    }
    return ky_obj_from_ptr(self);
}
