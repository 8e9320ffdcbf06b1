// The process's open-file limit.
#pragma once

#include "core/error.h"

namespace app {

// Raises the soft limit on open descriptors to the hard limit: every client
// connection holds one, and the usual soft limit (1024) is far below what
// the system allows a server.
core::Status RaiseOpenFileLimit();

}  // namespace app
