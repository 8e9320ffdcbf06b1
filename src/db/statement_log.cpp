/*
 * Formats one log line for a statement that failed or ran too long and drops the rest.
 * LogStatement decides first, then joins the time stamp, the reason, the duration, the row count
 * and the flattened SQL.
 */
#include "db/statement_log.h"

#include <fmt/format.h>

#include <ctime>
#include <string>

#include "core/log.h"

namespace db {
namespace {

// Statement texts may span lines; the log keeps one line per statement.
std::string OneLine(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool blank = false;
  for (char c : sql) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space) {
      // A run of blanks is only remembered here and written before the next character, so blanks
      // at either end vanish.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills our own tm, whereas localtime shares one buffer between threads.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void LogStatement(std::string_view sql, std::chrono::nanoseconds elapsed, int64_t rows,
                  std::string_view error) {
  // Exactly 200 ms is not yet slow. A negative row count is printed as "-".
  if (error.empty() && elapsed <= kSlowStatement) return;
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  const std::string what =
      error.empty() ? fmt::format("SLOW SQL >= {}ms", kSlowStatement.count()) : OneLine(error);
  core::log::Stdout(fmt::format("{} {} [{:.3f}ms] [rows:{}] {}", LocalStamp(), what, ms,
                                rows < 0 ? std::string("-") : std::to_string(rows), OneLine(sql)));
}

}  // namespace db
