// A running SHA-1 or SHA-256 hash: a PSA hash operation kept inside the
// object.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    ky_obj_base_t base;
    psa_algorithm_t hash_type;
    psa_hash_operation_t hash_object;
};

extern const ky_obj_type_t hashlib_hash_type;

// The PSA algorithm named "sha1" or "sha256", or 0 for any other name.
psa_algorithm_t common_hal_hashlib_algorithm(const char *name, size_t len);
// false when the operation could not be set up.
bool common_hal_hashlib_hash_construct(hashlib_hash_obj_t *self, psa_algorithm_t alg);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self);
// Finishes a copy of the running operation into data (digest_size bytes),
// so the object can go on hashing.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
