// The USB serial ports of the simulated board, the console "cdc_acm_0" and
// the data port "cdc_acm_1" (both the same kind of device; the data port's
// host end is a pseudo-terminal with --data pty, else it has none), and the
// device table behind device_get_binding.
//
// The host's side is a pair of file descriptors (stdin/stdout of tarnwick-sim),
// or with --console pty the master side of a pseudo-terminal, whose slave side
// host tools open as they would the board's USB serial port.
// A reader thread moves host bytes into a 64-byte device FIFO, like a USB
// endpoint buffer, and raises the receive interrupt. While the FIFO is full it
// stops reading, so the host is held back and nothing is dropped here. The
// firmware turns reception off while it has no room for more; the bytes then
// wait in the FIFO and with the host. The firmware's interrupt character
// (its "wanted" character, Ctrl-C while a program runs) among the bytes held
// back still gets through: it moves to the head of the FIFO, the bytes
// before it (which the interrupt discards anyway) are dropped, and the
// device offers just that byte although reception is off. Output
// is written one byte at a time and blocks while the host does not read, with
// interrupts still served in between.
//
// On a pseudo-terminal the host may come and go. The master side reports a
// hang-up while no one has the slave side open; the reader thread watches
// for that and the device is "ready" only while a host is attached. Output
// made while no host is attached is dropped, as a USB serial port with no
// host drops it, and so is what the last host left unread, rather than being
// handed stale to the next one.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "simboard/sim_board.h"
#include "simboard/sim_device.h"
#include "simboard/sim_kernel.h"

// ---- Device table ----

namespace {

constexpr int MAX_DEVICES = 16;
const device *g_devices[MAX_DEVICES] = {&sim_console_device, &sim_data_device};
int g_device_count = 2;

}  // namespace

void sim_device_register(const device *dev) {
    for (int i = 0; i < g_device_count; i++) {
        if (g_devices[i] == dev) {
            return;
        }
    }
    if (g_device_count < MAX_DEVICES) {
        g_devices[g_device_count++] = dev;
    }
}

const device *device_get_binding(const char *name) {
    if (!name) {
        return nullptr;
    }
    for (int i = 0; i < g_device_count; i++) {
        if (strcmp(g_devices[i]->name, name) == 0) {
            return g_devices[i];
        }
    }
    return nullptr;
}

bool sim_serial_host_attached(const device *dev);

bool device_is_ready(const device *dev) {
    if (dev == &sim_console_device || dev == &sim_data_device) {
        return sim_serial_host_attached(dev);
    }
    return dev != nullptr && (dev->is_ready == nullptr || dev->is_ready(dev));
}

int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (!dev || !dev->uart || !dev->uart->irq_callback_set) {
        return -KY_OS_ENOTSUP;
    }
    return dev->uart->irq_callback_set(dev, cb, user_data);
}

void uart_irq_rx_enable(const device *dev) {
    if (dev && dev->uart) {
        dev->uart->irq_rx_enable(dev);
    }
}

void uart_irq_rx_disable(const device *dev) {
    if (dev && dev->uart) {
        dev->uart->irq_rx_disable(dev);
    }
}

int uart_irq_update(const device *dev) { return (dev && dev->uart) ? dev->uart->irq_update(dev) : 0; }

int uart_irq_rx_ready(const device *dev) { return (dev && dev->uart) ? dev->uart->irq_rx_ready(dev) : 0; }

int uart_fifo_read(const device *dev, uint8_t *buf, int size) {
    return (dev && dev->uart && size > 0) ? dev->uart->fifo_read(dev, buf, size) : 0;
}

void uart_irq_rx_wanted_char_set(const device *dev, int c) {
    if (dev && dev->uart && dev->uart->wanted_char_set) {
        dev->uart->wanted_char_set(dev, c);
    }
}

void uart_poll_out(const device *dev, unsigned char c) {
    if (dev && dev->uart) {
        dev->uart->poll_out(dev, c);
    }
}

// ---- The console ----

namespace {

struct Console {
    // The FIFO, shared by the reader thread and the firmware.
    std::mutex mx;
    std::condition_variable room;
    uint8_t fifo[SIM_CONSOLE_FIFO_SIZE];
    size_t head = 0;
    size_t count = 0;
    bool stopping = false;

