// The DEFLATE decoder on its own: streams made by a reference compressor in
// each wrapping, hand-made blocks that break each rule, the quick and the
// careful decoding paths against each other on damaged input, output
// growth, and the two checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "lib/inflate/inflate.h"

namespace {

using test_data::from_hex;

// A grow function over a std::vector kept in the user pointer, growing by
// `step` bytes at a time (0: refuse).
struct sink_t {
    std::vector<uint8_t> buf;
    size_t step;
};

bool grow(tw_inflate_t *s, size_t needed) {
    sink_t *sink = static_cast<sink_t *>(s->user);
    if (sink->step == 0) {
        return false;
    }
    size_t cap = s->out_cap;
    while (cap - s->out_len < needed) {
        cap += sink->step;
    }
    sink->buf.resize(cap);
    s->out = sink->buf.data();
    s->out_cap = cap;
    return true;
}

struct result_t {
    int err;
    std::string out;
};

result_t inflate(const std::vector<uint8_t> &in, tw_inflate_wrap_t wrap, size_t initial = 16, size_t step = 256) {
    sink_t sink{std::vector<uint8_t>(initial), step};
    tw_inflate_t s{};
    s.in = in.data();
    s.in_end = in.data() + in.size();
    s.out = sink.buf.data();
    s.out_cap = sink.buf.size();
    s.grow = grow;
    s.user = &sink;
    int err = tw_inflate(&s, wrap);
    return {err, std::string(reinterpret_cast<const char *>(s.out), s.out_len)};
}

const std::string fox = [] {
    std::string t;
    for (int i = 0; i < 3; ++i) {
        t += "The quick brown fox jumps over the lazy dog. ";
    }
    return t + "Pack my box with five dozen liquor jugs!";
}();

const char *const zlib9_fox =
    "78dab5cbd10180101446e155fe1668961e2c401115378498bebb44cfe73bc26ac4e2d6132a510b30f4e228fecea0aa131ece971c1d1"
    "bed33c46f7891ec7c8762d4dc63615cd59c860eb85c2c94f8ddf3f401b2ee3f00";
const char *const fixed_raw_fox =
    "0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb2984d04c714022505d6ea5"
    "4212505179664986425a66592a50aa2a354f2127b3b034bf08a837bd581100";

TEST(Inflate, StreamsInEachWrapping) {
    struct {
        const char *hex;
        tw_inflate_wrap_t wrap;
        std::string expected;
    } cases[] = {
        {zlib9_fox, TW_INFLATE_ZLIB, fox},                                  // dynamic Huffman
        {fixed_raw_fox, TW_INFLATE_RAW, fox},                               // fixed Huffman
        {"7801010700f8ff73746f726564210bef02b3", TW_INFLATE_ZLIB, "stored!"},  // stored
        {"1f8b08000000000002034baf0200bd77b5db02000000", TW_INFLATE_GZIP, "gz"},
        {"789c030000000001", TW_INFLATE_ZLIB, ""},
    };
    for (const auto &c : cases) {
        result_t r = inflate(from_hex(c.hex), c.wrap);
        EXPECT_EQ(r.err, TW_INFLATE_OK) << c.hex;
        EXPECT_EQ(r.out, c.expected) << c.hex;
    }
}

TEST(Inflate, EveryRuleBrokenGivesItsError) {
    struct {
        const char *hex;
        tw_inflate_wrap_t wrap;
        int err;
    } cases[] = {
        {"79da", TW_INFLATE_ZLIB, TW_INFLATE_ERR_HEADER},              // method 9
        {"78db", TW_INFLATE_ZLIB, TW_INFLATE_ERR_HEADER},              // header check
        {"88d8", TW_INFLATE_ZLIB, TW_INFLATE_ERR_HEADER},              // window beyond 32K
        {"78bb", TW_INFLATE_ZLIB, TW_INFLATE_ERR_DICTIONARY},          // preset dictionary
        {"1f8c0800000000000003", TW_INFLATE_GZIP, TW_INFLATE_ERR_HEADER},
        {"1f8b0820000000000003", TW_INFLATE_GZIP, TW_INFLATE_ERR_HEADER},  // reserved flag
        {"07", TW_INFLATE_RAW, TW_INFLATE_ERR_BLOCK},                  // block type 3
        {"010500fbff", TW_INFLATE_RAW, TW_INFLATE_ERR_BLOCK},          // stored lengths disagree
        {"0302", TW_INFLATE_RAW, TW_INFLATE_ERR_DISTANCE},             // back-reference with no output
        {"1b03", TW_INFLATE_RAW, TW_INFLATE_ERR_SYMBOL},               // length symbol 286
        {"4b043e", TW_INFLATE_RAW, TW_INFLATE_ERR_SYMBOL},             // distance symbol 30
        {"05e09324499224499200", TW_INFLATE_RAW, TW_INFLATE_ERR_CODES},  // over-subscribed lengths
        {"", TW_INFLATE_RAW, TW_INFLATE_ERR_TRUNCATED},
        {"78", TW_INFLATE_ZLIB, TW_INFLATE_ERR_TRUNCATED},
        {"010500faff6162", TW_INFLATE_RAW, TW_INFLATE_ERR_TRUNCATED},  // stored block cut short
        {"789c0300000000", TW_INFLATE_ZLIB, TW_INFLATE_ERR_TRUNCATED},  // trailer cut short
        {"789c030000000002", TW_INFLATE_ZLIB, TW_INFLATE_ERR_CHECKSUM},
        {"1f8b08000000000002034baf0200bd77b5db03000000", TW_INFLATE_GZIP, TW_INFLATE_ERR_CHECKSUM},  // length
        {"1f8b08000000000002034baf0200bd77b5dc02000000", TW_INFLATE_GZIP, TW_INFLATE_ERR_CHECKSUM},  // CRC
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inflate(from_hex(c.hex), c.wrap).err, c.err) << c.hex;
    }
    // Every cut of a good stream is refused.
    std::vector<uint8_t> z = from_hex(zlib9_fox);
    for (size_t n = 0; n < z.size(); ++n) {
        std::vector<uint8_t> cut(z.begin(), z.begin() + (long)n);
        EXPECT_LT(inflate(cut, TW_INFLATE_ZLIB).err, 0) << n;
    }
}

