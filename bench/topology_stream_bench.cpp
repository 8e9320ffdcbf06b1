// The topology update stream under load, against an in-process server:
//
// - 1,000 stream subscribers (GET /api/topology/updates, each its own
//   connection, all read by one epoll thread) while updates are published
//   at 1,000 per second: how many subscribers received every event, and
//   the mean time of one publish call.
// - The same with one stalled subscriber added (it sends its request and
//   never reads): the others must still receive every event, and the
//   publish time must stay within 1.2x that of the first phase, in the
//   same run.
//
// Each phase publishes for 30 s; TRELVIA_STREAM_SECONDS shortens it.
// Run by hand from the bench preset:
//   cmake --preset bench && cmake --build --preset bench --target topology_stream_bench
//   build/bench/bench/topology_stream_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_server.h"
#include "service/drpr_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSubscribers = 1000;
constexpr int kRate = 1000;  // events per second
constexpr std::string_view kMarker = "event:device_update";
// Each event carries its number in the phase as its data rate.
constexpr std::string_view kSequence = "\"data_rate\":";

// A stream request on a new connection; `receive_buffer` > 0 sets the
// socket's receive buffer before it connects.
int Connect(uint16_t port, const std::string& token, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const std::string request =
      "GET /api/topology/updates HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Counts the update events each subscriber has received.
class Readers {
 public:
  explicit Readers(const std::vector<int>& fds) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (int fd : fds) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
      state_[fd];
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Readers() {
    stop_ = true;
    thread_.join();
    ::close(epoll_);
  }
  void Reset() {
    std::lock_guard lock(mu_);
    for (auto& [fd, s] : state_) s.events = s.next = 0;
    lost_per_second_.assign(lost_per_second_.size(), 0);
  }
  // Events lost by all subscribers together, per second of the phase in
  // which they were published; a trailing loss (the last events of a
  // subscriber) is not seen here.
  std::vector<long> LostPerSecond() {
    std::lock_guard lock(mu_);
    std::vector<long> out = lost_per_second_;
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  }
  // Subscribers that got exactly `want` events.
  int Complete(long want) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto& [fd, s] : state_) n += s.events == want ? 1 : 0;
    return n;
  }
  long Least() {
    std::lock_guard lock(mu_);
    long n = -1;
    for (auto& [fd, s] : state_) n = n < 0 ? s.events : std::min(n, s.events);
    return n;
  }
  long Total() {
    std::lock_guard lock(mu_);
    long n = 0;
    for (auto& [fd, s] : state_) n += s.events;
    return n;
  }

 private:
  struct State {
    std::string tail;  // the start of an event not yet complete
    long events = 0;
    long next = 0;  // the sequence number expected next
  };
  void Run() {
    std::vector<epoll_event> ready(256);
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 50);
      for (int i = 0; i < n; ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got <= 0) continue;
        std::lock_guard lock(mu_);
        State& s = state_[fd];
        s.tail.append(buf.data(), static_cast<std::size_t>(got));
        // Whole events only; the rest waits for the next read.
        std::size_t start = 0;
        for (std::size_t end; (end = s.tail.find("\n\n", start)) != std::string::npos; start = end + 2) {
          const std::string_view event(s.tail.data() + start, end - start);
          if (event.find(kMarker) == std::string_view::npos) continue;
          ++s.events;
          const std::size_t seq_at = event.find(kSequence);
          if (seq_at == std::string_view::npos) continue;
          const long seq = std::strtol(event.data() + seq_at + kSequence.size(), nullptr, 10);
          // A gap: the events between were dropped.
          for (long lost = s.next; lost < seq; ++lost) ++lost_per_second_[static_cast<std::size_t>(lost / kRate)];
          s.next = std::max(s.next, seq + 1);
        }
        s.tail.erase(0, start);
      }
    }
  }
  int epoll_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::unordered_map<int, State> state_;
  std::vector<long> lost_per_second_ = std::vector<long>(3600);
  std::thread thread_;
};

