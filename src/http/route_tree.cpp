#include "http/route_tree.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <utility>

namespace http {

namespace {

// A literal's length and first eight bytes: literals are found by
// comparing these two numbers, and only a longer name's tail is compared
// byte by byte.
struct LiteralKey {
  std::size_t size = 0;
  std::uint64_t head = 0;

  explicit LiteralKey(std::string_view name) : size(name.size()) {
    if (name.size() >= 8) {
      std::memcpy(&head, name.data(), 8);
    } else {
      for (std::size_t i = 0; i < name.size(); ++i) {
        head |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
      }
    }
  }
  bool operator==(const LiteralKey&) const = default;
};

// Whether two names of the same key agree beyond their first eight bytes.
// A loop: the tails are a few bytes, shorter than a library call's set-up.
bool SameTail(std::string_view a, std::string_view b) {
  for (std::size_t i = 8; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

struct RouteTree::Node {
  // The literals below this node: their keys side by side, scanned in one
  // pass (a few dozen at most, below /api/devices/:id), and by the same
  // index their names and nodes.
  std::vector<LiteralKey> keys;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  std::unique_ptr<Node> param;     // ":name"
  std::unique_ptr<Route> rest;     // "*name": the remaining path, leading "/" included
  std::unique_ptr<Route> route;    // a route ending here

  const Node* FindLiteral(std::string_view name) const {
    const LiteralKey key(name);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key && SameTail(literals[i].first, name)) return literals[i].second.get();
    }
    return nullptr;
  }

  Node* AddLiteral(std::string_view name) {
    for (auto& [literal, node] : literals) {
      if (literal == name) return node.get();
    }
    keys.emplace_back(name);
    literals.emplace_back(std::string(name), std::make_unique<Node>());
    return literals.back().second.get();
  }
};

namespace {

// Request paths rarely have more segments than this: a look-up then
// allocates nothing.
using SegmentList = boost::container::small_vector<std::string_view, 12>;

// "/a/b" -> {"a", "b"}; "/a/" -> {"a", ""}; "/" -> {}. The segments are
// views into `path`.
SegmentList Segments(std::string_view path) {
  SegmentList segments;
  std::size_t i = !path.empty() && path.front() == '/' ? 1 : 0;
  if (i == path.size()) return segments;
  // A plain loop: segments are short, and a library search per segment
  // costs more than it saves.
  std::size_t start = i;
  for (; i < path.size(); ++i) {
    if (path[i] == '/') {
      segments.emplace_back(path.data() + start, i - start);
      start = i + 1;
    }
  }
  segments.emplace_back(path.data() + start, path.size() - start);
  return segments;
}

}  // namespace

Params RouteMatch::ParamsFrom(std::string_view path) const {
  Params params;
  params.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string text;
    if (rest_without_slash && i + 1 == values.size()) text.push_back('/');
    text.append(path.substr(values[i].begin, values[i].size));
    params.emplace_back(route->param_names[i], std::move(text));
  }
  return params;
}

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
    node = node->AddLiteral(seg);
  }
  if (node->route) return core::Fail("route registered twice: " + route.path);
  node->route = std::make_unique<Route>(std::move(route));
  return {};
}

namespace {

template <class NodeT>
struct Matcher {
  const SegmentList& segments;
  // Where each ":name" value starts in `segments`; the spans are made once
  // the route is known.
  boost::container::small_vector<std::size_t, 4> params;
  std::size_t rest_from = static_cast<std::size_t>(-1);

  const Route* Walk(const NodeT& node, std::size_t i) {
    if (i == segments.size()) {
      if (node.route) return node.route.get();
    } else {
      if (const NodeT* literal = node.FindLiteral(segments[i])) {
        if (const Route* r = Walk(*literal, i + 1)) return r;
      }
      if (node.param && !segments[i].empty()) {
        params.push_back(i);
        if (const Route* r = Walk(*node.param, i + 1)) return r;
        params.pop_back();
      }
    }
    // A catch-all needs a "/" after its prefix: "/static" alone is no match.
    if (node.rest && i < segments.size()) {
      rest_from = i;
      return node.rest.get();
    }
    return nullptr;
  }
};

}  // namespace

std::optional<RouteMatch> RouteTree::Match(std::string_view path) const {
  const SegmentList segments = Segments(path);
  Matcher<Node> matcher{segments, {}};
  const Route* route = matcher.Walk(*root_, 0);
  if (route == nullptr) return std::nullopt;
  std::optional<RouteMatch> match(std::in_place);
  match->route = route;
  auto offset = [&](std::string_view segment) { return static_cast<std::uint32_t>(segment.data() - path.data()); };
  for (std::size_t i : matcher.params) {
    match->values.push_back({offset(segments[i]), static_cast<std::uint32_t>(segments[i].size())});
  }
  if (matcher.rest_from != static_cast<std::size_t>(-1)) {
    // The rest of the path from the "/" before its first segment.
    const std::uint32_t begin = offset(segments[matcher.rest_from]);
    const auto size = static_cast<std::uint32_t>(path.size());
    if (begin > 0) {
      match->values.push_back({begin - 1, size - begin + 1});
    } else {
      match->values.push_back({0, size});
      match->rest_without_slash = true;
    }
  }
  return match;
}

bool RouteTree::MatchesWithSlashToggled(std::string_view path) const {
  const bool remove = path.ends_with('/');
  SegmentList segments = Segments(remove ? path.substr(0, path.size() - 1) : path);
  if (!remove) segments.emplace_back();
  Matcher<Node> matcher{segments, {}};
  return matcher.Walk(*root_, 0) != nullptr;
}

}  // namespace http
