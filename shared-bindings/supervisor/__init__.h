// The supervisor module: how programs observe and steer the supervisor.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"
#include "supervisor/shared/run_reason.h"

extern const ky_obj_module_t supervisor_module;

// supervisor.runtime and its type.
extern const ky_obj_type_t supervisor_runtime_type;
extern const ky_obj_base_t supervisor_runtime_obj;

// supervisor.RunReason: one constant object per run reason.
struct supervisor_run_reason_obj_t {
    ky_obj_base_t base;
    qstr name;
    supervisor_run_reason_t value;
};
extern const ky_obj_type_t supervisor_run_reason_type;
ky_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t reason);

// supervisor.status_bar and its type.
extern const ky_obj_type_t supervisor_status_bar_type;
extern const ky_obj_base_t supervisor_status_bar_py_obj;

// The portable work behind the module's functions.
void shared_module_supervisor_set_next_code_file(ky_obj_t filename, ky_obj_t working_directory, uint8_t options);
ky_obj_t shared_module_supervisor_get_previous_traceback(void);
uint32_t shared_module_supervisor_ticks_ms(void);
// Restarts the display terminal for a display of the given size (nothing
// on a build without one).
void supervisor_reset_terminal(uint16_t width_px, uint16_t height_px);
