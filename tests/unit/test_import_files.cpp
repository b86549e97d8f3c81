// Importing module files from the drive: the search of sys.path, packages,
// the choice of .py over .kyv, built-in modules a file may or may not
// replace, sys.modules across failures and circular imports. The files lie
// on a FAT volume in host memory, read through the firmware's own file
// system, with sys.path as the board sets it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "tests/support/ram_drive.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

struct drive_file_t {
    const char *path;
    const char *text;
};

const drive_file_t drive_files[] = {
    {"/lib/collections.py", "where = 'file'\n"},
    {"/lib/gc.py", "where = 'file'\n"},
    {"/lib/os.py", "where = 'file'\n"},
    {"/mod.py", "where = 'py'\n"},
    {"/mod.kyv", "not a precompiled file"},
    {"/pkg/__init__.py", "init_ran = True\n"},
    {"/pkg/helper.py", "y = 5\n"},
    {"/pkg/sub.py", "from . import helper\nx = helper.y + 1\n"},
    {"/emptypkg/inner.py", "z = 3\n"},
    {"/both.py", "where = 'file'\n"},
    {"/both/x.py", "where = 'dir'\n"},
    {"/holder.py", "runs = []\n"},
    {"/bad.py", "import holder\nholder.runs.append(1)\nraise ValueError('boom')\n"},
    {"/broken.py", "def (\n"},
    {"/circ_a.py", "import circ_b\na_val = 1\n"},
    {"/circ_b.py", "import circ_a\nb_saw = hasattr(circ_a, 'a_val')\n"},
    {"/only.kyv", "not a precompiled file"},
    {"/once.py", "import holder\nholder.runs.append(__name__)\n"},
    {"/plainrel.py", "from . import mod\n"},
    {"/lazy.py", "def __getattr__(name):\n    return name.upper()\n"},
    // Paths longer than the importer's first path buffer.
    {"/lib/a_package_folder_with_a_rather_long_name/and_a_subpackage_named_at_length/"
     "leaf_module_with_a_long_name_too.py",
     "from . import sibling\nfrom .. import top_level_helper\n"},
    {"/lib/a_package_folder_with_a_rather_long_name/and_a_subpackage_named_at_length/sibling.py", "v = 7\n"},
    {"/lib/a_package_folder_with_a_rather_long_name/top_level_helper.py", "w = 8\n"},
};

// Precompiled modules, compiled by kyv-cross's saver at the start of each
// test: the file, the source name recorded in it, and the source.
struct drive_kyv_t {
    const char *path;
    const char *source_name;
    const char *source;
};

const drive_kyv_t drive_kyv_files[] = {
    {"/lib/kmod.kyv", "kmod.py", "name = __name__\n\ndef boom():\n    raise KeyError('k')\n"},
    {"/kpkg/__init__.kyv", "kpkg/__init__.py", "from . import ksub\nfrom .ksub import val\n"},
    {"/kpkg/ksub.kyv", "kpkg/ksub.py", "val = 41 + 1\n"},
    {"/kbad.kyv", "kbad.py", "import holder\nholder.runs.append(2)\nraise OSError('half')\n"},
    {"/kself.kyv", "kself.py", "import kself2\nx = 1\n"},
    {"/kself2.kyv", "kself2.py", "import kself\ny = hasattr(kself, 'x')\n"},
    {"/kstar.kyv", "kstar.py", "a = 1\n_b = 2\ndef g():\n    yield a\n"},
    {"/nested/deep/leaf.kyv", "leaf.py", "from .. import deep\nhere = __name__\n"},
};

void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

class ImportFiles : public interp::Instance {
  protected:
    ky_obj_t globals = KY_OBJ_NULL;

    void SetUp() override {
        interp::Instance::SetUp();
        ASSERT_TRUE(ram_drive_mount(256));
        ky_obj_t entries[3] = {ky_obj_new_qstr(KY_QSTR_), ky_obj_new_str("/", 1), ky_obj_new_str("/lib", 4)};
        KY_STATE_VM(sys_mutable_path) = ky_obj_new_list(3, entries);
        globals = ky_obj_new_dict(2);
        for (const drive_file_t &f : drive_files) {
            ASSERT_TRUE(ram_drive_write(f.path, f.text, strlen(f.text))) << f.path;
        }
        for (const drive_kyv_t &k : drive_kyv_files) {
            std::string data;
            interp::raised_t r = interp::run([&] {
                vstr_t out;
                vstr_init(&out, 64);
                kyv_compile_source(k.source, strlen(k.source), qstr_from_str(k.source_name), &out);
                data.assign(out.buf, out.len);
                vstr_clear(&out);
            });
            ASSERT_EQ(r.type, "") << k.path << ": " << r.message;
            ASSERT_TRUE(ram_drive_write(k.path, data.data(), data.size())) << k.path;
        }
    }

