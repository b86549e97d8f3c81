// kyv-cross: compiles a Python source file on the host into a .kyv file the
// board imports, with the firmware's own compiler (the same sources, the
// same 32-bit object word), so the bytecode is what the board would make.
//
//   kyv-cross [-o OUTPUT] [-s SOURCE_NAME] FILE.py
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "py/gc.h"
#include "py/kyversion.h"
#include "py/kyvfile.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

// The host has room: a heap far larger than the board's, so that anything
// the board could compile compiles here too.
constexpr size_t HEAP_BYTES = 32 * 1024 * 1024;
constexpr size_t PYSTACK_BYTES = 64 * 1024;

const char usage_text[] =
    "usage: kyv-cross [-o OUTPUT] [-s SOURCE_NAME] FILE.py\n"
    "\n"
    "Compiles FILE.py into a precompiled module the board imports.\n"
    "\n"
    "  -o OUTPUT       write the .kyv file here (default: FILE.kyv beside FILE.py)\n"
    "  -s SOURCE_NAME  the file name tracebacks show (default: FILE.py as given)\n"
    "  --version       print the version and the file format, then exit\n"
    "  --help          print this text, then exit\n";

// Print callback for the exception printer in compile(), which passes a null data pointer because
// the destination is fixed.
void write_stderr(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stderr);
}

// Reads the whole file in binary mode. On success the caller owns *data and must free() it; the
// buffer has no terminating zero, so *len has to travel with it. An empty file succeeds with a
// length of 0. On failure neither output is touched.
bool read_file(const char *path, char **data, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    size_t alloc = 4096;
    size_t n = 0;
    char *buf = static_cast<char *>(malloc(alloc));
    for (;;) {
        // Grow before reading: with a full buffer fread would be asked for 0 bytes and return 0,
        // which the loop takes as the end. A file of exactly 4096 bytes therefore grows to 8192
        // before the read that finds the end.
        if (n == alloc) {
            alloc *= 2;
            buf = static_cast<char *>(realloc(buf, alloc));
        }
        size_t got = fread(buf + n, 1, alloc - n, f);
        if (got == 0) {
            break;
        }
        n += got;
    }
    // A count of 0 ends the loop for a read error as well as for end of file; ferror tells them
    // apart and must be asked before the stream is closed.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok || buf == nullptr) {
        free(buf);
        return false;
    }
    *data = buf;
    *len = n;
    return true;
}

// Compiles the source into out; false (with the error printed) when it
// raises.
bool compile(const char *src, size_t len, const char *source_name, vstr_t *out) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass; a raise inside the block comes back here with a
    // nonzero result and the exception in nlr.ret_val. Interning the name and setting up out sit
    // inside too, so their errors are also caught. After a false return, out must not be used.
    if (nlr_push(&nlr) == 0) {
        vstr_init(out, 1024);
        kyv_compile_source(src, len, qstr_from_str(source_name), out);
        nlr_pop();
        return true;
    }
    // The message the board would print for the same file.
    ky_print_t print = {nullptr, write_stderr};
    ky_obj_print_exception(&print, (ky_obj_t)nlr.ret_val);
    return false;
}

}  // namespace

// Exit status: 0 for success, --help and --version, 1 when reading, compiling or writing fails, 2
// for a bad command line.
int main(int argc, char **argv) {
    const char *input = nullptr;
    const char *output = nullptr;
    const char *source_name = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("kyv-cross " TARNWICK_VERSION " (Tarnwick " TARNWICK_VERSION " " TARNWICK_BUILD_DATE
                   "); .kyv version %d, bytecode only\n",
                   KY_KYV_VERSION);
            return 0;
        }
        // The next argument is taken as the value even if it starts with a dash, and ++i skips it.
        // When an option is repeated, the last value wins.
        if (strcmp(arg, "-o") == 0 || strcmp(arg, "-s") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "kyv-cross: %s needs a value\n%s", arg, usage_text);
                return 2;
            }
            (arg[1] == 'o' ? output : source_name) = argv[++i];
            continue;
        }
        // A lone "-" is not an option; it goes on to be taken as an input file name.
        if (arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "kyv-cross: unknown option %s\n%s", arg, usage_text);
            return 2;
        }
        if (input != nullptr) {
            fprintf(stderr, "kyv-cross: only one input file\n%s", usage_text);
            return 2;
        }
        input = arg;
    }
    if (input == nullptr) {
        fprintf(stderr, "kyv-cross: no input file\n%s", usage_text);
        return 2;
    }
    if (source_name == nullptr) {
        source_name = input;
    }
    char *default_output = nullptr;
    if (output == nullptr) {
        size_t n = strlen(input);
        // For "lib/foo.py" n is 10 and base 7, so 12 bytes hold "lib/foo", ".kyv" and the
        // terminating zero. A name without the suffix is kept whole: "foo.txt" gives
        // "foo.txt.kyv".
        size_t base = n >= 3 && strcmp(input + n - 3, ".py") == 0 ? n - 3 : n;
        default_output = static_cast<char *>(malloc(base + 5));
        memcpy(default_output, input, base);
        memcpy(default_output + base, ".kyv", 5);
        output = default_output;
    }

    if (strcmp(output, input) == 0) {
        // Writing over the source would lose it.
        fprintf(stderr, "kyv-cross: the output would replace the input %s\n", input);
        free(default_output);
        return 2;
    }

    char *src = nullptr;
    size_t src_len = 0;
    if (!read_file(input, &src, &src_len)) {
        fprintf(stderr, "kyv-cross: cannot read %s\n", input);
        return 1;
    }

    // aligned_alloc wants a size that is a multiple of the alignment; both constants are multiples
    // of 16.
    void *heap = aligned_alloc(16, HEAP_BYTES);
    void *pystack = aligned_alloc(16, PYSTACK_BYTES);
    ky_stack_ctrl_init();
    ky_stack_set_top(kyv_host_stack_top());
    ky_stack_set_limit(1024 * 1024);
    ky_pystack_init(pystack, static_cast<char *>(pystack) + PYSTACK_BYTES);
    gc_init(heap, static_cast<char *>(heap) + HEAP_BYTES);
    ky_init();

    vstr_t out;
    int status = compile(src, src_len, source_name, &out) ? 0 : 1;
    if (status == 0) {
        FILE *f = fopen(output, "wb");
        bool ok = f != nullptr && fwrite(out.buf, 1, out.len, f) == out.len;
        // Buffered bytes may reach the disk only at fclose, so its result counts as part of the
        // write.
        if (f != nullptr && fclose(f) != 0) {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "kyv-cross: cannot write %s\n", output);
            // Leaves no partial module behind that could be mistaken for a good one.
            remove(output);
            status = 1;
        }
    }
    // Both outcomes pass through here; the heap and pystack memory is released only after the
    // interpreter and collector have shut down.
    ky_deinit();
    gc_deinit();
    free(heap);
    free(pystack);
    free(src);
    free(default_output);
    return status;
}
