// Linked into the instrumented simulator of the profile-guided build only.
// The simulator ends with _exit(), which skips the exit handlers that would
// write the run's profile counts; the link sends its _exit() calls here
// (-Wl,--wrap=_exit), which write them first.
extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);

[[noreturn]] void __wrap__exit(int status) {
    __gcov_dump();
    __real__exit(status);
}
}
