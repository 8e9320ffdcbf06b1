// One SQLite connection with its cache of prepared statements. A connection
// is used by one thread at a time (the Database lends it out).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "db/executor.h"
#include "db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class Connection {
 public:
  struct Settings {
    std::chrono::milliseconds busy_timeout{5000};
    // The writer switches the file to WAL; readers only follow it.
    bool set_wal = false;
  };

  static core::Result<std::unique_ptr<Connection>> Open(const std::filesystem::path& file,
                                                        const Settings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement with bound values.
  core::Result<ExecResult> Exec(std::string_view sql, const Params& params);
  core::Result<Rows> Query(std::string_view sql, const Params& params);
  // Query, run only when the statement only reads the file; nothing (and
  // nothing run) when it would write. One look-up of the prepared statement
  // for both.
  core::Result<std::optional<Rows>> QueryIfReadOnly(std::string_view sql, const Params& params);
  core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn);
  // Statements one after another, as sqlite3_exec runs them: the first
  // failing statement ends the script and the ones before it stay applied.
  // A transaction the script opened and did not close is rolled back.
  core::Status ExecScript(std::string_view sql);

  // Whether the statement only reads the file.
  core::Result<bool> IsReadOnly(std::string_view sql);
  // True while a transaction is open on this connection.
  bool InTransaction() const;
  // How long the statements from now on wait for another connection's lock
  // before they fail with "database is locked"; zero fails at once.
  void SetBusyTimeout(std::chrono::milliseconds timeout);
  // Ends an open transaction; used when a borrower left one behind.
  void RollbackIfOpen();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  core::Result<sqlite3_stmt*> Prepare(std::string_view sql);
  // Query past its look-up of the statement, begun at `start`.
  core::Result<Rows> QueryPrepared(sqlite3_stmt* stmt, std::string_view sql, const Params& params,
                                   std::chrono::steady_clock::time_point start);
  core::Status Bind(sqlite3_stmt* stmt, const Params& params);
  std::string ErrorText() const;

  sqlite3* db_;
  // Looked up by the statement's text without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

}  // namespace db
