// The status bar, written as an operating-system command that sets the
// terminal's window title: ESC ] 0 ; text ESC \. Terminals that do not know
// the command ignore it, so it costs nothing where it is not shown.
#include "supervisor/shared/status_bar.h"

#include "supervisor/background_callback.h"
#include "supervisor/serial.h"
#include "supervisor/shared/main_loop.h"

supervisor_status_bar_obj_t supervisor_status_bar_obj = {true, true, false};

static bool _suspended = false;
static bool _forced_dirty = false;
static background_callback_t status_bar_background_cb;

// The display terminal's own status line. There is no display terminal in
// this build; the call stays so that the order of the updates is kept.
static void clear_display_status_line(void) {}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    supervisor_status_bar_obj.updated = true;

    // Only the sinks that show the title get it.
    bool use_console = supervisor_status_bar_obj.console && serial_connected();
    bool use_display = supervisor_status_bar_obj.display;
    bool prev_console_disable = serial_console_write_disable(true);
    serial_console_write_disable(prev_console_disable || !use_console);
    bool prev_display_disable = serial_display_write_disable(true);
    serial_display_write_disable(prev_display_disable || !use_display);

    serial_write("\033]0;");
    serial_write("\xf0\x9f\x90\x8d");  // U+1F40D, a snake
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(tarnwick_version);
    serial_write("\033\\");

    serial_console_write_disable(prev_console_disable);
    serial_display_write_disable(prev_display_disable);
}

static void status_bar_background(void *data) {
    (void)data;
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

void supervisor_status_bar_resume(void) {
    _suspended = false;
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\033]0;\033\\");
    }
}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    status_bar_background_cb.next = nullptr;
    status_bar_background_cb.prev = nullptr;
    supervisor_status_bar_obj.console = true;
    supervisor_status_bar_obj.display = true;
    supervisor_status_bar_obj.updated = false;
}

void supervisor_status_bar_set_console(bool enabled) {
    if (supervisor_status_bar_obj.updated) {
        supervisor_status_bar_clear();
    }
    supervisor_status_bar_obj.console = enabled;
    supervisor_status_bar_update();
}

void supervisor_status_bar_set_display(bool enabled) {
    clear_display_status_line();
    supervisor_status_bar_obj.display = enabled;
    supervisor_status_bar_update();
}
