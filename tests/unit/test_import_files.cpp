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

size_t open_pos[sizeof(fake_files) / sizeof(fake_files[0])];

const fake_file_t *find_file(const char *path, size_t *index) {
    for (size_t i = 0; i < sizeof(fake_files) / sizeof(fake_files[0]); i++) {
        if (strcmp(fake_files[i].path, path) == 0) {
            *index = i;
            return &fake_files[i];
        }
    }
    return nullptr;
}

}  // namespace

__attribute__((weak)) ky_import_stat_t ky_vfs_import_stat(const char *path) {
    size_t index;
    if (find_file(path, &index) != nullptr) {
        return KY_IMPORT_STAT_FILE;
    }
    size_t len = strlen(path);
    for (const fake_file_t &f : fake_files) {
        if (strncmp(f.path, path, len) == 0 && f.path[len] == '/') {
            return KY_IMPORT_STAT_DIR;
        }
    }
    return KY_IMPORT_STAT_NO_EXIST;
}

__attribute__((weak)) ky_obj_t ky_reader_file_open(const char *path) {
    size_t index;
    if (find_file(path, &index) == nullptr) {
        ky_raise_OSError(2);
    }
    open_pos[index] = 0;
    return ky_obj_new_small_int((ky_int_t)index);
}

__attribute__((weak)) ky_uint_t ky_reader_file_read(ky_obj_t file, void *buf, ky_uint_t size, int *errcode) {
    (void)errcode;
    size_t index = (size_t)ky_obj_small_int_value(file);
    const char *text = fake_files[index].text;
    size_t left = strlen(text) - open_pos[index];
    size_t n = size < left ? size : left;
    memcpy(buf, text + open_pos[index], n);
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

}  // namespace
