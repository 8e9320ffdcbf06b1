/*
 * Collects routes and middleware, then answers each request in two steps. Registration runs from a
 * RouterGroup through RouterGroup::Add, which puts the group's middleware before the route's
 * handlers, to Router::AddRoute, which keeps one RouteTree per method. Decide only looks up: it
 * yields a match, a trailing-slash redirect or neither, and Serve acts on that decision, which
 * must come from the same request with its path unchanged. Matches, misses and refusals all pass
 * through Run, which turns an exception that escapes the chain into a 500 unless the response was
 * already written.
 */
#include "http/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "http/stack_trace.h"
#include "http/url.h"

namespace http {
namespace {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Response RedirectResponse(const Request& request, std::string_view target) {
  Response response;
  // A 307 obliges the client to repeat the method and body; a 301 lets it switch to GET, which
  // changes nothing for a GET.
  response.status = request.method == "GET" ? 301 : 307;
  // `target` is decoded text and has to be escaped again; raw_query was never decoded and goes on
  // as received.
  std::string location = EscapePath(target);
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  response.headers.Set("Location", location);
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.Set("Content-Type", "text/html; charset=utf-8");
  }
  if (request.method == "GET") {
    response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return response;
}

}  // namespace

// Drops the slashes at the end of `base` and adds one if `relative` does not start with it: "/"
// and "/api" give "/api", "/api/" and "users" give "/api/users". An empty `relative` returns
// `base` as it is, trailing slash included.
std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string joined(base);
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (relative.front() != '/') joined += '/';
  joined += relative;
  return joined;
}

// The new group starts with a copy of this group's middleware, so a later Use on either does not
// reach the other.
RouterGroup RouterGroup::Group(std::string_view relative_path, HandlerChain middleware) const {
  RouterGroup group(router_, JoinPaths(base_, relative_path));
  group.middleware_ = middleware_;
  group.middleware_names_ = middleware_names_;
  for (Handler& h : middleware) group.middleware_.push_back(std::move(h));
  return group;
}

RouterGroup RouterGroup::Group(std::string_view relative_path, Middleware middleware) const {
  RouterGroup group = Group(relative_path, std::move(middleware.chain));
  group.middleware_names_.push_back(std::move(middleware.name));
  return group;
}

void RouterGroup::Use(Handler middleware) {
  middleware_.push_back(std::move(middleware));
  // all_no_route_ holds a copy of the root's middleware and has to be rebuilt when that grows;
  // other groups play no part in unmatched requests.
  if (this == &router_->root_) router_->RebuildNoRoute();
}

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, HandlerChain handlers) {
  Add(method, relative_path, std::move(handlers), middleware_names_, "");
}

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, Operation operation) {
  Add(method, relative_path, {std::move(operation.run)}, middleware_names_, std::move(operation.name));
}

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, Middleware middleware,
                         Operation operation) {
  HandlerChain handlers = std::move(middleware.chain);
  handlers.push_back(std::move(operation.run));
  std::vector<std::string> names = middleware_names_;
  names.push_back(std::move(middleware.name));
  Add(method, relative_path, std::move(handlers), std::move(names), std::move(operation.name));
}

void RouterGroup::Add(std::string_view method, std::string_view relative_path, HandlerChain handlers,
                      std::vector<std::string> middleware_names, std::string operation) {
  // The route's chain is fixed here: middleware added to the group with Use after this call does
  // not run for it.
  HandlerChain chain = middleware_;
  for (Handler& h : handlers) chain.push_back(std::move(h));
  router_->AddRoute(RouteInfo{std::string(method), JoinPaths(base_, relative_path), std::move(middleware_names),
                              std::move(operation)},
                    std::move(chain));
}

Router::Router() : root_(this, "/") {}

void Router::Use(Handler middleware) { root_.Use(std::move(middleware)); }

void Router::NoRoute(HandlerChain handlers) {
  no_route_ = std::move(handlers);
  RebuildNoRoute();
}

void Router::RebuildNoRoute() {
  all_no_route_ = root_.middleware_;
  all_no_route_.insert(all_no_route_.end(), no_route_.begin(), no_route_.end());
}

