// Runs a test under a host time zone other than UTC, so that "local time"
// and "UTC" give different texts even on a machine kept in UTC.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace core_testing {

class ScopedZone {
 public:
  // `posix_tz` in the POSIX TZ form, e.g. "IST-5:30" (five and a half hours east).
  explicit ScopedZone(const char* posix_tz) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", posix_tz, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace core_testing
