// The simulated board's memory: the free-RAM region (os/ram.h), the OS
// allocator (os_malloc/os_free/os_realloc of os/kernel.h) and the test hooks
// that put both, and the port heap above them, under pressure.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Size of the free-RAM region os_ram_region() gives (as on the board).
#define SIM_RAM_REGION_SIZE (217720)
// Makes os_ram_region() report only the first `size` bytes (at most
// SIM_RAM_REGION_SIZE), as if static data had taken the rest; for tests of
// the port heap's start-up. Seen by the next port heap initialisation.
void sim_ram_set_region_size(size_t size);

// Size of the OS allocator's own arena (when it is not the RAM region).
#define SIM_OS_ARENA_SIZE (32 * 1024)

// Fault plans (the same rule for each): after `pass` more attempts go
// through, the next `failures` attempts fail (negative: every attempt until
// cleared; 0 counts as 1); a negative `pass` clears the plan.
//
// The port heap's TLSF attempts (port_malloc/port_realloc then fall back to
// the OS allocator).
void sim_port_heap_fail_after(int pass, int failures = -1);
// Whole port_malloc/port_realloc calls (they return NULL).
void sim_port_alloc_fail_after(int pass, int failures = -1);
// os_malloc and growing os_realloc calls (they return NULL).
void sim_os_malloc_fail_after(int pass, int failures = -1);

// Where the OS allocator's arena lies from the next sim_memory_reset() on:
// false (the default) a separate static arena of SIM_OS_ARENA_SIZE bytes;
// true the free-RAM region itself, as when the OS's malloc takes the rest of
// RAM. Then the port heap's probe finds the OS allocator inside the region,
// skips it and sends every port allocation to the OS allocator.
void sim_os_malloc_arena_in_ram(bool in_ram);

// A fresh start for a test: a new, empty OS arena (placed as chosen above),
// every fault plan cleared, and the port heap re-initialised
// (port_heap_reset_for_test). Every earlier allocation becomes invalid.
void sim_memory_reset(void);

// The OS allocator's state, for leak and ownership checks.
size_t sim_os_malloc_live_blocks(void);
bool sim_os_malloc_owns(const void *ptr);
// tlsf_check() of the OS allocator's arena (0 when sound).
int sim_os_malloc_check(const char **first_fault);
