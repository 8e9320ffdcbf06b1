// Holds the database's writer inside a transaction on a thread of its own
// until released, so that a test can line writers up behind it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "db/database.h"

namespace testsupport {

class WriterHolder {
 public:
  // `fn` runs inside the transaction first; `outcome` ends it.
  explicit WriterHolder(db::Database& db,
                        std::function<core::Status(db::Tx&)> fn = [](db::Tx&) -> core::Status {
                          return {};
                        },
                        core::Status outcome = {})
      : thread_([this, &db, fn = std::move(fn), outcome] {
          result_ = db.Transaction([&](db::Tx& tx) -> core::Status {
            if (auto s = fn(tx); !s) return s;
            holding_.set_value();
            released_.get_future().wait();
            return outcome;
          });
        }) {
    EXPECT_EQ(holding_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  ~WriterHolder() { (void)Release(); }  // an early end of the test already failed it

  // Lets the transaction end; returns its outcome.
  core::Status Release() {
    if (thread_.joinable()) {
      released_.set_value();
      thread_.join();
    }
    return result_;
  }

 private:
  std::promise<void> holding_;
  std::promise<void> released_;
  core::Status result_;
  std::thread thread_;
};

}  // namespace testsupport
