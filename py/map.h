// The associative tables: hashed, insertion-ordered and fixed read-only maps
// sharing one lookup function, and the key-only sets.
#pragma once

#include "py/obj.h"

struct ky_map_elem_t {
    ky_obj_t key;
    ky_obj_t value;
};

struct ky_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    ky_map_elem_t *table;
};
static_assert(sizeof(ky_map_t) == 3 * sizeof(void *));

typedef uint8_t ky_map_lookup_kind_t;
enum : uint8_t {
    KY_MAP_LOOKUP = 0,
    KY_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KY_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KY_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

struct ky_set_t {
    size_t alloc;
    size_t used;
    ky_obj_t *table;
};

// A slot of a hashed table holds a live entry (not null, not the sentinel).
inline bool ky_map_slot_is_filled(const ky_map_t *map, size_t pos) {
    return map->table[pos].key != KY_OBJ_NULL && map->table[pos].key != KY_OBJ_SENTINEL;
}
inline bool ky_set_slot_is_filled(const ky_set_t *set, size_t pos) {
    return set->table[pos] != KY_OBJ_NULL && set->table[pos] != KY_OBJ_SENTINEL;
}

// Where qstr keys were last found: one slot number per entry, chosen by the
// key and the map's size.
#define KY_MAP_POS_CACHE_SIZE (256)
extern uint16_t ky_map_pos_cache[KY_MAP_POS_CACHE_SIZE];

// Names interned together are consecutive qstrs, so the qstr itself spreads
// them over consecutive entries; the map's size, mixed in, keeps apart the
// same name in maps of different sizes.
inline size_t ky_map_pos_cache_index(ky_obj_t key, size_t alloc) {
    return ((key >> 4) ^ (alloc * 7)) & (KY_MAP_POS_CACHE_SIZE - 1);
}

// The entry of the qstr key when the slot where that name was last found
// holds it, else null (the key may still be elsewhere in the map). A map
// holds each key once, so a slot holding exactly that key word is the entry
// a full lookup finds. Any slot below alloc may be read: in an ordered
// table every slot past the live entries has a null key (new slots are
// zeroed and a removal empties the slot it frees), so it never matches.
inline ky_map_elem_t *ky_map_find_cached_qstr(const ky_map_t *map, ky_obj_t key) {
    size_t pos = ky_map_pos_cache[ky_map_pos_cache_index(key, map->alloc)];
    if (pos < map->alloc && map->table[pos].key == key) {
        return &map->table[pos];
    }
    return nullptr;
}

// Counts changes to the set of keys of any map (a key added or removed, a
// table moved or freed). Caches of lookup results stay valid while it is
// unchanged.
extern uint32_t ky_map_keys_version;
// The same changes except keys added to an instance's members in place
// (the table not moved): the caches of what classes and module globals
// hold, which no instance member changes, follow this one, so that making
// objects does not empty them.
extern uint32_t ky_map_shared_keys_version;
// Every change of keys counts in both.
inline void ky_map_note_keys_changed() {
    ky_map_keys_version++;
    ky_map_shared_keys_version++;
}

void ky_map_init(ky_map_t *map, size_t n);
// An empty insertion-ordered map with room for n entries.
void ky_map_init_ordered(ky_map_t *map, size_t n);
// A new map with the entries of src, in the same slots (never read-only).
void ky_map_init_copy(ky_map_t *map, const ky_map_t *src);
void ky_map_init_fixed_table(ky_map_t *map, size_t n, const ky_rom_map_elem_t *table);
void ky_map_deinit(ky_map_t *map);
void ky_map_clear(ky_map_t *map);
void ky_map_rehash(ky_map_t *map);
ky_map_elem_t *ky_map_lookup(ky_map_t *map, ky_obj_t key, ky_map_lookup_kind_t lookup_kind);
// Removes the live entry in slot pos of a hashed map by the deletion rule,
// without comparing keys; its value stays in the slot.
void ky_map_remove_hashed_slot(ky_map_t *map, size_t pos);
// The capacity a hashed table grows to for a required size.
size_t ky_map_table_size_for(size_t required);

void ky_set_init(ky_set_t *set, size_t n);
// A new set with the elements of src, in the same slots.
void ky_set_init_copy(ky_set_t *set, const ky_set_t *src);
void ky_set_rehash(ky_set_t *set);
ky_obj_t ky_set_lookup(ky_set_t *set, ky_obj_t index, ky_map_lookup_kind_t lookup_kind);
ky_obj_t ky_set_remove_first(ky_set_t *set);
void ky_set_clear(ky_set_t *set);

// The dict object, built on the maps above.
#include "py/objdict.h"
