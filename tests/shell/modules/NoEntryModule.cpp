// A library in the module directory that is no screen module: it exports
// no IniProc.
extern "C" __attribute__((visibility("default"))) int NotAnEntry() { return 42; }
