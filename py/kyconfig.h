// Build configuration of the interpreter core. Every feature switch and size
// the core depends on lives here, with the reason for its value.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The object word is the machine word: 32 bits, able to hold a pointer.
typedef uintptr_t ky_uint_t;
typedef intptr_t ky_int_t;
static_assert(sizeof(ky_uint_t) == 4, "the object word is 32 bits: build with -m32 on a 64-bit host");

// Blocks of the garbage-collected heap are 16 bytes.
#define KY_GC_BYTES_PER_BLOCK (16)
#define KY_GC_MARK_STACK_SIZE (64)

// Lines of readline history kept by the REPL.
#define KY_READLINE_HIST_SIZE (8)

// Room kept at the bottom of the machine stack by the recursion check: what
// the deepest path between two checks, and the raise that follows a failed
// one, may use. Thumb code on the board has small frames. The simulated
// board's host code has frames two to three times as large (a call through
// a user __eq__ from inside a dict update takes close to 1 KiB from one check
// to the next), and sanitizer builds much larger ones still, with
// interceptors that run deep below any frame.
#if defined(TARNWICK_SANITIZE)
#define KY_CSTACK_RESERVE (24 * 1024)
#elif defined(__arm__)
#define KY_CSTACK_RESERVE (1024)
#else
#define KY_CSTACK_RESERVE (4 * 1024)
#endif

// Fatal internal checks. The stand-in board and the real board both end in
// the operating system's abort; the condition is always evaluated.
#define KY_ASSERT(cond) do { if (!(cond)) { ky_fatal_error(#cond, __FILE__, __LINE__); } } while (0)

[[noreturn]] void ky_fatal_error(const char *what, const char *file, int line);
