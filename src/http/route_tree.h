// The routes of one method as a tree of path segments. Literal segments are
// tried before a parameter at the same place, and a failed match below a
// literal falls back to the parameter.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/context.h"

namespace http {

struct Route {
  std::string path;                      // the pattern, e.g. "/api/devices/:id"
  std::vector<std::string> param_names;  // ":name" and "*name" segments in order
  HandlerChain chain;
};

struct RouteMatch {
  const Route* route = nullptr;
  Params params;
};

class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  RouteTree(RouteTree&&) noexcept;
  RouteTree& operator=(RouteTree&&) noexcept;

  // Fails when the pattern is malformed or already taken.
  core::Status Add(Route route);
  // `path` is the decoded request path.
  std::optional<RouteMatch> Match(std::string_view path) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace http
