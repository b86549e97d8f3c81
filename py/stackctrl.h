// The two stack limits: the machine-stack depth check and the interpreter
// stack ("pystack"), a bump allocator for activation records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

void ky_stack_ctrl_init(void);
void ky_stack_set_top(void *top);
void ky_stack_set_limit(size_t limit);
size_t ky_stack_usage(void);
void ky_cstack_check(void);

void ky_pystack_init(void *start, void *end);
void *ky_pystack_alloc(size_t n_bytes);
void ky_pystack_free(void *ptr);
void ky_pystack_free_all(void);
// Makes the allocation of n_bytes at ptr the most recent one again, after a
// non-local exit put the top of the stack back below it while it is still
// in use.
void ky_pystack_keep(void *ptr, size_t n_bytes);
size_t ky_pystack_usage(void);
size_t ky_pystack_limit(void);