void Router::AddRoute(RouteInfo info, HandlerChain chain) {
  if (route_log_) {
    core::log::Stdout(fmt::format("[ROUTE] {:<7}{} --> {} handlers", info.method, info.path, chain.size()));
  }
  auto tree = std::find_if(trees_.begin(), trees_.end(), [&](const auto& t) { return t.first == info.method; });
  if (tree == trees_.end()) tree = trees_.insert(trees_.end(), {info.method, RouteTree()});
  auto added = tree->second.Add(Route{info.path, {}, std::move(chain)});
  if (!added) core::log::Fatalf("invalid route {} {}: {}", info.method, info.path, added.error().message());
  routes_.push_back(std::move(info));
}

Router::Decision::Redirect Router::TrailingSlashRedirect(const RouteTree& tree, std::string_view path) {
  if (path.empty() || path == "/") return Decision::Redirect::kNone;
  // With only "/users" registered, "/users/" matches once its slash is gone and yields
  // kRemoveSlash; with only "/users/" registered, "/users" yields kAddSlash.
  if (!tree.MatchesWithSlashToggled(path)) return Decision::Redirect::kNone;
  return path.back() == '/' ? Decision::Redirect::kRemoveSlash : Decision::Redirect::kAddSlash;
}

const RouteTree* Router::TreeFor(std::string_view method) const {
  for (const auto& [name, tree] : trees_) {
    if (name.size() == method.size() && std::equal(name.begin(), name.end(), method.begin())) return &tree;
  }
  return nullptr;
}

Router::Decision Router::Decide(const Request& request) const {
  const RouteTree* tree = TreeFor(request.method);
  Decision decision{.match = tree != nullptr ? tree->Match(request.path) : std::nullopt};
  if (decision.match) return decision;
  if (tree != nullptr) {
    if (std::string_view(request.method) != "CONNECT") decision.redirect = TrailingSlashRedirect(*tree, request.path);
    if (decision.redirect != Decision::Redirect::kNone) {
      // Serve builds a redirect itself, without running any handler.
      decision.answers_inline = true;
      return decision;
    }
  }
  decision.answers_inline =
      std::find(inline_methods_.begin(), inline_methods_.end(), request.method) != inline_methods_.end();
  return decision;
}

Response Router::Serve(Request& request, Decision decision) const {
  if (decision.match) {
    const Route& route = *decision.match->route;
    // The match holds offsets into request.path, not text: for "/api/devices/42" under
    // "/api/devices/:id" the value is 2 bytes from offset 13. Had the path changed since Decide,
    // ParamsFrom would cut out the wrong text.
    return Run(request, route.chain, decision.match->ParamsFrom(request.path), route.path);
  }
  if (decision.redirect != Decision::Redirect::kNone) {
    std::string target = request.path;
    if (decision.redirect == Decision::Redirect::kRemoveSlash) {
      target.pop_back();
    } else {
      target.push_back('/');
    }
    return RedirectResponse(request, target);
  }
  return Run(request, all_no_route_, {}, "");
}

Response Router::Refuse(Request& request, int status) const {
  // The root middleware runs with no route handler after it. Run takes a `status` of 0 to mean no
  // refusal, so it must be nonzero.
  return Run(request, root_.middleware_, {}, "", status);
}

Response Router::Run(Request& request, const HandlerChain& chain, Params params, std::string route_path,
                     int refuse_status) const {
  Response response;
  Context context(request, response, chain, std::move(params), std::move(route_path));
  if (refuse_status != 0) context.Refuse(refuse_status);
  // The recovery middleware normally catches first; this keeps a chain
  // without it from taking the connection down.
  ThrowSiteScope throw_sites;
  // throw_sites is declared outside the try so that it is still alive in the handlers below, where
  // CaughtStackTrace is called.
  try {
    context.Next();
  } catch (const std::exception& e) {
    core::log::Printf("[Recovery] unhandled failure in {} {}: {}\n{}", request.method, request.raw_path, e.what(),
                      CaughtStackTrace());
    // Once the response is written its status stays as the chain left it.
    if (!context.Written()) response.status = 500;
  } catch (...) {
    core::log::Printf("[Recovery] unhandled failure in {} {}\n{}", request.method, request.raw_path, CaughtStackTrace());
    if (!context.Written()) response.status = 500;
  }
  return response;
}

}  // namespace http
