// The os module's work: absolute paths, the current directory, and calls
// forwarded to the mount serving each path.
#include "shared-bindings/os/__init__.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/kystate.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/supervisor.h"

// Most calls here make their path absolute, look up the mount that serves it, and call a method on
// that mount with the path below it. Relative paths start from cwd_path, which chdir records
// together with the mount in vfs_cur. When the lookup answers VFS_LOOKUP_ROOT, no mount was
// picked, so each function decides for itself: listdir, statvfs and chdir turn to the mount at "/"
// if there is one, stat makes up an answer, and mkdir refuses.
static const char *cwd(void) {
    return KY_STATE_VM(cwd_path) != nullptr ? KY_STATE_VM(cwd_path) : "/";
}

// True when the path has a ".." component.
static bool has_dotdot(const char *p) {
    for (const char *s = strstr(p, "/.."); s != nullptr; s = strstr(s + 1, "/..")) {
        // The component must end right after the two dots, so "/a/.." and "/../b" match but "/..b"
        // and "/..." do not.
        if (s[3] == '/' || s[3] == '\0') {
            return true;
        }
    }
    return false;
}

static ky_obj_t abspath(const char *path, size_t len) {
    vstr_t v;
    vstr_init(&v, len + 32);
    if (len > 0 && path[0] == '/') {
        vstr_add_strn(&v, path, len);
    } else {
        if (KY_STATE_VM(cwd_path) == nullptr) {
            KY_STATE_VM(cwd_path) = "/";
        }
        const char *c = cwd();
        vstr_add_str(&v, c);
        // The separator is added only when missing: "/" and "a" give "/a", "/lib" and "a" give
        // "/lib/a".
        if (v.len == 0 || v.buf[v.len - 1] != '/') {
            vstr_add_byte(&v, '/');
        }
        vstr_add_strn(&v, path, len);
    }
    vstr_null_terminated_str(&v);
    // Without a ".." the path is returned as joined, so "." components and repeated slashes stay
    // in it. They are removed only when the resolving below runs.
    if (!has_dotdot(v.buf)) {
        return ky_obj_new_str_from_vstr(&v);
    }
    // Resolve "." and ".." (never above the root).
    vstr_t out;
    vstr_init(&out, v.len + 1);
    const char *p = v.buf;
    const char *end = v.buf + v.len;
    while (p < end) {
        while (p < end && *p == '/') {
            p++;
        }
        const char *start = p;
        while (p < end && *p != '/') {
            p++;
        }
        size_t n = (size_t)(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) {
            continue;
        }
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            // Drops the last component and then its slash: for "/a/b/../c", out goes from "/a/b"
            // to "/a" and ends as "/a/c". An empty out stays empty, so extra ".." components have
            // no effect.
            while (out.len > 0 && out.buf[out.len - 1] != '/') {
                out.len--;
            }
            if (out.len > 0) {
                out.len--;
            }
            continue;
        }
        vstr_add_byte(&out, '/');
        vstr_add_strn(&out, start, n);
    }
    if (out.len == 0) {
        vstr_add_byte(&out, '/');
    }
    // Not released earlier, because p, start and end point into this buffer throughout the loop.
    vstr_clear(&v);
    return ky_obj_new_str_from_vstr(&out);
}

ky_obj_t common_hal_os_path_abspath(ky_obj_t path) {
    size_t len;
    const char *p = ky_obj_str_get_data(path, &len);
    return abspath(p, len);
}

static ky_obj_t abspath_c(const char *path) {
    return abspath(path, strlen(path));
}

// Looks a path up; for the directory form trailing "/"s of the path below
// the mount are dropped (a lone "/" stays).
static ky_vfs_mount_t *lookup(const char *path, ky_obj_t *path_out, bool dir) {
    const char *below;
    ky_vfs_mount_t *vfs = ky_vfs_lookup_path(path, &below);
    size_t len = strlen(below);
    if (dir) {
        while (len > 1 && below[len - 1] == '/') {
            len--;
        }
    }
    *path_out = ky_obj_new_str(below, len);
    return vfs;
}

