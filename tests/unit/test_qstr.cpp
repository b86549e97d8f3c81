// Interned strings: the built-in pools, searching, interning, text chunks and
// the growth of the pool chain.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/kystate.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port_heap.h"

namespace {

// Every test starts from the two read-only pools and an empty heap, and
// leaves the interpreter state's qstr fields as it found them.
class Qstr : public ::testing::Test {
protected:
    void SetUp() override {
        saved_pool_ = KY_STATE_VM(last_pool);
        saved_chunk_ = KY_STATE_VM(qstr_last_chunk);
        saved_alloc_ = KY_STATE_VM(qstr_last_alloc);
        saved_used_ = KY_STATE_VM(qstr_last_used);
        saved_nlr_top_ = KY_STATE_THREAD(nlr_top);
        saved_stack_top_ = KY_STATE_THREAD(stack_top);
        KY_STATE_THREAD(nlr_top) = nullptr;
        // A collection scans the machine stack up to here: a little above
        // this frame, so that the test body's frame is inside.
        ky_stack_set_top(static_cast<char *>(__builtin_frame_address(0)) + 1024);
        gc_init(heap_, heap_ + sizeof(heap_));
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        KY_STATE_VM(last_pool) = saved_pool_;
        KY_STATE_VM(qstr_last_chunk) = saved_chunk_;
        KY_STATE_VM(qstr_last_alloc) = saved_alloc_;
        KY_STATE_VM(qstr_last_used) = saved_used_;
        KY_STATE_THREAD(nlr_top) = saved_nlr_top_;
        KY_STATE_THREAD(stack_top) = saved_stack_top_;
    }

    static qstr intern(const std::string &s) { return qstr_from_strn(s.data(), s.size()); }
    static std::string name(int i) {
        char buf[32];
        snprintf(buf, sizeof(buf), "test_name_%d", i);
        return buf;
    }
    static std::string text_of(qstr q) {
        size_t len = 0;
        const uint8_t *data = qstr_data(q, &len);
        return std::string(reinterpret_cast<const char *>(data), len);
    }

    // Interns s under a handler; true when it raised, with the exception.
    [[gnu::noinline]] static bool intern_raises(const std::string &s, ky_obj_t *exc) {
        nlr_buf_t buf;
        if (nlr_push(&buf) == 0) {
            intern(s);
            nlr_pop();
            return false;
        }
        *exc = reinterpret_cast<ky_obj_t>(buf.ret_val);
        return true;
    }

    alignas(16) static inline uint8_t heap_[16384];
    const qstr_pool_t *saved_pool_;
    char *saved_chunk_;
    size_t saved_alloc_;
    size_t saved_used_;
    nlr_buf_t *saved_nlr_top_;
    char *saved_stack_top_;
};

TEST_F(Qstr, HashFunction) {
    struct Case {
        const char *text;
        size_t hash;
    };
    // 5381 = 0x1505; "a": (5381 * 33) ^ 97 = 0x2b5a5 ^ 0x61 = 0x2b5c4 -> 196.
    const Case cases[] = {{"", 5}, {"a", 196}, {"__init__", 95}};
    for (const Case &c : cases) {
        EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const uint8_t *>(c.text), strlen(c.text)), c.hash) << c.text;
    }
    // A text whose 8-bit hash would be 0 gets 1; search two-byte texts for one.
    bool found_zero = false;
    for (int a = 0; a < 256 && !found_zero; ++a) {
        for (int b = 0; b < 256; ++b) {
            uint32_t h = ((5381u * 33u) ^ (uint32_t)a) * 33u ^ (uint32_t)b;
            if ((h & 0xff) == 0) {
                const uint8_t text[2] = {(uint8_t)a, (uint8_t)b};
                EXPECT_EQ(qstr_compute_hash(text, 2), 1u);
                found_zero = true;
                break;
            }
        }
    }
    EXPECT_TRUE(found_zero);
}

