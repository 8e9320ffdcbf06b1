// Simulator passes over 1,000 devices (200 "board_2.0_mesh", 800
// "board_2.0_star") against the in-process server, next to the same
// traffic sent by a bare libcurl client in the same run: the 1,000 link
// reports all at once (one multi handle, a fresh connection each, as the
// simulator sends them), then the 2,000 value updates one after another (a
// fresh handle each). Rounds alternate bare and simulator. Prints each
// round's time and requests per second, and the device_links rows (live
// and all) after the second and the tenth pass, which must be equal: each
// replacement removes the generation replaced before it. Exits non-zero
// when the median pass takes over 1.2 times the median bare round, a bare
// request fails, or the row counts differ.
//
// Run by hand (the server on CPUs 0-1, the client beside it):
//   cmake --preset bench && cmake --build --preset bench --target simulator_bench
//   taskset -c 0-3 build/bench/bench/simulator_bench
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/topology.h"
#include "simulator/devices.h"
#include "simulator/simulator.h"
#include "support/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMesh = 200;
constexpr int kStar = 800;
constexpr int kPasses = 10;
constexpr double kAllowed = 1.2;

struct Sent {
  std::string url;
  std::string body;
};

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

CURL* Handle(const Sent& sent, const char* method, curl_slist* headers, long* status) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, sent.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, status);
  return curl;
}

// The link reports at once, then the value updates in order; the count of
// requests that failed or were not answered 200.
int BareRound(const std::vector<Sent>& links, const std::vector<Sent>& values, curl_slist* headers) {
  int failed = 0;
  CURLM* multi = curl_multi_init();
  std::vector<long> statuses(links.size(), 0);
  for (std::size_t i = 0; i < links.size(); ++i) {
    curl_multi_add_handle(multi, Handle(links[i], "POST", headers, &statuses[i]));
  }
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      long* status = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &status);
      if (msg->data.result == CURLE_OK) curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, status);
      curl_multi_remove_handle(multi, msg->easy_handle);
      curl_easy_cleanup(msg->easy_handle);
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_cleanup(multi);
  for (long s : statuses) failed += s == 200 ? 0 : 1;
  for (const Sent& v : values) {
    long status = 0;
    CURL* curl = Handle(v, "PUT", headers, &status);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    failed += status == 200 ? 0 : 1;
  }
  return failed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Rows {
  int64_t live = 0;
  int64_t all = 0;
};

Rows LinkRows(db::Database& db) {
  return {db::Count<model::DeviceLink>(db).value_or(-1),
          db::Count<model::DeviceLink>(db, db::Query{.unscoped = true}).value_or(-1)};
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testsupport::TestServer server;
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().message().c_str());
    return 1;
  }
  auto db = server.server().startup().db;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string token = server.server().startup().internal_token;
  auto seeded = db->Transaction([&](db::Tx& tx) -> core::Status {
    for (int i = 0; i < kMesh + kStar; ++i) {
      model::Device d;
      d.NodeID = "sim-" + std::to_string(i);
      d.Name = d.NodeID;
      d.Type = "master";
      d.BoardType = i < kMesh ? "board_2.0_mesh" : "board_2.0_star";
      d.IP = "127.0.0.2";
      d.Status = "Online";
      if (auto s = db::Create(tx, d); !s) return s;
      model::TopologyNode n;
      n.ID = d.ID;
      n.DeviceID = d.ID;
      n.Name = d.NodeID;
      if (auto s = db::Create(tx, n); !s) return s;
    }
    return {};
  });
  if (!seeded) {
    std::fprintf(stderr, "seed: %s\n", seeded.error().message().c_str());
    return 1;
  }

  // The bare client's requests: the same bodies the simulator sends.
  auto devices = simulator::ReadDevices(*db);
  if (!devices) return 1;
  const auto groups = simulator::groupDevices(*devices, simulator::DefaultGroupingRules());
  const auto neighbors = simulator::calculateAllNeighbors(groups);
  std::vector<Sent> links;
  std::vector<Sent> values;
  for (const auto& d : *devices) {
    auto it = neighbors.find(d.ID);
    core::json::Value list = it == neighbors.end() ? core::json::Value(nullptr) : core::json::Value(it->second.NodeIDs());
    links.push_back({base + "/api/devices/" + std::to_string(d.ID) + "/links",
                     core::json::Write(core::json::Value{{"neighbors", list}})});
    values.push_back({base + "/api/topology/nodes/" + std::to_string(d.ID) + "/signal", R"({"strength":0.55})"});
    values.push_back({base + "/api/topology/nodes/" + std::to_string(d.ID) + "/snr", R"({"snr":20})"});
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  const double requests = static_cast<double>(links.size() + values.size());

  simulator::Config config;
  config.backendURL = base;
  config.authToken = token;
  simulator::Simulator sim(db, core::WorkerPool::Shared(), config);

  std::printf("%d devices (%d board_2.0_mesh, %d board_2.0_star): %zu link reports and %zu value updates a round\n",
              kMesh + kStar, kMesh, kStar, links.size(), values.size());
  std::vector<double> bare_times;
  std::vector<double> pass_times;
  Rows after_two;
  Rows after_ten;
  int failed = 0;
  for (int round = 1; round <= kPasses; ++round) {
    auto start = Clock::now();
    failed += BareRound(links, values, headers);
    const double bare = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    sim.reportTopology();
    const double pass = std::chrono::duration<double>(Clock::now() - start).count();
    bare_times.push_back(bare);
    pass_times.push_back(pass);
    if (round == 2) after_two = LinkRows(*db);
    if (round == kPasses) after_ten = LinkRows(*db);
    std::printf("round %2d: bare %.3f s (%.0f req/s)  pass %.3f s (%.0f req/s)  ratio %.2f\n", round, bare,
                requests / bare, pass, requests / pass, pass / bare);
  }
  curl_slist_free_all(headers);

  const double bare = Median(bare_times);
  const double pass = Median(pass_times);
  std::printf("median: bare %.3f s (%.0f req/s), pass %.3f s (%.0f req/s), ratio %.2f (allowed %.1f)\n", bare,
              requests / bare, pass, requests / pass, pass / bare, kAllowed);
  std::printf("device_links after pass 2: %lld live, %lld rows; after pass %d: %lld live, %lld rows\n",
              static_cast<long long>(after_two.live), static_cast<long long>(after_two.all), kPasses,
              static_cast<long long>(after_ten.live), static_cast<long long>(after_ten.all));
  if (failed > 0) std::printf("bare requests failed: %d\n", failed);
  const bool ok = failed == 0 && pass <= kAllowed * bare && after_two.live == after_ten.live &&
                  after_two.all == after_ten.all;
  server.Stop();
  return ok ? 0 : 1;
}
