// The simulated I2C controller and its peripherals. A host mutex guards the
// peripherals and the trace: the firmware's transfers and the workbench's
// register pokes both take it briefly.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "os/i2c.h"
#include "os/kernel.h"
#include "simboard/sim_bus_internal.h"
#include "simboard/sim_device.h"

namespace {

// Simulates an I2C bus whose peripherals are byte arrays, found by address. A transfer plays its
// messages in order against one peripheral, writes a changed EEPROM back to its file and is
// recorded as a line of JSON. Host commands attach and detach peripherals, read and change the
// same memory, and can make the bus appear busy. The helpers that save, play and record take no
// lock themselves, so their caller must hold the bus mutex.
struct I2cPeripheral {
    enum Kind { REGS, EEPROM } kind;
    std::vector<uint8_t> mem;
    // Kept between messages and transfers, so a write that only selects a register can be followed
    // by a read that starts there.
    size_t pointer = 0;
    int address_bytes = 1;  // EEPROM
    std::string file;       // EEPROM backing file, or empty
    size_t page = 16;
};

struct I2cBus {
    std::mutex mx;
    std::map<int, std::unique_ptr<I2cPeripheral>> devices;
    bool busy = false;  // something else holds the bus: every transfer fails with EBUSY
    std::vector<std::string> trace;
};

I2cBus g_i2c;

// Rewrites the whole memory from offset 0. The file is not truncated, so bytes beyond the memory's
// size stay in it.
void save_eeprom(const I2cPeripheral &p) {
    if (p.file.empty()) {
        return;
    }
    int fd = open(p.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = pwrite(fd, p.mem.data(), p.mem.size(), 0);
        (void)n;
        close(fd);
    }
}

// One message to a peripheral. A write sets the register (or memory)
// pointer from its first byte(s) and stores the rest; a read returns bytes
// from the pointer on, auto-incrementing.
void peripheral_message(I2cPeripheral &p, const i2c_msg &m, bool *dirty) {
    // Never zero, as sim_i2c_attach demands a size of at least 1; the modulo operations below
    // depend on that.
    size_t size = p.mem.size();
    if (m.flags & I2C_MSG_READ) {
        for (uint32_t i = 0; i < m.len; i++) {
            m.buf[i] = p.mem[p.pointer % size];
            p.pointer = (p.pointer + 1) % size;
        }
        return;
    }
    uint32_t i = 0;
    int pointer_bytes = p.kind == I2cPeripheral::EEPROM ? p.address_bytes : 1;
    // An empty write leaves the pointer where it was.
    if (m.len > 0) {
        size_t ptr = 0;
        for (; i < m.len && i < (uint32_t)pointer_bytes; i++) {
            // The address comes most significant byte first: 0x01 then 0x20 gives 0x0120.
            ptr = ptr << 8 | m.buf[i];
        }
        p.pointer = ptr % size;
    }
    // Fixed before the first byte is stored, so the whole message stays in this page. With 16-byte
    // pages and the pointer at 0x1E, three bytes go to 0x1E, 0x1F and 0x10.
    size_t page_start = p.pointer - p.pointer % p.page;
    for (; i < m.len; i++) {
        p.mem[p.pointer] = m.buf[i];
        *dirty = true;
        if (p.kind == I2cPeripheral::EEPROM) {
            // Page writes wrap within the page, as the chips do.
            p.pointer = page_start + (p.pointer + 1 - page_start) % p.page;
            // Matters when the size is not a multiple of the page: with 20 bytes, the step from 19
            // gives 20, which wraps to 0.
            p.pointer %= size;
        } else {
            p.pointer = (p.pointer + 1) % size;
        }
    }
}

void record(int addr, const i2c_msg *msgs, uint8_t n, int result) {
    // A tick is 100 microseconds, hence the factor.
    std::string j = "{\"t_us\":" + std::to_string(k_uptime_ticks() * 100) + ",\"addr\":" + std::to_string(addr) +
                    ",\"result\":" + std::to_string(result) + ",\"msgs\":[";
    for (uint8_t i = 0; i < n; i++) {
        const i2c_msg &m = msgs[i];
        bool rd = m.flags & I2C_MSG_READ;
        // A failed read has not filled its buffer, so its data is left empty; the bytes of a
        // failed write are still shown.
        j += std::string(i ? "," : "") + "{\"op\":\"" + (rd ? "read" : "write") + "\",\"len\":" +
             std::to_string(m.len) + ",\"data\":\"" + (rd && result != 0 ? "" : sim_bus_hex(m.buf, m.len)) + "\"" +
             ",\"restart\":" + ((m.flags & I2C_MSG_RESTART) ? "true" : "false") +
             ",\"stop\":" + ((m.flags & I2C_MSG_STOP) ? "true" : "false") + "}";
    }
    j += "]}";
    g_i2c.trace.push_back(j);
    if (g_i2c.trace.size() > SIM_BUS_TRACE_SIZE) {
        // Drops the oldest entries to keep the trace at its limit.
        g_i2c.trace.erase(g_i2c.trace.begin(), g_i2c.trace.begin() + (long)(g_i2c.trace.size() - SIM_BUS_TRACE_SIZE));
    }
}

}  // namespace

