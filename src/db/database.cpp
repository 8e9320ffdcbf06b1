#include "db/database.h"

#include <fmt/format.h>

#include "core/worker_pool.h"
#include "db/connection.h"

namespace db {

// Holds the writer mutex; released on destruction.
class Database::WriterLock {
 public:
  explicit WriterLock(Database* db) : db_(db) {}
  WriterLock(WriterLock&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (db_ == nullptr) return;
    db_->writer_owner_.store(std::thread::id());
    {
      std::lock_guard lock(db_->writer_gate_.mu);
      db_->writer_gate_.held = false;
    }
    db_->writer_gate_.released.notify_one();
  }

 private:
  Database* db_;
};

// A borrowed reader, handed back on destruction.
class Database::ReaderLease {
 public:
  ReaderLease(Database* db, std::unique_ptr<Connection> conn) : db_(db), conn_(std::move(conn)) {}
  ~ReaderLease() { db_->ReturnReader(std::move(conn_)); }
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  Database* db_;
  std::unique_ptr<Connection> conn_;
};

// --- Tx ---------------------------------------------------------------------

core::Result<ExecResult> Tx::Exec(std::string_view sql, const Params& params) {
  return conn_.Exec(sql, params);
}

core::Result<Rows> Tx::Query(std::string_view sql, const Params& params) {
  return conn_.Query(sql, params);
}

core::Status Tx::ExecScript(std::string_view sql) { return conn_.ExecScript(sql); }

core::Status Tx::Transaction(const std::function<core::Status(Tx&)>& fn) {
  const std::string name = fmt::format("sp{}", depth_ + 1);
  if (auto r = conn_.Exec("SAVEPOINT " + name, {}); !r) return core::Fail(r.error());
  Tx inner(conn_, depth_ + 1);
  core::Status status = fn(inner);
  if (!status) {
    // The body's failure is the one reported; an outer transaction that
    // cannot undo the savepoint still rolls back as a whole.
    (void)conn_.Exec("ROLLBACK TO " + name, {});
    (void)conn_.Exec("RELEASE " + name, {});
    return status;
  }
  if (auto r = conn_.Exec("RELEASE " + name, {}); !r) return core::Fail(r.error());
  return {};
}

// --- Database ---------------------------------------------------------------

Database::Database(std::filesystem::path file, const Options& options)
    : file_(std::move(file)), options_(options) {}

Database::~Database() = default;

core::Result<std::shared_ptr<Database>> Database::Open(const std::filesystem::path& file,
                                                       const Options& options) {
  std::shared_ptr<Database> db(new Database(file, options));
  auto writer = Connection::Open(file, {options.busy_timeout, /*set_wal=*/true});
  if (!writer) return core::Fail(writer.error());
  db->writer_ = std::move(*writer);
  return db;
}

core::Result<Database::WriterLock> Database::AcquireWriter() {
  if (writer_owner_.load() == std::this_thread::get_id()) {
    return core::Fail(
        "database is locked: this thread already holds the writer; use its transaction");
  }
  {
    core::BlockingRegion waiting;
    std::unique_lock lock(writer_gate_.mu);
    if (!writer_gate_.released.wait_for(lock, options_.busy_timeout,
                                        [&] { return !writer_gate_.held; })) {
      return core::Fail("database is locked");
    }
    writer_gate_.held = true;
  }
  writer_owner_.store(std::this_thread::get_id());
  return WriterLock(this);
}

core::Result<std::unique_ptr<Connection>> Database::BorrowReader() {
  {
    std::lock_guard lock(readers_mu_);
    if (!idle_readers_.empty()) {
      auto conn = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return conn;
    }
  }
  return Connection::Open(file_, {options_.busy_timeout, /*set_wal=*/false});
}

void Database::ReturnReader(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  conn->RollbackIfOpen();
  std::lock_guard lock(readers_mu_);
  if (idle_readers_.size() < options_.max_idle_readers) idle_readers_.push_back(std::move(conn));
}

core::Result<ExecResult> Database::Exec(std::string_view sql, const Params& params) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  return writer_->Exec(sql, params);
}

core::Result<Rows> Database::QueryOnWriter(std::string_view sql, const Params& params) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  return writer_->Query(sql, params);
}

core::Result<Rows> Database::Query(std::string_view sql, const Params& params) {
  auto conn = BorrowReader();
  if (!conn) return core::Fail(conn.error());
  ReaderLease reader(this, std::move(*conn));
  auto read_only = reader->IsReadOnly(sql);
  if (read_only && !*read_only) return QueryOnWriter(sql, params);
  // A text that does not prepare fails here with the statement logged.
  return reader->Query(sql, params);
}

core::Status Database::ExecScript(std::string_view sql) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  return writer_->ExecScript(sql);
}

core::Status Database::Transaction(const std::function<core::Status(Tx&)>& fn) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  if (auto begun = writer_->Exec("BEGIN IMMEDIATE", {}); !begun) return core::Fail(begun.error());
  // Rolls back when `fn` leaves by an exception, so the writer never stays
  // inside a transaction.
  struct Guard {
    Connection& conn;
    ~Guard() { conn.RollbackIfOpen(); }
  } guard{*writer_};
  Tx tx(*writer_, 0);
  core::Status status = fn(tx);
  if (!status) return status;
  if (auto committed = writer_->Exec("COMMIT", {}); !committed) {
    return core::Fail(committed.error());
  }
  return {};
}

}  // namespace db
