// Peripheral descriptions, workbench commands and device registration of
// the simulated buses.
#include "simboard/sim_bus.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/kernel.h"
#include "os/uart.h"
#include "simboard/sim_board.h"
#include "simboard/sim_bus_internal.h"
#include "simboard/sim_device.h"
#include "simboard/sim_workbench.h"

// Turns text descriptions into attached I2C and SPI peripherals and routes workbench commands to
// the bus that handles them. At start-up the three bus devices are registered, then each --device
// description is split into bus, kind, place and options and handed to that bus's attach function,
// and the UART starts last. The parsers return false on bad input, while the attach path passes a
// readable reason back through an error string.
std::string sim_bus_options::text(const char *key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// An absent key counts as success and leaves *out alone, so the caller must store its default
// there first. Only a present but malformed or out-of-range value fails and sets *error.
bool sim_bus_options::number(const char *key, long min, long max, long *out, std::string *error) const {
    auto it = values.find(key);
    if (it == values.end()) {
        return true;
    }
    if (!sim_bus_parse_long(it->second, min, max, out)) {
        *error = std::string("bad ") + key + " '" + it->second + "' (" + std::to_string(min) + " to " +
                 std::to_string(max) + ")";
        return false;
    }
    return true;
}

std::string sim_bus_json_string(const std::string &s) { return sim_workbench_json_string(s); }

std::string sim_bus_error(const std::string &text) {
    return "{\"ok\":false,\"error\":" + sim_bus_json_string(text) + "}";
}

bool sim_bus_parse_long(const std::string &s, long min, long max, long *out) {
    // strtol would stop at the terminator of an empty string and yield 0, which would pass as a
    // number.
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: 0x48 gives 72, 48 stays decimal, and a leading 0 means octal,
    // so 010 gives 8.
    long v = strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

bool sim_bus_parse_hex(const std::string &s, std::vector<uint8_t> *out) {
    if (s.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        long v = strtol(pair, &end, 16);
        // The isxdigit tests reject what strtol tolerates, such as a space or sign in " 5" or
        // "+5". On failure *out keeps the bytes decoded so far.
        if (*end != '\0' || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1])) {
            return false;
        }
        out->push_back((uint8_t)v);
    }
    return true;
}

int sim_bus_parse_pin(const std::string &s) { return sim_workbench_parse_pin(s); }

std::string sim_bus_hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// "BUS:KIND@WHERE[,key=value...]"
bool sim_bus_attach(const std::string &description, std::string *error) {
    // The first ':' and first '@' delimit, so later ones may appear in option values. In
    // "i2c:eeprom@0x50,size=256" they sit at 3 and 10, giving kind "eeprom" (6 characters from 4)
    // and rest "0x50,size=256".
    size_t colon = description.find(':');
    size_t at = description.find('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) {
        *error = "bad device '" + description + "' (BUS:KIND@ADDRESS_OR_PIN[,key=value...])";
        return false;
    }
    std::string bus = description.substr(0, colon);
    std::string kind = description.substr(colon + 1, at - colon - 1);
    std::string rest = description.substr(at + 1);
    std::vector<std::string> parts;
    size_t start = 0;
    // Pushing before the break guarantees parts[0], the address or pin, even when nothing follows
    // '@'.
    for (;;) {
        size_t comma = rest.find(',', start);
        parts.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    sim_bus_options opts;
    for (size_t i = 1; i < parts.size(); i++) {
        size_t eq = parts[i].find('=');
        if (parts[i].empty()) {
            continue;
        }
        if (eq == std::string::npos) {
            opts.values[parts[i]] = "1";
        } else {
            // Only the first '=' splits, so a value may contain more; a repeated key keeps its
            // last value.
            opts.values[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
        }
    }
    if (bus == "i2c") {
        long addr;
        if (!sim_bus_parse_long(parts[0], 0, 0x7F, &addr)) {
            *error = "bad I2C address '" + parts[0] + "' (0 to 0x7f)";
            return false;
        }
        return sim_i2c_attach(kind, (int)addr, opts, error);
    }
    if (bus == "spi") {
        int pin = sim_bus_parse_pin(parts[0]);
        if (pin < 0) {
            *error = "bad chip-select pin '" + parts[0] + "'";
            return false;
        }
        return sim_spi_attach(kind, pin, opts, error);
    }
    *error = "unknown bus '" + bus + "' (i2c or spi)";
    return false;
}

// False means only that the first word names no bus; a command that fails still returns true, with
// the error in *reply.
bool sim_bus_command(const std::vector<std::string> &w, std::string *reply) {
    if (w.empty()) {
        return false;
    }
    if (w[0] == "i2c") {
        *reply = sim_i2c_command(w);
    } else if (w[0] == "spi" || w[0] == "sd") {
        *reply = w.size() < 2 ? sim_bus_error("usage: " + w[0] + " ...") : sim_spi_command(w);
    } else if (w[0] == "uart") {
        *reply = sim_uart_command(w);
    } else {
        return false;
    }
    return true;
}

bool sim_bus_start(void) {
    sim_device_register(&sim_i2c_device);
    sim_device_register(&sim_spi_device);
    sim_device_register(&sim_uart_device);
    // The first bad description stops start-up before the UART starts; peripherals attached
    // earlier stay attached.
    for (int i = 0; i < sim_options.device_count; i++) {
        std::string error;
        if (!sim_bus_attach(sim_options.devices[i], &error)) {
            fprintf(stderr, "tarnwick-sim: --device %s: %s\n", sim_options.devices[i], error.c_str());
            return false;
        }
    }
    return sim_uart_start(sim_options.uart_mode);
}

int uart_configure_baudrate(const device *dev, uint32_t baudrate) {
    // The operation is optional: the console and data ports' table has none, so they answer
    // -KY_OS_ENOTSUP.
    if (!dev || !dev->uart || !dev->uart->configure_baudrate) {
        return -KY_OS_ENOTSUP;
    }
    return dev->uart->configure_baudrate(dev, baudrate);
}
