// Group commit on the writer: statements queued behind a busy writer share
// one transaction, each caller with its own outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_pool.h"
#include "db/database.h"
#include "db_test_util.h"
#include "support/writer_holder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::WriterHolder;

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(5s); }

  void Open(std::chrono::milliseconds busy_timeout) {
    db_.reset();
    auto db = db::Database::Open(dir_.path() / "t.db", {.busy_timeout = busy_timeout});
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    ASSERT_TRUE(db_->ExecScript(
        "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT UNIQUE, grp INTEGER)"));
  }

  // Starts one writer and waits until it stands in line behind the ones
  // before it, so that the line's order is the order of the calls.
  void Queue(std::string sql, db::Params params = {}) {
    const std::size_t before = db_->WritersWaiting();
    auto& slot = outcomes_.emplace_back();
    writers_.emplace_back([this, &slot, sql = std::move(sql), params = std::move(params)] {
      slot = db_->Exec(sql, params);
    });
    WaitForLine(before + 1);
  }

  // As Queue, for a caller handing over groups.
  void QueueGroups(std::vector<db::StatementGroup> groups) {
    const std::size_t before = db_->WritersWaiting();
    auto& slot = group_outcomes_.emplace_back();
    writers_.emplace_back([this, &slot, groups = std::move(groups)] { slot = db_->ExecGroups(groups); });
    WaitForLine(before + 1);
  }

  void WaitForLine(std::size_t n) {
    const auto deadline = Clock::now() + 10s;
    while (db_->WritersWaiting() < n && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(db_->WritersWaiting(), n);
  }

  void JoinWriters() {
    for (auto& t : writers_) t.join();
    writers_.clear();
  }

  std::vector<std::string> Names() {
    auto rows = db_->Query("SELECT name FROM items ORDER BY id");
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> names;
    if (rows) {
      for (const auto& row : rows->rows) names.push_back(row[0].text_value());
    }
    return names;
  }

  int64_t IdOf(const std::string& name) {
    auto rows = db_->Query("SELECT id FROM items WHERE name = ?", {name});
    return rows && !rows->empty() ? rows->rows[0][0].int_value() : -1;
  }

  dbtest::TempDir dir_;
  std::shared_ptr<db::Database> db_;
  std::deque<std::optional<core::Result<db::ExecResult>>> outcomes_;
  std::deque<std::vector<db::GroupOutcome>> group_outcomes_;
  std::vector<std::thread> writers_;
};

std::string ErrorOf(const std::optional<core::Result<db::ExecResult>>& outcome) {
  if (!outcome) return "<not run>";
  return *outcome ? "<ok>" : outcome->error().message();
}

std::string ErrorOf(const db::GroupOutcome& outcome) { return outcome ? "<ok>" : outcome.error().message(); }

db::Statement Insert(const std::string& name) { return {"INSERT INTO items (name) VALUES (?)", {name}}; }

// Statements queued together behind a busy writer, each with the outcome
// its caller must see: a failing one is undone alone (its savepoint), the
// others of the batch commit.
TEST_F(GroupCommitTest, OneFailingStatementFailsOnlyItsCaller) {
  struct Case {
    std::string sql;
    db::Params params;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"INSERT INTO items (name) VALUES (?)", {"a"}, "<ok>"},
      // Its first row goes in before the second breaks the unique index:
      // the whole statement, and only it, is undone.
      {"INSERT INTO items (name) VALUES (?), (?)", {"b-first", "taken"},
       "UNIQUE constraint failed: items.name"},
      {"UPDATE items SET name = ? WHERE name = ?", {"taken-renamed", "taken"}, "<ok>"},
      {"INSERT INTO nowhere (name) VALUES (?)", {"d"}, "no such table: nowhere"},
      {"UPDATE items SET grp = ? WHERE name = ?", {"e", "a"}, "<ok>"},
      {"INSERT INTO items (id, name) VALUES (?, ?)", {"not-a-number", "f"}, "datatype mismatch"},
      {"DELETE FROM items WHERE name = ?", {"nobody"}, "<ok>"},
      {"INSERT INTO items (name) VALUES (?)", {"g"}, "<ok>"},
  };
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  {
    WriterHolder holder(*db_);
    for (const Case& c : cases) Queue(c.sql, c.params);
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ErrorOf(outcomes_[i]), cases[i].outcome) << cases[i].sql;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken-renamed", "a", "g"}));
  auto grp = db_->Query("SELECT grp FROM items WHERE name = 'a'");
  ASSERT_TRUE(grp && grp->size() == 1);
  EXPECT_EQ(grp->rows[0][0].text_value(), "e");
  EXPECT_EQ(db_->WritersWaiting(), 0u);
}

