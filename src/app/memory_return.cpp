#include "app/memory_return.h"

#include <chrono>
#include <cstddef>

#ifdef TRELVIA_JEMALLOC
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#include <sched.h>
#endif

namespace app {

using namespace std::chrono_literals;

#ifdef TRELVIA_JEMALLOC

void LimitAllocatorArenas() {}

bool StartMemoryReturn(core::BackgroundTasks& tasks) {
  // jemalloc purges on its decay curve only when it allocates again: an idle
  // server would keep what a burst left until the next request.
  return tasks.StartTicker(1s, [] {
    static_assert(MALLCTL_ARENAS_ALL == 4096);
    (void)mallctl("arena.4096.decay", nullptr, nullptr, nullptr, 0);
  });
}

#else

namespace {

// Below the size of one list block, so each block is its own mapping.
constexpr int kMapThreshold = 64 * 1024 - 64;
// Freed memory the arenas may keep for reuse before it is handed back.
constexpr std::size_t kKeptFree = 8u << 20;

int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  return CPU_COUNT(&set);
}

}  // namespace

void LimitAllocatorArenas() {
  mallopt(M_ARENA_MAX, UsableCPUs());
  // Fixed values: glibc otherwise raises the mapping threshold after the
  // first freed mapping and keeps later blocks in the arenas.
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFree));
}

bool StartMemoryReturn(core::BackgroundTasks& tasks) {
  return tasks.StartTicker(1s, [] {
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks > kKeptFree) malloc_trim(0);
  });
}

#endif

}  // namespace app