TEST_F(Qstr, BuiltInPoolsLayout) {
    const qstr_pool_t &st = ky_qstr_const_pool_static;
    EXPECT_EQ(st.prev, nullptr);
    EXPECT_EQ(st.total_prev_len, 0u);
    EXPECT_EQ(st.is_sorted, 0u);
    EXPECT_EQ(st.alloc, 10u);
    EXPECT_EQ(st.len, 217u);
    EXPECT_EQ(st.hashes[0], 0);
    EXPECT_EQ(st.lengths[0], 0);
    EXPECT_EQ(st.hashes[1], 5);
    EXPECT_EQ(st.lengths[1], 0);

    const qstr_pool_t &cp = ky_qstr_const_pool;
    EXPECT_EQ(cp.prev, &st);
    EXPECT_EQ(cp.total_prev_len, 217u);
    EXPECT_EQ(cp.is_sorted, 1u);
    EXPECT_EQ(cp.alloc, 10u);
    EXPECT_EQ(cp.len, (size_t)(KY_QSTR_number_of - KY_QSTR_number_of_static));
    for (size_t i = 1; i < cp.len; ++i) {
        EXPECT_LT(strcmp(cp.qstrs[i - 1], cp.qstrs[i]), 0) << "sorted pool out of order at " << i;
    }

    // Spot checks of the fixed order of the static pool.
    struct Spot {
        qstr q;
        size_t index;
        const char *text;
    };
    const Spot spots[] = {
        {KY_QSTR_, 1, ""}, {KY_QSTR___dir__, 2, "__dir__"}, {KY_QSTR__0x0a_, 3, "\n"}, {KY_QSTR__space_, 4, " "},
        {KY_QSTR__star_, 5, "*"}, {KY_QSTR__lt_module_gt_, 7, "<module>"}, {KY_QSTR___init__, 17, "__init__"},
        {KY_QSTR_ArithmeticError, 30, "ArithmeticError"}, {KY_QSTR_abs, 57, "abs"}, {KY_QSTR_kyvern, 115, "kyvern"},
        {KY_QSTR_utf_hyphen_8, 161, "utf-8"}, {KY_QSTR__lt_dictcomp_gt_, 166, "<dictcomp>"},
        {KY_QSTR___abs__, 171, "__abs__"}, {KY_QSTR___xor__, 216, "__xor__"},
    };
    for (const Spot &s : spots) {
        EXPECT_EQ(s.q, s.index) << s.text;
        EXPECT_STREQ(qstr_str(s.q), s.text);
        EXPECT_EQ(qstr_len(s.q), strlen(s.text));
    }
    EXPECT_EQ(KY_QSTR_number_of_static, 217u);
}

// Every built-in name is found at its own index (the binary search of the
// sorted pool and the scan of the static pool), and every stored hash and
// length is the true one; no hash is 0 except the null entry's.
TEST_F(Qstr, EveryBuiltInNameIsFoundAtItsIndex) {
    for (qstr q = 1; q < KY_QSTR_number_of; ++q) {
        size_t len = 0;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(len, strlen(reinterpret_cast<const char *>(data))) << q;
        EXPECT_EQ(qstr_find_strn(reinterpret_cast<const char *>(data), len), q) << data;
        EXPECT_EQ(qstr_hash(q), qstr_compute_hash(data, len)) << data;
        EXPECT_NE(qstr_hash(q), 0u) << data;
    }
}