const device sim_i2c_device = {"i2c@40048000", nullptr, nullptr, nullptr};

int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (dev != &sim_i2c_device || num_msgs == 0 || addr > 0x7F) {
        return -KY_OS_EINVAL;
    }
    std::lock_guard<std::mutex> lock(g_i2c.mx);
    int result = 0;
    auto it = g_i2c.devices.find(addr);
    // Tested before the lookup, so a busy bus gives the same error for an address with nothing
    // attached. These failures are traced, unlike the invalid arguments refused above.
    if (g_i2c.busy) {
        result = -KY_OS_EBUSY;
    } else if (it == g_i2c.devices.end()) {
        result = -5;  // no acknowledge
    } else {
        bool dirty = false;
        for (uint8_t i = 0; i < num_msgs; i++) {
            peripheral_message(*it->second, msgs[i], &dirty);
        }
        // Saved once after the last message, however many bytes changed. Register peripherals have
        // no backing file.
        if (dirty && it->second->kind == I2cPeripheral::EEPROM) {
            save_eeprom(*it->second);
        }
    }
    record(addr, msgs, num_msgs, result);
    return result;
}

bool sim_i2c_attach(const std::string &kind, int addr, const sim_bus_options &opts, std::string *error) {
    if (addr < 0 || addr > 0x7F) {
        *error = "an I2C address is 0 to 0x7f";
        return false;
    }
    auto p = std::make_unique<I2cPeripheral>();
    long size = 256;
    if (!opts.number("size", 1, 65536, &size, error)) {
        return false;
    }
    if (kind == "regs") {
        p->kind = I2cPeripheral::REGS;
    } else if (kind == "eeprom") {
        p->kind = I2cPeripheral::EEPROM;
        // One address byte reaches 256 locations, so larger memories take two; those reach 65536,
        // the largest size accepted.
        p->address_bytes = size > 256 ? 2 : 1;
        p->page = size > 256 ? 64 : 16;
        p->file = opts.text("file");
    } else {
        *error = "unknown I2C peripheral '" + kind + "' (regs or eeprom)";
        return false;
    }
    p->mem.assign((size_t)size, p->kind == I2cPeripheral::EEPROM ? 0xFF : 0x00);
    if (!p->file.empty()) {
        // A file that cannot be opened leaves the memory at 0xFF, and a shorter file replaces only
        // the beginning. The file is created by the first save.
        int fd = open(p->file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = pread(fd, p->mem.data(), p->mem.size(), 0);
            (void)n;
            close(fd);
        }
    }
    // The peripheral is built and loaded before the lock is taken, so file access here does not
    // hold up transfers. One already at this address is replaced.
    std::lock_guard<std::mutex> lock(g_i2c.mx);
    g_i2c.devices[addr] = std::move(p);
    return true;
}

