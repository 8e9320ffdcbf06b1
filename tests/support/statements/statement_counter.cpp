/*
 * Stands in for sqlite3_step to report each execution to the live counters. They enter one
 * process-wide registry when built and leave it when destroyed, and its lock guards both the list
 * and the counts.
 */
#include "support/statements/statement_counter.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace testsupport {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<StatementCounter*> counters;
};

Registry& Counters() {
  static Registry* registry = new Registry;  // steps may come while statics are torn down
  return *registry;
}

}  // namespace

void CountStatement(const char* sql) {
  Registry& registry = Counters();
  std::lock_guard lock(registry.mu);
  for (StatementCounter* counter : registry.counters) {
    // The match is a case-sensitive substring; null SQL text counts only for an empty needle.
    if (counter->needle_.empty() || (sql != nullptr && std::string_view(sql).find(counter->needle_) !=
                                                           std::string_view::npos)) {
      ++counter->count_;
    }
  }
}

StatementCounter::StatementCounter(std::string needle) : needle_(std::move(needle)) {
  Registry& registry = Counters();
  std::lock_guard lock(registry.mu);
  registry.counters.push_back(this);
}

StatementCounter::~StatementCounter() {
  Registry& registry = Counters();
  std::lock_guard lock(registry.mu);
  // Under the lock, no CountStatement can still be using this counter.
  std::erase(registry.counters, this);
}

int64_t StatementCounter::Count() const {
  std::lock_guard lock(Counters().mu);
  return count_;
}

}  // namespace testsupport

// Counts each execution at its first step, then steps as usual.
extern "C" int sqlite3_step(sqlite3_stmt* stmt) {
  using Step = int (*)(sqlite3_stmt*);
  // RTLD_NEXT looks past this definition; calling sqlite3_step by name would recurse.
  static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  // A statement stays busy between rows, so a query read through three rows takes four steps but
  // counts once.
  if (!sqlite3_stmt_busy(stmt)) testsupport::CountStatement(sqlite3_sql(stmt));
  return real(stmt);
}
