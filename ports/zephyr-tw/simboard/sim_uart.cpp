// The board UART "uart@40034000" on TX/RX. With --uart pty its far end is a
// pseudo-terminal whose path is printed as "uart: PATH" (picocom, tio or
// pyserial open it as a USB-serial adapter wired to the pins); with
// --uart loopback TX is wired to RX; otherwise nothing is connected.
//
// Like a real line, both ends must agree on the speed: while the host's
// side of the pseudo-terminal is set to a baud rate other than the board's,
// bytes arrive garbled in both directions. A reader thread moves host bytes
// into a 32-byte receive FIFO and raises the interrupt; while the FIFO is
// full it stops reading, so nothing is lost here. Output is never held up:
// a byte the host's side has no room for is lost, as on a wire.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os/uart.h"
#include "simboard/sim_board.h"
#include "simboard/sim_bus_internal.h"
#include "simboard/sim_device.h"
#include "simboard/sim_kernel.h"

namespace {

constexpr int SIM_IRQ_UART = 26;
constexpr size_t FIFO_SIZE = 32;
const char ENV_UART_PTY_FD[] = "TARNWICK_SIM_UART_PTY_FD";

struct Uart {
    std::mutex mx;
    std::condition_variable room;
    uint8_t fifo[FIFO_SIZE];
    size_t head = 0;
    size_t count = 0;
    int fd = -1;  // pty master
    bool loopback = false;
    std::atomic<uint32_t> baudrate{115200};
    long tx_bytes = 0;
    long rx_bytes = 0;
    long garbled = 0;
    std::string path;  // the pseudo-terminal's, or empty
    // Guarded by the CPU token.
    uart_irq_callback_user_data_t cb = nullptr;
    void *user_data = nullptr;
    bool rx_enabled = false;
};

Uart g_uart;

uint32_t speed_of(speed_t s) {
    static const struct {
        speed_t code;
        uint32_t baud;
    } table[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},
        {B500000, 500000}, {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000},
    };
    for (auto &e : table) {
        if (e.code == s) {
            return e.baud;
        }
    }
    return 0;
}

// Whether the host's side runs at the board's speed.
bool speeds_match() {
    if (g_uart.fd < 0) {
        return true;
    }
    struct termios t;
    if (tcgetattr(g_uart.fd, &t) != 0) {
        return true;
    }
    return speed_of(cfgetospeed(&t)) == g_uart.baudrate.load();
}

// What a receiver sampling at the wrong rate makes of a byte: not the byte.
uint8_t garble(uint8_t b) { return (uint8_t)(((b << 1) | 1) ^ 0xA5) | 0x80; }

void push_rx(const uint8_t *buf, size_t n) {
    {
        std::lock_guard<std::mutex> lock(g_uart.mx);
        for (size_t i = 0; i < n && g_uart.count < FIFO_SIZE; i++) {
            g_uart.fifo[(g_uart.head + g_uart.count) % FIFO_SIZE] = buf[i];
            g_uart.count++;
            g_uart.rx_bytes++;
        }
    }
    sim_irq_raise(SIM_IRQ_UART);
}

void *reader_main(void *) {
    uint8_t buf[FIFO_SIZE];
    for (;;) {
        size_t space;
        {
            std::unique_lock<std::mutex> lock(g_uart.mx);
            g_uart.room.wait(lock, [] { return g_uart.count < FIFO_SIZE; });
            space = FIFO_SIZE - g_uart.count;
        }
        pollfd p = {g_uart.fd, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r <= 0 || !(p.revents & POLLIN)) {
            // No host on the far side reports a hang-up: look again later.
            if (r > 0) {
                usleep(20000);
            }
            continue;
        }
        ssize_t n = read(g_uart.fd, buf, space);
        if (n <= 0) {
            usleep(20000);
            continue;
        }
        if (!speeds_match()) {
            for (ssize_t i = 0; i < n; i++) {
                buf[i] = garble(buf[i]);
            }
            std::lock_guard<std::mutex> lock(g_uart.mx);
            g_uart.garbled += n;
        }
        push_rx(buf, (size_t)n);
    }
}

size_t fifo_level() {
    std::lock_guard<std::mutex> lock(g_uart.mx);
    return g_uart.count;
}

void uart_isr(void *) {
    if (!g_uart.rx_enabled || !g_uart.cb) {
        return;
    }
    size_t before = fifo_level();
    if (before == 0) {
        return;
    }
    g_uart.cb(&sim_uart_device, g_uart.user_data);
    size_t after = fifo_level();
    if (g_uart.rx_enabled && after > 0 && after < before) {
        sim_irq_raise(SIM_IRQ_UART);
    }
}

int u_callback_set(const device *, uart_irq_callback_user_data_t cb, void *user_data) {
    g_uart.cb = cb;
    g_uart.user_data = user_data;
    return 0;
}

