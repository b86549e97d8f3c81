#include <gtest/gtest.h>
#include "py/obj.h"
TEST(ObjWord, Placeholder) { EXPECT_EQ(ky_obj_new_float(1.0f), 0xC0000002u); }