// A statement whose failure ends the whole transaction (here by its own
// conflict clause) takes the statements of its batch with it: none of them
// is acknowledged, none is stored. This also shows that the queued
// statements really shared one transaction.
TEST_F(GroupCommitTest, AFailureThatEndsTheTransactionFailsEveryCallerOfTheBatch) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  {
    WriterHolder holder(*db_);
    Queue("INSERT INTO items (name) VALUES (?)", {"a"});
    Queue("INSERT OR ROLLBACK INTO items (name) VALUES (?)", {"taken"});
    Queue("INSERT INTO items (name) VALUES (?)", {"c"});
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  for (const auto& outcome : outcomes_) {
    EXPECT_EQ(ErrorOf(outcome), "UNIQUE constraint failed: items.name");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
  // The writer is usable again, outside any transaction.
  auto after = db_->Exec("INSERT INTO items (name) VALUES ('after')");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(db_->Transaction([](db::Tx&) -> core::Status { return {}; }));
}

TEST_F(GroupCommitTest, EachCallerReadsItsOwnChangeCountAndRowId) {
  ASSERT_TRUE(db_->ExecScript(
      "INSERT INTO items (name, grp) VALUES ('g1a', 1), ('g1b', 1), ('g1c', 1), ('g3a', 3), "
      "('g3b', 3)"));
  {
    WriterHolder holder(*db_);
    Queue("INSERT INTO items (name) VALUES (?)", {"x"});
    Queue("UPDATE items SET grp = 10 WHERE grp = ?", {1});
    Queue("UPDATE items SET grp = 20 WHERE grp = ?", {2});  // no such row
    Queue("INSERT INTO items (name) VALUES (?)", {"y"});
    Queue("DELETE FROM items WHERE grp = ?", {3});
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  for (const auto& outcome : outcomes_) ASSERT_EQ(ErrorOf(outcome), "<ok>");
  EXPECT_EQ((*outcomes_[0])->rows_affected, 1);
  EXPECT_EQ((*outcomes_[0])->last_insert_id, IdOf("x"));
  EXPECT_EQ((*outcomes_[1])->rows_affected, 3);
  EXPECT_EQ((*outcomes_[2])->rows_affected, 0);
  EXPECT_EQ((*outcomes_[3])->rows_affected, 1);
  EXPECT_EQ((*outcomes_[3])->last_insert_id, IdOf("y"));
  EXPECT_NE(IdOf("x"), IdOf("y"));
  EXPECT_EQ((*outcomes_[4])->rows_affected, 2);
}

TEST_F(GroupCommitTest, ConcurrentWritersEachGetTheirOwnRow) {
  constexpr int kThreads = 16;
  constexpr int kEach = 100;
  std::vector<std::vector<std::pair<std::string, int64_t>>> written(kThreads);
  std::vector<std::string> failures;
  std::mutex failures_mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        auto r = db_->Exec("INSERT INTO items (name, grp) VALUES (?, ?)", {name, t});
        if (!r || r->rows_affected != 1) {
          std::lock_guard lock(failures_mu);
          failures.push_back(name + ": " + (r ? "no row" : r.error().message()));
          continue;
        }
        // Acknowledged means committed: a reader, on its own connection,
        // already sees the row.
        if (IdOf(name) != r->last_insert_id) {
          std::lock_guard lock(failures_mu);
          failures.push_back(name + ": acknowledged before it was committed");
        }
        written[t].emplace_back(name, r->last_insert_id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::set<int64_t> ids;
  for (const auto& rows : written) {
    for (const auto& [name, id] : rows) {
      EXPECT_EQ(IdOf(name), id) << name;
      ids.insert(id);
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(Names().size(), static_cast<std::size_t>(kThreads * kEach));
}

// An open transaction has the writer to itself: queued statements neither
// run inside it nor fall with its rollback.
TEST_F(GroupCommitTest, AnExplicitTransactionKeepsTheWriterToItself) {
  WriterHolder holder(
      *db_,
      [](db::Tx& tx) -> core::Status {
        if (auto r = tx.Exec("INSERT INTO items (name) VALUES ('inside')"); !r) return core::Fail(r.error());
        return {};
      },
      core::Fail("changed its mind"));
  Queue("INSERT INTO items (name) VALUES (?)", {"queued-1"});
  Queue("INSERT INTO items (name) VALUES (?)", {"queued-2"});
  EXPECT_TRUE(Names().empty());  // nothing queued has run yet
  auto ended = holder.Release();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "changed its mind");
  JoinWriters();
  EXPECT_EQ(ErrorOf(outcomes_[0]), "<ok>");
  EXPECT_EQ(ErrorOf(outcomes_[1]), "<ok>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"queued-1", "queued-2"}));
}

// A thread inside a transaction that asks the shared handle for the writer
// fails at once, even with others in line, instead of queueing behind its
// own transaction until the busy time-out.
TEST_F(GroupCommitTest, AThreadInsideATransactionNeverQueues) {
  std::promise<void> holding;
  std::promise<void> go;
  std::optional<core::Result<db::ExecResult>> nested;
  Clock::duration nested_took{};
  std::thread inside([&] {
    auto done = db_->Transaction([&](db::Tx& tx) -> core::Status {
      holding.set_value();
      go.get_future().wait();
      const auto start = Clock::now();
      nested = db_->Exec("INSERT INTO items (name) VALUES ('nested')");
      nested_took = Clock::now() - start;
      if (auto r = tx.Exec("INSERT INTO items (name) VALUES ('through-tx')"); !r) return core::Fail(r.error());
      return {};
    });
    EXPECT_TRUE(done) << done.error().message();
  });
  ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);
  Queue("INSERT INTO items (name) VALUES (?)", {"queued"});
  go.set_value();
  inside.join();
  JoinWriters();
  ASSERT_TRUE(nested.has_value());
  ASSERT_FALSE(*nested);
  EXPECT_TRUE(nested->error().message().starts_with("database is locked")) << nested->error().message();
  EXPECT_LT(nested_took, 1s);  // the busy time-out is 5 s
  EXPECT_EQ(ErrorOf(outcomes_[0]), "<ok>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"through-tx", "queued"}));
}

// The busy time-out bounds the whole wait, time in line included: writers
// queued together behind a writer that stays busy all fail about one
// time-out after their own call, not one after another.
TEST_F(GroupCommitTest, TheLockedBoundIncludesTheTimeInLine) {
  Open(400ms);
  WriterHolder holder(*db_);
  constexpr int kWriters = 4;
  std::vector<std::thread> threads;
  std::vector<std::optional<core::Result<db::ExecResult>>> outcomes(kWriters);
  std::vector<Clock::duration> waited(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      outcomes[i] = db_->Exec("INSERT INTO items (name) VALUES (?)", {"late-" + std::to_string(i)});
      waited[i] = Clock::now() - start;
    });
    // Each joins the line 100 ms after the one before it.
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(ErrorOf(outcomes[i]), "database is locked") << i;
    EXPECT_GE(waited[i], 390ms) << i;
    // Had the bound started again at the head of the line, the last one
    // would have waited four time-outs.
    EXPECT_LT(waited[i], 700ms) << i;
  }
  EXPECT_EQ(db_->WritersWaiting(), 0u);
  ASSERT_TRUE(holder.Release());
  EXPECT_TRUE(Names().empty());  // a write that timed out in line never runs
  auto after = db_->Exec("INSERT INTO items (name) VALUES ('after')");
  EXPECT_TRUE(after) << after.error().message();
}

// The wait for another process's lock counts against the same bound as the
// time in line: a writer that waited in line behind one stuck on that lock
// gets only what is left of its time-out, not a whole one more.
TEST_F(GroupCommitTest, TheLockedBoundIncludesTheTimeInLineBeforeAnotherProcessesLock) {
  Open(600ms);
  auto other = db::Database::Open(dir_.path() / "t.db");  // another process's connection
  ASSERT_TRUE(other) << other.error().message();
  WriterHolder outside(**other);  // holds the file's write lock
  std::optional<core::Result<db::ExecResult>> first;
  std::optional<core::Result<db::ExecResult>> second;
  Clock::duration first_waited{};
  Clock::duration second_waited{};
  std::thread leader([&] {
    const auto start = Clock::now();
    first = db_->Exec("INSERT INTO items (name) VALUES ('first')");
    first_waited = Clock::now() - start;
  });
  // The first is at the writer, waiting on the file's lock; the second
  // queues behind it 300 ms later.
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  second = db_->Exec("INSERT INTO items (name) VALUES ('second')");
  second_waited = Clock::now() - start;
  leader.join();
  EXPECT_EQ(ErrorOf(first), "database is locked");
  EXPECT_EQ(ErrorOf(second), "database is locked");
  EXPECT_GE(first_waited, 590ms);
  EXPECT_LT(first_waited, 850ms);
  EXPECT_GE(second_waited, 590ms);
  // A fresh time-out at the head of the line would have made it 900 ms.
  EXPECT_LT(second_waited, 850ms);
  ASSERT_TRUE(outside.Release());
  auto after = db_->Exec("INSERT INTO items (name) VALUES ('after')");
  EXPECT_TRUE(after) << after.error().message();
  EXPECT_EQ(Names(), std::vector<std::string>{"after"});
}

// Groups handed over by one caller join the batch of the statements queued
// with them: each group stays or goes as a whole, the others of the batch
// commit, and every statement of a group that stays reports its own row.
TEST_F(GroupCommitTest, AGroupStaysOrGoesAsAWholeInsideTheBatch) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  {
    WriterHolder holder(*db_);
    Queue("INSERT INTO items (name) VALUES (?)", {"single-1"});
    QueueGroups({{Insert("g1-a"), Insert("g1-b")},
                 // The second statement breaks the unique index: the
                 // group's first row goes too.
                 {Insert("g2-a"), Insert("taken")},
                 {Insert("g3-a")},
                 {{"UPDATE items SET grp = ? WHERE name = ?", {7, "single-1"}}}});
    Queue("INSERT INTO items (name) VALUES (?)", {"single-2"});
    QueueGroups({{Insert("other-a")}, {{"INSERT INTO nowhere (name) VALUES (?)", {"x"}}}});
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  EXPECT_EQ(ErrorOf(outcomes_[0]), "<ok>");
  EXPECT_EQ(ErrorOf(outcomes_[1]), "<ok>");
  const auto& mine = group_outcomes_[0];
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(ErrorOf(mine[0]), "<ok>");
  EXPECT_EQ(ErrorOf(mine[1]), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(ErrorOf(mine[2]), "<ok>");
  EXPECT_EQ(ErrorOf(mine[3]), "<ok>");
  ASSERT_TRUE(mine[0] && mine[0]->size() == 2);
  EXPECT_EQ((*mine[0])[0].last_insert_id, IdOf("g1-a"));
  EXPECT_EQ((*mine[0])[1].last_insert_id, IdOf("g1-b"));
  EXPECT_EQ((*mine[2])[0].last_insert_id, IdOf("g3-a"));
  EXPECT_EQ((*mine[3])[0].rows_affected, 1);
  const auto& other = group_outcomes_[1];
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(ErrorOf(other[0]), "<ok>");
  EXPECT_EQ(ErrorOf(other[1]), "no such table: nowhere");
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken", "single-1", "g1-a", "g1-b", "g3-a", "single-2", "other-a"}));
  auto grp = db_->Query("SELECT grp FROM items WHERE name = 'single-1'");
  ASSERT_TRUE(grp && grp->size() == 1);
  EXPECT_EQ(grp->rows[0][0].int_value(), 7);
}

// With no one else in line, the groups still share one transaction and a
// failing group still goes alone.
TEST_F(GroupCommitTest, GroupsAloneInLineKeepTheirOwnOutcomes) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  const auto outcomes = db_->ExecGroups(std::vector<db::StatementGroup>{
      {Insert("a"), Insert("taken")}, {Insert("b")}});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(ErrorOf(outcomes[0]), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(ErrorOf(outcomes[1]), "<ok>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken", "b"}));
  EXPECT_TRUE(db_->ExecGroups({}).empty());
  EXPECT_EQ(db_->WritersWaiting(), 0u);
}

// A failure that ends the transaction fails every group and every caller
// of the batch; nothing of it is stored.
TEST_F(GroupCommitTest, AFailureThatEndsTheTransactionFailsEveryGroup) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  {
    WriterHolder holder(*db_);
    Queue("INSERT INTO items (name) VALUES (?)", {"a"});
    QueueGroups({{Insert("g-a")}, {{"INSERT OR ROLLBACK INTO items (name) VALUES (?)", {"taken"}}}, {Insert("g-c")}});
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  EXPECT_EQ(ErrorOf(outcomes_[0]), "UNIQUE constraint failed: items.name");
  for (const auto& outcome : group_outcomes_[0]) EXPECT_EQ(ErrorOf(outcome), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
  auto after = db_->Exec("INSERT INTO items (name) VALUES ('after')");
  EXPECT_TRUE(after) << after.error().message();
}

// Only single writing statements may be grouped (a transaction statement
// would end the shared transaction), and a thread inside a transaction is
// refused at once: nothing of either call runs.
TEST_F(GroupCommitTest, GroupsRefusedAsAWhole) {
  const auto refused = db_->ExecGroups(std::vector<db::StatementGroup>{{Insert("a")}, {{"COMMIT", {}}}});
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& outcome : refused) {
    EXPECT_EQ(ErrorOf(outcome), "not a single writing statement: COMMIT");
  }
  std::vector<db::GroupOutcome> nested;
  Clock::duration took{};
  ASSERT_TRUE(db_->Transaction([&](db::Tx&) -> core::Status {
    const auto start = Clock::now();
    nested = db_->ExecGroups(std::vector<db::StatementGroup>{{Insert("nested")}});
    took = Clock::now() - start;
    return {};
  }));
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_TRUE(ErrorOf(nested[0]).starts_with("database is locked")) << ErrorOf(nested[0]);
  EXPECT_LT(took, 1s);  // the busy time-out is 5 s
  EXPECT_TRUE(Names().empty());
}

// Callers handing over groups from many threads at once: every group's
// rows are stored with the ids it was told.
TEST_F(GroupCommitTest, ConcurrentGroupsEachGetTheirOwnRows) {
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::vector<std::string> failures;
  std::mutex failures_mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string base = std::to_string(t) + "-" + std::to_string(i);
        const auto outcomes = db_->ExecGroups(
            std::vector<db::StatementGroup>{{Insert(base + "a"), Insert(base + "b")}, {Insert(base + "c")}});
        std::lock_guard lock(failures_mu);
        if (outcomes.size() != 2 || !outcomes[0] || !outcomes[1]) {
          failures.push_back(base + ": failed");
          continue;
        }
        if ((*outcomes[0])[0].last_insert_id != IdOf(base + "a") ||
            (*outcomes[0])[1].last_insert_id != IdOf(base + "b") ||
            (*outcomes[1])[0].last_insert_id != IdOf(base + "c")) {
          failures.push_back(base + ": ids differ");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(Names().size(), static_cast<std::size_t>(kThreads * kEach * 3));
}

}  // namespace
// Statements queued without waiting: the call returns while the writer is
// held, each gets its own outcome on the pool once committed (a reader on
// its own connection already sees the row), they share the batch with
// waiting callers, and a waiting caller queued behind them still gets its
// turn when no thread of theirs is there to pass the writer on.
TEST_F(GroupCommitTest, QueuedWithoutWaitingEachGetsItsOwnOutcomeOnceCommitted) {
  struct Outcome {
    std::string error;
    bool visible = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Outcome>> outcomes(4);
  core::WorkerPool pool(2, 0, 30s);  // goes first: its jobs use the above
  const auto async = [&](std::size_t slot, std::string sql, db::Params params, std::string name) {
    db_->ExecAsync(std::move(sql), std::move(params),
                   [&, slot, name](core::Result<db::ExecResult> r) {
                     Outcome o{r ? "<ok>" : r.error().message(), IdOf(name) > 0};
                     std::lock_guard lock(mu);
                     outcomes[slot] = o;
                     cv.notify_all();
                   },
                   pool);
  };
  {
    WriterHolder holder(*db_);
    const auto before = Clock::now();
    async(0, "INSERT INTO items (name) VALUES (?)", {"a"}, "a");
    async(1, "INSERT INTO nowhere (name) VALUES (?)", {"b"}, "b");
    Queue("INSERT INTO items (name) VALUES (?)", {"sync"});
    async(2, "INSERT INTO items (name) VALUES (?)", {"c"}, "c");
    EXPECT_LT(Clock::now() - before, 5s);  // nobody waited for the holder
    {
      std::lock_guard lock(mu);
      for (const auto& o : outcomes) EXPECT_FALSE(o);
    }
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  EXPECT_EQ(ErrorOf(outcomes_[0]), "<ok>");
  // Alone in line with the writer free: its own batch, on the pool.
  async(3, "UPDATE items SET grp = ? WHERE name = ?", {7, "a"}, "a");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.has_value(); });
  }));
  EXPECT_EQ(outcomes[0]->error, "<ok>");
  EXPECT_TRUE(outcomes[0]->visible);
  EXPECT_EQ(outcomes[1]->error, "no such table: nowhere");
  EXPECT_EQ(outcomes[2]->error, "<ok>");
  EXPECT_TRUE(outcomes[2]->visible);
  EXPECT_EQ(outcomes[3]->error, "<ok>");
  lock.unlock();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "sync", "c"}));
  auto grp = db_->Query("SELECT grp FROM items WHERE name = 'a'");
  ASSERT_TRUE(grp && grp->size() == 1);
  EXPECT_EQ(grp->rows[0][0].int_value(), 7);
  EXPECT_EQ(db_->WritersWaiting(), 0u);
}

