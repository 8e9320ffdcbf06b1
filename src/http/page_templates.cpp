/*
 * Reads the page templates of a static root and turns them into finished text. LoadAll does the
 * disk work: it gathers the file names, sorts them and parses each file into one page::Set, and
 * both CheckPageTemplates and RenderPage start from it. No set outlives a call, so an edited file
 * shows at the next RenderPage. RenderTemplate works from memory alone, with a set of its own.
 */
#include "http/page_templates.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "http/page_templates_parse.h"

namespace http {
namespace {

struct Loaded {
  page::Set set;
  std::vector<std::string> files;  // in name order
};

// Every template file of `root`, in name order, parsed into one set.
core::Result<Loaded> LoadAll(const std::filesystem::path& root) {
  Loaded loaded;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    std::string name = it->path().filename().string();
    if (name.ends_with(".html") && it->is_regular_file(type_ec)) loaded.files.push_back(std::move(name));
  }
  // A root that cannot be opened lands here as well: the iterator sets `ec`, the loop body never
  // runs and no name is collected.
  if (loaded.files.empty()) {
    return core::Fail("template: pattern matches no files: `" + (root / "*.html").string() + "`");
  }
  // Directory order is unspecified, and a later definition replaces an earlier one. Sorting fixes
  // the winner: if a.html and b.html both define "nav", b.html's is kept unless it is blank.
  std::sort(loaded.files.begin(), loaded.files.end());
  for (const std::string& name : loaded.files) {
    std::ifstream in(root / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // An empty file passes: inserting nothing marks `text` as failed, not `in`, and the empty
    // string parses as a template.
    if (!in) return core::Fail("template: read " + name + ": cannot read the file");
    if (auto parsed = page::Parse(name, text.str(), loaded.set); !parsed) return core::Fail(parsed.error());
  }
  return loaded;
}

}  // namespace

core::Result<std::string> RenderTemplate(std::string_view name, std::string_view text) {
  page::Set set;
  if (auto parsed = page::Parse(name, text, set); !parsed) return core::Fail(parsed.error());
  return page::Render(set, name);
}

core::Status CheckPageTemplates(const std::filesystem::path& root) {
  auto loaded = LoadAll(root);
  if (!loaded) return core::Fail(loaded.error());
  // Pages render without data, so rendering each now finds every call of a
  // template the set lacks.
  for (const std::string& name : loaded->files) {
    if (auto rendered = page::Render(loaded->set, name); !rendered) return core::Fail(rendered.error());
  }
  return {};
}

core::Result<std::optional<std::string>> RenderPage(const std::filesystem::path& root, std::string_view name) {
  auto loaded = LoadAll(root);
  if (!loaded) return core::Fail(loaded.error());
  if (!loaded->set.contains(name)) return std::optional<std::string>();
  auto rendered = page::Render(loaded->set, name);
  if (!rendered) return core::Fail(rendered.error());
  return std::optional<std::string>(std::move(*rendered));
}

}  // namespace http
