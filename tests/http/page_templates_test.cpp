// Page templates: text is copied byte for byte, the actions that render
// without data are rendered, and every other action fails the template with
// its file name and line.
#include "http/page_templates.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace http {
namespace {

// None of these texts holds "{{", the one sequence that opens an action. Closing braces in any
// number, lone or spaced braces, invalid UTF-8 and CRLF line ends are therefore plain text.
TEST(PageTemplates, TextIsCopiedByteForByte) {
  // The binary entry passes its length of 20 because a plain C string would end at the NUL and
  // lose the bytes after it.
  const std::string texts[] = {
      "plain",
      "a }} b",
      "<style>a{b:1}}\n.c{d:{e:2}}}</style>",
      "<script>const f = () => { return {a: {b: 1}}; }; }}}</script>",
      "}",
      "} }",
      "{ {",
      "{",
      "",
      std::string("\xff\xfe binary \0 bytes }}", 20),
      "<!-- an HTML comment -->\r\n\t",
  };
  for (const std::string& text : texts) {
    auto page = RenderTemplate("index.html", text);
    // Fatal on purpose: the next line dereferences the page, which exists only on success.
    ASSERT_TRUE(page) << text << ": " << page.error().message();
    EXPECT_EQ(*page, text);
  }
}

// Covers comments, trim markers, define, template and block. A definition prints nothing where it
// stands, while a block both defines its template and renders it on the spot, which is why "B|B"
// shows the body twice.
TEST(PageTemplates, ActionsThatNeedNoDataAreRendered) {
  struct Case {
    std::string text, page;
  };
  // A "-" inside a delimiter removes all whitespace on its side, newlines included. In the "abT"
  // case the markers cut the space after "a", both spaces around "T" and the one before "b", so
  // the text reads "ab" and the call then adds "T". In the last case the third definition is a
  // single space, which counts as empty, so "2" stays.
  const Case cases[] = {
      {"<b>{{/* c */}}</b>", "<b></b>"},
      {"{{/* a\nlonger }} comment */}}x", "x"},
      {"a \n {{- /* c */ -}} \n b", "ab"},
      {"a {{- /* c */}} b", "a b"},
      {"a {{/* c */ -}} b", "a b"},
      {R"({{define "t"}}T{{end}}[{{template "t"}}][{{template "t" .}}])", "[T][T]"},
      {R"({{ define "s" }}S{{ end }}<{{ template "s" }}>)", "<S>"},
      {"{{define `raw`}}R{{end}}{{template `raw`}}", "R"},
      {R"({{block "b" .}}B{{end}}|{{template "b"}})", "B|B"},
      {R"({{define "x"}}<{{block "y" .}}Y{{end}}>{{end}}{{template "x"}}{{template "y"}})", "<Y>Y"},
      {R"(a {{- define "t" -}} T {{- end -}} b{{template "t"}})", "abT"},
      {R"({{define "q\"uote"}}Q{{end}}{{template "q\"uote"}})", "Q"},
      // The later definition wins; an empty one replaces nothing.
      {R"({{define "t"}}1{{end}}{{define "t"}}2{{end}}{{define "t"}} {{end}}{{template "t"}})", "2"},
  };
  for (const Case& c : cases) {
    auto page = RenderTemplate("index.html", c.text);
    ASSERT_TRUE(page) << c.text << ": " << page.error().message();
    EXPECT_EQ(*page, c.page) << c.text;
  }
}

