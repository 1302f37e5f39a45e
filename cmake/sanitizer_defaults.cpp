// Report settings compiled into the programs of a sanitizer build. The
// runtime asks for them at start-up; ASAN_OPTIONS and friends still override.
// Every report aborts the process, so no report can pass for an ordinary
// failure (exit code 1) of the program under test.
extern "C" {

const char* __asan_default_options() { return "abort_on_error=1:halt_on_error=1:detect_leaks=1"; }

const char* __ubsan_default_options() { return "abort_on_error=1:halt_on_error=1:print_stacktrace=1"; }

const char* __lsan_default_options() { return "exitcode=23"; }
}