struct Phase {
  long published = 0;
  double publish_us = 0;  // mean time of one publish call
  int complete = 0;
  long least = 0;  // fewest events any subscriber received
  std::vector<long> lost_per_second;
};

Phase Publish(service::DRPRMonitorService& monitor, Readers& readers, std::chrono::seconds length) {
  readers.Reset();
  Phase phase;
  Clock::duration spent{};
  const auto start = Clock::now();
  const auto end = start + length;
  for (auto next = start; next < end; next += std::chrono::microseconds(1000000 / kRate)) {
    std::this_thread::sleep_until(next);
    service::DeviceUpdateEvent e;
    e.DeviceID = static_cast<uint64_t>(phase.published % 500 + 1);
    e.Direction = "UL";
    e.LinkType = "UL";
    e.SourceID = e.DeviceID;
    e.TargetID = 1;
    e.RSRP1 = -80.5;
    e.SNR1 = 20;
    e.Port1 = 1;
    e.DataRate = static_cast<double>(phase.published);
    e.UpdatedAt = core::Time::Now();
    const auto t0 = Clock::now();
    monitor.BroadcastTopologyUpdate(e);
    spent += Clock::now() - t0;
    ++phase.published;
  }
  // Let the streams drain: wait until the totals stop growing.
  long before = -1;
  for (int i = 0; i < 100 && readers.Total() != before; ++i) {
    before = readers.Total();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  phase.publish_us = std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(phase.published);
  phase.complete = readers.Complete(phase.published);
  phase.least = readers.Least();
  phase.lost_per_second = readers.LostPerSecond();
  return phase;
}

void BM_StreamFanOut(benchmark::State& state) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const char* env = std::getenv("TRELVIA_STREAM_SECONDS");
  const std::chrono::seconds length(env != nullptr ? std::max(1, std::atoi(env)) : 30);

  for (auto _ : state) {
    bench::Server server;
    if (!server.Start("stream")) return state.SkipWithError("server did not start");
    const std::string token = server.Register("bench");
    std::vector<int> fds;
    for (int i = 0; i < kSubscribers; ++i) {
      int fd = Connect(server.port(), token);
      if (fd < 0) return state.SkipWithError("connect failed");
      fds.push_back(fd);
    }
    auto& monitor = *server.server().startup().drpr_monitor;
    for (int i = 0; i < 500 && monitor.TopologySubscriberCount() < static_cast<std::size_t>(kSubscribers); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Phase plain, with_stalled;
    int stalled = -1;
    {
      Readers readers(fds);
      plain = Publish(monitor, readers, length);
      // One subscriber that never reads, with a small receive buffer.
      stalled = Connect(server.port(), token, 4096);
      with_stalled = Publish(monitor, readers, length);
    }

    state.counters["subscribers"] = kSubscribers;
    state.counters["events_per_phase"] = static_cast<double>(plain.published);
    state.counters["complete_plain"] = plain.complete;
    state.counters["complete_with_stalled"] = with_stalled.complete;
    state.counters["publish_us_plain"] = plain.publish_us;
    state.counters["publish_us_with_stalled"] = with_stalled.publish_us;
    state.counters["publish_ratio"] = with_stalled.publish_us / plain.publish_us;
    std::printf(
        "stream: %d subscribers, %ld events per phase at %d/s; received all: %d (plain), %d (with one stalled); "
        "fewest received: %ld, %ld; publish %.2f us vs %.2f us per event (ratio %.2f)\n",
        kSubscribers, plain.published, kRate, plain.complete, with_stalled.complete, plain.least, with_stalled.least,
        plain.publish_us,
        with_stalled.publish_us, with_stalled.publish_us / plain.publish_us);
    for (const Phase* p : {&plain, &with_stalled}) {
      std::printf("events lost per second of the %s phase:", p == &plain ? "plain" : "stalled");
      for (long n : p->lost_per_second) std::printf(" %ld", n);
      std::printf("\n");
    }
    if (stalled >= 0) ::close(stalled);
    for (int fd : fds) ::close(fd);
  }
}
BENCHMARK(BM_StreamFanOut)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
