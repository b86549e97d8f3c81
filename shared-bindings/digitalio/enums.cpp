// digitalio.Direction, digitalio.DriveMode and digitalio.Pull.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/Direction.h"
#include "shared-bindings/digitalio/DriveMode.h"
#include "shared-bindings/digitalio/Pull.h"

constinit const enum_value_obj_t digitalio_direction_input_obj =
    ENUM_VALUE(digitalio_direction_type, KY_QSTR_digitalio, KY_QSTR_INPUT, DIRECTION_INPUT);
constinit const enum_value_obj_t digitalio_direction_output_obj =
    ENUM_VALUE(digitalio_direction_type, KY_QSTR_digitalio, KY_QSTR_OUTPUT, DIRECTION_OUTPUT);

static const ky_rom_map_elem_t direction_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_INPUT), KY_ROM_PTR(&digitalio_direction_input_obj)},
    {KY_ROM_QSTR(KY_QSTR_OUTPUT), KY_ROM_PTR(&digitalio_direction_output_obj)},
};
static KY_DEFINE_CONST_DICT(direction_locals, direction_locals_table);
KY_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, KY_QSTR_Direction, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, enum_value_print), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&direction_locals)));

constinit const enum_value_obj_t digitalio_drive_mode_push_pull_obj =
    ENUM_VALUE(digitalio_drive_mode_type, KY_QSTR_digitalio, KY_QSTR_PUSH_PULL, DRIVE_MODE_PUSH_PULL);
constinit const enum_value_obj_t digitalio_drive_mode_open_drain_obj =
    ENUM_VALUE(digitalio_drive_mode_type, KY_QSTR_digitalio, KY_QSTR_OPEN_DRAIN, DRIVE_MODE_OPEN_DRAIN);

static const ky_rom_map_elem_t drive_mode_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_PUSH_PULL), KY_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {KY_ROM_QSTR(KY_QSTR_OPEN_DRAIN), KY_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
static KY_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);
KY_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, KY_QSTR_DriveMode, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, enum_value_print), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&drive_mode_locals)));

constinit const enum_value_obj_t digitalio_pull_up_obj = ENUM_VALUE(digitalio_pull_type, KY_QSTR_digitalio, KY_QSTR_UP, PULL_UP);
constinit const enum_value_obj_t digitalio_pull_down_obj =
    ENUM_VALUE(digitalio_pull_type, KY_QSTR_digitalio, KY_QSTR_DOWN, PULL_DOWN);

static const ky_rom_map_elem_t pull_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_UP), KY_ROM_PTR(&digitalio_pull_up_obj)},
    {KY_ROM_QSTR(KY_QSTR_DOWN), KY_ROM_PTR(&digitalio_pull_down_obj)},
};
static KY_DEFINE_CONST_DICT(pull_locals, pull_locals_table);
KY_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, KY_QSTR_Pull, KY_TYPE_FLAG_NONE, KY_SLOT(print, enum_value_print),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&pull_locals)));

digitalio_pull_t validate_pull(ky_obj_t obj, qstr arg_name) {
    if (obj == ky_obj_from_ptr(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == ky_obj_from_ptr(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    ky_arg_validate_type_or_none(obj, &digitalio_pull_type, arg_name);
    return PULL_NONE;
}

ky_obj_t digitalio_pull_to_obj(digitalio_pull_t pull) {
    switch (pull) {
        case PULL_UP: return ky_obj_from_ptr(&digitalio_pull_up_obj);
        case PULL_DOWN: return ky_obj_from_ptr(&digitalio_pull_down_obj);
        default: return ky_const_none;
    }
}
