// Counts the SQL statements the process runs. A test program that links
// this support wraps sqlite3_step: the first step of each execution counts
// once, for every counter alive whose text it matches.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class StatementCounter {
 public:
  // Counts from now on the statements whose SQL contains `needle` (every
  // statement when it is empty).
  explicit StatementCounter(std::string needle = "");
  ~StatementCounter();
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;

  int64_t Count() const;

 private:
  friend void CountStatement(const char* sql);

  const std::string needle_;
  int64_t count_ = 0;  // guarded by the registry's lock
};

}  // namespace testsupport
