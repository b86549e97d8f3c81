// Single-precision floats, stored in the object word.
#include "py/kyprint.h"
#include "py/runtime.h"

KY_DEFINE_CONST_OBJ_TYPE(ky_type_float, KY_QSTR_float,
    KY_TYPE_FLAG_EQ_NOT_REFLEXIVE | KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KY_TYPE_FLAG_PRINT_JSON);
