// The interpreter state record: memory, thread and virtual-machine parts.
// The collector scans one contiguous run of it as roots, from dict_locals in
// the thread part to vfs_mount_table in the virtual-machine part, so the
// order of the fields below is part of the design.
#pragma once

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"

struct ky_vfs_mount_t;

struct ky_state_mem_t {
    ky_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[KY_GC_MARK_STACK_SIZE];
    ky_state_mem_area_t *gc_area_stack[KY_GC_MARK_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    ky_state_mem_area_t *gc_last_free_area;
};

struct ky_state_thread_t {
    // Not scanned.
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Scanned: the root run starts here.
    ky_obj_dict_t *dict_locals;
    ky_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile ky_obj_t ky_pending_exception;
    ky_obj_t stop_iteration_arg;
    ky_obj_t warnings_action;
};

struct ky_state_vm_t {
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    ky_obj_traceback_t ky_emergency_traceback_obj;
    ky_obj_exception_t ky_emergency_exception_obj;
    ky_obj_exception_t ky_kbd_exception;
    ky_obj_exception_t ky_reload_exception;
    ky_obj_dict_t ky_loaded_modules_dict;
    ky_obj_dict_t dict_main;
    ky_obj_dict_t *ky_module_builtins_override_dict;
    const char *cwd_path;
    const char *readline_hist[KY_READLINE_HIST_SIZE];
    ky_obj_list_t ky_sys_argv_obj;
    ky_obj_t sys_mutable_path;
    ky_vfs_mount_t *vfs_cur;
    // The root run ends here.
    ky_vfs_mount_t *vfs_mount_table;
    // Also scanned, as the three words that follow vfs_mount_table.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
};

struct ky_state_ctx_t {
    ky_state_mem_t mem;
    ky_state_thread_t thread;
    ky_state_vm_t vm;
};

extern ky_state_ctx_t ky_state_ctx;

#define KY_STATE_MEM(x) (ky_state_ctx.mem.x)
#define KY_STATE_THREAD(x) (ky_state_ctx.thread.x)
#define KY_STATE_VM(x) (ky_state_ctx.vm.x)

// The root run: 55 words from dict_locals to vfs_mount_table inclusive.
#define KY_STATE_ROOT_FIRST (&ky_state_ctx.thread.dict_locals)
#define KY_STATE_ROOT_WORDS \
    ((offsetof(ky_state_ctx_t, vm.vfs_mount_table) + sizeof(void *) - offsetof(ky_state_ctx_t, thread.dict_locals)) / sizeof(void *))
static_assert(offsetof(ky_state_ctx_t, vm) == offsetof(ky_state_ctx_t, thread.warnings_action) + sizeof(ky_obj_t),
              "the thread part's roots must run straight into the virtual-machine part");
static_assert(KY_STATE_ROOT_WORDS == 55, "the collector's root run is 55 words");
static_assert(offsetof(ky_state_ctx_t, vm.qstr_last_used) == offsetof(ky_state_ctx_t, vm.vfs_mount_table) + 3 * sizeof(void *));
