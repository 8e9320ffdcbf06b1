// Deeply nested JSON bodies on every route that reads one: 512 levels are
// read as usual, anything deeper is the route's invalid-body answer, and no
// depth can exhaust a worker's stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/small_stack.h"

namespace {

using fake::BoardReply;
using fake::FakeBoards;
using Reply = testsupport::ApiReply;

// A JSON value `levels` deep (objects and arrays taking turns, a number at
// the bottom), or only its opening half.
std::string Nested(int levels, bool closed) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += i % 2 == 0 ? "{\"k\":" : "[";
    close += i % 2 == 0 ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return open + "0" + (closed ? close : "");
}

struct Depth {
  int levels;  // of the whole body
  bool closed;
  bool accepted;
};
constexpr Depth kDepths[] = {
    {511, true, true}, {512, true, true}, {513, true, false}, {10000, true, false}, {100000, false, false},
};

// The body with `levels` of nesting where "@" stands, `outer` levels deep
// in the body; unclosed bodies end inside the nesting.
std::string Body(const std::string& shape, int outer, const Depth& depth) {
  const std::size_t at = shape.find('@');
  const std::string inner = Nested(depth.levels - outer, depth.closed);
  return shape.substr(0, at) + inner + (depth.closed ? shape.substr(at + 1) : "");
}

class NestedBodyTest : public testsupport::ApiTest {
 protected:
  static void SetUpTestSuite() { boards_ = FakeBoards::OnFreeAddresses(1); }
  static void TearDownTestSuite() { boards_.reset(); }
  void SetUp() override {
    testsupport::ApiTest::SetUp();
    boards_->ClearRequests();
    BoardReply login = BoardReply::Text("welcome");
    login.headers = {{"Set-Cookie", "sid=1"}};
    boards_->Script(boards_->Address(0), "/login", "", login);
  }

  std::string Unique() { return "deep-" + std::to_string(++made_); }
  std::string NewDevice() {
    model::Device d;
    d.NodeID = Unique();
    d.Name = d.NodeID;
    d.Type = "master";
    d.BoardType = "board_2.0_mesh";
    d.IP = boards_->Address(0);
    d.Status = "Online";
    EXPECT_TRUE(db::Create(DB(), d));
    return std::to_string(d.ID);
  }
  std::string NewNode() {
    model::Node n;
    n.NodeID = Unique();
    n.Name = n.NodeID;
    n.Type = "relay";
    EXPECT_TRUE(db::Create(DB(), n));
    return std::to_string(n.ID);
  }
  std::string NewGroup() {
    model::Group g;
    g.GroupID = Unique();
    g.Name = g.GroupID;
    EXPECT_TRUE(db::Create(DB(), g));
    return std::to_string(g.ID);
  }
  // Rows of every table a refused request could have written to.
  int64_t StoredRows() {
    int64_t total = 0;
    for (const char* table : {"users", "devices", "nodes", "groups", "group_members", "device_logs",
                              "command_logs"}) {
      auto rows = DB().Query(std::string("SELECT count(*) FROM ") + table);
      EXPECT_TRUE(rows && rows->size() == 1) << table;
      if (rows && rows->size() == 1) total += rows->rows[0][0].int_value();
    }
    return total;
  }

  static std::unique_ptr<FakeBoards> boards_;
  int made_ = 0;
};
std::unique_ptr<FakeBoards> NestedBodyTest::boards_;

struct Route {
  std::string method;
  // Makes what the route works on; the path and the body's shape ("@" is
  // where the nesting goes).
  std::function<std::pair<std::string, std::string>()> make;
  int outer = 1;        // levels of the body around "@"
  long status = 200;    // the usual answer
  std::string error;    // the usual answer's error text begins so ("": none)
  std::string refusal;  // the route's invalid-body error text
};

constexpr const char* kBinder = "exceeded max depth";