    int in_fd = -1;
    int out_fd = -1;
    int stop_pipe[2] = {-1, -1};
    pthread_t reader;
    bool reader_running = false;
    std::atomic<bool> host_gone{false};
    std::atomic<bool> out_gone{false};
    // A pseudo-terminal, with a host that may come and go.
    bool pty = false;
    std::atomic<bool> host_attached{true};
    // The host came or went since the receive interrupt last ran.
    std::atomic<bool> host_changed{false};
    // The slave side's path, and whether what the last host left unread
    // there is still to be discarded.
    char pty_path[128] = "";
    std::atomic<bool> discard_pending{false};

    // Guarded by the CPU token; rx_enabled is read by the reader thread too.
    uart_irq_callback_user_data_t cb = nullptr;
    void *user_data = nullptr;
    std::atomic<bool> rx_enabled{false};
    // The byte let through while reception is off (-1: none); the firmware's
    // interrupt character.
    std::atomic<int> wanted{-1};

    const device *dev = nullptr;
    int irq = SIM_IRQ_CONSOLE;  // the receive interrupt
    // Set when the port has no host end at all (the data port without
    // --data pty): it is never ready and its output goes nowhere.
    bool absent = false;
};

// The console and the data port: the same kind of USB serial port.
Console g_con;
Console g_data;

Console &of(const device *dev) { return *static_cast<Console *>(dev->data); }

// With reception off: moves the first wanted character the FIFO holds to
// its head, dropping what lies before it. True when the head is one.
bool promote_interrupt_locked(Console &c) {
    int wanted = c.wanted.load();
    if (wanted < 0) {
        return false;
    }
    for (size_t i = 0; i < c.count; i++) {
        if (c.fifo[(c.head + i) % SIM_CONSOLE_FIFO_SIZE] == (uint8_t)wanted) {
            c.head = (c.head + i) % SIM_CONSOLE_FIFO_SIZE;
            c.count -= i;
            if (i > 0) {
                c.room.notify_one();
            }
            return true;
        }
    }
    return false;
}

// Whether the firmware may read the byte at the head: always while reception
// is on, else only the wanted character (moved there first).
bool head_readable_locked(Console &c) {
    if (c.count == 0) {
        return false;
    }
    return c.rx_enabled || promote_interrupt_locked(c);
}

bool head_readable(Console &c) {
    std::lock_guard<std::mutex> lock(c.mx);
    return head_readable_locked(c);
}

// The terminal's settings before raw mode; written once before the handlers
// that read them are installed.
struct termios g_saved_termios;
volatile sig_atomic_t g_tty_raw = 0;
int g_tty_fd = -1;
const int FATAL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_old_actions[sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0])];

void on_fatal_signal(int sig) {
    sim_console_restore_terminal();
    for (size_t i = 0; i < sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0]); i++) {
        if (FATAL_SIGNALS[i] == sig) {
            sigaction(sig, &g_old_actions[i], nullptr);
        }
    }
    // A fault repeats when the handler returns and reaches the previous
    // handler; other signals are sent again.
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) {
        raise(sig);
    }
}

void restore_at_exit() { sim_console_restore_terminal(); }

// Raw mode: no echo, no line editing, no signal keys (Ctrl-C arrives as byte
// 3), no output processing: the terminal behaves like a serial port.
void enter_raw_mode(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &g_saved_termios) != 0) {
        return;
    }
    struct termios raw = g_saved_termios;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_tty_fd = fd;
    static bool hooks_installed = false;
    if (!hooks_installed) {
        hooks_installed = true;
        atexit(restore_at_exit);
        for (size_t i = 0; i < sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0]); i++) {
            struct sigaction sa;
            memset(&sa, 0, sizeof(sa));
            sa.sa_handler = on_fatal_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(FATAL_SIGNALS[i], &sa, &g_old_actions[i]);
        }
    }
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
        g_tty_raw = 1;
    }
}

