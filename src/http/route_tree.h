// The routes of one method as a tree of path segments. Literal segments are
// tried before a parameter at the same place, and a failed match below a
// literal falls back to the parameter.
#pragma once

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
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

// A parameter's value as a stretch of the matched path: a look-up copies no
// text; the values become strings when the request is served.
struct ParamSpan {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
};

struct RouteMatch {
  const Route* route = nullptr;
  boost::container::small_vector<ParamSpan, 3> values;  // in the order of route->param_names
  // The catch-all's value lacks its leading "/" (a path without one).
  bool rest_without_slash = false;

  // The parameters as text; `path` is the one the match was made on.
  Params ParamsFrom(std::string_view path) const;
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
  // Whether `path` with its trailing "/" removed, or with one added when it
  // has none, matches a route; the path itself is not copied.
  bool MatchesWithSlashToggled(std::string_view path) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace http
