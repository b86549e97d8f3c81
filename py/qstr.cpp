// Interned strings: lookup in the chain of pools and interning of new names.
//
// The newest pool is searched first. Texts of dynamic qstrs are packed into
// heap chunks that the collector does not scan; a chunk is kept alive by the
// pool entry that points to its first text.
#include <string.h>

#include "py/kystate.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/runtime.h"

// The smallest text chunk worth allocating: most names are short, so one
// chunk takes many of them.
static constexpr size_t QSTR_CHUNK_MIN_BYTES = 128;

// A filter over the interned texts: one bit per class of (hash, length),
// set for every qstr of the pool chain it was built for. A text whose bit
// is clear is not interned, so most searches for new text (strings made at
// run time) end without looking at any pool. It is rebuilt whenever the
// chain is not the one it knows.
static constexpr size_t FILTER_BITS = 4096;
static uint32_t text_filter[FILTER_BITS / 32];
static const qstr_pool_t *text_filter_pool = nullptr;
static size_t text_filter_len = 0;

static inline size_t text_filter_index(size_t hash, size_t len) {
    return ((hash << 4) ^ (len & 15) ^ ((len >> 4) * 0x35)) & (FILTER_BITS - 1);
}

// Alongside it, one bit per length: set when some qstr of the chain has
// that length. Most texts made at run time are longer than every name, so
// their search ends here, before their hash is computed.
static uint32_t text_lengths[(QSTR_MAX_LEN + 1) / 32];

static inline void text_filter_add(size_t hash, size_t len) {
    size_t i = text_filter_index(hash, len);
    text_filter[i / 32] |= (uint32_t)1 << (i % 32);
    text_lengths[len / 32] |= (uint32_t)1 << (len % 32);
}

static inline bool text_length_is_interned(size_t len) {
    return (text_lengths[len / 32] & ((uint32_t)1 << (len % 32))) != 0;
}

static void text_filter_rebuild(const qstr_pool_t *last);

static inline void text_filter_sync(void) {
    const qstr_pool_t *last = KY_STATE_VM(last_pool);
    if (text_filter_pool != last || text_filter_len != last->len) {
        text_filter_rebuild(last);
    }
}

static void text_cache_restart(const qstr_pool_t *last);

static void text_filter_rebuild(const qstr_pool_t *last) {
    // A chain the filter does not know may not be the one the text cache
    // was filled from either.
    text_cache_restart(last);
    memset(text_filter, 0, sizeof(text_filter));
    memset(text_lengths, 0, sizeof(text_lengths));
    for (const qstr_pool_t *pool = last; pool != nullptr; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; ++i) {
            text_filter_add(pool->hashes[i], pool->lengths[i]);
        }
    }
    text_filter_pool = last;
    text_filter_len = last->len;
}

// The qstr last found in each slot (see found_cache_slot), or 0. A text is interned at
// most once in the whole chain (interning searches first), so an entry that
// holds exactly the text is the one the full search would find; a slot that
// names another text, or a qstr the chain does not have (the heap was
// discarded since), is just passed over. Nothing here can go stale.
static qstr found_cache[256];

// The found_cache slot for a text: its hash mixed with its length, so that
// texts that share a hash but not a length keep a slot each.
static inline size_t found_cache_slot(size_t hash, size_t len) {
    return (hash ^ (len << 4)) & 255;
}

// The interned str of each ASCII character, once it has been found: single
// characters are made all the time (chr(), iterating over a str, indexing)
// and this spares them the hash and the search. An entry is only trusted
// after checking that the chain holds it with that text, so an entry left
// from a chain that has since been replaced is simply found again.
static qstr ascii_char_qstr[128];

// The texts of recently read dynamic qstrs, by qstr number: reading a
// string's text otherwise walks the chain of pools. The cache holds for the
// chain as it was when filled, known (like the text filter) by its newest
// pool and that pool's length; any other chain empties it first, so a chain
// replaced by one in a new heap is never answered from the old one. Only
// dynamic qstrs are entered, so an empty entry (KY_QSTR_NULL) never matches.
qstr_text_entry_t qstr_text_cache[QSTR_TEXT_CACHE_LEN];
const qstr_pool_t *qstr_text_cache_chain = nullptr;
size_t qstr_text_cache_chain_len = 0;

// Empties the text cache and gives it to the chain ending at last.
static void text_cache_restart(const qstr_pool_t *last) {
    memset(qstr_text_cache, 0, sizeof(qstr_text_cache));
    qstr_text_cache_chain = last;
    qstr_text_cache_chain_len = last->len;
}

static void text_cache_sync(void) {
    const qstr_pool_t *last = KY_STATE_VM(last_pool);
    if (qstr_text_cache_chain != last || qstr_text_cache_chain_len != last->len) {
        text_cache_restart(last);
    }
}