TEST_F(Qstr, FindAndInternEdgeCases) {
    const qstr_pool_t *const_pool = KY_STATE_VM(last_pool);
    ASSERT_EQ(const_pool, &ky_qstr_const_pool);

    // The empty string is qstr 1 and needs no pool.
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_strn("", 0), 1u);
    EXPECT_EQ(qstr_from_str(""), 1u);
    EXPECT_EQ(qstr_hash(1), 5u);
    // Read-only names come back as they are, without a pool or a chunk.
    EXPECT_EQ(qstr_from_str("__init__"), 17u);
    EXPECT_EQ(qstr_from_strn("__init__xyz", 8), 17u);
    EXPECT_EQ(qstr_from_str("__xor__"), 216u);
    EXPECT_EQ(KY_STATE_VM(last_pool), const_pool);
    EXPECT_EQ(KY_STATE_VM(qstr_last_chunk), nullptr);

    // Prefixes and extensions of built-in names are other names.
    EXPECT_EQ(qstr_find_strn("__init", 6), KY_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("__init___", 9), KY_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn("never_interned", 14), KY_QSTR_NULL);

    // A new name: the same qstr every time, found afterwards, text intact.
    qstr a = qstr_from_str("never_interned");
    EXPECT_EQ(a, (qstr)KY_QSTR_number_of);
    EXPECT_EQ(qstr_from_str("never_interned"), a);
    EXPECT_EQ(qstr_find_strn("never_interned", 14), a);
    EXPECT_STREQ(qstr_str(a), "never_interned");
    EXPECT_EQ(qstr_hash(a), qstr_compute_hash(reinterpret_cast<const uint8_t *>("never_interned"), 14));

    // Texts with a NUL or bytes above 127 are interned by their bytes.
    const std::string with_nul("a\0b", 3);
    qstr n = intern(with_nul);
    EXPECT_EQ(text_of(n), with_nul);
    EXPECT_NE(qstr_find_strn("a", 1), n);
    EXPECT_EQ(intern(with_nul), n);
    EXPECT_EQ(intern("\xc3\xa9t\xc3\xa9"), intern("\xc3\xa9t\xc3\xa9"));

    // 255 bytes is the longest name.
    const std::string longest(255, 'x');
    qstr l = intern(longest);
    EXPECT_EQ(qstr_len(l), 255u);
    EXPECT_EQ(text_of(l), longest);
}

TEST_F(Qstr, NameTooLongRaisesAndInternsNothing) {
    const std::string too_long(256, 'y');
    qstr before_next = KY_QSTR_number_of;
    ky_obj_t exc = KY_OBJ_NULL;
    ASSERT_TRUE(intern_raises(too_long, &exc));
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_RuntimeError));
    size_t len = 0;
    const char *msg = ky_obj_exception_get_message(exc, &len);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg, len), "name too long");
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), KY_QSTR_NULL);
    // Nothing was interned: the next new name gets the first dynamic qstr.
    EXPECT_EQ(intern("after_too_long"), before_next);
}

TEST_F(Qstr, PoolsDoubleFromTheReadOnlySeed) {
    std::vector<qstr> qs;
    for (int i = 0; i < 20; ++i) {
        qs.push_back(intern(name(i)));
        EXPECT_EQ(qs.back(), (qstr)KY_QSTR_number_of + i);
    }
    const qstr_pool_t *first = KY_STATE_VM(last_pool);
    EXPECT_EQ(first->prev, &ky_qstr_const_pool);
    EXPECT_EQ(first->total_prev_len, (size_t)KY_QSTR_number_of);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->len, 20u);
    EXPECT_EQ(first->is_sorted, 0u);

    qs.push_back(intern(name(20)));
    const qstr_pool_t *second = KY_STATE_VM(last_pool);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->len, 1u);
    EXPECT_EQ(second->total_prev_len, (size_t)KY_QSTR_number_of + 20);
    EXPECT_EQ(qs.back(), (qstr)KY_QSTR_number_of + 20);

    // Fill the second pool and start a third of 80.
    for (int i = 21; i < 61; ++i) {
        qs.push_back(intern(name(i)));
    }
    EXPECT_EQ(KY_STATE_VM(last_pool)->alloc, 80u);
    EXPECT_EQ(KY_STATE_VM(last_pool)->total_prev_len, (size_t)KY_QSTR_number_of + 60);

    // Every name is found in whichever pool holds it, and keeps its text.
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(intern(name(i)), qs[i]);
        EXPECT_EQ(text_of(qs[i]), name(i));
    }
    EXPECT_EQ(qstr_from_str("__init__"), 17u);

    // Reset drops the dynamic pools.
    qstr_reset();
    EXPECT_EQ(KY_STATE_VM(last_pool), &ky_qstr_const_pool);
    EXPECT_EQ(qstr_find_strn(name(0).data(), name(0).size()), KY_QSTR_NULL);
}