// A hand-made dynamic block whose literal codes have every length from 1 to
// 15 bits ('a' 1 bit, 'b' 2, ... 'n' 14, 'o' and the end of block 15), all
// other literals and the distance code empty; checked against CPython's
// zlib.
const char *const every_length_raw =
    "05e0019024499224490200000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000128b9a4756cfde0300000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000003c68f7bedfdfbffffef77fffef"
    "fffbff69f7bedfdfbffffef77fffeffffbff69f7bedfdfbffffef77fffeffffbfffdfffebffff77ffffbefdfdfef7bb7fcff"
    "fe7fffbfffdfffcfff1f";

// zlib at level 9 over 3000 'a' (distance 1), 700 "abc" (distance 3) and
// 300 "0123456789" (distance 10: overlapping, but 8 bytes back or more).
const char *const runs_zlib =
    "78daedc6371100200000314bf42207f0ef0109ac0cc9fdf06b010000dfdb479224e959882997dafa98ce39e79c73ceb95fef0221"
    "80fc64";
const std::string runs = std::string(3000, 'a') + [] {
    std::string t;
    for (int i = 0; i < 700; ++i) {
        t += "abc";
    }
    for (int i = 0; i < 300; ++i) {
        t += "0123456789";
    }
    return t;
}();

TEST(Inflate, LongestCodesAndOverlappingMatches) {
    for (size_t step : {(size_t)256, (size_t)1}) {
        // 256: room for the quick loop most of the time; 1: never room, so
        // every symbol takes the careful path.
        result_t r = inflate(from_hex(every_length_raw), TW_INFLATE_RAW, 16, step);
        EXPECT_EQ(r.err, TW_INFLATE_OK);
        EXPECT_EQ(r.out, "abcdefghijklmnoabcdefghijklmnoabcdefghijklmnoonmlkjihgfedcbaoooooa");
        r = inflate(from_hex(runs_zlib), TW_INFLATE_ZLIB, 16, step);
        EXPECT_EQ(r.err, TW_INFLATE_OK);
        EXPECT_EQ(r.out, runs);
    }
    // All in one buffer from the start.
    result_t r = inflate(from_hex(runs_zlib), TW_INFLATE_ZLIB, runs.size(), 0);
    EXPECT_EQ(r.err, TW_INFLATE_OK);
    EXPECT_EQ(r.out, runs);
}

