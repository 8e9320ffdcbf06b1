// Route look-ups against a plain reading of the patterns: every pattern is
// checked on its own against the path's segments, and of those that match,
// the one with a literal where another has a parameter or a catch-all (and a
// parameter where another has a catch-all), at the first place they differ,
// wins. A path with no route redirects when the path with its trailing "/"
// removed, or with one added, matches some pattern.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/router.h"

namespace http {
namespace {

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t at = !path.empty() && path.front() == '/' ? 1 : 0;
  if (at == path.size()) return segments;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) {
      segments.push_back(path.substr(at));
      return segments;
    }
    segments.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
}

int Kind(const std::string& segment) {
  if (segment.starts_with(':')) return 1;
  if (segment.starts_with('*')) return 2;
  return 0;
}

// The parameters of `pattern` on `path` ("name=value" in order), or nothing
// when it does not match.
std::optional<std::vector<std::string>> MatchOne(const std::string& pattern, const std::string& path) {
  const std::vector<std::string> want = Split(pattern);
  const std::vector<std::string> have = Split(path);
  std::vector<std::string> params;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (Kind(want[i]) == 2) {
      if (i >= have.size()) return std::nullopt;
      std::string rest;
      for (std::size_t j = i; j < have.size(); ++j) rest += "/" + have[j];
      params.push_back(want[i].substr(1) + "=" + rest);
      return params;
    }
    if (i >= have.size()) return std::nullopt;
    if (Kind(want[i]) == 1) {
      if (have[i].empty()) return std::nullopt;
      params.push_back(want[i].substr(1) + "=" + have[i]);
    } else if (want[i] != have[i]) {
      return std::nullopt;
    }
  }
  if (want.size() != have.size()) return std::nullopt;
  return params;
}

// Whether `a` wins over `b`, both matching the same path.
bool Precedes(const std::string& a, const std::string& b) {
  const std::vector<std::string> x = Split(a);
  const std::vector<std::string> y = Split(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (Kind(x[i]) != Kind(y[i])) return Kind(x[i]) < Kind(y[i]);
  }
  return false;
}

struct Expected {
  std::string route;  // the winning pattern, "" for none
  std::vector<std::string> params;
  Router::Decision::Redirect redirect = Router::Decision::Redirect::kNone;
};

Expected Read(const std::vector<std::string>& patterns, const std::string& method, const std::string& path) {
  Expected expected;
  for (const std::string& pattern : patterns) {
    auto params = MatchOne(pattern, path);
    if (params && (expected.route.empty() || Precedes(pattern, expected.route))) {
      expected.route = pattern;
      expected.params = *params;
    }
  }
  if (!expected.route.empty() || path.empty() || path == "/" || method == "CONNECT") return expected;
  const bool remove = path.back() == '/';
  const std::string toggled = remove ? path.substr(0, path.size() - 1) : path + "/";
  for (const std::string& pattern : patterns) {
    if (MatchOne(pattern, toggled)) {
      expected.redirect = remove ? Router::Decision::Redirect::kRemoveSlash : Router::Decision::Redirect::kAddSlash;
    }
  }
  return expected;
}

// The route tree's subtle places: literals beside parameters, names alike in
// length and first eight bytes, names of seven, eight and nine bytes, empty
// literal segments, catch-alls at several depths, parameters in a row.
const std::vector<std::string> kPatterns{
    "/",
    "/static/*filepath",
    "/icon.png",
    "/api/devices",
    "/api/devices/",
    "/api/devices/stats",
    "/api/devices/check-all-status",
    "/api/devices/fpga/discover",
    "/api/devices/:id",
    "/api/devices/:id/logs",
    "/api/devices/:id/configs/:category",
    "/api/devices/:id/configs/security",
    "/api/devices/:id/configs/net_state",
    "/api/devices/:id/configs/net_setting",
    "/api/devices/:id/status-monitoring/start",
    "/api/devices/:id/files/*path",
    "/api/radio-quality/monitor/configs",
    "/api/radio-quality/monitor/:node_id/status",
    "/api/radio-quality/monitor/:node_id/config",
    "/api/groups/:id/members/:deviceId",
    "/api/groups/with-device-count",
    "/w/wireless-band",
    "/w/wireless-hops",
    "/w/wireless",
    "/w/wirelesz",
    "/w/wireles",
    "/w/wireless1",
    "/w/:x/:y/:z",
    "/w/:x/:y/tail",
    "/e//double",
    "/e/:p/",
    "/deep/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u",
    "/all/*rest",
    "/all/known",
};

