// The board's whole life: boot, boot.py, the program, the wait, the REPL.
#include "py/obj.h"
#include "py/kystate.h"

int tarnwick_main(void) { return 0; }
