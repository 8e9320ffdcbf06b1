// Route look-up cost of the full route table against a router that holds
// only the front-end routes, over the same mix of request paths: every
// listed route with sample parameters, paths that match nothing, and paths
// one trailing slash away from a route. The full table should cost at most
// 1.5 times as much per look-up.
//   cmake --preset bench && cmake --build --preset bench --target router_bench
//   build/bench/bench/router_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_server.h"
#include "http/router.h"

// Allocations made on this thread, so a look-up that allocates shows in
// the counters (the server's own threads are not counted).
namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The pair of the operator new above: GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The route's path with a sample value in place of each parameter.
std::string Sample(const std::string& pattern) {
  std::string path;
  std::size_t at = 0;
  while (at < pattern.size()) {
    std::size_t end = pattern.find('/', at + 1);
    if (end == std::string::npos) end = pattern.size();
    const std::string segment = pattern.substr(at, end - at);
    if (segment.starts_with("/:")) {
      path += "/17";
    } else if (segment.starts_with("/*")) {
      path += "/js/app.js";
    } else {
      path += segment;
    }
    at = end;
  }
  return path;
}

std::vector<http::Request> Mix(const http::Router& full) {
  std::vector<http::Request> mix;
  auto add = [&](std::string method, std::string path) {
    http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    mix.push_back(std::move(r));
  };
  for (const http::RouteInfo& route : full.Routes()) {
    const std::string path = Sample(route.path);
    add(route.method, path);
    if (path != "/") add(route.method, path + "/");  // a trailing-slash redirect
  }
  for (const char* path : {"/api/nothing", "/api/devices/17/nothing", "/some/page", "/api", "/api/v2/devices"}) {
    add("GET", path);
    add("POST", path);
  }
  add("PATCH", "/api/devices");
  return mix;
}

bench::Server& FullServer() {
  static bench::Server* server = [] {
    auto* s = new bench::Server();
    if (!s->Start("router", std::chrono::hours(24))) std::abort();
    return s;
  }();
  return *server;
}

const http::Router& FrontEndOnly() {
  static http::Router* router = [] {
    auto* r = new http::Router();
    r->SetRouteLog(false);
    const http::Handler none = [](http::Context&) {};
    for (const char* method : {"GET", "HEAD"}) {
      r->Handle(method, "/static/*filepath", {none});
      r->Handle(method, "/icon.png", {none});
      r->Handle(method, "/favicon.ico", {none});
    }
    r->Handle("GET", "/", {none});
    return r;
  }();
  return *router;
}

void Lookups(benchmark::State& state, const http::Router& router) {
  const std::vector<http::Request> mix = Mix(FullServer().server().router());
  std::size_t i = 0;
  const std::size_t allocations_before = allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(router.Decide(mix[i]));
    if (++i == mix.size()) i = 0;
  }
  state.counters["paths"] = static_cast<double>(mix.size());
  state.counters["allocs_per_lookup"] =
      static_cast<double>(allocations - allocations_before) / static_cast<double>(state.iterations());
}

void BM_DecideFullTable(benchmark::State& state) { Lookups(state, FullServer().server().router()); }
void BM_DecideFrontEndOnly(benchmark::State& state) { Lookups(state, FrontEndOnly()); }

BENCHMARK(BM_DecideFrontEndOnly)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecideFullTable)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
