// A deterministic mutation run of the decoders that read outside input:
// json.loads, msgpack.unpack and zlib.decompress. Each input is a seed with
// a few random edits; every call must either return or raise one of the
// exceptions bad input may cause. The number of inputs per decoder comes
// from TARNWICK_FUZZ_ITERS (a short run by default); the sanitizer build
// turns any memory fault into a failure.
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/unicode.h"

// Random edits to known encodings drive three decoders through one shared loop. Each test looks up
// its module function by name, then gives the `fuzz` helper a seed list and a callback that turns
// raw bytes plus one random word into a call. The helper draws a seed, usually passes it through
// `mutate`, runs the callback under the interpreter fixture and sorts the outcome by exception
// type name. Edits, seed picks and call options come from one generator, so adding or removing a
// draw changes the inputs that follow.
extern const ky_obj_type_t ky_type_bytesio;

namespace {

using test_data::from_hex;

// The length comes from strlen, so the terminator is left out and a literal with an embedded zero
// byte would be cut there.
std::vector<uint8_t> from_text(const char *s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

// Xorshift generator: a state of 0 would yield 0 forever, so it must start nonzero.
struct rng_t {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // With n == 0 this returns 0 without advancing the state; otherwise the result lies in 0 to n
    // - 1.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

// Edits `d` in place and may leave it empty, which is why cases that need an existing byte check
// `n` first. `seeds` must not be empty, because the splice case indexes it unconditionally.
void mutate(rng_t &rng, std::vector<uint8_t> &d, const std::vector<std::vector<uint8_t>> &seeds) {
    static const uint8_t interesting[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0xc1, 0xdd, 0xdf, '[', '{', '"', '\\'};
    unsigned edits = 1 + rng.below(4);
    for (unsigned e = 0; e < edits; ++e) {
        size_t n = d.size();
        switch (rng.below(7)) {
            case 0:
                if (n) {
                    d[rng.below((uint32_t)n)] ^= (uint8_t)(1u << rng.below(8));
                }
                break;
            case 1:
                if (n) {
                    d[rng.below((uint32_t)n)] = interesting[rng.below(sizeof(interesting))];
                }
                break;
            case 2:
                // The n + 1 makes the end a possible position, so this also works on empty data.
                d.insert(d.begin() + rng.below((uint32_t)n + 1), (uint8_t)rng.next());
                break;
            case 3:
                if (n) {
                    size_t at = rng.below((uint32_t)n);
                    // Keeps at + len within the data: with n = 10 and at = 7, len is 1 to 3.
                    size_t len = 1 + rng.below((uint32_t)(n - at));
                    d.erase(d.begin() + (long)at, d.begin() + (long)(at + len));
                }
                break;
            case 4:
                if (n) {
                    // Repeat a piece: nesting and long runs.
                    size_t at = rng.below((uint32_t)n);
                    size_t len = 1 + rng.below((uint32_t)std::min<size_t>(n - at, 8));
                    // The piece is copied out first because a vector must not be given a range of
                    // its own elements to insert. At most 8 bytes repeated 200 times add up to
                    // 1600 bytes per edit.
                    std::vector<uint8_t> piece(d.begin() + (long)at, d.begin() + (long)(at + len));
                    unsigned times = 1 + rng.below(200);
                    for (unsigned t = 0; t < times; ++t) {
                        d.insert(d.begin() + (long)at, piece.begin(), piece.end());
                    }
                }
                break;
            case 5:
                // The new length is 0 to n, so this only truncates or leaves the data as it is.
                d.resize(rng.below((uint32_t)n + 1));
                break;
            default: {
                // Splice in part of another seed.
                const std::vector<uint8_t> &o = seeds[rng.below((uint32_t)seeds.size())];
                if (!o.empty()) {
                    size_t at = rng.below((uint32_t)o.size());
                    d.insert(d.begin() + rng.below((uint32_t)n + 1), o.begin() + (long)at, o.end());
                }
                break;
            }
        }
    }
}

// A value that does not start with a number parses as 0, and then the loop runs no inputs at all.
size_t fuzz_iterations() {
    const char *s = getenv("TARNWICK_FUZZ_ITERS");
    return s != nullptr ? (size_t)strtoul(s, nullptr, 10) : 3000;
}

class FuzzData : public interp::Instance {
  protected:
    // Runs `calls` on mutated seeds; returns the count of inputs accepted.
    void fuzz(const char *what, const std::vector<std::vector<uint8_t>> &seeds,
              const std::function<void(ky_obj_t data, uint32_t choice)> &call) {
        // Matching is by exact type name, so a subclass of a listed exception fails unless it is
        // listed too.
        static const std::set<std::string> allowed = {"ValueError", "UnicodeError", "EOFError", "MemoryError",
                                                      "RuntimeError", "TypeError", "OverflowError"};
        // The fixed start value makes input number i the same on each run of a build, and a larger
        // iteration count only appends inputs after the earlier ones.
        rng_t rng{0x9e3779b9u};
        size_t n = fuzz_iterations();
        size_t accepted = 0;
        std::map<std::string, size_t> refused;
        for (size_t i = 0; i < n; ++i) {
            std::vector<uint8_t> d = seeds[rng.below((uint32_t)seeds.size())];
            // Inputs 0, 8, 16 and so on are unedited seeds, which keeps the decoders' normal paths
            // covered.
            if (i % 8 != 0) {
                mutate(rng, d, seeds);
            }
            uint32_t choice = rng.next();
            interp::raised_t r = interp::run([&] { call(ky_obj_new_bytes(d.data(), d.size()), choice); });
            if (r.type.empty()) {
                ++accepted;
            } else {
                ++refused[r.type];
                // A failed assertion returns from this helper at once, so the summary below is not
                // printed.
                ASSERT_TRUE(allowed.count(r.type)) << what << ": " << r.type << " " << r.message << " on input " << i;
            }
            if (i % 64 == 0) {
                gc_collect();
            }
        }
        std::string summary;
        for (const auto &[type, count] : refused) {
            summary += " " + type + "=" + std::to_string(count);
        }
        // The zero is fixed text: getting here means that no input ended the process.
        printf("fuzz %s: %zu inputs, %zu accepted, refused:%s, crashes: 0\n", what, n, accepted, summary.c_str());
    }

    static ky_obj_t module_function(const ky_obj_module_t *module, qstr name) {
        return ky_load_attr(ky_obj_from_ptr(module), name);
    }
};

TEST_F(FuzzData, JsonLoads) {
    std::vector<std::vector<uint8_t>> seeds = {
        from_text("{\"a\": [1, 2.5, -3e2, true, false, null], \"b\": {\"c\": \"d\\u00e9\\n\"}}"),
        from_text("[[[[[]]]], {\"k\": [{}, []]}, \"\\ud83d\\ude00\", 123456789012345678901234567890]"),
        from_text("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\""),
        from_text("  -0.5e-3  "),
        from_text("{\"\xc3\xa9\": \"\xe4\xb8\xad\"}"),
    };
    ky_obj_t loads = module_function(&ky_module_json, KY_QSTR_loads);
    fuzz("json.loads", seeds, [&](ky_obj_t data, uint32_t choice) {
        size_t len;
        const char *s = ky_obj_str_get_data(data, &len);
        // Bit 0 asks for a str argument, but bytes that are not valid UTF-8 are still passed as
        // bytes.
        if ((choice & 1) && utf8_check(reinterpret_cast<const uint8_t *>(s), len)) {
            // The same text as a str.
            data = ky_obj_new_str(s, len);
        }
        ky_call_function_1(loads, data);
    });
}

TEST_F(FuzzData, MsgpackUnpack) {
    std::vector<std::vector<uint8_t>> seeds = {
        from_hex("83a161930102a3616263a162c0a163d6050102030492cb3ff8000000000000ca3fc00000"),
        from_hex("dc0003cc80cdffffceffffffffdd00000002cfffffffffffffffffd38000000000000000"),
        from_hex("de0002d90161c403787978da0001c4c70305616263c80001070a"),
        from_hex("9191919191919191c3"),
        from_hex("81a4e4b8ad21d0e0d1ff7fd2800000009f000102030405060708090a0b0c0d0e"),
    };
    ky_obj_t unpack = module_function(&ky_module_msgpack, KY_QSTR_unpack);
    const ky_obj_type_t *bytesio = &ky_type_bytesio;
    fuzz("msgpack.unpack", seeds, [&](ky_obj_t data, uint32_t choice) {
        ky_obj_t stream = KY_OBJ_TYPE_GET_SLOT(bytesio, make_new)(bytesio, 1, 0, &data);
        // A few objects from the stream, with lists or tuples.
        for (uint32_t k = 0; k < 1 + (choice & 3); ++k) {
            // One positional argument is followed by a keyword name and its value, matching the
            // counts 1 and 1 in the call. The low two bits give 1 to 4 unpacks and bit 2 sets
            // use_list, so choice 6 means three unpacks with lists.
            ky_obj_t args[3] = {stream, ky_obj_new_qstr(KY_QSTR_use_list), ky_obj_new_bool(choice & 4)};
            ky_call_function_n_kw(unpack, 1, 1, args);
        }
    });
}

TEST_F(FuzzData, ZlibDecompress) {
    std::vector<std::vector<uint8_t>> seeds = {
        from_hex("789cab564a4e4b57b2528836d45130d251a856aa0072942a956a7514088bc4d60200e8010f69"),
        from_hex("4b4c4a4e84a294c411c00600"),
        from_hex("1f8b0800000000000203cb48cdc9c95748afca2c5028cf2fca4951c818ac02007fae711baa000000"),
        from_hex("7801013200cdff787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787855f81771"),
        from_hex("78dab5cbd10180101446e155fe1668961e2c401115378498bebb44cfe73bc26ac4e2d6132a510b30f4e228fecea0aa131ece971"
                 "c1d1bed33c46f7891ec7c8762d4dc63615cd59c860eb85c2c94f8ddf3f401b2ee3f00"),
    };
    ky_obj_t decompress = module_function(&ky_module_zlib, KY_QSTR_decompress);
    fuzz("zlib.decompress", seeds, [&](ky_obj_t data, uint32_t choice) {
        // The wrapping the seed has, most of the time; any of them otherwise.
        static const ky_int_t wbits[] = {0, -15, 31, 15, 16, -9};
        size_t len;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(ky_obj_str_get_data(data, &len));
        // Chosen from the first byte after mutation: 0x1f selects gzip (31), a low nibble of 8 as
        // in 0x78 selects a zlib header (0), and anything else, empty data included, selects raw
        // deflate (-15).
        ky_int_t w = len > 0 && p[0] == 0x1f ? 31 : len > 0 && (p[0] & 0x0f) == 8 ? 0 : -15;
        if ((choice & 7) == 0) {
            // The shift skips the three bits just tested, which are all 0 here. Choice 16 gives
            // index 2, hence 31. The 6 must match the table's length.
            w = wbits[(choice >> 3) % 6];
        }
        ky_call_function_2(decompress, data, ky_obj_new_small_int(w));
    });
}

}  // namespace
