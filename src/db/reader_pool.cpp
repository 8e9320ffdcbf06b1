/*
 * Lends connections through leases and takes them back into idle_ when a lease is destroyed. mu_
 * guards idle_ and open_ but is released while a connection opens, so a slow open does not hold up
 * other borrowers. A lease keeps a plain pointer to its pool, so the pool must outlive it.
 */
#include "db/reader_pool.h"

#include <utility>

#include "db/connection.h"

namespace db {

ReaderPool::Lease::Lease(ReaderPool* pool, std::unique_ptr<Connection> conn)
    : pool_(pool), conn_(std::move(conn)) {}

// The source's conn_ becomes null, so its destructor returns nothing and the connection goes back
// once.
ReaderPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)) {}

ReaderPool::Lease::~Lease() {
  if (conn_) pool_->Return(std::move(conn_));
}

ReaderPool::ReaderPool(std::filesystem::path file, std::chrono::milliseconds busy_timeout,
                       std::size_t max_readers)
    : file_(std::move(file)), busy_timeout_(busy_timeout), max_readers_(max_readers) {}

ReaderPool::~ReaderPool() = default;

core::Result<ReaderPool::Lease> ReaderPool::Borrow(Clock::time_point deadline) {
  {
    std::unique_lock lock(mu_);
    const auto available = [&] { return !idle_.empty() || open_ < max_readers_; };
    if (!returned_.wait_until(lock, deadline, available)) return core::Fail("database is locked");
    if (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
    // Claims the slot before unlocking; otherwise two threads could both pass the bound.
    ++open_;
  }
  auto opened = Connection::Open(file_, {busy_timeout_, /*set_wal=*/false});
  if (!opened) {
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    // No connection came back, but a slot did, and a waiter can open its own.
    returned_.notify_one();
    return core::Fail(opened.error());
  }
  return Lease(this, std::move(*opened));
}

void ReaderPool::Return(std::unique_ptr<Connection> conn) {
  // Ends a transaction the borrower left open, so the next one does not inherit it.
  conn->RollbackIfOpen();
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(conn));
  }
  returned_.notify_one();
}

}  // namespace db
