// Build settings naming the firmware: its version, build date, board and web
// site. The version line printed at start-up is made from the same values.
#pragma once

#define TARNWICK_VERSION_MAJOR 0
#define TARNWICK_VERSION_MINOR 1
#define TARNWICK_VERSION_MICRO 0
#define TARNWICK_VERSION "0.1.0"
#define TARNWICK_BUILD_DATE "2026-12-20"
#define TARNWICK_MACHINE "Sprig RP2040 with rp2040"
#define TARNWICK_WEBSITE "tarnwick.brakmoor.com"
