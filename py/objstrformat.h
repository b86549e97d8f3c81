// The two string formatting mini-languages: the % operator and str.format.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/vstr.h"

// format % args, for a str or bytes format; the result has the format's
// type. A tuple on the right gives the positional arguments, a dict is also
// the mapping for %(key) conversions.
ky_obj_t ky_obj_str_modulo_format(ky_obj_t format, ky_obj_t args);

// str.format(*args, **kwargs): args[0] is the format (str, bytes or
// bytearray), the result has its type. kwargs may be null.
ky_obj_t ky_obj_str_format(size_t n_args, const ky_obj_t *args, ky_map_t *kwargs);

// Formats the text start..end into vstr, for a str result. args are the
// positional arguments; *arg_i is the automatic-numbering counter shared with
// nested fields (>= 0: the next automatic index; -1: manual numbering).
void ky_obj_str_format_helper(vstr_t *vstr, const char *start, const char *end, int *arg_i, size_t n_args,
                              const ky_obj_t *args, ky_map_t *kwargs);
