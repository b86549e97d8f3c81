// The supervisor's hooks into the parts of the board that other layers
// provide: the drive, USB, the status bar, displays, pins and settings.
// Each has a default in supervisor/shared/stubs.cpp that stands for "not
// present on this build"; the real layer replaces it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/safe_mode.h"

// The internal drive.
bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush(void);
bool filesystem_present(void);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_ignore_write_protection_for_boot(bool ignore);
// True when `path` names a regular file on the drive.
bool filesystem_is_file(const char *path);
// Reads up to `len` bytes of a file; returns the count or -1.
long filesystem_read_file(const char *path, char *buf, size_t len);
// Replaces a file's contents; returns false on failure.
bool filesystem_write_file(const char *path, const char *buf, size_t len);
bool filesystem_mount_table_empty(void);
void filesystem_unmount_heap_mounts(void);
bool common_hal_os_chdir(const char *path);

// USB and the workflow around it.
void usb_set_defaults(void);
void usb_setup_with_vm(void);
void supervisor_workflow_start(void);
void supervisor_workflow_reset(void);

// The status bar (the terminal's title line).
void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);

// Displays and pins.
void common_hal_displayio_auto_primary_display(void);
void reset_displays(void);
uint32_t maybe_refresh_epaperdisplay(void);
void reset_all_pins(void);
void init_rxtx_leds(void);

// readline history.
void readline_init0(void);

// Settings file.
#include "supervisor/shared/settings.h"

// Python-side configuration of the interpreter instance.
void supervisor_set_sys_path(void);
