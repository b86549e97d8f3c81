// ThreadSanitizer check of the simulated buses: the firmware thread runs
// I2C, SPI and UART traffic while workbench clients poke registers, flip
// SD card faults, attach and detach peripherals and read the traces.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os/gpio.h"
#include "os/i2c.h"
#include "os/kernel.h"
#include "os/spi.h"
#include "os/uart.h"
#include "simboard/sim_bus.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_workbench.h"
#include "workbench_client.h"

int tarnwick_main(void) { return 0; }
int tarnwick_run_file(const char *) { return 0; }

namespace {

int g_rx = 0;  // firmware side only

void on_rx(const device *dev, void *) {
    uint8_t c;
    // Drains the FIFO until nothing is ready, so one callback may count several bytes.
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev) && uart_fifo_read(dev, &c, 1) == 1) {
        g_rx++;
    }
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/tarnwick-tsan-XXXXXX";
    if (!mkdtemp(dir)) {
        return 1;
    }
    std::string sock = std::string(dir) + "/bench.sock";
    std::string image = std::string(dir) + "/card.img";
    int img = open(image.c_str(), O_CREAT | O_RDWR, 0644);
    // Extends the new, empty file to 1 MiB of zeros, which is 2048 sectors of 512 bytes.
    if (img < 0 || ftruncate(img, 1 << 20) != 0) {
        return 1;
    }
    close(img);
    sim_kernel_init_for_test();
    std::string err;
    // The chain stops at the first failure. Only the attach calls receive err, so the message is
    // blank when one of the start calls fails.
    if (!sim_workbench_start(sock.c_str()) || !sim_bus_start() || !sim_uart_start("loopback") ||
        !sim_bus_attach("i2c:regs@0x48", &err) || !sim_bus_attach("spi:sd@D10,image=" + image, &err)) {
        fprintf(stderr, "set-up failed: %s\n", err.c_str());
        return 1;
    }
    const device *i2c = device_get_binding("i2c@40048000");
    const device *spi = device_get_binding("spi@4003c000");
    const device *uart = device_get_binding("uart@40034000");
    uart_irq_callback_user_data_set(uart, on_rx, nullptr);
    uart_irq_rx_enable(uart);
    gpio_pin_configure(&os_gpio_port0, 10, GPIO_OUTPUT);
    gpio_port_clear_bits(&os_gpio_port0, 1u << 10);

    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; i++) {
        // The index is captured by value since the loop goes on changing it; it picks which of the
        // three request mixes the thread sends.
        clients.emplace_back([&, i] {
            int fd = connect_to(sock.c_str());
            for (int k = 0; k < 40; k++) {
                if (i == 0) {
                    // Address 0x48 stays attached while its registers change, whereas 0x49 comes
                    // and goes, so the firmware loop's transfers to it can meet either state.
                    exchange(fd, "i2c set 0x48 0 0102\n");
                    exchange(fd, "i2c attach regs@0x49\n");
                    exchange(fd, "i2c trace\n");
                    exchange(fd, "i2c detach 0x49\n");
                } else if (i == 1) {
                    exchange(fd, "sd D10 silent " + std::to_string(k & 1) + "\n");
                    exchange(fd, "sd D10 state\n");
                    exchange(fd, "spi trace\n");
                } else {
                    exchange(fd, "uart send 4142\n");
                    exchange(fd, "uart state\n");
                    exchange(fd, "i2c get 0x48 0 2\n");
                }
            }
            close(fd);
        });
    }
    // A separate thread does the joining so that main can keep the bus traffic going for as long
    // as the clients run. The flag is atomic because main polls it meanwhile.
    std::thread waiter([&] {
        for (auto &t : clients) {
            t.join();
        }
        done = true;
    });
    spi_config cfg = {400000, 8 << 5, 0};
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    while (!done) {
        uint8_t reg = 0, val[2];
        // Writes register number 0, then reads two bytes after a repeated start: the same two
        // registers the first client sets and the third reads back. Results are ignored, as 0x49
        // may be detached at that moment.
        i2c_msg msgs[2] = {{&reg, 1, I2C_MSG_WRITE}, {val, 2, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP}};
        i2c_transfer(i2c, msgs, 2, 0x48);
        i2c_transfer(i2c, msgs, 2, 0x49);
        uint8_t tx[8] = {0x40, 0, 0, 0, 0, 0x95, 0xFF, 0xFF}, rx[8];
        spi_buf tb = {tx, sizeof(tx)}, rb = {rx, sizeof(rx)};
        spi_buf_set ts = {&tb, 1}, rs = {&rb, 1};
        spi_transceive_signal(spi, &cfg, &ts, &rs, &sig);
        // The UART was started as "loopback", so this byte comes back as input for on_rx to count.
        uart_poll_out(uart, 'x');
        sim_switch_point();
        k_sleep(K_MSEC(1));
    }
    waiter.join();
    // One more switch point lets a receive interrupt still pending run before g_rx is read.
    sim_switch_point();
    unlink(sock.c_str());
    unlink(image.c_str());
    rmdir(dir);
    printf("uart bytes received %d\n", g_rx);
    // The number of loop passes depends on timing, so no exact count can be expected, only that
    // some bytes arrived. Data races are reported by ThreadSanitizer itself.
    return g_rx > 0 ? 0 : 1;
}
