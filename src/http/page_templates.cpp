#include "http/page_templates.h"

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace http {
namespace {

std::size_t LineAt(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

core::Error ParseError(std::string_view name, std::string_view text, std::size_t pos, std::string_view what) {
  return core::Error("template: " + std::string(name) + ":" + std::to_string(LineAt(text, pos)) + ": " +
                     std::string(what));
}

core::Result<std::map<std::string, std::string>> LoadAll(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    std::error_code type_ec;
    if (path.filename().string().ends_with(".html") && it->is_regular_file(type_ec)) files.push_back(path);
  }
  if (files.empty()) {
    return core::Fail("template: pattern matches no files: `" + (root / "*.html").string() + "`");
  }
  std::map<std::string, std::string> rendered;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return core::Fail("template: read " + name + ": cannot read the file");
    auto page = RenderTemplate(name, text.str());
    if (!page) return std::unexpected(page.error());
    rendered.emplace(std::move(name), std::move(*page));
  }
  return rendered;
}

}  // namespace

core::Result<std::string> RenderTemplate(std::string_view name, std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("{{", pos);
    std::size_t stray = text.find("}}", pos);
    if (stray < open) return std::unexpected(ParseError(name, text, stray, "unexpected \"}}\""));
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    std::size_t close = text.find("}}", open + 2);
    std::size_t nested = text.find("{{", open + 2);
    if (close == std::string_view::npos) return std::unexpected(ParseError(name, text, open, "unclosed action"));
    if (nested < close) return std::unexpected(ParseError(name, text, nested, "unexpected \"{{\" in action"));
    pos = close + 2;
  }
}

core::Status CheckPageTemplates(const std::filesystem::path& root) {
  auto all = LoadAll(root);
  if (!all) return std::unexpected(all.error());
  return {};
}

core::Result<std::optional<std::string>> RenderPage(const std::filesystem::path& root, std::string_view name) {
  auto all = LoadAll(root);
  if (!all) return std::unexpected(all.error());
  auto it = all->find(std::string(name));
  if (it == all->end()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(it->second));
}

}  // namespace http
