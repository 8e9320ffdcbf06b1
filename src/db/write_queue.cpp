/*
 * Lets many threads write through one SQLite connection, one turn at a time. Callers line up in
 * line_; the one whose turn comes leads, takes the batchable entries behind it, runs them in one
 * transaction and hands each its outcome. mu_ guards the line and the busy_ flag but is released
 * while SQL runs, when busy_ alone keeps others off writer_. Entries queued without waiting are
 * led by a waiting caller or by a job on their pool. Acquire and Release lend the connection to
 * one caller for longer work.
 */
#include "db/write_queue.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/ascii.h"
#include "core/worker_pool.h"
#include "db/connection.h"

namespace db {
namespace {

// The text SQLite itself uses for a busy database, so a time-out in the line looks the same to
// callers as one inside SQLite.
constexpr std::string_view kLocked = "database is locked";

std::string_view FirstWord(std::string_view sql) {
  std::size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  std::size_t end = start;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  return sql.substr(start, end - start);
}

// What is left of the busy time-out once the turn has come: SQLite's own
// wait for another process's lock counts against the same bound.
std::chrono::milliseconds Remaining(WriteQueue::Clock::time_point deadline) {
  const auto left = deadline - WriteQueue::Clock::now();
  // Rounded up so that 0.3 ms left still gives 1 ms. A deadline already passed gives 0, with which
  // SQLite does not wait at all.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

}  // namespace

// Decides by the first word alone. "WITH x AS (...) INSERT ..." or a statement that opens with a
// comment therefore runs alone, as do BEGIN and VACUUM, which cannot run inside the batch's
// transaction.
bool JoinsBatch(std::string_view sql) {
  const std::string_view word = FirstWord(sql);
  for (std::string_view dml : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
    if (core::EqualsIgnoreCase(word, dml)) return true;
  }
  return false;
}

// One entry in the line. A blocking caller keeps it on its stack and `sql`, `params` and `groups`
// point at the caller's data; an entry with a `pool` lives on the heap, points at its own owned_
// members and is deleted by Dispatch. `taken` and `done` are read and written under mu_.
struct WriteQueue::Waiter {
  enum class Kind { kBatched, kAlone, kHolder };

  // Acquire relies on this default; a holder is never pulled into a batch.
  Kind kind = Kind::kHolder;
  std::string_view sql{};
  const Params* params = nullptr;
  // Instead of `sql` when not empty.
  std::span<const StatementGroup> groups{};
  Clock::time_point deadline{};
  std::condition_variable wake{};
  bool taken = false;  // in a batch that another caller runs
  bool done = false;
  // Empty while its statement (or group) has not run.
  std::optional<core::Result<ExecResult>> result{};
  std::vector<std::optional<GroupOutcome>> group_results{};

