// usb_cdc.Serial: a USB serial port (the console or the data port) as a
// stream. The object is the port's UART engine (busio_uart_obj_t) with a
// type of its own; the USB layer creates the board's two once per boot.
#pragma once

#include "shared-bindings/busio/UART.h"

typedef busio_uart_obj_t usb_cdc_serial_obj_t;

extern const ky_obj_type_t usb_cdc_serial_type;

// The flags boot.py sets; the USB device takes them when it starts.
void usb_cdc_enable(bool console, bool data);
bool usb_cdc_console_is_enabled(void);
bool usb_cdc_data_is_enabled(void);
// The port objects, or NULL when the interface is not there (disabled in
// boot.py, or no room for its receive buffer).
usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void);
usb_cdc_serial_obj_t *usb_cdc_serial_get_data(void);
// Makes the console port when the board runs without its USB device (one
// file run from the host), so that the program still has its console.
void usb_cdc_console_without_usb(void);
