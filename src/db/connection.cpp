/*
 * Runs SQL text on one SQLite handle and turns the outcome into results or error texts. Exec,
 * Query, QueryIfReadOnly and QueryEach share one path: Prepare finds or compiles the statement in
 * a cache keyed by its text, Bind fills the parameters, stepping yields rows or changes, and a
 * StatementUse resets the statement on the way out. ExecScript bypasses the cache and compiles its
 * statements one at a time. The handle is opened without SQLite's own mutex, so calls from
 * different threads must not overlap.
 */
#include "db/connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "db/statement_log.h"

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for every statement text the system builds; a connection that sees
// more distinct texts (raw SQL with spliced names) starts its cache afresh.
constexpr std::size_t kMaxCachedStatements = 512;

// Resets a cached statement when a use of it ends, however it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The reset comes first because SQLite refuses new bindings on a statement that is still
  // stepping, and an unfinished read would keep its lock. Clearing the bindings keeps values of
  // one use out of the next.
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

Value ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The text is fetched before its size, as SQLite may convert the value in the first call and
      // the byte count must describe the converted form. Using the count keeps zero bytes inside
      // the text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // SQLite gives a null pointer for a blob of length zero, and a std::string must not be built
      // from null; the result is an empty Blob, not a NULL value.
      return Value(Blob{data == nullptr ? std::string() : std::string(data, size)});
    }
    default:
      return Value();
  }
}

// Compiles what follows the first statement without running it. Blank text and comments compile to
// a null statement: after "SELECT 1; -- done" the tail gives null and the answer is true, while
// after "SELECT 1; SELECT 2" it gives a statement and the answer is false. A tail that does not
// compile also counts as a further statement.
bool OnlyBlankOrComments(sqlite3* db, const char* tail) {
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next, &rest) != SQLITE_OK) return false;
    if (next != nullptr) {
      sqlite3_finalize(next);
      return false;
    }
    // No progress means nothing is left to read; without this check the loop would not end.
    if (rest == tail) break;
    tail = rest;
  }
  return true;
}

}  // namespace

core::Result<std::unique_ptr<Connection>> Connection::Open(const std::filesystem::path& file,
                                                           const Settings& settings) {
  // SQLite's memory statistics take one process-wide mutex on every
  // allocation, which concurrent readers then queue on; nothing reads them.
  // Only possible before SQLite initialises, so done once, before any open.
  static const bool no_memstatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)no_memstatus;
  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's lock around the handle, which relies on the connection being used by
  // one thread at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it holds the detailed
    // message; without one only the code can be translated. The text is copied before the handle
    // is closed, and closing null does nothing.
    std::string text = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return core::Fail(std::move(text));
  }
  // From here the Connection owns the handle, so the early return below closes it too.
  std::unique_ptr<Connection> conn(new Connection(raw));
  conn->SetBusyTimeout(settings.busy_timeout);
  // Connection settings are part of opening, not statements of the program,
  // so they stay out of the statement log. The journal mode is also the first
  // read of the file: a file that is not a database fails here.
  std::vector<const char*> pragmas{"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=OFF"};
  if (settings.set_wal) pragmas.insert(pragmas.begin(), "PRAGMA journal_mode=WAL");
  for (const char* pragma : pragmas) {
    if (sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return core::Fail(conn->ErrorText());
    }
  }
  return conn;
}

Connection::~Connection() {
  // Statements are finalized before the close; sqlite3_close_v2 would otherwise keep the handle
  // alive until the last of them is gone.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void Connection::SetBusyTimeout(std::chrono::milliseconds timeout) {
  // A negative duration becomes 0, which turns waiting off.
  sqlite3_busy_timeout(db_, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
}

// SQLite keeps only the message of the latest call on the handle, so callers read it before they
// reset, finalize or run anything else.
std::string Connection::ErrorText() const { return sqlite3_errmsg(db_); }

// Returns a statement the cache owns: callers reset it but must not finalize it. The pointer lasts
// until a new text meets a full cache or the connection closes.
core::Result<sqlite3_stmt*> Connection::Prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
  // The copy gives SQLite a zero-terminated text, which a string_view does not promise. `tail`
  // points into it, so the check of the tail has to come before the key is moved into the cache.
  std::string key(sql);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &stmt, &tail) !=
      SQLITE_OK) {
    return core::Fail(ErrorText());
  }
  // Compiling succeeds with a null statement when the text is empty or holds only comments.
  if (stmt == nullptr) return core::Fail("empty statement");
  if (!OnlyBlankOrComments(db_, tail)) {
    sqlite3_finalize(stmt);
    return core::Fail("more than one statement in the text; run it as a script");
  }
  // The whole cache goes at once: with 512 texts stored, the next new one empties it and is then
  // stored as the only entry. The new statement is not in the map yet, so the loop does not
  // finalize it.
  if (cache_.size() >= kMaxCachedStatements) {
    for (auto& [text, cached] : cache_) sqlite3_finalize(cached);
    cache_.clear();
  }
  cache_.emplace(std::move(key), stmt);
  return stmt;
}

