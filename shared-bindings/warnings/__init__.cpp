// The warnings module: warn() prints, raises or drops a warning according to
// the one filter action simplefilter() sets (kept in the interpreter state,
// so every instance starts with the default).
#include <string.h>

#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/kystate.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Issues warnings under a single filter action held as a small integer in the interpreter state.
// simplefilter() turns a name into one of these numbers and stores it; warn() reads it back on
// each call and then drops the warning, raises it or prints it. There is no record of earlier
// warnings, so the default and "always" both print every time.
enum : ky_int_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
};

static ky_int_t warnings_action() {
    // Anything but a small integer in the state means that no filter has been set, so the default
    // applies.
    ky_obj_t action = KY_STATE_THREAD(warnings_action);
    return ky_obj_is_small_int(action) ? ky_obj_small_int_value(action) : WARNINGS_DEFAULT;
}

static ky_obj_t warnings_warn(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_message, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_rom_obj = KY_OBJ_NULL}},
        {KY_QSTR_category, KY_ARG_OBJ, {.u_rom_obj = KY_ROM_PTR(&ky_type_Warning)}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);
    ky_obj_t category = vals[ARG_category].u_obj;
    // The first test makes sure that category is a class at all, since the subclass test and the
    // cast below need one. Both run before the filter is looked at, so a wrong category raises
    // even under "ignore".
    if (!ky_obj_is_type(category, &ky_type_type) ||
        !ky_obj_is_subclass(category, ky_obj_from_ptr(&ky_type_Warning))) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be a subclass of %q"), (qstr)KY_QSTR_category,
                                (qstr)KY_QSTR_Warning);
    }
    const ky_obj_type_t *type = ky_obj_to_ptr<const ky_obj_type_t>(category);
    switch (warnings_action()) {
        case WARNINGS_IGNORE:
            return ky_const_none;
        case WARNINGS_ERROR:
            // Creates the exception by calling the category with the message, so a subclass
            // defined by the program runs its own constructor.
            nlr_raise(ky_call_function_1(category, vals[ARG_message].u_obj));
        // Takes in both the default and "always". The output has the form "Warning: message", with
        // the message printed as str() would show it.
        default:
            ky_printf(&ky_sys_stdout_print, "%q: ", (qstr)type->name);
            ky_obj_print_helper(&ky_sys_stdout_print, vals[ARG_message].u_obj, PRINT_STR);
            ky_print_str(&ky_sys_stdout_print, "\n");
            return ky_const_none;
    }
}
static KY_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

static ky_obj_t warnings_simplefilter(ky_obj_t action_in) {
    // Paired by index with actions below, so an entry added to one needs its partner in the other.
    static const char *const names[] = {"error", "ignore", "always"};
    static constexpr ky_int_t actions[] = {WARNINGS_ERROR, WARNINGS_IGNORE, WARNINGS_ALWAYS};
    if (ky_obj_is_str(action_in)) {
        size_t len;
        const char *s = ky_obj_str_get_data(action_in, &len);
        for (size_t i = 0; i < KY_ARRAY_SIZE(names); ++i) {
            // The lengths are compared first, so memcmp stays within both strings and a mere
            // prefix such as "err" does not match.
            if (strlen(names[i]) == len && memcmp(names[i], s, len) == 0) {
                KY_STATE_THREAD(warnings_action) = ky_obj_new_small_int(actions[i]);
                return ky_const_none;
            }
        }
    }
    // Reached for an unknown name and for a value that isn't a string; the filter set before stays
    // in force.
    nlr_raise(ky_obj_new_exception(&ky_type_ValueError));
}
static KY_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const ky_rom_map_elem_t warnings_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_warnings)},
    {KY_ROM_QSTR(KY_QSTR_simplefilter), KY_ROM_PTR(&warnings_simplefilter_obj)},
    {KY_ROM_QSTR(KY_QSTR_warn), KY_ROM_PTR(&warnings_warn_obj)},
};
static KY_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

constinit const ky_obj_module_t ky_module_warnings = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&warnings_module_globals)};
