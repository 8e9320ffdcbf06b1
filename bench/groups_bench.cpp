// The group listings over HTTP against an in-process server: GET
// /api/groups/with-device-count with 1,000 groups and 10,000 member rows,
// and GET /api/groups/:id/members of a group with 1,000 members. One
// keep-alive client, so each iteration is one request's round trip.
//
// Statements per request are counted by the test support's statement
// counter: the first step of each execution counts one statement (the
// token check's user look-up included).
//
// Run by hand from a release build:
//   cmake -S . -B build/registry-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/registry-rel --target groups_bench
//   build/registry-rel/bench/groups_bench
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/server.h"
#include "core/json.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "service/group_service.h"
#include "support/repository_root.h"
#include "support/statements/statement_counter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 1000;
constexpr int kMemberRows = 10000;
constexpr int kBigGroupMembers = 1000;  // group 1: devices 1..1000

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One keep-alive connection to the server.
class Client {
 public:
  explicit Client(uint16_t port) : base_("http://127.0.0.1:" + std::to_string(port)), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }

  void SetToken(const std::string& token) {
    curl_slist_free_all(headers_);
    headers_ = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  }

  // The status, with the body in body().
  long Call(const char* method, const std::string& path, const std::string& payload = "") {
    body_.clear();
    const std::string url = base_ + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    if (std::string(method) == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.c_str());
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  std::string base_;
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

core::Status Seed(db::Database& db) {
  return db.Transaction([](db::Tx& tx) -> core::Status {
    for (int i = 1; i <= kBigGroupMembers; ++i) {
      model::Device d{.NodeID = "node-" + std::to_string(i), .Name = "bench", .Type = "slave",
                      .BoardType = "board_2.0_mesh", .IP = "127.0.0.2", .Status = "Online"};
      if (auto s = db::Create(tx, d); !s) return s;
    }
    for (int g = 1; g <= kGroups; ++g) {
      model::Group group{.GroupID = "G" + std::to_string(g), .Name = "group " + std::to_string(g)};
      if (auto s = db::Create(tx, group); !s) return s;
    }
    // Group 1 holds every device; the other rows spread over the other groups.
    for (int n = 0; n < kMemberRows; ++n) {
      const bool big = n < kBigGroupMembers;
      model::GroupMember m{.GroupID = static_cast<uint32_t>(big ? 1 : 2 + n % (kGroups - 1)),
                           .DeviceID = static_cast<uint32_t>(n % kBigGroupMembers + 1)};
      if (auto s = db::Create(tx, m); !s) return s;
    }
    return {};
  });
}

struct Fixture {
  fs::path dir;
  std::unique_ptr<app::Server> server;
  std::unique_ptr<Client> client;
};

Fixture* g_fixture = nullptr;

void Listing(benchmark::State& state, const std::string& path, std::size_t expected_items, const char* key) {
  Client& client = *g_fixture->client;
  // One warm-up request checks the reply.
  if (client.Call("GET", path) != 200) return state.SkipWithError(("GET " + path + " failed").c_str());
  auto reply = core::json::Parse(client.body());
  if (!reply || (*reply)[key].size() != expected_items) return state.SkipWithError("unexpected reply");
  const std::size_t bytes = client.body().size();

  testsupport::StatementCounter statements;
  for (auto _ : state) {
    if (client.Call("GET", path) != 200) return state.SkipWithError("request failed");
  }
  state.counters["statements/request"] =
      static_cast<double>(statements.Count()) / static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_GroupsWithDeviceCount(benchmark::State& state) {
  Listing(state, "/api/groups/with-device-count", kGroups, "groups");
}
BENCHMARK(BM_GroupsWithDeviceCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupMembers(benchmark::State& state) { Listing(state, "/api/groups/1/members", kBigGroupMembers, "members"); }
BENCHMARK(BM_GroupMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same listing without HTTP: the service's reads and the JSON text.
void BM_GroupMembersWithoutHTTP(benchmark::State& state) {
  service::GroupService groups(g_fixture->server->startup().db);
  testsupport::StatementCounter statements;
  for (auto _ : state) {
    auto members = groups.GetGroupWithMembers(1);
    if (!members || members->Members.size() != kBigGroupMembers) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(core::json::Write(service::ToJSON(*members)));
  }
  state.counters["statements/request"] =
      static_cast<double>(statements.Count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GroupMembersWithoutHTTP)->Unit(benchmark::kMillisecond)->UseRealTime();

bool Start(Fixture& f) {
  std::string pattern = (fs::temp_directory_path() / "trelvia-groups-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  f.dir = pattern;
  fs::copy(testsupport::RepositoryRoot() / "static", f.dir / "static", fs::copy_options::recursive);
  fs::copy(testsupport::RepositoryRoot() / "config", f.dir / "config", fs::copy_options::recursive);
  auto server = app::Server::Start(app::Options{f.dir, "127.0.0.1:0", ""});
  if (!server) {
    std::cerr << server.error().message() << "\n";
    return false;
  }
  f.server = std::move(*server);
  if (auto seeded = Seed(*f.server->startup().db); !seeded) {
    std::cerr << "seed: " << seeded.error().message() << "\n";
    return false;
  }
  f.client = std::make_unique<Client>(f.server->Port());
  if (f.client->Call("POST", "/api/auth/register", R"({"username":"bench","password":"bench-pass"})") != 200) {
    std::cerr << "register: " << f.client->body() << "\n";
    return false;
  }
  auto reply = core::json::Parse(f.client->body());
  f.client->SetToken((*reply)["token"].get<std::string>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The server's access log and start-up lines go to standard output; the
  // results go to the original standard output.
  const int results_fd = ::dup(STDOUT_FILENO);
  if (results_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::ofstream results("/dev/fd/" + std::to_string(results_fd));

  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  g_fixture = &fixture;
  if (!Start(fixture)) return 1;

  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  fixture.client.reset();
  fixture.server->Stop();
  fixture.server.reset();
  fs::remove_all(fixture.dir);
  return 0;
}
