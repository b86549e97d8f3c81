// The msgpack module's shared declarations: ExtType objects and the codec.
#pragma once

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    ky_obj_base_t base;
    int32_t code;
    ky_obj_t data;
};

extern const ky_obj_type_t mod_msgpack_exttype_type;

// Packs obj to the stream; default_handler is null or a function.
void common_hal_msgpack_pack(ky_obj_t obj, ky_obj_t stream, ky_obj_t default_handler);
// Reads one object from the stream; ext_hook is null or a function.
ky_obj_t common_hal_msgpack_unpack(ky_obj_t stream, ky_obj_t ext_hook, bool use_list);
