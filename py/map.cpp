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
                return ky_obj_str_equal(stored, key);
            }
            break;
        case key_compare::generic:
            break;
    }
    *called_out = true;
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
    ky_map_note_keys_changed();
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
    ky_map_note_keys_changed();
    // Only hashed tables are rehashed; ordered ones grow as they are filled.
    KY_ASSERT(!map->is_fixed && !map->is_ordered);
    size_t old_alloc = map->alloc;
    size_t new_alloc = ky_map_table_size_for(old_alloc + 1);
    ky_map_elem_t *old_table = map->table;
    ky_map_elem_t *new_table = new_zeroed_table<ky_map_elem_t>(new_alloc);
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
    map->table = new_table;
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    m_del(ky_map_elem_t, old_table, old_alloc);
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
    ky_map_elem_t *start = table + hash % alloc;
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
            return nullptr;
        }
        slot = table;
        run_end = start;
    }
found:
    if (remove) {
        map->used--;
        ky_map_note_keys_changed();
        // No probe passes an empty slot, so a deleted entry followed by one
        // can be emptied too.
        size_t pos = (size_t)(slot - table);
        slot->key = table[next_slot(pos, alloc)].key == KY_OBJ_NULL ? KY_OBJ_NULL : KY_OBJ_SENTINEL;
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
    ky_map_elem_t *start = table + hash % alloc;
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
    map->used++;
    ky_map_note_keys_changed();
    avail->key = key;
    avail->value = KY_OBJ_NULL;
    if (!ky_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return avail;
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
        *place_new_key(new_table, new_alloc, hash, [](ky_obj_t e) { return e; }) = elem;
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

ky_obj_t ky_set_lookup(ky_set_t *set, ky_obj_t index, ky_map_lookup_kind_t kind) {
    bool add = (kind & KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & KY_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !add) {
        return KY_OBJ_NULL;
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
        size_t pos = hash % alloc;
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
