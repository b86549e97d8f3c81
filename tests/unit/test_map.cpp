// Hash maps and sets: the three map forms, the probing and deletion rules
// that fix the iteration order, growth, and the key-only sets.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kystate.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Objects of this type count how often they are hashed; the hash is the
// small integer they carry.
struct counted_obj_t {
    ky_obj_base_t base;
    ky_int_t hash;
};
int hash_calls;
ky_obj_t counted_unary_op(ky_unary_op_t op, ky_obj_t self) {
    if (op != KY_UNARY_OP_HASH) {
        return KY_OBJ_NULL;
    }
    ++hash_calls;
    return ky_obj_new_small_int(ky_obj_to_ptr<counted_obj_t>(self)->hash);
}
KY_DEFINE_CONST_OBJ_TYPE(counted_type, KY_QSTR_object, KY_TYPE_FLAG_NONE, KY_SLOT(unary_op, counted_unary_op));

// Objects of this type have a unary_op slot that does not answer HASH.
ky_obj_t unhashable_unary_op(ky_unary_op_t, ky_obj_t) {
    return KY_OBJ_NULL;
}
KY_DEFINE_CONST_OBJ_TYPE(unhashable_type, KY_QSTR_list, KY_TYPE_FLAG_NONE, KY_SLOT(unary_op, unhashable_unary_op));

// Objects of this type hash to their `hash` field and say they equal the
// word `equals` (any key, of any type). Each comparison is counted, and the
// first one may run `on_compare` first, as a program's __eq__ could, to
// change the map being searched.
struct judging_obj_t {
    ky_obj_base_t base;
    ky_int_t hash;
    ky_obj_t equals;
};
int compare_calls;
void (*on_compare)();
ky_obj_t judging_unary_op(ky_unary_op_t op, ky_obj_t self) {
    if (op != KY_UNARY_OP_HASH) {
        return KY_OBJ_NULL;
    }
    return ky_obj_new_small_int(ky_obj_to_ptr<judging_obj_t>(self)->hash);
}
ky_obj_t judging_binary_op(ky_binary_op_t op, ky_obj_t lhs, ky_obj_t rhs) {
    if (op != KY_BINARY_OP_EQUAL) {
        return KY_OBJ_NULL;
    }
    // Only comparisons with keys that are not small integers are counted:
    // the tests add small integers from within a comparison.
    if (!ky_obj_is_small_int(rhs)) {
        ++compare_calls;
    }
    if (on_compare != nullptr) {
        void (*fn)() = on_compare;
        on_compare = nullptr;
        fn();
    }
    return ky_obj_new_bool(ky_obj_to_ptr<judging_obj_t>(lhs)->equals == rhs);
}
KY_DEFINE_CONST_OBJ_TYPE(judging_type, KY_QSTR_object, KY_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         KY_SLOT(unary_op, judging_unary_op), KY_SLOT(binary_op, judging_binary_op));

ky_obj_t Q(qstr q) { return ky_obj_new_qstr(q); }
ky_obj_t I(ky_int_t v) { return ky_obj_new_small_int(v); }

class Map : public ::testing::Test {
protected:
    void SetUp() override {
        saved_pool_ = KY_STATE_VM(last_pool);
        saved_chunk_ = KY_STATE_VM(qstr_last_chunk);
        saved_nlr_top_ = KY_STATE_THREAD(nlr_top);
        saved_stack_top_ = KY_STATE_THREAD(stack_top);
        KY_STATE_THREAD(nlr_top) = nullptr;
        // A collection scans the machine stack up to a little above this
        // frame, so that the test body's frame is inside.
        ky_stack_set_top(static_cast<char *>(__builtin_frame_address(0)) + 1024);
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
        hash_calls = 0;
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        KY_STATE_VM(last_pool) = saved_pool_;
        KY_STATE_VM(qstr_last_chunk) = saved_chunk_;
        KY_STATE_THREAD(nlr_top) = saved_nlr_top_;
        KY_STATE_THREAD(stack_top) = saved_stack_top_;
    }

