/*
 * Turns template text into trees of pieces, and trees into output. Parser::Run walks the text once
 * with pos_: it copies the text up to the next "{{" into the innermost open template, then hands
 * the action to Comment or Action, which move pos_ past its "}}" and set trim_next_ for the text
 * that follows. The open_ stack holds the templates being read; each goes into the caller's Set
 * when its {{end}}, or the end of the file, closes it. Calls are stored by name and looked up only
 * in RenderInto, so a template may call one that is parsed later.
 */
#include "http/page_templates_parse.h"

#include <optional>
#include <utility>

namespace http::page {
namespace {

constexpr auto npos = std::string_view::npos;

// Calls nest at most this deep, so a template that calls itself fails
// instead of exhausting the stack.
constexpr int kMaxCallDepth = 100;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

core::Error TemplateError(std::string_view file, std::size_t line, std::string_view what) {
  return core::Error("template: " + std::string(file) + ":" + std::to_string(line) + ": " + std::string(what));
}

// The action as written, for error texts; long ones cut at a character.
std::string Shown(std::string_view action) {
  constexpr std::size_t kShown = 60;
  action = TrimRight(TrimLeft(action));
  if (action.size() <= kShown) return "{{" + std::string(action) + "}}";
  // A cut inside a UTF-8 character moves back to its first byte: with a three-byte one at 59 to
  // 61, byte 60 is a continuation byte, so the cut falls at 59 and the character is dropped whole.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(action[cut]) & 0xC0) == 0x80) --cut;
  return "{{" + std::string(action.substr(0, cut)) + "...}}";
}

// Where the action whose text starts at `from` ends (its "}}"), quoted
// texts skipped; npos when it never does.
std::size_t ActionEnd(std::string_view text, std::size_t from) {
  // Quoted texts are skipped so that a "}}" in a name does not end the action: {{template "a}}b"}}
  // closes at the second pair.
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return npos;
    } else if (c == '`') {
      i = text.find('`', i + 1);
      if (i == npos) return npos;
    } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      return i;
    }
  }
  return npos;
}

// A template name at the start of `rest` ("name" or `name`), which is
// moved past it; nothing when there is none.
std::optional<std::string> TakeName(std::string_view& rest) {
  if (rest.starts_with('`')) {
    const std::size_t end = rest.find('`', 1);
    if (end == npos) return std::nullopt;
    std::string name(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
    return name;
  }
  if (!rest.starts_with('"')) return std::nullopt;
  std::string name;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return name;
    }
    if (c == '\\') {
      if (++i == rest.size()) return std::nullopt;
      c = rest[i];
      // A backslash may stand only before another backslash or a double quote; any other escape
      // yields no name, and the action fails.
      if (c != '\\' && c != '"') return std::nullopt;
    }
    name += c;
  }
  return std::nullopt;
}

// True for a tree without calls whose text is all white space, as a file holding nothing but
// defines leaves behind. Add uses it to spare an existing definition.
bool Blank(const Tree& tree) {
  for (const Piece& p : tree.pieces) {
    if (p.call || !TrimLeft(p.text).empty()) return false;
  }
  return true;
}

// Serves one file: `file_` and `text_` are views that must stay valid until Run returns, while the
// finished trees hold copies.
class Parser {
 public:
  Parser(std::string_view file, std::string_view text, Set& set) : file_(file), text_(text), set_(set) {}

  core::Status Run() {
    open_.push_back({std::string(file_), "", Tree{std::string(file_), {}}, 1});
    while (true) {
      const std::size_t open = text_.find("{{", pos_);
      std::string_view before = text_.substr(pos_, open == npos ? npos : open - pos_);
      // The left trim belongs to the action before this text, the right trim below to the one
      // after it: in "{{end -}} x {{- end}}" the two together leave "x".
      if (trim_next_) before = TrimLeft(before);
      if (open == npos) {
        AddText(before);
        break;
      }
      std::size_t from = open + 2;
      // A "-" is a trim marker only with white space after it. Just that one character is skipped
      // along with it, so a comment has to start right there to be recognised.
      if (from + 1 < text_.size() && text_[from] == '-' && IsSpace(text_[from + 1])) {
        before = TrimRight(before);
        from += 2;
      }
      AddText(before);
      const std::size_t line = LineAt(open);
      auto done = text_.substr(from).starts_with("/*") ? Comment(from, line) : Action(from, line);
      if (!done) return done;
    }
    if (open_.size() > 1) {
      return core::Fail(ErrorAt(open_.back().line, "unexpected EOF: {{" + open_.back().kind + "}} without {{end}}"));
    }
    // Added last, after the defines and blocks inside the file. If one of them carries the file's
    // own name, the file's text replaces it unless that text is blank.
    Add(std::move(open_[0]));
    return {};
  }

 private:
  // A template being read: the file's own, or a define or block in it.
  struct Open {
    std::string name;
    std::string kind;  // "define", "block", or "" for the file's own
    Tree tree;
    std::size_t line;
  };

  core::Error ErrorAt(std::size_t line, std::string_view what) const {
    return TemplateError(file_, line, what);
  }

  // Line of `pos`; positions asked for never go back.
  std::size_t LineAt(std::size_t pos) {
    // The count resumes where the last call stopped, so all the line numbers of a file cost one
    // pass together.
    for (; line_pos_ < pos; ++line_pos_) {
      if (text_[line_pos_] == '\n') ++line_;
    }
    return line_;
  }

