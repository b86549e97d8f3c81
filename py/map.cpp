// Hash maps and sets.
//
// A hashed table probes linearly from hash mod alloc. An empty slot holds the
// null word and ends every probe; a deleted slot holds the sentinel and is
// skipped, and reused by the next insertion that passes it. A removal leaves
// an empty slot instead of a sentinel when the slot after it is empty: no
// probe can have passed through it to reach a later entry. Together with the
// fixed size sequence this fixes the order in which dicts and sets iterate.
#include <string.h>

#include "py/map.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Capacities of hashed tables: the first one not below the required size.
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(KY_ARRAY_SIZE(hash_allocation_sizes) == 34);

// Ordered tables grow by this many slots at a time.
static constexpr size_t ORDERED_MAP_GROWTH = 4;

size_t ky_map_table_size_for(size_t required) {
    for (size_t size : hash_allocation_sizes) {
        if (size >= required) {
            return size;
        }
    }
    return (required + required / 2) | 1;
}

// The hash of a key that is an object, as an unsigned number. A str or
// bytes object keeps the hash of its bytes once computed, so it is read
// here without the generic hash operation (which gives the same value).
static size_t object_hash(ky_obj_t key) {
    if (ky_obj_is_type(key, &ky_type_str) || ky_obj_is_type(key, &ky_type_bytes)) {
        return ky_obj_str_get_hash(key);
    }
    ky_obj_t h = ky_unary_op(KY_UNARY_OP_HASH, key);
    return (size_t)ky_obj_small_int_value(h);
}

// The hash of any key: the same value as the generic hash operation gives,
// with the common word kinds decided inline.
static inline size_t obj_hash(ky_obj_t key) {
    if (ky_obj_is_small_int(key)) {
        // A small integer is its own hash.
        return (size_t)ky_obj_small_int_value(key);
    }
    if (ky_obj_is_qstr(key)) {
        return qstr_hash(ky_obj_qstr_value(key));
    }
    return object_hash(key);
}

// How the probe loop decides whether a stored key that is not the very word
// looked up equals it. The generic equality is only called where it could
// answer true, or where it may run code of the program (which must then
// run as it always does).
enum class key_compare : uint8_t {
    // Only the same word is equal: a qstr key in a map of qstr keys.
    words,
    // A small integer: no other small integer and no interned string equals
    // it.
    small_int,
    // A qstr or a heap str (of exactly the str type): interned strings equal
    // each other only as the same word, and strings whose hashes are known
    // and differ are not equal, whatever their text.
    str,
    // Anything else: the generic equality, stored key on the left.
    generic,
};

static inline key_compare key_compare_for(ky_obj_t key, bool compare_only_words) {
    if (compare_only_words) {
        return key_compare::words;
    }
    if (ky_obj_is_small_int(key)) {
        return key_compare::small_int;
    }
    if (ky_obj_is_str(key)) {
        return key_compare::str;
    }
    return key_compare::generic;
}

// The hash a string-like stored key knows without reading its text; 0 when
// a heap string has not computed it yet.
static inline size_t known_str_hash(ky_obj_t s) {
    if (ky_obj_is_qstr(s)) {
        return qstr_hash(ky_obj_qstr_value(s));
    }
    return ky_obj_str_stored_hash(ky_obj_to_ptr<const ky_obj_str_t>(s));
}

// The text of a qstr or of a heap string of exactly the str type.
static inline const uint8_t *str_text(ky_obj_t s, size_t *len) {
    if (ky_obj_is_qstr(s)) {
        return qstr_data(ky_obj_qstr_value(s), len);
    }
    const ky_obj_str_t *o = ky_obj_to_ptr<const ky_obj_str_t>(s);
    *len = o->len;
    return o->data;
}

// Whether two strings (each a qstr or exactly a str), not both interned,
// have the same text. Keys are short: the bytes are compared here, four at
// a time while they last.
static inline bool same_text(ky_obj_t a, ky_obj_t b) {
    size_t len_a, len_b;
    const uint8_t *pa = str_text(a, &len_a);
    const uint8_t *pb = str_text(b, &len_b);
    if (len_a != len_b) {
        return false;
    }
    size_t i = 0;
    for (; i + 4 <= len_a; i += 4) {
        uint32_t wa, wb;
        memcpy(&wa, pa + i, 4);
        memcpy(&wb, pb + i, 4);
        if (wa != wb) {
            return false;
        }
    }
    for (; i < len_a; ++i) {
        if (pa[i] != pb[i]) {
            return false;
        }
    }
    return true;
}

// Whether a stored key equals the key, given that they are different words
// and the stored key is live. Sets *called_out when the generic equality
// ran (it may have changed the map).
static inline bool stored_key_equal(ky_obj_t stored, ky_obj_t key, key_compare cmp, size_t key_hash,
                                    bool *called_out) {
    switch (cmp) {
        case key_compare::words:
            return false;
        case key_compare::small_int:
            if (ky_obj_is_small_int(stored) || ky_obj_is_qstr(stored)) {
                return false;
            }
            break;
        case key_compare::str:
            if (ky_obj_is_small_int(stored)) {
                return false;
            }
            if (ky_obj_is_str(stored)) {
                if (ky_obj_is_qstr(stored) && ky_obj_is_qstr(key)) {
                    return false;
                }
                size_t h = known_str_hash(stored);
                if (h != 0 && h != key_hash) {
                    return false;
                }
                return same_text(stored, key);
            }
            break;
        case key_compare::generic:
            break;
    }
    *called_out = true;
    return ky_obj_equal(stored, key);
}

