// Stand-ins for the operating-system calls, used only by the Cortex-M0+
// size build: they let the portable firmware link against newlib so its
// code size can be measured. None of them is meant to run.
#include <stdlib.h>

#include "boards/board_hw.h"
#include "os/flash.h"
#include "os/disk_access.h"
#include "os/kernel.h"
#include "os/ram.h"
#include "os/uart.h"
#include "os/usbd.h"
#include "py/kyhal.h"
#include "supervisor/port.h"
#include "supervisor/shared/main_loop.h"
#include <psa/crypto.h>

// Gives the kernel, driver, board and USB calls bodies just large enough to link. Calls without
// state return a fixed success or error, while kernel objects such as events, semaphores and poll
// signals keep a few fields up to date and do not wait. Time stands still at 0, and fixed arrays
// take the place of the thread stack and the RAM region. Control enters through main, which passes
// it straight to the firmware, and reboot or abort requests end in abort.
int64_t k_uptime_ticks(void) { return 0; }
int64_t k_uptime_get(void) { return 0; }
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry, k_timer_expiry_t stop_fn) {
    timer->expiry = expiry;
    timer->stop_fn = stop_fn;
}
void k_timer_start(k_timer *, k_timeout_t, k_timeout_t) {}
void k_timer_stop(k_timer *) {}
void k_event_init(k_event *event) { event->events = 0; }
void k_event_post(k_event *event, uint32_t events) { event->events |= events; }
void k_event_clear(k_event *event, uint32_t events) { event->events &= ~events; }
// Ignores the timeout and returns at once with those requested bits that are already set, which is
// 0 when there are none.
uint32_t k_event_wait(k_event *event, uint32_t events, bool, k_timeout_t) { return event->events & events; }
void k_sem_init(k_sem *sem, uint32_t initial, uint32_t limit) {
    sem->count = initial;
    sem->limit = limit;
}
void k_sem_give(k_sem *sem) { sem->count++; }
// The comma expression takes one count and yields 0: a count of 3 becomes 2 with result 0. At 0
// the call fails instead of waiting, whatever the timeout.
int k_sem_take(k_sem *sem, k_timeout_t) { return sem->count ? (sem->count--, 0) : -KY_OS_EBUSY; }
void k_sem_reset(k_sem *sem) { sem->count = 0; }
uint32_t k_sem_count_get(k_sem *sem) { return sem->count; }
void k_mutex_init(k_mutex *mutex) { mutex->lock_count = 0; }
// The lock depth is counted, but the multiplication by 0 makes the result 0 whatever the depth, so
// locking reports success each time. Unlocking works the same way.
int k_mutex_lock(k_mutex *mutex, k_timeout_t) { return (int)(mutex->lock_count++ * 0); }
int k_mutex_unlock(k_mutex *mutex) { return (int)(mutex->lock_count-- * 0); }
void k_msgq_init(k_msgq *q, uint8_t *buffer, size_t msg_size, uint32_t max_msgs) {
    q->buffer = buffer;
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    q->used = 0;
}
// Nothing is ever stored, so used stays 0 after k_msgq_init and a reader gets the same error as a
// writer.
int k_msgq_put(k_msgq *, const void *, k_timeout_t) { return -KY_OS_ENOMSG; }
int k_msgq_get(k_msgq *, void *, k_timeout_t) { return -KY_OS_ENOMSG; }
uint32_t k_msgq_num_used_get(k_msgq *q) { return q->used; }
void k_msgq_purge(k_msgq *q) { q->used = 0; }
unsigned int irq_lock(void) { return 0; }
void irq_unlock(unsigned int) {}
void k_sched_lock(void) {}
void k_sched_unlock(void) {}
bool k_is_in_isr(void) { return false; }
k_tid_t k_current_get(void) { return nullptr; }
void k_thread_priority_set(k_tid_t, int) {}
// Reported as the current thread's stack by k_thread_stack_bounds, with nothing reserved. It is
// static so that the address handed out stays valid.
static char main_stack[8192];
void k_thread_stack_bounds(char **start, size_t *size, size_t *reserved) {
    *start = main_stack;
    *size = sizeof(main_stack);
    *reserved = 0;
}
void k_yield(void) {}
void k_sleep(k_timeout_t) {}
void *os_malloc(size_t size) { return malloc(size); }
void os_free(void *ptr) { free(ptr); }
void *os_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
void printk(const char *, ...) {}
void sys_reboot(int) { abort(); }
void os_abort(void) { abort(); }
void os_idle_forever(void) { for (;;) {} }

