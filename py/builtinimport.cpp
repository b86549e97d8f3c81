// The import machinery: __import__, relative names, the search through the
// built-in modules and the directories of sys.path, packages, the loading of
// source and precompiled module files, and sys.modules.
#include <string.h>

#include "py/bc.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/kystate.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

// Without a file system no path exists.
__attribute__((weak)) ky_import_stat_t ky_vfs_import_stat(const char *path) {
    (void)path;
    return KY_IMPORT_STAT_NO_EXIST;
}

[[noreturn]] static void raise_no_module(qstr name) {
    ky_raise_msg_varg(&ky_type_ImportError, KY_ERROR_TEXT("no module named '%q'"), name);
}

// ---- Path buffer ----
//
// Module paths are built in a buffer on the stack that moves to the heap when
// a path outgrows it. The text is always NUL-terminated.

struct path_buf_t {
    char *buf;
    size_t len;
    size_t alloc;
    char initial[96];
};

static void path_init(path_buf_t *p) {
    p->buf = p->initial;
    p->len = 0;
    p->alloc = sizeof(p->initial);
    p->buf[0] = '\0';
}

static void path_add(path_buf_t *p, const char *s, size_t n) {
    if (n >= p->alloc - p->len) {
        size_t needed;
        if (__builtin_add_overflow(p->len, n + 1, &needed)) {
            m_malloc_fail(SIZE_MAX);
        }
        size_t new_alloc = needed > 2 * p->alloc ? needed : 2 * p->alloc;
        char *grown = m_new(char, new_alloc);
        memcpy(grown, p->buf, p->len);
        if (p->buf != p->initial) {
            m_del(char, p->buf, p->alloc);
        }
        p->buf = grown;
        p->alloc = new_alloc;
    }
    memcpy(p->buf + p->len, s, n);
    p->len += n;
    p->buf[p->len] = '\0';
}

static void path_add_str(path_buf_t *p, const char *s) {
    path_add(p, s, strlen(s));
}

static void path_truncate(path_buf_t *p, size_t len) {
    p->len = len;
    p->buf[len] = '\0';
}

static void path_free(path_buf_t *p) {
    if (p->buf != p->initial) {
        m_del(char, p->buf, p->alloc);
    }
    path_init(p);
}

// ---- Finding a module ----

enum found_t : uint8_t {
    FOUND_NOTHING,
    FOUND_FILE,       // path holds the module file
    FOUND_PACKAGE,    // path holds the package's __init__ file
    FOUND_EMPTY_PACKAGE,  // a directory without an __init__ file
};

static ky_import_stat_t stat_path(const path_buf_t *p) {
    return ky_vfs_import_stat(p->buf);
}

// Appends ".py", or else ".kyv", to the path when such a file exists.
static bool stat_file_py_or_kyv(path_buf_t *p) {
    size_t base = p->len;
    path_add_str(p, ".py");
    if (stat_path(p) == KY_IMPORT_STAT_FILE) {
        return true;
    }
    path_truncate(p, base);
    path_add_str(p, ".kyv");
    if (stat_path(p) == KY_IMPORT_STAT_FILE) {
        return true;
    }
    path_truncate(p, base);
    return false;
}

// What the path (without extension) names as a module. The directory of a
// package is the path as it was given, its first dir_len bytes.
static found_t stat_module(path_buf_t *p) {
    size_t base = p->len;
    if (stat_path(p) == KY_IMPORT_STAT_DIR) {
        path_add_str(p, "/__init__");
        if (stat_file_py_or_kyv(p)) {
            return FOUND_PACKAGE;
        }
        path_truncate(p, base);
        if (stat_file_py_or_kyv(p)) {
            return FOUND_FILE;
        }
        return FOUND_EMPTY_PACKAGE;
    }
    return stat_file_py_or_kyv(p) ? FOUND_FILE : FOUND_NOTHING;
}

// ---- Loading a module file ----

struct namespaces_saved_t {
    nlr_jump_callback_node_t node;
    ky_obj_dict_t *globals;
    ky_obj_dict_t *locals;
};

static void namespaces_restore(nlr_jump_callback_node_t *node) {
    namespaces_saved_t *saved = reinterpret_cast<namespaces_saved_t *>(node);
    ky_globals_set(saved->globals);
    ky_locals_set(saved->locals);
}