// Where the probe for a hash starts: hash mod alloc. String hashes are one
// byte, below the capacity of any large table, and the board's processor
// has no divide instruction.
static inline size_t home_slot(size_t hash, size_t alloc) {
    return hash < alloc ? hash : hash % alloc;
}

static inline size_t next_slot(size_t pos, size_t alloc) {
    return pos + 1 == alloc ? 0 : pos + 1;
}

// Where qstr keys were last found (see ky_map_find_cached_qstr). Maps of the
// same shape (instances of one class, which set their members in the same
// order) keep a name in the same slot, so an entry is chosen by the name and
// the map's size. Stale guesses are harmless.
uint16_t ky_map_pos_cache[KY_MAP_POS_CACHE_SIZE];

uint32_t ky_map_keys_version = 0;
uint32_t ky_map_shared_keys_version = 0;

// A zeroed table of n elements, or null for n = 0; raises when out of memory.
template <typename T>
static T *new_zeroed_table(size_t n) {
    if (n == 0) {
        return nullptr;
    }
    T *table = m_new(T, n);
    memset(table, 0, n * sizeof(T));
    return table;
}

// ---- The side index of large hashed tables ----
//
// Strings hash to one byte, so in a table of more than 256 slots every
// string key starts its probe in slots 0..255 and the keys pile up in one
// long run. Such a table keeps beside it an index that only finds entries
// faster: an open-addressed array, a power of two long, keyed by a 32-bit
// hash of the key's text (of its value for a small integer) and holding
// the slot of each key in the table. The table itself is laid out exactly
// as without the index; lookups that cannot use the index probe the table.
//
// The index holds the small integers and strings (interned or of exactly
// the str type) of the table. Equal keys of those kinds have equal wide
// hashes, and comparing them runs no program code, so a key found through
// the index is the entry a probe finds, and a key absent from it is absent
// from the table. Any other key added to the table drops the index (such a
// key may equal a string by its own rules) until the table is rebuilt.
//
// An indexed table has one element more than its capacity: the key word of
// element alloc points to the index block (or is null when the table has no
// index), so the collector keeps the block alive while the table lives.
// Each index entry is a 32-bit word: the slot in its low 16 bits, the top
// 16 bits of the mixed wide hash above (an empty entry has slot 0xffff).
// The top bits also give the entry's home position, so an entry can be
// moved back on removal without reading its key.

// Tables of at least this capacity (the first size above 256 slots) keep
// an index when they hold strings.
static constexpr size_t INDEX_MIN_ALLOC = 257;
// Tables from this capacity on have room for an index. Below 257 slots a
// map builds one only once its lookups have visited four times as many
// slots as it has (the value word of the extra element counts them): such
// tables fill up before they grow, so a key that is absent may be looked
// for through most of the table, while a table that is filled and then
// read a few times would not repay the index (sets index only from 257
// slots). A table made with room for many keys (dict.fromkeys) starts with
// an index when large.
static constexpr size_t INDEX_ROOM_MIN_ALLOC = 59;
static constexpr size_t INDEX_BUILD_VISITS_PER_SLOT = 4;
// Slots are 16-bit numbers, 0xffff meaning an empty entry, and the index
// is at most 65536 entries long (its position bits fit in the 16 kept).
static constexpr size_t INDEX_MAX_BITS = 16;
static constexpr uint32_t INDEX_EMPTY = 0xffff;

// Whether a table of this capacity has the extra element that holds the
// index pointer. Read-only and ordered tables never do (a read-only copy of
// a hashed table may be made without it).
static inline bool has_index_word(const ky_map_t *map) {
    return map->alloc >= INDEX_ROOM_MIN_ALLOC && !map->is_fixed && !map->is_ordered;
}
static inline size_t table_elems_for(size_t alloc) {
    return alloc >= INDEX_ROOM_MIN_ALLOC ? alloc + 1 : alloc;
}

// The index block: word 0 is the number of bits of its length, the entries
// follow.
static inline uint32_t *map_index(const ky_map_t *map) {
    if (!has_index_word(map)) {
        return nullptr;
    }
    return (uint32_t *)(uintptr_t)map->table[map->alloc].key;
}
static inline void set_map_index(ky_map_t *map, uint32_t *index) {
    map->table[map->alloc].key = (ky_obj_t)(uintptr_t)index;
}

static size_t index_bits_for(size_t alloc) {
    // At most four entries in five in use.
    size_t want = alloc + alloc / 4;
    size_t bits = 1;
    while (((size_t)1 << bits) < want) {
        ++bits;
    }
    return bits;
}

// A new empty index for a table of this capacity, or null when there is
// no memory for it (the table then works without one).
static uint32_t *new_index(size_t alloc) {
    if (alloc < INDEX_ROOM_MIN_ALLOC) {
        return nullptr;
    }
    size_t bits = index_bits_for(alloc);
    if (bits > INDEX_MAX_BITS) {
        return nullptr;
    }
    size_t n = (size_t)1 << bits;
    uint32_t *index = (uint32_t *)m_malloc_maybe_without_collect((n + 1) * sizeof(uint32_t));
    if (index != nullptr) {
        index[0] = (uint32_t)bits;
        memset(index + 1, 0xff, n * sizeof(uint32_t));
    }
    return index;
}

static inline size_t index_len(const uint32_t *index) {
    return (size_t)1 << index[0];
}