static uint8_t ram[4096];
void os_ram_region(uint8_t **start, uint8_t **end) {
    *start = ram;
    *end = ram + sizeof(ram);
}

const device *device_get_binding(const char *) { return nullptr; }
// No device is ready, so code that checks first, such as the rotary encoder's constructor, stops
// with its own error before it touches a pin.
bool device_is_ready(const device *) { return false; }
int uart_irq_callback_user_data_set(const device *, uart_irq_callback_user_data_t, void *) { return 0; }
void uart_irq_rx_enable(const device *) {}
void uart_irq_rx_disable(const device *) {}
int uart_irq_update(const device *) { return 0; }
int uart_irq_rx_ready(const device *) { return 0; }
int uart_fifo_read(const device *, uint8_t *, int) { return 0; }
void uart_poll_out(const device *, unsigned char) {}
void uart_irq_rx_wanted_char_set(const device *, int) {}

uint32_t board_saved_word_read(void) { return 0; }
void board_saved_word_write(uint32_t) {}
size_t board_unique_id_read(uint8_t *, size_t) { return 0; }
uint8_t board_reset_cause_read(void) { return 6; }  // unknown
long port_heap_size_override(void) { return -1; }
long port_pystack_size_override(void) { return -1; }
bool port_run_file_with_drive(void) { return false; }

// Opening an area fails, so the read, write and erase calls below are normally not reached; they
// fail as well.
int flash_area_open(uint8_t, const flash_area **) { return -KY_OS_ENOENT; }
void flash_area_close(const flash_area *) {}
int flash_area_read(const flash_area *, uint32_t, void *, size_t) { return -KY_OS_EIO; }
int flash_area_write(const flash_area *, uint32_t, const void *, size_t) { return -KY_OS_EIO; }
int flash_area_erase(const flash_area *, uint32_t, size_t) { return -KY_OS_EIO; }
// Static because flash_get_parameters returns its address, which must outlive the call.
static const flash_parameters flash_params = {1, 0xFF};
const flash_parameters *flash_get_parameters(const device *) { return &flash_params; }
int flash_get_page_info_by_offs(const device *, uint32_t, flash_pages_info *) { return -KY_OS_EIO; }

// The PSA hash calls of the board's Mbed TLS: every operation fails here.
psa_status_t psa_hash_setup(psa_hash_operation_t *, psa_algorithm_t) { return -1; }
psa_status_t psa_hash_update(psa_hash_operation_t *, const uint8_t *, size_t) { return -1; }
psa_status_t psa_hash_clone(const psa_hash_operation_t *, psa_hash_operation_t *) { return -1; }
psa_status_t psa_hash_finish(psa_hash_operation_t *, uint8_t *, size_t, size_t *) { return -1; }
// Abort alone returns 0, the value of PSA_SUCCESS, so clean-up after a failed operation does not
// report a second error.
psa_status_t psa_hash_abort(psa_hash_operation_t *) { return 0; }

// The board has no other firmware threads to let in between bytecodes.
void ky_hal_switch_point(void) {}

int main(void) { return tarnwick_main(); }

