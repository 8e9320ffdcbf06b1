// The adapter's monitor status message against the REST status route for
// the same polled node, each request run through the real router on the
// calling thread (no sockets): the per-request work of the two handler
// chains side by side, the figures behind bench/radio_status_wrk.sh. The
// node is started through the adapter with a 60 s period; its address has
// no board behind it, so its polls fail at once. Standard error carries the
// server's log: send it to a file. The connection's own work (reading the
// header and the body, handing the request to a worker, writing the answer)
// is not in these figures; bench/radio_status_wrk.sh has it.
//   cmake --preset bench && cmake --build --preset bench --target radio_status_bench
//   unshare --net sh -c "ip link set lo up && build/bench/bench/radio_status_bench 2>/tmp/radio_status.log"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_server.h"
#include "app/settings.h"
#include "http/router.h"

namespace {

struct Setup {
  bench::Server server;
  std::string token;
  std::string status_path;
  std::string message;
};

std::string Message(const std::string& key, const std::string& operation, const std::string& params = "") {
  return R"({"type":"command","operation":")" + operation + R"(","request_id":"bench","api_key":")" + key +
         R"(","client_id":"external_client","device_id":"bench-monitor")" +
         (params.empty() ? "" : R"(,"parameters":)" + params) + "}";
}

Setup& Ready() {
  static Setup* setup = [] {
    auto* s = new Setup();
    if (!s->server.Start("radio-status", std::chrono::hours(24))) std::abort();
    s->token = s->server.Register("bench");
    if (s->token.empty()) std::abort();
    bench::Client client(s->server.port());
    client.SetToken(s->token);
    const std::string device =
        R"({"node_id":"bench-monitor","name":"bench monitor","type":"master","board_type":"board_2.0_mesh","ip":"127.0.9.1"})";
    if (client.Call("POST", "/api/devices", device) != 200) std::abort();
    auto created = core::json::Parse(client.body());
    if (!created || !created->contains("device")) std::abort();
    const auto id = (*created)["device"]["ID"].get<uint32_t>();
    s->status_path = "/api/radio-quality/monitor/" + std::to_string(id) + "/status";
    auto settings = app::ReadSettingsFile(testsupport::RepositoryRoot() / app::kSettingsFile);
    if (!settings || settings->api_keys.empty()) std::abort();
    const std::string key = settings->api_keys.front().key;
    s->message = Message(key, "get_radio_monitor_status");
    client.SetToken("");
    client.Call("POST", "/api/adapter/message", Message(key, "start_radio_monitoring", R"({"monitor_interval":60})"));
    if (client.body().find(R"("status":"running")") == std::string::npos) {
      std::cerr << "start failed: " << client.body() << "\n";
      std::abort();
    }
    return s;
  }();
  return *setup;
}

void Run(benchmark::State& state, const http::Request& prototype, const std::string& expected) {
  const http::Router& router = Ready().server.server().router();
  {
    http::Request request = prototype;
    http::Response response = router.Serve(request);
    std::string body = response.body;
    for (const std::string& block : response.blocks.blocks()) body += block;
    if (body.find(expected) == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + body).c_str());
      return;
    }
  }
  for (auto _ : state) {
    http::Request request = prototype;
    benchmark::DoNotOptimize(router.Serve(request));
  }
}

void BM_RestStatus(benchmark::State& state) {
  Setup& s = Ready();
  http::Request r;
  r.method = "GET";
  r.target = s.status_path;
  r.SplitTarget();
  r.headers.Add("Authorization", "Bearer " + s.token);
  r.remote_ip = "127.0.0.1";
  Run(state, r, R"({"active":true,)");
}

void BM_AdapterStatus(benchmark::State& state) {
  Setup& s = Ready();
  http::Request r;
  r.method = "POST";
  r.target = "/api/adapter/message";
  r.SplitTarget();
  r.headers.Add("Content-Type", "application/json");
  r.body = s.message;
  r.remote_ip = "127.0.0.1";
  Run(state, r, R"("data":{"active":true,)");
}

BENCHMARK(BM_RestStatus)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_AdapterStatus)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
