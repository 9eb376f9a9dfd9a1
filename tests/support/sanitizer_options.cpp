// Defaults for the sanitizer runtimes of every test executable; the
// environment can still override them.
extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
#ifdef ZANTOR_TEST_GUI
    // Qt's libraries have no frame pointers; only the slow unwinder sees the
    // offscreen plug-in's frames that the suppression below names.
    return "detect_leaks=1:fast_unwind_on_malloc=0";
#else
    return "detect_leaks=1";
#endif
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Qt's offscreen platform plug-in and fontconfig keep caches alive until exit.
__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\n";
}

}
