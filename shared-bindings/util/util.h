// Helpers shared by the hardware bindings.
#pragma once

// ValueError for an object used after deinit().
[[noreturn]] void raise_deinited_error(void);