// Waits up to `ms` for the stop pipe; true when the console is stopping.
bool stop_requested(Console &c, int ms) {
    pollfd p = {c.stop_pipe[0], POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// How often a pseudo-terminal without a host is looked at again. The master
// side keeps reporting a hang-up until someone opens the slave side, so
// there is nothing to wait on.
constexpr int PTY_ATTACH_POLL_MS = 20;

// A host coming or going raises the receive interrupt, so the firmware sees
// the change even with no byte to read (as a USB stack reports a new line
// state).
void host_change_raise(Console &c) {
    c.host_changed.store(true);
    sim_irq_raise(c.irq);
}

void pty_host_left(Console &c) {
    if (c.host_attached.exchange(false)) {
        c.discard_pending.store(true);
        host_change_raise(c);
    }
}

// A serial port whose host has closed it keeps nothing for the next host:
// the output the last one left unread waits in the slave side's input and
// is only discarded from that side, so the reader thread opens it briefly.
void discard_unread_output(Console &c) {
    if (!c.discard_pending.exchange(false)) {
        return;
    }
    int slave = open(c.pty_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
}

void pty_host_arrived(Console &c) {
    c.host_attached.store(true);
    host_change_raise(c);
}

void *reader_main(void *arg) {
    Console &c = *static_cast<Console *>(arg);
    uint8_t buf[SIM_CONSOLE_FIFO_SIZE];
    bool eof = false;
    for (;;) {
        size_t space;
        {
            std::unique_lock<std::mutex> lock(c.mx);
            c.room.wait(lock, [&] { return c.stopping || c.count < SIM_CONSOLE_FIFO_SIZE; });
            if (c.stopping) {
                return nullptr;
            }
            space = SIM_CONSOLE_FIFO_SIZE - c.count;
        }
        if (c.pty && !c.host_attached.load()) {
            discard_unread_output(c);
            pollfd p = {c.in_fd, POLLIN, 0};
            if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
                pty_host_arrived(c);
                continue;
            }
            if (stop_requested(c, PTY_ATTACH_POLL_MS)) {
                return nullptr;
            }
            continue;
        }
        pollfd fds[2] = {{eof ? -1 : c.in_fd, POLLIN, 0}, {c.stop_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        if (fds[1].revents) {
            return nullptr;
        }
        if (!fds[0].revents) {
            continue;
        }
        if (c.pty && (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) {
            pty_host_left(c);
            continue;
        }
        ssize_t n = read(c.in_fd, buf, space);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            if (c.pty) {
                // EIO: the last host closed the slave side.
                pty_host_left(c);
                continue;
            }
            // The host went away. The board keeps running; only the stop
            // pipe is watched from now on.
            c.host_gone.store(true);
            eof = true;
            continue;
        }
        bool readable;
        {
            std::lock_guard<std::mutex> lock(c.mx);
            for (ssize_t i = 0; i < n; i++) {
                c.fifo[(c.head + c.count) % SIM_CONSOLE_FIFO_SIZE] = buf[i];
                c.count++;
            }
            readable = head_readable_locked(c);
        }
        if (readable) {
            sim_irq_raise(c.irq);
        }
    }
}

size_t fifo_level(Console &c) {
    std::lock_guard<std::mutex> lock(c.mx);
    return c.count;
}


// The receive interrupt, for bytes to read or a host that came or went. The
// callback is expected to drain the FIFO; if it
// took some bytes but left others (the reader refilled it meanwhile), the
// interrupt stays asserted for the next switch point.
void console_isr(void *arg) {
    Console &c = *static_cast<Console *>(arg);
    bool changed = c.host_changed.exchange(false);
    if (!c.cb || (!changed && !head_readable(c))) {
        return;
    }
    size_t before = fifo_level(c);
    c.cb(c.dev, c.user_data);
    size_t after = fifo_level(c);
    if (after > 0 && after < before && head_readable(c)) {
        sim_irq_raise(c.irq);
    }
}

int con_callback_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    of(dev).cb = cb;
    of(dev).user_data = user_data;
    return 0;
}

void con_rx_enable(const device *dev) {
    Console &c = of(dev);
    c.rx_enabled = true;
    if (fifo_level(c) > 0) {
        sim_irq_raise(c.irq);
    }
    sim_switch_point();
}

void con_rx_disable(const device *dev) { of(dev).rx_enabled = false; }

int con_update(const device *) { return 1; }

int con_rx_ready(const device *dev) { return head_readable(of(dev)) ? 1 : 0; }

int con_fifo_read(const device *dev, uint8_t *buf, int size) {
    Console &c = of(dev);
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(c.mx);
        // With reception off only the wanted character at the head is
        // handed out, one at a time.
        if (!c.rx_enabled) {
            size = head_readable_locked(c) ? 1 : 0;
        }
        while (n < size && c.count > 0) {
            buf[n++] = c.fifo[c.head];
            c.head = (c.head + 1) % SIM_CONSOLE_FIFO_SIZE;
            c.count--;
        }
    }
    if (n > 0) {
        c.room.notify_one();
    }
    return n;
}

void con_poll_out(const device *dev, unsigned char ch) {
    Console &c = of(dev);
    if (c.out_fd < 0 || c.out_gone.load()) {
        return;
    }
    for (;;) {
        if (c.pty && !c.host_attached.load()) {
            return;  // no host: the byte goes nowhere
        }
        pollfd p = {c.out_fd, POLLOUT, 0};
        int r = poll(&p, 1, 0);
        if (c.pty && r > 0 && (p.revents & POLLHUP)) {
            pty_host_left(c);
            return;
        }
        if (r == 0) {
            // The host is not reading: wait for it, letting interrupts and
            // other threads run meanwhile.
            sim_switch_point();
            poll(&p, 1, 10);
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
            c.out_gone.store(true);
            c.host_gone.store(true);
            return;
        }
        ssize_t w = write(c.out_fd, &ch, 1);
        if (w == 1) {
            return;
        }
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (c.pty) {
            pty_host_left(c);
            return;
        }
        // EPIPE and the like: nobody will ever read this; drop output.
        c.out_gone.store(true);
        c.host_gone.store(true);
        return;
    }
}

void con_wanted_char_set(const device *dev, int ch) {
    Console &c = of(dev);
    c.wanted = (ch >= 0 && ch <= 255) ? ch : -1;
    // A wanted byte may already be waiting behind a full FIFO.
    if (head_readable(c)) {
        sim_irq_raise(c.irq);
    }
}

const sim_uart_ops CONSOLE_OPS = {
    con_callback_set, con_rx_enable, con_rx_disable, con_update,
    con_rx_ready, con_fifo_read, con_poll_out, con_wanted_char_set,
};

}  // namespace

const device sim_console_device = {"cdc_acm_0", &CONSOLE_OPS, &g_con};
const device sim_data_device = {"cdc_acm_1", &CONSOLE_OPS, &g_data};

void sim_console_restore_terminal(void) {
    if (g_tty_raw) {
        g_tty_raw = 0;
        tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
    }
}

namespace {

// The pseudo-terminal's master side stays open across a warm reboot (the
// re-executed process finds its number here), so a host keeps its port.
const char ENV_CONSOLE_PTY_FD[] = "TARNWICK_SIM_CONSOLE_PTY_FD";
const char ENV_DATA_PTY_FD[] = "TARNWICK_SIM_DATA_PTY_FD";

// Opens the pseudo-terminal (or takes over the one from before a warm
// reboot) and writes its slave side's path into `path`. Returns the master
// side, or -1.
int open_serial_pty(const char *env_fd, char *path, size_t path_len) {
    const char *inherited = getenv(env_fd);
    if (inherited != nullptr) {
        char *end = nullptr;
        long fd = strtol(inherited, &end, 10);
        if (end != inherited && *end == '\0' && fd >= 0 && fd < 65536 && ptsname_r((int)fd, path, path_len) == 0) {
            return (int)fd;
        }
    }
    // Not close-on-exec: a warm reboot keeps it.
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, path, path_len) != 0) {
        close(fd);
        return -1;
    }
    // A new pseudo-terminal echoes and edits lines like a terminal would;
    // the board's port is a plain byte pipe. The settings stay with the
    // slave side while the master is open; host tools may change them.
    int slave = open(path, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    char num[16];
    snprintf(num, sizeof(num), "%d", fd);
    setenv(env_fd, num, 1);
    return fd;
}

}  // namespace

