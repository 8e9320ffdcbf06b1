#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/middleware.h"
#include "support/log_capture.h"

namespace http {
namespace {

Request MakeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  EXPECT_TRUE(r.SplitTarget());
  r.remote_ip = "127.0.0.1";
  return r;
}

// Answers "<name>" plus its parameters, so a test sees which route ran.
Handler Named(std::string name) {
  return [name](Context& c) {
    std::string text = name;
    for (const auto& [key, value] : c.AllParams()) text += " " + key + "=" + value;
    c.String(200, text);
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.SetRouteLog(false);
    router_.Use([this](Context& c) {
      ++middleware_runs_;
      c.Next();
    });
    router_.Use(CORS());
    router_.GET("/", Named("root"));
    router_.GET("/static/*filepath", Named("static"));
    router_.NoRoute({Named("page")});
    RouterGroup api = router_.Group("/api");
    api.GET("/devices", Named("list"));
    api.POST("/devices", Named("create"));
    api.GET("/devices/stats", Named("stats"));
    api.GET("/devices/:id", Named("get"));
    api.GET("/devices/:id/logs", Named("logs"));
    api.GET("/devices/fpga/discover", Named("discover"));
    api.GET("/devices/:id/configs/:category", Named("configs"));
    api.GET("/devices/:id/configs/security", Named("security"));
    api.GET("/radio-quality/monitor/configs", Named("all-configs"));
    api.POST("/radio-quality/monitor/config", Named("save-config"));
    api.GET("/radio-quality/monitor/:node_id/config", Named("node-config"));
    api.GET("/radio-quality/monitor/:node_id/status", Named("node-status"));
    api.GET("/groups/:id/members/:deviceId", Named("member"));
  }

  Response Serve(std::string method, std::string target) {
    Request r = MakeRequest(std::move(method), std::move(target));
    return router_.Serve(r);
  }

  Router router_;
  int middleware_runs_ = 0;
};

TEST_F(RouterTest, LiteralSegmentsWinAndFallBackToTheParameter) {
  struct Case {
    std::string method, target, body;
  };
  const Case cases[] = {
      {"GET", "/", "root"},
      {"GET", "/api/devices", "list"},
      {"POST", "/api/devices", "create"},
      {"GET", "/api/devices/stats", "stats"},
      {"GET", "/api/devices/7", "get id=7"},
      {"GET", "/api/devices/stats/logs", "logs id=stats"},
      {"GET", "/api/devices/fpga/discover", "discover"},
      {"GET", "/api/devices/fpga", "get id=fpga"},
      {"GET", "/api/devices/3/configs/security", "security id=3"},
      {"GET", "/api/devices/3/configs/network", "configs id=3 category=network"},
      {"GET", "/api/radio-quality/monitor/configs", "all-configs"},
      {"GET", "/api/radio-quality/monitor/configs/status", "node-status node_id=configs"},
      {"GET", "/api/radio-quality/monitor/n1/config", "node-config node_id=n1"},
      {"POST", "/api/radio-quality/monitor/config", "save-config"},
      {"GET", "/api/groups/4/members/9", "member id=4 deviceId=9"},
      // Parameters arrive decoded; query strings do not take part in matching.
      {"GET", "/api/devices/a%20b?x=1", "get id=a b"},
      {"GET", "/static/css/site.css", "static filepath=/css/site.css"},
  };
  for (const Case& c : cases) {
    Response r = Serve(c.method, c.target);
    EXPECT_EQ(r.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
}

// Literals are told apart by their length and first eight bytes before
// their tails: names alike in both must still reach their own routes.
TEST(RouterLiterals, NamesAlikeInLengthAndHeadReachTheirOwnRoutes) {
  Router router;
  router.SetRouteLog(false);
  router.NoRoute({Named("page")});
  for (const char* path : {"/wireless-band", "/wireless-hops", "/wireless", "/wirelest", "/abc", "/abd", "/ab",
                           "/wireless/:x", "/wireless-band/:x/x", "/d/*rest"}) {
    router.GET(path, Named(path));
  }
  const std::pair<std::string, std::string> cases[] = {
      {"/wireless-band", "/wireless-band"},
      {"/wireless-hops", "/wireless-hops"},
      {"/wireless", "/wireless"},
      {"/wirelest", "/wirelest"},
      {"/abc", "/abc"},
      {"/abd", "/abd"},
      {"/ab", "/ab"},
      {"/wireless-hopx", "page"},
      {"/wirelesz", "page"},
      {"/abe", "page"},
      {"/a", "page"},
      {"/wireless/7", "/wireless/:x x=7"},
      {"/wireless-band/8/x", "/wireless-band/:x/x x=8"},
      {"/wireless-hops/8/x", "page"},
      // A catch-all's value is the path from the "/" before it, empty
      // segments included.
      {"/d/", "/d/*rest rest=/"},
      {"/d//a/", "/d/*rest rest=//a/"},
      {"/d/a%2Fb/c", "/d/*rest rest=/a/b/c"},
  };
  for (const auto& [target, body] : cases) {
    Request r = MakeRequest("GET", target);
    Response response = router.Serve(r);
    EXPECT_EQ(response.body, body) << target;
  }
  // The trailing-slash look-up: one added, one removed, and "//" to "/".
  router.GET("/", Named("/"));
  for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
           {"/wireless-band/", "/wireless-band"}, {"/d", "/d/"}, {"//", "/"}, {"/wireless/7/", "/wireless/7"}}) {
    Request r = MakeRequest("GET", target);
    Response response = router.Serve(r);
    EXPECT_EQ(response.status, 301) << target;
    EXPECT_EQ(response.headers.Get("Location"), location) << target;
  }
}

TEST_F(RouterTest, UnmatchedRequestsOfAnyMethodGetThePageAfterTheMiddleware) {
  for (std::string method : {"GET", "PATCH", "POST", "DELETE", "PUT", "HEAD"}) {
    for (std::string target : {"/nowhere", "/api/unknown", "/api/devices/1/2/3/4", "/api//devices"}) {
      Response r = Serve(method, target);
      EXPECT_EQ(r.status, 200) << method << " " << target;
      EXPECT_EQ(r.body, "page") << method << " " << target;
      EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), "*");
    }
  }
  // Registered for GET only: another method is simply unmatched.
  EXPECT_EQ(Serve("PATCH", "/api/devices").body, "page");
  EXPECT_EQ(Serve("DELETE", "/api/devices/stats").body, "page");
}

