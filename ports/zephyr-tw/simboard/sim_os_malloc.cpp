// The simulated RTOS's own allocator (os_malloc/os_free/os_realloc), never
// the host's malloc: a TLSF allocator over a static arena of its own, or,
// when a test asks for it, over the free-RAM region (as when the OS's malloc
// arena takes the rest of RAM). Plus the memory test hooks of sim_memory.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/tlsf/tlsf.h"
#include "os/kernel.h"
#include "os/ram.h"
#include "simboard/sim_memory.h"
#include "supervisor/port_heap.h"

namespace {

// Serves allocations from one TLSF heap, set up on first use or afresh by sim_memory_reset. Each
// allocating call may first ask fault_due whether the plan in os_faults makes it fail. The heap,
// its plan and the arena choice are changed with interrupts locked.
struct fault_plan {
    int pass;
    int failures;
};

alignas(16) uint8_t os_arena[SIM_OS_ARENA_SIZE];
tlsf_t os_heap;
bool use_ram_next;
size_t live_blocks;
fault_plan os_faults = {-1, 0};

// With pass 2 and failures 1, two calls go through, the third fails and sets pass to -1, and later
// calls go through again. A negative failures is never counted down, so the failing goes on until
// the plan is replaced.
bool fault_due(fault_plan *plan) {
    if (plan->pass < 0) {
        return false;
    }
    if (plan->pass > 0) {
        plan->pass--;
        return false;
    }
    if (plan->failures > 0 && --plan->failures == 0) {
        plan->pass = -1;
    }
    return true;
}

// Call with interrupts locked.
void arena_setup(void) {
    if (use_ram_next) {
        uint8_t *start;
        uint8_t *end;
        os_ram_region(&start, &end);
        os_heap = tlsf_create_with_pool(start, (size_t)(end - start), (size_t)(end - start));
    } else {
        os_heap = tlsf_create_with_pool(os_arena, sizeof(os_arena), sizeof(os_arena));
    }
    // The new heap knows nothing of earlier blocks, so the count starts over with it.
    live_blocks = 0;
    if (os_heap == nullptr) {
        fprintf(stderr, "sim: cannot set up the OS allocator's arena\n");
        abort();
    }
}

inline void ensure_arena(void) {
    if (os_heap == nullptr) {
        arena_setup();
    }
}

[[noreturn]] void foreign_pointer(const char *what, const void *ptr) {
    fprintf(stderr, "sim: %s(%p): not a block of the OS allocator\n", what, ptr);
    abort();
}

}  // namespace

void *os_malloc(size_t size) {
    unsigned int key = irq_lock();
    ensure_arena();
    void *ptr = nullptr;
    if (!fault_due(&os_faults)) {
        ptr = tlsf_malloc(os_heap, size);
        if (ptr != nullptr) {
            live_blocks++;
        }
    }
    irq_unlock(key);
    return ptr;
}

void os_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    unsigned int key = irq_lock();
    ensure_arena();
    // A pointer from elsewhere, such as a port heap block, ends the process here instead of
    // corrupting the heap.
    if (!tlsf_owns(os_heap, ptr)) {
        foreign_pointer("os_free", ptr);
    }
    tlsf_free(os_heap, ptr);
    live_blocks--;
    irq_unlock(key);
}

void *os_realloc(void *ptr, size_t size) {
    if (ptr == nullptr) {
        return os_malloc(size);
    }
    if (size == 0) {
        os_free(ptr);
        return nullptr;
    }
    unsigned int key = irq_lock();
    ensure_arena();
    if (!tlsf_owns(os_heap, ptr)) {
        foreign_pointer("os_realloc", ptr);
    }
    void *moved = nullptr;
    // A size that fits the present block skips the plan and uses up none of its attempts. When a
    // fault is due, the old block stays valid and null is returned. live_blocks is unchanged in
    // either case, as one block remains one block.
    if (size <= tlsf_block_size(ptr) || !fault_due(&os_faults)) {
        moved = tlsf_realloc(os_heap, ptr, size);
    }
    irq_unlock(key);
    return moved;
}

void sim_port_heap_fail_after(int pass, int failures) { port_heap_fail_tlsf_after(pass, failures); }

void sim_port_alloc_fail_after(int pass, int failures) { port_heap_fail_after(pass, failures); }

void sim_os_malloc_fail_after(int pass, int failures) {
    unsigned int key = irq_lock();
    os_faults = fault_plan{pass, failures == 0 ? 1 : failures};
    irq_unlock(key);
}

void sim_os_malloc_arena_in_ram(bool in_ram) {
    unsigned int key = irq_lock();
    // Takes effect at the next arena_setup; the present heap stays where it is.
    use_ram_next = in_ram;
    irq_unlock(key);
}

void sim_memory_reset(void) {
    unsigned int key = irq_lock();
    // The plan is cleared and the arena placed before the port heap restarts, because
    // port_heap_init calls os_malloc to find out where this arena lies.
    os_faults = fault_plan{-1, 0};
    arena_setup();
    irq_unlock(key);
    port_heap_reset_for_test();
}

size_t sim_os_malloc_live_blocks(void) { return live_blocks; }

bool sim_os_malloc_owns(const void *ptr) {
    unsigned int key = irq_lock();
    ensure_arena();
    bool owns = tlsf_owns(os_heap, ptr);
    irq_unlock(key);
    return owns;
}

int sim_os_malloc_check(const char **first_fault) {
    unsigned int key = irq_lock();
    ensure_arena();
    int faults = tlsf_check(os_heap, first_fault);
    irq_unlock(key);
    return faults;
}
