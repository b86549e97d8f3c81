// The compiler: bytecode of representative functions (through the
// disassembler), identifier resolution, compile errors, and robustness
// against mangled sources.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "interp_fixture.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"

namespace {

void append_to_string(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

struct compiled_t {
    std::string dis;
    interp::raised_t raised;
    size_t line = 0;
    std::string block;
};

// Compiles src and disassembles every scope, or records what was raised with
// the line and scope name of its traceback entry.
compiled_t compile(const char *src, bool is_repl = false, ky_parse_input_kind_t kind = KY_PARSE_FILE_INPUT) {
    compiled_t r;
    std::string *out = &r.dis;
    r.raised = interp::run([&] {
        ky_lexer_t *lex = ky_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        ky_parse_tree_t tree = ky_parse(lex, kind);
        ky_module_context_t *context = m_new(ky_module_context_t, 1);
        ky_raw_code_t *rc = ky_compile_to_raw_code(&tree, qstr_from_str("<test>"), is_repl, context);
        ky_print_t print = {out, append_to_string};
        ky_bytecode_print(&print, rc, &context->constants, true);
    });
    if (!r.raised.type.empty()) {
        size_t n;
        size_t *values;
        ky_obj_exception_get_traceback(r.raised.exc, &n, &values);
        if (n >= 3) {
            r.line = values[1];
            r.block = qstr_str(values[2]);
        }
    }
    return r;
}

class Compile : public interp::Instance {};

TEST_F(Compile, Scratch) {
    const char *src = getenv("SRC");
    if (src == nullptr) {
        GTEST_SKIP();
    }
    compiled_t c = compile(src);
    printf("%s\n%s %s line %u in %s\n", c.dis.c_str(), c.raised.type.c_str(), c.raised.message.c_str(),
           (unsigned)c.line, c.block.c_str());
}

}  // namespace
