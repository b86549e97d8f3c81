// The simulated board's kernel: one simulated CPU shared by POSIX threads.
//
// The CPU token is logical: `g_owner` names the firmware thread that may run
// firmware code, and only it touches kernel objects, so they need no locks of
// their own. `g_m` is a short host lock around the scheduler's bookkeeping
// (who owns the CPU, who waits for it, who is blocked); nobody holds it while
// running firmware code, so device threads can always raise interrupts.
//
// A blocking call records a wake-up condition and a deadline, gives the CPU to
// the best waiting thread and sleeps on its own condition variable. Whoever
// changes kernel state (holding the CPU) re-evaluates the blocked threads'
// conditions (`kick`) and marks them ready; a ready thread then waits for the
// CPU, re-checks its condition and either returns or blocks again.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "simboard/sim_kernel.h"

uint32_t sim_attention = 0;

namespace {

enum WakeReason { WAKE_NONE, WAKE_SIGNAL, WAKE_TIMEOUT };

typedef bool (*wait_pred_t)(void *arg);

struct SimThread {
    pthread_t host;
    int prio = 0;
    void (*fn)(void *) = nullptr;
    void *arg = nullptr;
    char *stack = nullptr;
    size_t stack_size = 0;
    size_t stack_reserved = 0;
    bool owns_stack = false;
    // Guarded by the CPU token.
    bool irq_masked = false;
    int sched_lock = 0;
    bool finished = false;
    // Guarded by g_m.
    pthread_cond_t cv;
    bool want = false;
    uint64_t want_seq = 0;
    bool blocked = false;
    WakeReason wake = WAKE_NONE;
    wait_pred_t pred = nullptr;
    void *pred_arg = nullptr;
    int64_t deadline = -1;
};

pthread_mutex_t g_m = PTHREAD_MUTEX_INITIALIZER;
std::atomic<SimThread *> g_owner{nullptr};
std::vector<SimThread *> g_threads;  // every firmware thread; under g_m
uint64_t g_want_counter = 0;
std::atomic<int> g_nblocked{0};

thread_local SimThread *t_self = nullptr;
thread_local bool t_in_isr = false;

struct IrqSlot {
    sim_irq_handler_t fn;
    void *arg;
};
IrqSlot g_irq[SIM_IRQ_COUNT];

pthread_once_t g_start_once = PTHREAD_ONCE_INIT;

// Clock: realtime uptime = host ticks since start + g_offset; manual uptime is
// g_manual_now.
int64_t g_boot_ns = 0;
std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manual_now{0};
std::atomic<int64_t> g_offset{0};

constexpr int64_t NS_PER_TICK = 1000000000 / KY_OS_TICKS_PER_SEC;

// Running timers (guarded by the CPU token) and the timer thread's view of
// the earliest expiry (guarded by g_tm).
k_timer *g_timers = nullptr;
pthread_mutex_t g_tm = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_tcv;
int64_t g_timer_deadline = -1;
uint64_t g_timer_gen = 0;

[[noreturn]] void kernel_fatal(const char *what) {
    fprintf(stderr, "tarnwick-sim: kernel: %s\n", what);
    sim_exit(SIM_EXIT_ABORT);
}

int64_t host_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t host_ticks() { return (host_ns() - g_boot_ns) / NS_PER_TICK; }

int64_t now_ticks() { return g_manual.load() ? g_manual_now.load() : host_ticks() + g_offset.load(); }

timespec ticks_to_host(int64_t ticks) {
    int64_t ns = g_boot_ns + (ticks - g_offset.load()) * NS_PER_TICK;
    timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000);
    ts.tv_nsec = (long)(ns % 1000000000);
    return ts;
}

void init_cond(pthread_cond_t *cv) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cv, &attr);
    pthread_condattr_destroy(&attr);
}

// ---- The CPU token (all under g_m) ----

SimThread *best_wanter_locked() {
    SimThread *best = nullptr;
    for (SimThread *t : g_threads) {
        if (t->want && (!best || t->prio < best->prio || (t->prio == best->prio && t->want_seq < best->want_seq))) {
            best = t;
        }
    }
    return best;
}

