// Region sizes given on tarnwick-sim's command line.
#include "simboard/sim_board.h"
#include "supervisor/port.h"

long port_heap_size_override(void) {
    return sim_options.heap_size;
}

long port_pystack_size_override(void) {
    return sim_options.pystack_size;
}

#include <stdio.h>

#include "py/vstr.h"

bool port_host_file_read(const char *path, vstr_t *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        vstr_add_strn(out, buf, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}
