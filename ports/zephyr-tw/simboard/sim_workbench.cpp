// The workbench: a Unix socket through which the host drives the simulated
// board from outside, as a person at a bench would with wires, a knob and a
// reset button, and its power supply. One request per line, either a JSON
// object ({"cmd": "drive", "pin": "D5", "level": 0}) or the same command as
// words ("drive D5 0") for a person typing; every request gets exactly one
// reply line, a JSON object with "ok" true or false (README.md lists the
// commands).
//
// Each client has a thread of its own. Nothing a client sends reaches the
// firmware except through the pins and the reset button: bad input gets an
// error reply, and a client that goes away just ends its thread.
#include "simboard/sim_workbench.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "os/gpio.h"
#include "os/kernel.h"
#include "simboard/sim_board.h"
#include "simboard/sim_bus.h"
#include "simboard/sim_gpio.h"
#include "simboard/sim_kernel.h"

namespace {

constexpr size_t MAX_LINE = 1024;
constexpr int MAX_CLIENTS = 8;
// How long a step of the encoder waits for the firmware to take its edge.
constexpr int EDGE_DELIVERY_TIMEOUT_MS = 1000;
// How long the reset button waits for the firmware before the board is
// reset from outside anyway (a real reset line needs no cooperation).
constexpr int RESET_FALLBACK_MS = 1000;
const char ENV_WORKBENCH_FD[] = "TARNWICK_SIM_WORKBENCH_FD";

int g_listen_fd = -1;
std::atomic<int> g_clients{0};
std::atomic<bool> g_reset_pressed{false};

// ---- Pin names ----

struct PinName {
    const char *name;
    int gpio;
};

// The board's silk-screen names, first name first for each GPIO.
const PinName BOARD_NAMES[] = {
    {"TX", 0},    {"RX", 1},    {"SDA", 2},   {"SCL", 3},   {"D4", 6},    {"D5", 7},    {"D6", 8},
    {"D9", 9},    {"D10", 10},  {"D11", 11},  {"D12", 12},  {"LED", 13},  {"LED0", 13}, {"D13", 13},
    {"SCK", 18},  {"MOSI", 19}, {"MISO", 20}, {"A4", 24},   {"A5", 25},   {"A0", 26},   {"A1", 27},
    {"A2", 28},   {"A3", 29},
};

bool parse_number(const char *s, long min, long max, long *out) {
    if (*s == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// A board name, P_NN, GPIONN or a plain GPIO number; -1 if none.
int parse_pin(const std::string &word) {
    for (const PinName &p : BOARD_NAMES) {
        if (strcasecmp(word.c_str(), p.name) == 0) {
            return p.gpio;
        }
    }
    const char *s = word.c_str();
    if (strncasecmp(s, "P_", 2) == 0) {
        s += 2;
    } else if (strncasecmp(s, "GPIO", 4) == 0) {
        s += 4;
    }
    long n;
    if (parse_number(s, 0, SIM_GPIO_PIN_COUNT - 1, &n)) {
        return (int)n;
    }
    return -1;
}

std::string pin_name(int gpio) {
    for (const PinName &p : BOARD_NAMES) {
        if (p.gpio == gpio) {
            return p.name;
        }
    }
    char buf[8];
    snprintf(buf, sizeof(buf), "P_%02d", gpio);
    return buf;
}

// ---- JSON ----

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c >= 0x7f) {
            // Everything outside printable ASCII is escaped, so a reply is
            // always valid JSON whatever bytes the request held.
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string json_level(int8_t level) {
    return level == SIM_LEVEL_FLOAT ? "null" : std::to_string(level);
}

int64_t ticks_to_us(int64_t ticks) { return ticks * (1000000 / KY_OS_TICKS_PER_SEC); }

std::string pin_state_json(int gpio) {
    sim_gpio_pin_info p = sim_gpio_pin(gpio);
    const char *mode = "unconfigured";
    if (p.flags & GPIO_OUTPUT) {
        mode = "output";
    } else if (p.flags & GPIO_INPUT) {
        mode = "input";
    }
    std::string j = "{\"pin\":" + json_string(pin_name(gpio)) + ",\"gpio\":" + std::to_string(gpio) +
                    ",\"level\":" + json_level(p.level) + ",\"mode\":\"" + mode + "\"";
    if (p.flags & GPIO_OUTPUT) {
        bool od = (p.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
        j += std::string(",\"drive\":\"") + (od ? "open_drain" : "push_pull") + "\",\"latch\":" +
             std::to_string(p.latch ? 1 : 0);
    }
    const char *pull = (p.flags & GPIO_PULL_UP) ? "\"up\"" : (p.flags & GPIO_PULL_DOWN) ? "\"down\"" : "null";
    j += std::string(",\"pull\":") + pull + ",\"external\":" + json_level(p.external);
    j += std::string(",\"contention\":") + (p.contention ? "true" : "false");
    const char *irq = "null";
    if (p.irq_mode != 0) {
        bool rise = (p.irq_mode & GPIO_INT_HIGH_1) != 0;
        bool fall = (p.irq_mode & GPIO_INT_LOW_0) != 0;
        irq = rise && fall ? "\"both\"" : rise ? "\"rising\"" : fall ? "\"falling\"" : "null";
    }
    return j + ",\"irq\":" + irq + "}";
}

std::string error(const std::string &message) {
    return "{\"ok\":false,\"error\":" + json_string(message) + "}";
}

// ---- Commands ----

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            i++;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            i++;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

const char HELP[] =
    "{\"ok\":true,\"commands\":["
    "\"help\",\"pin PIN\",\"pins\",\"drive PIN 0|1|none\",\"trace [PIN|all] [SINCE_US]\",\"trace clear\","
    "\"quad PIN_A PIN_B QUARTER_STEPS\",\"turn PIN_A PIN_B DETENTS\",\"press reset\",\"brownout\","
    "\"power cut|cycle\",\"ready 0|1\",\"now\",\"ports\",\"quit\","
    "\"i2c attach DESC\",\"i2c detach ADDR\",\"i2c set ADDR REG HEX\",\"i2c get ADDR REG N\",\"i2c list\","
    "\"i2c busy 0|1\",\"i2c trace [clear]\",\"spi trace [clear]\",\"sd attach DESC\",\"sd CS state\","
    "\"sd CS present|silent|stuck|reject 0|1\",\"sd CS busy N\",\"uart state\",\"uart send HEX\"]}";

bool bad_pin(const std::string &word, int *gpio, std::string *reply) {
    *gpio = parse_pin(word);
    if (*gpio < 0) {
        *reply = error("unknown pin '" + word + "'");
        return true;
    }
    return false;
}

std::string cmd_trace(const std::vector<std::string> &w) {
    if (w.size() == 2 && w[1] == "clear") {
        sim_gpio_trace_clear();
        return "{\"ok\":true}";
    }
    if (w.size() > 3) {
        return error("usage: trace [PIN|all] [SINCE_US]");
    }
    uint32_t mask = (1u << SIM_GPIO_PIN_COUNT) - 1;
    if (w.size() >= 2 && strcasecmp(w[1].c_str(), "all") != 0) {
        int gpio;
        std::string reply;
        if (bad_pin(w[1], &gpio, &reply)) {
            return reply;
        }
        mask = 1u << gpio;
    }
    long since_us = 0;
    if (w.size() == 3 && !parse_number(w[2].c_str(), 0, 0x7fffffffL, &since_us)) {
        return error("bad time '" + w[2] + "' (microseconds since boot)");
    }
    std::vector<sim_gpio_event> events = sim_gpio_trace(mask, (int64_t)since_us / (1000000 / KY_OS_TICKS_PER_SEC));
    std::string j = "{\"ok\":true,\"now_us\":" + std::to_string(ticks_to_us(k_uptime_ticks())) + ",\"events\":[";
    for (size_t i = 0; i < events.size(); i++) {
        const sim_gpio_event &e = events[i];
        if (ticks_to_us(e.ticks) < since_us) {
            continue;
        }
        if (j.back() != '[') {
            j += ',';
        }
        j += "{\"t_us\":" + std::to_string(ticks_to_us(e.ticks)) + ",\"pin\":" + json_string(pin_name(e.pin)) +
             ",\"gpio\":" + std::to_string(e.pin) + ",\"level\":" + json_level(e.level) + "}";
    }
    return j + "]}";
}

// Quarter steps of a quadrature encoder on two pins: forward runs the
// states A*2+B through 3, 1, 0, 2; each step changes one pin and waits until
// the firmware has taken the edge.
std::string cmd_quad(const std::vector<std::string> &w, int per_step) {
    if (w.size() != 4) {
        return error("usage: " + w[0] + " PIN_A PIN_B COUNT");
    }
    int a, b;
    std::string reply;
    if (bad_pin(w[1], &a, &reply) || bad_pin(w[2], &b, &reply)) {
        return reply;
    }
    if (a == b) {
        return error("the encoder needs two different pins");
    }
    long count;
    if (!parse_number(w[3].c_str(), -100000, 100000, &count)) {
        return error("bad count '" + w[3] + "' (an integer, at most 100000 either way)");
    }
    static const uint8_t forward[4] = {2, 0, 3, 1};
    static const uint8_t backward[4] = {1, 3, 0, 2};
    long quarters = count * per_step;
    bool delivered = true;
    for (long i = 0; i < (quarters < 0 ? -quarters : quarters); i++) {
        uint8_t state = (uint8_t)((sim_gpio_pin(a).level == SIM_LEVEL_HIGH) * 2 + (sim_gpio_pin(b).level == SIM_LEVEL_HIGH));
        uint8_t next = quarters > 0 ? forward[state] : backward[state];
        if ((next ^ state) & 2) {
            sim_gpio_drive(a, (int8_t)((next >> 1) & 1));
        } else {
            sim_gpio_drive(b, (int8_t)(next & 1));
        }
        delivered &= sim_gpio_wait_delivered(EDGE_DELIVERY_TIMEOUT_MS);
    }
    return std::string("{\"ok\":true,\"quarter_steps\":") + std::to_string(quarters) +
           ",\"delivered\":" + (delivered ? "true" : "false") + "}";
}

void reset_button_isr(void *) { sys_reboot(0); }

void *reset_fallback(void *) {
    timespec ts = {RESET_FALLBACK_MS / 1000, (RESET_FALLBACK_MS % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    // The firmware never took the interrupt (it has them masked, or is
    // stuck): the reset line does not need its cooperation.
    sys_reboot(0);
}

// What happens once the reply to the current request is out.
enum AfterReply { AFTER_NOTHING, AFTER_RESET, AFTER_POWER_CUT, AFTER_POWER_CYCLE };

// Called once the reply is out; g_reset_pressed was set before it went, so
// a client that reconnects on seeing the reply is left for the next boot.
// The board resets through its reset interrupt, or from outside if the
// firmware does not take it in time; the cause is recorded first.
void reset_board(uint8_t cause) {
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) {
        return;
    }
    sim_set_next_reset_cause(cause);
    sim_irq_raise(SIM_IRQ_RESET_BUTTON);
    pthread_t t;
    if (pthread_create(&t, nullptr, reset_fallback, nullptr) == 0) {
        pthread_detach(t);
    }
}

std::string run_words(const std::vector<std::string> &w, bool *quit, AfterReply *after, uint8_t *cause) {
    if (w.empty()) {
        return error("empty command (try 'help')");
    }
    const std::string &cmd = w[0];
    std::string reply;
    int gpio;
    if (cmd == "help") {
        return HELP;
    }
    if (cmd == "pin" || cmd == "read") {
        if (w.size() != 2) {
            return error("usage: pin PIN");
        }
        if (bad_pin(w[1], &gpio, &reply)) {
            return reply;
        }
        return "{\"ok\":true," + pin_state_json(gpio).substr(1);
    }
    if (cmd == "pins") {
        std::string j = "{\"ok\":true,\"pins\":[";
        for (int n = 0; n < SIM_GPIO_PIN_COUNT; n++) {
            j += (n ? "," : "") + pin_state_json(n);
        }
        return j + "]}";
    }
    if (cmd == "drive" || cmd == "release") {
        if ((cmd == "drive" && w.size() != 3) || (cmd == "release" && w.size() != 2)) {
            return error(cmd == "drive" ? "usage: drive PIN 0|1|none" : "usage: release PIN");
        }
        if (bad_pin(w[1], &gpio, &reply)) {
            return reply;
        }
        std::string v = cmd == "release" ? "none" : w[2];
        int8_t level;
        if (v == "0" || strcasecmp(v.c_str(), "low") == 0) {
            level = SIM_LEVEL_LOW;
        } else if (v == "1" || strcasecmp(v.c_str(), "high") == 0) {
            level = SIM_LEVEL_HIGH;
        } else if (strcasecmp(v.c_str(), "none") == 0 || strcasecmp(v.c_str(), "release") == 0) {
            level = SIM_LEVEL_FLOAT;
        } else {
            return error("bad level '" + v + "' (0, 1, low, high or none)");
        }
        sim_gpio_drive(gpio, level);
        bool delivered = sim_gpio_wait_delivered(EDGE_DELIVERY_TIMEOUT_MS);
        return std::string("{\"ok\":true,\"delivered\":") + (delivered ? "true" : "false") + "," +
               pin_state_json(gpio).substr(1);
    }
    if (cmd == "trace") {
        return cmd_trace(w);
    }
    if (cmd == "quad") {
        return cmd_quad(w, 1);
    }
    if (cmd == "turn") {
        return cmd_quad(w, 4);
    }
    if (cmd == "press") {
        if (w.size() != 2 || w[1] != "reset") {
            return error("usage: press reset");
        }
        *after = AFTER_RESET;
        *cause = SIM_RESET_PIN;
        g_reset_pressed.store(true);
        return "{\"ok\":true,\"reset\":true}";
    }
    if (cmd == "brownout") {
        // The supply dips below what the chip needs: its brown-out detector
        // resets it, and the next boot reports why.
        if (w.size() != 1) {
            return error("usage: brownout");
        }
        *after = AFTER_RESET;
        *cause = SIM_RESET_BROWNOUT;
        g_reset_pressed.store(true);
        return "{\"ok\":true,\"reset\":true}";
    }
    if (cmd == "power") {
        if (w.size() != 2 || (w[1] != "cut" && w[1] != "cycle")) {
            return error("usage: power cut|cycle");
        }
        *after = w[1] == "cut" ? AFTER_POWER_CUT : AFTER_POWER_CYCLE;
        g_reset_pressed.store(true);
        return "{\"ok\":true,\"power\":" + json_string(w[1]) + "}";
    }
    if (cmd == "ready") {
        if (w.size() != 2 || (w[1] != "0" && w[1] != "1")) {
            return error("usage: ready 0|1");
        }
        sim_gpio_set_ready(w[1] == "1");
        return "{\"ok\":true}";
    }
    if (cmd == "ports") {
        // Where a host opens the board's serial ports.
        const char *con = sim_serial_pty_path(false);
        const char *data = sim_serial_pty_path(true);
        return "{\"ok\":true,\"console\":" + (con ? json_string(con) : std::string("null")) +
               ",\"data\":" + (data ? json_string(data) : std::string("null")) + "}";
    }
    if (cmd == "now") {
        return "{\"ok\":true,\"now_us\":" + std::to_string(ticks_to_us(k_uptime_ticks())) + "}";
    }
    if (cmd == "quit") {
        *quit = true;
        return "{\"ok\":true}";
    }
    if (sim_bus_command(w, &reply)) {
        return reply;
    }
    return error("unknown command '" + cmd + "' (try 'help')");
}

// ---- JSON requests ----
//
// A request object holds "cmd" and the command's arguments by name, each a
// string, a number, true, false or null; no nesting. It is turned into the
// words of the same command, so both forms share one implementation.

struct JsonArgs {
    const char *cmd;
    const char *names[4];  // the words after the command, in order
    // For commands whose form depends on a sub-command: the entry serves
    // requests whose "action" field is this word.
    const char *action = nullptr;
};

const JsonArgs JSON_ARGS[] = {
    {"help", {}},
    {"pin", {"pin"}},
    {"read", {"pin"}},
    {"pins", {}},
    {"drive", {"pin", "level"}},
    {"release", {"pin"}},
    {"trace", {"pin", "since_us"}},
    {"quad", {"a", "b", "steps"}},
    {"turn", {"a", "b", "detents"}},
    {"press", {"button"}},
    {"brownout", {}},
    {"power", {"action"}},
    {"ready", {"ready"}},
    {"now", {}},
    {"ports", {}},
    {"quit", {}},
    // The buses' peripherals.
    {"i2c", {"action", "device"}, "attach"},
    {"i2c", {"action", "addr"}, "detach"},
    {"i2c", {"action", "addr", "reg", "data"}, "set"},
    {"i2c", {"action", "addr", "reg", "count"}, "get"},
    {"i2c", {"action"}, "list"},
    {"i2c", {"action", "busy"}, "busy"},
    {"i2c", {"action"}, "trace"},
    {"spi", {"action"}, "trace"},
    {"sd", {"action", "device"}, "attach"},
    {"sd", {"cs", "action"}, "state"},
    {"sd", {"cs", "action", "on"}, "present"},
    {"sd", {"cs", "action", "on"}, "silent"},
    {"sd", {"cs", "action", "on"}, "stuck"},
    {"sd", {"cs", "action", "on"}, "reject"},
    {"sd", {"cs", "action", "count"}, "busy"},
    {"uart", {"action"}, "state"},
    {"uart", {"action", "data"}, "send"},
};

struct JsonCursor {
    const std::string &s;
    size_t i;
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            i++;
        }
    }
};

// A JSON string's text (escapes resolved; non-ASCII \u escapes are refused:
// no command takes them).
bool json_parse_string(JsonCursor &c, std::string *out) {
    if (c.i >= c.s.size() || c.s[c.i] != '"') {
        return false;
    }
    c.i++;
    out->clear();
    while (c.i < c.s.size()) {
        char ch = c.s[c.i++];
        if (ch == '"') {
            return true;
        }
        if ((unsigned char)ch < 0x20) {
            return false;
        }
        if (ch != '\\') {
            *out += ch;
            continue;
        }
        if (c.i >= c.s.size()) {
            return false;
        }
        char e = c.s[c.i++];
        switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'n': *out += '\n'; break;
            case 't': *out += '\t'; break;
            case 'r': *out += '\r'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'u': {
                if (c.i + 4 > c.s.size()) {
                    return false;
                }
                char hex[5] = {c.s[c.i], c.s[c.i + 1], c.s[c.i + 2], c.s[c.i + 3], 0};
                char *end = nullptr;
                long v = strtol(hex, &end, 16);
                if (*end != '\0' || v <= 0 || v >= 0x80) {
                    return false;
                }
                *out += (char)v;
                c.i += 4;
                break;
            }
            default: return false;
        }
    }
    return false;
}

// One value as the word the command form would use.
bool json_parse_value(JsonCursor &c, std::string *out) {
    if (c.i >= c.s.size()) {
        return false;
    }
    if (c.s[c.i] == '"') {
        return json_parse_string(c, out);
    }
    static const char *const LITERALS[][2] = {{"null", "none"}, {"true", "1"}, {"false", "0"}};
    for (const auto &lit : LITERALS) {
        size_t n = strlen(lit[0]);
        if (c.s.compare(c.i, n, lit[0]) == 0) {
            c.i += n;
            *out = lit[1];
            return true;
        }
    }
    // An integer (the commands take no fractions).
    size_t start = c.i;
    if (c.s[c.i] == '-') {
        c.i++;
    }
    size_t digits = c.i;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        c.i++;
    }
    if (c.i == digits || c.i - start > 12) {
        return false;
    }
    *out = c.s.substr(start, c.i - start);
    return true;
}

// The words of a JSON request, or an error reply in *reply.
bool json_request_words(const std::string &line, std::vector<std::string> *words, std::string *reply) {
    JsonCursor c{line, 0};
    std::vector<std::pair<std::string, std::string>> fields;
    c.blanks();
    c.i++;  // the opening brace
    c.blanks();
    if (c.i < line.size() && line[c.i] == '}') {
        c.i++;
    } else {
        for (;;) {
            std::string key, value;
            c.blanks();
            if (!json_parse_string(c, &key)) {
                *reply = error("bad JSON request (expected a field name)");
                return false;
            }
            c.blanks();
            if (c.i >= line.size() || line[c.i] != ':') {
                *reply = error("bad JSON request (expected ':')");
                return false;
            }
            c.i++;
            c.blanks();
            if (!json_parse_value(c, &value)) {
                *reply = error("bad JSON request (field '" + key + "' needs a string, an integer, true, false or null)");
                return false;
            }
            for (const auto &f : fields) {
                if (f.first == key) {
                    *reply = error("bad JSON request (field '" + key + "' given twice)");
                    return false;
                }
            }
            fields.emplace_back(key, value);
            c.blanks();
            if (c.i < line.size() && line[c.i] == ',') {
                c.i++;
                continue;
            }
            if (c.i < line.size() && line[c.i] == '}') {
                c.i++;
                break;
            }
            *reply = error("bad JSON request (expected ',' or '}')");
            return false;
        }
    }
    c.blanks();
    if (c.i != line.size()) {
        *reply = error("bad JSON request (text after the object)");
        return false;
    }
    std::string cmd;
    for (const auto &f : fields) {
        if (f.first == "cmd") {
            cmd = f.second;
        }
    }
    if (cmd.empty()) {
        *reply = error("bad JSON request (no \"cmd\")");
        return false;
    }
    std::string action;
    for (const auto &f : fields) {
        if (f.first == "action") {
            action = f.second;
        }
    }
    const JsonArgs *spec = nullptr;
    bool known_cmd = false;
    for (const JsonArgs &a : JSON_ARGS) {
        if (cmd == a.cmd) {
            known_cmd = true;
            if (a.action == nullptr || action == a.action) {
                spec = &a;
            }
        }
    }
    if (spec == nullptr) {
        *reply = known_cmd ? error("bad JSON request ('" + cmd + "' has no action '" + action + "')")
                           : error("unknown command '" + cmd + "' (try 'help')");
        return false;
    }
    words->assign(1, cmd);
    size_t used = 1;
    bool gap = false;
    for (const char *name : spec->names) {
        if (name == nullptr) {
            break;
        }
        bool found = false;
        for (const auto &f : fields) {
            if (f.first == name) {
                if (gap) {
                    *reply = error("bad JSON request ('" + f.first + "' needs the fields before it)");
                    return false;
                }
                words->push_back(f.second);
                used++;
                found = true;
            }
        }
        gap |= !found;
    }
    // {"cmd": "trace", "clear": true} forgets the trace, and so does
    // {"cmd": "i2c", "action": "trace", "clear": true} for a bus's.
    bool is_trace = cmd == "trace" || action == "trace";
    size_t trace_words = cmd == "trace" ? 1 : 2;
    for (const auto &f : fields) {
        if (is_trace && f.first == "clear" && f.second == "1" && words->size() == trace_words) {
            words->push_back("clear");
            used++;
        }
    }
    if (used != fields.size()) {
        for (const auto &f : fields) {
            bool known = f.first == "cmd" || (is_trace && f.first == "clear");
            for (const char *name : spec->names) {
                known |= name != nullptr && f.first == name;
            }
            if (!known) {
                *reply = error("bad JSON request ('" + cmd + "' takes no field '" + f.first + "')");
                return false;
            }
        }
        *reply = error("bad JSON request (fields that do not go together)");
        return false;
    }
    return true;
}

std::string run_command(const std::string &line, bool *quit, AfterReply *after, uint8_t *cause) {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '{') {
        std::vector<std::string> words;
        std::string reply;
        if (!json_request_words(line.substr(first), &words, &reply)) {
            return reply;
        }
        return run_words(words, quit, after, cause);
    }
    return run_words(split(line), quit, after, cause);
}