// The preempt bit is set only while a waiting thread outranks the owner, so a
// running thread's switch points stay on the fast path otherwise.
void update_preempt_locked() {
    SimThread *owner = g_owner.load(std::memory_order_relaxed);
    SimThread *w = best_wanter_locked();
    if (owner && w && w->prio < owner->prio) {
        __atomic_fetch_or(&sim_attention, SIM_ATTN_PREEMPT, __ATOMIC_SEQ_CST);
    } else {
        __atomic_fetch_and(&sim_attention, ~SIM_ATTN_PREEMPT, __ATOMIC_SEQ_CST);
    }
}

// Queues for the CPU (keeping an earlier place in the queue) and waits until
// it is handed over.
void acquire_locked(SimThread *self) {
    if (!self->want) {
        self->want = true;
        self->want_seq = ++g_want_counter;
    }
    update_preempt_locked();
    while (g_owner.load(std::memory_order_relaxed) != nullptr || best_wanter_locked() != self) {
        pthread_cond_wait(&self->cv, &g_m);
    }
    self->want = false;
    g_owner.store(self);
    update_preempt_locked();
}

void release_locked(SimThread *self) {
    (void)self;
    g_owner.store(nullptr);
    SimThread *w = best_wanter_locked();
    if (w) {
        pthread_cond_signal(&w->cv);
    }
    update_preempt_locked();
}

bool irq_pending() { return (__atomic_load_n(&sim_attention, __ATOMIC_SEQ_CST) & ~SIM_ATTN_PREEMPT) != 0; }

// ---- Interrupt delivery (on the token holder) ----

// Runs each pending interrupt once. Handlers that raise their own source again
// run at the next switch point, so a busy device cannot starve the thread.
void dispatch_irqs() {
    if (t_in_isr) {
        return;
    }
    uint32_t pending = __atomic_fetch_and(&sim_attention, SIM_ATTN_PREEMPT, __ATOMIC_SEQ_CST) & ~SIM_ATTN_PREEMPT;
    while (pending) {
        int irq = __builtin_ctz(pending);
        pending &= pending - 1;
        IrqSlot slot = g_irq[irq];
        if (slot.fn) {
            t_in_isr = true;
            slot.fn(slot.arg);
            t_in_isr = false;
        }
    }
}

void register_thread_locked(SimThread *t) {
    init_cond(&t->cv);
    g_threads.push_back(t);
}

void host_stack_bounds(SimThread *t) {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    t->stack = (char *)addr;
    t->stack_size = size;
    t->stack_reserved = 256;
}

// The calling thread's record. The first thread to use the kernel before any
// firmware thread exists (a unit test's main thread) becomes one and takes the
// CPU; any other host thread calling in is a bug.
SimThread *cur() {
    if (t_self) {
        return t_self;
    }
    sim_kernel_start();
    pthread_mutex_lock(&g_m);
    if (!g_threads.empty()) {
        pthread_mutex_unlock(&g_m);
        kernel_fatal("kernel call from a host thread that is not a firmware thread");
    }
    SimThread *t = new SimThread();
    t->host = pthread_self();
    host_stack_bounds(t);
    register_thread_locked(t);
    t_self = t;
    acquire_locked(t);
    pthread_mutex_unlock(&g_m);
    return t;
}

void yield_to(SimThread *self, bool equal_too) {
    pthread_mutex_lock(&g_m);
    SimThread *w = best_wanter_locked();
    if (w && (w->prio < self->prio || (equal_too && w->prio == self->prio))) {
        release_locked(self);
        acquire_locked(self);
    }
    pthread_mutex_unlock(&g_m);
}

// A switch point: pending interrupts run unless masked; a higher-priority
// ready thread gets the CPU unless interrupts are masked or the scheduler is
// locked.
void switch_point(SimThread *self) {
    if (t_in_isr) {
        return;
    }
    uint32_t attn = __atomic_load_n(&sim_attention, __ATOMIC_RELAXED);
    if (attn == 0 || self->irq_masked) {
        return;
    }
    if (attn & ~SIM_ATTN_PREEMPT) {
        dispatch_irqs();
    }
    if (self->sched_lock == 0 && (__atomic_load_n(&sim_attention, __ATOMIC_RELAXED) & SIM_ATTN_PREEMPT)) {
        yield_to(self, false);
        dispatch_irqs();
    }
}

SimThread *enter() {
    SimThread *self = cur();
    switch_point(self);
    return self;
}

// A woken thread queues for the CPU at once, not when its host thread gets
// round to it, so the scheduler's decisions do not depend on host timing.
void make_ready_locked(SimThread *t) {
    if (t != g_owner.load(std::memory_order_relaxed) && !t->want) {
        t->want = true;
        t->want_seq = ++g_want_counter;
    }
    pthread_cond_signal(&t->cv);
}

