// The part of the PSA cryptography interface hashlib uses, for the size
// build, where the board's Mbed TLS is not compiled in. The operation record
// is sized like Mbed TLS's (which holds the SHA-256 and SHA-512 states).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t psa_status_t;
typedef uint32_t psa_algorithm_t;

#define PSA_SUCCESS ((psa_status_t)0)
#define PSA_ALG_SHA_1 ((psa_algorithm_t)0x02000005)
#define PSA_ALG_SHA_256 ((psa_algorithm_t)0x02000009)

struct psa_hash_operation_s {
    uint32_t state[55];
};
typedef struct psa_hash_operation_s psa_hash_operation_t;

static inline psa_hash_operation_t psa_hash_operation_init(void) {
    psa_hash_operation_t op = {};
    return op;
}

psa_status_t psa_hash_setup(psa_hash_operation_t *operation, psa_algorithm_t alg);
psa_status_t psa_hash_update(psa_hash_operation_t *operation, const uint8_t *input, size_t input_length);
psa_status_t psa_hash_clone(const psa_hash_operation_t *source_operation, psa_hash_operation_t *target_operation);
psa_status_t psa_hash_finish(psa_hash_operation_t *operation, uint8_t *hash, size_t hash_size, size_t *hash_length);
psa_status_t psa_hash_abort(psa_hash_operation_t *operation);
