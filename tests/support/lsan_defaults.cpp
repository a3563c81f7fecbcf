// Leak-checker settings built into the desktop program's test executables under
// AddressSanitizer. The sanitizer reads them before main(), so they need no environment.

// Memory that system libraries keep until the process ends (D-Bus connections and Qt's D-Bus
// thread, the Wayland client's proxies) is not ours to free.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libQt6DBus.so\n"
           "leak:libwayland-client.so\n";
}

#ifdef VELTO_TEST_LOADS_CORE
// Executables that load libvelto_core.so at run time get no leak check: the leak checker of
// Debian's GCC 12 crashes at exit while walking the dynamic TLS of that library's threads.
// Memory errors are still caught, and the core's leaks are checked by its own tests, which
// link it directly.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "detect_leaks=0";
}
#endif