bool sim_serial_host_attached(const device *dev) {
    Console &c = of(dev);
    return !c.absent && (!c.pty || c.host_attached.load());
}

namespace {

// Opens the port's pseudo-terminal (keeping its path) and prints
// "LABEL: PATH" on `out`.
int open_port_pty(Console &c, const char *env_fd, const char *label, FILE *out) {
    int fd = open_serial_pty(env_fd, c.pty_path, sizeof(c.pty_path));
    if (fd < 0) {
        fprintf(stderr, "tarnwick-sim: %s: cannot open a pseudo-terminal: %s\n", label, strerror(errno));
        sim_exit(SIM_EXIT_ABORT);
    }
    c.discard_pending.store(false);
    fprintf(out, "%s: %s\n", label, c.pty_path);
    fflush(out);
    return fd;
}

// Starts a port's reader on its host end (none when in_fd < 0).
void port_start(Console &c, int in_fd, int out_fd, const char *label) {
    c.in_fd = in_fd;
    c.out_fd = out_fd;
    c.host_gone.store(false);
    c.out_gone.store(false);
    {
        std::lock_guard<std::mutex> lock(c.mx);
        c.head = 0;
        c.count = 0;
        c.stopping = false;
    }
    if (in_fd < 0) {
        return;
    }
    if (pipe2(c.stop_pipe, O_CLOEXEC) != 0) {
        fprintf(stderr, "tarnwick-sim: %s: %s\n", label, strerror(errno));
        sim_exit(SIM_EXIT_ABORT);
    }
    if (pthread_create(&c.reader, nullptr, reader_main, &c) != 0) {
        fprintf(stderr, "tarnwick-sim: %s: cannot start the reader\n", label);
        sim_exit(SIM_EXIT_ABORT);
    }
    c.reader_running = true;
}

void port_stop(Console &c) {
    if (c.reader_running) {
        {
            std::lock_guard<std::mutex> lock(c.mx);
            c.stopping = true;
        }
        c.room.notify_all();
        char b = 0;
        ssize_t ignored = write(c.stop_pipe[1], &b, 1);
        (void)ignored;
        pthread_join(c.reader, nullptr);
        c.reader_running = false;
        close(c.stop_pipe[0]);
        close(c.stop_pipe[1]);
        c.stop_pipe[0] = c.stop_pipe[1] = -1;
    }
    c.in_fd = -1;
    c.out_fd = -1;
    c.cb = nullptr;
    c.user_data = nullptr;
    c.rx_enabled = false;
    c.wanted = -1;
    std::lock_guard<std::mutex> lock(c.mx);
    c.head = 0;
    c.count = 0;
}

}  // namespace

