// Importing module files: the search of sys.path, packages, the choice of
// .py over .kyv, built-in modules a file may or may not replace, sys.modules
// across failures and circular imports.
//
// Until the firmware has a file system the importer's file hooks are weak
// stand-ins; this file supplies a small in-memory tree in their place (weak
// too, and linked ahead of the firmware's). Once a real file system is part
// of the build its definitions win and these tests skip themselves.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "extmod/reader_file.h"
#include "interp_fixture.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "tools/kyv-cross/kyv_save.h"

namespace {

struct fake_file_t {
    const char *path;
    const char *text;
};

const fake_file_t fake_files[] = {
    {"lib/collections.py", "where = 'file'\n"},
    {"lib/gc.py", "where = 'file'\n"},
    {"mod.py", "where = 'py'\n"},
    {"mod.kyv", "not a precompiled file"},
    {"pkg/__init__.py", "init_ran = True\n"},
    {"pkg/helper.py", "y = 5\n"},
    {"pkg/sub.py", "from . import helper\nx = helper.y + 1\n"},
    {"emptypkg/inner.py", "z = 3\n"},
    {"both.py", "where = 'file'\n"},
    {"both/x.py", "where = 'dir'\n"},
    {"holder.py", "runs = []\n"},
    {"bad.py", "import holder\nholder.runs.append(1)\nraise ValueError('boom')\n"},
    {"broken.py", "def (\n"},
    {"circ_a.py", "import circ_b\na_val = 1\n"},
    {"circ_b.py", "import circ_a\nb_saw = hasattr(circ_a, 'a_val')\n"},
    {"only.kyv", "not a precompiled file"},
};

// Precompiled modules, compiled by kyv-cross's saver at the start of each
// test: the file, the source name recorded in it, and the source.
struct fake_kyv_t {
    const char *path;
    const char *source_name;
    const char *source;
};

const fake_kyv_t fake_kyv_files[] = {
    {"lib/kmod.kyv", "kmod.py", "name = __name__\n\ndef boom():\n    raise KeyError('k')\n"},
    {"kpkg/__init__.kyv", "kpkg/__init__.py", "from . import ksub\nfrom .ksub import val\n"},
    {"kpkg/ksub.kyv", "kpkg/ksub.py", "val = 41 + 1\n"},
    {"kbad.kyv", "kbad.py", "import holder\nholder.runs.append(2)\nraise OSError('half')\n"},
    {"kself.kyv", "kself.py", "import kself2\nx = 1\n"},
    {"kself2.kyv", "kself2.py", "import kself\ny = hasattr(kself, 'x')\n"},
    {"kstar.kyv", "kstar.py", "a = 1\n_b = 2\ndef g():\n    yield a\n"},
    {"nested/deep/leaf.kyv", "leaf.py", "from .. import deep\nhere = __name__\n"},
};

constexpr size_t n_text_files = sizeof(fake_files) / sizeof(fake_files[0]);
constexpr size_t n_kyv_files = sizeof(fake_kyv_files) / sizeof(fake_kyv_files[0]);
std::string kyv_data[n_kyv_files];
size_t open_pos[n_text_files + n_kyv_files];

const char *file_path(size_t i) {
    return i < n_text_files ? fake_files[i].path : fake_kyv_files[i - n_text_files].path;
}

std::string file_content(size_t i) {
    return i < n_text_files ? std::string(fake_files[i].text) : kyv_data[i - n_text_files];
}

bool find_file(const char *path, size_t *index) {
    for (size_t i = 0; i < n_text_files + n_kyv_files; i++) {
        if (strcmp(file_path(i), path) == 0) {
            *index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

__attribute__((weak)) ky_import_stat_t ky_vfs_import_stat(const char *path) {
    size_t index;
    if (find_file(path, &index)) {
        return KY_IMPORT_STAT_FILE;
    }
    size_t len = strlen(path);
    for (size_t i = 0; i < n_text_files + n_kyv_files; i++) {
        if (strncmp(file_path(i), path, len) == 0 && file_path(i)[len] == '/') {
            return KY_IMPORT_STAT_DIR;
        }
    }
    return KY_IMPORT_STAT_NO_EXIST;
}

__attribute__((weak)) ky_obj_t ky_reader_file_open(const char *path) {
    size_t index;
    if (!find_file(path, &index)) {
        ky_raise_OSError(2);
    }
    open_pos[index] = 0;
    return ky_obj_new_small_int((ky_int_t)index);
}

__attribute__((weak)) ky_uint_t ky_reader_file_read(ky_obj_t file, void *buf, ky_uint_t size, int *errcode) {
    (void)errcode;
    size_t index = (size_t)ky_obj_small_int_value(file);
    std::string text = file_content(index);
    size_t left = text.size() - open_pos[index];
    size_t n = size < left ? size : left;
    memcpy(buf, text.data() + open_pos[index], n);
    open_pos[index] += n;
    return n;
}

__attribute__((weak)) ky_uint_t ky_reader_file_ioctl(ky_obj_t file, ky_uint_t request, ky_uint_t arg, int *errcode) {
    (void)file;
    (void)request;
    (void)arg;
    *errcode = 22;
    return KY_READER_FILE_ERROR;
}

__attribute__((weak)) void ky_reader_file_close(ky_obj_t file) {
    (void)file;
}

namespace {

void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

class ImportFiles : public interp::Instance {
  protected:
    ky_obj_t globals = KY_OBJ_NULL;

    void SetUp() override {
        interp::Instance::SetUp();
        if (ky_vfs_import_stat("pkg/__init__.py") != KY_IMPORT_STAT_FILE) {
            GTEST_SKIP() << "a real file system is part of the build";
        }
        ky_obj_t entries[2] = {ky_obj_new_qstr(KY_QSTR_), ky_obj_new_qstr(qstr_from_str("lib"))};
        KY_STATE_VM(sys_mutable_path) = ky_obj_new_list(2, entries);
        globals = ky_obj_new_dict(2);
        for (size_t i = 0; i < n_kyv_files; i++) {
            const fake_kyv_t &k = fake_kyv_files[i];
            interp::raised_t r = interp::run([&] {
                vstr_t out;
                vstr_init(&out, 64);
                kyv_compile_source(k.source, strlen(k.source), qstr_from_str(k.source_name), &out);
                kyv_data[i].assign(out.buf, out.len);
            });
            ASSERT_EQ(r.type, "") << k.path << ": " << r.message;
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
        {"collections.__file__", "lib/collections.py"},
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
        {"kmod", "<module 'kmod' from 'lib/kmod.kyv'>"},
        {"kmod.name", "kmod"},
        {"kmod.__file__", "lib/kmod.kyv"},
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
    ASSERT_EQ(run("sys.path.append('lib')\nimport kmod"), "");
    EXPECT_EQ(eval("kmod.__file__"), "lib/kmod.kyv");
}

}  // namespace
