// How the process hands memory back to the system after a burst of large
// replies, so that resident memory returns near its resting size.
#pragma once

#include "core/background_tasks.h"

namespace app {

// Allocator settings for the whole process, set once before any thread
// starts: arenas capped at the CPUs the process may use, and allocations of
// 64 KiB and more (the full-size blocks of a large list reply) mapped on
// their own, so that freeing one returns it at once.
void LimitAllocatorArenas();

// Every second, when the allocator holds more than a few MB freed but not
// returned, gives it back (the arenas keep what a burst left behind until
// asked).
bool StartMemoryReturn(core::BackgroundTasks& tasks);

}  // namespace app