static void set_module_attr(ky_obj_module_t *module, qstr name, ky_obj_t value) {
    ky_map_lookup(&module->globals->map, ky_obj_new_qstr(name), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

static bool path_ends_with(const path_buf_t *p, const char *suffix) {
    size_t n = strlen(suffix);
    return p->len >= n && memcmp(p->buf + p->len - n, suffix, n) == 0;
}

// Runs the module file at the path in the module's namespace. The module was
// made by ky_obj_new_module, so its object is a whole module context.
static void do_load(ky_obj_module_t *module, const path_buf_t *p) {
    qstr file = qstr_from_strn(p->buf, p->len);
    ky_obj_dict_t *globals = module->globals;
    if (!path_ends_with(p, ".kyv")) {
        ky_lexer_t *lex = ky_lexer_new_from_file(file);
        set_module_attr(module, KY_QSTR___file__, ky_obj_new_qstr(file));
        ky_parse_compile_execute(lex, KY_PARSE_FILE_INPUT, globals, globals);
        return;
    }

    ky_module_context_t *context = reinterpret_cast<ky_module_context_t *>(module);
    ky_compiled_module_t compiled = {context, nullptr};
    ky_raw_code_load_file(file, &compiled);
    set_module_attr(module, KY_QSTR___file__, ky_obj_new_qstr(file));
    ky_obj_t fun = ky_make_function_from_proto_fun(compiled.rc, context, nullptr);

    namespaces_saved_t saved;
    saved.globals = ky_globals_get();
    saved.locals = ky_locals_get();
    ky_globals_set(globals);
    ky_locals_set(globals);
    nlr_push_jump_callback(&saved.node, namespaces_restore);
    ky_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

// Takes a module whose loading failed back out of sys.modules.
struct module_registered_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

static void module_unregister(nlr_jump_callback_node_t *node) {
    module_registered_t *reg = reinterpret_cast<module_registered_t *>(node);
    ky_map_lookup(&KY_STATE_VM(ky_loaded_modules_dict).map, ky_obj_new_qstr(reg->name),
                  KY_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Makes the module full_name from what stat_module found at the path (of
// which the first dir_len bytes are the directory of a package) and, with an
// outer package, binds it there as component.
static ky_obj_t load_module(qstr full_name, found_t found, const path_buf_t *p, size_t dir_len, ky_obj_t outer,
                            qstr component) {
    // Asking the file system may have run code that registered the name
    // meanwhile; that entry stands (and may be no module made here, so it
    // is not loaded into).
    ky_map_elem_t *existing = ky_map_lookup(&KY_STATE_VM(ky_loaded_modules_dict).map, ky_obj_new_qstr(full_name),
                                            KY_MAP_LOOKUP);
    if (existing != nullptr) {
        return existing->value;
    }
    ky_obj_t module_obj = ky_obj_new_module(full_name);
    ky_obj_module_t *module = ky_obj_to_ptr<ky_obj_module_t>(module_obj);

    // The module is in sys.modules while it runs, so that circular imports
    // find it; if it fails it is taken out again.
    module_registered_t reg;
    reg.name = full_name;
    nlr_push_jump_callback(&reg.node, module_unregister);
    if (found != FOUND_FILE) {
        set_module_attr(module, KY_QSTR___path__, ky_obj_new_str(p->buf, dir_len));
    }
    if (found != FOUND_EMPTY_PACKAGE) {
        do_load(module, p);
    }
    nlr_pop_jump_callback(false);

    // Compiling and running a module leaves much garbage behind.
    gc_collect();

    if (outer != KY_OBJ_NULL) {
        ky_store_attr(outer, component, module_obj);
    }
    return module_obj;
}

// ---- Importing a dotted name ----

// sys.path as a list or tuple (any other iterable is copied into a list).
static ky_obj_t sys_path_sequence(void) {
    ky_obj_t path = KY_STATE_VM(sys_mutable_path);
    if (ky_obj_is_type(path, &ky_type_list) || ky_obj_is_type(path, &ky_type_tuple)) {
        return path;
    }
    return ky_call_function_1(ky_obj_from_ptr(&ky_type_list), path);
}

static size_t sequence_len(ky_obj_t seq) {
    size_t n;
    ky_obj_t *items;
    ky_obj_get_array(seq, &n, &items);
    return n;
}

// The module that the prefix full_name of the name being imported refers to;
// component is its last part and outer the module of the part before it
// (null for the first).
static ky_obj_t import_component(qstr full_name, qstr component, ky_obj_t outer, ky_obj_t sys_path) {
    // With an empty sys.path the loaded modules are ignored: only the
    // built-in modules can be imported then.
    if (sequence_len(sys_path) > 0) {
        ky_map_elem_t *elem = ky_map_lookup(&KY_STATE_VM(ky_loaded_modules_dict).map, ky_obj_new_qstr(full_name),
                                            KY_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    if (qstr_len(component) == 0) {
        raise_no_module(full_name);
    }

    path_buf_t path;
    path_init(&path);
    size_t component_len;
    const char *component_str = reinterpret_cast<const char *>(qstr_data(component, &component_len));

    if (outer == KY_OBJ_NULL) {
        ky_obj_t module = ky_module_get_builtin(component, false);
        if (module != KY_OBJ_NULL) {
            return module;
        }
        // The list is fetched again for each entry: asking the file system
        // may run code that changes it.
        for (size_t i = 0;; i++) {
            size_t n;
            ky_obj_t *entries;
            ky_obj_get_array(sys_path, &n, &entries);
            if (i >= n) {
                break;
            }
            if (!ky_obj_is_str(entries[i])) {
                continue;
            }
            size_t entry_len;
            const char *entry = ky_obj_str_get_data(entries[i], &entry_len);
            path_truncate(&path, 0);
            if (entry_len > 0) {
                path_add(&path, entry, entry_len);
                path_add_str(&path, "/");
            }
            path_add(&path, component_str, component_len);
            size_t dir_len = path.len;
            found_t found = stat_module(&path);
            if (found != FOUND_NOTHING) {
                module = load_module(full_name, found, &path, dir_len, KY_OBJ_NULL, component);
                path_free(&path);
                return module;
            }
        }
        path_free(&path);
        module = ky_module_get_builtin(component, true);
        if (module != KY_OBJ_NULL) {
            return module;
        }
        raise_no_module(full_name);
    }

    // A later part: a submodule of a built-in module is one of its
    // attributes; otherwise the outer module must be a package.
    ky_obj_t dest[2];
    if (ky_obj_is_type(outer, &ky_type_module) &&
        ky_obj_module_is_builtin(ky_obj_to_ptr<const ky_obj_module_t>(outer))) {
        ky_load_method_maybe(outer, component, dest);
        if (dest[0] != KY_OBJ_NULL && dest[1] == KY_OBJ_NULL && ky_obj_is_type(dest[0], &ky_type_module)) {
            return dest[0];
        }
    }
    ky_load_method_maybe(outer, KY_QSTR___path__, dest);
    if (dest[0] == KY_OBJ_NULL || dest[1] != KY_OBJ_NULL || !ky_obj_is_str(dest[0])) {
        raise_no_module(full_name);
    }
    size_t dir_len;
    const char *dir = ky_obj_str_get_data(dest[0], &dir_len);
    path_add(&path, dir, dir_len);
    path_add_str(&path, "/");
    path_add(&path, component_str, component_len);
    dir_len = path.len;
    found_t found = stat_module(&path);
    if (found == FOUND_NOTHING) {
        path_free(&path);
        raise_no_module(full_name);
    }
    ky_obj_t module = load_module(full_name, found, &path, dir_len, outer, component);
    path_free(&path);
    return module;
}

// Imports every prefix of the dotted name in turn; returns the first (top)
// and the last module.
static void import_dotted(const char *name, size_t len, ky_obj_t *top, ky_obj_t *last) {
    ky_obj_t sys_path = sys_path_sequence();
    ky_obj_t outer = KY_OBJ_NULL;
    *top = KY_OBJ_NULL;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < len && name[end] != '.') {
            end++;
        }
        qstr full_name = qstr_from_strn(name, end);
        qstr component = qstr_from_strn(name + start, end - start);
        ky_obj_t module = import_component(full_name, component, outer, sys_path);
        if (*top == KY_OBJ_NULL) {
            *top = module;
        }
        outer = module;
        if (end >= len) {
            break;
        }
        start = end + 1;
    }
    *last = outer;
}

// ---- __import__ ----

ky_obj_t ky_builtin___import___default(size_t n_args, const ky_obj_t *args) {
    if (!ky_obj_is_str(args[0])) {
        ky_raise_TypeError(nullptr);
    }
    ky_obj_t fromlist = n_args > 3 ? args[3] : ky_const_none;
    ky_int_t level = n_args > 4 ? ky_obj_get_int(args[4]) : 0;
    if (level < 0) {
        ky_raise_ValueError(nullptr);
    }

    size_t name_len;
    const char *name = ky_obj_str_get_data(args[0], &name_len);
    ky_obj_t top;
    ky_obj_t last;
    if (level == 0) {
        if (name_len == 0) {
            ky_raise_ValueError(nullptr);
        }
        import_dotted(name, name_len, &top, &last);
        return fromlist == ky_const_none ? top : last;
    }

    // A relative name: counted from the name of the importing module.
    ky_obj_t globals_obj = n_args > 1 && args[1] != ky_const_none ? args[1] : ky_obj_from_ptr(ky_globals_get());
    if (!ky_obj_is_type(globals_obj, &ky_type_dict)) {
        ky_raise_TypeError(nullptr);
    }
    ky_map_t *globals = &ky_obj_to_ptr<ky_obj_dict_t>(globals_obj)->map;
    ky_map_elem_t *this_name = ky_map_lookup(globals, ky_obj_new_qstr(KY_QSTR___name__), KY_MAP_LOOKUP);
    if (this_name == nullptr || !ky_obj_is_str(this_name->value)) {
        ky_raise_msg(&ky_type_ImportError, KY_ERROR_TEXT("can't perform relative import"));
    }
    // In a package's __init__ the package itself is the first level.
    if (ky_map_lookup(globals, ky_obj_new_qstr(KY_QSTR___path__), KY_MAP_LOOKUP) != nullptr) {
        level--;
    }
    size_t base_len;
    const char *base = ky_obj_str_get_data(this_name->value, &base_len);
    for (ky_int_t i = 0; i < level; i++) {
        while (base_len > 0 && base[base_len - 1] != '.') {
            base_len--;
        }
        if (base_len == 0) {
            ky_raise_msg(&ky_type_ImportError, KY_ERROR_TEXT("can't perform relative import"));
        }
        base_len--;  // the dot
    }
    if (base_len == 0) {
        ky_raise_msg(&ky_type_ImportError, KY_ERROR_TEXT("can't perform relative import"));
    }

    vstr_t full;
    vstr_init(&full, base_len + 1 + name_len);
    vstr_add_strn(&full, base, base_len);
    if (name_len > 0) {
        vstr_add_byte(&full, '.');
        vstr_add_strn(&full, name, name_len);
    }
    import_dotted(full.buf, full.len, &top, &last);
    vstr_clear(&full);
    return fromlist == ky_const_none ? top : last;
}
KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ky_builtin___import___obj, 1, 5, ky_builtin___import___default);

// ---- The import instructions ----

ky_obj_t ky_import_name(qstr name, ky_obj_t fromlist, ky_obj_t level) {
    ky_obj_t args[5] = {
        ky_obj_new_qstr(name), ky_obj_from_ptr(ky_globals_get()), ky_const_none, fromlist, level,
    };
    // A program may replace __import__ through the builtins module.
    ky_obj_dict_t *override = KY_STATE_VM(ky_module_builtins_override_dict);
    if (override != nullptr) {
        ky_map_elem_t *elem = ky_map_lookup(&override->map, ky_obj_new_qstr(KY_QSTR___import__), KY_MAP_LOOKUP);
        if (elem != nullptr) {
            return ky_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return ky_builtin___import___default(5, args);
}

ky_obj_t ky_import_from(ky_obj_t module, qstr name) {
    ky_obj_t dest[2];
    ky_load_method_maybe(module, name, dest);
    if (dest[1] != KY_OBJ_NULL) {
        return ky_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KY_OBJ_NULL) {
        return dest[0];
    }

    // Not an attribute: a package's submodule is imported on demand.
    ky_load_method_maybe(module, KY_QSTR___path__, dest);
    if (dest[0] == KY_OBJ_NULL) {
        ky_raise_msg_varg(&ky_type_ImportError, KY_ERROR_TEXT("can't import name %q"), name);
    }
    ky_obj_t package_name = ky_load_attr(module, KY_QSTR___name__);
    if (!ky_obj_is_str(package_name)) {
        ky_raise_msg_varg(&ky_type_ImportError, KY_ERROR_TEXT("can't import name %q"), name);
    }
    size_t package_len;
    const char *package = ky_obj_str_get_data(package_name, &package_len);
    vstr_t full;
    vstr_init(&full, package_len + 1 + qstr_len(name));
    vstr_add_strn(&full, package, package_len);
    vstr_add_byte(&full, '.');
    vstr_add_str(&full, qstr_str(name));
    ky_obj_t args[5] = {
        ky_obj_new_str_via_qstr(full.buf, full.len), ky_const_none, ky_const_none, ky_const_true,
        ky_obj_new_small_int(0),
    };
    vstr_clear(&full);
    return ky_builtin___import___default(5, args);
}