TEST_F(NestedBodyTest, EveryJsonRouteReads512LevelsAndRefusesMore) {
  const auto pad = [](std::string members) { return "{" + members + R"(,"pad":@})"; };
  const std::vector<Route> routes = {
      {"POST", [&] { return std::pair{std::string("/api/auth/register"),
                                      pad(R"("username":")" + Unique() + R"(","password":"deep-pass")")}; },
       1, 200, "", "Invalid request data"},
      {"POST", [&] { return std::pair{std::string("/api/auth/login"),
                                      pad(R"("username":"registry","password":"registry-pass")")}; },
       1, 200, "", kBinder},
      {"PUT", [&] { return std::pair{std::string("/api/user/profile"), pad(R"("phone":"1")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{std::string("/api/user/change-password"),
                                      pad(R"("currentPassword":"registry-pass","newPassword":"registry-pass")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{std::string("/api/devices"),
                                      pad(R"("node_id":")" + Unique() +
                                          R"(","name":"n","type":"master","board_type":"board_2.0_mesh")")}; },
       1, 200, "", kBinder},
      {"PUT", [&] { return std::pair{"/api/devices/" + NewDevice(), pad(R"("name":"renamed")")}; },
       1, 200, "", kBinder},
      {"PUT", [&] { return std::pair{"/api/devices/" + NewDevice() + "/status", pad(R"("status":"Offline")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{"/api/devices/" + NewDevice() + "/at", pad(R"("command":"AT^DACS?")")}; },
       1, 200, "", kBinder},
      // The generic parameter map itself carries the nesting.
      {"POST", [&] { return std::pair{"/api/devices/" + NewDevice() + "/at/command",
                                      std::string(R"({"commandName":"set_frequency_hopping","params":{"n":@}})")}; },
       2, 500, "failed to format AT command: invalid parameter n: value map[k:[map[k:[", kBinder},
      {"POST", [&] { return std::pair{"/api/devices/" + NewDevice() + "/login",
                                      pad(R"("username":"admin","password":"secret")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{"/api/devices/" + NewDevice() + "/key", pad(R"("key":"00ff")")}; },
       1, 200, "", "Invalid request body"},
      {"POST", [&] { return std::pair{std::string("/api/nodes"),
                                      pad(R"("node_id":")" + Unique() + R"(","name":"n","type":"relay")")}; },
       1, 200, "", kBinder},
      {"PUT", [&] { return std::pair{"/api/nodes/" + NewNode(), pad(R"("name":"renamed")")}; },
       1, 200, "", kBinder},
      {"PUT", [&] { return std::pair{"/api/nodes/" + NewNode() + "/status", pad(R"("status":"online")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{std::string("/api/groups"),
                                      pad(R"("group_id":")" + Unique() + R"(","name":"g")")}; },
       1, 201, "", kBinder},
      {"PUT", [&] { return std::pair{"/api/groups/" + NewGroup(), pad(R"("name":"renamed")")}; },
       1, 200, "", kBinder},
      {"POST", [&] { return std::pair{"/api/groups/" + NewGroup() + "/members",
                                      pad(R"("device_id":)" + NewDevice())}; },
       1, 200, "", kBinder},
  };
  for (const Route& route : routes) {
    for (const Depth& depth : kDepths) {
      auto [path, shape] = route.make();
      const std::string body = Body(shape, route.outer, depth);
      SCOPED_TRACE(route.method + " " + path + ", " + std::to_string(depth.levels) + " levels" +
                   (depth.closed ? "" : " unclosed"));
      boards_->ClearRequests();
      const int64_t stored = StoredRows();
      Reply r = Call(route.method, path, body);
      if (depth.accepted) {
        EXPECT_EQ(r.status, route.status) << r.body.substr(0, 200);
        if (route.error.empty()) {
          EXPECT_FALSE(r.json.contains("error")) << r.body.substr(0, 200);
        } else {
          EXPECT_TRUE(r.Error().starts_with(route.error)) << r.body.substr(0, 200);
        }
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
      EXPECT_EQ(r.Error(), route.refusal);
      EXPECT_EQ(StoredRows(), stored);
      EXPECT_TRUE(boards_->Requests().empty());
    }
  }
}

// A request of the stack tests below: the route's path after the device's,
// the body, and the answer's status and the beginning of its body.
struct Probe {
  std::string tail;
  std::string body;
  long status;
  std::string answer;
};

// The child's part of the stack tests: a fresh server whose threads all get
// `stack_bytes` of stack answers each probe. 0 when all answered as they
// should, else 10 + the index of the first that did not (below 10: a step
// before).
int ServeOnStacksOf(std::size_t stack_bytes, const std::vector<Probe>& probes) {
  if (!testsupport::SetDefaultThreadStack(stack_bytes)) return 1;
  auto boards = FakeBoards::OnFreeAddresses(1);
  testsupport::TestServer server;
  if (!server.Start()) return 2;
  auto registered = core::json::Parse(
      server.PostJSON("/api/auth/register", R"({"username":"u","password":"stack-pass"})").body);
  if (!registered || !registered->contains("token")) return 3;
  const std::string token = (*registered)["token"].get<std::string>();
  auto device = core::json::Parse(
      server.PostJSON("/api/devices",
                      R"({"node_id":"n","name":"n","type":"master","board_type":"board_2.0_mesh","ip":")" +
                          boards->Address(0) + R"("})",
                      token)
          .body);
  if (!device || !device->contains("device")) return 4;
  const std::string path = "/api/devices/" + std::to_string((*device)["device"]["ID"].get<uint32_t>());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    auto reply = server.PostJSON(path + probes[i].tail, probes[i].body, token);
    if (reply.status != probes[i].status || !reply.body.starts_with(probes[i].answer)) return 10 + static_cast<int>(i);
  }
  return 0;
}

const std::string kNamedShape = R"({"commandName":"set_frequency_hopping","params":{"n":@}})";

// Workers with 256 KiB stacks (an eighth of what glibc gives a thread by
// default, and AddressSanitizer's frames are several times the optimised
// build's) read 512 levels and refuse deeper bodies, however deep, without a
// sanitizer report. Each server runs in a child process of its own, so
// that every worker starts with the small stack.
TEST(NestedBodyStack, SmallWorkerStacksReadAndRefuseDeepBodies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string refused = R"({"error":"exceeded max depth"})";
  const std::vector<Probe> probes = {
      {"/at", Body(R"({"command":"AT^DACS?","pad":@})", 1, kDepths[1]), 200, R"({"message":"AT command sent)"},
      {"/at/command", Body(kNamedShape, 2, kDepths[2]), 400, refused},
      {"/at/command", Body(kNamedShape, 2, kDepths[3]), 400, refused},
      {"/at/command", Body(kNamedShape, 2, kDepths[4]), 400, refused},
  };
  EXPECT_EXIT(std::_Exit(ServeOnStacksOf(256 * 1024, probes)), ::testing::ExitedWithCode(0), "");
}

// The generic parameter map at the deepest level read goes through the
// binder, the number conversion, its copies and the %v text of the refusal;
// with AddressSanitizer's frames that fits 1 MiB workers.
TEST(NestedBodyStack, DeepestParameterMapOnOneMiBWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Probe> probes = {
      {"/at/command", Body(kNamedShape, 2, kDepths[1]), 500,
       R"({"error":"failed to format AT command: invalid parameter n: value map[k:[map[k:[)"},
  };
  EXPECT_EXIT(std::_Exit(ServeOnStacksOf(1024 * 1024, probes)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