// Marks blocked threads whose condition now holds, or whose deadline passed,
// as ready. Called by the CPU holder after every change of kernel state.
void kick() {
    if (g_nblocked.load() == 0) {
        return;
    }
    pthread_mutex_lock(&g_m);
    int64_t now = now_ticks();
    for (SimThread *t : g_threads) {
        if (!t->blocked || t->wake != WAKE_NONE) {
            continue;
        }
        if (t->pred && t->pred(t->pred_arg)) {
            t->wake = WAKE_SIGNAL;
        } else if (t->deadline >= 0 && now >= t->deadline) {
            t->wake = WAKE_TIMEOUT;
        } else {
            continue;
        }
        make_ready_locked(t);
    }
    update_preempt_locked();
    pthread_mutex_unlock(&g_m);
}

// Wakes every blocked thread so it re-reads the clock mode and its deadline.
void wake_all_blocked() {
    pthread_mutex_lock(&g_m);
    for (SimThread *t : g_threads) {
        if (t->blocked) {
            pthread_cond_signal(&t->cv);
        }
    }
    pthread_mutex_unlock(&g_m);
}

int64_t deadline_of(k_timeout_t timeout) {
    if (timeout.absolute) {
        return timeout.ticks < 0 ? 0 : timeout.ticks;
    }
    if (timeout.ticks < 0) {
        return -1;
    }
    return now_ticks() + timeout.ticks;
}

bool is_no_wait(k_timeout_t timeout) { return !timeout.absolute && timeout.ticks == 0; }

// Blocks until pred(arg) holds (true) or the timeout passes (false). In
// interrupt context nothing blocks: the condition is tested once.
bool wait_until(SimThread *self, wait_pred_t pred, void *arg, k_timeout_t timeout) {
    switch_point(self);
    if (pred(arg)) {
        return true;
    }
    if (is_no_wait(timeout) || t_in_isr) {
        return false;
    }
    const int64_t deadline = deadline_of(timeout);
    for (;;) {
        if (deadline >= 0 && now_ticks() >= deadline) {
            return false;
        }
        pthread_mutex_lock(&g_m);
        self->pred = pred;
        self->pred_arg = arg;
        self->deadline = deadline;
        self->wake = WAKE_NONE;
        self->blocked = true;
        g_nblocked.fetch_add(1);
        release_locked(self);
        bool have_cpu = false;
        for (;;) {
            if (self->wake != WAKE_NONE) {
                break;
            }
            if (deadline >= 0 && !g_manual.load() && now_ticks() >= deadline) {
                self->wake = WAKE_TIMEOUT;
                make_ready_locked(self);
                update_preempt_locked();
                break;
            }
            if (irq_pending() && g_owner.load() == nullptr && best_wanter_locked() == nullptr) {
                // The CPU is idle: serve the interrupts here, as the idle
                // thread would (interrupts are enabled while idle).
                acquire_locked(self);
                pthread_mutex_unlock(&g_m);
                dispatch_irqs();
                pthread_mutex_lock(&g_m);
                if (self->wake != WAKE_NONE) {
                    have_cpu = true;
                    break;
                }
                release_locked(self);
                continue;
            }
            if (deadline >= 0 && !g_manual.load()) {
                timespec ts = ticks_to_host(deadline);
                pthread_cond_timedwait(&self->cv, &g_m, &ts);
            } else {
                pthread_cond_wait(&self->cv, &g_m);
            }
        }
        self->blocked = false;
        self->pred = nullptr;
        g_nblocked.fetch_sub(1);
        if (!have_cpu) {
            acquire_locked(self);
        }
        WakeReason why = self->wake;
        pthread_mutex_unlock(&g_m);
        switch_point(self);
        if (why == WAKE_TIMEOUT) {
            return false;
        }
        if (pred(arg)) {
            return true;
        }
        // Someone else took what we were woken for: wait on.
    }
}

bool never(void *) { return false; }

// ---- Timers (CPU token) ----

void timer_thread_update() {
    int64_t earliest = -1;
    for (k_timer *t = g_timers; t; t = t->link) {
        if (t->next >= 0 && (earliest < 0 || t->next < earliest)) {
            earliest = t->next;
        }
    }
    pthread_mutex_lock(&g_tm);
    g_timer_deadline = earliest;
    g_timer_gen++;
    pthread_cond_signal(&g_tcv);
    pthread_mutex_unlock(&g_tm);
}

