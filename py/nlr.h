// Non-local exits: the way exceptions travel from a raise to the nearest
// handler.
//
// nlr_push saves the callee-saved registers and the stack pointer; nlr_jump
// restores them, so the nlr_push call returns a second time with 1. The frames
// in between are abandoned without running any destructor. Therefore:
//
//   Every frame that a non-local exit may cross must hold only trivially
//   destructible objects. No RAII owners, no std::string, no lock guards in
//   code that can raise or that calls code that can raise. Clean-up that must
//   happen when an exception passes goes into a jump callback
//   (nlr_push_jump_callback) or an explicit nlr_push handler.
#pragma once

#include <setjmp.h>

#include "py/kyconfig.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    // The saved machine state. On the Cortex-M0+ these are lr, r4-r11 and sp;
    // on the simulated board the C library's jmp_buf holds the same kind of
    // state for i386 (ebx, esi, edi, ebp, esp, return address).
    jmp_buf jmpbuf;
    uint8_t *pystack;
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *node);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// nlr_push must be a macro: setjmp may only be called from the frame that
// later returns through it.
void nlr_push_tail(nlr_buf_t *top);
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->jmpbuf))
void nlr_pop(void);
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

#define nlr_raise(val) (nlr_jump((void *)(val)))
