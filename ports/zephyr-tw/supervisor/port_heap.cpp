// The port heap: a TLSF allocator over the RAM that static data leaves free,
// with the OS allocator as the fall-back when TLSF cannot serve a request
// (or when the OS allocator's own arena occupies that RAM).
//
// Several threads allocate (the mass-storage thread allocates the flash
// cache), so every TLSF call runs with interrupts locked. The OS allocator
// does its own locking and is called outside the lock.
#include "supervisor/port_heap.h"

#include <stdint.h>
#include <string.h>

#include "lib/tlsf/tlsf.h"
#include "os/kernel.h"
#include "os/ram.h"

#define PORT_HEAP_MAX_POOL_SIZE (0x42000)
// Regions smaller than this are not worth a pool.
#define PORT_HEAP_MIN_REGION_SIZE (1024)
// What the largest free size reports when every allocation goes to the OS
// allocator, whose free space is not known.
#define PORT_HEAP_NO_POOL_LARGEST_FREE (65536)
// A further pool leaves this many bytes at the start of its region.
#define PORT_HEAP_EXTRA_POOL_SKIP (4)
#define PORT_HEAP_RAM_REGIONS (1)

namespace {

struct ram_bound {
    uint8_t *start;
    uint8_t *end;
};

struct fault_plan {
    int pass;      // attempts still let through; negative: no plan
    int failures;  // failures still to come; negative: without end
};

tlsf_t heap;
tlsf_pool_t pools[PORT_HEAP_RAM_REGIONS];
uint8_t valid_pool_count;
size_t tlsf_heap_used;
// The OS allocator's arena, when it lies in one of the RAM regions.
uint8_t *zephyr_malloc_bottom;
uint8_t *zephyr_malloc_top;
ram_bound ram_bounds[PORT_HEAP_RAM_REGIONS];

fault_plan tlsf_faults = {-1, 0};
fault_plan port_faults = {-1, 0};

// True when the plan says this attempt fails. Call with interrupts locked.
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

inline bool in_range(const void *p, const uint8_t *start, const uint8_t *end) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return a >= reinterpret_cast<uintptr_t>(start) && a < reinterpret_cast<uintptr_t>(end);
}

// Call with interrupts locked.
inline bool tlsf_has(const void *ptr) {
    return valid_pool_count > 0 && tlsf_owns(heap, ptr);
}

}  // namespace

void port_heap_init(void) {
    // Where does the OS allocator's arena lie?
    void *probe = os_malloc(32);
    os_free(probe);

    uint8_t *start = nullptr;
    uint8_t *end = nullptr;
    os_ram_region(&start, &end);
    ram_bounds[0] = ram_bound{start, end};

    for (size_t i = 0; i < PORT_HEAP_RAM_REGIONS; i++) {
        ram_bound region = ram_bounds[i];
        size_t size = (size_t)(region.end - region.start);
        if (region.start == nullptr || size < PORT_HEAP_MIN_REGION_SIZE) {
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        if (probe != nullptr && in_range(probe, region.start, region.end)) {
            zephyr_malloc_bottom = region.start;
            zephyr_malloc_top = region.end;
            printk("Skipping region because Zephyr malloc is within bounds\n");
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", (void *)region.start, (void *)region.end, (int)size);
        unsigned int key = irq_lock();
        tlsf_pool_t pool = nullptr;
        if (valid_pool_count == 0) {
            heap = tlsf_create_with_pool(region.start, size, PORT_HEAP_MAX_POOL_SIZE);
            pool = tlsf_get_pool(heap, 0);
        } else {
            pool = tlsf_add_pool(heap, region.start + PORT_HEAP_EXTRA_POOL_SKIP, size - PORT_HEAP_EXTRA_POOL_SKIP);
        }
        if (pool != nullptr) {
            pools[valid_pool_count] = pool;
            valid_pool_count++;
        }
        irq_unlock(key);
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;  // all of this board's RAM can be reached by DMA
    void *ptr = nullptr;
    unsigned int key = irq_lock();
    if (fault_due(&port_faults)) {
        irq_unlock(key);
        return nullptr;
    }
    if (valid_pool_count > 0 && !fault_due(&tlsf_faults)) {
        ptr = tlsf_malloc(heap, size);
        if (ptr != nullptr) {
            tlsf_heap_used += tlsf_block_size(ptr);
        }
    }
    irq_unlock(key);
    if (ptr == nullptr) {
        ptr = os_malloc(size);
    }
    return ptr;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    unsigned int key = irq_lock();
    if (tlsf_has(ptr)) {
        tlsf_heap_used -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
        irq_unlock(key);
        return;
    }
    irq_unlock(key);
    // Blocks in the OS allocator's arena and every fall-back block.
    os_free(ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    unsigned int key = irq_lock();
    if (fault_due(&port_faults)) {
        irq_unlock(key);
        return nullptr;
    }
    if (!tlsf_has(ptr)) {
        irq_unlock(key);
        return os_realloc(ptr, size);
    }
    size_t old_size = tlsf_block_size(ptr);
    void *moved = nullptr;
    if (!fault_due(&tlsf_faults)) {
        moved = tlsf_realloc(heap, ptr, size);
    }
    if (moved != nullptr) {
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(moved);
        irq_unlock(key);
        return moved;
    }
    irq_unlock(key);
    // TLSF cannot hold the new size: move the block to the OS allocator.
    moved = os_malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, old_size < size ? old_size : size);
    key = irq_lock();
    tlsf_heap_used -= old_size;
    tlsf_free(heap, ptr);
    irq_unlock(key);
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    unsigned int key = irq_lock();
    size_t largest = PORT_HEAP_NO_POOL_LARGEST_FREE;
    if (valid_pool_count > 0) {
        largest = tlsf_fit_size(heap, tlsf_largest_free_block(heap));
    }
    irq_unlock(key);
    return largest;
}

bool port_heap_owns(const void *ptr) {
    unsigned int key = irq_lock();
    bool owns = tlsf_has(ptr);
    irq_unlock(key);
    return owns;
}

size_t port_heap_tlsf_used(void) { return tlsf_heap_used; }

void port_heap_fail_tlsf_after(int pass, int failures) {
    unsigned int key = irq_lock();
    tlsf_faults = fault_plan{pass, failures == 0 ? 1 : failures};
    irq_unlock(key);
}

void port_heap_fail_after(int pass, int failures) {
    unsigned int key = irq_lock();
    port_faults = fault_plan{pass, failures == 0 ? 1 : failures};
    irq_unlock(key);
}

void port_heap_reset_for_test(void) {
    unsigned int key = irq_lock();
    heap = nullptr;
    for (tlsf_pool_t &pool : pools) {
        pool = nullptr;
    }
    valid_pool_count = 0;
    tlsf_heap_used = 0;
    zephyr_malloc_bottom = nullptr;
    zephyr_malloc_top = nullptr;
    tlsf_faults = fault_plan{-1, 0};
    port_faults = fault_plan{-1, 0};
    irq_unlock(key);
    port_heap_init();
}

tlsf_control *port_heap_tlsf(void) { return valid_pool_count > 0 ? heap : nullptr; }