TEST(PageTemplates, ActionsThatNeedDataFailWithFileAndLine) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"<b>{{ .Title }}</b>", "index.html:1: cannot render {{.Title}} without data"},
      {"a\n\n{{if .X}}yes{{else}}no{{end}}", "index.html:3: cannot render {{if .X}} without data"},
      {"}}\n{{- .X -}}", "index.html:2: cannot render {{.X}} without data"},
      {"{{.}}", "index.html:1: cannot render {{.}} without data"},
      {"{{}}", "index.html:1: cannot render {{}} without data"},
      {R"({{ "lit" }})", R"(index.html:1: cannot render {{"lit"}} without data)"},
      {R"({{ "}}" }})", R"(index.html:1: cannot render {{"}}"}} without data)"},
      {"{{range .}}x{{end}}", "index.html:1: cannot render {{range .}} without data"},
      {"{{with $x := 1}}{{end}}", "index.html:1: cannot render {{with $x := 1}} without data"},
      {"{{print 1}}", "index.html:1: cannot render {{print 1}} without data"},
      {"{{ /* not a comment */ }}", "index.html:1: cannot render {{/* not a comment */}} without data"},
      {"{{ a {{ b }}", "index.html:1: cannot render {{a {{ b}} without data"},
      {R"({{template "t" .Data}})", R"(index.html:1: cannot render {{template "t" .Data}} without data)"},
      {"{{endx}}", "index.html:1: cannot render {{endx}} without data"},
      {"{{end .}}", "index.html:1: cannot render {{end .}} without data"},
      {"x\n{{ .X ", "index.html:2: unclosed action"},
      {"{{/* x", "index.html:1: unclosed comment"},
      {"{{/* x */ }}", "index.html:1: comment ends before closing delimiter"},
      {"{{end}}", "index.html:1: unexpected {{end}}"},
      {"x\n{{define \"a\"}}x", "index.html:2: unexpected EOF: {{define}} without {{end}}"},
      {R"({{define "a"}}{{define "b"}}{{end}}{{end}})", "index.html:1: unexpected {{define}} inside {{define}}"},
      {R"({{define "a" .}}{{end}})", R"(index.html:1: unexpected "." in {{define}})"},
      {R"({{block "b"}}x{{end}})", "index.html:1: missing value for block"},
      {"{{template}}", "index.html:1: {{template}} needs a quoted template name"},
      {"{{template t}}", "index.html:1: {{template}} needs a quoted template name"},
      {R"(x{{template "missing"}})", R"(index.html:1: template "missing" not defined)"},
      {R"({{define "r"}}{{template "r"}}{{end}}{{template "r"}})",
       "index.html:1: exceeded maximum template depth (100)"},
  };
  for (const Case& c : cases) {
    auto page = RenderTemplate("index.html", c.text);
    ASSERT_FALSE(page) << c.text << " rendered as " << *page;
    // The table leaves out the "template: " prefix that every one of these messages starts with.
    EXPECT_EQ(page.error().message(), "template: " + c.error) << c.text;
  }
  // A long action is shown cut.
  auto page = RenderTemplate("p.html", "{{ " + std::string(100, 'x') + " }}");
  // Of the 100 characters the message keeps 60 and adds "..."; the padding spaces are not counted.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "template: p.html:1: cannot render {{" + std::string(60, 'x') + "...}} without data");
}

// The templates of a folder form one set: a page may call a template of
// another file, and a file that cannot render stops the whole set.
TEST(PageTemplates, FolderIsOneSet) {
  testsupport::TempDir dir;
  // One call names a file, the other a template defined inside parts.html, so both ways of
  // reaching another file are exercised.
  dir.Write("index.html", "<style>p{a:1}}</style>{{template \"nav.html\"}}{{template \"foot\"}}");
  dir.Write("nav.html", "<nav>}}</nav>");
  dir.Write("parts.html", "{{define \"foot\"}}<footer>{{/* c */}}</footer>{{end}}\n");
  // This action would fail the set if the file belonged to it. The check below passes, so a .txt
  // file is not read as a template.
  dir.Write("notes.txt", "{{ .Ignored }}");
  ASSERT_TRUE(CheckPageTemplates(dir.path()));
  auto page = RenderPage(dir.path(), "index.html");
  ASSERT_TRUE(page) << page.error().message();
  // The result has two layers: an error when the set cannot render, and an empty optional when the
  // folder has no such page. The second is not a failure, as missing.html shows below.
  ASSERT_TRUE(page->has_value());
  EXPECT_EQ(**page, "<style>p{a:1}}</style><nav>}}</nav><footer></footer>");
  auto none = RenderPage(dir.path(), "missing.html");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A page whose call cannot be made fails the check, naming its file and line.
  dir.Write("about.html", "about\n{{template \"gone\"}}");
  auto check = CheckPageTemplates(dir.path());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), "template: about.html:2: template \"gone\" not defined");
  // Repaired first, so that the next error can come from zz.html alone.
  dir.Write("about.html", "about");

  // An action that needs data in any file fails both the check and every page.
  dir.Write("zz.html", "ok\n<p>{{if .User}}hi{{end}}</p>");
  const std::string error = "template: zz.html:2: cannot render {{if .User}} without data";
  check = CheckPageTemplates(dir.path());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), error);
  // index.html never calls zz.html, yet it fails with the same message as the check.
  page = RenderPage(dir.path(), "index.html");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), error);
}

}  // namespace
}  // namespace http
