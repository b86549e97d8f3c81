// The status bar: the terminal's title line, showing what the board is
// doing ("REPL", the file being run, "Done" or where the last run failed)
// and the firmware version.
#pragma once

#include <stdbool.h>

#include "supervisor/supervisor.h"

// The record behind supervisor.status_bar: which sinks show the title, and
// whether one has been written since start.
struct supervisor_status_bar_obj_t {
    bool console;
    bool display;
    bool updated;
};
extern supervisor_status_bar_obj_t supervisor_status_bar_obj;

// Writes the empty title (unless suspended).
void supervisor_status_bar_clear(void);
// The Python-side switches: each clears what the sink showed and updates.
void supervisor_status_bar_set_console(bool enabled);
void supervisor_status_bar_set_display(bool enabled);

// The firmware version string, as shown in the title.
extern const char tarnwick_version[];