core::Status Connection::Bind(sqlite3_stmt* stmt, const Params& params) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  // A count that differs is refused before anything is bound: "VALUES (?, ?)" with one value gives
  // "sql: expected 2 arguments, got 1".
  if (expected != static_cast<int>(params.size())) {
    return core::Fail(fmt::format("sql: expected {} arguments, got {}", expected, params.size()));
  }
  for (int i = 0; i < expected; ++i) {
    const Value& v = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::Type::kNull:
        // SQLite numbers parameters from 1, the vector from 0.
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case Value::Type::kInt:
        rc = sqlite3_bind_int64(stmt, i + 1, v.int_value());
        break;
      case Value::Type::kReal:
        rc = sqlite3_bind_double(stmt, i + 1, v.real_value());
        break;
      case Value::Type::kText:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on the
        // caller's values staying alive.
        rc = sqlite3_bind_text64(stmt, i + 1, v.text_value().data(), v.text_value().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case Value::Type::kBlob:
        rc = sqlite3_bind_blob64(stmt, i + 1, v.blob_value().bytes.data(),
                                 v.blob_value().bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return core::Fail(ErrorText());
  }
  return {};
}

core::Result<ExecResult> Connection::Exec(std::string_view sql, const Params& params) {
  const auto start = Clock::now();
  auto fail = [&](std::string text) -> core::Result<ExecResult> {
    LogStatement(sql, Clock::now() - start, 0, text);
    return core::Fail(std::move(text));
  };
  auto stmt = Prepare(sql);
  if (!stmt) return fail(stmt.error().message());
  StatementUse use(*stmt);
  if (auto bound = Bind(*stmt, params); !bound) return fail(bound.error().message());
  // The difference of the running total gives this statement's own changes, including those made
  // by triggers: 40 before and 43 after is 3. A statement that changes no rows gives 0, where
  // sqlite3_changes would still report the previous one.
  const int64_t before = sqlite3_total_changes64(db_);
  int rc;
  // Rows, as from a RETURNING clause, are dropped, but the statement is stepped to its end so that
  // it completes.
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(ErrorText());
  // The row id is the connection's latest insert; after an UPDATE it still names an earlier one.
  ExecResult result{sqlite3_total_changes64(db_) - before, sqlite3_last_insert_rowid(db_)};
  LogStatement(sql, Clock::now() - start, result.rows_affected, "");
  return result;
}

core::Result<Rows> Connection::Query(std::string_view sql, const Params& params) {
  const auto start = Clock::now();
  auto stmt = Prepare(sql);
  if (!stmt) {
    LogStatement(sql, Clock::now() - start, 0, stmt.error().message());
    return core::Fail(stmt.error());
  }
  return QueryPrepared(*stmt, sql, params, start);
}

core::Result<std::optional<Rows>> Connection::QueryIfReadOnly(std::string_view sql, const Params& params) {
  const auto start = Clock::now();
  auto stmt = Prepare(sql);
  if (!stmt) {
    LogStatement(sql, Clock::now() - start, 0, stmt.error().message());
    return core::Fail(stmt.error());
  }
  // The statement stays compiled in the cache but is neither run nor logged here; the empty
  // optional tells the caller to run it elsewhere.
  if (sqlite3_stmt_readonly(*stmt) == 0) return std::optional<Rows>();
  auto rows = QueryPrepared(*stmt, sql, params, start);
  if (!rows) return core::Fail(rows.error());
  return std::optional<Rows>(std::move(*rows));
}

core::Result<Rows> Connection::QueryPrepared(sqlite3_stmt* stmt, std::string_view sql, const Params& params,
                                             std::chrono::steady_clock::time_point start) {
  auto fail = [&](std::string text) -> core::Result<Rows> {
    LogStatement(sql, Clock::now() - start, 0, text);
    return core::Fail(std::move(text));
  };
  StatementUse use(stmt);
  if (auto bound = Bind(stmt, params); !bound) return fail(bound.error().message());
  // The first step re-prepares a cached statement whose tables changed
  // since (a column added or dropped), so the result columns are read
  // after it, never before.
  int rc = sqlite3_step(stmt);
  Rows rows;
  const int n = sqlite3_column_count(stmt);
  rows.columns.reserve(static_cast<std::size_t>(n));
  rows.decltypes.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    rows.columns.emplace_back(sqlite3_column_name(stmt, i));
    // Only a plain table column has a declared type; an expression such as count(*) gives null,
    // stored as an empty string so that both lists keep one entry per column.
    const char* decl = sqlite3_column_decltype(stmt, i);
    rows.decltypes.emplace_back(decl != nullptr ? decl : "");
  }
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(ColumnValue(stmt, i));
    rows.rows.push_back(std::move(row));
  }
  // A failure part way through discards the rows read so far.
  if (rc != SQLITE_DONE) return fail(ErrorText());
  LogStatement(sql, Clock::now() - start, static_cast<int64_t>(rows.size()), "");
  return rows;
}

