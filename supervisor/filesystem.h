// The supervisor's hooks into the internal file system.
#pragma once

// Called from each supervisor tick (interrupt context): counts down to the
// lazy flush of written data.
void filesystem_tick(void);
// Called from the background tick on the main thread: performs a flush the
// countdown asked for.
void filesystem_background(void);
