// The read connections of a Database: opened on demand up to a bound and
// then kept for reuse, so a burst of readers never opens and closes
// connections (each new one parses the whole schema again on its first
// statement). Beyond the bound a reader waits for one to come back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace db {

class Connection;

class ReaderPool {
 public:
  using Clock = std::chrono::steady_clock;

  // A borrowed connection, handed back on destruction.
  class Lease {
   public:
    Lease(ReaderPool* pool, std::unique_ptr<Connection> conn);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

   private:
    ReaderPool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  ReaderPool(std::filesystem::path file, std::chrono::milliseconds busy_timeout,
             std::size_t max_readers);
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // An idle connection, a new one while under the bound, or the next one
  // handed back; "database is locked" when none comes back by `deadline`.
  core::Result<Lease> Borrow(Clock::time_point deadline);

 private:
  void Return(std::unique_ptr<Connection> conn);

  const std::filesystem::path file_;
  const std::chrono::milliseconds busy_timeout_;
  const std::size_t max_readers_;

  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle and lent
};

}  // namespace db
