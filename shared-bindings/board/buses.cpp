// board.I2C(), board.SPI() and board.UART(): the board's buses, one object
// each in static storage, made on first use from the OS device and kept
// across soft reboots (lock state included).
#include "shared-bindings/board/buses.h"

#include "os/uart.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

static busio_i2c_obj_t board_i2c;
static busio_spi_obj_t board_spi;
static busio_uart_obj_t board_uart;
static uint8_t board_uart_rx_buf[128];

static const device *board_device(const char *name) {
    const device *dev = device_get_binding(name);
    if (dev == nullptr) {
        ky_raise_ValueError(KY_ERROR_TEXT("No such device"));
    }
    return dev;
}

ky_obj_t board_i2c_get(void) {
    if (board_i2c.base.type == nullptr) {
        common_hal_busio_i2c_construct_from_device(&board_i2c, board_device("i2c@40048000"));
        board_i2c.base.type = &busio_i2c_type;
    }
    return ky_obj_from_ptr(&board_i2c);
}

ky_obj_t board_spi_get(void) {
    if (board_spi.base.type == nullptr) {
        common_hal_busio_spi_construct_from_device(&board_spi, board_device("spi@4003c000"));
        board_spi.base.type = &busio_spi_type;
    }
    return ky_obj_from_ptr(&board_spi);
}

ky_obj_t board_uart_get(void) {
    if (board_uart.base.type == nullptr) {
        // A full receive queue holds the far end back (the bytes wait in
        // the device), and 0x03 is data on this port.
        board_uart.interrupt_char = false;
        board_uart.hold_back = true;
        common_hal_busio_uart_construct_from_device(&board_uart, board_device("uart@40034000"),
                                                    sizeof(board_uart_rx_buf), board_uart_rx_buf);
        board_uart.base.type = &busio_uart_type;
    }
    return ky_obj_from_ptr(&board_uart);
}

static ky_obj_t board_i2c_fn(void) { return board_i2c_get(); }
static ky_obj_t board_spi_fn(void) { return board_spi_get(); }
static ky_obj_t board_uart_fn(void) { return board_uart_get(); }
KY_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c_fn);
KY_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi_fn);
KY_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart_fn);