// Many statements queued without waiting, from several threads and beside
// waiting callers, all complete with their rows stored: the writer passes
// from batch to batch without a thread parked on it.
TEST_F(GroupCommitTest, QueuedWithoutWaitingKeepsTheWriterMovingUnderLoad) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  core::WorkerPool pool(2, 0, 30s);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        if (t == 0 && i % 10 == 0) {  // a waiting caller now and then
          if (db_->Exec("INSERT INTO items (name) VALUES (?)", {"sync-" + name})) ++ok; else ++failed;
          continue;
        }
        db_->ExecAsync("INSERT INTO items (name) VALUES (?)", {name},
                       [&](core::Result<db::ExecResult> r) { ++(r && r->rows_affected == 1 ? ok : failed); },
                       pool);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto deadline = Clock::now() + 20s;
  while (ok + failed < kThreads * kEach && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ok, kThreads * kEach);
  EXPECT_EQ(Names().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(db_->WritersWaiting(), 0u);
  EXPECT_LE(pool.Threads(), 2u);
}

// A pool whose only thread waits on the writer behind a statement queued
// without waiting: that caller leads the statement's batch itself, as a
// job for it could never run there; both writes land and nobody times out.
TEST_F(GroupCommitTest, AWaitingCallerLeadsTheQueuedStatementsAheadOfIt) {
  std::promise<std::string> async_outcome;
  std::promise<std::string> sync_outcome;
  core::WorkerPool pool(1, 0, 30s);
  {
    WriterHolder holder(*db_);
    db_->ExecAsync("INSERT INTO items (name) VALUES (?)", {"queued"},
                   [&](core::Result<db::ExecResult> r) { async_outcome.set_value(r ? "<ok>" : r.error().message()); },
                   pool);
    const std::size_t before = db_->WritersWaiting();
    pool.Submit([&] {
      auto r = db_->Exec("INSERT INTO items (name) VALUES (?)", {"waiting"});
      sync_outcome.set_value(r ? "<ok>" : r.error().message());
    });
    WaitForLine(before + 1);
    ASSERT_TRUE(holder.Release());
  }
  auto sync_future = sync_outcome.get_future();
  auto async_future = async_outcome.get_future();
  ASSERT_EQ(sync_future.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(async_future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sync_future.get(), "<ok>");
  EXPECT_EQ(async_future.get(), "<ok>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"queued", "waiting"}));
}


namespace {

// Groups queued without waiting: the outcomes of one call, and what a
// reader saw when they arrived.
struct QueuedGroups {
  std::vector<db::GroupOutcome> outcomes;
  std::vector<int64_t> ids_seen;  // of the names asked for, on arrival
  std::thread::id thread;
};

// The call returns while the writer is held; the outcomes come on the pool
// only once the transaction holding the groups has committed (a reader on
// its own connection already sees every row written); a failing group is
// undone alone, inside a batch shared with a waiting caller and a single
// statement queued without waiting.
TEST_F(GroupCommitTest, QueuedGroupsWithoutWaitingEachStayOrGoAlone) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('taken')"));
  std::promise<QueuedGroups> arrived;
  std::promise<std::string> single;
  core::WorkerPool pool(1, 0, 30s);
  {
    WriterHolder holder(*db_);
    const auto before = Clock::now();
    db_->ExecGroupsAsync({{Insert("g1-a"), Insert("g1-b")},
                          // The second statement breaks the unique index:
                          // the group's first row goes too.
                          {Insert("g2-a"), Insert("taken")},
                          {{"INSERT INTO nowhere (name) VALUES (?)", {"x"}}},
                          {{"UPDATE items SET grp = ? WHERE name = ?", {7, "taken"}}, Insert("g4-a")}},
                         [&](std::vector<db::GroupOutcome> outcomes) {
                           QueuedGroups got{std::move(outcomes), {}, std::this_thread::get_id()};
                           for (const char* name : {"g1-a", "g1-b", "g2-a", "g4-a"}) got.ids_seen.push_back(IdOf(name));
                           arrived.set_value(std::move(got));
                         },
                         pool);
    Queue("INSERT INTO items (name) VALUES (?)", {"sync"});
    db_->ExecAsync("INSERT INTO items (name) VALUES (?)", {"single"},
                   [&](core::Result<db::ExecResult> r) { single.set_value(r ? "<ok>" : r.error().message()); }, pool);
    EXPECT_LT(Clock::now() - before, 5s);  // nobody waited for the holder
    EXPECT_EQ(db_->WritersWaiting(), 3u);
    ASSERT_TRUE(holder.Release());
  }
  JoinWriters();
  EXPECT_EQ(ErrorOf(outcomes_[0]), "<ok>");
  auto got_future = arrived.get_future();
  auto single_future = single.get_future();
  ASSERT_EQ(got_future.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(single_future.wait_for(10s), std::future_status::ready);
  const QueuedGroups got = got_future.get();
  EXPECT_EQ(single_future.get(), "<ok>");
  EXPECT_NE(got.thread, std::this_thread::get_id());
  ASSERT_EQ(got.outcomes.size(), 4u);
  EXPECT_EQ(ErrorOf(got.outcomes[0]), "<ok>");
  EXPECT_EQ(ErrorOf(got.outcomes[1]), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(ErrorOf(got.outcomes[2]), "no such table: nowhere");
  EXPECT_EQ(ErrorOf(got.outcomes[3]), "<ok>");
  ASSERT_TRUE(got.outcomes[0] && got.outcomes[0]->size() == 2);
  ASSERT_TRUE(got.outcomes[3] && got.outcomes[3]->size() == 2);
  // Committed before the outcomes came: the rows were there to be read.
  EXPECT_EQ(got.ids_seen, (std::vector<int64_t>{IdOf("g1-a"), IdOf("g1-b"), -1, IdOf("g4-a")}));
  EXPECT_EQ((*got.outcomes[0])[0].last_insert_id, IdOf("g1-a"));
  EXPECT_EQ((*got.outcomes[0])[1].last_insert_id, IdOf("g1-b"));
  EXPECT_EQ((*got.outcomes[3])[0].rows_affected, 1);
  EXPECT_EQ((*got.outcomes[3])[1].last_insert_id, IdOf("g4-a"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken", "g1-a", "g1-b", "g4-a", "sync", "single"}));
  auto grp = db_->Query("SELECT grp FROM items WHERE name = 'taken'");
  ASSERT_TRUE(grp && grp->size() == 1);
  EXPECT_EQ(grp->rows[0][0].int_value(), 7);
  EXPECT_EQ(db_->WritersWaiting(), 0u);
}

// Groups refused as a whole, and no groups at all, never stand in line; the
// answer still comes on the pool, never on the caller.
TEST_F(GroupCommitTest, QueuedGroupsRefusedOrEmptyAnswerOnThePool) {
  core::WorkerPool pool(1, 0, 30s);
  std::promise<QueuedGroups> refused;
  std::promise<QueuedGroups> empty;
  const auto into = [](std::promise<QueuedGroups>& p) {
    return [&p](std::vector<db::GroupOutcome> outcomes) {
      p.set_value({std::move(outcomes), {}, std::this_thread::get_id()});
    };
  };
  {
    WriterHolder holder(*db_);  // a refusal does not wait for the writer either
    db_->ExecGroupsAsync({{Insert("a")}, {{"COMMIT", {}}}}, into(refused), pool);
    db_->ExecGroupsAsync({}, into(empty), pool);
    EXPECT_EQ(db_->WritersWaiting(), 0u);
    auto refused_future = refused.get_future();
    auto empty_future = empty.get_future();
    ASSERT_EQ(refused_future.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(empty_future.wait_for(10s), std::future_status::ready);
    const QueuedGroups r = refused_future.get();
    const QueuedGroups e = empty_future.get();
    ASSERT_EQ(r.outcomes.size(), 2u);
    for (const auto& outcome : r.outcomes) EXPECT_EQ(ErrorOf(outcome), "not a single writing statement: COMMIT");
    EXPECT_TRUE(e.outcomes.empty());
    EXPECT_NE(r.thread, std::this_thread::get_id());
    EXPECT_NE(e.thread, std::this_thread::get_id());
    ASSERT_TRUE(holder.Release());
  }
  EXPECT_TRUE(Names().empty());
}

// Many callers queue groups without waiting beside statements queued the
// same way and waiting callers, on a one-thread pool: the writer passes
// from batch to batch and every row lands, each group with its own ids.
TEST_F(GroupCommitTest, QueuedGroupsKeepTheWriterMovingUnderLoad) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<std::pair<std::string, int64_t>> told;  // name, id given
  core::WorkerPool pool(1, 0, 30s);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        if (i % 10 == 0) {
          if (db_->Exec("INSERT INTO items (name) VALUES (?)", {"sync-" + name})) ++ok; else ++failed;
          continue;
        }
        if (i % 3 == 0) {
          db_->ExecAsync("INSERT INTO items (name) VALUES (?)", {"single-" + name},
                         [&](core::Result<db::ExecResult> r) { ++(r ? ok : failed); }, pool);
          continue;
        }
        db_->ExecGroupsAsync({{Insert(name + "-a"), Insert(name + "-b")}, {Insert(name + "-c")}},
                             [&, name](std::vector<db::GroupOutcome> outcomes) {
                               if (outcomes.size() != 2 || !outcomes[0] || !outcomes[1]) {
                                 ++failed;
                                 return;
                               }
                               std::lock_guard lock(mu);
                               told.emplace_back(name + "-a", (*outcomes[0])[0].last_insert_id);
                               told.emplace_back(name + "-b", (*outcomes[0])[1].last_insert_id);
                               told.emplace_back(name + "-c", (*outcomes[1])[0].last_insert_id);
                               ++ok;
                             },
                             pool);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto deadline = Clock::now() + 20s;
  while (ok + failed < kThreads * kEach && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(ok, kThreads * kEach);
  std::lock_guard lock(mu);
  for (const auto& [name, id] : told) EXPECT_EQ(IdOf(name), id) << name;
  const std::size_t grouped = told.size() / 3;
  EXPECT_EQ(Names().size(), grouped * 3 + (kThreads * kEach - grouped));
  EXPECT_EQ(db_->WritersWaiting(), 0u);
}

}  // namespace
