/*
 * Reads a header value from left to right in one pass. The helpers take a view by reference and
 * shorten it past what they consume, so each step starts where the last one stopped.
 * ParseMediaType splits off the type at the first semicolon, then loops over the key=value pairs;
 * one malformed pair makes the whole value unreadable.
 */
#include "http/media_type.h"

#include <cstring>

#include "core/ascii.h"

namespace http {
namespace {

// strchr also matches the terminating zero, so '\0' is excluded first.
bool IsTSpecial(char c) { return c != '\0' && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }

bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f && !IsTSpecial(c);
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// May return an empty token, leaving the view unchanged; the callers check for that.
std::string_view ConsumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string. A backslash escapes only a special character:
// browsers that send a whole Windows path leave its backslashes unescaped.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // In "C:\tmp" the backslash stays, as t is not special, while "a\"b" yields a"b.
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      out.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  // The input ended before a closing quote.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MediaType::Param(std::string_view key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<MediaType> ParseMediaType(std::string_view value) {
  MediaType media;
  std::size_t semi = value.find(';');
  // Without a semicolon, npos makes this the whole value.
  std::string_view type = value.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  SkipSpace(type);
  if (type.empty()) return std::nullopt;
  media.type = core::ToLowerAscii(type);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  while (true) {
    SkipSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpace(rest);
    if (rest.empty()) break;  // a trailing ";" is tolerated
    std::string_view key = ConsumeToken(rest);
    SkipSpace(rest);
    if (key.empty() || rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpace(rest);
    auto param = ConsumeValue(rest);
    if (!param) return std::nullopt;
    std::string lower_key = core::ToLowerAscii(key);
    // Checked after lower-casing, so "Name=a; name=b" is refused too.
    if (media.Param(lower_key)) return std::nullopt;  // duplicate parameter
    media.params.emplace_back(std::move(lower_key), std::move(*param));
  }
  return media;
}

}  // namespace http
