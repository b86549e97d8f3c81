// Importing a 1,000-line library module from source and from its .kyv file:
// the heap the imported module keeps and the time the import takes.
//
// Each import runs in a fresh interpreter instance with a board-sized heap,
// through the firmware's own import machinery (import statement, sys.path,
// stat, file reader, FAT volume); the volume lies in host memory, so the
// figures are the interpreter's and the file system's, not a flash chip's.
// The .kyv file is made from the same source by kyv-cross's saver.
//
//   build/kyv-import-bench [-n RUNS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/kyprint.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "tests/support/ram_drive.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

uint8_t heap_area[192 * 1024] __attribute__((aligned(16)));
uint8_t pystack_area[4096] __attribute__((aligned(16)));

// The module file the importer finds on the drive.
std::string file_name;
std::string file_data;

void start_instance() {
    ky_stack_ctrl_init();
    ky_stack_set_top(kyv_host_stack_top());
    ky_stack_set_limit(256 * 1024);
    ky_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
    gc_init(heap_area, heap_area + sizeof(heap_area));
    ky_init();
    ky_obj_t entry = ky_obj_new_qstr(KY_QSTR_);
    KY_STATE_VM(sys_mutable_path) = ky_obj_new_list(1, &entry);
    if (!file_name.empty() &&
        (!ram_drive_mount(1024) || !ram_drive_write(("/" + file_name).c_str(), file_data.data(), file_data.size()))) {
        fprintf(stderr, "kyv-import-bench: cannot make the drive\n");
        exit(1);
    }
}

void stop_instance() {
    ky_deinit();
    qstr_reset();
    gc_deinit();
}

double now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// A library module of typical make-up: constants, tables, functions with
// loops and branches, classes with methods.
std::string library_source(size_t *lines) {
    std::string src;
    *lines = 0;
    for (int i = 0; *lines < 1000; i++) {
        char section[1600];
        int n = snprintf(section, sizeof(section),
                         "# section %d\n"
                         "CONST_%d = %d * 3 + 7\n"
                         "NAMES_%d = ('alpha%d', 'beta%d', 'gamma%d')\n"
                         "TABLE_%d = {'k%d': %d, 'scale': %d.5, 'label': 'item number %d'}\n"
                         "def func_%d(a, b=%d, *args, **kw):\n"
                         "    total = a + b\n"
                         "    for x in range(a):\n"
                         "        if x %% 3 == 0:\n"
                         "            total += x * CONST_%d\n"
                         "        elif x %% 3 == 1:\n"
                         "            total -= len(NAMES_%d)\n"
                         "    return total + len(args) + len(kw)\n"
                         "class Thing%d:\n"
                         "    factor = %d\n"
                         "    def __init__(self, v):\n"
                         "        self.v = v\n"
                         "    def value(self):\n"
                         "        return self.v * self.factor + func_%d(2)\n"
                         "    def describe(self):\n"
                         "        return 'Thing%d(%%d)' %% self.v\n",
                         i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i, i);
        src.append(section, (size_t)n);
        *lines += 20;
    }
    return src;
}

struct result_t {
    double us;
    size_t heap;
    bool ok;
};

result_t import_once() {
    start_instance();
    gc_collect();
    size_t before = gc_mem_alloc_value();
    result_t r = {0, 0, false};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        double t0 = now_us();
        ky_obj_t module = ky_import_name(qstr_from_str("biglib"), ky_const_none, ky_obj_new_small_int(0));
        r.us = now_us() - t0;
        // Used, so the module counts as a library a program works with.
        ky_obj_t thing = ky_call_function_1(ky_load_attr(module, qstr_from_str("Thing7")), ky_obj_new_small_int(3));
        ky_call_function_0(ky_load_attr(thing, qstr_from_str("value")));
        nlr_pop();
        r.ok = true;
    } else {
        ky_obj_print_exception(&ky_plat_print, (ky_obj_t)nlr.ret_val);
    }
    gc_collect();
    r.heap = gc_mem_alloc_value() - before;
    stop_instance();
    return r;
}

// The .kyv file of the source, as kyv-cross writes it.
bool precompile(const std::string &source, std::string *kyv) {
    start_instance();
    bool ok = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_t out;
        vstr_init(&out, 4096);
        kyv_compile_source(source.data(), source.size(), qstr_from_str("biglib.py"), &out);
        kyv->assign(out.buf, out.len);
        nlr_pop();
        ok = true;
    } else {
        ky_obj_print_exception(&ky_plat_print, (ky_obj_t)nlr.ret_val);
    }
    stop_instance();
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 21;
    if (argc == 3 && strcmp(argv[1], "-n") == 0) {
        runs = atoi(argv[2]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: kyv-import-bench [-n RUNS]\n");
        return 2;
    }
    if (runs < 1) {
        runs = 1;
    }

    size_t lines;
    std::string source = library_source(&lines);
    std::string kyv;
    if (!precompile(source, &kyv)) {
        return 1;
    }

    printf("module: %zu lines, %zu bytes of source, %zu bytes as .kyv; heap %zu bytes; %d runs each\n", lines,
           source.size(), kyv.size(), sizeof(heap_area), runs);
    printf("%-10s %14s %16s\n", "import", "median time", "heap after");
    bool ok = true;
    double times[2];
    size_t heaps[2];
    for (int kind = 0; kind < 2; kind++) {
        file_name = kind == 0 ? "biglib.py" : "biglib.kyv";
        file_data = kind == 0 ? source : kyv;
        std::vector<double> us;
        size_t heap = 0;
        for (int i = 0; i < runs; i++) {
            result_t r = import_once();
            ok = ok && r.ok;
            us.push_back(r.us);
            heap = r.heap;
        }
        std::sort(us.begin(), us.end());
        times[kind] = us[us.size() / 2];
        heaps[kind] = heap;
        printf("%-10s %11.0f us %10zu bytes\n", file_name.c_str(), times[kind], heaps[kind]);
    }
    printf(".kyv/.py: time %.2f, heap %.3f\n", times[1] / times[0], (double)heaps[1] / (double)heaps[0]);
    return ok ? 0 : 1;
}