void qstr_init(void) {
    qstr_reset();
}

void qstr_reset(void) {
    // The filter describes pools in a heap that is about to go: forget it,
    // so that pools later made at the same addresses are read afresh.
    text_filter_pool = nullptr;
    text_filter_len = 0;
    memset(found_cache, 0, sizeof(found_cache));
    memset(ascii_char_qstr, 0, sizeof(ascii_char_qstr));
    memset(qstr_text_cache, 0, sizeof(qstr_text_cache));
    qstr_text_cache_chain = nullptr;
    qstr_text_cache_chain_len = 0;
    KY_STATE_VM(last_pool) = &ky_qstr_const_pool;
    KY_STATE_VM(qstr_last_chunk) = nullptr;
    KY_STATE_VM(qstr_last_alloc) = 0;
    KY_STATE_VM(qstr_last_used) = 0;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5381;
    // Four bytes a step: the same sequence of operations with less loop
    // overhead (long texts are hashed whenever a string is made).
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = (h * 33) ^ data[i];
        h = (h * 33) ^ data[i + 1];
        h = (h * 33) ^ data[i + 2];
        h = (h * 33) ^ data[i + 3];
    }
    for (; i < len; ++i) {
        h = (h * 33) ^ data[i];
    }
    h &= 0xff;
    // A stored hash of 0 means "not computed yet" in string objects.
    return h == 0 ? 1 : h;
}

// The pool holding q and q's index in it.
[[gnu::always_inline]] static inline const qstr_pool_t *find_qstr(qstr q, size_t *index) {
    // The built-in names (most lookups) are found without walking the
    // dynamic pools.
    if (q < ky_qstr_const_pool.total_prev_len) {
        KY_ASSERT(q < ky_qstr_const_pool_static.len);
        *index = q;
        return &ky_qstr_const_pool_static;
    }
    if (q - ky_qstr_const_pool.total_prev_len < ky_qstr_const_pool.len) {
        *index = q - ky_qstr_const_pool.total_prev_len;
        return &ky_qstr_const_pool;
    }
    const qstr_pool_t *pool = KY_STATE_VM(last_pool);
    // The first pool starts at 0, so the walk always ends.
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    size_t i = q - pool->total_prev_len;
    KY_ASSERT(i < pool->len);
    *index = i;
    return pool;
}

// Whether two texts of n bytes are the same. Interned texts are mostly a
// few bytes long, where a plain loop beats a call.
static inline bool same_text(const char *a, const char *b, size_t n) {
    if (n > 16) {
        return memcmp(a, b, n) == 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// strncmp(a, b, n), without a call: names are short, and most comparisons
// are decided by the first byte or two.
static inline int prefix_compare(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = (uint8_t)a[i];
        uint8_t y = (uint8_t)b[i];
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            break;
        }
    }
    return 0;
}

// Whether qstr q exists in the current chain and holds exactly this text.
static bool entry_holds(qstr q, const char *str, size_t str_len) {
    const qstr_pool_t *last = KY_STATE_VM(last_pool);
    if (q >= last->total_prev_len + last->len) {
        return false;
    }
    size_t len;
    const char *text = (const char *)qstr_data_in_chain(q, &len, last);
    return len == str_len && same_text(text, str, str_len);
}

static qstr find_filtered(const char *str, size_t str_len, size_t hash);

// The text is a single ASCII character: its search goes through
// ascii_char_qstr.
static inline bool is_ascii_char(const char *str, size_t str_len) {
    return str_len == 1 && (uint8_t)str[0] < 0x80;
}

// The interned ASCII character c remembered for it, if the chain still
// holds it (the same test as entry_holds, for one byte); else KY_QSTR_NULL.
static qstr ascii_char_find_remembered(uint8_t c, size_t *hash_out) {
    qstr q = ascii_char_qstr[c];
    if (q == KY_QSTR_NULL) {
        return KY_QSTR_NULL;
    }
    const qstr_pool_t *last = KY_STATE_VM(last_pool);
    if (q >= last->total_prev_len + last->len) {
        return KY_QSTR_NULL;
    }
    size_t i;
    const qstr_pool_t *pool = find_qstr(q, &i);
    if (pool->lengths[i] != 1 || (uint8_t)pool->qstrs[i][0] != c) {
        return KY_QSTR_NULL;
    }
    *hash_out = pool->hashes[i];
    return q;
}