TEST(Inflate, FaultsFoundAfterPlentyOfInput) {
    // Fixed blocks whose bad symbol comes after enough input for the quick
    // loop; each is followed by more literals and an end of block.
    struct {
        const char *hex;
        int err;
    } cases[] = {
        {"038282c49494ccbc748582c49494ccbc748582c49494ccbc7400", TW_INFLATE_ERR_DISTANCE},  // first symbol a match
        {"3330343236313533b7b04c4c4a4e494d030a1424a6a464e6a52b1424a6a464e6a52b1424a6a464e6a50300",
         TW_INFLATE_ERR_DISTANCE},  // distance 17 after 16 bytes
        {"3330343236313533b7b04c4c4a4e494d1b2b484c49c9cc4b5728484c49c9cc4b5728484c49c9cc4b0700",
         TW_INFLATE_ERR_SYMBOL},  // length symbol 286
        {"3330343236313533b7b04c4c4a4e494d03be82c49494ccbc748582c49494ccbc748582c49494ccbc7400",
         TW_INFLATE_ERR_SYMBOL},  // distance symbol 30
    };
    for (const auto &c : cases) {
        for (size_t step : {(size_t)256, (size_t)1}) {
            EXPECT_EQ(inflate(from_hex(c.hex), TW_INFLATE_RAW, 16, step).err, c.err) << c.hex;
        }
    }
}

// Decodes in into a buffer of exactly the input's bytes (so that a read past
// its end is seen under the address checker), once with room for the quick
// loop and once a byte at a time, and measures it.
struct three_ways_t {
    result_t roomy, tight;
    int count_err;
    size_t count_len;
};
three_ways_t inflate_three_ways(const std::vector<uint8_t> &in, tw_inflate_wrap_t wrap) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() + (in.empty() ? 1 : 0)]);
    std::copy(in.begin(), in.end(), exact.get());
    std::vector<uint8_t> v(exact.get(), exact.get() + in.size());
    three_ways_t t{inflate(v, wrap, 1 << 16, 0), inflate(v, wrap, 0, 1), 0, 0};
    tw_inflate_t s{};
    s.in = exact.get();
    s.in_end = exact.get() + in.size();
    s.count_only = true;
    t.count_err = tw_inflate(&s, wrap);
    t.count_len = s.out_len;
    return t;
}

TEST(Inflate, DamagedStreamsGiveTheSameResultOnEveryPath) {
    // Truncated, bit-flipped and overwritten copies of good streams: on any
    // input the quick loop and the careful one agree (error, and bytes
    // written so far), measuring agrees but for the unchecked checksum, and
    // nothing is read or written out of bounds.
    uint32_t seed = 1;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    struct {
        const char *hex;
        tw_inflate_wrap_t wrap;
    } seeds[] = {{zlib9_fox, TW_INFLATE_ZLIB}, {fixed_raw_fox, TW_INFLATE_RAW}, {runs_zlib, TW_INFLATE_ZLIB},
                 {every_length_raw, TW_INFLATE_RAW}, {"1f8b08000000000002034baf0200bd77b5db02000000", TW_INFLATE_GZIP}};
    for (const auto &sd : seeds) {
        std::vector<uint8_t> good = from_hex(sd.hex);
        for (size_t k = 0; k < 3 * good.size() + 40; ++k) {
            std::vector<uint8_t> bad = good;
            switch (k % 3) {
                case 0: bad.resize(next((uint32_t)good.size())); break;
                case 1: bad[next((uint32_t)bad.size())] ^= (uint8_t)(1u << next(8)); break;
                default:
                    for (size_t i = next((uint32_t)bad.size()), j = 0; i < bad.size() && j < 6; ++i, ++j) {
                        bad[i] = (uint8_t)next(256);
                    }
                    break;
            }
            three_ways_t t = inflate_three_ways(bad, sd.wrap);
            EXPECT_EQ(t.roomy.err, t.tight.err) << sd.hex << " case " << k;
            EXPECT_EQ(t.roomy.out, t.tight.out) << sd.hex << " case " << k;
            if (t.roomy.err == TW_INFLATE_ERR_CHECKSUM) {
                // Only the gzip length is compared when measuring.
                EXPECT_TRUE(t.count_err == TW_INFLATE_OK || t.count_err == TW_INFLATE_ERR_CHECKSUM) << k;
            } else {
                EXPECT_EQ(t.count_err, t.roomy.err) << k;
            }
            if (t.count_err == TW_INFLATE_OK) {
                EXPECT_EQ(t.count_len, t.roomy.out.size()) << k;
            }
        }
    }
    // Pure garbage, with and without a plausible header.
    for (int k = 0; k < 600; ++k) {
        std::vector<uint8_t> g(next(200));
        for (uint8_t &b : g) {
            b = (uint8_t)next(256);
        }
        tw_inflate_wrap_t wrap = (tw_inflate_wrap_t)(k % 3);
        if (wrap == TW_INFLATE_ZLIB && g.size() >= 2) {
            g[0] = 0x78;
            g[1] = 0x9c;
        }
        three_ways_t t = inflate_three_ways(g, wrap);
        EXPECT_EQ(t.roomy.err, t.tight.err) << k;
        EXPECT_EQ(t.roomy.out, t.tight.out) << k;
    }
}