std::vector<std::string> Paths() {
  std::vector<std::string> paths{"",      "/",    "//",    "///",   "x",    "x/",  "/x//", "static",
                                 "/static", "/static/", "/static//", "/api", "/api/", "/all", "/all/",
                                 "/e//", "/e/q", "/e/q/", "/e/q//", "/e//double/", "/e/double",
                                 std::string("/w/wire\0ess", 11), "/w/wireless-bandx", "/w/wireless-ban"};
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "/s" + std::to_string(i);
  paths.push_back(deep);
  paths.push_back("/all" + deep);
  paths.push_back("/api/devices/7/files" + deep);
  paths.push_back("/api/devices/" + std::string(300, 'a') + "/logs");
  paths.push_back("/api/devices/" + std::string(300, 'a') + "/logs/");
  for (const std::string& pattern : kPatterns) {
    // The pattern with values for its parameters, and alterations of it.
    for (const char* value : {"7", "stats", "configs", "security", "check-all-status", "x-longer-than-eight"}) {
      std::string path;
      for (const std::string& segment : Split(pattern)) {
        if (Kind(segment) == 1) {
          path += "/" + std::string(value);
        } else if (Kind(segment) == 2) {
          path += "/js/app.js";
        } else {
          path += "/" + segment;
        }
      }
      if (path.empty()) path = "/";
      paths.push_back(path);
      paths.push_back(path + "/");
      paths.push_back(path + "//");
      paths.push_back(path.substr(1));
      paths.push_back(path.substr(0, path.size() - 1));
      paths.push_back(path + "/logs");
      paths.push_back(path + "/x");
      if (path.size() > 1) paths.push_back(path.substr(0, path.rfind('/')));
    }
  }
  return paths;
}

TEST(RouteLookup, AgreesWithAPlainReadingOfThePatterns) {
  Router router;
  router.SetRouteLog(false);
  const Handler none = [](Context&) {};
  for (const std::string& pattern : kPatterns) router.Handle("GET", pattern, {none});
  // Another method's tree holds a route of its own only.
  router.Handle("POST", "/api/devices", {none});
  router.Handle("CONNECT", "/api/devices", {none});
  const std::vector<std::pair<std::string, std::vector<std::string>>> methods{
      {"GET", kPatterns}, {"POST", {"/api/devices"}}, {"CONNECT", {"/api/devices"}}, {"PUT", {}}};
  std::size_t routed = 0, redirected = 0;
  for (const auto& [method, patterns] : methods) {
    for (const std::string& path : Paths()) {
      Request request;
      request.method = method;
      request.path = path;
      const Expected expected = Read(patterns, method, path);
      const Router::Decision decision = router.Decide(request);
      const std::string where = method + " [" + path + "]";
      ASSERT_EQ(decision.match.has_value(), !expected.route.empty()) << where;
      EXPECT_EQ(decision.redirect, expected.redirect) << where;
      if (!decision.match) {
        redirected += expected.redirect != Router::Decision::Redirect::kNone;
        continue;
      }
      ++routed;
      EXPECT_EQ(decision.match->route->path, expected.route) << where;
      std::vector<std::string> params;
      for (const auto& [name, value] : decision.match->ParamsFrom(path)) params.push_back(name + "=" + value);
      EXPECT_EQ(params, expected.params) << where;
    }
  }
  // The paths reach routes and redirects, not only the page.
  EXPECT_GT(routed, 200u);
  EXPECT_GT(redirected, 100u);
}

}  // namespace
}  // namespace http
