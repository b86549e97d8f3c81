// The Sprig RP2040's pins by their silk-screen names. The order matters:
// a pin prints with the first name here that maps to it.
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/board/buses.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "py/objmodule.h"

#define BOARD_PIN(name, n) {KY_ROM_QSTR(name), KY_ROM_PTR(&PIN_P(n))}

constinit const ky_rom_map_elem_t board_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_board)},
    {KY_ROM_QSTR(KY_QSTR_board_id), KY_ROM_QSTR(KY_QSTR_brakmoor_sprig_rp2040_zephyr)},
    BOARD_PIN(KY_QSTR_TX, 0),
    BOARD_PIN(KY_QSTR_RX, 1),
    BOARD_PIN(KY_QSTR_SDA, 2),
    BOARD_PIN(KY_QSTR_SCL, 3),
    BOARD_PIN(KY_QSTR_D4, 6),
    BOARD_PIN(KY_QSTR_D5, 7),
    BOARD_PIN(KY_QSTR_D6, 8),
    BOARD_PIN(KY_QSTR_D9, 9),
    BOARD_PIN(KY_QSTR_D10, 10),
    BOARD_PIN(KY_QSTR_D11, 11),
    BOARD_PIN(KY_QSTR_D12, 12),
    // The red LED, also the status indicator. The board definition lists
    // LED twice; lookups find the first.
    BOARD_PIN(KY_QSTR_LED, 13),
    BOARD_PIN(KY_QSTR_LED, 13),
    BOARD_PIN(KY_QSTR_LED0, 13),
    BOARD_PIN(KY_QSTR_D13, 13),
    BOARD_PIN(KY_QSTR_SCK, 18),
    BOARD_PIN(KY_QSTR_MOSI, 19),
    BOARD_PIN(KY_QSTR_MISO, 20),
    BOARD_PIN(KY_QSTR_A4, 24),
    BOARD_PIN(KY_QSTR_A5, 25),
    BOARD_PIN(KY_QSTR_A0, 26),
    BOARD_PIN(KY_QSTR_A1, 27),
    BOARD_PIN(KY_QSTR_A2, 28),
    BOARD_PIN(KY_QSTR_A3, 29),
    // The board's buses.
    {KY_ROM_QSTR(KY_QSTR_I2C1), KY_ROM_PTR(&board_i2c_obj)},
    {KY_ROM_QSTR(KY_QSTR_SPRIG_I2C), KY_ROM_PTR(&board_i2c_obj)},
    {KY_ROM_QSTR(KY_QSTR_ZEPHYR_I2C), KY_ROM_PTR(&board_i2c_obj)},
    {KY_ROM_QSTR(KY_QSTR_I2C), KY_ROM_PTR(&board_i2c_obj)},
    {KY_ROM_QSTR(KY_QSTR_UART0), KY_ROM_PTR(&board_uart_obj)},
    {KY_ROM_QSTR(KY_QSTR_SPRIG_SERIAL), KY_ROM_PTR(&board_uart_obj)},
    {KY_ROM_QSTR(KY_QSTR_UART), KY_ROM_PTR(&board_uart_obj)},
    {KY_ROM_QSTR(KY_QSTR_SPI0), KY_ROM_PTR(&board_spi_obj)},
    {KY_ROM_QSTR(KY_QSTR_SPI), KY_ROM_PTR(&board_spi_obj)},
};
constinit const size_t board_module_globals_count =
    sizeof(board_module_globals_table) / sizeof(board_module_globals_table[0]);

static KY_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

constinit const ky_obj_module_t board_module = {{&ky_type_module},
                                                const_cast<ky_obj_dict_t *>(&board_module_globals)};