  // The whole transaction failed: what succeeded or never ran fails with
  // `error`; a caller's own failure stays.
  void FailUnlessOwn(const core::Error& error) {
    if (groups.empty()) {
      // A result that holds a success is overwritten too, because its changes went with the
      // transaction.
      if (!result || *result) result = core::Fail(error);
      return;
    }
    group_results.resize(groups.size());
    for (auto& outcome : group_results) {
      if (!outcome || *outcome) outcome = core::Fail(error);
    }
  }
  // Queued without waiting (ExecAsync, ExecGroupsAsync): it owns its
  // statement or groups and has no thread; its outcome goes to `on_done`
  // (or `on_groups_done`) on `pool`.
  core::WorkerPool* pool = nullptr;
  std::string owned_sql{};
  Params owned_params{};
  std::vector<StatementGroup> owned_groups{};
  std::chrono::milliseconds busy_timeout{0};
  ExecDone on_done{};
  GroupsDone on_groups_done{};
};

// Moves the result out, so it is good for one call per entry. The result is missing when the batch
// ended before reaching the statement, for instance through an exception.
core::Result<ExecResult> WriteQueue::Outcome(Waiter& w) {
  if (!w.result) return core::Fail("database write abandoned");
  return std::move(*w.result);
}

std::vector<GroupOutcome> WriteQueue::GroupOutcomes(Waiter& w) {
  std::vector<GroupOutcome> out;
  out.reserve(w.groups.size());
  for (auto& outcome : w.group_results) {
    if (outcome) {
      out.push_back(std::move(*outcome));
    } else {
      out.push_back(core::Fail("database write abandoned"));
    }
  }
  // group_results may be shorter than groups when the entry never ran. Padding gives callers one
  // outcome per group, in order.
  out.resize(w.groups.size(), core::Fail("database write abandoned"));
  return out;
}

// Finds the first entry with a thread behind it, skipping those queued without waiting. Needs mu_.
WriteQueue::Waiter* WriteQueue::FirstWaiting() const {
  for (Waiter* w : line_) {
    if (w->pool == nullptr) return w;
  }
  return nullptr;
}

// Returns with the lock held. True means either `done`, or that w is at the front with the writer
// free and still in the line, so the caller must take it out. False means the deadline passed and
// w has been removed.
bool WriteQueue::AwaitTurn(std::unique_lock<std::mutex>& lock, Waiter& w,
                           Clock::time_point deadline) {
  line_.push_back(&w);
  // Statements queued without waiting have no thread: the first caller
  // that waits behind them leads their batches when the writer is free.
  const auto ready = [&] { return w.done || (!w.taken && !busy_ && FirstWaiting() == &w); };
  for (;;) {
    if (!w.wake.wait_until(lock, deadline, ready)) {
      if (w.taken) {
        // Its statement is running: the outcome is coming, whatever the clock.
        w.wake.wait(lock, [&] { return w.done; });
        return true;
      }
      line_.erase(std::find(line_.begin(), line_.end(), &w));
      return false;
    }
    if (w.done || line_.front() == &w) return true;
    Waiter& lead = *line_.front();
    // An entry without a thread gets its deadline only when it is led; here it borrows that of the
    // caller who leads it.
    lead.deadline = deadline;
    RunTurn(lock, lead);
    // RunTurn returns unlocked. Meanwhile w may have been served in that batch or another thread
    // may have become busy, so the loop checks again.
    lock.lock();
  }
}

// Needs mu_ and a leader at the front of the line. Taking stops at the first entry that cannot be
// batched, so nothing overtakes it. kMaxBatch counts entries, and an entry with many groups counts
// once.
void WriteQueue::TakeBatch(Waiter& leader) {
  busy_ = true;
  line_.pop_front();
  batch_.clear();
  batch_.push_back(&leader);
  if (leader.kind != Waiter::Kind::kBatched) return;
  while (!line_.empty() && batch_.size() < kMaxBatch &&
         line_.front()->kind == Waiter::Kind::kBatched) {
    Waiter* w = line_.front();
    line_.pop_front();
    w->taken = true;
    batch_.push_back(w);
  }
}

// An error returned from here means that the whole transaction is lost. A step that failed but was
// undone gives nullopt; the step has to record its own failure.
template <class Step>
std::optional<core::Error> WriteQueue::UnderSavepoint(Step step) {
  if (auto mark = writer_.Exec("SAVEPOINT batched", {}); !mark) return mark.error();
  if (std::optional<core::Error> failed = step()) {
    // Only this step's changes go, unless SQLite has already ended the
    // whole transaction.
    if (!writer_.InTransaction()) return failed;
    if (auto undo = writer_.Exec("ROLLBACK TO batched", {}); !undo) return undo.error();
  }
  // Needed after an undo as well, since ROLLBACK TO leaves the savepoint open.
  if (auto release = writer_.Exec("RELEASE batched", {}); !release) return release.error();
  return std::nullopt;
}

// Stores the entry's own outcome in w and returns only errors that end the batch.
std::optional<core::Error> WriteQueue::RunEntry(Waiter& w) {
  if (w.groups.empty()) {
    return UnderSavepoint([&]() -> std::optional<core::Error> {
      w.result = writer_.Exec(w.sql, *w.params);
      if (!*w.result) return w.result->error();
      return std::nullopt;
    });
  }
  w.group_results.resize(w.groups.size());
  for (std::size_t g = 0; g < w.groups.size(); ++g) {
    auto& outcome = w.group_results[g];
    // Each group has its own savepoint. If the second of three statements fails, the first is
    // undone, the third is not run, the group gets that error and the next group still runs.
    auto fatal = UnderSavepoint([&]() -> std::optional<core::Error> {
      std::vector<ExecResult> each;
      each.reserve(w.groups[g].size());
      for (const Statement& statement : w.groups[g]) {
        auto r = writer_.Exec(statement.sql, statement.params);
        if (!r) {
          outcome = core::Fail(r.error());
          return r.error();
        }
        each.push_back(*r);
      }
      outcome = std::move(each);
      return std::nullopt;
    });
    if (fatal) return fatal;
  }
  return std::nullopt;
}

void WriteQueue::RunBatch(std::span<Waiter* const> batch) {
  // The leader came first, so its deadline is the nearest.
  writer_.SetBusyTimeout(Remaining(batch[0]->deadline));
  // A single statement commits by itself in SQLite, so it needs no transaction. Statements that
  // must run outside one depend on this path.
  if (batch.size() == 1 && batch[0]->groups.empty()) {
    batch[0]->result = writer_.Exec(batch[0]->sql, *batch[0]->params);
    return;
  }
  // Every caller fails when the transaction as a whole does: the ones whose
  // own statement failed keep that failure, the others get the batch's.
  const auto fail_all = [&](const core::Error& error) {
    writer_.RollbackIfOpen();
    for (Waiter* w : batch) w->FailUnlessOwn(error);
  };
  // IMMEDIATE takes the write lock at once, so waiting for another process happens here and not
  // halfway through the batch.
  if (auto begun = writer_.Exec("BEGIN IMMEDIATE", {}); !begun) return fail_all(begun.error());
  for (Waiter* w : batch) {
    if (auto fatal = RunEntry(*w)) return fail_all(*fatal);
  }
  // Until this succeeds the stored successes are provisional; a failed commit turns them into
  // errors.
  if (auto committed = writer_.Exec("COMMIT", {}); !committed) {
    return fail_all(committed.error());
  }
}

// Needs mu_. Entries without a thread are collected for Dispatch, to be answered after the lock is
// released. The pool returned is where a lead job must go, or null when none is needed.
core::WorkerPool* WriteQueue::Finish(const Waiter& leader, std::vector<Waiter*>& finished) {
  // Woken under the lock: a follower that sees `done` returns and its
  // Waiter is gone.
  for (Waiter* w : batch_) {
    w->done = true;
    if (w->pool != nullptr) {
      finished.push_back(w);
    } else if (w != &leader) {
      w->wake.notify_one();
    }
  }
  busy_ = false;
  return WakeNext() ? line_.front()->pool : nullptr;
}

// Returns true when only entries without a thread are left, in which case the caller must submit a
// lead job. The job is counted here, under the lock, so the destructor waits for it even before it
// is submitted.
bool WriteQueue::WakeNext() {
  if (line_.empty()) return false;
  if (Waiter* waiting = FirstWaiting()) {
    waiting->wake.notify_one();
    return false;
  }
  ++lead_jobs_;
  return true;
}

// Call it without mu_. Outcomes are moved into the job before the entry is deleted, so the
// callback does not depend on the entry.
void WriteQueue::Dispatch(std::vector<Waiter*>& finished, core::WorkerPool* lead_pool) {
  for (Waiter* w : finished) {
    if (w->on_groups_done) {
      w->pool->Submit([done = std::move(w->on_groups_done), outcomes = GroupOutcomes(*w)]() mutable {
        done(std::move(outcomes));
      });
    } else {
      w->pool->Submit([done = std::move(w->on_done), outcome = Outcome(*w)]() mutable { done(std::move(outcome)); });
    }
    delete w;
  }
  finished.clear();
  if (lead_pool != nullptr) lead_pool->Submit([this] { LeadFront(); });
}

void WriteQueue::LeadFront() {
  std::unique_lock lock(mu_);
  // A waiting caller may have led it meanwhile.
  if (!busy_ && !line_.empty() && line_.front()->pool != nullptr) {
    Waiter& lead = *line_.front();
    // The busy time-out of a queued entry starts now, not when it was queued: time spent in the
    // line does not count.
    lead.deadline = Clock::now() + lead.busy_timeout;
    RunTurn(lock, lead);
    lock.lock();
  }
  // Last: the destructor waits for this under the same lock.
  --lead_jobs_;
  lead_jobs_done_.notify_all();
}

// Lead jobs capture `this`, so the queue must outlast them.
WriteQueue::~WriteQueue() {
  std::unique_lock lock(mu_);
  lead_jobs_done_.wait(lock, [&] { return lead_jobs_ == 0; });
}

// Entered with the lock held and left with it released. The leader's outcome is ready on return.
void WriteQueue::RunTurn(std::unique_lock<std::mutex>& lock, Waiter& leader) {
  TakeBatch(leader);
  lock.unlock();
  // Hands out the outcomes however the batch ends, so that no follower
  // waits for ever.
  struct FinishOnExit {
    WriteQueue& queue;
    Waiter& leader;
    ~FinishOnExit() {
      // Before busy_ is cleared, so the next turn never starts inside an open transaction. A BEGIN
      // sent through Exec is therefore undone at the end of its turn; longer transactions need
      // Acquire.
      queue.writer_.RollbackIfOpen();
      std::vector<Waiter*> finished;
      core::WorkerPool* lead_pool = nullptr;
      {
        std::lock_guard relock(queue.mu_);
        lead_pool = queue.Finish(leader, finished);
      }
      queue.Dispatch(finished, lead_pool);
    }
  };
  FinishOnExit finish{*this, leader};
  RunBatch(batch_);
}

// Borrows sql and params without copying, which works because the call does not return while its
// statement is running.
core::Result<ExecResult> WriteQueue::Exec(std::string_view sql, const Params& params,
                                          Clock::time_point deadline) {
  Waiter self;
  self.kind = JoinsBatch(sql) ? Waiter::Kind::kBatched : Waiter::Kind::kAlone;
  self.sql = sql;
  self.params = &params;
  self.deadline = deadline;
  std::unique_lock lock(mu_);
  if (!AwaitTurn(lock, self, deadline)) return core::Fail(std::string(kLocked));
  // Another leader has already run it in its batch.
  if (self.done) return Outcome(self);
  RunTurn(lock, self);
  return Outcome(self);
}

void WriteQueue::ExecAsync(std::string sql, Params params, std::chrono::milliseconds busy_timeout, ExecDone done,
                           core::WorkerPool& pool) {
  auto* w = new Waiter;
  w->kind = JoinsBatch(sql) ? Waiter::Kind::kBatched : Waiter::Kind::kAlone;
  w->owned_sql = std::move(sql);
  // The view is taken after the move, so it points into the entry itself.
  w->sql = w->owned_sql;
  w->owned_params = std::move(params);
  w->params = &w->owned_params;
  w->busy_timeout = busy_timeout;
  w->on_done = std::move(done);
  w->pool = &pool;
  QueueWithoutWaiting(w);
}

void WriteQueue::ExecGroupsAsync(std::vector<StatementGroup> groups, std::chrono::milliseconds busy_timeout,
                                 GroupsDone done, core::WorkerPool& pool) {
  // Moves `done` away, so it may be used once; each use below returns straight after it.
  const auto answer_now = [&](std::vector<GroupOutcome> outcomes) {
    pool.Submit([done = std::move(done), outcomes = std::move(outcomes)]() mutable { done(std::move(outcomes)); });
  };
  for (const StatementGroup& group : groups) {
    for (const Statement& statement : group) {
      // Checked before queueing: a COMMIT inside a group would end the transaction shared with
      // other callers. One such statement fails all groups and nothing runs.
      if (!JoinsBatch(statement.sql)) {
        return answer_now(std::vector<GroupOutcome>(
            groups.size(), core::Fail("not a single writing statement: " + statement.sql)));
      }
    }
  }
  // An entry with empty `groups` is taken for a single statement, and this one would have null
  // `params`.
  if (groups.empty()) return answer_now({});
  auto* w = new Waiter;
  w->kind = Waiter::Kind::kBatched;
  w->owned_groups = std::move(groups);
  w->groups = w->owned_groups;
  w->busy_timeout = busy_timeout;
  w->on_groups_done = std::move(done);
  w->pool = &pool;
  QueueWithoutWaiting(w);
}

// Takes ownership of w. If the writer is busy or others are ahead, the end of the current turn
// sees to the next leader.
void WriteQueue::QueueWithoutWaiting(Waiter* w) {
  core::WorkerPool* lead_pool = nullptr;
  {
    std::lock_guard lock(mu_);
    line_.push_back(w);
    // Alone in line with the writer free: nobody else will lead it.
    if (!busy_ && line_.front() == w) {
      ++lead_jobs_;
      // Copied under the lock, since w may be run and deleted by another thread once it is
      // released.
      lead_pool = w->pool;
    }
  }
  std::vector<Waiter*> none;
  Dispatch(none, lead_pool);
}

std::vector<GroupOutcome> WriteQueue::ExecGroups(std::span<const StatementGroup> groups,
                                                 Clock::time_point deadline) {
  const auto fail_each = [&](const std::string& message) {
    return std::vector<GroupOutcome>(groups.size(), core::Fail(message));
  };
  for (const StatementGroup& group : groups) {
    for (const Statement& statement : group) {
      if (!JoinsBatch(statement.sql)) {
        return fail_each("not a single writing statement: " + statement.sql);
      }
    }
  }
  // Must not be queued, for the same reason as in ExecGroupsAsync.
  if (groups.empty()) return {};
  Waiter self;
  self.kind = Waiter::Kind::kBatched;
  self.groups = groups;
  self.deadline = deadline;
  std::unique_lock lock(mu_);
  if (!AwaitTurn(lock, self, deadline)) return fail_each(std::string(kLocked));
  if (!self.done) RunTurn(lock, self);
  return GroupOutcomes(self);
}

// After success the caller owns the connection until it calls Release, and others stay in line.
// Calling Exec on the queue meanwhile from the same thread waits for itself until its deadline.
core::Status WriteQueue::Acquire(Clock::time_point deadline) {
  Waiter self;
  std::unique_lock lock(mu_);
  if (!AwaitTurn(lock, self, deadline)) return core::Fail(std::string(kLocked));
  line_.pop_front();
  busy_ = true;
  writer_.SetBusyTimeout(Remaining(deadline));
  return {};
}

// Call once per successful Acquire. Unlike a turn, it does not roll back, so the holder ends its
// own transaction first.
void WriteQueue::Release() {
  core::WorkerPool* lead_pool = nullptr;
  {
    std::lock_guard lock(mu_);
    busy_ = false;
    if (WakeNext()) lead_pool = line_.front()->pool;
  }
  std::vector<Waiter*> none;
  Dispatch(none, lead_pool);
}

// Entries of a running batch have left the line and are not counted.
std::size_t WriteQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return line_.size();
}

}  // namespace db
