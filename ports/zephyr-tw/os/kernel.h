// The operating-system services the port layer uses: time, timers, events,
// semaphores, mutexes, message queues, the interrupt and scheduler locks,
// reboot and the OS log. On the board these are the RTOS's own calls; on the
// simulated board ports/zephyr-tw/simboard implements them.
//
// Kernel objects are plain records the caller owns (usually static). Their
// fields are private to the kernel.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// OS ticks: 10,000 per second.
#define KY_OS_TICKS_PER_SEC (10000)

struct k_timeout_t {
    int64_t ticks;  // relative ticks, or an absolute tick count when absolute is set
    bool absolute;
};
#define K_NO_WAIT (k_timeout_t{0, false})
#define K_FOREVER (k_timeout_t{-1, false})
#define K_TICKS(t) (k_timeout_t{(int64_t)(t), false})
#define K_MSEC(ms) (k_timeout_t{(int64_t)(ms) * (KY_OS_TICKS_PER_SEC / 1000), false})
#define K_TIMEOUT_ABS_TICKS(t) (k_timeout_t{(int64_t)(t), true})

// Error numbers of the target (they differ from the Linux host's).
#define KY_OS_EPERM (1)
#define KY_OS_EAGAIN (11)
#define KY_OS_EBUSY (16)
#define KY_OS_EINVAL (22)
#define KY_OS_ENOMSG (35)
#define KY_OS_ENOTSUP (134)
#define KY_OS_ETIMEDOUT (116)

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);  // milliseconds

// Timers: the expiry function runs in interrupt context.
struct k_timer;
typedef void (*k_timer_expiry_t)(k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry;
    k_timer_expiry_t stop_fn;
    int64_t next;    // absolute tick of the next expiry, -1 when stopped
    int64_t period;  // ticks, 0 for one-shot
    k_timer *link;   // kernel's list of running timers
    void *user_data;
};
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry, k_timer_expiry_t stop_fn);
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(k_timer *timer);

// Event bit sets.
struct k_event {
    uint32_t events;
};
void k_event_init(k_event *event);
void k_event_post(k_event *event, uint32_t events);
void k_event_clear(k_event *event, uint32_t events);
// Waits until any of `events` is set or the timeout passes; with `reset`
// all of the object's events are cleared before waiting. Returns the matching
// bits (which stay set), 0 on time-out.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// Counting semaphores.
struct k_sem {
    uint32_t count;
    uint32_t limit;
};
void k_sem_init(k_sem *sem, uint32_t initial, uint32_t limit);
void k_sem_give(k_sem *sem);
int k_sem_take(k_sem *sem, k_timeout_t timeout);  // 0, or -EBUSY / -EAGAIN
void k_sem_reset(k_sem *sem);
uint32_t k_sem_count_get(k_sem *sem);

// Mutexes: a blocking lock may be taken again by its owner (it counts).
// Every lock call is owner-recursive, K_NO_WAIT included: a "try" from the
// owner succeeds and must be matched by an unlock. Code that needs a try-lock
// that fails while held by anyone (bus locks) must keep its own flag.
// k_mutex_lock: -EBUSY when not free and K_NO_WAIT, -EAGAIN on time-out.
// k_mutex_unlock: -EINVAL when not locked, -EPERM when held by another thread;
// the lock is released when the count reaches 0.
struct k_mutex {
    void *owner;
    uint32_t lock_count;
};
void k_mutex_init(k_mutex *mutex);
int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout);  // 0, or -EBUSY / -EAGAIN
int k_mutex_unlock(k_mutex *mutex);

// Message queues of fixed-size messages over a caller-supplied buffer.
struct k_msgq {
    uint8_t *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;
    uint32_t used;
};
void k_msgq_init(k_msgq *q, uint8_t *buffer, size_t msg_size, uint32_t max_msgs);
int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout);  // 0, or -ENOMSG / -EAGAIN
int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout);        // 0, or -ENOMSG / -EAGAIN
uint32_t k_msgq_num_used_get(k_msgq *q);
void k_msgq_purge(k_msgq *q);

// Interrupt and scheduler locks. While either is held nothing else runs.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
void k_sched_lock(void);
void k_sched_unlock(void);
bool k_is_in_isr(void);

// Threads.
typedef void *k_tid_t;
k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
// The running thread's stack: its lowest address, its size, and the part at
// the top that the OS keeps for itself.
void k_thread_stack_bounds(char **start, size_t *size, size_t *reserved);
void k_yield(void);
void k_sleep(k_timeout_t timeout);

// The OS allocator (separate from the port heap).
void *os_malloc(size_t size);
void os_free(void *ptr);
void *os_realloc(void *ptr, size_t size);

// The OS log: never reaches the Python console.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Warm reboot: RAM is lost, flash and the host's side stay.
[[noreturn]] void sys_reboot(int type);
// The OS's fatal stop: prints "abort()" to the log and halts.
[[noreturn]] void os_abort(void);
// Called by the OS when the CPU faults (a bad memory access or instruction)
// or the kernel meets an error it cannot go on from; the port provides it.
#define K_ERR_CPU_EXCEPTION (0)
#define K_ERR_KERNEL_PANIC (4)
[[noreturn]] void k_sys_fatal_error_handler(unsigned int reason, const void *esf);
// The OS idle routine, in a loop for ever.
[[noreturn]] void os_idle_forever(void);
