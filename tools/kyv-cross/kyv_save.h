// Writing a compiled module as a .kyv file (the host side; the firmware only
// loads them).
#pragma once

#include "py/bc.h"
#include "py/vstr.h"

// Appends the .kyv file of the module whose outer raw code is rc and whose
// tables are constants (as ky_compile_to_raw_code made them) to out. Raises
// ValueError when the module holds a constant the file format cannot carry.
void kyv_save(const ky_raw_code_t *rc, const ky_module_constants_t *constants, vstr_t *out);

// Compiles source text and writes its .kyv file to out; source_name is the
// file name recorded for tracebacks. Compile errors raise as the board's
// compiler raises them.
void kyv_compile_source(const char *src, size_t len, qstr source_name, vstr_t *out);

// The top of the calling host thread's stack: the host programs that compile
// (kyv-cross, the import benchmark) run an interpreter instance on their own
// thread and give it this as its stack top.
char *kyv_host_stack_top();
