// Shared pieces of the simulated buses (sim_bus.cpp, sim_i2c.cpp,
// sim_spi.cpp, sim_uart.cpp).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "simboard/sim_bus.h"

struct device;

constexpr size_t SIM_BUS_TRACE_SIZE = 4096;

// The ",key=value" part of a description ("readonly" alone means "=1").
struct sim_bus_options {
    std::map<std::string, std::string> values;
    std::string text(const char *key) const;
    bool has(const char *key) const { return values.count(key) != 0; }
    // A number (decimal or 0x hex) in [min, max], or *out unchanged when absent.
    bool number(const char *key, long min, long max, long *out, std::string *error) const;
};

std::string sim_bus_error(const std::string &text);
// Decimal or 0x-prefixed hex.
bool sim_bus_parse_long(const std::string &s, long min, long max, long *out);
bool sim_bus_parse_hex(const std::string &s, std::vector<uint8_t> *out);
// Bytes as lower-case hex digits.
std::string sim_bus_hex(const uint8_t *bytes, size_t n);
// A board pin name or GPIO number; -1 if none.
int sim_bus_parse_pin(const std::string &s);

extern const device sim_i2c_device;
extern const device sim_spi_device;
extern const device sim_uart_device;

bool sim_i2c_attach(const std::string &kind, int addr, const sim_bus_options &opts, std::string *error);
bool sim_spi_attach(const std::string &kind, int cs_pin, const sim_bus_options &opts, std::string *error);
std::string sim_i2c_command(const std::vector<std::string> &words);
std::string sim_spi_command(const std::vector<std::string> &words);
std::string sim_uart_command(const std::vector<std::string> &words);
