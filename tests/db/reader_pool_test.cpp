// Read connections: bounded, kept and reused under load; a reader beyond
// the bound waits for one to come back, within the busy time-out.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db_test_util.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections opened on files named "pool.db" while the test runs, counted
// through SQLite's hook for every new connection.
std::atomic<int> pool_opens{0};
// Readers inside hold_ms(n), which keeps its connection for n ms.
std::atomic<int> holding_readers{0};

void HoldMs(sqlite3_context* context, int, sqlite3_value** args) {
  ++holding_readers;
  std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(args[0])));
  --holding_readers;
  sqlite3_result_int(context, 1);
}

int CountOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name != nullptr && std::string_view(name).ends_with("/pool.db")) ++pool_opens;
  return sqlite3_create_function(db, "hold_ms", 1, SQLITE_UTF8, nullptr, HoldMs, nullptr, nullptr);
}

class ReaderPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CountOpen)), SQLITE_OK);
    pool_opens = 0;
  }
  void TearDown() override {
    db_.reset();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&CountOpen));
  }
  void Open(std::size_t max_readers, std::chrono::milliseconds busy_timeout) {
    auto db = db::Database::Open(dir_.path() / "pool.db",
                                 {.busy_timeout = busy_timeout, .max_readers = max_readers});
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    ASSERT_TRUE(db_->Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
    ASSERT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('one')"));
  }

  // Occupies one reader for `hold`; returns once it has it.
  std::thread HoldReader(std::chrono::milliseconds hold) {
    const int before = holding_readers;
    std::thread t([this, hold] {
      auto r = db_->Query("SELECT hold_ms(?)", {static_cast<int64_t>(hold.count())});
      EXPECT_TRUE(r) << r.error().message();
    });
    const auto deadline = Clock::now() + 10s;
    while (holding_readers == before && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(holding_readers, before + 1);
    return t;
  }

  dbtest::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

TEST_F(ReaderPoolTest, ManyReadersShareABoundedSetOfKeptConnections) {
  Open(/*max_readers=*/3, 5s);
  constexpr int kThreads = 24;
  constexpr int kReads = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        auto r = db_->Query("SELECT name FROM items WHERE id = ?", {1});
        if (!r || r->size() != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // The writer and at most three readers, each opened once.
  EXPECT_GE(pool_opens, 2);
  EXPECT_LE(pool_opens, 4);
}

TEST_F(ReaderPoolTest, AReaderBeyondTheBoundWaitsForOneToComeBack) {
  Open(/*max_readers=*/1, 5s);
  std::thread holder = HoldReader(300ms);
  const auto start = Clock::now();
  auto r = db_->Query("SELECT name FROM items");
  const auto waited = Clock::now() - start;
  holder.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rows[0][0].text_value(), "one");
  EXPECT_GE(waited, 150ms);
  EXPECT_EQ(pool_opens, 2);
}

TEST_F(ReaderPoolTest, AReaderThatGetsNoneWithinTheBusyTimeoutFailsLocked) {
  Open(/*max_readers=*/1, 300ms);
  std::thread holder = HoldReader(1500ms);
  const auto start = Clock::now();
  auto r = db_->Query("SELECT name FROM items");
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database is locked");
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 1200ms);
  // Writes do not need a reader.
  EXPECT_TRUE(db_->Exec("INSERT INTO items (name) VALUES ('two')"));
  holder.join();
}

// A statement that only looks like a read runs on the writer; its reader is
// handed back before it waits for the writer, so an open transaction that
// reads through the shared handle still finds one.
TEST_F(ReaderPoolTest, AWritingQueryGivesItsReaderBackBeforeWaitingForTheWriter) {
  Open(/*max_readers=*/1, 2s);
  std::promise<void> holding;
  std::thread tx([&] {
    auto s = db_->Transaction([&](db::Tx&) -> core::Status {
      holding.set_value();
      std::this_thread::sleep_for(200ms);  // the writing query below is waiting by now
      auto r = db_->Query("SELECT count(*) FROM items");
      if (!r) return core::Fail(r.error());
      return {};
    });
    EXPECT_TRUE(s) << s.error().message();
  });
  holding.get_future().wait();
  auto returning = db_->Query("INSERT INTO items (name) VALUES ('via query') RETURNING id");
  tx.join();
  ASSERT_TRUE(returning) << returning.error().message();
  EXPECT_EQ(returning->rows[0][0].int_value(), 2);
}

}  // namespace
