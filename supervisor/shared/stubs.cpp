// Defaults for the layers the board does not have in this build. Each is
// weak: the real layer's definition replaces it.
#include "supervisor/serial.h"
#include "supervisor/supervisor.h"

#define WEAK __attribute__((weak))

// USB: the console is the only interface, started with the workflow.
WEAK void usb_set_defaults(void) {}
WEAK void usb_setup_with_vm(void) {}
WEAK void supervisor_workflow_start(void) { serial_init(); }
WEAK void supervisor_workflow_reset(void) {}

WEAK void common_hal_displayio_auto_primary_display(void) {}
WEAK void reset_displays(void) {}
WEAK uint32_t maybe_refresh_epaperdisplay(void) { return 0; }
WEAK void reset_all_pins(void) {}
WEAK void init_rxtx_leds(void) {}
