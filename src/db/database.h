// The one shared handle to the database file.
//
// WAL journal, busy time-out 5000 ms, synchronous NORMAL, foreign keys off.
// Writes and every transaction go through one writer connection behind a
// timed mutex: a writer that waits longer than the busy time-out fails with
// "database is locked", and a thread that already holds the writer (inside
// Transaction) and asks for it again through the Database fails at once
// instead of deadlocking; it must use its Tx. Reads outside a transaction
// borrow a connection from a pool that grows on demand; in WAL they never
// wait for the writer. A connection is lent for one statement or one
// transaction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "db/executor.h"
#include "db/value.h"

namespace db {

class Connection;

class Database final : public Executor {
 public:
  struct Options {
    // How long a statement waits for a lock (another process's, or our own
    // writer mutex) before it fails with "database is locked".
    std::chrono::milliseconds busy_timeout{5000};
    // Idle read connections kept for reuse; more are opened when needed.
    // Room for one per busy request under load: a connection closed and
    // reopened parses the whole schema again on its first statement.
    std::size_t max_idle_readers = 64;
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

  core::Result<ExecResult> Exec(std::string_view sql, const Params& params = {}) override;
  // Read-only statements run on a pooled reader, others on the writer.
  core::Result<Rows> Query(std::string_view sql, const Params& params = {}) override;
  core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) override;
  core::Status ExecScript(std::string_view sql) override;
  // BEGIN IMMEDIATE on the writer; COMMIT when `fn` succeeds, ROLLBACK when
  // it fails (the commit's own failure also rolls back and is returned).
  core::Status Transaction(const std::function<core::Status(Tx&)>& fn) override;

  const std::filesystem::path& file() const { return file_; }
  std::chrono::milliseconds busy_timeout() const { return options_.busy_timeout; }

 private:
  class WriterLock;
  class ReaderLease;

  Database(std::filesystem::path file, const Options& options);
  core::Result<WriterLock> AcquireWriter();
  core::Result<std::unique_ptr<Connection>> BorrowReader();
  void ReturnReader(std::unique_ptr<Connection> conn);
  core::Result<Rows> QueryOnWriter(std::string_view sql, const Params& params);

  std::filesystem::path file_;
  Options options_;

  // The writer's timed mutex, on a condition variable so that thread
  // checkers see both sides of it.
  struct WriterGate {
    std::mutex mu;
    std::condition_variable released;
    bool held = false;
  };

  std::unique_ptr<Connection> writer_;
  WriterGate writer_gate_;
  std::atomic<std::thread::id> writer_owner_{};

  std::mutex readers_mu_;
  std::vector<std::unique_ptr<Connection>> idle_readers_;
};

}  // namespace db
