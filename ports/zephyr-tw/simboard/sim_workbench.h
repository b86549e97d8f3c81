// The workbench control socket of the simulated board (--control PATH, or
// --workbench PATH).
//
// Requests are JSON objects, one per line, or the same commands as words;
// sim_workbench.cpp turns a JSON request into the words of its command
// (JSON_ARGS lists each command's argument names in order) and run_words()
// carries it out, so a new command (an I2C or SPI device model, a UART's
// far end) is one entry in JSON_ARGS and one branch in run_words(). Every
// request gets exactly one JSON reply line.
#pragma once

// Listens at `path` (a Unix stream socket) and serves clients on host
// threads. A warm reboot keeps the socket. False, with a message on stderr,
// when it cannot listen there.
bool sim_workbench_start(const char *path);

#include <string>

// A pin as the workbench names it (board name, P_NN, GPIONN or number);
// -1 if none.
int sim_workbench_parse_pin(const std::string &word);
// Text as a JSON string (quoted; everything outside printable ASCII escaped).
std::string sim_workbench_json_string(const std::string &text);