#include "os/gpio.h"
// The OS's device record; the firmware only passes pointers to it around.
struct device {
    const char *name;
};
// Needs the complete structure above, because defining an object requires the full type while
// passing pointers does not.
const device os_gpio_port0 = {"gpio-port@0"};
int gpio_pin_configure(const device *, gpio_pin_t, gpio_flags_t) { return 0; }
int gpio_port_set_bits(const device *, gpio_port_pins_t) { return 0; }
int gpio_port_clear_bits(const device *, gpio_port_pins_t) { return 0; }
// The whole port reads as low, so a caller that extracts any pin from the value gets 0.
int gpio_port_get(const device *, gpio_port_value_t *value) {
    *value = 0;
    return 0;
}
int gpio_pin_interrupt_configure(const device *, gpio_pin_t, gpio_flags_t) { return 0; }
// Fills the record as a list node with no successor. gpio_add_callback does not link it anywhere,
// so the handler is not called from here.
void gpio_init_callback(gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    callback->next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}
int gpio_add_callback(const device *, gpio_callback *) { return 0; }
int gpio_remove_callback(const device *, gpio_callback *) { return 0; }
void k_busy_wait(uint32_t) {}
// The disk access layer and the USB device stack.
int disk_access_register(disk_info *) { return 0; }
int disk_access_unregister(disk_info *) { return 0; }
int disk_access_init(const char *) { return 0; }
// Initialisation succeeds but no medium is reported, and reads and writes fail with an I/O error
// to match.
int disk_access_status(const char *) { return DISK_STATUS_NOMEDIA; }
int disk_access_read(const char *, uint8_t *, uint32_t, uint32_t) { return -KY_OS_EIO; }
int disk_access_write(const char *, const uint8_t *, uint32_t, uint32_t) { return -KY_OS_EIO; }
int disk_access_ioctl(const char *, uint8_t, void *) { return -KY_OS_ENOTSUP; }
int usbd_msc_register_lun(const usbd_msc_lun *) { return 0; }
int usbd_add_descriptor(usbd_context *, usbd_desc_node *) { return 0; }
int usbd_add_configuration(usbd_context *, usbd_speed, usbd_config_node *) { return 0; }
int usbd_register_class(usbd_context *, const char *, usbd_speed, uint8_t) { return 0; }
int usbd_device_set_code_triple(usbd_context *, usbd_speed, uint8_t, uint8_t, uint8_t) { return 0; }
int usbd_device_set_vid(usbd_context *, uint16_t) { return 0; }
int usbd_device_set_pid(usbd_context *, uint16_t) { return 0; }
int usbd_device_set_bcd_usb(usbd_context *, usbd_speed, uint16_t) { return 0; }
int usbd_device_set_bcd_device(usbd_context *, uint16_t) { return 0; }
int usbd_config_attrib_self(usbd_context *, usbd_speed, uint8_t, bool) { return 0; }
int usbd_msg_register_cb(usbd_context *, usbd_msg_cb_t) { return 0; }
int usbd_init(usbd_context *) { return 0; }
int usbd_enable(usbd_context *) { return 0; }
int usbd_disable(usbd_context *) { return 0; }
bool usbd_can_detect_vbus(usbd_context *) { return false; }
// The I2C and SPI drivers and the UART's line speed.
#include "os/i2c.h"
#include "os/spi.h"
int i2c_transfer(const device *, i2c_msg *, uint8_t, uint16_t) { return -KY_OS_EIO; }
void k_poll_signal_init(k_poll_signal *sig) { sig->signaled = 0; }
void k_poll_signal_reset(k_poll_signal *sig) { sig->signaled = 0; }
// Reports the signal as raised whatever the record says, so a loop that polls for completion ends
// at its first check.
void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
    *signaled = 1;
    *result = sig->result;
}
int spi_transceive_signal(const device *, const spi_config *, const spi_buf_set *, const spi_buf_set *,
                          k_poll_signal *sig) {
    // The transfer counts as finished before the call returns, which suits a caller that starts it
    // and then waits for the signal.
    sig->signaled = 1;
    return 0;
}
int uart_configure_baudrate(const device *, uint32_t) { return 0; }
