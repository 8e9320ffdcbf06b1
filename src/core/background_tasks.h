// The one owner of a server's background work: tickers, pollers, event
// hubs, the simulator and the delayed start-up tasks. Each is started
// through it in the start-up order; Stop() stops them in reverse, so a
// stopped server leaves nothing running.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/ticker.h"

namespace boost::asio {
class io_context;
}

namespace core {

class WorkerPool;

class BackgroundTasks {
 public:
  using Duration = Ticker::Duration;

  // The tasks run on `pool` and wait on `io`; both outlive this object.
  BackgroundTasks(WorkerPool& pool, boost::asio::io_context& io);
  ~BackgroundTasks();  // Stop()
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // What the tasks run on, for services that start work of their own.
  WorkerPool& pool() const { return pool_; }
  boost::asio::io_context& io() const { return io_; }

  // A task with its own start and stop: `start` runs now on the calling
  // thread; `stop` runs in Stop() and returns only once no run of the task
  // is in progress and none can begin. Once Stop() has begun nothing
  // starts, and the result is false.
  bool Start(std::function<void()> start, std::function<void()> stop);
  // Periodic work (core::Ticker) on this pool and context.
  bool StartTicker(Duration period, std::function<void()> job, Duration first_delay = Duration::zero());
  // Work that runs once on the pool after `delay`; Stop() drops it when it
  // has not begun and waits for it when it has.
  bool RunOnce(Duration delay, std::function<void()> job);
  // Work that runs once on the pool after `delay` and ends when it calls
  // the `done` it is handed (at once or later, from any thread, exactly
  // once), so it can wait for asynchronous work without holding a thread.
  // Once done, it leaves nothing behind here: many of them do not pile up.
  // Stop() drops it when it has not begun and waits for its `done` when it
  // has.
  using Done = std::function<void()>;
  bool RunOnceAsync(Duration delay, std::function<void(Done)> job);
  // Tasks whose stop is still kept (tests).
  std::size_t TaskCount() const;

  // Stops the tasks, the last started first, each finished before the next
  // is stopped. Returns when no run of any task is in progress; a second
  // call waits for the first. Blocks: never from a task's own run nor
  // under a lock that a task takes.
  void Stop();

 private:
  using StopFn = std::function<void()>;
  // Runs `start` with the task's id unless stopping, and keeps the stop it
  // returns under that id.
  bool Launch(const std::function<StopFn(uint64_t id)>& start);
  // Drops the stop of a task that has ended by itself.
  void Forget(uint64_t id);

  WorkerPool& pool_;
  boost::asio::io_context& io_;
  std::mutex stop_mu_;  // held through Stop()
  mutable std::mutex mu_;
  std::condition_variable started_;  // signalled when a start ends
  bool stopping_ = false;            // guarded by mu_
  int starting_ = 0;                 // guarded by mu_: starts in progress
  uint64_t next_id_ = 0;             // guarded by mu_
  std::map<uint64_t, StopFn> stops_;  // guarded by mu_; ids in start order
  // Guarded by mu_: tasks that ended before their start had returned.
  std::set<uint64_t> ended_early_;
};

}  // namespace core
