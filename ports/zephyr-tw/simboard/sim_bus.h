// The simulated board's buses and what hangs on them: the I2C controller
// "i2c@40048000" with register-file sensors, 24-series EEPROMs and NACK for
// empty addresses; the SPI controller "spi@4003c000" with SD cards (SPI mode,
// backed by image files) on chip-select pins; the board UART
// "uart@40034000" on a pseudo-terminal or in loopback.
//
// Peripherals are attached from the command line (--device DESC, repeated)
// or through the workbench; both take the same descriptions:
//   i2c:regs@0x48[,size=N]            a register file (a typical sensor)
//   i2c:eeprom@0x50[,size=N][,file=PATH]  a 24-series EEPROM (size <= 256:
//                                     one address byte, else two)
//   spi:sd@D10,image=PATH[,type=sdhc|sdsc|v1][,busy=N][,readonly]
//                                     an SD card whose chip select is D10
// Every bus keeps a trace of its traffic for the workbench.
#pragma once

#include <string>
#include <vector>

// Adds a peripheral; false with the reason in *error.
bool sim_bus_attach(const std::string &description, std::string *error);
// Starts the board UART: mode "none", "pty" or "loopback". False with a
// message on stderr when it cannot.
bool sim_uart_start(const char *mode);
// A workbench command of the buses ("i2c ...", "spi ...", "sd ...",
// "uart ..."): true when it is one, with the JSON reply in *reply.
bool sim_bus_command(const std::vector<std::string> &words, std::string *reply);
// Registers the bus devices, attaches the --device peripherals and starts
// the board UART (--uart). False, with a message on stderr, when one of
// them cannot be set up.
bool sim_bus_start(void);
// JSON string escaping, shared with the workbench replies.
std::string sim_bus_json_string(const std::string &s);