    // What running src raised, with its traceback.
    interp::raised_t run_raw(const std::string &src) {
        return interp::run([&] {
            ky_obj_t code = ky_obj_new_str(src.data(), src.size());
            ky_call_function_2(ky_obj_from_ptr(&ky_builtin_exec_obj), code, globals);
        });
    }

    // Runs src with exec() in a fresh namespace kept across calls; returns
    // "Type: message" for what it raised, or "".
    std::string run(const std::string &src) {
        interp::raised_t r = interp::run([&] {
            ky_obj_t code = ky_obj_new_str(src.data(), src.size());
            ky_call_function_2(ky_obj_from_ptr(&ky_builtin_exec_obj), code, globals);
        });
        return r.type.empty() ? "" : r.type + ": " + r.message;
    }

    // str(eval(expr)), or what evaluating it raised.
    std::string eval(const std::string &expr) {
        std::string out;
        interp::raised_t r = interp::run([&] {
            ky_obj_t code = ky_obj_new_str(expr.data(), expr.size());
            ky_print_t print = {&out, append_to_string};
            ky_obj_print_helper(&print, ky_call_function_2(ky_obj_from_ptr(&ky_builtin_eval_obj), code, globals),
                                PRINT_STR);
        });
        return r.type.empty() ? out : r.type + ": " + r.message;
    }

    bool loaded(const char *name) {
        return ky_map_lookup(&KY_STATE_VM(ky_loaded_modules_dict).map, ky_obj_new_qstr(qstr_from_str(name)),
                             KY_MAP_LOOKUP) != nullptr;
    }
};

TEST_F(ImportFiles, ModuleFilesAndTheBuiltinTables) {
    ASSERT_EQ(run("import mod, collections, gc"), "");
    struct {
        const char *expr;
        const char *want;
    } cases[] = {
        // .py is chosen over .kyv beside it.
        {"mod.where", "py"},
        {"mod", "<module 'mod' from 'mod.py'>"},
        // A file replaces an extensible built-in module, never another one.
        {"collections.where", "file"},
        {"collections.__file__", "/lib/collections.py"},
        {"gc", "<module 'gc'>"},
        // A file beats a directory without __init__ of the same name.
        {"__import__('both').where", "file"},
        {"__import__('mod') is mod", "True"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.expr), c.want) << c.expr;
    }
    EXPECT_TRUE(loaded("mod"));
    EXPECT_FALSE(loaded("gc"));
    ASSERT_EQ(run("import os"), "");
    EXPECT_EQ(eval("hasattr(os, 'where')"), "False");

    // An empty sys.path ignores what was loaded: the built-in module again.
    ASSERT_EQ(run("import sys\nsaved = sys.path\nsys.path = []\nimport collections as c2\nsys.path = saved"), "");
    EXPECT_EQ(eval("c2.__name__ + ' ' + str(hasattr(c2, 'where'))"), "collections False");
}

TEST_F(ImportFiles, Packages) {
    ASSERT_EQ(run("import pkg.sub"), "");
    EXPECT_EQ(eval("pkg"), "<module 'pkg' from 'pkg/__init__.py'>");
    EXPECT_EQ(eval("pkg.__path__"), "pkg");
    EXPECT_EQ(eval("pkg.init_ran"), "True");
    // The submodule is bound in its package; its relative import worked.
    EXPECT_EQ(eval("pkg.sub.x"), "6");
    EXPECT_EQ(eval("pkg.sub"), "<module 'pkg.sub' from 'pkg/sub.py'>");
    EXPECT_TRUE(loaded("pkg.helper"));

    // A directory without __init__ is an empty package.
    ASSERT_EQ(run("import emptypkg"), "");
    EXPECT_EQ(eval("emptypkg"), "<module 'emptypkg'>");
    EXPECT_EQ(eval("emptypkg.__path__"), "emptypkg");
    ASSERT_EQ(run("from emptypkg import inner"), "");
    EXPECT_EQ(eval("inner.z"), "3");

    EXPECT_EQ(run("import pkg.nothing"), "ImportError: no module named 'pkg.nothing'");
    EXPECT_EQ(run("import mod.nothing"), "ImportError: no module named 'mod.nothing'");
}

TEST_F(ImportFiles, FailedImportsLeaveNoModuleBehind) {
    struct {
        const char *src;
        const char *raised;
        const char *name;
    } cases[] = {
        {"import bad", "ValueError: boom", "bad"},
        {"import broken", "SyntaxError: invalid syntax", "broken"},
        {"import only", "ValueError: incompatible .kyv file", "only"},
        {"import nowhere", "ImportError: no module named 'nowhere'", "nowhere"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.raised) << c.src;
        EXPECT_FALSE(loaded(c.name)) << c.src;
    }
    // Importing it again runs it again.
    EXPECT_EQ(run("import bad"), "ValueError: boom");
    EXPECT_EQ(eval("__import__('holder').runs"), "[1, 1]");
}