bool send_all(int fd, const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        off += (size_t)n;
    }
    return true;
}

void *client_main(void *arg) {
    int fd = (int)(intptr_t)arg;
    std::string line;
    bool overlong = false;
    bool quit = false;
    char buf[512];
    while (!quit) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the client went away
        }
        for (ssize_t i = 0; i < n && !quit; i++) {
            char c = buf[i];
            if (c != '\n') {
                if (line.size() < MAX_LINE) {
                    line += c;
                } else {
                    overlong = true;
                }
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            AfterReply after = AFTER_NOTHING;
            uint8_t cause = SIM_RESET_PIN;
            std::string reply =
                overlong ? error("line too long (at most 1024 bytes)") : run_command(line, &quit, &after, &cause);
            line.clear();
            overlong = false;
            if (!send_all(fd, reply + "\n")) {
                quit = true;
            }
            if (after != AFTER_NOTHING) {
                // This connection ends with the board; the reply is out.
                quit = true;
                if (after == AFTER_RESET) {
                    reset_board(cause);
                } else if (after == AFTER_POWER_CUT) {
                    sim_power_cut();
                } else {
                    sim_power_cycle();
                }
            }
        }
    }
    close(fd);
    g_clients.fetch_sub(1);
    return nullptr;
}

void *accept_main(void *) {
    for (;;) {
        if (g_reset_pressed.load()) {
            // Once reset is pressed, new clients wait in the socket's queue
            // for the board that boots next, which keeps the socket.
            usleep(10000);
            continue;
        }
        pollfd p = {g_listen_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0 || g_reset_pressed.load()) {
            continue;
        }
        int fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) {
                    usleep(100000);
                }
                continue;
            }
            return nullptr;
        }
        if (g_clients.fetch_add(1) >= MAX_CLIENTS) {
            g_clients.fetch_sub(1);
            send_all(fd, error("too many workbench clients") + "\n");
            close(fd);
            continue;
        }
        pthread_t t;
        if (pthread_create(&t, nullptr, client_main, (void *)(intptr_t)fd) != 0) {
            g_clients.fetch_sub(1);
            close(fd);
            continue;
        }
        pthread_detach(t);
    }
}