TEST_F(RouterTest, TrailingSlashRedirectsBeforeAnyMiddleware) {
  Response get = Serve("GET", "/api/devices/?limit=5");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.headers.Get("Location"), "/api/devices?limit=5");
  Response post = Serve("POST", "/api/devices/");
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.headers.Get("Location"), "/api/devices");
  EXPECT_EQ(post.body, "");
  // A catch-all route asks for the slash.
  Response dir = Serve("GET", "/static");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.headers.Get("Location"), "/static/");
  EXPECT_EQ(middleware_runs_, 0);
  for (const Response& r : {get, post, dir}) EXPECT_FALSE(r.headers.Has("Access-Control-Allow-Origin"));
  // Only the same method's routes count: PUT /api/devices/ is just unmatched.
  Response put = Serve("PUT", "/api/devices/");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, "page");
}

TEST_F(RouterTest, OptionsIsAnsweredByCorsOnEveryPath) {
  for (std::string target : {"/api/devices", "/anything", "/api/devices/1/logs", "/"}) {
    Response r = Serve("OPTIONS", target);
    EXPECT_EQ(r.status, 204) << target;
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Requested-With");
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  }
}

TEST_F(RouterTest, OnlyRouterAnswersRunInline) {
  router_.AnswerUnmatchedInline("OPTIONS");
  const std::pair<Request, bool> cases[] = {
      {MakeRequest("OPTIONS", "/api/devices"), true},  // the CORS answer
      {MakeRequest("GET", "/api/devices/"), true},     // a redirect
      {MakeRequest("GET", "/api/devices"), false},     // a handler
      {MakeRequest("GET", "/nowhere"), false},         // the page reads files
  };
  for (const auto& [request, inline_answer] : cases) {
    EXPECT_EQ(router_.Decide(request).answers_inline, inline_answer) << request.method << " " << request.target;
  }
}

TEST(RouterGroups, GroupMiddlewareRunsInOrderAndCanRefuse) {
  Router router;
  router.SetRouteLog(false);
  router.Use(CORS());
  auto guard = [](Context& c) {
    if (c.GetHeader("Authorization").empty()) {
      c.AbortWithStatusJSON(401, core::json::Value{{"error", "no token"}});
      return;
    }
    c.Set("user", std::string("alice"));
    c.Next();
  };
  RouterGroup api = router.Group("/api", {guard});
  api.GET("/me", [](Context& c) { c.String(200, *c.GetAs<std::string>("user")); });
  RouterGroup open = router.Group("/api/auth");
  open.POST("/login", [](Context& c) { c.String(200, "login"); });
  open.DELETE("/users/:username", guard, [](Context& c) { c.String(200, "deleted " + c.Param("username")); });

  Request me = MakeRequest("GET", "/api/me");
  Response refused = router.Serve(me);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"no token"})");
  EXPECT_EQ(refused.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(refused.headers.Get("Access-Control-Allow-Origin"), "*");

  me.headers.Set("Authorization", "Bearer x");
  EXPECT_EQ(router.Serve(me).body, "alice");
  Request login = MakeRequest("POST", "/api/auth/login");
  EXPECT_EQ(router.Serve(login).body, "login");
  Request del = MakeRequest("DELETE", "/api/auth/users/bob");
  EXPECT_EQ(router.Serve(del).status, 401);
  del.headers.Set("Authorization", "Bearer x");
  EXPECT_EQ(router.Serve(del).body, "deleted bob");
}

