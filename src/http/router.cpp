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
  response.status = request.method == "GET" ? 301 : 307;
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

std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string joined(base);
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (relative.front() != '/') joined += '/';
  joined += relative;
  return joined;
}

RouterGroup RouterGroup::Group(std::string_view relative_path, HandlerChain middleware) const {
  RouterGroup group(router_, JoinPaths(base_, relative_path));
  group.middleware_ = middleware_;
  for (Handler& h : middleware) group.middleware_.push_back(std::move(h));
  return group;
}

void RouterGroup::Use(Handler middleware) {
  middleware_.push_back(std::move(middleware));
  if (this == &router_->root_) router_->RebuildNoRoute();
}

void RouterGroup::Handle(std::string_view method, std::string_view relative_path, HandlerChain handlers) {
  HandlerChain chain = middleware_;
  for (Handler& h : handlers) chain.push_back(std::move(h));
  router_->AddRoute(method, JoinPaths(base_, relative_path), std::move(chain));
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

void Router::AddRoute(std::string_view method, std::string path, HandlerChain chain) {
  if (route_log_) {
    core::log::Stdout(fmt::format("[ROUTE] {:<7}{} --> {} handlers", method, path, chain.size()));
  }
  auto added = trees_[std::string(method)].Add(Route{path, {}, std::move(chain)});
  if (!added) core::log::Fatalf("invalid route {} {}: {}", method, path, added.error().message());
  ++route_count_;
}

std::optional<std::string> Router::TrailingSlashTarget(const RouteTree& tree, std::string_view path) const {
  if (path.empty() || path == "/") return std::nullopt;
  std::string other(path);
  if (other.back() == '/') {
    other.pop_back();
  } else {
    other.push_back('/');
  }
  if (tree.Match(other)) return other;
  return std::nullopt;
}

Router::Decision Router::Decide(const Request& request) const {
  Decision decision;
  if (auto tree = trees_.find(request.method); tree != trees_.end()) {
    decision.match = tree->second.Match(request.path);
    if (decision.match) return decision;
    if (request.method != "CONNECT") decision.redirect = TrailingSlashTarget(tree->second, request.path);
    if (decision.redirect) {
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
    return Run(request, decision.match->route->chain, std::move(decision.match->params), decision.match->route->path);
  }
  if (decision.redirect) return RedirectResponse(request, *decision.redirect);
  return Run(request, all_no_route_, {}, "");
}

Response Router::Refuse(Request& request, int status) const {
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
  try {
    context.Next();
  } catch (const std::exception& e) {
    core::log::Printf("[Recovery] unhandled failure in {} {}: {}\n{}", request.method, request.raw_path, e.what(),
                      CaughtStackTrace());
    if (!context.Written()) response.status = 500;
  } catch (...) {
    core::log::Printf("[Recovery] unhandled failure in {} {}\n{}", request.method, request.raw_path, CaughtStackTrace());
    if (!context.Written()) response.status = 500;
  }
  return response;
}

}  // namespace http