TEST(Inflate, OutputGrowsAsNeededOrFailsCleanly) {
    std::vector<uint8_t> z = from_hex(zlib9_fox);
    // One byte at a time, from an empty buffer: the same text.
    result_t r = inflate(z, TW_INFLATE_ZLIB, 0, 1);
    EXPECT_EQ(r.err, TW_INFLATE_OK);
    EXPECT_EQ(r.out, fox);
    // No room beyond the first 40 bytes: an error, with those bytes written.
    r = inflate(z, TW_INFLATE_ZLIB, 40, 0);
    EXPECT_EQ(r.err, TW_INFLATE_ERR_MEMORY);
    EXPECT_EQ(r.out, fox.substr(0, r.out.size()));
    EXPECT_LE(r.out.size(), 40u);
}

TEST(Inflate, MeasuringWritesNothingAndCountsExactly) {
    for (const char *hex : {zlib9_fox, "7801010700f8ff73746f726564210bef02b3", "789c030000000001"}) {
        std::vector<uint8_t> z = from_hex(hex);
        tw_inflate_t s{};
        s.in = z.data();
        s.in_end = z.data() + z.size();
        s.count_only = true;
        EXPECT_EQ(tw_inflate(&s, TW_INFLATE_ZLIB), TW_INFLATE_OK) << hex;
        EXPECT_EQ(s.out_len, inflate(z, TW_INFLATE_ZLIB).out.size()) << hex;
    }
    // Structural faults are still found; only the checksum goes unchecked.
    tw_inflate_t s{};
    std::vector<uint8_t> far = from_hex("0302");
    s.in = far.data();
    s.in_end = far.data() + far.size();
    s.count_only = true;
    EXPECT_EQ(tw_inflate(&s, TW_INFLATE_RAW), TW_INFLATE_ERR_DISTANCE);
}

TEST(Inflate, Checksums) {
    const uint8_t *digits = reinterpret_cast<const uint8_t *>("123456789");
    EXPECT_EQ(tw_crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(tw_crc32(tw_crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(tw_adler32(1, reinterpret_cast<const uint8_t *>("Wikipedia"), 9), 0x11E60398u);
    EXPECT_EQ(tw_adler32(1, nullptr, 0), 1u);
    // Long runs of 0xff: the sums must be reduced before they overflow.
    std::vector<uint8_t> ff(100000, 0xff);
    uint32_t a = 1, b = 0;
    for (uint8_t v : ff) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(tw_adler32(1, ff.data(), ff.size()), b << 16 | a);
    // Every start alignment and many lengths, against the byte-at-a-time
    // definition, over bytes that vary.
    std::vector<uint8_t> v(20000);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = (uint8_t)(i * 2654435761u >> 13);
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t len : {0, 1, 3, 63, 64, 65, 200, 5551, 5552, 5553, 11111, 19990}) {
            uint32_t ra = 1, rb = 0;
            for (size_t i = start; i < start + len; ++i) {
                ra = (ra + v[i]) % 65521;
                rb = (rb + ra) % 65521;
            }
            EXPECT_EQ(tw_adler32(1, v.data() + start, len), rb << 16 | ra) << start << " " << len;
        }
    }
}

}  // namespace
