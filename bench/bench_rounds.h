// What the benchmarks that set a server path against the same device
// exchanges made directly share: the devices on fake boards, the keep-alive
// clients, and rounds of one client thread per board with the time, the
// process CPU time and the SQL statements each round took. The two sides
// take turns so that load from elsewhere on the machine falls on both.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/statements/statement_counter.h"

namespace bench {

inline double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one side spent over its rounds.
struct Totals {
  int requests = 0;
  double seconds = 0;
  double cpu = 0;
  int64_t statements = 0;

  double Rate() const { return requests / seconds; }
};

// Runs `one(board)` `per_board` times on each of `boards` threads (one per
// board, so `boards` in flight) and adds what it took to `totals`;
// failures are counted in `failed`.
inline void Round(int boards, const std::function<bool(int)>& one, int per_board, Totals& totals,
                  std::atomic<int>& failed) {
  testsupport::StatementCounter statements;
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int b = 0; b < boards; ++b) {
    clients.emplace_back([&, b] {
      for (int n = 0; n < per_board; ++n) {
        if (!one(b)) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  totals.cpu += CpuSeconds() - cpu;
  totals.requests += per_board * boards;
  totals.statements += statements.Count();
}

// One side of a comparison: what runs once per board and message, whether
// it runs at all (a profile takes one side alone), and what it spent.
struct Side {
  std::function<bool(int)> one;
  bool enabled = true;
  Totals totals;
};

// A warm-up message per board on each side (not counted), then `rounds`
// rounds of `per_board` messages per board, the two sides taking turns so
// that drift falls on both alike.
inline void AlternatingRounds(int boards, int rounds, int per_board, Side& first, Side& second,
                              std::atomic<int>& failed) {
  Totals warm_up;
  for (Side* side : {&first, &second}) {
    if (side->enabled) Round(boards, side->one, 1, warm_up, failed);
  }
  for (int round = 0; round < rounds; ++round) {
    for (Side* side : {&first, &second}) {
      if (side->enabled) Round(boards, side->one, per_board, side->totals, failed);
    }
  }
}

// One online device of `board_type` per fake board, node ids
// "<prefix><n>"; their ids, or none when a row could not be stored.
inline std::vector<uint32_t> StoreDevices(db::Database& db, const fake::FakeBoards& boards, int count,
                                          const std::string& prefix, const std::string& board_type) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < count; ++i) {
    model::Device d;
    d.NodeID = prefix + std::to_string(i);
    d.Name = d.NodeID;
    d.BoardType = board_type;
    d.IP = boards.Address(i);
    d.Status = "Online";
    if (!db::Create(db, d)) return {};
    ids.push_back(d.ID);
  }
  return ids;
}

// One keep-alive connection per client thread, as a browser or a partner
// system keeps one; JSON bodies, with the bearer token unless it is empty.
inline std::vector<std::unique_ptr<Client>> KeepAliveClients(uint16_t port, int count, const std::string& token) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    clients.back()->SetToken(token);
  }
  return clients;
}

}  // namespace bench
