// Module objects made at run time and the import machinery over them: the
// registration in sys.modules, printing and attributes, the lookup of the
// built-in tables, and imports of dotted and relative names resolved through
// sys.modules (no file system is involved).
#include <gtest/gtest.h>

#include <string>

#include "runtime_test_util.h"
#include "py/bc.h"
#include "py/builtin.h"
#include "py/objmodule.h"

namespace {

// Print callback for ky_print_t: data is the std::string that repr_of puts in the first field, and
// the explicit len means str is never scanned for a terminator.
void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// The print helper sends its output through the callback into s, so the expectations can compare
// the whole text at once.
std::string repr_of(ky_obj_t o) {
    std::string s;
    ky_print_t print = {&s, append_to_string};
    ky_obj_print_helper(&print, o, PRINT_REPR);
    return s;
}

ky_map_t *loaded_modules() {
    return &KY_STATE_VM(ky_loaded_modules_dict).map;
}

// Gives the live map behind the module's globals, not a copy, so a change made through it is
// visible to the next attribute load.
ky_map_t *globals_of(ky_obj_t module) {
    return &ky_obj_to_ptr<ky_obj_module_t>(module)->globals->map;
}

// The add-if-not-found lookup returns a slot whether or not the name exists, so this both creates
// and overwrites. It writes to the map directly and does not go through ky_store_attr.
void set_global(ky_obj_t module, const char *name, ky_obj_t value) {
    ky_map_lookup(globals_of(module), rt::q(name), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// Every allocation collects first, so an object only the importer's own
// variables refer to would be lost at once.
class Import : public rt::StressedInstance {};

TEST_F(Import, NewModuleIsRegisteredOnceWithItsName) {
    ky_obj_t m = ky_obj_new_module(qstr_from_str("mymod"));
    ASSERT_TRUE(ky_obj_is_type(m, &ky_type_module));
    // A second request for the same name must give back the registered object, not a fresh module
    // with empty globals.
    EXPECT_EQ(ky_obj_new_module(qstr_from_str("mymod")), m);
    ky_map_elem_t *e = ky_map_lookup(loaded_modules(), rt::q("mymod"), KY_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, m);
    // The single entry is __name__, which the constructor fills in and the next check reads.
    EXPECT_EQ(globals_of(m)->used, 1u);
    EXPECT_EQ(ky_load_attr(m, KY_QSTR___name__), rt::q("mymod"));
    EXPECT_FALSE(ky_obj_module_is_builtin(ky_obj_to_ptr<ky_obj_module_t>(m)));

    // The object is a whole module context, its tables empty.
    ky_module_context_t *context = reinterpret_cast<ky_module_context_t *>(ky_obj_to_ptr<ky_obj_module_t>(m));
    // These reads go through the module pointer cast to its context, so they are valid only
    // because the module sits at the start of a full ky_module_context_t.
    EXPECT_EQ(context->constants.qstr_table, nullptr);
    EXPECT_EQ(context->constants.obj_table, nullptr);
}

TEST_F(Import, PrintingAndAttributes) {
    ky_obj_t m = ky_obj_new_module(qstr_from_str("shown"));
    EXPECT_EQ(repr_of(m), "<module 'shown'>");
    set_global(m, "__file__", rt::q("lib/shown.py"));
    EXPECT_EQ(repr_of(m), "<module 'shown' from 'lib/shown.py'>");

    ky_store_attr(m, qstr_from_str("value"), rt::i(7));
    EXPECT_EQ(ky_load_attr(m, qstr_from_str("value")), rt::i(7));
    // __dict__ must be the globals dict itself: the comparison is of object identity, not of
    // contents.
    EXPECT_EQ(ky_load_attr(m, KY_QSTR___dict__), ky_obj_from_ptr(ky_obj_to_ptr<ky_obj_module_t>(m)->globals));
    ky_delete_attr(m, qstr_from_str("value"));
    // With the value deleted, a load and a second delete both raise; interp::run catches the
    // exception and reports its type.
    interp::raised_t r = interp::run([&] { ky_load_attr(m, qstr_from_str("value")); });
    EXPECT_EQ(r.type, "AttributeError");
    r = interp::run([&] { ky_delete_attr(m, qstr_from_str("value")); });
    EXPECT_EQ(r.type, "AttributeError");
    // Built-in modules other than builtins and sys refuse stores.
    r = interp::run([&] { ky_store_attr(ky_obj_from_ptr(&ky_module_gc), qstr_from_str("x"), rt::i(1)); });
    EXPECT_EQ(r.type, "AttributeError");
}

TEST_F(Import, BuiltinTables) {
    // The flag can change the answer: gc is found only with false and io only with true, while
    // usys gives the sys module either way. A null module stands for a miss, which comes back as
    // KY_OBJ_NULL and not as an exception.
    struct {
        const char *name;
        bool extensible;
        const ky_obj_module_t *module;
    } cases[] = {
        {"sys", false, &ky_module_sys},   {"usys", false, &ky_module_sys}, {"usys", true, &ky_module_sys},
        {"gc", false, &ky_module_gc},     {"gc", true, nullptr},           {"io", false, nullptr},
        {"io", true, &ky_module_io},      {"builtins", false, &ky_module_builtins},
        {"traceback", false, &ky_module_traceback}, {"nonexistent", false, nullptr},
    };
    for (const auto &c : cases) {
        ky_obj_t got = ky_module_get_builtin(qstr_from_str(c.name), c.extensible);
        ky_obj_t want = c.module == nullptr ? KY_OBJ_NULL : ky_obj_from_ptr(c.module);
        EXPECT_EQ(got, want) << c.name << " extensible=" << c.extensible;
    }
    for (const ky_map_t *map : {&ky_builtin_module_map, &ky_builtin_extensible_module_map}) {
        // The loop runs to alloc and does not skip empty slots, so both tables must be completely
        // filled; a gap would fail the type assertion.
        for (size_t i = 0; i < map->alloc; i++) {
            ky_obj_t module = map->table[i].value;
            ASSERT_TRUE(ky_obj_is_type(module, &ky_type_module));
            // Each module's own __name__ must equal the key it is listed under.
            EXPECT_TRUE(ky_obj_equal(ky_load_attr(module, KY_QSTR___name__), map->table[i].key))
                << repr_of(map->table[i].key);
        }
    }
}

TEST_F(Import, DottedAndRelativeNamesFromLoadedModules) {
    ky_obj_t pkg = ky_obj_new_module(qstr_from_str("pkg"));
    // __path__ is what makes pkg a package, which the submodule lookups further down depend on.
    // pkg.sub gets none and stays a plain module.
    set_global(pkg, "__path__", rt::q("lib/pkg"));
    ky_obj_t sub = ky_obj_new_module(qstr_from_str("pkg.sub"));
    ky_obj_t none = ky_const_none;

    // Level 0 is an absolute import. With None as the from-list the result is the top package, as
    // for "import pkg.sub"; with a non-empty tuple, as on the next line, it is the last module
    // named.
    EXPECT_EQ(ky_import_name(qstr_from_str("pkg.sub"), none, rt::i(0)), pkg);
    EXPECT_EQ(ky_import_name(qstr_from_str("pkg.sub"), rt::tuple({rt::q("x")}), rt::i(0)), sub);
    // pkg has no attribute sub: from pkg import sub imports pkg.sub.
    EXPECT_EQ(ky_import_from(pkg, qstr_from_str("sub")), sub);

    // Relative names count from the current globals' __name__; inside a
    // package (__path__ in the globals) the package is the first level.
    ky_obj_dict_t *saved = ky_globals_get();
    // Level 1 drops the last part of pkg.mod, leaving pkg, so "sub" resolves to pkg.sub.
    ky_globals_set(ky_obj_to_ptr<ky_obj_dict_t>(rt::dict({{"__name__", rt::q("pkg.mod")}})));
    EXPECT_EQ(ky_import_name(qstr_from_str("sub"), rt::tuple({rt::q("x")}), rt::i(1)), sub);
    EXPECT_EQ(ky_import_name(KY_QSTR_, rt::tuple({rt::q("x")}), rt::i(1)), pkg);
    // Level 2 would drop both parts of pkg.mod, leaving no package to import from.
    interp::raised_t r = interp::run([&] { ky_import_name(KY_QSTR_, rt::tuple({rt::q("x")}), rt::i(2)); });
    EXPECT_EQ(r.type + ": " + r.message, "ImportError: can't perform relative import");
    // With __path__ present, level 1 keeps the whole name pkg, so "sub" again gives pkg.sub.
    // Without it, the only part would be dropped.
    ky_globals_set(ky_obj_to_ptr<ky_obj_dict_t>(rt::dict({{"__name__", rt::q("pkg")}, {"__path__", rt::q("p")}})));
    EXPECT_EQ(ky_import_name(qstr_from_str("sub"), rt::tuple({rt::q("x")}), rt::i(1)), sub);
    // The current globals are interpreter state, so they are put back before the remaining checks.
    // The checks above use EXPECT, so a mismatch there does not return early and skip this.
    ky_globals_set(saved);

    // A package's missing submodule, and a plain module's missing name.
    r = interp::run([&] { ky_import_from(pkg, qstr_from_str("absent")); });
    EXPECT_EQ(r.type + ": " + r.message, "ImportError: no module named 'pkg.absent'");
    // sub has no __path__, so no import of pkg.sub.absent is tried and the error names just the
    // missing attribute.
    r = interp::run([&] { ky_import_from(sub, qstr_from_str("absent")); });
    EXPECT_EQ(r.type + ": " + r.message, "ImportError: can't import name absent");
}

TEST_F(Import, StarImportCopiesPublicNames) {
    ky_obj_t m = ky_obj_new_module(qstr_from_str("stars"));
    set_global(m, "visible", rt::i(1));
    set_global(m, "_hidden", rt::i(2));
    ky_obj_dict_t *saved_globals = ky_globals_get();
    ky_obj_dict_t *saved_locals = ky_locals_get();
    // One dict serves as both globals and locals, as in code at module level, so the imported
    // names end up in ns whichever of the two the import writes to.
    ky_obj_t ns = rt::dict({});
    ky_globals_set(ky_obj_to_ptr<ky_obj_dict_t>(ns));
    ky_locals_set(ky_obj_to_ptr<ky_obj_dict_t>(ns));
    ky_import_all(m);
    ky_globals_set(saved_globals);
    ky_locals_set(saved_locals);
    ky_map_t *map = &ky_obj_to_ptr<ky_obj_dict_t>(ns)->map;
    EXPECT_NE(ky_map_lookup(map, rt::q("visible"), KY_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ky_map_lookup(map, rt::q("_hidden"), KY_MAP_LOOKUP), nullptr);
    // __name__ is in the globals of every module made by ky_obj_new_module; copying it would
    // rename the importing namespace.
    EXPECT_EQ(ky_map_lookup(map, rt::q("__name__"), KY_MAP_LOOKUP), nullptr);
}

}  // namespace
