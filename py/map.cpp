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

// The hash of a non-qstr key, as an unsigned number.
static size_t obj_hash(ky_obj_t key) {
    ky_obj_t h = ky_unary_op(KY_UNARY_OP_HASH, key);
    return (size_t)ky_obj_small_int_value(h);
}

static size_t map_key_hash(ky_obj_t key) {
    if (ky_obj_is_qstr(key)) {
        return qstr_hash(ky_obj_qstr_value(key));
    }
    if (ky_obj_is_small_int(key)) {
        // A small integer is its own hash.
        return (size_t)ky_obj_small_int_value(key);
    }
    return obj_hash(key);
}

// Key comparison in full: small integers (the common non-name keys) are
// equal only as the same word, without the generic equality.
static inline bool keys_equal(ky_obj_t stored, ky_obj_t key) {
    if (ky_obj_is_small_int(stored) && ky_obj_is_small_int(key)) {
        return stored == key;
    }
    return ky_obj_equal(stored, key);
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

// ---- Maps ----

void ky_map_init(ky_map_t *map, size_t n) {
    map->table = new_zeroed_table<ky_map_elem_t>(n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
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
    ky_map_keys_version++;
    if (!map->is_fixed) {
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
    size_t pos = hash % alloc;
    while (key_of(table[pos]) != KY_OBJ_NULL) {
        pos = next_slot(pos, alloc);
    }
    return &table[pos];
}

void ky_map_rehash(ky_map_t *map) {
    ky_map_keys_version++;
    // Only hashed tables are rehashed; ordered ones grow as they are filled.
    KY_ASSERT(!map->is_fixed && !map->is_ordered);
    size_t old_alloc = map->alloc;
    size_t new_alloc = ky_map_table_size_for(old_alloc + 1);
    ky_map_elem_t *old_table = map->table;
    ky_map_elem_t *new_table = new_zeroed_table<ky_map_elem_t>(new_alloc);
    // The map keeps its old table until every entry has its new place, so a
    // key whose hash raises part-way leaves the map as it was.
    size_t used = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; ++i) {
        ky_obj_t key = old_table[i].key;
        if (key == KY_OBJ_NULL || key == KY_OBJ_SENTINEL) {
            continue;
        }
        ky_map_elem_t *slot = place_new_key(new_table, new_alloc, map_key_hash(key),
                                            [](const ky_map_elem_t &e) { return e.key; });
        slot->key = key;
        slot->value = old_table[i].value;
        ++used;
        all_qstrs = all_qstrs && ky_obj_is_qstr(key);
    }
    map->table = new_table;
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    m_del(ky_map_elem_t, old_table, old_alloc);
}

static ky_map_elem_t *ordered_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t kind, bool compare_only_words) {
    ky_map_elem_t *top = map->table + map->used;
    for (ky_map_elem_t *elem = map->table; elem < top; ++elem) {
        if (elem->key == key || (!compare_only_words && ky_obj_equal(elem->key, key))) {
            if (kind != KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
                return elem;
            }
            // Close the gap, then hand the removed value back in the slot
            // just past the live entries.
            ky_obj_t value = elem->value;
            memmove(elem, elem + 1, (size_t)(top - elem - 1) * sizeof(*elem));
            map->used--;
            ky_map_keys_version++;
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
    ky_map_keys_version++;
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
    // Hash before anything changes: an unhashable key raises here.
    size_t hash = map_key_hash(key);
    if (map->alloc == 0) {
        ky_map_rehash(map);
    }

    for (;;) {
        size_t alloc = map->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        ky_map_elem_t *avail = nullptr;
        do {
            ky_map_elem_t *slot = &map->table[pos];
            if (slot->key == KY_OBJ_NULL) {
                if (kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            } else if (slot->key == KY_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (slot->key == key || (!compare_only_words && keys_equal(slot->key, key))) {
                if (kind == KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used--;
                    ky_map_keys_version++;
                    slot->key = map->table[next_slot(pos, alloc)].key == KY_OBJ_NULL ? KY_OBJ_NULL : KY_OBJ_SENTINEL;
                }
                return slot;
            }
            pos = next_slot(pos, alloc);
        } while (pos != start);

        if (kind != KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            map->used++;
            ky_map_keys_version++;
            avail->key = key;
            avail->value = KY_OBJ_NULL;
            if (!ky_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        // Full of live entries: grow and probe the new table.
        ky_map_rehash(map);
    }
}

// ---- Sets ----

void ky_set_init(ky_set_t *set, size_t n) {
    set->table = new_zeroed_table<ky_obj_t>(n);
    set->alloc = n;
    set->used = 0;
}

void ky_set_rehash(ky_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t new_alloc = ky_map_table_size_for(old_alloc + 1);
    ky_obj_t *old_table = set->table;
    ky_obj_t *new_table = new_zeroed_table<ky_obj_t>(new_alloc);
    // As for maps: the set is only switched over once every element is placed.
    size_t used = 0;
    for (size_t i = 0; i < old_alloc; ++i) {
        ky_obj_t elem = old_table[i];
        if (elem == KY_OBJ_NULL || elem == KY_OBJ_SENTINEL) {
            continue;
        }
        *place_new_key(new_table, new_alloc, obj_hash(elem), [](ky_obj_t e) { return e; }) = elem;
        ++used;
    }
    set->table = new_table;
    set->alloc = new_alloc;
    set->used = used;
    m_del(ky_obj_t, old_table, old_alloc);
}

// Removes the element in slot pos with the deletion rule.
static void set_remove_slot(ky_set_t *set, size_t pos) {
    set->used--;
    set->table[pos] = set->table[next_slot(pos, set->alloc)] == KY_OBJ_NULL ? KY_OBJ_NULL : KY_OBJ_SENTINEL;
}

ky_obj_t ky_set_lookup(ky_set_t *set, ky_obj_t index, ky_map_lookup_kind_t kind) {
    bool add = (kind & KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & KY_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !add) {
        return KY_OBJ_NULL;
    }
    size_t hash = obj_hash(index);
    if (set->alloc == 0) {
        ky_set_rehash(set);
    }

    for (;;) {
        size_t alloc = set->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        ky_obj_t *avail = nullptr;
        do {
            ky_obj_t elem = set->table[pos];
            if (elem == KY_OBJ_NULL) {
                if (!add) {
                    return KY_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = &set->table[pos];
                }
                break;
            } else if (elem == KY_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = &set->table[pos];
                }
            } else if (ky_obj_equal(elem, index)) {
                if (remove) {
                    set_remove_slot(set, pos);
                }
                return elem;
            }
            pos = next_slot(pos, alloc);
        } while (pos != start);

        if (!add) {
            return KY_OBJ_NULL;
        }
        if (avail != nullptr) {
            set->used++;
            *avail = index;
            return index;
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
    m_del(ky_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
