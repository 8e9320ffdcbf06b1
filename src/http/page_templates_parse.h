// Parsing and rendering of page templates (see page_templates.h for what a
// template may hold).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace http::page {

// Text to copy, or a call of the named template.
struct Piece {
  bool call = false;
  std::string text;  // the text, or the called template's name
  std::size_t line = 0;
};

struct Tree {
  std::string file;  // where it was written, for errors
  std::vector<Piece> pieces;
};

// Every template of a set by name.
using Set = std::map<std::string, Tree, std::less<>>;

// Parses the file `file` into `set`: the file's own template under its name
// and each define or block under theirs. A later definition of a name
// replaces an earlier one unless it is only blanks.
core::Status Parse(std::string_view file, std::string_view text, Set& set);

// Renders the template `name` of `set` (which must hold it).
core::Result<std::string> Render(const Set& set, std::string_view name);

}  // namespace http::page