// A 32-bit hash of some bytes for the index, four bytes a step (the index
// is never stored, so it need not be the one-byte hash's function; equal
// texts give equal values on one machine, which is all it needs).
static inline uint32_t wide_bytes_hash(const uint8_t *data, size_t len) {
    uint32_t h = (uint32_t)len * 0x9e3779b1u;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, data + i, 4);
        h = (h ^ w) * 0x85ebca6bu;
        h ^= h >> 15;
    }
    uint32_t w = 0;
    for (; i < len; ++i) {
        w = (w << 8) | data[i];
    }
    h = (h ^ w) * 0xc2b2ae35u;
    return h ^ (h >> 16);
}

// The mixed wide hash of a key that the index can hold; false for any
// other key. Multiplying by an odd constant spreads every bit of the hash
// into the top bits, which pick the position.
static inline bool index_hash(ky_obj_t key, uint32_t *out) {
    uint32_t h;
    if (ky_obj_is_small_int(key)) {
        h = (uint32_t)ky_obj_small_int_value(key);
    } else if (ky_obj_is_qstr(key)) {
        size_t len;
        const uint8_t *data = qstr_data(ky_obj_qstr_value(key), &len);
        h = wide_bytes_hash(data, len);
    } else if (ky_obj_is_type(key, &ky_type_str)) {
        const ky_obj_str_t *s = ky_obj_to_ptr<const ky_obj_str_t>(key);
        h = wide_bytes_hash(s->data, s->len);
    } else {
        return false;
    }
    *out = h * 0x9e3779b1u;
    return true;
}

static inline size_t index_home(uint32_t mixed, const uint32_t *index) {
    return (size_t)(mixed >> (32 - index[0]));
}

// The slot of the key in a table of alloc slots, found through the index,
// or alloc when the key is not in the table; key_at(slot) reads the key in
// a slot.
template <typename KeyAt>
static size_t index_find(size_t alloc, KeyAt key_at, const uint32_t *index, ky_obj_t key, uint32_t mixed) {
    const uint32_t *entries = index + 1;
    size_t mask = index_len(index) - 1;
    uint32_t tag = mixed & 0xffff0000u;
    bool key_is_str = !ky_obj_is_small_int(key);
    for (size_t i = index_home(mixed, index);; i = (i + 1) & mask) {
        uint32_t e = entries[i];
        size_t slot = e & 0xffff;
        if (slot == INDEX_EMPTY) {
            return alloc;
        }
        if ((e & 0xffff0000u) != tag) {
            continue;
        }
        ky_obj_t stored = key_at(slot);
        if (stored == key) {
            return slot;
        }
        // Different words are equal only as two strings, not both interned,
        // of the same text (the index holds only small integers and
        // strings).
        if (key_is_str && !ky_obj_is_small_int(stored) && !(ky_obj_is_qstr(stored) && ky_obj_is_qstr(key)) &&
            same_text(stored, key)) {
            return slot;
        }
    }
}

static void index_insert(uint32_t *index, uint32_t mixed, size_t slot) {
    uint32_t *entries = index + 1;
    size_t mask = index_len(index) - 1;
    size_t i = index_home(mixed, index);
    while ((entries[i] & 0xffff) != INDEX_EMPTY) {
        i = (i + 1) & mask;
    }
    entries[i] = (mixed & 0xffff0000u) | (uint32_t)slot;
}

// Removes the entry of a slot, moving later entries of its run back so
// that no probe meets a gap before reaching them.
static void index_remove(uint32_t *index, uint32_t mixed, size_t slot) {
    uint32_t *entries = index + 1;
    size_t mask = index_len(index) - 1;
    size_t i = index_home(mixed, index);
    while ((entries[i] & 0xffff) != slot) {
        if ((entries[i] & 0xffff) == INDEX_EMPTY) {
            return;
        }
        i = (i + 1) & mask;
    }
    size_t shift = 16 - index[0];
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
        uint32_t e = entries[j];
        if ((e & 0xffff) == INDEX_EMPTY) {
            break;
        }
        size_t home = (size_t)(e >> 16) >> shift;
        // The entry at j may fill the gap at i unless its home lies
        // cyclically in (i, j].
        bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!home_between) {
            entries[i] = e;
            i = j;
        }
    }
    entries[i] = 0xffffffffu;
}

// Adds a key placed in a slot to an index being built; an index that
// cannot hold the key is given up (freed, *index set to null).
static void index_add_or_give_up(uint32_t **index, ky_obj_t key, size_t slot) {
    uint32_t mixed;
    if (index_hash(key, &mixed)) {
        index_insert(*index, mixed, slot);
    } else {
        m_free(*index);
        *index = nullptr;
    }
}

// Drops the index of a table that got a key the index cannot hold.
static void drop_index(ky_map_t *map) {
    uint32_t *index = map_index(map);
    if (index != nullptr) {
        set_map_index(map, nullptr);
        m_free(index);
    }
}

// Keeps the index in step with a key just stored in slot pos.
static inline void index_note_added(ky_map_t *map, ky_obj_t key, size_t pos) {
    uint32_t *index = map_index(map);
    if (index != nullptr) {
        uint32_t mixed;
        if (index_hash(key, &mixed)) {
            index_insert(index, mixed, pos);
        } else {
            drop_index(map);
        }
    }
}