// Searches remember where texts were found and which lengths exist. None of
// that may outlive the heap: after a soft reboot the same qstr numbers, and
// pools at the same addresses, hold other texts. Both ways the chain can be
// replaced are covered: through qstr_reset, and by installing another chain
// directly (as the test fixtures do).
TEST_F(Qstr, SearchesTrustNothingFromAnEarlierHeap) {
    auto old_name = [](int i) { return "earlier_" + std::to_string(i); };
    auto new_name = [](int i) { return "later__" + std::to_string(i); };
    for (bool through_reset : {true, false}) {
        SCOPED_TRACE(through_reset ? "qstr_reset" : "chain replaced");
        std::vector<qstr> qs;
        for (int i = 0; i < 30; ++i) {
            qs.push_back(intern(old_name(i)));
        }
        // Searched twice: the second search is answered from what the
        // first one found.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 30; ++i) {
                EXPECT_EQ(qstr_find_strn(old_name(i).data(), old_name(i).size()), qs[i]);
            }
        }
        // A long name gives its length a place among the interned lengths.
        std::string long_name(200, 'q');
        qstr long_q = intern(long_name);
        EXPECT_EQ(qstr_find_strn(long_name.data(), long_name.size()), long_q);

        if (through_reset) {
            qstr_reset();
        } else {
            KY_STATE_VM(last_pool) = &ky_qstr_const_pool;
            KY_STATE_VM(qstr_last_chunk) = nullptr;
        }
        gc_deinit();
        gc_init(heap_, heap_ + sizeof(heap_));

        // The same numbers now name other texts.
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(intern(new_name(i)), qs[i]);
        }
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(qstr_find_strn(old_name(i).data(), old_name(i).size()), KY_QSTR_NULL) << old_name(i);
            EXPECT_EQ(qstr_find_strn(new_name(i).data(), new_name(i).size()), qs[i]);
            EXPECT_EQ(text_of(qs[i]), new_name(i));
        }
        EXPECT_EQ(qstr_find_strn(long_name.data(), long_name.size()), KY_QSTR_NULL);
        // Interning an old text again gives it the next free number.
        EXPECT_EQ(intern(old_name(0)), qs.back() + 1);

        qstr_reset();
        gc_deinit();
        gc_init(heap_, heap_ + sizeof(heap_));
    }
}

// A length no interned text has ends a search at once; interning a text of
// that length makes every text of it searchable again.
TEST_F(Qstr, LengthsAreLearntAsTextsAreInterned) {
    std::string a(150, 'a');
    std::string b(150, 'b');
    std::string c(151, 'a');
    EXPECT_EQ(qstr_find_strn(a.data(), a.size()), KY_QSTR_NULL);
    qstr qa = intern(a);
    EXPECT_EQ(qstr_find_strn(a.data(), a.size()), qa);
    EXPECT_EQ(qstr_find_strn(b.data(), b.size()), KY_QSTR_NULL);
    EXPECT_EQ(qstr_find_strn(c.data(), c.size()), KY_QSTR_NULL);
    qstr qb = intern(b);
    EXPECT_EQ(qb, qa + 1);
    EXPECT_EQ(qstr_find_strn(b.data(), b.size()), qb);
    EXPECT_EQ(qstr_find_strn(a.data(), a.size()), qa);
    // The search that may skip the hash reports whether it computed it.
    size_t hash = 1234;
    EXPECT_EQ(qstr_find_strn_maybe_hashed(c.data(), c.size(), &hash), KY_QSTR_NULL);
    EXPECT_EQ(hash, 0u);
    EXPECT_EQ(qstr_find_strn_maybe_hashed(b.data(), b.size(), &hash), qb);
    EXPECT_EQ(hash, qstr_hash(qb));
    EXPECT_EQ(qstr_find_strn_hashed(a.data(), a.size(), qstr_hash(qa)), qa);
}

