// The busio module: the I2C, SPI and UART bus types.
#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

// The names a program sees in busio. A new bus type needs a row here as well as its include.
static const ky_rom_map_elem_t busio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_busio)},
    {KY_ROM_QSTR(KY_QSTR_I2C), KY_ROM_PTR(&busio_i2c_type)},
    {KY_ROM_QSTR(KY_QSTR_SPI), KY_ROM_PTR(&busio_spi_type)},
    {KY_ROM_QSTR(KY_QSTR_UART), KY_ROM_PTR(&busio_uart_type)},
};
static KY_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

extern const ky_obj_module_t busio_module;
// The cast removes const to fit the field's type; the dict itself is constant and must not be
// written through it.
constinit const ky_obj_module_t busio_module = {{&ky_type_module},
                                                const_cast<ky_obj_dict_t *>(&busio_module_globals)};