TEST(RouterRecovery, AThrowingHandlerAnswers500WithAnEmptyBodyUnlessItWrote) {
  Router router;
  router.SetRouteLog(false);
  router.Use(Recovery());
  router.Use(CORS());
  router.GET("/throw", [](Context& c) {
    c.Header("X-Before", "1");
    throw std::runtime_error("boom");
  });
  router.GET("/late", [](Context& c) {
    c.JSON(201, core::json::Value{{"ok", true}});
    throw 42;
  });
  Request a = MakeRequest("GET", "/throw");
  Response thrown = router.Serve(a);
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.body, "");
  EXPECT_EQ(thrown.headers.Get("Access-Control-Allow-Origin"), "*");
  Request b = MakeRequest("GET", "/late");
  Response late = router.Serve(b);
  EXPECT_EQ(late.status, 201);
  EXPECT_EQ(late.body, R"({"ok":true})");
}

[[gnu::noinline]] void ThrowAndHandle() {
  try {
    throw std::runtime_error("handled");
  } catch (const std::exception&) {
  }
}

[[gnu::noinline]] int ThrowFromDeepInside(const std::vector<int>& values) {
  ThrowAndHandle();  // a failure handled on the way is not the one reported
  return values.at(3);  // thrown inside the standard library
}

// The failure is logged with the stack it was thrown from, not only where
// it was caught.
TEST(RouterRecovery, TheLogCarriesTheStackTheFailureCameFrom) {
  Router router;
  router.SetRouteLog(false);
  router.Use(Recovery());
  router.GET("/deep", [](Context& c) { c.String(200, std::to_string(ThrowFromDeepInside({1}))); });
  testsupport::LogCapture log;
  Request r = MakeRequest("GET", "/deep");
  EXPECT_EQ(router.Serve(r).status, 500);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& entry = lines[0];
  EXPECT_TRUE(entry.starts_with("[Recovery] panic recovered in GET /deep: vector::_M_range_check")) << entry;
  std::size_t thrower = entry.find("ThrowFromDeepInside");
  EXPECT_NE(thrower, std::string::npos) << entry;
  EXPECT_LT(entry.find("\n 0# "), thrower) << entry;
  EXPECT_EQ(entry.find("ThrowAndHandle"), std::string::npos) << entry;
}

// A request the server refuses runs the router's own middleware only, and
// keeps the refusal's status and empty body whatever that middleware does
// (CORS answers a preflight itself).
TEST(RouterRefuse, RunsOnlyTheRouterMiddlewareAndKeepsTheStatus) {
  Router router;
  router.SetRouteLog(false);
  int middleware_runs = 0;
  router.Use([&](Context& c) {
    ++middleware_runs;
    c.Next();
  });
  router.Use(CORS());
  int route_runs = 0;
  router.Handle("OPTIONS", "/x", {[&](Context& c) { ++route_runs, c.String(200, "route"); }});
  router.NoRoute({[&](Context& c) { ++route_runs, c.String(200, "page"); }});
  for (std::string method : {"OPTIONS", "GET"}) {
    Request r = MakeRequest(method, "/x");
    Response refused = router.Refuse(r, 413);
    EXPECT_EQ(refused.status, 413) << method;
    EXPECT_EQ(refused.body, "") << method;
    EXPECT_EQ(refused.headers.Get("Access-Control-Allow-Origin"), "*") << method;
  }
  EXPECT_EQ(middleware_runs, 2);
  EXPECT_EQ(route_runs, 0);
}

// Replies are written by the one JSON writer: field order kept, HTML
// characters escaped, whole floats without a point or an exponent.
TEST(RouterReplies, JsonRepliesUseTheSharedWriter) {
  Router router;
  router.SetRouteLog(false);
  router.GET("/j", [](Context& c) {
    core::json::Value v = core::json::Value::object();
    v["zeta"] = "<b>&</b>";
    v["freq"] = 5800000.0;
    v["alpha"] = core::json::Value::array({0.5, 1e21});
    c.JSON(200, v);
  });
  Request r = MakeRequest("GET", "/j");
  Response res = router.Serve(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, R"({"zeta":"\u003cb\u003e\u0026\u003c/b\u003e","freq":5800000,"alpha":[0.5,1e+21]})");
}

TEST(RouterReplies, FirstReplyFixesStatusAndHeaders) {
  Router router;
  router.SetRouteLog(false);
  router.GET("/twice", [](Context& c) {
    c.JSON(400, core::json::Value{{"a", 1}});
    c.Header("X-Late", "1");
    c.JSON(200, core::json::Value{{"b", 2}});
  });
  Request r = MakeRequest("GET", "/twice");
  Response res = router.Serve(r);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"a":1}{"b":2})");
  EXPECT_FALSE(res.headers.Has("X-Late"));
}

}  // namespace
}  // namespace http