// Texts are packed into chunks of at least 128 bytes. A full chunk grows in
// place when the blocks after it are free; when they are not, its unused tail
// is given back and a new chunk is started.
TEST_F(Qstr, TextChunksGrowInPlaceOrMove) {
    // "chunk_text_NN" and its NUL take 14 bytes.
    auto text = [](int i) {
        char buf[32];
        snprintf(buf, sizeof(buf), "chunk_text_%02d", i);
        return std::string(buf);
    };
    std::vector<std::string> texts;
    auto add = [&](const std::string &t) {
        texts.push_back(t);
        EXPECT_EQ(intern(t), (qstr)KY_QSTR_number_of + texts.size() - 1);
    };
    add(text(0));
    char *first_chunk = KY_STATE_VM(qstr_last_chunk);
    ASSERT_NE(first_chunk, nullptr);
    EXPECT_EQ(KY_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KY_STATE_VM(qstr_last_used), 14u);
    EXPECT_EQ(qstr_str(KY_QSTR_number_of), first_chunk);
    for (int i = 1; i < 8; ++i) {
        add(text(i));
    }
    EXPECT_EQ(KY_STATE_VM(qstr_last_chunk), first_chunk);
    EXPECT_EQ(KY_STATE_VM(qstr_last_used), 112u);

    // 21 more bytes do not fit. The first pool was allocated right after the
    // first chunk, so the chunk cannot grow: it shrinks to the 112 bytes it
    // holds and a new chunk starts with the new text.
    add("chunk_text_longer_08");
    char *second_chunk = KY_STATE_VM(qstr_last_chunk);
    EXPECT_NE(second_chunk, first_chunk);
    EXPECT_EQ(gc_nbytes(first_chunk), 112u);
    EXPECT_EQ(KY_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KY_STATE_VM(qstr_last_used), 21u);
    EXPECT_EQ(qstr_str(KY_QSTR_number_of + 8), second_chunk);

    // Nothing follows the second chunk: when it is full it grows in place by
    // exactly the text that did not fit.
    for (int i = 9; i < 16; ++i) {
        add(text(i));
    }
    EXPECT_EQ(KY_STATE_VM(qstr_last_used), 119u);
    add(text(16));
    EXPECT_EQ(KY_STATE_VM(qstr_last_chunk), second_chunk);
    EXPECT_EQ(KY_STATE_VM(qstr_last_alloc), 128u + 14u);
    EXPECT_EQ(KY_STATE_VM(qstr_last_used), 133u);
    EXPECT_EQ(gc_nbytes(second_chunk), 144u);

    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(text_of(KY_QSTR_number_of + i), texts[i]);
    }

    // A collection keeps every chunk and pool: the first text of each chunk
    // is referenced by its pool entry, the pools by the chain.
    gc_collect();
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(text_of(KY_QSTR_number_of + i), texts[i]);
        EXPECT_EQ(intern(texts[i]), (qstr)KY_QSTR_number_of + i);
    }
}

// Running out of heap raises MemoryError and leaves every name interned so
// far in place. The heap may not grow from the port heap here.
TEST_F(Qstr, OutOfMemoryKeepsTheChainValid) {
    port_heap_fail_after(0, -1);
    std::vector<std::string> names;
    ky_obj_t exc = KY_OBJ_NULL;
    bool raised = false;
    for (int i = 0; i < 5000 && !raised; ++i) {
        std::string s = name(i) + std::string(100, 'm');
        raised = intern_raises(s, &exc);
        if (!raised) {
            names.push_back(s);
        }
    }
    port_heap_fail_after(-1, 0);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_MemoryError));
    ASSERT_FALSE(names.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(qstr_find_strn(names[i].data(), names[i].size()), (qstr)KY_QSTR_number_of + i) << i;
    }
}