void timer_unlink(k_timer *timer) {
    for (k_timer **p = &g_timers; *p; p = &(*p)->link) {
        if (*p == timer) {
            *p = timer->link;
            timer->link = nullptr;
            return;
        }
    }
}

bool timer_is_linked(k_timer *timer) {
    for (k_timer *t = g_timers; t; t = t->link) {
        if (t == timer) {
            return true;
        }
    }
    return false;
}

k_timer *earliest_due(int64_t now) {
    k_timer *best = nullptr;
    for (k_timer *t = g_timers; t; t = t->link) {
        if (t->next >= 0 && t->next <= now && (!best || t->next < best->next)) {
            best = t;
        }
    }
    return best;
}

// Fires every timer due at `now`, earliest first (interrupt context).
void timers_process(int64_t now) {
    while (k_timer *t = earliest_due(now)) {
        if (t->period > 0) {
            t->next += t->period;
            if (t->next <= now) {
                // The host fell behind by whole periods: skip them rather
                // than firing a burst.
                t->next += ((now - t->next) / t->period + 1) * t->period;
            }
        } else {
            timer_unlink(t);
            t->next = -1;
        }
        if (t->expiry) {
            t->expiry(t);
        }
    }
    timer_thread_update();
}

void timer_isr(void *) { timers_process(now_ticks()); }

// Raises the timer interrupt when the earliest expiry is due (realtime mode).
void *timer_thread(void *) {
    pthread_mutex_lock(&g_tm);
    for (;;) {
        uint64_t gen = g_timer_gen;
        int64_t deadline = g_timer_deadline;
        if (g_manual.load() || deadline < 0) {
            pthread_cond_wait(&g_tcv, &g_tm);
            continue;
        }
        if (now_ticks() >= deadline) {
            pthread_mutex_unlock(&g_tm);
            sim_irq_raise(SIM_IRQ_TIMER);
            pthread_mutex_lock(&g_tm);
            while (g_timer_gen == gen) {
                pthread_cond_wait(&g_tcv, &g_tm);
            }
            continue;
        }
        timespec ts = ticks_to_host(deadline);
        pthread_cond_timedwait(&g_tcv, &g_tm, &ts);
    }
    return nullptr;
}

void start_once() {
    g_boot_ns = host_ns();
    init_cond(&g_tcv);
    g_irq[SIM_IRQ_TIMER] = IrqSlot{timer_isr, nullptr};
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, timer_thread, nullptr) != 0) {
        kernel_fatal("cannot start the timer thread");
    }
    pthread_attr_destroy(&attr);
}

// ---- Thread start ----

void *thread_entry(void *p) {
    SimThread *self = (SimThread *)p;
    t_self = self;
    if (self->stack) {
        // The host keeps its thread record and TLS at the top of the stack,
        // above this frame: report that part as reserved, so the stack checks
        // see only what the thread can use and every firmware frame lies
        // below the reported top.
        char *top = self->stack + self->stack_size;
        char *here = (char *)__builtin_frame_address(0);
        self->stack_reserved = (size_t)(top - here) & ~(size_t)15;
    }
    pthread_mutex_lock(&g_m);
    acquire_locked(self);
    pthread_mutex_unlock(&g_m);
    switch_point(self);
    self->fn(self->arg);
    self->finished = true;
    self->irq_masked = false;
    self->sched_lock = 0;
    kick();
    pthread_mutex_lock(&g_m);
    g_threads.erase(std::find(g_threads.begin(), g_threads.end(), self));
    release_locked(self);
    pthread_mutex_unlock(&g_m);
    return nullptr;
}

bool thread_finished(void *arg) { return ((SimThread *)arg)->finished; }

}  // namespace

// ---- Simulator interfaces ----

void sim_kernel_start(void) { pthread_once(&g_start_once, start_once); }

void sim_kernel_init_for_test(void) {
    sim_kernel_start();
    (void)cur();
}

void sim_irq_connect(int irq, sim_irq_handler_t handler, void *arg) {
    if (irq < 0 || irq >= SIM_IRQ_COUNT) {
        kernel_fatal("bad interrupt number");
    }
    g_irq[irq] = IrqSlot{handler, arg};
}