// Hands over rows as they are stepped instead of collecting them. One row vector is refilled for
// each call, so `fn` must copy whatever it wants to keep.
core::Status Connection::QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) {
  const auto start = Clock::now();
  int64_t count = 0;
  auto fail = [&](std::string text) -> core::Status {
    LogStatement(sql, Clock::now() - start, count, text);
    return core::Fail(std::move(text));
  };
  auto stmt = Prepare(sql);
  if (!stmt) return fail(stmt.error().message());
  StatementUse use(*stmt);
  if (auto bound = Bind(*stmt, params); !bound) return fail(bound.error().message());
  const int n = sqlite3_column_count(*stmt);
  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) columns.emplace_back(sqlite3_column_name(*stmt, i));
  std::vector<Value> row(static_cast<std::size_t>(n));
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = ColumnValue(*stmt, i);
    ++count;
    // A failure from `fn` stops the reading and is returned unchanged. The refused row is already
    // counted: stopping at the third row logs 3.
    if (auto taken = fn(columns, row); !taken) {
      LogStatement(sql, Clock::now() - start, count, taken.error().message());
      return taken;
    }
  }
  if (rc != SQLITE_DONE) return fail(ErrorText());
  LogStatement(sql, Clock::now() - start, count, "");
  return {};
}

core::Status Connection::ExecScript(std::string_view sql) {
  // Remembered so that a transaction the caller had open before the script is left alone at the
  // end.
  const bool was_in_tx = InTransaction();
  std::string text(sql);
  const char* next = text.c_str();
  std::string failure;
  while (*next != '\0') {
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db_, next, -1, &stmt, &rest) != SQLITE_OK) {
      failure = ErrorText();
      std::string_view failed(next);
      // Logs only the part the parser got through when it reports one, else all the remaining
      // text.
      if (rest != nullptr && rest > next)
        failed = failed.substr(0, static_cast<std::size_t>(rest - next));
      LogStatement(failed, Clock::now() - start, 0, failure);
      break;
    }
    const std::string_view one(next, static_cast<std::size_t>(rest - next));
    if (stmt == nullptr && rest == next) break;
    next = rest;
    if (stmt == nullptr) continue;  // blanks or comments
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    // The message is taken before the finalize, which is another call on the handle.
    if (rc != SQLITE_DONE) failure = ErrorText();
    sqlite3_finalize(stmt);
    LogStatement(one, Clock::now() - start, 0, failure);
    if (!failure.empty()) break;
  }
  // Covers both a script that stops between its BEGIN and COMMIT and one that simply ends there.
  // An earlier failure keeps its own message; otherwise the open transaction becomes the failure.
  if (!was_in_tx && InTransaction()) {
    RollbackIfOpen();
    if (failure.empty()) failure = "script left a transaction open; rolled back";
  }
  if (!failure.empty()) return core::Fail(std::move(failure));
  return {};
}

// Compiles without running; the statement stays cached, so running the same text next needs no
// second compile.
core::Result<bool> Connection::IsReadOnly(std::string_view sql) {
  auto stmt = Prepare(sql);
  if (!stmt) return core::Fail(stmt.error());
  return sqlite3_stmt_readonly(*stmt) != 0;
}

// SQLite leaves autocommit mode when a transaction begins and returns to it on commit or rollback.
bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::RollbackIfOpen() {
  if (InTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace db