static ky_vfs_mount_t *root_mount(void) {
    for (ky_vfs_mount_t *vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // A mount path of length 1 can only be "/".
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

void shared_module_os_chdir(const char *path) {
    ky_obj_t abs = abspath_c(path);
    // Recorded first: the directory stays the new one even if the mount
    // refuses it.
    KY_STATE_VM(cwd_path) = ky_obj_str_get_str(abs);
    ky_obj_t below;
    ky_vfs_mount_t *vfs = lookup(KY_STATE_VM(cwd_path), &below, true);
    // Set before the mount is asked, like the path above, so the two stay in step even if the call
    // below raises.
    KY_STATE_VM(vfs_cur) = vfs;
    if (vfs == VFS_LOOKUP_ROOT) {
        ky_vfs_mount_t *root = root_mount();
        if (root != nullptr) {
            ky_obj_t slash = ky_obj_new_str("/", 1);
            ky_vfs_proxy_call(root, KY_QSTR_chdir, 1, &slash);
        }
        return;
    }
    ky_vfs_proxy_call(vfs, KY_QSTR_chdir, 1, &below);
}

bool common_hal_os_chdir(const char *path) {
    // The supervisor changes directory with no handler of its own.
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set. An exception raised in the chdir comes back here
    // with a nonzero value, and the function returns false. The handler must be popped before the
    // normal return, as it lives in this stack frame.
    if (nlr_push(&nlr) == 0) {
        shared_module_os_chdir(path);
        nlr_pop();
        return true;
    }
    return false;
}

ky_obj_t common_hal_os_getcwd(void) {
    const char *c = cwd();
    return ky_obj_new_str(c, strlen(c));
}

ky_obj_t common_hal_os_getenv(const char *key, ky_obj_t default_val) {
    vstr_t v;
    vstr_init(&v, 64);
    // Any result but SETTINGS_OK, not just a missing key, gives the caller's default.
    if (settings_get_raw_vstr(key, &v) != SETTINGS_OK) {
        vstr_clear(&v);
        return default_val;
    }
    return ky_obj_new_str_from_vstr(&v);
}

ky_obj_t common_hal_os_listdir(const char *path) {
    ky_obj_t abs = abspath_c(path);
    ky_obj_t below;
    ky_vfs_mount_t *vfs = lookup(ky_obj_str_get_str(abs), &below, true);
    if (vfs == VFS_LOOKUP_ROOT) {
        vfs = root_mount();
        // The mount at "/" is asked for its own top directory. With no such mount, the list is
        // empty.
        below = ky_obj_new_str("/", 1);
        if (vfs == nullptr) {
            return ky_obj_new_list(0, nullptr);
        }
    }
    ky_obj_t iter = ky_vfs_proxy_call(vfs, KY_QSTR_ilistdir, 1, &below);
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    ky_obj_t item;
    while ((item = ky_iternext(iter)) != KY_OBJ_NULL) {
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(item, &n, &items);
        // Each entry is a tuple whose first item is the name; the rest is dropped.
        ky_obj_list_append(list, items[0]);
        // Background work runs after each entry, so a long directory does not hold it up.
        background_callback_run_all();
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    ky_obj_t abs = abspath_c(path);
    ky_obj_t below;
    ky_vfs_mount_t *vfs = lookup(ky_obj_str_get_str(abs), &below, true);
    const char *b = ky_obj_str_get_str(below);
    // A path that is exactly a mount point leaves "/" below it. That directory already exists, so
    // the mount is not asked.
    if (vfs == VFS_LOOKUP_ROOT || (vfs != VFS_LOOKUP_NONE && b[0] == '/' && b[1] == '\0')) {
        ky_raise_OSError(KY_EEXIST);
    }
    ky_vfs_proxy_call(vfs, KY_QSTR_mkdir, 1, &below);
}

static void forward(const char *path, qstr meth, ky_obj_t extra) {
    ky_obj_t abs = abspath_c(path);
    ky_obj_t args[2];
    ky_vfs_mount_t *vfs = lookup(ky_obj_str_get_str(abs), &args[0], false);
    args[1] = extra;
    // A null extra means the method takes the path alone, and args[1] is then not passed on.
    ky_vfs_proxy_call(vfs, meth, extra == KY_OBJ_NULL ? 1 : 2, args);
}

void common_hal_os_remove(const char *path) {
    forward(path, KY_QSTR_remove, KY_OBJ_NULL);
}

void common_hal_os_rmdir(const char *path) {
    forward(path, KY_QSTR_rmdir, KY_OBJ_NULL);
}

void common_hal_os_utime(const char *path, ky_obj_t times) {
    forward(path, KY_QSTR_utime, times);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    ky_obj_t args[2];
    ky_vfs_mount_t *old_vfs = lookup(old_path, &args[0], false);
    ky_vfs_mount_t *new_vfs = lookup(new_path, &args[1], false);
    // A rename is carried out by one mount, so paths on two different mounts raise EPERM.
    if (old_vfs != new_vfs) {
        ky_raise_OSError(KY_EPERM);
    }
    ky_vfs_proxy_call(old_vfs, KY_QSTR_rename, 2, args);
}

ky_obj_t common_hal_os_stat(const char *path) {
    ky_obj_t abs = abspath_c(path);
    ky_obj_t below;
    ky_vfs_mount_t *vfs = lookup(ky_obj_str_get_str(abs), &below, false);
    if (vfs == VFS_LOOKUP_ROOT) {
        // This root belongs to no mount, so the ten-item tuple is made here: a mode followed by
        // nine zeros.
        ky_obj_t items[10];
        items[0] = ky_obj_new_small_int(0x4000);
        for (size_t i = 1; i < 10; i++) {
            items[i] = ky_obj_new_small_int(0);
        }
        return ky_obj_new_tuple(10, items);
    }
    return ky_vfs_proxy_call(vfs, KY_QSTR_stat, 1, &below);
}

ky_obj_t common_hal_os_statvfs(const char *path) {
    ky_obj_t abs = abspath_c(path);
    ky_obj_t below;
    ky_vfs_mount_t *vfs = lookup(ky_obj_str_get_str(abs), &below, false);
    if (vfs == VFS_LOOKUP_ROOT) {
        vfs = root_mount();
        if (vfs == nullptr) {
            ky_obj_t items[10];
            for (size_t i = 0; i < 9; i++) {
                items[i] = ky_obj_new_small_int(0);
            }
            items[9] = ky_obj_new_small_int(96);
            return ky_obj_new_tuple(10, items);
        }
        below = ky_obj_new_str("/", 1);
    }
    return ky_vfs_proxy_call(vfs, KY_QSTR_statvfs, 1, &below);
}

bool common_hal_os_urandom(uint8_t *buffer, ky_uint_t length) {
    (void)buffer;
    (void)length;
    return false;
}

void shared_module_os_sync(void) {
    for (ky_vfs_mount_t *vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The cast below is valid only for FAT mounts, so mounts of other types are passed over.
        if (ky_obj_is_type(vfs->obj, &ky_type_vfs_fat)) {
            disk_ioctl(ky_obj_to_ptr<fs_user_mount_t>(vfs->obj), CTRL_SYNC, nullptr);
        }
    }
}