void sim_irq_raise(int irq) {
    if (irq < 0 || irq >= SIM_IRQ_COUNT) {
        return;
    }
    __atomic_fetch_or(&sim_attention, 1u << irq, __ATOMIC_SEQ_CST);
    pthread_mutex_lock(&g_m);
    if (g_owner.load() == nullptr && best_wanter_locked() == nullptr) {
        // The CPU is idle: wake a blocked thread to run the handler.
        for (SimThread *t : g_threads) {
            if (t->blocked) {
                pthread_cond_signal(&t->cv);
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_m);
}

void sim_switch_point_slow(void) {
    SimThread *self = t_self;
    if (self && g_owner.load(std::memory_order_relaxed) == self) {
        switch_point(self);
    }
}

void sim_clock_set_manual(bool manual) {
    SimThread *self = enter();
    if (manual == g_manual.load()) {
        return;
    }
    if (manual) {
        g_manual_now.store(now_ticks());
        g_manual.store(true);
    } else {
        g_offset.store(g_manual_now.load() - host_ticks());
        g_manual.store(false);
    }
    timer_thread_update();
    wake_all_blocked();
    switch_point(self);
}

bool sim_clock_is_manual(void) { return g_manual.load(); }

void sim_clock_advance_ticks(int64_t ticks) {
    SimThread *self = enter();
    if (!g_manual.load() || ticks < 0) {
        return;
    }
    const int64_t target = g_manual_now.load() + ticks;
    bool was_in_isr = t_in_isr;
    while (k_timer *t = earliest_due(target)) {
        if (t->next > g_manual_now.load()) {
            g_manual_now.store(t->next);
        }
        kick();  // waits that end before this expiry end first
        t_in_isr = true;
        timers_process(g_manual_now.load());
        t_in_isr = was_in_isr;
    }
    g_manual_now.store(target);
    kick();
    switch_point(self);
}

void sim_clock_advance_ms(int64_t ms) { sim_clock_advance_ticks(ms * (KY_OS_TICKS_PER_SEC / 1000)); }

k_tid_t sim_thread_create_with_stack(void (*fn)(void *), void *arg, int priority, char *stack, size_t stack_size) {
    sim_kernel_start();
    SimThread *t = new SimThread();
    t->fn = fn;
    t->arg = arg;
    t->prio = priority;
    t->stack = stack;
    t->stack_size = stack_size;
    t->stack_reserved = 256;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstack(&attr, stack, stack_size) != 0) {
        kernel_fatal("bad thread stack");
    }
    pthread_mutex_lock(&g_m);
    register_thread_locked(t);
    // A new thread is ready at once: it queues for the CPU from here, so a
    // higher-priority one takes over at the creator's next switch point.
    t->want = true;
    t->want_seq = ++g_want_counter;
    update_preempt_locked();
    if (pthread_create(&t->host, &attr, thread_entry, t) != 0) {
        pthread_mutex_unlock(&g_m);
        kernel_fatal("cannot start a thread");
    }
    pthread_mutex_unlock(&g_m);
    pthread_attr_destroy(&attr);
    return t;
}

// Host threads need room for the C library's frames too; under
// ThreadSanitizer, for its own as well.
#ifdef TARNWICK_TSAN
constexpr size_t MIN_HOST_STACK = 2 * 1024 * 1024;
#else
constexpr size_t MIN_HOST_STACK = 64 * 1024;
#endif

k_tid_t sim_thread_create(void (*fn)(void *), void *arg, int priority, size_t stack_size) {
    size_t size = std::max<size_t>(stack_size, MIN_HOST_STACK);
    size = (size + 4095) & ~(size_t)4095;
    char *stack = (char *)aligned_alloc(4096, size);
    if (!stack) {
        kernel_fatal("out of memory for a thread stack");
    }
    SimThread *t = (SimThread *)sim_thread_create_with_stack(fn, arg, priority, stack, size);
    t->owns_stack = true;
    return t;
}

void sim_thread_join(k_tid_t thread) {
    SimThread *self = cur();
    SimThread *t = (SimThread *)thread;
    wait_until(self, thread_finished, t, K_FOREVER);
    pthread_join(t->host, nullptr);
    pthread_cond_destroy(&t->cv);
    if (t->owns_stack) {
        free(t->stack);
    }
    delete t;
}

void sim_thread_host_join(k_tid_t thread) { pthread_join(((SimThread *)thread)->host, nullptr); }

int sim_thread_priority(k_tid_t thread) { return ((SimThread *)thread)->prio; }

// ---- os/kernel.h ----

int64_t k_uptime_ticks(void) {
    sim_kernel_start();
    return now_ticks();
}

int64_t k_uptime_get(void) { return k_uptime_ticks() / (KY_OS_TICKS_PER_SEC / 1000); }

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry, k_timer_expiry_t stop_fn) {
    timer->expiry = expiry;
    timer->stop_fn = stop_fn;
    timer->next = -1;
    timer->period = 0;
    timer->link = nullptr;
    timer->user_data = nullptr;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    SimThread *self = enter();
    if (!duration.absolute && duration.ticks < 0) {
        return;  // K_FOREVER: not started
    }
    int64_t now = now_ticks();
    int64_t first = duration.absolute ? duration.ticks : now + duration.ticks;
    timer->next = std::max(first, now);
    timer->period = (!period.absolute && period.ticks > 0) ? period.ticks : 0;
    if (!timer_is_linked(timer)) {
        timer->link = g_timers;
        g_timers = timer;
    }
    timer_thread_update();
    if (timer->next <= now) {
        sim_irq_raise(SIM_IRQ_TIMER);
    }
    switch_point(self);
}