// The search for a single ASCII character: the remembered qstr, else the
// full search (whose find is then remembered).
static qstr ascii_char_find(uint8_t c, size_t hash) {
    size_t known;
    qstr q = ascii_char_find_remembered(c, &known);
    if (q != KY_QSTR_NULL) {
        return q;
    }
    text_filter_sync();
    char text = (char)c;
    q = find_filtered(&text, 1, hash);
    ascii_char_qstr[c] = q;
    return q;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    size_t hash;
    return qstr_find_strn_maybe_hashed(str, str_len, &hash);
}

qstr qstr_find_strn_maybe_hashed(const char *str, size_t str_len, size_t *hash_out) {
    *hash_out = 0;
    if (str_len == 0) {
        return KY_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        // Longer than any entry's length byte can say.
        return KY_QSTR_NULL;
    }
    if (is_ascii_char(str, str_len)) {
        qstr q = ascii_char_find_remembered((uint8_t)str[0], hash_out);
        if (q != KY_QSTR_NULL) {
            return q;
        }
    }
    text_filter_sync();
    if (!text_length_is_interned(str_len)) {
        return KY_QSTR_NULL;
    }
    size_t hash = qstr_compute_hash((const uint8_t *)str, str_len);
    *hash_out = hash;
    if (is_ascii_char(str, str_len)) {
        return ascii_char_find((uint8_t)str[0], hash);
    }
    return find_filtered(str, str_len, hash);
}

// The search through the pools, newest first, for text with this hash.
static qstr search_pools(const char *str, size_t str_len, size_t hash);

// The search once the filter is current: the filter, the cache of earlier
// finds, then the pools.
static qstr find_filtered(const char *str, size_t str_len, size_t hash) {
    size_t bit = text_filter_index(hash, str_len);
    if ((text_filter[bit / 32] & ((uint32_t)1 << (bit % 32))) == 0) {
        return KY_QSTR_NULL;
    }
    size_t slot = found_cache_slot(hash, str_len);
    qstr q = found_cache[slot];
    if (q != KY_QSTR_NULL && entry_holds(q, str, str_len)) {
        return q;
    }
    q = search_pools(str, str_len, hash);
    if (q != KY_QSTR_NULL) {
        found_cache[slot] = q;
    }
    return q;
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash) {
    if (str_len == 0) {
        return KY_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        return KY_QSTR_NULL;
    }
    if (is_ascii_char(str, str_len)) {
        return ascii_char_find((uint8_t)str[0], hash);
    }
    text_filter_sync();
    return find_filtered(str, str_len, hash);
}

static qstr search_pools(const char *str, size_t str_len, size_t hash) {
    for (const qstr_pool_t *pool = KY_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == &ky_qstr_const_pool_static) {
            // Only the entries with the same hash can match.
            for (size_t k = ky_qstr_static_by_hash_start[hash]; k < ky_qstr_static_by_hash_start[hash + 1]; ++k) {
                size_t i = ky_qstr_static_by_hash[k];
                if (pool->lengths[i] == str_len && same_text(pool->qstrs[i], str, str_len)) {
                    return i;
                }
            }
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow to at most two candidates: the text compared as a prefix
            // against each entry keeps the first entry not below it in range.
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (prefix_compare(str, pool->qstrs[mid], str_len) <= 0) {
                    high = mid;
                } else {
                    low = mid;
                }
            }
        }
        // Candidates are the entries with the same one-byte hash, found in
        // order with memchr over the hash array.
        const qstr_hash_t *hashes = pool->hashes;
        const qstr_hash_t *h = hashes + low;
        const qstr_hash_t *h_end = hashes + high + 1;
        while (h < h_end && (h = (const qstr_hash_t *)memchr(h, (int)hash, (size_t)(h_end - h))) != nullptr) {
            size_t i = (size_t)(h - hashes);
            if (pool->lengths[i] == str_len && same_text(pool->qstrs[i], str, str_len)) {
                return pool->total_prev_len + i;
            }
            ++h;
        }
    }
    return KY_QSTR_NULL;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

