// Routes requests to handler chains: one route tree per method, route groups
// with their own middleware, trailing-slash redirects answered before any
// middleware, and one chain for every request that matches no route.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"
#include "http/request.h"
#include "http/response.h"
#include "http/route_tree.h"

namespace http {

class Router;

// A route's operation, with the name the route listing shows
// ("DeviceHandler.GetDevice").
struct Operation {
  std::string name;
  Handler run;
};

// Middleware of a group or a route, with the name the route listing shows.
struct Middleware {
  std::string name;
  HandlerChain chain;
};

// One registered route as the listing shows it: its named middleware (the
// router's own, added with Use, are left out) and its operation's name.
struct RouteInfo {
  std::string method;
  std::string path;
  std::vector<std::string> middleware;
  std::string operation;

  bool operator==(const RouteInfo&) const = default;
};

class RouterGroup {
 public:
  // A group below this one; it starts with this group's middleware.
  RouterGroup Group(std::string_view relative_path, HandlerChain middleware = {}) const;
  RouterGroup Group(std::string_view relative_path, Middleware middleware) const;
  // Middleware for the routes registered in this group from now on.
  void Use(Handler middleware);

  // Registers `handlers` (middleware first, the operation last) after the
  // group's middleware. A malformed or duplicate route ends the process: it
  // is a programming error found at start-up.
  void Handle(std::string_view method, std::string_view relative_path, HandlerChain handlers);
  // The same for a named operation, after the route's own middleware if any.
  void Handle(std::string_view method, std::string_view relative_path, Operation operation);
  void Handle(std::string_view method, std::string_view relative_path, Middleware middleware, Operation operation);
  void GET(std::string_view path, Operation op) { Handle("GET", path, std::move(op)); }
  void HEAD(std::string_view path, Operation op) { Handle("HEAD", path, std::move(op)); }
  void POST(std::string_view path, Operation op) { Handle("POST", path, std::move(op)); }
  void PUT(std::string_view path, Operation op) { Handle("PUT", path, std::move(op)); }
  void DELETE(std::string_view path, Operation op) { Handle("DELETE", path, std::move(op)); }

  template <class... H>
  void GET(std::string_view path, H&&... h) { Handle("GET", path, {Handler(std::forward<H>(h))...}); }
  template <class... H>
  void HEAD(std::string_view path, H&&... h) { Handle("HEAD", path, {Handler(std::forward<H>(h))...}); }
  template <class... H>
  void POST(std::string_view path, H&&... h) { Handle("POST", path, {Handler(std::forward<H>(h))...}); }
  template <class... H>
  void PUT(std::string_view path, H&&... h) { Handle("PUT", path, {Handler(std::forward<H>(h))...}); }
  template <class... H>
  void DELETE(std::string_view path, H&&... h) { Handle("DELETE", path, {Handler(std::forward<H>(h))...}); }
  template <class... H>
  void PATCH(std::string_view path, H&&... h) { Handle("PATCH", path, {Handler(std::forward<H>(h))...}); }

  const std::string& BasePath() const { return base_; }

 private:
  friend class Router;
  RouterGroup(Router* router, std::string base) : router_(router), base_(std::move(base)) {}

  void Add(std::string_view method, std::string_view relative_path, HandlerChain handlers,
           std::vector<std::string> middleware_names, std::string operation);

  Router* router_;
  std::string base_;
  HandlerChain middleware_;
  std::vector<std::string> middleware_names_;
};

class Router {
 public:
  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The root group ("/"). Its middleware runs for every route registered
  // after it was added and for every unmatched request.
  RouterGroup& Root() { return root_; }
  void Use(Handler middleware);
  RouterGroup Group(std::string_view relative_path, HandlerChain middleware = {}) const {
    return root_.Group(relative_path, std::move(middleware));
  }
  RouterGroup Group(std::string_view relative_path, Middleware middleware) const {
    return root_.Group(relative_path, std::move(middleware));
  }
  template <class... H>
  void GET(std::string_view path, H&&... h) { root_.GET(path, std::forward<H>(h)...); }
  template <class... H>
  void HEAD(std::string_view path, H&&... h) { root_.HEAD(path, std::forward<H>(h)...); }
  template <class... H>
  void POST(std::string_view path, H&&... h) { root_.POST(path, std::forward<H>(h)...); }
  template <class... H>
  void PUT(std::string_view path, H&&... h) { root_.PUT(path, std::forward<H>(h)...); }
  template <class... H>
  void DELETE(std::string_view path, H&&... h) { root_.DELETE(path, std::forward<H>(h)...); }
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers) {
    root_.Handle(method, path, std::move(handlers));
  }
  // The chain for requests that match no route, after the root middleware.
  void NoRoute(HandlerChain handlers);
  // Whether each registration prints a line to standard output.
  void SetRouteLog(bool on) { route_log_ = on; }

  // Requests of `method` that match no route are answered by the router's
  // own middleware without blocking (the CORS preflight), so the server may
  // run them on its I/O thread instead of the worker pool.
  void AnswerUnmatchedInline(std::string method) { inline_methods_.push_back(std::move(method)); }

  // Where one request goes, looked up once: its route and parameters, a
  // trailing-slash redirect, or (neither) the chain for unmatched requests.
  struct Decision {
    std::optional<RouteMatch> match;
    // A trailing-slash redirect: to the request path without its last "/",
    // or with one added. The target is written with the answer.
    enum class Redirect { kNone, kRemoveSlash, kAddSlash };
    Redirect redirect = Redirect::kNone;
    // Answered without blocking: a redirect, or an unmatched request of a
    // method named by AnswerUnmatchedInline.
    bool answers_inline = false;
  };
  Decision Decide(const Request& request) const;

  // Answers one request; runs its chain on the calling thread. Anything a
  // chain lets escape answers 500 when nothing was written.
  Response Serve(Request& request, Decision decision) const;
  Response Serve(Request& request) const { return Serve(request, Decide(request)); }
  // Answers a request that the server refuses before any route may see it
  // (a body too large, a malformed frame) with `status` and an empty body:
  // only the router's own middleware runs (access log, recovery, CORS), and
  // nothing in it changes the status.
  Response Refuse(Request& request, int status) const;

  // Registered routes, for the debug listing and tests.
  std::size_t RouteCount() const { return routes_.size(); }
  // Every registered route, in the order of registration.
  const std::vector<RouteInfo>& Routes() const { return routes_; }

 private:
  friend class RouterGroup;
  void AddRoute(RouteInfo info, HandlerChain chain);
  void RebuildNoRoute();
  Response Run(Request& request, const HandlerChain& chain, Params params, std::string route_path,
               int refuse_status = 0) const;
  static Decision::Redirect TrailingSlashRedirect(const RouteTree& tree, std::string_view path);

  RouterGroup root_;
  // The route tree of a method, or null.
  const RouteTree* TreeFor(std::string_view method) const;

  // One tree per method, found by a scan of a handful of names.
  std::vector<std::pair<std::string, RouteTree>> trees_;
  HandlerChain no_route_;
  HandlerChain all_no_route_;
  std::vector<std::string> inline_methods_;
  bool route_log_ = true;
  std::vector<RouteInfo> routes_;
};

// Joins a group's base path and a relative path.
std::string JoinPaths(std::string_view base, std::string_view relative);

}  // namespace http