void k_timer_stop(k_timer *timer) {
    SimThread *self = enter();
    bool running = timer_is_linked(timer);
    timer_unlink(timer);
    timer->next = -1;
    if (running) {
        timer_thread_update();
        if (timer->stop_fn) {
            timer->stop_fn(timer);
        }
    }
    switch_point(self);
}

void k_event_init(k_event *event) { event->events = 0; }

void k_event_post(k_event *event, uint32_t events) {
    SimThread *self = enter();
    event->events |= events;
    kick();
    switch_point(self);
}

void k_event_clear(k_event *event, uint32_t events) {
    SimThread *self = enter();
    event->events &= ~events;
    switch_point(self);
}

namespace {
struct EventWait {
    k_event *event;
    uint32_t mask;
};
bool event_ready(void *arg) {
    EventWait *w = (EventWait *)arg;
    return (w->event->events & w->mask) != 0;
}
}  // namespace

// `reset` clears every event of the object (not just the awaited ones) before
// waiting, as the RTOS does.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    SimThread *self = enter();
    if (reset) {
        event->events = 0;
    }
    EventWait w{event, events};
    if (!wait_until(self, event_ready, &w, timeout)) {
        return 0;
    }
    return event->events & events;
}

void k_sem_init(k_sem *sem, uint32_t initial, uint32_t limit) {
    sem->limit = limit;
    sem->count = std::min(initial, limit);
}

void k_sem_give(k_sem *sem) {
    SimThread *self = enter();
    if (sem->count < sem->limit) {
        sem->count++;
    }
    kick();
    switch_point(self);
}

namespace {
bool sem_available(void *arg) { return ((k_sem *)arg)->count > 0; }
}  // namespace

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
    SimThread *self = enter();
    if (!wait_until(self, sem_available, sem, timeout)) {
        return is_no_wait(timeout) || t_in_isr ? -KY_OS_EBUSY : -KY_OS_EAGAIN;
    }
    sem->count--;
    return 0;
}

void k_sem_reset(k_sem *sem) {
    SimThread *self = enter();
    sem->count = 0;
    switch_point(self);
}

uint32_t k_sem_count_get(k_sem *sem) { return sem->count; }

void k_mutex_init(k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
}

namespace {
bool mutex_free(void *arg) { return ((k_mutex *)arg)->owner == nullptr; }
}  // namespace

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    SimThread *self = enter();
    if (mutex->owner == self) {
        mutex->lock_count++;
        return 0;
    }
    if (!wait_until(self, mutex_free, mutex, timeout)) {
        return is_no_wait(timeout) || t_in_isr ? -KY_OS_EBUSY : -KY_OS_EAGAIN;
    }
    mutex->owner = self;
    mutex->lock_count = 1;
    return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
    SimThread *self = enter();
    if (mutex->owner == nullptr) {
        return -KY_OS_EINVAL;
    }
    if (mutex->owner != self) {
        return -KY_OS_EPERM;
    }
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        kick();
        switch_point(self);
    }
    return 0;
}

void k_msgq_init(k_msgq *q, uint8_t *buffer, size_t msg_size, uint32_t max_msgs) {
    q->buffer = buffer;
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    q->read_index = 0;
    q->used = 0;
}

