// Where statements run: the shared Database or an open transaction. Typed
// helpers take an Executor, so the same code works either way and a
// transaction's own reads see its writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/value.h"

namespace db {

class Connection;
class Database;
class Tx;

// The result columns and one row of a statement read row by row.
using RowFunction =
    std::function<core::Status(const std::vector<std::string>& columns, const std::vector<Value>& row)>;

class Executor {
 public:
  virtual ~Executor() = default;

  // One statement; values are always bound, never spliced into `sql`.
  virtual core::Result<ExecResult> Exec(std::string_view sql, const Params& params = {}) = 0;
  virtual core::Result<Rows> Query(std::string_view sql, const Params& params = {}) = 0;
  // Query, handing each row to `fn` as it is read instead of keeping them:
  // the first failure, of the statement or of `fn`, ends the read and is
  // returned, so a caller learns whether it saw every row.
  virtual core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) = 0;
  // A text of several statements (sqlite3_exec semantics: the first failing
  // statement ends it, earlier ones stay applied). For the migration files.
  virtual core::Status ExecScript(std::string_view sql) = 0;
  // Runs `fn` in a transaction: committed when it succeeds, rolled back when
  // it fails. Inside an open transaction this is a savepoint.
  virtual core::Status Transaction(const std::function<core::Status(Tx&)>& fn) = 0;
};

// An open transaction on the writer connection. Statements run inside it;
// its reads see its own writes. Valid only inside Transaction's function.
class Tx final : public Executor {
 public:
  core::Result<ExecResult> Exec(std::string_view sql, const Params& params = {}) override;
  core::Result<Rows> Query(std::string_view sql, const Params& params = {}) override;
  core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) override;
  core::Status ExecScript(std::string_view sql) override;
  // A nested transaction: a savepoint released on success, rolled back to
  // on failure.
  core::Status Transaction(const std::function<core::Status(Tx&)>& fn) override;

 private:
  friend class Database;
  Tx(Connection& conn, int depth) : conn_(conn), depth_(depth) {}
  Connection& conn_;
  int depth_;
};

}  // namespace db
