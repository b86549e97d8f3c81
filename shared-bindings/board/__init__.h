// The board module: the board's pins by their silk-screen names.
#pragma once

#include "py/obj.h"
#include "py/objdict.h"
#include "py/objmodule.h"

// The board's globals, in the order of the board definition; pins are
// printed with the first board name that maps to them.
extern const ky_rom_map_elem_t board_module_globals_table[];
extern const size_t board_module_globals_count;
extern const ky_obj_module_t board_module;