// Fills an empty index from the table; drops it when a key cannot be held.
static void index_fill(ky_map_t *map) {
    uint32_t *index = map_index(map);
    if (index == nullptr) {
        return;
    }
    for (size_t i = 0; i < map->alloc; ++i) {
        ky_obj_t key = map->table[i].key;
        if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
            continue;
        }
        uint32_t mixed;
        if (!index_hash(key, &mixed)) {
            drop_index(map);
            return;
        }
        index_insert(index, mixed, i);
    }
}

void ky_map_remove_hashed_slot(ky_map_t *map, size_t pos) {
    ky_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    if (uint32_t *index = map_index(map)) {
        uint32_t mixed;
        if (index_hash(table[pos].key, &mixed)) {
            index_remove(index, mixed, pos);
        }
    }
    map->used--;
    ky_map_note_keys_changed();
    // No probe passes an empty slot, so a deleted entry followed by one
    // can be emptied too.
    table[pos].key = table[next_slot(pos, alloc)].key == KY_OBJ_NULL ? KY_OBJ_NULL : KY_OBJ_SENTINEL;
}

// ---- Maps ----

static void map_init(ky_map_t *map, size_t n, bool ordered, bool with_index) {
    map->table = new_zeroed_table<ky_map_elem_t>(ordered ? n : table_elems_for(n));
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = ordered;
    if (with_index && has_index_word(map)) {
        set_map_index(map, new_index(n));
    }
}

void ky_map_init(ky_map_t *map, size_t n) {
    map_init(map, n, false, n >= INDEX_MIN_ALLOC);
}

void ky_map_init_ordered(ky_map_t *map, size_t n) {
    map_init(map, n, true, false);
}

void ky_map_init_copy(ky_map_t *map, const ky_map_t *src) {
    for (;;) {
        size_t alloc = src->alloc;
        bool ordered = src->is_ordered;
        map_init(map, alloc, ordered, map_index(src) != nullptr || alloc >= INDEX_MIN_ALLOC);
        // The allocations may have run finalisers that changed src.
        if (src->alloc == alloc && src->is_ordered == ordered) {
            break;
        }
        drop_index(map);
        m_del(ky_map_elem_t, map->table, alloc);
    }
    if (src->alloc != 0) {
        memcpy(map->table, src->table, src->alloc * sizeof(ky_map_elem_t));
    }
    map->used = src->used;
    map->all_keys_are_qstrs = src->all_keys_are_qstrs;
    uint32_t *index = map_index(map);
    if (index != nullptr) {
        // A read-only source has no index even when large.
        const uint32_t *src_index = map_index(src);
        if (src_index != nullptr) {
            memcpy(index, src_index, (index_len(src_index) + 1) * sizeof(uint32_t));
        } else {
            index_fill(map);
        }
    }
}

void ky_map_init_fixed_table(ky_map_t *map, size_t n, const ky_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (ky_map_elem_t *)table;
}

void ky_map_deinit(ky_map_t *map) {
    ky_map_note_keys_changed();
    if (!map->is_fixed) {
        drop_index(map);
        m_del(ky_map_elem_t, map->table, map->alloc);
    }
    map->table = nullptr;
    map->used = 0;
    map->alloc = 0;
}

void ky_map_clear(ky_map_t *map) {
    ky_map_deinit(map);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

// Places a key known to be absent into a hashed table that has an empty
// slot: the slot the add lookup would choose, without comparing any keys.
template <typename Slot, typename KeyOf>
static Slot *place_new_key(Slot *table, size_t alloc, size_t hash, KeyOf key_of) {
    size_t pos = home_slot(hash, alloc);
    while (key_of(table[pos]) != KY_OBJ_NULL) {
        pos = next_slot(pos, alloc);
    }
    return &table[pos];
}

// Whether any of the keys key_at(0 .. alloc-1) of a hashed table is a
// string: a heap string, or with any_string also an interned one.
template <typename KeyAt>
static bool has_string_key(size_t alloc, KeyAt key_at, bool any_string) {
    for (size_t i = 0; i < alloc; ++i) {
        ky_obj_t key = key_at(i);
        if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
            continue;
        }
        if (any_string ? ky_obj_is_str(key) : ky_obj_is_obj(key) && ky_obj_is_type(key, &ky_type_str)) {
            return true;
        }
    }
    return false;
}
static bool has_string_key(const ky_map_t *map, bool any_string) {
    if (map->all_keys_are_qstrs) {
        return any_string && map->used != 0;
    }
    const ky_map_elem_t *table = map->table;
    return has_string_key(map->alloc, [table](size_t i) { return table[i].key; }, any_string);
}

// Whether a table growing to new_alloc slots is worth an index: string
// keys crowd into its first 256 slots (small integers hash to themselves
// and spread over the table).
// A smaller table keeps an index when the table it grows from had one.
template <typename Table>
static bool wants_index(const Table *t, size_t new_alloc, bool had_index) {
    if (new_alloc < INDEX_ROOM_MIN_ALLOC) {
        return false;
    }
    return new_alloc >= INDEX_MIN_ALLOC ? has_string_key(t, true) : had_index;
}

// Counts the slots a lookup without an index visited, from start to slot
// (wrapping), in a table that could have one.
static inline void note_probe(ky_map_t *map, const ky_map_elem_t *start, const ky_map_elem_t *slot) {
    size_t alloc = map->alloc;
    if (!has_index_word(map)) {
        return;
    }
    size_t visited = (size_t)(slot >= start ? slot - start : (map->table + alloc - start) + (slot - map->table)) + 1;
    map->table[alloc].value += visited;
}

