// SHA-1 and SHA-256 through the PSA hash interface.
#include "shared-module/hashlib/Hash.h"

#include <string.h>

#include "py/runtime.h"

// Picks a PSA algorithm by its exact, case-sensitive name and runs it as one operation inside the
// object: construct must succeed first, updates then feed it, and digest reads out a result
// without ending it.
psa_algorithm_t common_hal_hashlib_algorithm(const char *name, size_t len) {
    if (len == 4 && memcmp(name, "sha1", 4) == 0) {
        return PSA_ALG_SHA_1;
    }
    if (len == 6 && memcmp(name, "sha256", 6) == 0) {
        return PSA_ALG_SHA_256;
    }
    return 0;
}

bool common_hal_hashlib_hash_construct(hashlib_hash_obj_t *self, psa_algorithm_t alg) {
    self->hash_type = alg;
    self->hash_object = psa_hash_operation_init();
    return psa_hash_setup(&self->hash_object, alg) == PSA_SUCCESS;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    if (psa_hash_update(&self->hash_object, data, len) != PSA_SUCCESS) {
        ky_raise_RuntimeError(nullptr);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self) {
    return self->hash_type == PSA_ALG_SHA_1 ? 20 : 32;
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    psa_hash_operation_t copy = psa_hash_operation_init();
    size_t length = 0;
    // datalen must equal the digest size, 20 or 32, or this raises. The clone is aborted before
    // raising, because the raise does not return and the clone may still hold PSA resources.
    if (psa_hash_clone(&self->hash_object, &copy) != PSA_SUCCESS ||
        psa_hash_finish(&copy, data, datalen, &length) != PSA_SUCCESS || length != datalen) {
        psa_hash_abort(&copy);
        ky_raise_RuntimeError(nullptr);
    }
}
