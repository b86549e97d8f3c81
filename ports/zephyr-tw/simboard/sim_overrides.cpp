// Region sizes given on tarnwick-sim's command line.
#include "simboard/sim_board.h"
#include "supervisor/port.h"

long port_heap_size_override(void) {
    return sim_options.heap_size;
}

long port_pystack_size_override(void) {
    return sim_options.pystack_size;
}

bool port_run_file_with_drive(void) {
    return sim_options.flash_path != nullptr;
}

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "py/vstr.h"

// The whole file is read into host memory first, so that a heap error
// while copying it to the board's heap (a non-local exit) leaves no host
// file open.
bool port_host_file_read(const char *path, vstr_t *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    static char *data = nullptr;
    static size_t cap = 0;
    size_t len = 0;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        if (len + n > cap) {
            size_t ncap = (len + n) * 2;
            char *nd = (char *)realloc(data, ncap);
            if (nd == nullptr) {
                fclose(f);
                return false;
            }
            data = nd;
            cap = ncap;
        }
        memcpy(data + len, buf, n);
        len += n;
    }
    bool ok = !ferror(f);
    fclose(f);
    // An empty file leaves the buffer unallocated: nothing to copy.
    if (ok && len > 0) {
        vstr_add_strn(out, data, len);
    }
    return ok;
}
