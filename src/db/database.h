// The one shared handle to the database file.
//
// WAL journal, busy time-out 5000 ms, synchronous NORMAL, foreign keys off.
// Writes and every transaction go through one writer connection, in arrival
// order (db/write_queue.h): single writing statements of concurrent callers
// are committed together in one transaction, each caller getting its own
// outcome once that transaction has committed; a transaction or script has
// the writer to itself. A writer whose turn has not come within the busy
// time-out fails with "database is locked", and a thread that already holds
// the writer (inside Transaction) and asks for it again through the
// Database fails at once instead of deadlocking; it must use its Tx. Reads
// outside a transaction borrow one of a bounded set of kept connections
// (db/reader_pool.h); in WAL they never wait for the writer. A connection is
// lent for one statement or one transaction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "db/executor.h"
#include "db/reader_pool.h"
#include "db/value.h"
#include "db/write_queue.h"

namespace db {

class Connection;

class Database final : public Executor {
 public:
  struct Options {
    // How long a statement waits for a lock (another process's, or its turn
    // at our writer or for a reader) before it fails with "database is
    // locked".
    std::chrono::milliseconds busy_timeout{5000};
    // Read connections, opened when needed and kept; a reader beyond them
    // waits (within the busy time-out) for one to come back.
    std::size_t max_readers = 64;
  };

  // Opens (creating when missing) the file and switches it to WAL. No schema
  // work: Init (db/init.h) does that.
  static core::Result<std::shared_ptr<Database>> Open(const std::filesystem::path& file,
                                                      const Options& options);
  static core::Result<std::shared_ptr<Database>> Open(const std::filesystem::path& file) {
    return Open(file, Options{});
  }
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A single INSERT, UPDATE, DELETE or REPLACE may share a transaction
  // with concurrent ones; it returns once that transaction has committed,
  // with its own change count and row id, and its own failure fails only
  // itself.
  core::Result<ExecResult> Exec(std::string_view sql, const Params& params = {}) override;
  // Groups of single writing statements, run in order in one transaction
  // that concurrent Exec calls and other callers' groups may share: one
  // wait for one commit instead of a transaction of one's own. A group
  // stays or goes as a whole; its outcome is each statement's result, or
  // the failure that undid it. Returns once the transaction has committed.
  std::vector<GroupOutcome> ExecGroups(std::span<const StatementGroup> groups);
  // The same without waiting (background work that must not hold a thread
  // on the writer): queued in the same line, `done` gets the outcome as a
  // job on `pool` once committed. `done` keeps this database alive.
  void ExecAsync(std::string sql, Params params, ExecDone done, core::WorkerPool& pool);
  // ExecGroups the same way: `done` gets one outcome per group as a job on
  // `pool` once committed. `done` keeps this database alive.
  void ExecGroupsAsync(std::vector<StatementGroup> groups, GroupsDone done, core::WorkerPool& pool);
  // Read-only statements run on a pooled reader, others on the writer.
  core::Result<Rows> Query(std::string_view sql, const Params& params = {}) override;
  core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) override;
  core::Status ExecScript(std::string_view sql) override;
  // BEGIN IMMEDIATE on the writer; COMMIT when `fn` succeeds, ROLLBACK when
  // it fails (the commit's own failure also rolls back and is returned).
  core::Status Transaction(const std::function<core::Status(Tx&)>& fn) override;

  // Read-only statements on one pooled reader inside one read transaction:
  // they see one snapshot, and the file's read lock is taken once for all
  // of them instead of once per statement. A statement that would write is
  // refused (it belongs on the writer); `fn`'s failure is returned.
  core::Status ReadTransaction(const std::function<core::Status(Executor&)>& fn);

  const std::filesystem::path& file() const { return file_; }
  std::chrono::milliseconds busy_timeout() const { return options_.busy_timeout; }
  // Writers waiting for their turn (diagnostics and tests).
  std::size_t WritersWaiting() const;

 private:
  class WriterLock;

  Database(std::filesystem::path file, const Options& options);
  std::chrono::steady_clock::time_point Deadline() const;
  core::Status RefuseNestedWriter() const;
  core::Result<WriterLock> AcquireWriter();
  core::Result<Rows> QueryOnWriter(std::string_view sql, const Params& params);

  std::filesystem::path file_;
  Options options_;

  std::unique_ptr<Connection> writer_;
  std::unique_ptr<WriteQueue> write_queue_;
  // The thread inside Transaction (or a script), if any.
  std::atomic<std::thread::id> writer_owner_{};

  ReaderPool readers_;
};

}  // namespace db
