/*
 * Splits a request's target into its encoded path, decoded path and query, dropping the scheme and
 * host of an absolute one.
 */
#include "http/request.h"

#include "http/url.h"

namespace http {

bool Request::SplitTarget() {
  std::string_view rest = target;
  // Absolute form ("http://host/path"): only the path and query count.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() && EqualsIgnoreCase(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      std::size_t slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      break;
    }
  }
  std::size_t question = rest.find('?');
  raw_path = std::string(rest.substr(0, question));
  raw_query = question == std::string_view::npos ? std::string() : std::string(rest.substr(question + 1));
  if (raw_path.empty()) raw_path.push_back('/');
  auto decoded = DecodePath(raw_path);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace http