    // A qstr key: interned names "key_N".
    static ky_obj_t qkey(int i) {
        char buf[16];
        snprintf(buf, sizeof(buf), "key_%d", i);
        return Q(qstr_from_str(buf));
    }
    // A heap str object, never interned.
    static ky_obj_t heap_str(const char *s) {
        return ky_obj_new_str_copy(&ky_type_str, reinterpret_cast<const uint8_t *>(s), strlen(s));
    }
    static ky_obj_t counted(ky_int_t hash) {
        counted_obj_t *o = ky_obj_malloc(counted_obj_t, &counted_type);
        o->hash = hash;
        return ky_obj_from_ptr(o);
    }
    static ky_obj_t judging(ky_int_t hash, ky_obj_t equals) {
        judging_obj_t *o = ky_obj_malloc(judging_obj_t, &judging_type);
        o->hash = hash;
        o->equals = equals;
        return ky_obj_from_ptr(o);
    }
    static ky_obj_t unhashable() {
        ky_obj_base_t *o = ky_obj_malloc(ky_obj_base_t, &unhashable_type);
        return ky_obj_from_ptr(o);
    }
    static ky_map_t new_map(bool ordered) {
        ky_map_t map;
        ky_map_init(&map, 0);
        map.is_ordered = ordered;
        return map;
    }
    // Runs fn under a handler; the raised exception, or null.
    template <typename F>
    [[gnu::noinline]] static ky_obj_t raised_by(F fn) {
        nlr_buf_t buf;
        if (nlr_push(&buf) == 0) {
            fn();
            nlr_pop();
            return KY_OBJ_NULL;
        }
        return reinterpret_cast<ky_obj_t>(buf.ret_val);
    }
    static void put(ky_map_t *map, ky_obj_t key, ky_obj_t value) {
        ky_map_lookup(map, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    static ky_obj_t get(ky_map_t *map, ky_obj_t key) {
        ky_map_elem_t *e = ky_map_lookup(map, key, KY_MAP_LOOKUP);
        return e == nullptr ? KY_OBJ_NULL : e->value;
    }
    static ky_map_t new_ordered_map() { return new_map(true); }
    // The live keys in slot order: the iteration order of a dict or set.
    static std::vector<ky_obj_t> keys_in_order(const ky_map_t &map) {
        std::vector<ky_obj_t> keys;
        for (size_t i = 0; i < map.alloc; ++i) {
            if (ky_map_slot_is_filled(&map, i)) {
                keys.push_back(map.table[i].key);
            }
        }
        return keys;
    }

    alignas(16) static inline uint8_t heap_[65536];
    const qstr_pool_t *saved_pool_;
    char *saved_chunk_;
    nlr_buf_t *saved_nlr_top_;
    char *saved_stack_top_;
};

TEST_F(Map, TableSizeSequence) {
    struct Case {
        size_t required, size;
    };
    const Case cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {7, 8}, {11, 12}, {13, 17}, {18, 23}, {98, 127},
        {2162, 3229}, {36608, 54907}, {54907, 54907}, {54908, (54908 + 27454) | 1}, {100000, 150001},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ky_map_table_size_for(c.required), c.size) << c.required;
    }
}

