// Building classes and calling into the runtime from C, for the tests of the
// runtime and the class machinery (no compiler needed).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "interp_fixture.h"
#include "py/gc.h"
#include "py/kyprint.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace rt {

// An instance whose every allocation collects first: an object that only
// an unscanned place refers to is freed at once and the test sees it.
class StressedInstance : public interp::Instance {
  protected:
    void SetUp() override {
        interp::Instance::SetUp();
        ky_gc_stress_enabled = true;
    }
    void TearDown() override {
        ky_gc_stress_enabled = false;
        interp::Instance::TearDown();
    }
};

// A function object that binds self when found in a class, as bytecode
// functions do; it calls a C function with the positional arguments.
typedef ky_obj_t (*c_fun_t)(size_t n_args, const ky_obj_t *args);
struct test_fun_t {
    ky_obj_base_t base;
    c_fun_t fun;
};

inline ky_obj_t test_fun_call(ky_obj_t self, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)n_kw;
    return ky_obj_to_ptr<test_fun_t>(self)->fun(n_args, args);
}

inline KY_DEFINE_CONST_OBJ_TYPE(test_fun_type, KY_QSTR_function, KY_TYPE_FLAG_BINDS_SELF,
    KY_SLOT(call, test_fun_call));

inline ky_obj_t fun(c_fun_t f) {
    test_fun_t *o = ky_obj_malloc(test_fun_t, &test_fun_type);
    o->fun = f;
    return ky_obj_from_ptr(o);
}

inline ky_obj_t q(const char *s) {
    return ky_obj_new_qstr(qstr_from_str(s));
}

inline ky_obj_t i(ky_int_t v) {
    return ky_obj_new_small_int(v);
}

inline ky_obj_t tuple(std::initializer_list<ky_obj_t> items) {
    return ky_obj_new_tuple(items.size(), items.begin());
}

inline ky_obj_t dict(std::initializer_list<std::pair<const char *, ky_obj_t>> entries) {
    ky_obj_dict_t *d = ky_obj_malloc(ky_obj_dict_t, &ky_type_dict);
    ky_obj_dict_init(d, 0);
    for (const auto &e : entries) {
        ky_map_lookup(&d->map, q(e.first), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = e.second;
    }
    return ky_obj_from_ptr(d);
}

// class name(*bases): members
inline ky_obj_t make_class(const char *name, std::initializer_list<ky_obj_t> bases,
                           std::initializer_list<std::pair<const char *, ky_obj_t>> members) {
    return ky_obj_new_type(qstr_from_str(name), tuple(bases), dict(members));
}

inline ky_obj_t call(ky_obj_t f, std::initializer_list<ky_obj_t> args) {
    return ky_call_function_n_kw(f, args.size(), 0, args.begin());
}

inline ky_obj_t attr(ky_obj_t o, const char *name) {
    return ky_load_attr(o, qstr_from_str(name));
}

inline void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

inline std::string print(ky_obj_t o, ky_print_kind_t kind = PRINT_STR) {
    std::string s;
    ky_print_t p = {&s, append_to_string};
    ky_obj_print_helper(&p, o, kind);
    return s;
}

inline std::string str_of(ky_obj_t s) {
    size_t len;
    const char *data = ky_obj_str_get_data(s, &len);
    return std::string(data, len);
}

// What fn raised, as "Type: message" (or "" when nothing).
inline std::string raised(const std::function<void()> &fn) {
    interp::raised_t r = interp::run(fn);
    if (r.type.empty()) {
        return "";
    }
    return r.type + ": " + r.message;
}

}  // namespace rt
