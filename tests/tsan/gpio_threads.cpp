// The simulated GPIO controller and the workbench under ThreadSanitizer:
// host threads (workbench clients) drive pins and read traces while a
// firmware thread reconfigures pins and takes the edge interrupts.
//
// Built natively (64-bit) in the ThreadSanitizer configuration from the
// simulated board's own sources; the firmware itself is not linked.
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
#include "os/kernel.h"
#include "simboard/sim_gpio.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_workbench.h"
#include "workbench_client.h"

int tarnwick_main(void) { return 0; }
int tarnwick_run_file(const char *) { return 0; }

namespace {

int g_edges = 0;  // firmware side only

void on_edge(const device *, gpio_callback *, gpio_port_pins_t) {
    gpio_port_value_t v;
    gpio_port_get(&os_gpio_port0, &v);
    g_edges++;
}

}  // namespace

int main() {
    char path[] = "/tmp/tarnwick-tsan-XXXXXX";
    if (!mkdtemp(path)) {
        return 1;
    }
    std::string sock = std::string(path) + "/bench.sock";
    sim_kernel_init_for_test();
    if (!sim_workbench_start(sock.c_str())) {
        return 1;
    }
    gpio_callback cb;
    gpio_init_callback(&cb, on_edge, (1u << 9) | (1u << 10));
    gpio_add_callback(&os_gpio_port0, &cb);
    gpio_pin_configure(&os_gpio_port0, 9, GPIO_INPUT | GPIO_PULL_UP);
    gpio_pin_configure(&os_gpio_port0, 10, GPIO_INPUT | GPIO_PULL_UP);
    gpio_pin_interrupt_configure(&os_gpio_port0, 9, GPIO_INT_EDGE_BOTH);
    gpio_pin_interrupt_configure(&os_gpio_port0, 10, GPIO_INT_EDGE_BOTH);

    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; i++) {
        clients.emplace_back([&, i] {
            int fd = connect_to(sock.c_str());
            for (int k = 0; k < 40; k++) {
                if (i == 0) {
                    exchange(fd, "quad D9 D10 3\n");
                } else if (i == 1) {
                    exchange(fd, "{\"cmd\": \"drive\", \"pin\": \"D4\", \"level\": " + std::to_string(k & 1) + "}\n");
                    exchange(fd, "{\"cmd\": \"trace\", \"pin\": \"all\"}\n");
                } else {
                    exchange(fd, "pins\n");
                    exchange(fd, "garbage \x01\xff\n");
                }
            }
            close(fd);
        });
    }
    std::thread waiter([&] {
        for (auto &t : clients) {
            t.join();
        }
        done = true;
    });
    // The firmware thread: keeps reconfiguring other pins and reaching
    // switch points, where the edge interrupts run.
    int n = 0;
    while (!done) {
        gpio_pin_configure(&os_gpio_port0, 13, GPIO_OUTPUT);
        if (n++ & 1) {
            gpio_port_set_bits(&os_gpio_port0, 1u << 13);
        } else {
            gpio_port_clear_bits(&os_gpio_port0, 1u << 13);
        }
        sim_switch_point();
        k_sleep(K_MSEC(1));
    }
    waiter.join();
    sim_switch_point();
    gpio_remove_callback(&os_gpio_port0, &cb);
    unlink(sock.c_str());
    rmdir(path);
    // 40 x 3 quarter steps, each one edge taken.
    printf("edges %d\n", g_edges);
    return g_edges == 120 ? 0 : 1;
}
