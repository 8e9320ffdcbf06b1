#include "http/route_tree.h"

#include <boost/container/small_vector.hpp>

namespace http {

struct RouteTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;     // ":name"
  std::unique_ptr<Route> rest;     // "*name": the remaining path, leading "/" included
  std::unique_ptr<Route> route;    // a route ending here
};

namespace {

// Request paths rarely have more segments than this: a look-up then
// allocates nothing until it builds the parameters it found.
using SegmentList = boost::container::small_vector<std::string_view, 12>;

// "/a/b" -> {"a", "b"}; "/a/" -> {"a", ""}; "/" -> {}.
SegmentList Segments(std::string_view path) {
  SegmentList segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return segments;
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

core::Status RouteTree::Add(Route route) {
  if (route.path.empty() || route.path.front() != '/') return core::Fail("route path must begin with '/': " + route.path);
  const SegmentList segments = Segments(route.path);
  Node* node = root_.get();
  route.param_names.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (seg.starts_with('*')) {
      if (i + 1 != segments.size() || seg.size() < 2) return core::Fail("catch-all must end the route: " + route.path);
      if (node->rest) return core::Fail("route registered twice: " + route.path);
      route.param_names.emplace_back(seg.substr(1));
      node->rest = std::make_unique<Route>(std::move(route));
      return {};
    }
    if (seg.starts_with(':')) {
      if (seg.size() < 2) return core::Fail("parameter without a name: " + route.path);
      route.param_names.emplace_back(seg.substr(1));
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      continue;
    }
    auto it = node->literals.find(seg);
    if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
    node = it->second.get();
  }
  if (node->route) return core::Fail("route registered twice: " + route.path);
  node->route = std::make_unique<Route>(std::move(route));
  return {};
}

namespace {

struct Matcher {
  const SegmentList& segments;
  boost::container::small_vector<std::string_view, 4> values;

  template <class NodeT>
  const Route* Walk(const NodeT& node, std::size_t i) {
    if (i == segments.size()) {
      if (node.route) return node.route.get();
    } else {
      if (auto it = node.literals.find(segments[i]); it != node.literals.end()) {
        if (const Route* r = Walk(*it->second, i + 1)) return r;
      }
      if (node.param && !segments[i].empty()) {
        values.push_back(segments[i]);
        if (const Route* r = Walk(*node.param, i + 1)) return r;
        values.pop_back();
      }
    }
    // A catch-all needs a "/" after its prefix: "/static" alone is no match.
    if (node.rest && i < segments.size()) {
      rest_from = i;
      return node.rest.get();
    }
    return nullptr;
  }

  std::size_t rest_from = static_cast<std::size_t>(-1);
};

}  // namespace

std::optional<RouteMatch> RouteTree::Match(std::string_view path) const {
  const SegmentList segments = Segments(path);
  Matcher matcher{segments, {}};
  const Route* route = matcher.Walk(*root_, 0);
  if (route == nullptr) return std::nullopt;
  RouteMatch match;
  match.route = route;
  match.params.reserve(route->param_names.size());
  std::size_t n = 0;
  for (std::string_view value : matcher.values) match.params.emplace_back(route->param_names[n++], std::string(value));
  if (matcher.rest_from != static_cast<std::size_t>(-1)) {
    std::string rest;
    for (std::size_t i = matcher.rest_from; i < segments.size(); ++i) {
      rest += '/';
      rest += segments[i];
    }
    if (rest.empty()) rest.push_back('/');
    match.params.emplace_back(route->param_names[n], std::move(rest));
  }
  return match;
}

}  // namespace http
