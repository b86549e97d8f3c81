// Interned strings. A qstr is an index into a chain of pools: two read-only
// pools built into the firmware (the fixed static pool, then the sorted pool
// of the firmware's own names) and dynamic pools in the GC heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/kyconfig.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// KY_QSTR_<name> constants for every built-in qstr, generated from the sources.
#include "genhdr/qstrdefs.generated.h"

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};

extern const qstr_pool_t ky_qstr_const_pool_static;
extern const qstr_pool_t ky_qstr_const_pool;
// The static pool's entries grouped by hash (generated with the pools).
extern const uint8_t ky_qstr_static_by_hash_start[257];
extern const uint8_t ky_qstr_static_by_hash[];

#define QSTR_MAX_LEN (255)

void qstr_init(void);
void qstr_reset(void);
size_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);
// The same search for a caller that already has the text's hash (the value
// qstr_compute_hash gives for it).
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash);
// The same search, hashing the text only if it has to: *hash_out is then
// set to the text's hash, else to 0 (the text is not interned).
qstr qstr_find_strn_maybe_hashed(const char *str, size_t str_len, size_t *hash_out);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
size_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

// The texts of recently read dynamic qstrs, kept by qstr_data for the
// chain whose newest pool is qstr_text_cache_chain, of that length.
struct qstr_text_entry_t {
    qstr q;
    const uint8_t *text;
    size_t len;
};
inline constexpr size_t QSTR_TEXT_CACHE_LEN = 64;
extern qstr_text_entry_t qstr_text_cache[QSTR_TEXT_CACHE_LEN];
extern const qstr_pool_t *qstr_text_cache_chain;
extern size_t qstr_text_cache_chain_len;

// Whether cache entry e holds q's text for the chain ending at last_pool.
inline bool qstr_text_cache_holds(const qstr_text_entry_t *e, qstr q, const qstr_pool_t *last_pool) {
    return e->q == q && qstr_text_cache_chain == last_pool && qstr_text_cache_chain_len == last_pool->len;
}

// qstr_data for a caller that has the newest pool of the chain at hand:
// a recently read text is returned without a call.
inline const uint8_t *qstr_data_in_chain(qstr q, size_t *len, const qstr_pool_t *last_pool) {
    const qstr_text_entry_t *e = &qstr_text_cache[q % QSTR_TEXT_CACHE_LEN];
    if (qstr_text_cache_holds(e, q, last_pool)) {
        *len = e->len;
        return e->text;
    }
    return qstr_data(q, len);
}