TEST_F(Map, HashedInsertLookupRemove) {
    ky_map_t map;
    ky_map_init(&map, 0);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);
    EXPECT_EQ(ky_map_lookup(&map, qkey(0), KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ky_map_lookup(&map, qkey(0), KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(map.alloc, 0u);

    for (int i = 0; i < 30; ++i) {
        put(&map, qkey(i), I(i * 10));
    }
    EXPECT_EQ(map.used, 30u);
    EXPECT_EQ(map.alloc, 37u);  // 2, 4, 6, ..., 29, 37
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(get(&map, qkey(i)), I(i * 10)) << i;
    }
    // Adding an existing key returns its entry with the value in place.
    ky_map_elem_t *e = ky_map_lookup(&map, qkey(5), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(e->value, I(50));
    EXPECT_EQ(map.used, 30u);

    // Removal hands back the slot, whose value is still readable.
    e = ky_map_lookup(&map, qkey(7), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(70));
    EXPECT_EQ(map.used, 29u);
    EXPECT_EQ(get(&map, qkey(7)), KY_OBJ_NULL);
    EXPECT_EQ(ky_map_lookup(&map, qkey(7), KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // Removing every entry keeps the table; lookups still end.
    for (int i = 0; i < 30; ++i) {
        ky_map_lookup(&map, qkey(i), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.alloc, 37u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(get(&map, qkey(i)), KY_OBJ_NULL);
    }
    put(&map, qkey(3), I(3));
    EXPECT_EQ(get(&map, qkey(3)), I(3));
    EXPECT_EQ(map.alloc, 37u);

    ky_map_clear(&map);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.table, nullptr);
}

TEST_F(Map, CapacityTwoGrowsOnlyWhenFull) {
    ky_map_t map;
    ky_map_init(&map, 2);
    put(&map, I(1), I(100));
    put(&map, I(2), I(200));
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.used, 2u);

    // A full table whose entry is removed and re-added: the deleted slot is
    // reused, no growth.
    ky_map_elem_t *slot = ky_map_lookup(&map, I(1), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(slot->key, KY_OBJ_SENTINEL);  // the next slot is in use
    EXPECT_EQ(ky_map_lookup(&map, I(1), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), slot);
    slot->value = I(101);
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.used, 2u);

    put(&map, I(3), I(300));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.used, 3u);
    EXPECT_EQ(get(&map, I(1)), I(101));
    EXPECT_EQ(get(&map, I(2)), I(200));
    EXPECT_EQ(get(&map, I(3)), I(300));
    ky_map_deinit(&map);
}

// Small integers hash to themselves, so slots can be predicted.
TEST_F(Map, DeletionRuleAndSlotReuse) {
    ky_map_t map;
    ky_map_init(&map, 6);
    put(&map, I(1), I(0));   // slot 1
    put(&map, I(7), I(0));   // home 1, slot 2
    put(&map, I(13), I(0));  // home 1, slot 3
    EXPECT_EQ(map.table[3].key, I(13));

    // The last of a run becomes empty; one followed by an entry a sentinel.
    ky_map_lookup(&map, I(13), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[3].key, KY_OBJ_NULL);
    ky_map_lookup(&map, I(1), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[1].key, KY_OBJ_SENTINEL);
    EXPECT_EQ(get(&map, I(7)), I(0));  // found past the sentinel

    // A new key with the same home takes the first deleted slot.
    put(&map, I(19), I(0));
    EXPECT_EQ(map.table[1].key, I(19));
    EXPECT_EQ(map.used, 2u);

    // Wrapping: the slot after the last is slot 0.
    put(&map, I(5), I(0));   // slot 5
    put(&map, I(11), I(0));  // home 5, slot 0
    EXPECT_EQ(map.table[0].key, I(11));
    ky_map_lookup(&map, I(5), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[5].key, KY_OBJ_SENTINEL);
    EXPECT_EQ(get(&map, I(11)), I(0));

    // Negative hashes are taken as unsigned numbers.
    put(&map, I(-1), I(0));
    EXPECT_EQ(map.table[(size_t)(ky_uint_t)-1 % 6].key, I(-1));
    ky_map_deinit(&map);
}

TEST_F(Map, NonQstrKeyOnQstrMap) {
    ky_map_t map;
    ky_map_init(&map, 0);
    put(&map, qkey(1), I(1));
    put(&map, qkey(2), I(2));

    // Nothing can match: no hashing, no change.
    ky_obj_t obj = counted(1);
    EXPECT_EQ(ky_map_lookup(&map, obj, KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ky_map_lookup(&map, obj, KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(ky_map_lookup(&map, I(5), KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(hash_calls, 0);
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);

    // Adding one clears the flag, and stays cleared when it is removed.
    put(&map, I(5), I(50));
    EXPECT_EQ(map.all_keys_are_qstrs, 0u);
    EXPECT_EQ(get(&map, I(5)), I(50));
    EXPECT_EQ(get(&map, qkey(1)), I(1));
    EXPECT_EQ(ky_map_lookup(&map, obj, KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(hash_calls, 1);
    ky_map_lookup(&map, I(5), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.all_keys_are_qstrs, 0u);

    // A rehash works it out again.
    ky_map_rehash(&map);
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);
    EXPECT_EQ(get(&map, qkey(2)), I(2));
    put(&map, obj, I(9));
    EXPECT_EQ(map.all_keys_are_qstrs, 0u);
    ky_map_clear(&map);
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);
}

// A heap str finds the entry stored under the equal qstr, and the reverse,
// in both hashed and ordered maps.
TEST_F(Map, StrObjectAndQstrKeysMatch) {
    ky_obj_t q = Q(qstr_from_str("shared_name"));
    ky_obj_t s = heap_str("shared_name");
    ASSERT_FALSE(ky_obj_is_qstr(s));
    for (int ordered = 0; ordered < 2; ++ordered) {
        SCOPED_TRACE(ordered ? "ordered" : "hashed");
        ky_map_t by_qstr = new_map(ordered);
        put(&by_qstr, Q(KY_QSTR_append), I(0));
        put(&by_qstr, q, I(1));
        ky_map_elem_t *e = ky_map_lookup(&by_qstr, s, KY_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, q);
        EXPECT_EQ(e->value, I(1));
        EXPECT_EQ(ky_map_lookup(&by_qstr, heap_str("other_name"), KY_MAP_LOOKUP), nullptr);
        // Looking up with a str neither interns it nor changes the map.
        EXPECT_EQ(qstr_find_strn("other_name", 10), KY_QSTR_NULL);
        EXPECT_EQ(by_qstr.all_keys_are_qstrs, 1u);
        // Adding through the str finds the qstr entry instead of a new one.
        EXPECT_EQ(ky_map_lookup(&by_qstr, s, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), e);
        EXPECT_EQ(by_qstr.used, 2u);

        ky_map_t by_str = new_map(ordered);
        put(&by_str, s, I(2));
        EXPECT_EQ(by_str.all_keys_are_qstrs, 0u);
        EXPECT_EQ(get(&by_str, q), I(2));
        EXPECT_EQ(ky_map_lookup(&by_str, q, KY_MAP_LOOKUP_REMOVE_IF_FOUND)->value, I(2));
        EXPECT_EQ(by_str.used, 0u);
    }
}

TEST_F(Map, OrderedMapKeepsInsertionOrder) {
    ky_map_t map = new_ordered_map();
    for (int i = 0; i < 10; ++i) {
        put(&map, I(100 - i), I(i));
        EXPECT_EQ(map.alloc, (size_t)((i / 4 + 1) * 4));
    }
    EXPECT_EQ(map.alloc, 12u);
    EXPECT_EQ(map.all_keys_are_qstrs, 0u);

    // Removing from the middle keeps the rest in order and hands back the
    // removed value in the slot just past the live entries.
    ky_map_elem_t *e = ky_map_lookup(&map, I(97), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(e, &map.table[9]);
    EXPECT_EQ(e->key, KY_OBJ_NULL);
    EXPECT_EQ(e->value, I(3));
    EXPECT_EQ(map.used, 9u);
    const int expect[] = {100, 99, 98, 96, 95, 94, 93, 92, 91};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(map.table[i].key, I(expect[i])) << i;
        EXPECT_EQ(map.table[i].value, I(100 - expect[i])) << i;
    }
    // Re-adding goes to the end; removing the last and the first works.
    put(&map, I(97), I(33));
    EXPECT_EQ(map.table[9].key, I(97));
    EXPECT_EQ(ky_map_lookup(&map, I(97), KY_MAP_LOOKUP_REMOVE_IF_FOUND)->value, I(33));
    EXPECT_EQ(ky_map_lookup(&map, I(100), KY_MAP_LOOKUP_REMOVE_IF_FOUND)->value, I(0));
    EXPECT_EQ(map.table[0].key, I(99));
    EXPECT_EQ(map.used, 8u);
    EXPECT_EQ(map.alloc, 12u);

    ky_map_clear(&map);
    EXPECT_EQ(map.is_ordered, 1u);
    EXPECT_EQ(map.alloc, 0u);
    put(&map, Q(KY_QSTR_keys), I(1));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.all_keys_are_qstrs, 1u);
    ky_map_deinit(&map);
}

// The slot where a name was last found is tried first. In an ordered table
// removals move entries down, so a remembered slot may now be past the
// live entries: such slots hold null keys and never answer for a name.
TEST_F(Map, RememberedSlotsOfOrderedMapsNeverOutliveTheirEntry) {
    ky_map_t map = new_ordered_map();
    for (int i = 0; i < 6; ++i) {
        put(&map, qkey(i), I(i));
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(get(&map, qkey(i)), I(i));
    }
    auto tail_is_empty = [&] {
        for (size_t i = map.used; i < map.alloc; ++i) {
            if (map.table[i].key != KY_OBJ_NULL) {
                return false;
            }
        }
        return true;
    };
    ASSERT_NE(ky_map_lookup(&map, qkey(5), KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_TRUE(tail_is_empty());
    EXPECT_EQ(get(&map, qkey(5)), KY_OBJ_NULL);
    ASSERT_NE(ky_map_lookup(&map, qkey(0), KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_TRUE(tail_is_empty());
    EXPECT_EQ(get(&map, qkey(0)), KY_OBJ_NULL);
    for (int i = 1; i < 5; ++i) {
        ky_map_elem_t *e = ky_map_lookup(&map, qkey(i), KY_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e, &map.table[i - 1]);
        EXPECT_EQ(e->value, I(i));
    }
    // Adding a name back puts it at the end, where a lookup finds it.
    put(&map, qkey(0), I(10));
    EXPECT_EQ(ky_map_lookup(&map, qkey(0), KY_MAP_LOOKUP), &map.table[4]);
    ky_map_deinit(&map);
}

const ky_rom_map_elem_t fixed_table[] = {
    {KY_ROM_QSTR(KY_QSTR_append), KY_ROM_INT(1)},
    {KY_ROM_QSTR(KY_QSTR_clear), KY_ROM_INT(2)},
    {KY_ROM_QSTR(KY_QSTR___init__), KY_ROM_INT(3)},
};
KY_DEFINE_CONST_MAP(fixed_map, fixed_table);

TEST_F(Map, FixedMaps) {
    ky_map_t *map = const_cast<ky_map_t *>(&fixed_map);
    ky_uint_t header;
    memcpy(&header, map, sizeof(header));
    EXPECT_EQ(header, (3u << 3) | 7u);
    EXPECT_EQ(get(map, Q(KY_QSTR_append)), I(1));
    EXPECT_EQ(get(map, Q(KY_QSTR___init__)), I(3));
    EXPECT_EQ(get(map, Q(KY_QSTR_pop)), KY_OBJ_NULL);
    EXPECT_EQ(get(map, I(1)), KY_OBJ_NULL);
    EXPECT_EQ(get(map, heap_str("clear")), I(2));

    ky_map_t runtime_fixed;
    ky_map_init_fixed_table(&runtime_fixed, 3, fixed_table);
    EXPECT_EQ(memcmp(&runtime_fixed, map, sizeof(ky_map_t)), 0);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ky_map_lookup(map, Q(KY_QSTR_pop), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), "");
    EXPECT_DEATH(ky_map_lookup(map, Q(KY_QSTR_append), KY_MAP_LOOKUP_REMOVE_IF_FOUND), "");
}

// An unhashable key raises before the map or set changes; so does a growth
// that cannot be allocated.
TEST_F(Map, FailuresLeaveTheTableUnchanged) {
    ky_map_t map;
    ky_map_init(&map, 2);
    put(&map, I(1), I(1));
    ky_set_t set;
    ky_set_init(&set, 0);
    ky_map_t empty;
    ky_map_init(&empty, 0);
    ky_obj_t bad = unhashable();

    ky_obj_t exc = raised_by([&] { put(&map, bad, I(0)); });
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_TypeError));
    exc = raised_by([&] { put(&empty, bad, I(0)); });
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_TypeError));
    EXPECT_EQ(empty.alloc, 0u);
    exc = raised_by([&] { ky_set_lookup(&set, bad, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_TypeError));
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(map.all_keys_are_qstrs, 0u);

    // Full map, heap locked: the growth fails and nothing moves.
    put(&map, I(2), I(2));
    ky_map_elem_t *table = map.table;
    gc_lock();
    exc = raised_by([&] { put(&map, I(3), I(3)); });
    gc_unlock();
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_MemoryError));
    EXPECT_EQ(map.table, table);
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(get(&map, I(1)), I(1));
    EXPECT_EQ(get(&map, I(2)), I(2));
    EXPECT_EQ(get(&map, I(3)), KY_OBJ_NULL);

    // The same for an ordered map at its capacity.
    ky_map_t ordered = new_ordered_map();
    for (int i = 0; i < 4; ++i) {
        put(&ordered, I(i), I(i));
    }
    gc_lock();
    exc = raised_by([&] { put(&ordered, I(9), I(9)); });
    gc_unlock();
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_MemoryError));
    EXPECT_EQ(ordered.alloc, 4u);
    EXPECT_EQ(ordered.used, 4u);
    EXPECT_EQ(get(&ordered, I(3)), I(3));
}

// ---- randomised comparison with a model ----

// The model of a hashed table: linear probing from hash mod alloc, the first
// deleted slot reused, removal marking empty when the next slot is empty,
// growth through the size sequence only when every slot is taken.
struct ModelTable {
    std::vector<ky_obj_t> keys;  // 0 empty, 4 deleted
    std::vector<ky_obj_t> values;
    size_t used = 0;

    static size_t hash(ky_obj_t k) {
        if (ky_obj_is_qstr(k)) {
            return qstr_hash(ky_obj_qstr_value(k));
        }
        if (ky_obj_is_small_int(k)) {
            return (size_t)(ky_uint_t)ky_obj_small_int_value(k);
        }
        if (ky_obj_is_type(k, &ky_type_str)) {
            return ky_obj_str_get_hash(k);
        }
        return (size_t)(ky_uint_t)ky_obj_to_ptr<counted_obj_t>(k)->hash;
    }
    static size_t next_size(size_t n) {
        static const size_t sizes[] = {0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223};
        for (size_t s : sizes) {
            if (s >= n) {
                return s;
            }
        }
        return (n + n / 2) | 1;
    }
    void grow() {
        std::vector<ky_obj_t> old_keys = keys, old_values = values;
        keys.assign(next_size(old_keys.size() + 1), 0);
        values.assign(keys.size(), 0);
        used = 0;
        for (size_t i = 0; i < old_keys.size(); ++i) {
            if (old_keys[i] != 0 && old_keys[i] != 4) {
                add(old_keys[i], old_values[i]);
            }
        }
    }
    void add(ky_obj_t k, ky_obj_t v) {
        if (keys.empty()) {
            grow();
        }
        for (;;) {
            size_t n = keys.size(), start = hash(k) % n, avail = SIZE_MAX;
            for (size_t j = 0; j < n; ++j) {
                size_t p = (start + j) % n;
                if (keys[p] == k) {
                    values[p] = v;
                    return;
                }
                if (keys[p] == 4 && avail == SIZE_MAX) {
                    avail = p;
                }
                if (keys[p] == 0) {
                    if (avail == SIZE_MAX) {
                        avail = p;
                    }
                    break;
                }
            }
            if (avail != SIZE_MAX) {
                keys[avail] = k;
                values[avail] = v;
                ++used;
                return;
            }
            grow();
        }
    }
    void remove(ky_obj_t k) {
        size_t n = keys.size();
        if (n == 0) {
            return;
        }
        size_t start = hash(k) % n;
        for (size_t j = 0; j < n; ++j) {
            size_t p = (start + j) % n;
            if (keys[p] == 0) {
                return;
            }
            if (keys[p] == k) {
                keys[p] = keys[(p + 1) % n] == 0 ? 0 : 4;
                --used;
                return;
            }
        }
    }
};

// Thousands of random additions, replacements and removals with small-int
// and qstr keys, on a hashed map, an ordered map and a set, each checked
// after every step against std::map for contents and against the models for
// the exact slot layout (and so the iteration order).
TEST_F(Map, RandomisedAgainstModels) {
    std::vector<ky_obj_t> pool_keys;
    for (int i = -20; i < 40; ++i) {
        pool_keys.push_back(I(i * 7));
    }
    for (int i = 0; i < 30; ++i) {
        pool_keys.push_back(qkey(i));
    }
    for (qstr q = KY_QSTR___dir__; q < KY_QSTR___dir__ + 20; ++q) {
        pool_keys.push_back(Q(q));
    }

    std::mt19937 rng(20240611);
    ky_map_t hashed;
    ky_map_init(&hashed, 0);
    ky_map_t ordered = new_ordered_map();
    ky_set_t set;
    ky_set_init(&set, 0);
    std::map<ky_obj_t, ky_obj_t> contents;
    std::vector<ky_obj_t> order;  // the ordered map's model
    ModelTable model, set_model;

    for (int step = 0; step < 6000; ++step) {
        ky_obj_t k = pool_keys[rng() % pool_keys.size()];
        unsigned what = rng() % 10;
        if (what < 6) {
            ky_obj_t v = I(step);
            put(&hashed, k, v);
            put(&ordered, k, v);
            EXPECT_EQ(ky_set_lookup(&set, k, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), k);
            if (contents.count(k) == 0) {
                order.push_back(k);
            }
            contents[k] = v;
            model.add(k, v);
            set_model.add(k, 0);
        } else if (what < 9) {
            ky_map_elem_t *e = ky_map_lookup(&hashed, k, KY_MAP_LOOKUP_REMOVE_IF_FOUND);
            ky_map_elem_t *o = ky_map_lookup(&ordered, k, KY_MAP_LOOKUP_REMOVE_IF_FOUND);
            ky_obj_t s = ky_set_lookup(&set, k, KY_MAP_LOOKUP_REMOVE_IF_FOUND);
            auto it = contents.find(k);
            if (it == contents.end()) {
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(o, nullptr);
                EXPECT_EQ(s, KY_OBJ_NULL);
            } else {
                ASSERT_NE(e, nullptr);
                ASSERT_NE(o, nullptr);
                EXPECT_EQ(e->value, it->second);
                EXPECT_EQ(o->value, it->second);
                EXPECT_EQ(s, k);
                contents.erase(it);
                order.erase(std::find(order.begin(), order.end(), k));
                model.remove(k);
                set_model.remove(k);
            }
        } else {
            ky_map_elem_t *e = ky_map_lookup(&hashed, k, KY_MAP_LOOKUP);
            auto it = contents.find(k);
            EXPECT_EQ(e == nullptr ? KY_OBJ_NULL : e->value, it == contents.end() ? KY_OBJ_NULL : it->second);
        }

        ASSERT_EQ(hashed.used, contents.size()) << step;
        ASSERT_EQ(hashed.alloc, model.keys.size()) << step;
        for (size_t i = 0; i < hashed.alloc; ++i) {
            ASSERT_EQ(hashed.table[i].key, model.keys[i]) << "step " << step << " slot " << i;
            if (ky_map_slot_is_filled(&hashed, i)) {
                ASSERT_EQ(hashed.table[i].value, model.values[i]) << "step " << step << " slot " << i;
            }
        }
        ASSERT_EQ(set.used, contents.size()) << step;
        ASSERT_EQ(set.alloc, set_model.keys.size()) << step;
        for (size_t i = 0; i < set.alloc; ++i) {
            ASSERT_EQ(set.table[i], set_model.keys[i]) << "step " << step << " slot " << i;
        }
        ASSERT_EQ(ordered.used, order.size()) << step;
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(ordered.table[i].key, order[i]) << "step " << step << " index " << i;
            ASSERT_EQ(ordered.table[i].value, contents[order[i]]) << step;
        }
        bool all_qstrs = true;
        for (auto &kv : contents) {
            all_qstrs = all_qstrs && ky_obj_is_qstr(kv.first);
        }
        // The flag may stay cleared after a removal, but never lies.
        if (!all_qstrs) {
            ASSERT_EQ(hashed.all_keys_are_qstrs, 0u) << step;
        }
    }
    // The model reached a fair size and saw growth, deletion and reuse.
    EXPECT_GE(hashed.alloc, 17u);

    // Every key is still found after a collection (the tables are on the heap
    // and reachable from this frame).
    gc_collect();
    for (auto &kv : contents) {
        EXPECT_EQ(get(&hashed, kv.first), kv.second);
        EXPECT_EQ(get(&ordered, kv.first), kv.second);
        EXPECT_EQ(ky_set_lookup(&set, kv.first, KY_MAP_LOOKUP), kv.first);
    }
}