std::string sim_i2c_command(const std::vector<std::string> &w) {
    // i2c attach DESC | detach ADDR | set ADDR REG HEX | get ADDR REG N |
    // busy 0|1 | trace [clear] | list
    if (w.size() < 2) {
        return sim_bus_error("usage: i2c attach|detach|set|get|busy|trace|list ...");
    }
    const std::string &sub = w[1];
    if (sub == "attach") {
        if (w.size() != 3) {
            return sim_bus_error("usage: i2c attach regs@ADDR[,size=N] | eeprom@ADDR[,size=N][,file=PATH]");
        }
        std::string err;
        // The bus mutex is not held here, because sim_i2c_attach takes it itself.
        if (!sim_bus_attach("i2c:" + w[2], &err)) {
            return sim_bus_error(err);
        }
        return "{\"ok\":true}";
    }
    if (sub == "list") {
        std::lock_guard<std::mutex> lock(g_i2c.mx);
        std::string j = "{\"ok\":true,\"devices\":[";
        bool first = true;
        for (auto &d : g_i2c.devices) {
            j += std::string(first ? "" : ",") + "{\"addr\":" + std::to_string(d.first) + ",\"kind\":\"" +
                 (d.second->kind == I2cPeripheral::REGS ? "regs" : "eeprom") + "\",\"size\":" +
                 std::to_string(d.second->mem.size()) + "}";
            first = false;
        }
        return j + "]}";
    }
    if (sub == "busy") {
        if (w.size() != 3 || (w[2] != "0" && w[2] != "1")) {
            return sim_bus_error("usage: i2c busy 0|1");
        }
        std::lock_guard<std::mutex> lock(g_i2c.mx);
        g_i2c.busy = w[2] == "1";
        return "{\"ok\":true}";
    }
    if (sub == "trace") {
        std::lock_guard<std::mutex> lock(g_i2c.mx);
        if (w.size() == 3 && w[2] == "clear") {
            g_i2c.trace.clear();
            return "{\"ok\":true}";
        }
        std::string j = "{\"ok\":true,\"events\":[";
        for (size_t i = 0; i < g_i2c.trace.size(); i++) {
            j += (i ? "," : "") + g_i2c.trace[i];
        }
        return j + "]}";
    }
    long addr;
    // Every command from here on needs an address, so an unknown command without one gets this
    // usage message instead of the one at the end.
    if (w.size() < 3 || !sim_bus_parse_long(w[2], 0, 0x7F, &addr)) {
        return sim_bus_error("usage: i2c " + sub + " ADDR ... (an address 0 to 0x7f)");
    }
    // Held until the function returns, since the reference to the peripheral below would dangle if
    // another thread detached it.
    std::lock_guard<std::mutex> lock(g_i2c.mx);
    auto it = g_i2c.devices.find((int)addr);
    if (sub == "detach") {
        if (it == g_i2c.devices.end()) {
            return sim_bus_error("nothing attached at that address");
        }
        g_i2c.devices.erase(it);
        return "{\"ok\":true}";
    }
    if (it == g_i2c.devices.end()) {
        return sim_bus_error("nothing attached at that address");
    }
    I2cPeripheral &p = *it->second;
    long reg;
    if (w.size() != 5 || !sim_bus_parse_long(w[3], 0, (long)p.mem.size() - 1, &reg)) {
        return sim_bus_error("usage: i2c set ADDR REG HEXBYTES | i2c get ADDR REG COUNT (REG within the device)");
    }
    if (sub == "set") {
        std::vector<uint8_t> bytes;
        // The bytes must fit between the register and the end: in a 256-byte device, register 0xFE
        // takes at most two. Nothing is stored if they do not.
        if (!sim_bus_parse_hex(w[4], &bytes) || bytes.size() > p.mem.size() - (size_t)reg) {
            return sim_bus_error("bad bytes '" + w[4] + "' (hex digits, within the device)");
        }
        // Bypasses the bus: the peripheral's pointer does not move and no trace entry is made.
        memcpy(&p.mem[(size_t)reg], bytes.data(), bytes.size());
        if (p.kind == I2cPeripheral::EEPROM) {
            save_eeprom(p);
        }
        return "{\"ok\":true}";
    }
    if (sub == "get") {
        long n;
        // A count of 0 is accepted and returns empty data.
        if (!sim_bus_parse_long(w[4], 0, (long)p.mem.size() - reg, &n)) {
            return sim_bus_error("bad count '" + w[4] + "'");
        }
        return "{\"ok\":true,\"data\":\"" + sim_bus_hex(&p.mem[(size_t)reg], (size_t)n) + "\"}";
    }
    return sim_bus_error("unknown i2c command '" + sub + "'");
}
