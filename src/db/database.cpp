/*
 * Routes statements between one writer connection and a pool of readers. Query and QueryEach try a
 * borrowed reader first and turn to the writer only when the statement is not read-only. Exec and
 * the group calls go through the write queue, while scripts and transactions take the writer for
 * themselves through AcquireWriter, whose WriterLock gives it back. The writer's owning thread is
 * recorded so that a nested request from that thread is refused instead of waiting for itself.
 */
#include "db/database.h"

#include <fmt/format.h>

#include "core/worker_pool.h"
#include "db/connection.h"

namespace db {

// Holds the writer; released on destruction.
class Database::WriterLock {
 public:
  explicit WriterLock(Database* db) : db_(db) {}
  // The moved-from lock is left with null, so the writer is released once, by the last holder.
  WriterLock(WriterLock&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (db_ == nullptr) return;
    // The owner is cleared before the release. The other way round, the next thread could record
    // itself first and then have its id wiped out.
    db_->writer_owner_.store(std::thread::id());
    db_->write_queue_->Release();
  }

 private:
  Database* db_;
};

// --- Tx ---------------------------------------------------------------------

core::Result<ExecResult> Tx::Exec(std::string_view sql, const Params& params) {
  return conn_.Exec(sql, params);
}

core::Result<Rows> Tx::Query(std::string_view sql, const Params& params) {
  return conn_.Query(sql, params);
}

core::Status Tx::QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) {
  return conn_.QueryEach(sql, params, fn);
}

core::Status Tx::ExecScript(std::string_view sql) { return conn_.ExecScript(sql); }

// Nests by savepoint inside the open transaction. The depth makes the names distinct: the outer Tx
// has depth 0, so its nested call uses sp1, and one inside that sp2.
core::Status Tx::Transaction(const std::function<core::Status(Tx&)>& fn) {
  const std::string name = fmt::format("sp{}", depth_ + 1);
  if (auto r = conn_.Exec("SAVEPOINT " + name, {}); !r) return core::Fail(r.error());
  Tx inner(conn_, depth_ + 1);
  core::Status status = fn(inner);
  // ROLLBACK TO undoes the body's changes but leaves the savepoint in place, so a RELEASE has to
  // follow to remove it.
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
    : file_(std::move(file)),
      options_(options),
      readers_(file_, options.busy_timeout, options.max_readers) {}

// Defined here because the header only declares Connection, and destroying the writer needs the
// complete type.
Database::~Database() = default;

core::Result<std::shared_ptr<Database>> Database::Open(const std::filesystem::path& file,
                                                       const Options& options) {
  std::shared_ptr<Database> db(new Database(file, options));
  // The writer is opened before any reader can be borrowed, so the file exists and has been asked
  // to switch to WAL by then.
  auto writer = Connection::Open(file, {options.busy_timeout, /*set_wal=*/true});
  if (!writer) return core::Fail(writer.error());
  db->writer_ = std::move(*writer);
  // The queue works on the writer connection, so the writer must be in place first. It is also
  // declared first in the class, so the queue is destroyed before it.
  db->write_queue_ = std::make_unique<WriteQueue>(*db->writer_);
  return db;
}

// Counted from the moment of the call, so each wait gets the full time-out: a Query that moves on
// from a reader to the writer may wait up to two of them.
std::chrono::steady_clock::time_point Database::Deadline() const {
  return std::chrono::steady_clock::now() + options_.busy_timeout;
}

core::Status Database::RefuseNestedWriter() const {
  // A free writer holds the default id, which matches no running thread. Only this thread stores
  // its own id, so changes made by others meanwhile cannot cause a false match.
  if (writer_owner_.load() == std::this_thread::get_id()) {
    return core::Fail(
        "database is locked: this thread already holds the writer; use its transaction");
  }
  return {};
}

// The nested check precedes the wait, which could otherwise end only at the deadline. The owner is
// recorded once the turn is won, and the returned lock undoes both.
core::Result<Database::WriterLock> Database::AcquireWriter() {
  if (auto refused = RefuseNestedWriter(); !refused) return core::Fail(refused.error());
  core::BlockingRegion waiting;
  if (auto turn = write_queue_->Acquire(Deadline()); !turn) return core::Fail(turn.error());
  writer_owner_.store(std::this_thread::get_id());
  return WriterLock(this);
}

std::size_t Database::WritersWaiting() const { return write_queue_->Waiting(); }

core::Result<ExecResult> Database::Exec(std::string_view sql, const Params& params) {
  if (auto refused = RefuseNestedWriter(); !refused) return core::Fail(refused.error());
  core::BlockingRegion waiting;  // for our batch's commit
  return write_queue_->Exec(sql, params, Deadline());
}

std::vector<GroupOutcome> Database::ExecGroups(std::span<const StatementGroup> groups) {
  if (groups.empty()) return {};
  if (auto refused = RefuseNestedWriter(); !refused) {
    // One copy of the failure per group, so that the outcomes still match the groups by position:
    // three groups give three failures.
    return std::vector<GroupOutcome>(groups.size(), core::Fail(refused.error()));
  }
  core::BlockingRegion waiting;  // for our batch's commit
  return write_queue_->ExecGroups(groups, Deadline());
}

void Database::ExecAsync(std::string sql, Params params, ExecDone done, core::WorkerPool& pool) {
  // Passes the time-out as a duration rather than a deadline. There is no nested check, since the
  // calling thread does not wait for its turn.
  write_queue_->ExecAsync(std::move(sql), std::move(params), options_.busy_timeout, std::move(done), pool);
}

void Database::ExecGroupsAsync(std::vector<StatementGroup> groups, GroupsDone done, core::WorkerPool& pool) {
  write_queue_->ExecGroupsAsync(std::move(groups), options_.busy_timeout, std::move(done), pool);
}

core::Result<Rows> Database::QueryOnWriter(std::string_view sql, const Params& params) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  return writer_->Query(sql, params);
}

