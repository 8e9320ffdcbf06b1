// jemalloc's settings, compiled into every program that links the app layer
// (a definition inside a static library would be left out of programs that
// use nothing else of its file, and they would run with the defaults).
//
// Freed pages go back to the system about a second after they were last
// used (jemalloc keeps them ten seconds by default) and are unmapped at once
// rather than kept as lazily freed pages, which still count as resident.
// Each thread caches at most 16 small blocks per size: device exchanges run
// on threads that the blocking bound adds and retires, and filling and
// flushing the default, larger caches made those exchanges a third slower.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,tcache_nslots_small_max:16";
}
