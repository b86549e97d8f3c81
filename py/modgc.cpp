// The gc module: control of the garbage collector and its statistics.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/runtime.h"

// gc.collect(): a full collection now.
static ky_obj_t gc_collect_fun(void) {
    gc_collect();
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

// gc.disable(): allocations no longer start collections by themselves.
static ky_obj_t gc_disable_fun(void) {
    gc_set_auto_collect_enabled(false);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

// gc.enable(): collect automatically when the heap runs short.
static ky_obj_t gc_enable_fun(void) {
    gc_set_auto_collect_enabled(true);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

static ky_obj_t gc_isenabled_fun(void) {
    return ky_obj_new_bool(gc_auto_collect_is_enabled());
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

// gc.mem_free(): free bytes, counting what the heap can still grow into.
static ky_obj_t gc_mem_free_fun(void) {
    return ky_obj_new_int_from_uint(gc_mem_free_value());
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

// gc.mem_alloc(): bytes in use.
static ky_obj_t gc_mem_alloc_fun(void) {
    return ky_obj_new_int_from_uint(gc_mem_alloc_value());
}
static KY_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

static const ky_rom_map_elem_t gc_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_gc)},
    {KY_ROM_QSTR(KY_QSTR_collect), KY_ROM_PTR(&gc_collect_obj)},
    {KY_ROM_QSTR(KY_QSTR_disable), KY_ROM_PTR(&gc_disable_obj)},
    {KY_ROM_QSTR(KY_QSTR_enable), KY_ROM_PTR(&gc_enable_obj)},
    {KY_ROM_QSTR(KY_QSTR_isenabled), KY_ROM_PTR(&gc_isenabled_obj)},
    {KY_ROM_QSTR(KY_QSTR_mem_free), KY_ROM_PTR(&gc_mem_free_obj)},
    {KY_ROM_QSTR(KY_QSTR_mem_alloc), KY_ROM_PTR(&gc_mem_alloc_obj)},
};
static KY_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

constinit const ky_obj_module_t ky_module_gc = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&gc_module_globals)};
