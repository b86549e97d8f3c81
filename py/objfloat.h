// Floats (in the object word) and complex numbers (heap objects holding two
// single-precision parts).
#pragma once

#include "py/obj.h"

extern const ky_obj_type_t ky_type_complex;

struct ky_obj_complex_t {
    ky_obj_base_t base;
    float real;
    float imag;
};

ky_obj_t ky_obj_new_complex(float real, float imag);
// The parts of a complex object.
void ky_obj_complex_get(ky_obj_t self, float *real, float *imag);

// Arithmetic with a float (given as a machine float) or complex number on
// the left. The right operand takes part when it is an int, bool or float
// (and for the complex operation also a complex number; a float operation
// with a complex right operand is done as complex). In-place operations act
// as the plain ones and reflected operations exchange the operands. A null
// result means the operation is not supported for the pair.
ky_obj_t ky_obj_float_binary_op(ky_binary_op_t op, float lhs_val, ky_obj_t rhs);
ky_obj_t ky_obj_complex_binary_op(ky_binary_op_t op, float lhs_real, float lhs_imag, ky_obj_t rhs);

// Floor division and modulo together: *x becomes floor(x / y) and *y the
// remainder, which takes the sign of y. y must not be zero.
void ky_obj_float_divmod(float *x, float *y);

// The hash of a float: that of its integer part, so that equal ints and
// floats hash alike (hash(2.5) == 2).
ky_int_t ky_float_hash(float f);
