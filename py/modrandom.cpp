// The random module: a small 32-bit generator whose sequence after seed(n)
// is the same on every board.
//
// The generator state lives as long as the board is powered: a soft reboot
// keeps it. Until it is seeded it draws its first state from the platform
// when it is first used.
#include <bit>

#include "py/builtin.h"
#include "py/kyhal.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// The value of pad that means no seed has been drawn yet.
constexpr uint32_t UNSEEDED = 0xeda4baba;

struct generator_t {
    uint32_t pad;
    uint32_t n;
    uint32_t d;
    uint8_t dat;
};

generator_t state = {UNSEEDED, 69, 233, 0};

constexpr uint32_t rotl(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

uint32_t next_word(void) {
    generator_t &g = state;
    if (g.pad == UNSEEDED) {
        // No hardware random source on this board: the time since start-up.
        g.pad = ky_hal_ticks_ms();
    }
    uint32_t s = g.n * g.d + g.dat + g.pad;
    g.pad = rotl(s, 3);
    g.n = g.pad | 2;
    g.d ^= rotl(s, 2);
    g.dat = (uint8_t)(g.dat ^ (g.d >> 8) ^ g.pad ^ 1);
    return g.pad ^ (g.pad >> 18) ^ (g.d << 5) ^ ((uint32_t)g.dat << 1);
}

// A uniform value in [0, count), count >= 1: low bits of whole steps under
// the smallest all-ones mask not below count, drawn again until below count.
uint64_t below(uint64_t count) {
    uint64_t mask = 1;
    while (mask < count) {
        mask = (mask << 1) | 1;
    }
    for (;;) {
        uint64_t r = next_word() & mask;
        if (r < count) {
            return r;
        }
    }
}

// An integer argument as 64 bits (machine-word ints; larger ones raise the
// usual OverflowError).
long long int_arg(ky_obj_t o) {
    return ky_obj_get_int(o);
}

ky_obj_t random_seed(ky_obj_t n_in) {
    uint32_t seed = ky_obj_is_small_int(n_in) || ky_obj_is_type(n_in, &ky_type_int)
                        ? (uint32_t)ky_obj_int_get_truncated(n_in)
                        : (uint32_t)ky_obj_get_int(n_in);
    state = {seed, 69, 233, 0};
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

ky_obj_t random_getrandbits(ky_obj_t k_in) {
    ky_int_t k = ky_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        ky_raise_ValueError(nullptr);
    }
    if (k == 0) {
        return ky_obj_new_small_int(0);
    }
    uint32_t mask = k == 32 ? 0xffffffffu : ((uint32_t)1 << k) - 1;
    return ky_obj_new_int_from_uint(next_word() & mask);
}
KY_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

ky_obj_t randrange(long long start, long long stop, long long step, bool three_args) {
    if (step == 0) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q step cannot be zero"), (qstr)KY_QSTR_randrange);
    }
    long long count;
    if (!three_args) {
        if (start >= stop) {
            ky_raise_ValueError(KY_ERROR_TEXT("stop not reachable from start"));
        }
        count = stop - start;
    } else {
        count = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
        if (count <= 0) {
            ky_raise_ValueError(KY_ERROR_TEXT("invalid step"));
        }
    }
    return ky_obj_new_int_from_ll(start + step * (long long)below((uint64_t)count));
}

ky_obj_t random_randrange(size_t n_args, const ky_obj_t *args) {
    if (n_args == 1) {
        return randrange(0, int_arg(args[0]), 1, false);
    }
    long long step = n_args == 3 ? int_arg(args[2]) : 1;
    return randrange(int_arg(args[0]), int_arg(args[1]), step, n_args == 3);
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

ky_obj_t random_randint(ky_obj_t a_in, ky_obj_t b_in) {
    long long a = int_arg(a_in);
    long long b = int_arg(b_in);
    if (b < a) {
        ky_raise_ValueError(nullptr);
    }
    return randrange(a, b + 1, 1, false);
}
KY_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

ky_obj_t random_choice(ky_obj_t seq) {
    ky_int_t len = ky_obj_get_int(ky_obj_len(seq));
    if (len == 0) {
        ky_raise_IndexError(KY_ERROR_TEXT("empty sequence"));
    }
    return ky_obj_subscr(seq, randrange(0, len, 1, false), KY_OBJ_SENTINEL);
}
KY_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

// [0, 1): 23 random bits as the fraction of a float in [1, 2), less 1.
float random_float(void) {
    uint32_t bits = 0x3f800000u | (next_word() & 0x7fffff);
    return std::bit_cast<float>(bits) - 1.0f;
}

ky_obj_t random_random(void) {
    return ky_obj_new_float(random_float());
}
KY_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

ky_obj_t random_uniform(ky_obj_t a_in, ky_obj_t b_in) {
    float a = ky_obj_get_float(a_in);
    float b = ky_obj_get_float(b_in);
    return ky_obj_new_float(a + (b - a) * random_float());
}
KY_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

const ky_rom_map_elem_t random_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_random)},
    {KY_ROM_QSTR(KY_QSTR_seed), KY_ROM_PTR(&random_seed_obj)},
    {KY_ROM_QSTR(KY_QSTR_getrandbits), KY_ROM_PTR(&random_getrandbits_obj)},
    {KY_ROM_QSTR(KY_QSTR_randrange), KY_ROM_PTR(&random_randrange_obj)},
    {KY_ROM_QSTR(KY_QSTR_randint), KY_ROM_PTR(&random_randint_obj)},
    {KY_ROM_QSTR(KY_QSTR_choice), KY_ROM_PTR(&random_choice_obj)},
    {KY_ROM_QSTR(KY_QSTR_random), KY_ROM_PTR(&random_random_obj)},
    {KY_ROM_QSTR(KY_QSTR_uniform), KY_ROM_PTR(&random_uniform_obj)},
};

}  // namespace

static KY_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

constinit const ky_obj_module_t ky_module_random = {{&ky_type_module},
                                                    const_cast<ky_obj_dict_t *>(&random_module_globals)};
