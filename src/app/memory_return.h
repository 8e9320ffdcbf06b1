// How the process hands memory back to the system after a burst of large
// replies, so that resident memory returns near its resting size.
#pragma once

#include "core/background_tasks.h"

namespace app {

// Allocator settings for the whole process, set once before any thread
// starts. With glibc's allocator (the sanitizer builds): arenas capped at
// the CPUs the process may use, and allocations of 64 KiB and more (the
// full-size blocks of a large list reply) mapped on their own, so that
// freeing one returns it at once. jemalloc is set by its own `malloc_conf`.
void LimitAllocatorArenas();

// Every second, hands freed memory back to the system (glibc: when more
// than a few MB is held; jemalloc: what its decay time has let go), since
// neither allocator does so by itself while the server is idle.
bool StartMemoryReturn(core::BackgroundTasks& tasks);

}  // namespace app
