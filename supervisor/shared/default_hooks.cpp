// Defaults for the background-tick hooks of parts that may be left out of a
// build. Each part that exists provides its own definitions, which replace
// these.

#include "shared-module/displayio/background.h"
#include "supervisor/filesystem.h"

__attribute__((weak)) void filesystem_tick(void) {}
__attribute__((weak)) void filesystem_background(void) {}
__attribute__((weak)) void displayio_background(void) {}
