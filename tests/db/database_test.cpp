/*
 * Runs the database layer against real SQLite files: statement caching, routing of reads and
 * writes, transactions, scripts, snapshots and logging. Statements go through the Database itself,
 * or through the Tx or Executor it hands to a callback, and the status the callback returns
 * decides how its transaction ends. Failures come back as results whose messages are compared with
 * exact texts, many of them SQLite's own. Writing work takes turns on one writer while reads go on
 * beside it, so tests that hold the writer use promises to fix the order of events. Logging tests
 * capture standard output around a single call.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db/statement_log.h"
#include "db_test_util.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timeout is kept short because the lock tests wait it out, and their time limits are
    // chosen around 300 ms. A fatal failure in SetUp keeps the test body from running on a null
    // db_.
    auto db = db::Database::Open(dir_.path() / "t.db", {.busy_timeout = 300ms});
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    ASSERT_TRUE(db_->Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
  }

  // Takes an Executor so that the same count can run on the database, in a transaction or in a
  // read snapshot. A failed query gives -1, which no real count equals.
  int64_t CountItems(db::Executor& ex) {
    auto rows = ex.Query("SELECT count(*) FROM items");
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? rows->rows[0][0].int_value() : -1;
  }

  // Declared before db_ because members are destroyed in reverse order: the fixture lets go of the
  // database before the directory object goes.
  dbtest::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

TEST_F(DatabaseTest, OpensInWalWithTheConnectionSettings) {
  auto mode = db_->Query("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  // WAL lets reads go on beside an open write, which the lock and snapshot tests below depend on.
  EXPECT_EQ(mode->rows[0][0].text_value(), "wal");
  auto fk = db_->Query("PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  // Foreign keys are not enforced on these connections, so SQLite will not reject or cascade
  // anything on their account.
  EXPECT_EQ(fk->rows[0][0].int_value(), 0);
  auto sync = db_->Query("PRAGMA synchronous");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->rows[0][0].int_value(), 1);  // NORMAL
}

TEST_F(DatabaseTest, ValuesAreBoundNeverSpliced) {
  // Pasted into the SQL text, the quote would end the string and the rest would run as a
  // statement. Bound as a value, it is stored and matched character for character.
  const std::string hostile = "x'); DROP TABLE items; --";
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES (?)", {hostile}));
  auto rows = db_->Query("SELECT name FROM items WHERE name = ?", {hostile});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->rows[0][0].text_value(), hostile);
}

// A query that writes runs on the writer, a reading one on a reader, and
// one that does not prepare fails with SQLite's text; the same texts again
// take their cached statements the same way.
TEST_F(DatabaseTest, QueriesThatWriteGoToTheWriter) {
  for (int round = 0; round < 2; ++round) {
    // RETURNING makes a write produce rows, so having rows to return does not show that a
    // statement is a read.
    auto inserted = db_->Query("INSERT INTO items (name) VALUES (?) RETURNING id, name", {"w"});
    ASSERT_TRUE(inserted) << inserted.error().message();
    ASSERT_EQ(inserted->size(), 1u);
    EXPECT_EQ(inserted->columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(inserted->rows[0][1].text_value(), "w");
    EXPECT_EQ(CountItems(*db_), round + 1);

    // Passes the returned id on as a Value, so a result cell can serve as an argument without
    // conversion.
    auto read = db_->Query("SELECT name FROM items WHERE id = ?", {inserted->rows[0][0]});
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->rows[0][0].text_value(), "w");

    auto bad = db_->Query("SELECT nope FROM items");
    ASSERT_FALSE(bad);
    // A statement that did not prepare must give the same error in the second round, so the
    // failure leaves nothing behind that changes the answer.
    EXPECT_EQ(bad.error().message(), "no such column: nope");
  }
}

// Statements are cached per connection; one cached before its table gained
// or lost a column reads the table as it is now, names and values alike.
TEST_F(DatabaseTest, CachedStatementSeesColumnsChangedSince) {
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('a')"));
  // Joins each column's name with its value, so a stale name and a stale value both show up in the
  // comparison. The integer case is needed because id is not held as text.
  const auto read = [&](db::Executor& ex) {
    auto rows = ex.Query("SELECT * FROM items");
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (!rows) return out;
    for (std::size_t i = 0; i < rows->columns.size(); ++i) {
      const db::Value& v = rows->rows.at(0).at(i);
      out.push_back(rows->columns[i] + "=" + (v.type() == db::Value::Type::kInt ? std::to_string(v.int_value()) : v.text_value()));
    }
    return out;
  };
  // Runs the same read on the transaction's connection, whose cached statement is separate from
  // the one used outside it.
  const auto in_transaction = [&] {
    std::vector<std::string> out;
    EXPECT_TRUE(db_->Transaction([&](db::Tx& tx) -> core::Status {
      out = read(tx);
      return {};
    }));
    return out;
  };
  using Columns = std::vector<std::string>;
  // These first two reads put the statement into both caches; without them the later reads would
  // prepare afresh and prove nothing.
  EXPECT_EQ(read(*db_), (Columns{"id=1", "name=a"}));
  EXPECT_EQ(in_transaction(), (Columns{"id=1", "name=a"}));
  ASSERT_TRUE(db_->Exec("ALTER TABLE items ADD COLUMN extra TEXT DEFAULT 'x'"));
  EXPECT_EQ(read(*db_), (Columns{"id=1", "name=a", "extra=x"}));
  EXPECT_EQ(in_transaction(), (Columns{"id=1", "name=a", "extra=x"}));
  // Dropping and adding `name` again leaves three columns as before, but in the order id, extra,
  // name and with a new value. A check that compared the number of columns alone would miss this
  // change.
  ASSERT_TRUE(db_->Exec("ALTER TABLE items DROP COLUMN name"));
  ASSERT_TRUE(db_->Exec("ALTER TABLE items ADD COLUMN name TEXT DEFAULT 'n'"));
  EXPECT_EQ(read(*db_), (Columns{"id=1", "extra=x", "name=n"}));
  EXPECT_EQ(in_transaction(), (Columns{"id=1", "extra=x", "name=n"}));
}

TEST_F(DatabaseTest, ExecRefusesSeveralStatementsAndWrongArgumentCounts) {
  // The text is refused as a whole: the count of 0 below shows that not even its first statement
  // took effect.
  auto two = db_->Exec("INSERT INTO items (name) VALUES ('a'); DELETE FROM items");
  EXPECT_FALSE(two);
  EXPECT_EQ(CountItems(*db_), 0);
  auto args = db_->Exec("INSERT INTO items (name) VALUES (?)", {});
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().message(), "sql: expected 1 arguments, got 0");
}

TEST_F(DatabaseTest, TransactionCommitsOnSuccessAndRollsBackOnError) {
  // The returned status decides the outcome: an empty one commits, a failure rolls back.
  auto ok = db_->Transaction([](db::Tx& tx) -> core::Status {
    if (auto r = tx.Exec("INSERT INTO items (name) VALUES ('kept')"); !r)
      return core::Fail(r.error());
    // The transaction's own reads see its writes.
    auto rows = tx.Query("SELECT count(*) FROM items");
    if (!rows || rows->rows[0][0].int_value() != 1) return core::Fail("own write not visible");
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().message();

  auto failed = db_->Transaction([](db::Tx& tx) -> core::Status {
    if (auto r = tx.Exec("INSERT INTO items (name) VALUES ('lost')"); !r)
      return core::Fail(r.error());
    // The insert above succeeded, so this failure is what must undo it. The count of 1 below is
    // the row 'kept' from the first transaction, and the message reaches the caller unchanged.
    return core::Fail("step two failed");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "step two failed");
  EXPECT_EQ(CountItems(*db_), 1);
  // The writer is free again.
  EXPECT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('after')"));
}

TEST_F(DatabaseTest, NestedTransactionIsASavepoint) {
  auto ok = db_->Transaction([](db::Tx& tx) -> core::Status {
    (void)tx.Exec("INSERT INTO items (name) VALUES ('outer')");
    // The inner failure undoes the inner insert alone. The outer function does not pass the
    // failure on and returns success, so 'outer' is committed.
    auto inner = tx.Transaction([](db::Tx& in) -> core::Status {
      (void)in.Exec("INSERT INTO items (name) VALUES ('inner')");
      return core::Fail("inner failed");
    });
    if (inner) return core::Fail("inner should fail");
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().message();
  auto rows = db_->Query("SELECT name FROM items");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->rows[0][0].text_value(), "outer");
}

TEST_F(DatabaseTest, WriterWaitsForTheBusyTimeoutThenReportsLocked) {
  // `holding` tells the main thread that the writer is taken, and `release` lets the holder
  // finish.
  std::promise<void> holding;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread holder([&] {
    (void)db_->Transaction([&](db::Tx& tx) -> core::Status {
      (void)tx.Exec("INSERT INTO items (name) VALUES ('held')");
      // Signalled after the insert, so there is uncommitted work for the reader to miss.
      holding.set_value();
      released.wait();
      return {};
    });
  });
  holding.get_future().wait();

  // Readers are not blocked by the writer and do not see its open work.
  const auto read_start = Clock::now();
  EXPECT_EQ(CountItems(*db_), 0);
  // The limit is below the 300 ms busy timeout, so a read that queued behind the writer would fail
  // here.
  EXPECT_LT(Clock::now() - read_start, 200ms);

  const auto start = Clock::now();
  auto r = db_->Exec("INSERT INTO items (name) VALUES ('waiting')");
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database is locked");
  // Slightly under 300 ms to allow for timer rounding; the upper limit is wide so that a slow
  // machine still passes.
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 3s);

  // Must come before the join, since the holder waits for it. Its transaction then commits, which
  // gives the count of 1.
  release.set_value();
  holder.join();
  EXPECT_EQ(CountItems(*db_), 1);
}

TEST_F(DatabaseTest, WriterWaitEndsWhenTheHolderFinishes) {
  std::promise<void> holding;
  std::thread holder([&] {
    (void)db_->Transaction([&](db::Tx&) -> core::Status {
      holding.set_value();
      // Well inside the 300 ms timeout, so the insert below has to wait and then succeed.
      std::this_thread::sleep_for(100ms);
      return {};
    });
  });
  holding.get_future().wait();
  EXPECT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('after wait')"));
  holder.join();
}

// Calls db_ instead of the Tx it was given, on the thread that already holds the writer. Waiting
// could not help, because the writer is freed only when this function returns, so the call must
// fail without using up the 300 ms timeout.
TEST_F(DatabaseTest, AskingForTheWriterInsideATransactionFailsAtOnce) {
  const auto start = Clock::now();
  auto status = db_->Transaction([&](db::Tx&) -> core::Status {
    auto r = db_->Exec("INSERT INTO items (name) VALUES ('x')");
    // If the writer were granted, this message would replace the expected one and the check below
    // would catch it.
    if (r) return core::Fail("nested writer was granted");
    return core::Fail(r.error());
  });
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("database is locked"), std::string::npos);
  EXPECT_LT(Clock::now() - start, 200ms);
}

TEST_F(DatabaseTest, ScriptStopsAtTheFirstFailingStatementKeepingEarlierOnes) {
  // Without a BEGIN each statement commits by itself: 'one' stays, the second fails and 'three' is
  // not run, which leaves one row.
  auto s = db_->ExecScript(
      "INSERT INTO items (name) VALUES ('one');\n"
      "INSERT INTO missing (name) VALUES ('two');\n"
      "INSERT INTO items (name) VALUES ('three');");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no such table: missing");
  EXPECT_EQ(CountItems(*db_), 1);
  // A script with nothing to execute counts as success.
  EXPECT_TRUE(db_->ExecScript("-- only a comment\n"));
  EXPECT_TRUE(db_->ExecScript(""));
}

TEST_F(DatabaseTest, ScriptThatFailsInsideItsOwnTransactionLeavesNothingOpen) {
  // The failure comes before COMMIT, so the script's own transaction is still open at that point
  // and has to be rolled back. Left open, it would keep 'a' pending and make the Transaction below
  // fail, as SQLite refuses a BEGIN inside a transaction.
  auto s = db_->ExecScript(
      "BEGIN; INSERT INTO items (name) VALUES ('a'); INSERT INTO missing VALUES (1); COMMIT;");
  ASSERT_FALSE(s);
  EXPECT_EQ(CountItems(*db_), 0);
  EXPECT_TRUE(db_->Transaction([](db::Tx&) -> core::Status { return {}; }));
}

TEST_F(DatabaseTest, FailingStatementIsLoggedWithItsTextNotItsValues) {
  // Starts after SetUp, so nothing printed while opening the database counts towards the single
  // line expected below.
  testing::internal::CaptureStdout();
  auto r = db_->Exec("INSERT INTO nowhere (secret) VALUES (?)", {"hunter2-hash"});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_NE(out.find("no such table: nowhere"), std::string::npos) << out;
  EXPECT_NE(out.find("INSERT INTO nowhere (secret) VALUES (?)"), std::string::npos) << out;
  // Bound values may be secrets, so the log shows the placeholder and not what was bound to it.
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// sleep_ms(n): a statement exactly as slow as a test wants, whatever the
// machine's speed.
void SleepMs(sqlite3_context* context, int, sqlite3_value** args) {
  // Registered with exactly one argument, so SQLite rejects other calls and args[0] exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(args[0])));
  sqlite3_result_int(context, 1);
}

// Has the signature of an SQLite extension entry point, since SQLite calls it for each new
// connection; a code other than SQLITE_OK makes that open fail.
int AddSleepFunction(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "sleep_ms", 1, SQLITE_UTF8, nullptr, SleepMs, nullptr, nullptr);
}

TEST_F(DatabaseTest, SlowStatementIsLogged) {
  // Connections opened from here on know sleep_ms.
  using Entry = void (*)();
  // sqlite3_auto_extension takes a function without parameters, though SQLite calls it with the
  // three shown above, hence the cast.
  const auto entry = reinterpret_cast<Entry>(&AddSleepFunction);
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
  // The registration holds for the whole process. The destructor removes it on every way out,
  // including a failed ASSERT, so connections opened by later tests do not get the function.
  struct Cancel {
    Entry entry;
    ~Cancel() { sqlite3_cancel_auto_extension(entry); }
  } cancel{entry};
  // Needs a database of its own, because the fixture's was opened before the function was
  // registered.
  auto opened = db::Database::Open(dir_.path() / "slow.db");
  ASSERT_TRUE(opened) << opened.error().message();
  auto& db = **opened;

  testing::internal::CaptureStdout();
  auto fast = db.Query("SELECT sleep_ms(0) AS fast_marker");
  const std::string fast_out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fast) << fast.error().message();
  // A quick, successful statement must print nothing at all.
  EXPECT_EQ(fast_out, "");

  testing::internal::CaptureStdout();
  auto slow = db.Query("SELECT sleep_ms(300) AS slow_marker");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_NE(out.find("SLOW SQL >= 200ms"), std::string::npos) << out;
  EXPECT_NE(out.find("[rows:1] SELECT sleep_ms(300) AS slow_marker"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(StatementLog, OnlyFailuresAndStatementsSlowerThanTheMarkAreWritten) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* error;
    bool written;
  };
  // The mark itself is not slow: 200 ms stays silent and one nanosecond more is written. An error
  // is written however quick the statement was, as with 1 ms.
  const Case cases[] = {
      {199ms, "", false},
      {200ms, "", false},
      {200ms + 1ns, "", true},
      {1ms, "record not found", true},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // The elapsed time is passed in, so the boundary is tested to the nanosecond without sleeping.
    db::LogStatement("SELECT 1", c.elapsed, 0, c.error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(!out.empty(), c.written) << c.elapsed.count() << " " << c.error << ": " << out;
  }
}

TEST(DatabaseOpen, FailsWhenTheFileCannotBeOpened) {
  dbtest::TempDir dir;
  // SQLite creates a missing file but not missing directories, so this open has to fail.
  auto missing_dir = db::Database::Open(dir.path() / "no" / "such" / "dir" / "t.db");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message(), "unable to open database file");

  // SQLite does not read a file's header when it opens it, so this error can appear only once
  // something is run on the connection; Open must report it instead of leaving it to the first
  // query.
  dir.Write("garbage.db", std::string(4096, 'x'));
  auto garbage = db::Database::Open(dir.path() / "garbage.db");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "file is not a database");
}

// Rows reach the function one at a time, on a reader and inside a
// transaction alike; a statement that fails after some rows still fails,
// and a failing function ends the read with its own error.
TEST_F(DatabaseTest, QueryEachHandsRowsOneByOneAndReportsFailuresPartWay) {
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES (?)", {name}));
  // The returned function keeps a reference to `seen`, which must outlive the read. It also checks
  // that the column names come with each row.
  auto collect = [](std::vector<std::string>& seen) {
    return [&seen](const std::vector<std::string>& columns, const std::vector<db::Value>& row) -> core::Status {
      EXPECT_EQ(columns, (std::vector<std::string>{"id", "name"}));
      seen.push_back(row.at(1).text_value());
      return {};
    };
  };
  std::vector<std::string> seen;
  ASSERT_TRUE(db_->QueryEach("SELECT id, name FROM items WHERE id > ? ORDER BY id", {1}, collect(seen)));
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "d"}));

  seen.clear();
  ASSERT_TRUE(db_->Transaction([&](db::Tx& tx) -> core::Status {
    if (auto r = tx.Exec("INSERT INTO items (name) VALUES ('e')"); !r) return core::Fail(r.error());
    // Row 'e' is not committed yet, so seeing it shows that the read runs on the transaction's own
    // connection. It has id 5, and ids above 3 give d and e.
    return tx.QueryEach("SELECT id, name FROM items WHERE id > 3 ORDER BY id", {}, collect(seen));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "e"}));

  // abs() of the smallest integer overflows when the third row is stepped.
  seen.clear();
  // Rows 1 and 2 yield their names and row 3 raises the error. The smallest integer is written as
  // a subtraction because SQLite would read its digits as a floating-point number.
  auto broken = db_->QueryEach(
      "SELECT id, CASE WHEN id < 3 THEN name ELSE abs(-9223372036854775807 - 1) END AS name FROM items ORDER BY id",
      {}, [&](const std::vector<std::string>&, const std::vector<db::Value>& row) -> core::Status {
        seen.push_back(row.at(1).text_value());
        return {};
      });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "integer overflow");
  // Rows delivered before the failure are not taken back, so a caller has to discard what it
  // collected when the read fails.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  int calls = 0;
  auto refused = db_->QueryEach("SELECT id, name FROM items ORDER BY id", {},
                                [&](const std::vector<std::string>&, const std::vector<db::Value>&) -> core::Status {
                                  // Failing on the second of four rows must stop the read there,
                                  // so the count stays at 2.
                                  if (++calls == 2) return core::Fail("enough");
                                  return {};
                                });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "enough");
  EXPECT_EQ(calls, 2);
  // The reader went back to the pool in a usable state.
  EXPECT_EQ(CountItems(*db_), 5);
}

TEST_F(DatabaseTest, ReadTransactionReadsOneSnapshotAndRefusesWrites) {
  // One reader only: a transaction left open on it would show in every
  // later read.
  auto opened = db::Database::Open(dir_.path() / "t.db", {.busy_timeout = 300ms, .max_readers = 1});
  ASSERT_TRUE(opened) << opened.error().message();
  auto db = *opened;
  ASSERT_TRUE(db->Exec("INSERT INTO items (name) VALUES ('a')"));

  // Neither value can pass for a real count if the function is not run.
  int64_t first = -1, second = -1;
  auto read = db->ReadTransaction([&](db::Executor& tx) -> core::Status {
    // This read must come before the insert below: it makes sure the snapshot is taken while there
    // is one row.
    first = CountItems(tx);
    // Committed by the writer meanwhile: not in this snapshot.
    if (auto r = db_->Exec("INSERT INTO items (name) VALUES ('b')"); !r) return core::Fail(r.error());
    std::vector<std::string> names;
    auto each = tx.QueryEach("SELECT name FROM items ORDER BY id", {},
                             [&](const std::vector<std::string>&, const std::vector<db::Value>& row) -> core::Status {
                               names.push_back(row.at(0).text_value());
                               return {};
                             });
    if (!each) return each;
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    second = CountItems(tx);
    return {};
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // The same single reader sees both rows now, so the snapshot ended with the function.
  EXPECT_EQ(CountItems(*db), 2);

  // Writes belong on the writer, whichever way they come.
  auto wrote = db->ReadTransaction([&](db::Executor& tx) -> core::Status {
    // Five routes are tried: Exec, Query, QueryEach, ExecScript and a nested Transaction. Each
    // must fail by itself, yet the function returns success and so does the read transaction, so a
    // refused write does not spoil the reads around it.
    EXPECT_FALSE(tx.Exec("INSERT INTO items (name) VALUES ('x')"));
    EXPECT_FALSE(tx.Query("INSERT INTO items (name) VALUES ('y') RETURNING id"));
    EXPECT_FALSE(tx.QueryEach("INSERT INTO items (name) VALUES ('z') RETURNING id", {},
                              [](const std::vector<std::string>&, const std::vector<db::Value>&) -> core::Status {
                                return {};
                              }));
    EXPECT_FALSE(tx.ExecScript("INSERT INTO items (name) VALUES ('s')"));
    EXPECT_FALSE(tx.Transaction([](db::Tx&) -> core::Status { return {}; }));
    return {};
  });
  ASSERT_TRUE(wrote) << wrote.error().message();
  EXPECT_EQ(CountItems(*db), 2);

  // A failing function's failure comes back, and its snapshot does not
  // outlive it.
  auto failed = db->ReadTransaction([&](db::Executor& tx) -> core::Status {
    (void)CountItems(tx);
    // The count before it has opened the snapshot, so there is something to clean up when the
    // function fails.
    return core::Fail("gave up");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "gave up");
  ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('c')"));
  // With one reader, a snapshot left over from the failed call would still show 2 rows here.
  EXPECT_EQ(CountItems(*db), 3);
  // Starting another read transaction on that reader shows that the failed one was closed, not
  // just hidden from plain reads.
  auto after = db->ReadTransaction([&](db::Executor& tx) -> core::Status {
    EXPECT_EQ(CountItems(tx), 3);
    return {};
  });
  EXPECT_TRUE(after) << after.error().message();
}

}  // namespace
