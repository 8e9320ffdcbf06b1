// ASCII letter case, as protocols compare names (header fields, column
// names, AT commands) and as texts are cased: other bytes are left alone,
// whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace core {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The text with its first letter in lower case, as error texts here begin
// ("no such file or directory" where the system writes "No such ...").
inline std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = LowerAscii(text[0]);
  return text;
}

}  // namespace core