  void AddText(std::string_view text) {
    if (text.empty()) return;
    auto& pieces = open_.back().tree.pieces;
    // A comment adds no piece, so the text on either side of it joins into one.
    if (!pieces.empty() && !pieces.back().call) {
      pieces.back().text += text;
    } else {
      pieces.push_back({false, std::string(text), 0});
    }
  }

  // A comment renders as nothing; it must end right at the closing "}}".
  core::Status Comment(std::size_t from, std::size_t line) {
    const std::size_t end = text_.find("*/", from + 2);
    if (end == npos) return core::Fail(ErrorAt(line, "unclosed comment"));
    const std::size_t after = end + 2;
    trim_next_ = after < text_.size() && IsSpace(text_[after]) && text_.substr(after + 1).starts_with("-}}");
    if (!trim_next_ && !text_.substr(after).starts_with("}}")) {
      return core::Fail(ErrorAt(line, "comment ends before closing delimiter"));
    }
    // Four characters when trimming: the white space, the "-" and the "}}"; otherwise just the
    // "}}".
    pos_ = after + (trim_next_ ? 4 : 2);
    return {};
  }

  core::Status Action(std::size_t from, std::size_t line) {
    const std::size_t close = ActionEnd(text_, from);
    if (close == npos) return core::Fail(ErrorAt(line, "unclosed action"));
    std::string_view action = text_.substr(from, close - from);
    // For "end -" the last two characters go and "end" is left; a "-" without white space before
    // it stays part of the action.
    trim_next_ = action.size() >= 2 && action.back() == '-' && IsSpace(action[action.size() - 2]);
    if (trim_next_) action.remove_suffix(2);
    pos_ = close + 2;

    std::string_view rest = TrimLeft(action);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= 'a' && rest[n] <= 'z') ++n;
    // The word is empty for an action such as {{.Title}}, which therefore ends in needs_data.
    const std::string word(rest.substr(0, n));
    rest = TrimLeft(rest.substr(n));
    const auto needs_data = [&] {
      return core::Fail(ErrorAt(line, "cannot render " + Shown(action) + " without data"));
    };

    if (word == "end") {
      if (!TrimRight(rest).empty()) return needs_data();
      if (open_.size() == 1) return core::Fail(ErrorAt(line, "unexpected {{end}}"));
      Add(std::move(open_.back()));
      open_.pop_back();
      return {};
    }
    if (word != "define" && word != "template" && word != "block") return needs_data();
    auto name = TakeName(rest);
    if (!name) return core::Fail(ErrorAt(line, "{{" + word + "}} needs a quoted template name"));
    rest = TrimRight(TrimLeft(rest));
    // "." is the data, which is none; anything else would need data.
    if (!rest.empty() && rest != ".") return needs_data();
    if (word == "define") {
      if (!rest.empty()) return core::Fail(ErrorAt(line, "unexpected \".\" in {{define}}"));
      if (open_.size() > 1) {
        return core::Fail(ErrorAt(line, "unexpected {{define}} inside {{" + open_.back().kind + "}}"));
      }
      open_.push_back({std::move(*name), word, Tree{std::string(file_), {}}, line});
      return {};
    }
    if (word == "block" && rest.empty()) return core::Fail(ErrorAt(line, "missing value for block"));
    // A block is both a call where it stands and a definition. The call must go into the enclosing
    // tree before the push below makes the block's own tree the innermost, and the name is copied
    // here because that push moves it.
    open_.back().tree.pieces.push_back({true, *name, line});
    if (word == "block") open_.push_back({std::move(*name), word, Tree{std::string(file_), {}}, line});
    return {};
  }

  // An empty definition never replaces one that exists.
  void Add(Open done) {
    auto it = set_.find(done.name);
    if (it != set_.end() && Blank(done.tree)) return;
    set_.insert_or_assign(std::move(done.name), std::move(done.tree));
  }

  std::string_view file_;
  std::string_view text_;
  Set& set_;
  std::vector<Open> open_;  // the file's own template first
  std::size_t pos_ = 0;
  bool trim_next_ = false;  // the last action ended with " -}}"
  std::size_t line_ = 1;
  std::size_t line_pos_ = 0;
};

core::Status RenderInto(const Set& set, const Tree& tree, std::string& out, int depth) {
  for (const Piece& p : tree.pieces) {
    if (!p.call) {
      out += p.text;
      continue;
    }
    auto it = set.find(p.text);
    if (it == set.end()) return core::Fail(TemplateError(tree.file, p.line, "template \"" + p.text + "\" not defined"));
    // Render starts at depth 0, so trees at depths 0 to 99 may call others, and a call from depth
    // 100 fails with the file and line of that call.
    if (depth >= kMaxCallDepth) {
      return core::Fail(TemplateError(tree.file, p.line,
                                      "exceeded maximum template depth (" + std::to_string(kMaxCallDepth) + ")"));
    }
    if (auto s = RenderInto(set, it->second, out, depth + 1); !s) return s;
  }
  return {};
}

}  // namespace

// A failed parse can leave in `set` the templates that were closed before the error.
core::Status Parse(std::string_view file, std::string_view text, Set& set) { return Parser(file, text, set).Run(); }

core::Result<std::string> Render(const Set& set, std::string_view name) {
  auto it = set.find(name);
  if (it == set.end()) return core::Fail("template: no template \"" + std::string(name) + "\"");
  std::string out;
  if (auto s = RenderInto(set, it->second, out, 0); !s) return core::Fail(s.error());
  return out;
}

}  // namespace http::page