TEST_F(ImportFiles, AModuleRunsOnceUntilTakenOutOfSysModules) {
    ASSERT_EQ(run("import once\nimport once\nfrom once import *\nfirst = once"), "");
    EXPECT_EQ(eval("__import__('holder').runs"), "['once']");
    ASSERT_EQ(run("import sys\ndel sys.modules['once']\nimport once"), "");
    EXPECT_EQ(eval("__import__('holder').runs"), "['once', 'once']");
    EXPECT_EQ(eval("once is first"), "False");

    EXPECT_EQ(run("from mod import nothing"), "ImportError: can't import name nothing");
    EXPECT_EQ(run("import plainrel"), "ImportError: can't perform relative import");
    EXPECT_FALSE(loaded("plainrel"));

    // A module's own __getattr__ answers for what it does not define.
    ASSERT_EQ(run("import lazy"), "");
    EXPECT_EQ(eval("lazy.thing"), "THING");
    EXPECT_EQ(eval("type(lazy.__getattr__).__name__"), "function");

    ASSERT_EQ(run("from a_package_folder_with_a_rather_long_name.and_a_subpackage_named_at_length import "
                  "leaf_module_with_a_long_name_too as leaf"),
              "");
    EXPECT_EQ(eval("leaf.sibling.v + leaf.top_level_helper.w"), "15");
    EXPECT_EQ(eval("len(leaf.__file__)"), "114");

    // The empty entry of sys.path is the current directory.
    ASSERT_EQ(run("import os\nos.chdir('/pkg')\nimport helper\nos.chdir('/')"), "");
    EXPECT_EQ(eval("helper.__file__ + ' ' + helper.__name__"), "helper.py helper");
}

TEST_F(ImportFiles, CircularImportsSeeThePartModule) {
    ASSERT_EQ(run("import circ_a"), "");
    EXPECT_EQ(eval("circ_a.a_val"), "1");
    EXPECT_EQ(eval("circ_a.circ_b.b_saw"), "False");
}

TEST_F(ImportFiles, PrecompiledModules) {
    ASSERT_EQ(run("import kmod, kstar"), "");
    struct {
        const char *expr;
        const char *want;
    } cases[] = {
        {"kmod", "<module 'kmod' from '/lib/kmod.kyv'>"},
        {"kmod.name", "kmod"},
        {"kmod.__file__", "/lib/kmod.kyv"},
        {"list(kstar.g())", "[1]"},
        {"__import__('kmod') is kmod", "True"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(c.expr), c.want) << c.expr;
    }

    // Tracebacks name the source file and line recorded in the file.
    interp::raised_t r = run_raw("kmod.boom()");
    ASSERT_EQ(r.type, "KeyError");
    size_t n;
    size_t *values;
    ky_obj_exception_get_traceback(r.exc, &n, &values);
    ASSERT_EQ(n, 6u);
    EXPECT_STREQ(qstr_str(values[0]), "kmod.py");
    EXPECT_EQ(values[1], 4u);
    EXPECT_STREQ(qstr_str(values[2]), "boom");

    // Star import of a precompiled module: the public names only.
    ASSERT_EQ(run("from kstar import *"), "");
    EXPECT_EQ(eval("a"), "1");
    EXPECT_EQ(eval("'_b' in globals()"), "False");
}

TEST_F(ImportFiles, PrecompiledPackagesAndFailures) {
    // A package whose __init__ and submodule are both precompiled, with
    // relative imports inside.
    ASSERT_EQ(run("import kpkg"), "");
    EXPECT_EQ(eval("kpkg.val"), "42");
    EXPECT_EQ(eval("kpkg.ksub.__file__"), "kpkg/ksub.kyv");
    EXPECT_EQ(eval("kpkg.__path__"), "kpkg");
    // Two levels up from a module in a directory without __init__.
    ASSERT_EQ(run("import nested.deep.leaf as leaf"), "");
    EXPECT_EQ(eval("leaf.here"), "nested.deep.leaf");

    // A module that imports itself through another sees itself half done.
    ASSERT_EQ(run("import kself"), "");
    EXPECT_EQ(eval("kself.kself2.y"), "False");

    // Raising halfway leaves nothing behind; the next import runs it again.
    EXPECT_EQ(run("import kbad"), "OSError: half");
    EXPECT_FALSE(loaded("kbad"));
    EXPECT_EQ(run("import kbad"), "OSError: half");
    EXPECT_EQ(eval("__import__('holder').runs"), "[2, 2]");
}

TEST_F(ImportFiles, SysPathChangesTakeEffect) {
    ASSERT_EQ(run("import sys\nsys.path = ['']"), "");
    EXPECT_EQ(run("import kmod"), "ImportError: no module named 'kmod'");
    ASSERT_EQ(run("sys.path.append('/lib')\nimport kmod"), "");
    EXPECT_EQ(eval("kmod.__file__"), "/lib/kmod.kyv");
}

}  // namespace