// Takes over the listening socket from before a warm reboot, if it is one
// listening at `path`.
int inherited_socket(const char *path) {
    const char *env = getenv(ENV_WORKBENCH_FD);
    if (env == nullptr) {
        return -1;
    }
    long fd;
    if (!parse_number(env, 0, 65535, &fd)) {
        return -1;
    }
    sockaddr_un addr;
    socklen_t len = sizeof(addr);
    if (getsockname((int)fd, (sockaddr *)&addr, &len) != 0 || addr.sun_family != AF_UNIX ||
        strncmp(addr.sun_path, path, sizeof(addr.sun_path)) != 0) {
        return -1;
    }
    return (int)fd;
}

}  // namespace

bool sim_workbench_start(const char *path) {
    sim_irq_connect(SIM_IRQ_RESET_BUTTON, reset_button_isr, nullptr);
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        fprintf(stderr, "tarnwick-sim: workbench: path too long: %s\n", path);
        return false;
    }
    strcpy(addr.sun_path, path);
    int fd = inherited_socket(path);
    if (fd < 0) {
        // Not close-on-exec: a warm reboot keeps it, so clients reconnect to
        // the same path.
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            fprintf(stderr, "tarnwick-sim: workbench: %s\n", strerror(errno));
            return false;
        }
        // A socket left behind by an earlier run is replaced; anything else
        // at that path is not touched.
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
            unlink(path);
        }
        if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, MAX_CLIENTS) != 0) {
            fprintf(stderr, "tarnwick-sim: workbench: %s: %s\n", path, strerror(errno));
            close(fd);
            return false;
        }
        char num[16];
        snprintf(num, sizeof(num), "%d", fd);
        setenv(ENV_WORKBENCH_FD, num, 1);
    }
    g_listen_fd = fd;
    pthread_t t;
    if (pthread_create(&t, nullptr, accept_main, nullptr) != 0) {
        fprintf(stderr, "tarnwick-sim: workbench: cannot start\n");
        return false;
    }
    pthread_detach(t);
    return true;
}

int sim_workbench_parse_pin(const std::string &word) { return parse_pin(word); }
std::string sim_workbench_json_string(const std::string &text) { return json_string(text); }