core::Result<Rows> Database::Query(std::string_view sql, const Params& params) {
  {
    auto reader = readers_.Borrow(Deadline());
    if (!reader) return core::Fail(reader.error());
    // A text that does not prepare fails here with the statement logged.
    auto rows = (*reader)->QueryIfReadOnly(sql, params);
    if (!rows) return core::Fail(rows.error());
    // An empty optional means nothing has run yet, as for "INSERT ... RETURNING id", so the run on
    // the writer below is the first and only one.
    if (*rows) return std::move(**rows);
  }
  // Handed the reader back first: it is not held while waiting for the
  // writer.
  return QueryOnWriter(sql, params);
}

core::Status Database::QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) {
  {
    auto reader = readers_.Borrow(Deadline());
    if (!reader) return core::Fail(reader.error());
    auto read_only = (*reader)->IsReadOnly(sql);
    // A text that does not compile also goes this way: IsReadOnly does not log, so QueryEach meets
    // the same error again and logs it.
    if (!read_only || *read_only) return (*reader)->QueryEach(sql, params, fn);
  }
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  // `fn` runs while this thread holds the writer, so a write it makes through the Database is
  // refused as nested.
  return writer_->QueryEach(sql, params, fn);
}

core::Status Database::ExecScript(std::string_view sql) {
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  return writer_->ExecScript(sql);
}

core::Status Database::Transaction(const std::function<core::Status(Tx&)>& fn) {
  // Declared before the guard and so destroyed after it: the rollback finishes before another
  // thread can get the writer.
  auto lock = AcquireWriter();
  if (!lock) return core::Fail(lock.error());
  // IMMEDIATE takes the file's write lock at the start, so waiting for another process happens
  // here and not at the first write within `fn`.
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
  // After a successful COMMIT the guard finds no open transaction and does nothing; if a failed
  // one leaves it open, the guard rolls it back.
  if (auto committed = writer_->Exec("COMMIT", {}); !committed) {
    return core::Fail(committed.error());
  }
  return {};
}

namespace {

constexpr std::string_view kWriteInReadTransaction = "a read transaction cannot write";

// The statements of a read transaction, all on its one reader.
class ReadTx final : public Executor {
 public:
  explicit ReadTx(Connection& conn) : conn_(conn) {}

  // Refused without looking at the text, so even a SELECT has to come through Query or QueryEach.
  core::Result<ExecResult> Exec(std::string_view, const Params&) override {
    return core::Fail(std::string(kWriteInReadTransaction));
  }
  core::Result<Rows> Query(std::string_view sql, const Params& params) override {
    auto rows = conn_.QueryIfReadOnly(sql, params);
    if (!rows) return core::Fail(rows.error());
    // The empty optional means the statement would write; it has not been run.
    if (!*rows) return core::Fail(std::string(kWriteInReadTransaction));
    return std::move(**rows);
  }
  core::Status QueryEach(std::string_view sql, const Params& params, const RowFunction& fn) override {
    // Checked before the run, so `fn` gets no row of a refused statement.
    auto read_only = conn_.IsReadOnly(sql);
    if (!read_only) return core::Fail(read_only.error());
    if (!*read_only) return core::Fail(std::string(kWriteInReadTransaction));
    return conn_.QueryEach(sql, params, fn);
  }
  core::Status ExecScript(std::string_view) override { return core::Fail(std::string(kWriteInReadTransaction)); }
  core::Status Transaction(const std::function<core::Status(Tx&)>&) override {
    return core::Fail(std::string(kWriteInReadTransaction));
  }

 private:
  Connection& conn_;
};

}  // namespace

core::Status Database::ReadTransaction(const std::function<core::Status(Executor&)>& fn) {
  // Borrowed before the guard is set up, so the guard ends the transaction while the reader is
  // still ours.
  auto reader = readers_.Borrow(Deadline());
  if (!reader) return core::Fail(reader.error());
  Connection& conn = **reader;
  // Deferred: the read lock comes with the first statement and stays until
  // the end.
  if (auto begun = conn.Exec("BEGIN", {}); !begun) return core::Fail(begun.error());
  // The reader goes back to the pool with no transaction open, however
  // `fn` leaves.
  struct Guard {
    Connection& conn;
    ~Guard() { conn.RollbackIfOpen(); }
  } guard{conn};
  ReadTx tx(conn);
  if (auto status = fn(tx); !status) return status;
  // Nothing was written, so the COMMIT only ends the snapshot and gives up the read lock.
  if (auto committed = conn.Exec("COMMIT", {}); !committed) return core::Fail(committed.error());
  return {};
}

}  // namespace db
