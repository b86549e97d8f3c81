// A mutation fuzzer for the .kyv loader. The corpus is every test program
// and benchmark of the project compiled by kyv-cross's saver; each file is
// cut short at many points and mutated (bit flips, boundary bytes, inserted,
// removed and repeated runs, runs of continuation bytes), and every result
// is loaded. Loading must end either with a loaded module or with
// ValueError, MemoryError or RuntimeError (deep nesting); anything else, and
// of course any crash or sanitizer report, is a failure.
//
// The run is deterministic. KYV_FUZZ_ROUNDS=N multiplies the number of
// mutants per file (and, above 1, cuts every file at every length); the
// figures are printed at the end.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/kyvfile.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

uint8_t fuzz_heap[2 * 1024 * 1024] __attribute__((aligned(16)));

void start_instance() {
    ky_stack_ctrl_init();
    ky_stack_set_top(interp::thread_stack_top());
    ky_stack_set_limit(256 * 1024);
    ky_pystack_init(interp::pystack_area, interp::pystack_area + sizeof(interp::pystack_area));
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    ky_init();
}

struct rng_t {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};

std::vector<std::string> program_paths() {
    std::vector<std::string> paths;
    for (const char *dir : {"tests/python", "bench"}) {
        std::filesystem::path root = std::filesystem::path(TARNWICK_SOURCE_DIR) / dir;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && entry.path().extension() == ".py" && name != "run_tests.py" &&
                name != "run.py") {
                paths.push_back(entry.path().string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The corpus: each program that compiles, as its .kyv file.
std::vector<std::string> build_corpus() {
    std::vector<std::string> files;
    for (const std::string &path : program_paths()) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string src = ss.str();
        start_instance();
        interp::raised_t r = interp::run([&] {
            vstr_t out;
            vstr_init(&out, 1024);
            kyv_compile_source(src.data(), src.size(), qstr_from_str("prog.py"), &out);
            files.emplace_back(out.buf, out.len);
        });
        interp::stop();
    }
    return files;
}

std::string mutate(const std::string &in, rng_t &rng) {
    std::string s = in;
    size_t n_ops = 1 + rng.below(4);
    static const uint8_t boundary[] = {0x00, 0x01, 0x03, 0x04, 0x7f, 0x80, 0x81, 0xff, 0x40, 0x3f};
    for (size_t op = 0; op < n_ops && !s.empty(); op++) {
        size_t at = rng.below(s.size());
        switch (rng.below(8)) {
            case 0:
                s[at] = (char)(s[at] ^ (1 << rng.below(8)));
                break;
            case 1:
                s[at] = (char)boundary[rng.below(sizeof(boundary))];
                break;
            case 2:
                s[at] = (char)rng.next();
                break;
            case 3:
                s.insert(s.begin() + (ptrdiff_t)at, (char)rng.next());
                break;
            case 4:
                s.erase(at, 1 + rng.below(8));
                break;
            case 5: {
                size_t len = 1 + rng.below(16);
                s.insert(at, s.substr(at, len));
                break;
            }
            case 6:
                s.insert(at, std::string(1 + rng.below(6), '\x80'));
                break;
            default:
                s.resize(at);
                break;
        }
    }
    return s;
}

struct figures_t {
    size_t tried = 0;
    size_t loaded = 0;
    size_t value_errors = 0;
    size_t memory_errors = 0;
    size_t runtime_errors = 0;
    size_t other = 0;
};

void load_one(const std::string &file, figures_t *fig, bool stress) {
    fig->tried++;
    ky_gc_stress_enabled = stress;
    interp::raised_t r = interp::run([&] {
        ky_module_context_t *context = m_new(ky_module_context_t, 1);
        memset(context, 0, sizeof(*context));
        context->module.globals = ky_globals_get();
        ky_compiled_module_t cm = {context, nullptr};
        ky_raw_code_load_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &cm);
    });
    ky_gc_stress_enabled = false;
    if (r.type.empty()) {
        fig->loaded++;
    } else if (r.type == "ValueError") {
        fig->value_errors++;
    } else if (r.type == "MemoryError") {
        fig->memory_errors++;
    } else if (r.type == "RuntimeError") {
        fig->runtime_errors++;
    } else {
        fig->other++;
        ADD_FAILURE() << r.type << ": " << r.message;
    }
}

TEST(KyvFuzz, MutatedAndTruncatedFilesAreRefusedSafely) {
    std::vector<std::string> corpus = build_corpus();
    ASSERT_GE(corpus.size(), 20u);
    const char *env = getenv("KYV_FUZZ_ROUNDS");
    size_t rounds = env != nullptr ? strtoul(env, nullptr, 10) : 1;
    if (rounds == 0) {
        rounds = 1;
    }
    rng_t rng = {0x6b797621};
    figures_t fig;
    size_t since_restart = 0;
    start_instance();
    auto maybe_restart = [&] {
        // The loader interns the names it reads; a fresh instance now and
        // then keeps the heap from filling with them.
        if (++since_restart == 200) {
            interp::stop();
            start_instance();
            since_restart = 0;
        }
    };
    for (const std::string &file : corpus) {
        // Every unchanged file loads, also when every allocation collects
        // first (so nothing the loader holds may be unreachable).
        size_t loaded_before = fig.loaded;
        load_one(file, &fig, false);
        load_one(file, &fig, true);
        EXPECT_EQ(fig.loaded, loaded_before + 2);
        // Cut short: at every length in long runs, at 48 points otherwise.
        size_t step = rounds > 1 ? 1 : file.size() / 48 + 1;
        for (size_t len = 0; len < file.size(); len += step) {
            load_one(file.substr(0, len), &fig, false);
            maybe_restart();
        }
        for (size_t i = 0; i < 400 * rounds; i++) {
            load_one(mutate(file, rng), &fig, i % 16 == 0);
            maybe_restart();
        }
    }
    interp::stop();
    printf("kyv fuzz: %zu corpus files, %zu files tried: %zu loaded, %zu ValueError, %zu MemoryError, "
           "%zu RuntimeError, %zu other errors, 0 crashes\n",
           corpus.size(), fig.tried, fig.loaded, fig.value_errors, fig.memory_errors, fig.runtime_errors, fig.other);
    EXPECT_EQ(fig.other, 0u);
}

}  // namespace