// Builds the index of a table whose lookups have visited enough slots;
// null when it cannot be had (no memory, or a key it cannot hold).
static uint32_t *build_index(ky_map_t *map) {
    ky_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    table[alloc].value = 0;
    uint32_t *index = new_index(alloc);
    if (index == nullptr) {
        return nullptr;
    }
    // The allocation may have run finalisers that changed the map.
    if (map->table != table || map->alloc != alloc || map_index(map) != nullptr) {
        m_free(index);
        return map_index(map);
    }
    set_map_index(map, index);
    index_fill(map);
    return map_index(map);
}

void ky_map_rehash(ky_map_t *map) {
    ky_map_note_keys_changed();
    // Only hashed tables are rehashed; ordered ones grow as they are filled.
    KY_ASSERT(!map->is_fixed && !map->is_ordered);
    size_t old_alloc = map->alloc;
    size_t new_alloc = ky_map_table_size_for(old_alloc + 1);
    ky_map_elem_t *old_table = map->table;
    // The new index is made only once the old table and its index are
    // gone, so growing a large table never holds two indexes at once.
    const bool index_wanted = wants_index(map, new_alloc, map_index(map) != nullptr);
    ky_map_elem_t *new_table = new_zeroed_table<ky_map_elem_t>(table_elems_for(new_alloc));
    // The map keeps its old table until every entry has its new place, so a
    // key whose hash raises part-way leaves the map as it was. A __hash__
    // that changes the map (clears it, or adds or removes a key) leaves it
    // as that code made it: the new table is dropped, and the old one is
    // not touched again (it may be freed already).
    const size_t old_used = map->used;
    size_t used = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; ++i) {
        // The allocation may have run finalisers, and each hash may run
        // code: either may have changed the map.
        if (map->table != old_table || map->alloc != old_alloc || map->used != old_used) {
            m_del(ky_map_elem_t, new_table, new_alloc);
            return;
        }
        ky_obj_t key = old_table[i].key;
        if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
            continue;
        }
        size_t hash = obj_hash(key);
        if (map->table != old_table || map->alloc != old_alloc || map->used != old_used) {
            m_del(ky_map_elem_t, new_table, new_alloc);
            return;
        }
        ky_map_elem_t *slot = place_new_key(new_table, new_alloc, hash,
                                            [](const ky_map_elem_t &e) { return e.key; });
        slot->key = key;
        slot->value = old_table[i].value;
        ++used;
        all_qstrs = all_qstrs && ky_obj_is_qstr(key);
    }
    // Dropped with the old table (which has the old index's pointer).
    drop_index(map);
    map->table = new_table;
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    m_del(ky_map_elem_t, old_table, old_alloc);
    if (index_wanted && has_index_word(map)) {
        // Indexing a string or small-int key runs no code of the program,
        // so the table cannot change under this loop.
        uint32_t *index = new_index(new_alloc);
        for (size_t i = 0; index != nullptr && i < new_alloc; ++i) {
            ky_obj_t key = new_table[i].key;
            if (key != KY_OBJ_NULL && key != KY_OBJ_SENTINEL) {
                index_add_or_give_up(&index, key, i);
            }
        }
        set_map_index(map, index);
    }
}

// Whether the generic equality, run during a probe, left the map with
// another table: the probe then starts again on the table the map has now.
static inline bool table_moved(const ky_map_t *map, const ky_map_elem_t *table, size_t alloc) {
    return map->table != table || map->alloc != alloc;
}