// With --console pty the given descriptors are not used: the console is the
// pseudo-terminal, and its path is printed on stdout for the host.
void sim_console_start(int in_fd, int out_fd) {
    Console &c = g_con;
    sim_console_stop();
    // A host that closes its end must not kill the board.
    signal(SIGPIPE, SIG_IGN);
    c.dev = &sim_console_device;
    c.irq = SIM_IRQ_CONSOLE;
    sim_irq_connect(SIM_IRQ_CONSOLE, console_isr, &c);
    c.pty = strcmp(sim_options.console_mode, "pty") == 0;
    c.host_attached.store(!c.pty);
    if (c.pty) {
        in_fd = out_fd = open_port_pty(c, ENV_CONSOLE_PTY_FD, "console", stdout);
    } else if (in_fd >= 0) {
        enter_raw_mode(in_fd);
    }
    port_start(c, in_fd, out_fd, "console");
}

void sim_console_stop(void) {
    port_stop(g_con);
    sim_console_restore_terminal();
}

void sim_data_port_start(FILE *host_lines) {
    Console &c = g_data;
    port_stop(c);
    c.dev = &sim_data_device;
    c.irq = SIM_IRQ_DATA_PORT;
    sim_irq_connect(SIM_IRQ_DATA_PORT, console_isr, &c);
    c.pty = strcmp(sim_options.data_mode, "pty") == 0;
    c.absent = !c.pty;
    c.host_attached.store(false);
    if (!c.pty) {
        return;
    }
    int fd = open_port_pty(c, ENV_DATA_PTY_FD, "data", host_lines);
    port_start(c, fd, fd, "data");
}

const char *sim_serial_pty_path(bool data_port) {
    Console &c = data_port ? g_data : g_con;
    return c.pty && c.pty_path[0] ? c.pty_path : nullptr;
}

bool sim_console_host_gone(void) { return g_con.pty ? !g_con.host_attached.load() : g_con.host_gone.load(); }

size_t sim_console_fifo_level(void) { return fifo_level(g_con); }
