// The workbench control socket of the simulated board (--workbench PATH).
#pragma once

// Listens at `path` (a Unix stream socket) and serves clients on host
// threads. A warm reboot keeps the socket. False, with a message on stderr,
// when it cannot listen there.
bool sim_workbench_start(const char *path);

#include <string>

// A pin as the workbench names it (board name, P_NN, GPIONN or number);
// -1 if none.
int sim_workbench_parse_pin(const std::string &word);