namespace {
bool msgq_has_room(void *arg) {
    k_msgq *q = (k_msgq *)arg;
    return q->used < q->max_msgs;
}
bool msgq_has_msg(void *arg) { return ((k_msgq *)arg)->used > 0; }
}  // namespace

int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout) {
    SimThread *self = enter();
    if (!wait_until(self, msgq_has_room, q, timeout)) {
        return is_no_wait(timeout) || t_in_isr ? -KY_OS_ENOMSG : -KY_OS_EAGAIN;
    }
    uint32_t slot = (q->read_index + q->used) % q->max_msgs;
    memcpy(q->buffer + slot * q->msg_size, data, q->msg_size);
    q->used++;
    kick();
    switch_point(self);
    return 0;
}

int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout) {
    SimThread *self = enter();
    if (!wait_until(self, msgq_has_msg, q, timeout)) {
        return is_no_wait(timeout) || t_in_isr ? -KY_OS_ENOMSG : -KY_OS_EAGAIN;
    }
    memcpy(data, q->buffer + q->read_index * q->msg_size, q->msg_size);
    q->read_index = (q->read_index + 1) % q->max_msgs;
    q->used--;
    kick();
    switch_point(self);
    return 0;
}

uint32_t k_msgq_num_used_get(k_msgq *q) { return q->used; }

void k_msgq_purge(k_msgq *q) {
    SimThread *self = enter();
    q->used = 0;
    q->read_index = 0;
    kick();
    switch_point(self);
}

// The key is the interrupt state before the call: unlocking with it restores
// that state, so nested lock/unlock pairs only unmask at the outermost one.
unsigned int irq_lock(void) {
    SimThread *self = cur();
    unsigned int key = self->irq_masked ? 1u : 0u;
    self->irq_masked = true;
    return key;
}

void irq_unlock(unsigned int key) {
    SimThread *self = cur();
    self->irq_masked = (key & 1u) != 0;
    switch_point(self);
}

void k_sched_lock(void) {
    SimThread *self = enter();
    self->sched_lock++;
}

void k_sched_unlock(void) {
    SimThread *self = cur();
    if (self->sched_lock > 0) {
        self->sched_lock--;
    }
    switch_point(self);
}

bool k_is_in_isr(void) { return t_in_isr; }

k_tid_t k_current_get(void) { return cur(); }

void k_thread_priority_set(k_tid_t thread, int prio) {
    SimThread *self = cur();
    SimThread *t = thread ? (SimThread *)thread : self;
    pthread_mutex_lock(&g_m);
    t->prio = prio;
    update_preempt_locked();
    pthread_mutex_unlock(&g_m);
    switch_point(self);
}

void k_thread_stack_bounds(char **start, size_t *size, size_t *reserved) {
    SimThread *self = cur();
    *start = self->stack;
    *size = self->stack_size;
    *reserved = self->stack_reserved;
}

void k_yield(void) {
    SimThread *self = enter();
    if (t_in_isr || self->irq_masked || self->sched_lock > 0) {
        return;
    }
    yield_to(self, true);
    switch_point(self);
}

void k_sleep(k_timeout_t timeout) {
    SimThread *self = enter();
    if (is_no_wait(timeout)) {
        k_yield();
        return;
    }
    wait_until(self, never, nullptr, timeout);
}

[[noreturn]] void os_abort(void) {
    printk("abort()\n");
    if (!sim_log_to_stderr()) {
        fprintf(stderr, "tarnwick-sim: abort()\n");
    }
    sim_exit(SIM_EXIT_ABORT);
}

// The idle routine: the CPU sleeps with interrupts enabled, so interrupts and
// the other threads keep running while this thread never continues.
[[noreturn]] void os_idle_forever(void) {
    printk("halted in the idle loop\n");
    const char *env = getenv("TARNWICK_SIM_EXIT_ON_IDLE");
    if (sim_options.exit_on_idle || (env && *env && strcmp(env, "0") != 0)) {
        if (!sim_log_to_stderr()) {
            fprintf(stderr, "tarnwick-sim: halted in the idle loop\n");
        }
        sim_exit(SIM_EXIT_IDLE_HALT);
    }
    SimThread *self = cur();
    self->irq_masked = false;
    self->sched_lock = 0;
    t_in_isr = false;
    for (;;) {
        wait_until(self, never, nullptr, K_FOREVER);
    }
}