// Room for n more bytes of text: the current chunk, grown in place if it can
// be, or a fresh chunk. Returns where the text goes.
static char *qstr_text_room(size_t n) {
    char *chunk = KY_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KY_STATE_VM(qstr_last_used) + n > KY_STATE_VM(qstr_last_alloc)) {
        size_t grown_size = KY_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown_size, false) != nullptr) {
            KY_STATE_VM(qstr_last_alloc) = grown_size;
        } else {
            // Give the unused tail back and start a new chunk; the texts
            // already in this one stay where they are.
            (void)m_realloc_maybe(chunk, KY_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            KY_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n < QSTR_CHUNK_MIN_BYTES ? QSTR_CHUNK_MIN_BYTES : n;
        chunk = (char *)m_malloc_maybe_without_collect(size);
        if (chunk == nullptr) {
            size = n;
            chunk = (char *)m_malloc_maybe_without_collect(size);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KY_STATE_VM(qstr_last_chunk) = chunk;
        KY_STATE_VM(qstr_last_alloc) = size;
        KY_STATE_VM(qstr_last_used) = 0;
    }
    char *room = chunk + KY_STATE_VM(qstr_last_used);
    KY_STATE_VM(qstr_last_used) += n;
    return room;
}

// A pool can take another entry only if it lives in the heap and has room.
// The read-only pools never take entries, whatever their length: a small
// firmware build may have fewer built-in names than the growth seed.
static bool qstr_pool_has_room(const qstr_pool_t *pool) {
    return pool != &ky_qstr_const_pool && pool != &ky_qstr_const_pool_static && pool->len < pool->alloc;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (is_ascii_char(str, len)) {
        size_t known;
        qstr q = ascii_char_find_remembered((uint8_t)str[0], &known);
        if (q != KY_QSTR_NULL) {
            return q;
        }
    }
    // The text's hash serves the search and the new entry.
    size_t text_hash = len <= QSTR_MAX_LEN ? qstr_compute_hash((const uint8_t *)str, len) : 0;
    qstr q = qstr_find_strn_hashed(str, len, text_hash);
    if (q != KY_QSTR_NULL) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        ky_raise_msg(&ky_type_RuntimeError, KY_ERROR_TEXT("name too long"));
    }

    char *text = qstr_text_room(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    qstr_hash_t hash = (qstr_hash_t)text_hash;

    const qstr_pool_t *last = KY_STATE_VM(last_pool);
    if (!qstr_pool_has_room(last)) {
        // One block: header, text pointers, hashes, lengths.
        size_t new_alloc = last->alloc * 2;
        size_t pool_bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
        qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(pool_bytes);
        if (pool == nullptr) {
            // The text just stored is unreachable now; the chain is untouched.
            KY_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(pool_bytes);
        }
        qstr_hash_t *hashes = (qstr_hash_t *)&pool->qstrs[new_alloc];
        pool->prev = last;
        pool->total_prev_len = last->total_prev_len + last->len;
        pool->is_sorted = 0;
        pool->alloc = new_alloc;
        pool->len = 0;
        pool->hashes = hashes;
        pool->lengths = (qstr_len_t *)(hashes + new_alloc);
        KY_STATE_VM(last_pool) = pool;
        last = pool;
    }

    // The newest pool is always a heap pool here, so writing it is sound.
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(last);
    size_t at = pool->len;
    pool->qstrs[at] = text;
    const_cast<qstr_hash_t *>(pool->hashes)[at] = hash;
    const_cast<qstr_len_t *>(pool->lengths)[at] = (qstr_len_t)len;
    pool->len = at + 1;
    // The search above brought the filter up to date with the chain as it
    // was; it now takes the new entry too.
    if ((text_filter_pool == pool && text_filter_len == at) ||
        (at == 0 && text_filter_pool == pool->prev && text_filter_len == pool->prev->len)) {
        text_filter_add(hash, len);
        text_filter_pool = pool;
        text_filter_len = pool->len;
    }
    // Likewise the text cache: what it holds stays true of the grown chain.
    if ((qstr_text_cache_chain == pool && qstr_text_cache_chain_len == at) ||
        (at == 0 && qstr_text_cache_chain == pool->prev && qstr_text_cache_chain_len == pool->prev->len)) {
        qstr_text_cache_chain = pool;
        qstr_text_cache_chain_len = pool->len;
    }
    qstr q_new = pool->total_prev_len + at;
    if (is_ascii_char(str, len)) {
        ascii_char_qstr[(uint8_t)str[0]] = q_new;
    }
    return q_new;
}

size_t qstr_hash(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_qstr(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_qstr(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_qstr(q, &i);
    return pool->qstrs[i];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    if (q >= ky_qstr_const_pool.total_prev_len + ky_qstr_const_pool.len) {
        // A dynamic qstr: its text is found without walking the chain when
        // it was looked up recently.
        qstr_text_entry_t *e = &qstr_text_cache[q % QSTR_TEXT_CACHE_LEN];
        if (qstr_text_cache_holds(e, q, KY_STATE_VM(last_pool))) {
            *len = e->len;
            return e->text;
        }
        size_t i;
        const qstr_pool_t *pool = find_qstr(q, &i);
        text_cache_sync();
        e->q = q;
        e->text = (const uint8_t *)pool->qstrs[i];
        e->len = pool->lengths[i];
        *len = e->len;
        return e->text;
    }
    size_t i;
    const qstr_pool_t *pool = find_qstr(q, &i);
    *len = pool->lengths[i];
    return (const uint8_t *)pool->qstrs[i];
}