// Tables above 256 slots (from 59 slots with heap strings) find string and
// small-int keys through a side index, in maps and in sets. Random additions, replacements and removals, with keys often given
// as equal strings that are other objects, keep the model's exact slot
// layout, and every key is found. A key of another kind in the table (here
// a counted object) makes lookups probe the table again, with the same
// results and layout.
TEST_F(Map, LargeTablesAgainstModel) {
    constexpr size_t n_keys = 720;
    // On the collected heap, reachable from this frame.
    ky_obj_t *pool_keys = m_new(ky_obj_t, n_keys);
    for (size_t i = 0; i < n_keys; ++i) {
        char buf[24];
        switch (i % 3) {
            case 0:
                pool_keys[i] = I((ky_int_t)i * 5 - 100);
                break;
            case 1:
                pool_keys[i] = qkey((int)(1000 + i));
                break;
            default:
                snprintf(buf, sizeof(buf), "heap_%zu_%c", i, (char)('a' + i % 26));
                pool_keys[i] = heap_str(buf);
                break;
        }
    }
    // An equal key that is another object (strings), or the key itself.
    auto equal_copy = [](ky_obj_t k) {
        if (!ky_obj_is_str(k)) {
            return k;
        }
        size_t len;
        const char *data = ky_obj_str_get_data(k, &len);
        return ky_obj_new_str_copy(&ky_type_str, reinterpret_cast<const uint8_t *>(data), len);
    };
    ky_obj_t other = counted(7);

    std::mt19937 rng(20261231);
    ky_map_t map;
    ky_map_init(&map, 0);
    ky_set_t set;
    ky_set_init(&set, 0);
    std::map<ky_obj_t, ky_obj_t> contents;
    ModelTable model, set_model;
    size_t max_alloc = 0;
    for (int step = 0; step < 9000; ++step) {
        if (step == 6000) {
            put(&map, other, I(-1));
            ky_set_lookup(&set, other, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            contents[other] = I(-1);
            model.add(other, I(-1));
            set_model.add(other, 0);
        }
        if (step == 7500) {
            ASSERT_NE(ky_map_lookup(&map, other, KY_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
            ASSERT_EQ(ky_set_lookup(&set, other, KY_MAP_LOOKUP_REMOVE_IF_FOUND), other);
            contents.erase(other);
            model.remove(other);
            set_model.remove(other);
        }
        ky_obj_t k = pool_keys[rng() % n_keys];
        // Growth first, then a mix that keeps the table large.
        unsigned what = rng() % 10;
        bool grow_phase = step < 1500;
        if (what < (grow_phase ? 9u : 5u)) {
            ky_obj_t v = I(step);
            // A new key is stored as the pool's object, an existing one is
            // often found through an equal copy.
            bool known = contents.count(k) != 0;
            put(&map, known && (rng() & 1) ? equal_copy(k) : k, v);
            ky_set_lookup(&set, known && (rng() & 1) ? equal_copy(k) : k, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            contents[k] = v;
            model.add(k, v);
            set_model.add(k, 0);
        } else if (what < 8) {
            ky_map_elem_t *e = ky_map_lookup(&map, equal_copy(k), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
            ky_obj_t s = ky_set_lookup(&set, equal_copy(k), KY_MAP_LOOKUP_REMOVE_IF_FOUND);
            auto it = contents.find(k);
            if (it == contents.end()) {
                ASSERT_EQ(e, nullptr) << step;
                ASSERT_EQ(s, KY_OBJ_NULL) << step;
            } else {
                ASSERT_NE(e, nullptr) << step;
                EXPECT_EQ(e->value, it->second);
                ASSERT_EQ(s, k) << step;
                contents.erase(it);
                model.remove(k);
                set_model.remove(k);
            }
        } else {
            auto it = contents.find(k);
            ASSERT_EQ(get(&map, equal_copy(k)), it == contents.end() ? KY_OBJ_NULL : it->second) << step;
        }
        ASSERT_EQ(map.used, contents.size()) << step;
        ASSERT_EQ(map.alloc, model.keys.size()) << step;
        for (size_t i = 0; i < map.alloc; ++i) {
            ASSERT_EQ(map.table[i].key, model.keys[i]) << "step " << step << " slot " << i;
        }
        ASSERT_EQ(set.used, contents.size()) << step;
        ASSERT_EQ(set.alloc, set_model.keys.size()) << step;
        for (size_t i = 0; i < set.alloc; ++i) {
            ASSERT_EQ(set.table[i], set_model.keys[i]) << "step " << step << " slot " << i;
        }
        max_alloc = std::max(max_alloc, (size_t)map.alloc);
        if (step % 250 == 0) {
            for (size_t i = 0; i < n_keys; ++i) {
                auto it = contents.find(pool_keys[i]);
                ASSERT_EQ(get(&map, equal_copy(pool_keys[i])), it == contents.end() ? KY_OBJ_NULL : it->second)
                    << "step " << step << " key " << i;
                ASSERT_EQ(ky_set_lookup(&set, equal_copy(pool_keys[i]), KY_MAP_LOOKUP),
                          it == contents.end() ? KY_OBJ_NULL : pool_keys[i])
                    << "step " << step << " key " << i;
            }
            // Strings that are in no table.
            EXPECT_EQ(get(&map, heap_str("heap_absent")), KY_OBJ_NULL);
            EXPECT_EQ(get(&map, qkey(99999)), KY_OBJ_NULL);
            gc_collect();
        }
    }
    EXPECT_GE(max_alloc, 521u);
    ky_map_deinit(&map);
    ky_set_clear(&set);
}

// ---- sets ----

TEST_F(Map, SetLookupKinds) {
    ky_set_t set;
    ky_set_init(&set, 0);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(ky_set_lookup(&set, I(1), KY_MAP_LOOKUP), KY_OBJ_NULL);
    EXPECT_EQ(ky_set_lookup(&set, I(1), KY_MAP_LOOKUP_REMOVE_IF_FOUND), KY_OBJ_NULL);
    EXPECT_EQ(set.alloc, 0u);

    // A heap str added first is the stored element the equal qstr finds.
    ky_obj_t s = heap_str("set_member");
    EXPECT_EQ(ky_set_lookup(&set, s, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), s);
    ky_obj_t q = Q(qstr_from_str("set_member"));
    EXPECT_EQ(ky_set_lookup(&set, q, KY_MAP_LOOKUP), s);
    EXPECT_EQ(ky_set_lookup(&set, q, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND), s);
    EXPECT_EQ(set.used, 1u);

    // Kind 3 toggles: adds when absent, removes when present.
    EXPECT_EQ(ky_set_lookup(&set, I(4), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(4));
    EXPECT_EQ(set.used, 2u);
    EXPECT_EQ(ky_set_lookup(&set, I(4), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(4));
    EXPECT_EQ(set.used, 1u);
    EXPECT_EQ(ky_set_lookup(&set, I(4), KY_MAP_LOOKUP), KY_OBJ_NULL);

    EXPECT_EQ(ky_set_lookup(&set, q, KY_MAP_LOOKUP_REMOVE_IF_FOUND), s);
    EXPECT_EQ(set.used, 0u);

    // Growth follows the map sizes, and only when the table is full.
    for (int i = 0; i < 13; ++i) {
        ky_set_lookup(&set, I(i), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(set.alloc, 17u);
    EXPECT_EQ(set.used, 13u);
    ky_set_clear(&set);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(set.table, nullptr);
}

TEST_F(Map, SetRemoveFirstInSlotOrder) {
    ky_set_t set;
    ky_set_init(&set, 6);
    for (int v : {4, 1, 7, 3}) {  // slots 4, 1, 2, 3
        ky_set_lookup(&set, I(v), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    // 1 is followed by 7: its slot becomes a sentinel, and 7 stays findable.
    EXPECT_EQ(ky_set_remove_first(&set), I(1));
    EXPECT_EQ(set.table[1], KY_OBJ_SENTINEL);
    EXPECT_EQ(ky_set_lookup(&set, I(7), KY_MAP_LOOKUP), I(7));
    EXPECT_EQ(ky_set_remove_first(&set), I(7));
    EXPECT_EQ(ky_set_remove_first(&set), I(3));
    EXPECT_EQ(ky_set_remove_first(&set), I(4));
    // 4 was followed by an empty slot.
    EXPECT_EQ(set.table[4], KY_OBJ_NULL);
    EXPECT_EQ(ky_set_remove_first(&set), KY_OBJ_NULL);
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(set.alloc, 6u);
    ky_set_clear(&set);
}

// Small integers and strings are told apart from stored keys without the
// generic equality only where its answer is certain; a stored object of
// another type is still asked, stored key on the left, and its answer
// counts.
TEST_F(Map, ObjectsAmongSimpleKeysAreStillAsked) {
    ky_obj_t s = heap_str("judged_text");
    ky_obj_t q = Q(qstr_from_str("judged_name"));
    // Each judge hashes like the key it claims, so the key's probe passes it.
    ky_obj_t says_5 = judging(5, I(5));
    ky_obj_t says_s = judging((ky_int_t)ky_obj_str_get_hash(s), s);
    for (size_t n : {size_t(0), size_t(7)}) {
        ky_map_t map;
        ky_map_init(&map, n);
        put(&map, says_5, I(50));
        put(&map, I(7), I(70));
        put(&map, q, I(80));
        // The small integer 5 is judged equal by the stored object.
        EXPECT_EQ(get(&map, I(5)), I(50));
        EXPECT_EQ(get(&map, I(7)), I(70));
        EXPECT_EQ(get(&map, q), I(80));
        // A heap str: the judge its probe passes is asked, and says yes.
        put(&map, says_s, I(90));
        compare_calls = 0;
        EXPECT_EQ(get(&map, s), I(90));
        EXPECT_EQ(compare_calls, 1);
        // An equal qstr is another word: the judge says no to it.
        EXPECT_EQ(get(&map, Q(qstr_from_str("judged_text"))), KY_OBJ_NULL);
        EXPECT_EQ(get(&map, heap_str("judged_other")), KY_OBJ_NULL);
        ky_map_deinit(&map);
    }
    // Sets ask the same way.
    ky_set_t set;
    ky_set_init(&set, 0);
    ky_set_lookup(&set, says_5, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ky_set_lookup(&set, I(6), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(ky_set_lookup(&set, I(5), KY_MAP_LOOKUP), says_5);
    EXPECT_EQ(ky_set_lookup(&set, I(6), KY_MAP_LOOKUP), I(6));
    ky_set_clear(&set);
}

// An equality that changes the map's table while a probe runs (here: fills
// it until it grows, or empties it) makes the probe start again on the
// table the map has then; nothing is read from the old one.
ky_map_t *target_map;
ky_set_t *target_set;
void grow_target() {
    for (int i = 100; i < 160; ++i) {
        ky_map_lookup(target_map, I(i), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
    }
}
void clear_target() {
    ky_map_clear(target_map);
}
void grow_target_set() {
    for (int i = 100; i < 160; ++i) {
        ky_set_lookup(target_set, I(i), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

TEST_F(Map, EqualityThatChangesTheTableRestartsTheProbe) {
    for (ky_map_lookup_kind_t kind : {KY_MAP_LOOKUP, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND, KY_MAP_LOOKUP_REMOVE_IF_FOUND}) {
        SCOPED_TRACE(kind);
        ky_map_t map;
        ky_map_init(&map, 0);
        target_map = &map;
        ky_obj_t key = heap_str("restarted_key");
        ky_int_t key_hash = (ky_int_t)ky_obj_str_get_hash(key);
        ky_obj_t judge = judging(key_hash, key);
        put(&map, judge, I(1));
        put(&map, I(4), I(2));
        size_t old_alloc = map.alloc;

        compare_calls = 0;
        on_compare = grow_target;
        ky_map_elem_t *e = ky_map_lookup(&map, key, kind);
        EXPECT_GT(map.alloc, old_alloc);
        // Asked once on the old table, once more on the new one.
        EXPECT_EQ(compare_calls, 2);
        ASSERT_NE(e, nullptr);
        EXPECT_GE(e, map.table);
        if (kind == KY_MAP_LOOKUP_REMOVE_IF_FOUND) {
            EXPECT_LE(e, map.table + map.alloc - 1);
            EXPECT_EQ(e->value, I(1));
            EXPECT_EQ(get(&map, key), KY_OBJ_NULL);
            EXPECT_EQ(map.used, 61u);
        } else {
            EXPECT_LT(e, map.table + map.alloc);
            EXPECT_EQ(e->key, judge);
            EXPECT_EQ(e->value, I(1));
            EXPECT_EQ(map.used, 62u);
        }
        for (int i = 100; i < 160; ++i) {
            EXPECT_EQ(get(&map, I(i)), I(i));
        }

        // Emptied during the probe: a lookup finds nothing, an add lands in
        // the new table.
        ky_obj_t judge2 = judging(key_hash, key);
        ky_map_clear(&map);
        put(&map, judge2, I(1));
        on_compare = clear_target;
        e = ky_map_lookup(&map, key, kind);
        if (kind == KY_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->key, key);
            EXPECT_EQ(map.used, 1u);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(map.used, 0u);
        }
        on_compare = nullptr;
        ky_map_deinit(&map);
    }

    ky_set_t set;
    ky_set_init(&set, 0);
    target_set = &set;
    ky_obj_t key = heap_str("restarted_member");
    ky_obj_t judge = judging((ky_int_t)ky_obj_str_get_hash(key), key);
    ky_set_lookup(&set, judge, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    on_compare = grow_target_set;
    compare_calls = 0;
    EXPECT_EQ(ky_set_lookup(&set, key, KY_MAP_LOOKUP_REMOVE_IF_FOUND), judge);
    EXPECT_EQ(compare_calls, 2);
    EXPECT_EQ(set.used, 60u);
    EXPECT_EQ(ky_set_lookup(&set, key, KY_MAP_LOOKUP), KY_OBJ_NULL);
    on_compare = nullptr;
    ky_set_clear(&set);
}

}  // namespace