void u_rx_enable(const device *) {
    g_uart.rx_enabled = true;
    if (fifo_level() > 0) {
        sim_irq_raise(SIM_IRQ_UART);
    }
}

void u_rx_disable(const device *) { g_uart.rx_enabled = false; }

int u_update(const device *) { return 1; }

int u_rx_ready(const device *) { return g_uart.rx_enabled && fifo_level() > 0 ? 1 : 0; }

int u_fifo_read(const device *, uint8_t *buf, int size) {
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(g_uart.mx);
        while (n < size && g_uart.count > 0) {
            buf[n++] = g_uart.fifo[g_uart.head];
            g_uart.head = (g_uart.head + 1) % FIFO_SIZE;
            g_uart.count--;
        }
    }
    if (n > 0) {
        g_uart.room.notify_one();
    }
    return n;
}

void u_poll_out(const device *, unsigned char ch) {
    {
        std::lock_guard<std::mutex> lock(g_uart.mx);
        g_uart.tx_bytes++;
    }
    if (g_uart.loopback) {
        push_rx(&ch, 1);
        return;
    }
    if (g_uart.fd < 0) {
        return;
    }
    uint8_t b = speeds_match() ? ch : garble(ch);
    ssize_t w = write(g_uart.fd, &b, 1);  // non-blocking: a full line loses the byte
    (void)w;
}

int u_configure_baudrate(const device *, uint32_t baud) {
    g_uart.baudrate.store(baud);
    return 0;
}

const sim_uart_ops UART_OPS = {
    u_callback_set, u_rx_enable, u_rx_disable, u_update, u_rx_ready, u_fifo_read, u_poll_out, nullptr,
    u_configure_baudrate,
};

int open_pty(char *path, size_t len) {
    const char *inherited = getenv(ENV_UART_PTY_FD);
    if (inherited) {
        char *end = nullptr;
        long fd = strtol(inherited, &end, 10);
        if (end != inherited && *end == '\0' && fd >= 0 && fd < 65536 && ptsname_r((int)fd, path, len) == 0) {
            return (int)fd;
        }
    }
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);  // kept across a warm reboot
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, path, len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    int slave = open(path, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, B115200);
            cfsetospeed(&t, B115200);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    char num[16];
    snprintf(num, sizeof(num), "%d", fd);
    setenv(ENV_UART_PTY_FD, num, 1);
    return fd;
}

}  // namespace

const device sim_uart_device = {"uart@40034000", &UART_OPS, nullptr, nullptr};

bool sim_uart_start(const char *mode) {
    sim_irq_connect(SIM_IRQ_UART, uart_isr, nullptr);
    if (strcmp(mode, "loopback") == 0) {
        g_uart.loopback = true;
        return true;
    }
    if (strcmp(mode, "pty") != 0) {
        return true;
    }
    char path[128];
    g_uart.fd = open_pty(path, sizeof(path));
    if (g_uart.fd < 0) {
        fprintf(stderr, "tarnwick-sim: uart: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, reader_main, nullptr) != 0) {
        fprintf(stderr, "tarnwick-sim: uart: cannot start the reader\n");
        return false;
    }
    pthread_detach(t);
    g_uart.path = path;
    // Beside the console's line when that is a pseudo-terminal; otherwise
    // stdout is the console, so the line goes to stderr.
    FILE *out = strcmp(sim_options.console_mode, "pty") == 0 ? stdout : stderr;
    fprintf(out, "uart: %s\n", path);
    fflush(out);
    return true;
}

std::string sim_uart_command(const std::vector<std::string> &w) {
    // uart state | uart send HEX (bytes arriving on RX, as if from the far end)
    if (w.size() == 2 && w[1] == "state") {
        std::lock_guard<std::mutex> lock(g_uart.mx);
        return "{\"ok\":true,\"path\":" + sim_bus_json_string(g_uart.path) + ",\"baudrate\":" + std::to_string(g_uart.baudrate.load()) +
               ",\"tx_bytes\":" + std::to_string(g_uart.tx_bytes) + ",\"rx_bytes\":" + std::to_string(g_uart.rx_bytes) +
               ",\"garbled\":" + std::to_string(g_uart.garbled) + ",\"waiting\":" + std::to_string(g_uart.count) + "}";
    }
    if (w.size() == 3 && w[1] == "send") {
        std::vector<uint8_t> bytes;
        if (!sim_bus_parse_hex(w[2], &bytes) || bytes.size() > FIFO_SIZE) {
            return sim_bus_error("bad bytes '" + w[2] + "' (hex digits, at most 32 bytes)");
        }
        {
            std::lock_guard<std::mutex> lock(g_uart.mx);
            if (FIFO_SIZE - g_uart.count < bytes.size()) {
                return sim_bus_error("the receive FIFO is full");
            }
        }
        push_rx(bytes.data(), bytes.size());
        return "{\"ok\":true}";
    }
    return sim_bus_error("usage: uart state | uart send HEXBYTES");
}
