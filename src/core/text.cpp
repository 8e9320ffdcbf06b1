/*
 * Turns numbers into text and text into numbers, and renders whole JSON values as text. Finite
 * floats are split by ShortestDigits into digits and a decimal exponent, from which FormatFloat
 * picks a notation and FormatFloatPlain places the point. The integer parsers all end in
 * Magnitude, which does the digit and range checks, while ParseFloat checks the notation itself
 * before it converts. FormatV walks nested lists and maps with its own stack and hands the other
 * values to AppendScalar. Parsers report unusable text as an empty optional, and no state is kept
 * between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace core::text {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases; -1 marks a character that is no hex digit, which Magnitude turns into a
// failed parse.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shortest round-trip digits of a finite double and the decimal
// exponent of the first digit: 1234.5 is {"12345", 3}.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Splits the scientific form: -1234.5 is written "-1.2345e+03", which gives negative, "12345" and
// 3. Zero gives "0" and 0. The value must be finite, since "inf" and "nan" have no exponent part
// to read; both callers check that first.
Shortest ShortestDigits(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Shortest out;
  size_t i = 0;
  if (s[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') out.digits += s[i];
  }
  // to_chars always writes an exponent sign; from_chars does not take '+'.
  const char* exp_begin = s.data() + i + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, s.data() + s.size(), out.exponent);
  return out;
}

const char* NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// Unsigned magnitude of a digit run in `base`; nothing when a character is
// not a digit or the value passes `limit`.
std::optional<uint64_t> Magnitude(std::string_view digits, int base, uint64_t limit) {
  // Without this an empty run, or a sign with nothing after it, would parse as 0.
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = base == 16 ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    // Tested before multiplying, so v never wraps. With the uint32 limit 4294967295 and v =
    // 429496729, a next digit 5 passes (4294967290 / 10 is 429496729), but 6 fails because the
    // quotient drops to 429496728.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

// An optional sign, then digits in `base`, all of the text, within int64.
std::optional<int64_t> SignedInt(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // The negative range reaches one further: 9223372036854775808 is accepted only after a minus
  // sign.
  const std::optional<uint64_t> m = Magnitude(text, base, negative ? kMax + 1 : kMax);
  if (!m) return std::nullopt;
  // Negated while still unsigned, because the magnitude of the smallest int64 has no positive
  // int64 to negate.
  if (negative) return static_cast<int64_t>(0 - *m);
  return static_cast<int64_t>(*m);
}

// Checks the decimal notation by hand (from_chars alone would also take
// "inf", "nan" and hex forms, and would stop early instead of failing).
bool IsDecimalNotation(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  // One side of the point may be empty, so "5." and ".5" pass, but "." and a lone sign do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Decimal exponent of the first non-zero digit of a number in decimal
// notation: negative when a number that did not fit a double was too small,
// otherwise it was too large.
int64_t MagnitudeExponent(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (!mantissa.empty() && (mantissa.front() == '-' || mantissa.front() == '+')) {
    mantissa.remove_prefix(1);
  }
  const size_t point = mantissa.find('.');
  const std::string_view int_part = mantissa.substr(0, point);
  const std::string_view frac_part =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  int64_t first = 0;
  const size_t int_nonzero = int_part.find_first_not_of('0');
  if (int_nonzero != std::string_view::npos) {
    // Digits after the leading one count upwards: "0123" has its first non-zero digit at index 1
    // of 4, so 2.
    first = static_cast<int64_t>(int_part.size() - 1 - int_nonzero);
  } else {
    // Zeros after the point count downwards: "0.00012" finds the 1 at index 3, so -4.
    first = -static_cast<int64_t>(frac_part.find_first_not_of('0') + 1);
  }
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    size_t j = e + 1;
    const bool neg = j < s.size() && s[j] == '-';
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // Capped at each step so that a very long exponent cannot overflow; only the sign of the final
    // sum matters to ParseFloat.
    for (; j < s.size(); ++j) exp = std::min<int64_t>(exp * 10 + (s[j] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return first + exp;
}

// Everything but lists and maps.
void AppendScalar(std::string& out, const json::Value& v) {
  using T = json::Value::value_t;
  switch (v.type()) {
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case T::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case T::number_float: out += FormatFloat(v.get<double>()); break;
    case T::string: out += v.get_ref<const json::Value::string_t&>(); break;
    case T::binary: {
      out += '[';
      bool first = true;
      for (uint8_t b : v.get_binary()) {
        if (!first) out += ' ';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      break;
    }
    default: out += "<nil>"; break;
  }
}

using Member = json::Value::object_t::value_type;

// A list or map being written.
struct OpenV {
  // Borrowed, like the member pointers below, so the formatted value must stay alive and unchanged
  // while this is in use.
  const json::Value* container;
  std::vector<const Member*> members;  // a map's, keys sorted
  std::size_t written = 0;

  std::size_t size() const { return container->is_object() ? members.size() : container->size(); }
};

OpenV Open(const json::Value& container) {
  OpenV open{&container, {}};
  if (container.is_object()) {
    // Sorting pointers gives key order without copying members or touching the const value.
    for (const Member& m : container.get_ref<const json::Value::object_t&>()) open.members.push_back(&m);
    std::sort(open.members.begin(), open.members.end(),
              [](const Member* a, const Member* b) { return a->first < b->first; });
  }
  return open;
}

}  // namespace

// Without recursion: the lists and maps being written wait on a list.
std::string FormatV(const json::Value& value) {
  // Example: {"b":[1,2.5],"a":null} becomes "map[a:<nil> b:[1 2.5]]". Strings are written without
  // quotes or escapes.
  std::string out;
  std::vector<OpenV> open;
  const json::Value* next = &value;
  while (next != nullptr) {
    if (next->is_object() || next->is_array()) {
      out += next->is_object() ? "map[" : "[";
      open.push_back(Open(*next));
    } else {
      AppendScalar(out, *next);
    }
    next = nullptr;
    // Runs until a next value is found or all containers are closed, so the end of an inner list
    // can close several outer ones in a row. An empty container is closed here at once, giving
    // "[]" or "map[]".
    while (next == nullptr && !open.empty()) {
      OpenV& top = open.back();
      if (top.written == top.size()) {
        out += ']';
        open.pop_back();
        continue;
      }
      if (top.written > 0) out += ' ';
      // Advanced before the member is written, so that the walk resumes at the following one after
      // a nested container. The reference `top` must not be used past this loop: the next
      // push_back may move the stack's elements.
      const std::size_t i = top.written++;
      if (top.container->is_array()) {
        next = &(*top.container)[i];
      } else {
        out += top.members[i]->first;
        out += ':';
        next = &top.members[i]->second;
      }
    }
  }
  return out;
}

std::string TypeName(const json::Value& value) {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::number_integer:
    case T::number_unsigned: return "int";
    case T::number_float: return "float64";
    case T::string: return "string";
    case T::boolean: return "bool";
    case T::array: return "[]interface {}";
    case T::object: return "map[string]interface {}";
    case T::binary: return "[]uint8";
    case T::null:
    case T::discarded: break;
  }
  return "<nil>";
}

std::string FormatFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  const Shortest s = ShortestDigits(value);
  // Plain notation covers exponents -4 to 5: 0.0001 and 123456 stay plain, while 0.00001 becomes
  // "1e-05" and 1234567 becomes "1.234567e+06".
  if (s.exponent < -4 || s.exponent >= 6) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return std::string(buf, res.ptr);
  }
  return FormatFloatPlain(value);
}

std::string FormatFloatPlain(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  const Shortest s = ShortestDigits(value);
  const int n = static_cast<int>(s.digits.size());
  // The three cases below by example: 0.00123 has digits "123" and point -2, so two zeros follow
  // "0."; 1200 has "12" and point 4, so two zeros are appended; 1234.5 has "12345" and point 4, so
  // the digits are split after the fourth.
  const int point = s.exponent + 1;  // digits before the decimal point
  std::string out;
  if (s.negative) out += '-';
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += s.digits;
  } else if (point >= n) {
    out += s.digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(s.digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(s.digits, static_cast<size_t>(point));
  }
  return out;
}

std::optional<int64_t> ParseInt(std::string_view text) { return SignedInt(text, 10); }

// Skips leading blanks and tabs and ignores whatever follows the digits: " 42abc" gives 42. A
// number outside int64 gives nothing rather than a clamped value.
std::optional<int64_t> ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = i;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const size_t digits_begin = end;
  while (end < text.size() && IsDigit(text[end])) ++end;
  if (end == digits_begin) return std::nullopt;
  return SignedInt(text.substr(i, end - i), 10);
}

// A sign is allowed but no "0x" prefix, as 'x' is not a digit: "-1F" gives -31.
std::optional<int64_t> ParseHex(std::string_view text) { return SignedInt(text, 16); }

std::optional<double> ParseFloat(std::string_view text) {
  if (!IsDecimalNotation(text)) return std::nullopt;
  std::string_view body = text;
  // from_chars takes a leading minus but no plus. The notation check has already refused empty
  // text, so front() is valid.
  if (body.front() == '+') body.remove_prefix(1);
  double v = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike, so the exponent decides: "1e400" fails,
    // while "-1e-400" becomes -0.0, keeping its sign.
    if (MagnitudeExponent(body) >= 0) return std::nullopt;
    return body.front() == '-' ? -0.0 : 0.0;
  }
  if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Goes straight to Magnitude, so even a plus sign is refused.
std::optional<uint32_t> ParseUint32(std::string_view text) {
  const std::optional<uint64_t> m = Magnitude(text, 10, std::numeric_limits<uint32_t>::max());
  if (!m) return std::nullopt;
  return static_cast<uint32_t>(*m);
}

}  // namespace core::text
