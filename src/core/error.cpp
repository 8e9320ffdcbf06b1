#include "core/error.h"

#include <cstring>

#include "core/ascii.h"

namespace core {

std::string ErrnoText(int err) {
  char buf[128];
  return LowerFirst(::strerror_r(err, buf, sizeof buf));  // the GNU form returns the text
}

}  // namespace core