static ky_map_elem_t *ordered_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t kind, bool compare_only_words) {
restart:
    for (size_t i = 0; i < map->used; ++i) {
        ky_obj_t stored = map->table[i].key;
        bool equal = stored == key;
        if (!equal && !compare_only_words) {
            // The equality may run code that changes the map (even frees its
            // table): then the search starts again on the map as it is now.
            const ky_map_elem_t *table = map->table;
            size_t used = map->used;
            size_t alloc = map->alloc;
            equal = ky_obj_equal(stored, key);
            if (table_moved(map, table, alloc) || map->used != used) {
                goto restart;
            }
        }
        if (equal) {
            ky_map_elem_t *elem = &map->table[i];
            ky_map_elem_t *top = map->table + map->used;
            if (kind != KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return elem;
            }
            // Close the gap, then hand the removed value back in the slot
            // just past the live entries.
            ky_obj_t value = elem->value;
            memmove(elem, elem + 1, (size_t)(top - elem - 1) * sizeof(*elem));
            map->used--;
            ky_map_note_keys_changed();
            elem = &map->table[map->used];
            elem->key = KY_OBJ_NULL;
            elem->value = value;
            return elem;
        }
    }
    if (kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc + ORDERED_MAP_GROWTH;
        map->table = m_renew(ky_map_elem_t, map->table, map->alloc, new_alloc);
        memset(map->table + map->alloc, 0, ORDERED_MAP_GROWTH * sizeof(ky_map_elem_t));
        map->alloc = new_alloc;
    }
    ky_map_elem_t *elem = &map->table[map->used++];
    ky_map_note_keys_changed();
    elem->key = key;
    elem->value = KY_OBJ_NULL;
    if (!ky_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

static ky_map_elem_t *map_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t kind);

ky_map_elem_t *ky_map_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t kind) {
    KY_ASSERT(kind <= KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Read-only tables can only be read.
    KY_ASSERT(!map->is_fixed || kind == KY_MAP_LOOKUP);
    if (!ky_obj_is_qstr(key) || kind == KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
        return map_lookup(map, key, kind);
    }
    // A qstr key: try the slot where the name was last found.
    ky_map_elem_t *elem = ky_map_find_cached_qstr(map, key);
    if (elem != nullptr) {
        return elem;
    }
    elem = map_lookup(map, key, kind);
    if (elem != nullptr) {
        // Indexed by the size the map has now: an add may have grown it.
        ky_map_pos_cache[ky_map_pos_cache_index(key, map->alloc)] = (uint16_t)(elem - map->table);
    }
    return elem;
}


// The probes below walk the slots from hash mod alloc to the end of the
// table and then from slot 0 back to where they began, as two runs of
// adjacent slots, so a step costs no wrap-around test.

// Stores a key not in the table into the free slot pos of a hashed table.
static ky_map_elem_t *store_new_key(ky_map_t *map, size_t pos, ky_obj_t key) {
    ky_map_elem_t *elem = &map->table[pos];
    map->used++;
    ky_map_note_keys_changed();
    elem->key = key;
    elem->value = KY_OBJ_NULL;
    if (!ky_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    index_note_added(map, key, pos);
    return elem;
}

// A lookup through the index, for a key that the index can hold.
static ky_map_elem_t *indexed_lookup(ky_map_t *map, const uint32_t *index, ky_obj_t key, uint32_t mixed,
                                     ky_map_lookup_kind_t kind) {
    const ky_map_elem_t *table = map->table;
    size_t pos = index_find(map->alloc, [table](size_t i) { return table[i].key; }, index, key, mixed);
    if (pos != map->alloc) {
        if (kind == KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
            ky_map_remove_hashed_slot(map, pos);
        }
        return &map->table[pos];
    }
    if (kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    // A new key goes where a probe of the table would put it: the first
    // deleted or empty slot from its home.
    size_t alloc = map->alloc;
    size_t start = home_slot(obj_hash(key), alloc);
    pos = start;
    do {
        ky_obj_t stored = table[pos].key;
        if (stored == KY_OBJ_NULL || stored == KY_OBJ_SENTINEL) {
            return store_new_key(map, pos, key);
        }
        pos = next_slot(pos, alloc);
    } while (pos != start);
    // Full of live entries: grow, then look again in the new table.
    ky_map_rehash(map);
    return map_lookup(map, key, kind);
}

// Looks a key up in a hashed table without adding it; with remove, deletes
// the entry found (its value stays in the slot for the caller). Specialised
// by the comparison, which the caller chose from the key.
template <key_compare C>
static ky_map_elem_t *hashed_find(ky_map_t *map, ky_obj_t key, size_t hash, bool remove) {
restart:
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return nullptr;
    }
    ky_map_elem_t *table = map->table;
    ky_map_elem_t *start = table + home_slot(hash, alloc);
    ky_map_elem_t *slot = start;
    ky_map_elem_t *run_end = table + alloc;
    for (;;) {
        for (; slot != run_end; ++slot) {
            ky_obj_t stored = slot->key;
            if (C == key_compare::small_int && ky_obj_is_small_int(stored)) {
                // The common case of a table of small integers, decided
                // by one test of the word.
                if (stored == key) {
                    goto found;
                }
                continue;
            }
            if (stored == key) {
                goto found;
            }
            if (stored == KY_OBJ_NULL) {
                note_probe(map, start, slot);
                return nullptr;
            }
            if (stored == KY_OBJ_SENTINEL) {
                continue;
            }
            bool called = false;
            bool equal = stored_key_equal(stored, key, C, hash, &called);
            if (called && table_moved(map, table, alloc)) {
                goto restart;
            }
            if (equal) {
                goto found;
            }
        }
        if (run_end == start) {
            // Every slot visited, none empty.
            note_probe(map, start, start == table ? table + alloc - 1 : start - 1);
            return nullptr;
        }
        slot = table;
        run_end = start;
    }
found:
    note_probe(map, start, slot);
    if (remove) {
        ky_map_remove_hashed_slot(map, (size_t)(slot - table));
    }
    return slot;
}

// Looks a key up in a hashed table, adding it when absent: into the first
// deleted slot the probe passed, else the empty slot that ended it. A table
// with neither grows and the probe starts again.
template <key_compare C>
static ky_map_elem_t *hashed_add(ky_map_t *map, ky_obj_t key, size_t hash) {
restart:
    if (map->alloc == 0) {
        ky_map_rehash(map);
        goto restart;
    }
    size_t alloc = map->alloc;
    ky_map_elem_t *table = map->table;
    ky_map_elem_t *start = table + home_slot(hash, alloc);
    ky_map_elem_t *slot = start;
    ky_map_elem_t *run_end = table + alloc;
    ky_map_elem_t *avail = nullptr;
    for (;;) {
        for (; slot != run_end; ++slot) {
            ky_obj_t stored = slot->key;
            if (C == key_compare::small_int && ky_obj_is_small_int(stored)) {
                if (stored == key) {
                    return slot;
                }
                continue;
            }
            if (stored == key) {
                return slot;
            }
            if (stored == KY_OBJ_NULL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                goto insert;
            }
            if (stored == KY_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                continue;
            }
            bool called = false;
            bool equal = stored_key_equal(stored, key, C, hash, &called);
            if (called && table_moved(map, table, alloc)) {
                goto restart;
            }
            if (equal) {
                return slot;
            }
        }
        if (run_end == start) {
            break;
        }
        slot = table;
        run_end = start;
    }
    if (avail == nullptr) {
        // Full of live entries: grow and probe the new table.
        ky_map_rehash(map);
        goto restart;
    }
insert:
    return store_new_key(map, (size_t)(avail - table), key);
}

template <key_compare C>
static inline ky_map_elem_t *hashed_lookup(ky_map_t *map, ky_obj_t key, size_t hash, ky_map_lookup_kind_t kind) {
    if (kind == KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return hashed_add<C>(map, key, hash);
    }
    return hashed_find<C>(map, key, hash, kind == KY_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static ky_map_elem_t *map_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t kind) {
    // With only qstr keys, equal keys are the same word. A str object may
    // still equal one of them, so it is compared in full; any other key
    // cannot match at all.
    bool compare_only_words = map->all_keys_are_qstrs;
    if (compare_only_words && !ky_obj_is_qstr(key)) {
        if (ky_obj_is_type(key, &ky_type_str)) {
            compare_only_words = false;
        } else if (kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, key, kind, compare_only_words);
    }

    if (map->alloc == 0 && kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (has_index_word(map)) {
        const uint32_t *index = map_index(map);
        if (index == nullptr && map->table[map->alloc].value >= INDEX_BUILD_VISITS_PER_SLOT * map->alloc) {
            index = build_index(map);
        }
        uint32_t mixed;
        if (index != nullptr && index_hash(key, &mixed)) {
            return indexed_lookup(map, index, key, mixed, kind);
        }
    }
    // Hash before anything changes: an unhashable key raises here.
    size_t hash = obj_hash(key);
    switch (key_compare_for(key, compare_only_words)) {
        case key_compare::words:
            return hashed_lookup<key_compare::words>(map, key, hash, kind);
        case key_compare::small_int:
            return hashed_lookup<key_compare::small_int>(map, key, hash, kind);
        case key_compare::str:
            return hashed_lookup<key_compare::str>(map, key, hash, kind);
        default:
            return hashed_lookup<key_compare::generic>(map, key, hash, kind);
    }
}

// ---- Sets ----
//
// Sets keep the same side index as maps, its pointer in element alloc of
// a table that has room for one.

static inline uint32_t *set_index(const ky_set_t *set) {
    if (set->alloc < INDEX_ROOM_MIN_ALLOC) {
        return nullptr;
    }
    return (uint32_t *)(uintptr_t)set->table[set->alloc];
}
static inline void set_set_index(ky_set_t *set, uint32_t *index) {
    set->table[set->alloc] = (ky_obj_t)(uintptr_t)index;
}
static void set_drop_index(ky_set_t *set) {
    uint32_t *index = set_index(set);
    if (index != nullptr) {
        set_set_index(set, nullptr);
        m_free(index);
    }
}
static bool has_string_key(const ky_set_t *set, bool any_string) {
    const ky_obj_t *table = set->table;
    return has_string_key(set->alloc, [table](size_t i) { return table[i]; }, any_string);
}

static void set_init(ky_set_t *set, size_t n, bool with_index) {
    set->table = new_zeroed_table<ky_obj_t>(table_elems_for(n));
    set->alloc = n;
    set->used = 0;
    if (with_index && n >= INDEX_ROOM_MIN_ALLOC) {
        set_set_index(set, new_index(n));
    }
}

void ky_set_init(ky_set_t *set, size_t n) {
    set_init(set, n, n >= INDEX_MIN_ALLOC);
}

void ky_set_init_copy(ky_set_t *set, const ky_set_t *src) {
    for (;;) {
        size_t alloc = src->alloc;
        set_init(set, alloc, set_index(src) != nullptr);
        // The allocations may have run finalisers that changed src.
        if (src->alloc == alloc) {
            break;
        }
        set_drop_index(set);
        m_del(ky_obj_t, set->table, alloc);
    }
    if (src->alloc != 0) {
        memcpy(set->table, src->table, src->alloc * sizeof(ky_obj_t));
    }
    set->used = src->used;
    uint32_t *index = set_index(set);
    const uint32_t *src_index = set_index(src);
    if (index != nullptr && src_index != nullptr) {
        memcpy(index, src_index, (index_len(src_index) + 1) * sizeof(uint32_t));
    }
}

void ky_set_rehash(ky_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t new_alloc = ky_map_table_size_for(old_alloc + 1);
    ky_obj_t *old_table = set->table;
    // As for maps, the new index is made after the old table is gone.
    const bool index_wanted = wants_index(set, new_alloc, set_index(set) != nullptr);
    ky_obj_t *new_table = new_zeroed_table<ky_obj_t>(table_elems_for(new_alloc));
    // As for maps: the set is only switched over once every element is
    // placed, and a __hash__ that changes the set leaves it as it made it.
    const size_t old_used = set->used;
    size_t used = 0;
    for (size_t i = 0; i < old_alloc; ++i) {
        // Finalisers run by the allocation, or a hash, may have changed it.
        if (set->table != old_table || set->alloc != old_alloc || set->used != old_used) {
            m_del(ky_obj_t, new_table, new_alloc);
            return;
        }
        ky_obj_t elem = old_table[i];
        if (elem == KY_OBJ_NULL || elem == KY_OBJ_SENTINEL) {
            continue;
        }
        size_t hash = obj_hash(elem);
        if (set->table != old_table || set->alloc != old_alloc || set->used != old_used) {
            m_del(ky_obj_t, new_table, new_alloc);
            return;
        }
        ky_obj_t *slot = place_new_key(new_table, new_alloc, hash, [](ky_obj_t e) { return e; });
        *slot = elem;
        ++used;
    }
    set_drop_index(set);
    set->table = new_table;
    set->alloc = new_alloc;
    set->used = used;
    m_del(ky_obj_t, old_table, old_alloc);
    if (index_wanted && new_alloc >= INDEX_ROOM_MIN_ALLOC) {
        uint32_t *index = new_index(new_alloc);
        for (size_t i = 0; index != nullptr && i < new_alloc; ++i) {
            ky_obj_t elem = new_table[i];
            if (elem != KY_OBJ_NULL && elem != KY_OBJ_SENTINEL) {
                index_add_or_give_up(&index, elem, i);
            }
        }
        set_set_index(set, index);
    }
}

// Removes the element in slot pos with the deletion rule.
static void set_remove_slot(ky_set_t *set, size_t pos) {
    if (uint32_t *index = set_index(set)) {
        uint32_t mixed;
        if (index_hash(set->table[pos], &mixed)) {
            index_remove(index, mixed, pos);
        }
    }
    set->used--;
    set->table[pos] = set->table[next_slot(pos, set->alloc)] == KY_OBJ_NULL ? KY_OBJ_NULL : KY_OBJ_SENTINEL;
}

// Stores an element not in the set into the free slot pos.
static ky_obj_t set_store_new(ky_set_t *set, size_t pos, ky_obj_t elem) {
    set->used++;
    set->table[pos] = elem;
    if (uint32_t *index = set_index(set)) {
        uint32_t mixed;
        if (index_hash(elem, &mixed)) {
            index_insert(index, mixed, pos);
        } else {
            set_drop_index(set);
        }
    }
    return elem;
}

// Set elements match by the generic equality, which counts the same object
// as equal unless its type says otherwise (a float NaN): small integers and
// strings are reflexive, so for them the word decides at once.
static inline bool set_elem_equal(ky_obj_t elem, ky_obj_t index, key_compare cmp, size_t hash, bool *called_out) {
    if (elem == index) {
        if (ky_obj_is_small_int(elem) || ky_obj_is_str(elem)) {
            return true;
        }
        *called_out = true;
        return ky_obj_equal(elem, index);
    }
    return stored_key_equal(elem, index, cmp, hash, called_out);
}

// A lookup through the set's index, for an element the index can hold.
static ky_obj_t indexed_set_lookup(ky_set_t *set, const uint32_t *index, ky_obj_t elem, uint32_t mixed,
                                   ky_map_lookup_kind_t kind) {
    const ky_obj_t *table = set->table;
    size_t alloc = set->alloc;
    size_t pos = index_find(alloc, [table](size_t i) { return table[i]; }, index, elem, mixed);
    if (pos != alloc) {
        ky_obj_t found = table[pos];
        if (kind & KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
            set_remove_slot(set, pos);
        }
        return found;
    }
    if (!(kind & KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return KY_OBJ_NULL;
    }
    size_t start = home_slot(obj_hash(elem), alloc);
    pos = start;
    do {
        if (table[pos] == KY_OBJ_NULL || table[pos] == KY_OBJ_SENTINEL) {
            return set_store_new(set, pos, elem);
        }
        pos = next_slot(pos, alloc);
    } while (pos != start);
    ky_set_rehash(set);
    return ky_set_lookup(set, elem, kind);
}

ky_obj_t ky_set_lookup(ky_set_t *set, ky_obj_t index, ky_map_lookup_kind_t kind) {
    bool add = (kind & KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & KY_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !add) {
        return KY_OBJ_NULL;
    }
    if (const uint32_t *side = set_index(set)) {
        uint32_t mixed;
        if (index_hash(index, &mixed)) {
            return indexed_set_lookup(set, side, index, mixed, kind);
        }
    }
    size_t hash = obj_hash(index);
    key_compare cmp = key_compare_for(index, false);

    for (;;) {
        if (set->alloc == 0) {
            // Only when adding: a set emptied while probing starts again.
            if (!add) {
                return KY_OBJ_NULL;
            }
            ky_set_rehash(set);
        }
        size_t alloc = set->alloc;
        ky_obj_t *table = set->table;
        size_t pos = home_slot(hash, alloc);
        ky_obj_t *avail = nullptr;
        bool moved = false;
        for (size_t left = alloc; left != 0; --left) {
            ky_obj_t elem = table[pos];
            if (elem == KY_OBJ_NULL) {
                if (!add) {
                    return KY_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = &table[pos];
                }
                break;
            } else if (elem == KY_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = &table[pos];
                }
            } else {
                bool called = false;
                bool equal = set_elem_equal(elem, index, cmp, hash, &called);
                if (called && (set->table != table || set->alloc != alloc)) {
                    // The equality changed the set's table: probe the new one.
                    moved = true;
                    break;
                }
                if (equal) {
                    if (remove) {
                        set_remove_slot(set, pos);
                    }
                    return elem;
                }
            }
            pos = next_slot(pos, alloc);
        }
        if (moved) {
            continue;
        }

        if (!add) {
            return KY_OBJ_NULL;
        }
        if (avail != nullptr) {
            return set_store_new(set, (size_t)(avail - table), index);
        }
        ky_set_rehash(set);
    }
}

ky_obj_t ky_set_remove_first(ky_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (ky_set_slot_is_filled(set, pos)) {
            ky_obj_t elem = set->table[pos];
            set_remove_slot(set, pos);
            return elem;
        }
    }
    return KY_OBJ_NULL;
}

void ky_set_clear(ky_set_t *set) {
    if (set->table != nullptr) {
        set_drop_index(set);
    }
    m_del(ky_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
