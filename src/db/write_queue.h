// The line in front of the writer connection, with group commit.
//
// Everything that runs on the writer waits here in arrival order. Single
// writing statements (INSERT, UPDATE, DELETE, REPLACE) from concurrent
// callers are committed together: the first in line, once the writer is
// free, takes the statements queued behind it, runs them in one
// transaction, each under its own savepoint, commits, and hands every
// caller its own outcome. No thread of its own: a caller either leads a
// batch or waits for the leader that took its statement. A caller returns
// only after the transaction holding its statement has committed, so an
// acknowledged write is as durable as one committed alone.
//
// A caller may also hand over groups of such statements at once: they join
// a batch as one entry, each group under its own savepoint, so a group
// stays or goes as a whole and the caller waits for one commit (or, queued
// without waiting, gets the outcomes on a pool once committed).
//
// A statement alone in line runs by itself, as a plain autocommit
// statement. Other statements (schema changes, pragmas, transaction
// control) run alone too, and a holder (an explicit transaction, a script)
// keeps the writer to itself until it releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/value.h"

namespace core {
class WorkerPool;
}

namespace db {

class Connection;

using ExecDone = std::function<void(core::Result<ExecResult>)>;
// One outcome per group, in the groups' order.
using GroupsDone = std::function<void(std::vector<GroupOutcome>)>;

class WriteQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // The most statements one transaction takes.
  static constexpr std::size_t kMaxBatch = 512;

  explicit WriteQueue(Connection& writer) : writer_(writer) {}
  // Waits for the jobs it started to lead batches.
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Runs one statement once its turn comes; fails with "database is locked"
  // when the turn has not come by `deadline`. A statement that has been
  // taken into a batch always gets the batch's outcome. Once the turn has
  // come, SQLite waits for another process's lock only until the batch
  // leader's deadline, so time in line counts against the same bound.
  core::Result<ExecResult> Exec(std::string_view sql, const Params& params,
                                Clock::time_point deadline);

  // Runs the groups in order, in one transaction that other callers'
  // statements may share; one outcome per group. Every statement must be a
  // plain INSERT, UPDATE, DELETE or REPLACE, else nothing runs and every
  // group fails. Same deadline rule as Exec.
  std::vector<GroupOutcome> ExecGroups(std::span<const StatementGroup> groups,
                                       Clock::time_point deadline);

  // The same without waiting: queues the statement and returns. `done` gets
  // its outcome as a job on `pool` once the transaction holding it has
  // committed. When the writer comes to a statement queued this way, the
  // first caller waiting behind it leads its batch; with nobody waiting,
  // a job on `pool` does.
  // No deadline applies in line (the turn always comes); SQLite's own wait
  // for another process's lock is bounded by `busy_timeout` from the turn.
  // The queue must outlive the job: the caller's `done` keeps its owner
  // alive.
  void ExecAsync(std::string sql, Params params, std::chrono::milliseconds busy_timeout, ExecDone done,
                 core::WorkerPool& pool);
  // ExecGroups without waiting, under the rules of ExecAsync: `done` gets
  // one outcome per group as a job on `pool` once the transaction holding
  // them has committed. Refused groups (a statement that may not join) and
  // no groups at all never reach the line; `done` still runs on `pool`.
  void ExecGroupsAsync(std::vector<StatementGroup> groups, std::chrono::milliseconds busy_timeout,
                       GroupsDone done, core::WorkerPool& pool);

  // Waits for the writer (same line, same deadline rule, also for another
  // process's lock) and keeps it until Release.
  core::Status Acquire(Clock::time_point deadline);
  void Release();

  // Callers still waiting for their turn.
  std::size_t Waiting() const;

 private:
  struct Waiter;

  // Queues `w` and waits until it is done or has its turn, leading the
  // batches of statements queued without waiting ahead of it; false when
  // the deadline passed first (then `w` has left the line).
  bool AwaitTurn(std::unique_lock<std::mutex>& lock, Waiter& w, Clock::time_point deadline);
  // Under the lock: the first in line that waits with a thread.
  Waiter* FirstWaiting() const;
  // Under the lock: takes the writer, the leader's statement and the
  // statements that may join it.
  void TakeBatch(Waiter& leader);
  void RunBatch(std::span<Waiter* const> batch);
  // Runs one caller's statement or groups inside the batch's transaction;
  // returns the error that ends the whole transaction, if any.
  std::optional<core::Error> RunEntry(Waiter& w);
  // Runs `step` under its own savepoint, so that its failure (the error it
  // returns) undoes only its changes; returns the error that ends the whole
  // transaction instead, if any.
  template <class Step>
  std::optional<core::Error> UnderSavepoint(Step step);
  // Under the lock: hands out the outcomes and passes the writer on. The
  // queued-without-waiting statements it finished go to `finished`; when a
  // job must lead the next batch, the pool to run it on.
  core::WorkerPool* Finish(const Waiter& leader, std::vector<Waiter*>& finished);
  // Under the lock: wakes the first caller waiting in line; true when only
  // statements without a thread are in line, so that a job must lead.
  bool WakeNext();
  // Without the lock: completes `finished` and starts a leading job.
  void Dispatch(std::vector<Waiter*>& finished, core::WorkerPool* lead_pool);
  // Puts a statement queued without waiting in line; leads it through a
  // job when nobody else will.
  void QueueWithoutWaiting(Waiter* w);
  // A job: leads the batch at the front unless someone else has.
  void LeadFront();
  // Takes, runs and finishes the batch `leader` heads (first in line); the
  // lock is held on entry and released.
  void RunTurn(std::unique_lock<std::mutex>& lock, Waiter& leader);
  static core::Result<ExecResult> Outcome(Waiter& w);
  static std::vector<GroupOutcome> GroupOutcomes(Waiter& w);

  Connection& writer_;
  mutable std::mutex mu_;
  std::deque<Waiter*> line_;
  bool busy_ = false;  // a batch or a holder has the writer
  std::size_t lead_jobs_ = 0;  // leading jobs not yet ended
  std::condition_variable lead_jobs_done_;
  // The running batch; only its leader touches it, from TakeBatch to Finish.
  std::vector<Waiter*> batch_;
};

// Whether a statement may share a transaction with others: a plain INSERT,
// UPDATE, DELETE or REPLACE.
bool JoinsBatch(std::string_view sql);

}  // namespace db
