// The compiler: parse tree in, bytecode out.
//
// Every module, class body, function, lambda and comprehension becomes a
// scope of its own with a raw code record; all of them share one module
// context holding the interned names and constant objects their operands
// index.
#pragma once

#include "py/bc.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/qstr.h"

// Compiles a parse tree into the module's function object: a bytecode
// function without defaults whose globals are the interpreter's current
// globals dict. At the REPL (is_repl) expression statements of the module
// print their value through __repl_print__. The parse tree is freed whether
// this returns or raises; compile errors raise SyntaxError with one
// traceback entry (the source file, the line, the scope's name).
ky_obj_t ky_compile(ky_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same compilation without making a function: returns the module's raw
// code and fills *context (its module's globals are the current globals
// dict, its tables those of this compilation).
ky_raw_code_t *ky_compile_to_raw_code(ky_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ky_module_context_t *context);
