/*
 * Builds handlers that keep their own paths and answer from disk at each request. The directory
 * handler passes the request's path through SafeRelativePath before joining it to the root; a path
 * that is refused, or a file that cannot be sent, goes to the fallback.
 */
#include "http/static_files.h"

#include <stdexcept>

#include "http/page_templates.h"

namespace http {

Handler PageHandler(std::filesystem::path root, std::string name) {
  return [root = std::move(root), name = std::move(name)](Context& c) {
    auto page = RenderPage(root, name);
    if (!page) throw std::runtime_error(page.error().message());
    c.Header("Content-Type", "text/html; charset=utf-8");
    if (*page) {
      c.Data(200, "text/html; charset=utf-8", **page);
    } else {
      c.Status(200);
    }
  };
}

std::optional<std::filesystem::path> SafeRelativePath(std::string_view request_path) {
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  // Only one leading slash was dropped, so "//etc" still starts with one and is refused: joining
  // an absolute path to the root would replace the root.
  if (request_path.empty() || request_path.starts_with('/') || request_path.starts_with('\\')) return std::nullopt;
  if (request_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = request_path;
  // Compares whole segments, split at either kind of slash: "a/../b" is refused at its second
  // segment, while "a..b" passes.
  while (true) {
    std::size_t cut = rest.find_first_of("/\\");
    if (rest.substr(0, cut) == "..") return std::nullopt;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::filesystem::path(request_path);
}

Handler StaticDirHandler(std::filesystem::path root, std::string param, Handler fallback) {
  return [root = std::move(root), param = std::move(param), fallback = std::move(fallback)](Context& c) {
    auto relative = SafeRelativePath(c.Param(param));
    if (relative && c.SendFile(root / *relative)) return;
    fallback(c);
  };
}

Handler StaticFileHandler(std::filesystem::path file) {
  return [file = std::move(file)](Context& c) {
    if (c.SendFile(file)) return;
    c.Header("X-Content-Type-Options", "nosniff");
    c.String(404, "404 page not found\n");
  };
}

}  // namespace http
