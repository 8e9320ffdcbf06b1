/*
 * Lifts the soft descriptor limit to the hard one, which needs no extra privilege; a failed system
 * call comes back as an error naming it.
 */
#include "app/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <string>

namespace app {

core::Status RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return core::Fail("getrlimit: " + core::ErrnoText(errno));
  if (limit.rlim_cur == limit.rlim_max) return {};
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return core::Fail("setrlimit: " + core::ErrnoText(errno));
  return {};
}

}  // namespace app