// The text fits the current chunk but the new pool cannot be allocated: the
// name is not interned, the chunk is dropped, and the next try works.
TEST_F(Qstr, PoolAllocationFailureKeepsTheChainValid) {
    auto short_name = [](int i) {
        char buf[8];
        snprintf(buf, sizeof(buf), "n_%02d", i);
        return std::string(buf);
    };
    for (int i = 0; i < 20; ++i) {
        intern(short_name(i));
    }
    const qstr_pool_t *full = KY_STATE_VM(last_pool);
    ASSERT_EQ(full->len, full->alloc);
    ASSERT_LT(KY_STATE_VM(qstr_last_used) + 6, KY_STATE_VM(qstr_last_alloc));

    gc_lock();
    ky_obj_t exc = KY_OBJ_NULL;
    bool raised = intern_raises(short_name(20), &exc);
    gc_unlock();
    ASSERT_TRUE(raised);
    EXPECT_TRUE(ky_obj_exception_match(exc, &ky_type_MemoryError));
    EXPECT_EQ(KY_STATE_VM(last_pool), full);
    EXPECT_EQ(KY_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn(short_name(20).data(), 5), KY_QSTR_NULL);

    EXPECT_EQ(intern(short_name(20)), (qstr)KY_QSTR_number_of + 20);
    for (int i = 0; i <= 20; ++i) {
        EXPECT_EQ(text_of(KY_QSTR_number_of + i), short_name(i));
    }
}

TEST_F(Qstr, InvalidQstrIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qstr_str(KY_QSTR_number_of), "");
    intern("one_name");
    EXPECT_DEATH(qstr_len(KY_QSTR_number_of + 1), "");
}

// Single ASCII characters have their own shortcut; it must agree with the
// full search through every entry point, and must not answer for a chain
// that has been replaced (the same numbers then name other texts).
TEST_F(Qstr, SingleCharactersAgreeWithTheChainTheyAreSearchedIn) {
    // The characters no built-in name consists of.
    std::vector<char> chars;
    for (int c = 1; c < 0x80; ++c) {
        char ch = (char)c;
        if (qstr_find_strn(&ch, 1) == KY_QSTR_NULL) {
            chars.push_back(ch);
        }
    }
    ASSERT_GE(chars.size(), 4u);
    auto find_all_ways = [](char ch) {
        size_t hash;
        qstr a = qstr_find_strn(&ch, 1);
        qstr b = qstr_find_strn_maybe_hashed(&ch, 1, &hash);
        qstr c = qstr_find_strn_hashed(&ch, 1, qstr_compute_hash((const uint8_t *)&ch, 1));
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
        return a;
    };
    for (bool through_reset : {true, false}) {
        SCOPED_TRACE(through_reset ? "qstr_reset" : "chain replaced");
        std::vector<qstr> qs;
        for (char ch : chars) {
            EXPECT_EQ(find_all_ways(ch), KY_QSTR_NULL);
            qs.push_back(intern(std::string(1, ch)));
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < chars.size(); ++i) {
                EXPECT_EQ(find_all_ways(chars[i]), qs[i]);
                EXPECT_EQ(intern(std::string(1, chars[i])), qs[i]);
                EXPECT_EQ(text_of(qs[i]), std::string(1, chars[i]));
            }
        }

        if (through_reset) {
            qstr_reset();
        } else {
            KY_STATE_VM(last_pool) = &ky_qstr_const_pool;
            KY_STATE_VM(qstr_last_chunk) = nullptr;
        }
        gc_deinit();
        gc_init(heap_, heap_ + sizeof(heap_));

        // The numbers the characters had now name longer texts.
        for (size_t i = 0; i < chars.size(); ++i) {
            EXPECT_EQ(intern(name((int)i)), qs[i]);
        }
        for (size_t i = 0; i < chars.size(); ++i) {
            EXPECT_EQ(find_all_ways(chars[i]), KY_QSTR_NULL) << (int)chars[i];
            EXPECT_EQ(text_of(qs[i]), name((int)i));
        }
        // Interned again, a character gets a new number and its own text.
        qstr again = intern(std::string(1, chars[0]));
        EXPECT_EQ(again, qs.back() + 1);
        EXPECT_EQ(text_of(again), std::string(1, chars[0]));
        EXPECT_EQ(find_all_ways(chars[0]), again);

        qstr_reset();
        gc_deinit();
        gc_init(heap_, heap_ + sizeof(heap_));
    }
}

}  // namespace
