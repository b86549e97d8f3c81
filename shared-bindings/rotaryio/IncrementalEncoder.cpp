// rotaryio.IncrementalEncoder: the position of a quadrature rotary encoder.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/util.h"

// The divisor is kept in a signed byte; 0 would count every edge.
static constexpr ky_int_t DIVISOR_MAX = 127;

// Gate for reading or changing the encoder's values: raises once the object has been
// deinitialised. It does not check the object's type, so the caller must pass an encoder.
static rotaryio_incrementalencoder_obj_t *native(ky_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = ky_obj_to_ptr<rotaryio_incrementalencoder_obj_t>(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static ky_obj_t rotaryio_incrementalencoder_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ky_obj_t *all_args) {
    (void)type;
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_pin_a, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_pin_b, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_divisor, KY_ARG_INT, {.u_int = 4}},
    };
    ky_arg_val_t args[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, all_args, KY_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Pins and divisor are checked before the object is allocated, so a bad argument raises with
    // no pin set up and nothing to undo.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, KY_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, KY_QSTR_pin_b);
    ky_int_t divisor = ky_arg_validate_int_range(args[ARG_divisor].u_int, 1, DIVISOR_MAX, KY_QSTR_divisor);

    // The finaliser is the __del__ entry in the locals table, so an encoder that is collected
    // without an explicit deinit still goes through it.
    rotaryio_incrementalencoder_obj_t *self =
        ky_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, &rotaryio_incrementalencoder_type);
    int err = common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // The port returns a negative error while OSError takes the positive number: -16 is raised as
    // 16.
    if (err != 0) {
        ky_raise_OSError(-err);
    }
    common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    return ky_obj_from_ptr(self);
}

static ky_obj_t rotaryio_incrementalencoder_deinit(ky_obj_t self_in) {
    // Skips the check in native, because the finaliser can reach an object that the program has
    // already deinitialised.
    common_hal_rotaryio_incrementalencoder_deinit(ky_obj_to_ptr<rotaryio_incrementalencoder_obj_t>(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

// Handles load, store and delete through dest. A null dest[0] on entry means load; otherwise
// dest[1] holds the new value, or null for a delete.
static void rotaryio_incrementalencoder_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    bool load = dest[0] == KY_OBJ_NULL;
    if (attr != KY_QSTR_position && attr != KY_QSTR_divisor) {
        if (load) {
            // Tells the runtime to go on to the locals dictionary; without it deinit, which is
            // found only there, could not be looked up.
            dest[1] = KY_OBJ_SENTINEL;
        }
        return;
    }
    // Returning with dest[0] untouched reports the delete as not handled, so neither attribute can
    // be removed.
    if (!load && dest[1] == KY_OBJ_NULL) {
        return;
    }
    // Checked only after other names have been turned away, so looking up deinit on a
    // deinitialised encoder does not raise.
    rotaryio_incrementalencoder_obj_t *self = native(self_in);
    if (attr == KY_QSTR_position) {
        if (load) {
            dest[0] = ky_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(self));
            return;
        }
        common_hal_rotaryio_incrementalencoder_set_position(self, ky_obj_get_int(dest[1]));
    } else {
        if (load) {
            dest[0] = ky_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(self));
            return;
        }
        // Same limits as in the constructor: 127 is accepted, while 0 or 128 raises and leaves the
        // old divisor in place.
        ky_int_t divisor = ky_arg_validate_int_range(ky_obj_get_int(dest[1]), 1, DIVISOR_MAX, KY_QSTR_divisor);
        common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    }
    // A null dest[0] tells the runtime that the store succeeded; otherwise the assignment would be
    // reported as an attribute error.
    dest[0] = KY_OBJ_NULL;
}

static const ky_rom_map_elem_t rotaryio_incrementalencoder_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
};
static KY_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals, rotaryio_incrementalencoder_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, KY_QSTR_IncrementalEncoder, KY_TYPE_FLAG_NONE,
    KY_SLOT(make_new, rotaryio_incrementalencoder_make_new), KY_SLOT(attr, rotaryio_incrementalencoder_attr),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&rotaryio_incrementalencoder_locals)));
