// Defaults for the layers the board does not have in this build. Each is
// weak: the real layer's definition replaces it.
#include "supervisor/serial.h"
#include "supervisor/supervisor.h"

#define WEAK __attribute__((weak))

// No drive yet: the board behaves as it does when the drive is missing.
WEAK bool filesystem_init(bool create_allowed, bool force_create) {
    (void)create_allowed;
    (void)force_create;
    return false;
}
WEAK void filesystem_flush(void) {}
WEAK bool filesystem_present(void) { return false; }
WEAK void filesystem_set_internal_concurrent_write_protection(bool) {}
WEAK void filesystem_set_internal_writable_by_usb(bool) {}
WEAK void filesystem_set_ignore_write_protection_for_boot(bool) {}
WEAK bool filesystem_is_file(const char *) { return false; }
WEAK long filesystem_read_file(const char *, char *, size_t) { return -1; }
WEAK bool filesystem_write_file(const char *, const char *, size_t) { return false; }
WEAK bool filesystem_mount_table_empty(void) { return true; }
WEAK void filesystem_unmount_heap_mounts(void) {}
WEAK bool common_hal_os_chdir(const char *) { return false; }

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

// No settings file without a drive.
WEAK settings_err_t settings_get_int(const char *, int32_t *) { return SETTINGS_ERR_OPEN; }
WEAK void supervisor_set_sys_path(void) {}
