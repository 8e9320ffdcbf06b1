/*
 * Decodes and escapes URL text byte by byte, without checking that the result is valid UTF-8.
 * DecodePath and ParseQuery share Unescape and differ in whether "+" becomes a blank. A bad escape
 * voids a whole path, but in a query only its own pair. EscapePath goes the other way, with
 * KeepsInPath choosing the bytes left as they are.
 */
#include "http/url.h"

namespace http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view raw, bool plus_is_blank) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // The second digit sits at i + 2, so "%4" fails here, while "%41" passes and gives 4 * 16 +
      // 1 = 65, an "A".
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexValue(raw[i + 1]);
      int lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool KeepsInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '/': case ':': case '@': case '&':
    case '=': case '+': case '$': case ',': case ';': case '!': case '\'': case '(':
    case ')': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view raw) { return Unescape(raw, false); }

QueryValues ParseQuery(std::string_view raw) {
  QueryValues values;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Advancing raw before the checks lets continue move on to the next pair.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    // Both "a" and "a=" give an empty value; "a=b=c" splits at the first "=" and gives "b=c".
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    values.emplace_back(std::move(*key), std::move(*value));
  }
  return values;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // An unsigned byte keeps c >> 4 within 0 to 15, so 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (KeepsInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace http
