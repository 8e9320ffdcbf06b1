/*
 * Checks parameter values against their declarations and fills printf-style templates with JSON
 * values. A value passes ValidateParameter, then ConvertValueForFormat, then FormatTemplate, which
 * parses each verb into a Spec and leaves the rendering to FormatOne. Since conversion comes after
 * the check, the comparison with allowed values has to bridge number and text kinds itself. A verb
 * that does not fit its value is no error here: a "%!" marker goes into the output instead.
 */
#include "service/board_config/board_config_format.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/text.h"

namespace service {
namespace {

using core::json::Value;

constexpr std::string_view kHexPattern = "[0-9A-Fa-f]+";

bool IsInt(const Value& v) { return v.is_number_integer(); }
bool IsFloat(const Value& v) { return v.is_number_float(); }

int64_t AsInt(const Value& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  return v.get<int64_t>();
}

// A text that begins (after blanks and a sign) with decimal digits.
std::optional<int64_t> LeadingInt(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return core::text::ParseLeadingInt(v.get_ref<const std::string&>());
}

// Equality without conversion between kinds: the integer 1 and the text "1" differ, while signed
// and unsigned integers count as one kind.
bool SameKindEqual(const Value& a, const Value& b) {
  if (IsInt(a) && IsInt(b)) return AsInt(a) == AsInt(b);
  if (IsFloat(a) && IsFloat(b)) return a.get<double>() == b.get<double>();
  if (a.is_string() && b.is_string()) return a == b;
  if (a.is_boolean() && b.is_boolean()) return a == b;
  if (a.is_null() && b.is_null()) return true;
  return false;
}

// Bridges kinds in both directions: 5 matches 5.0, and the text "5" matches the integer 5. Two
// texts have to be equal as a whole, and a text never matches a decimal entry such as 5.0.
bool IntValueMatches(const Value& value, const Value& entry) {
  if (SameKindEqual(value, entry)) return true;
  if (IsFloat(value) && IsInt(entry)) return value.get<double>() == static_cast<double>(AsInt(entry));
  if (IsInt(value) && IsFloat(entry)) return static_cast<double>(AsInt(value)) == entry.get<double>();
  if (IsInt(entry)) {
    if (auto n = LeadingInt(value)) return *n == AsInt(entry);
  }
  if (IsInt(value)) {
    if (auto n = LeadingInt(entry)) return *n == AsInt(value);
  }
  return false;
}

Value ListValue(const std::vector<Value>& values) {
  Value list = Value::array();
  for (const auto& v : values) list.push_back(v);
  return list;
}

core::Status NotAllowed(const Value& value, const std::vector<Value>& values) {
  return core::Fail(fmt::format("value {} not in allowed values {}", core::text::FormatV(value),
                                core::text::FormatV(ListValue(values))));
}

core::Status ValidateInt(const Value& value, const BoardParameter& p) {
  // Both bounds are inclusive, and a range of any other length is ignored. With a range in force
  // only an integer gets through: 5.0 and "5" fail here, while without one they can pass and are
  // converted later.
  if (p.range && p.range->size() == 2) {
    if (!IsInt(value)) return core::Fail("expected int, got " + core::text::TypeName(value));
    const int64_t v = AsInt(value);
    if (v < (*p.range)[0] || v > (*p.range)[1]) {
      return core::Fail(fmt::format("value {} out of range [{}, {}]", v, (*p.range)[0], (*p.range)[1]));
    }
  }
  // Applies on top of the range when both are declared. An empty list restricts nothing.
  if (p.values && !p.values->empty()) {
    for (const auto& entry : *p.values) {
      if (IntValueMatches(value, entry)) return {};
    }
    return NotAllowed(value, *p.values);
  }
  return {};
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

core::Status ValidateString(const Value& value, const BoardParameter& p) {
  if (!value.is_string()) return core::Fail("expected string, got " + core::text::TypeName(value));
  const std::string& s = value.get_ref<const std::string&>();
  // The pattern is not run as a regular expression. If it contains the hex class text anywhere,
  // the fixed checks below apply: at most 64 characters, which is 32 bytes, an even count and hex
  // digits only. An empty text passes all three.
  if (!p.pattern.empty() && p.pattern.find(kHexPattern) != std::string::npos) {
    if (s.size() > 64) return core::Fail("hex string too long, maximum 64 characters allowed");
    if (s.size() % 2 != 0) {
      return core::Fail("hex string must have even length (each byte requires 2 hex characters)");
    }
    for (const char c : s) {
      if (!IsHexDigit(c)) {
        return core::Fail(fmt::format(
            "value {} contains invalid hex characters, only 0-9, A-F, a-f allowed", s));
      }
    }
  }
  if (p.values && !p.values->empty()) {
    for (const auto& entry : *p.values) {
      // An unquoted 5 in the YAML list is an integer entry and does not match the text "5";
      // ValidateInt is more lenient here.
      if (entry.is_string() && entry == value) return {};
    }
    return NotAllowed(value, *p.values);
  }
  return {};
}

// ---- printf ----

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // In width and precision -1 means not given, which differs from 0: "%f" prints six decimals,
  // "%.0f" none.
  int width = -1;
  int precision = -1;
  char verb = 0;
};

// Widens body to the field width, counted in bytes, and never shortens it. Zeros go between sign
// and digits: -5 under "%04d" becomes -005. Left alignment fills with blanks even when the zero
// flag is set.
std::string Pad(std::string body, const Spec& s, bool numeric) {
  if (s.width < 0 || static_cast<int>(body.size()) >= s.width) return body;
  const size_t fill = static_cast<size_t>(s.width) - body.size();
  if (s.minus) return body + std::string(fill, ' ');
  if (s.zero && numeric) {
    const bool sign = !body.empty() && (body[0] == '-' || body[0] == '+');
    return (sign ? body.substr(0, 1) : "") + std::string(fill, '0') + body.substr(sign ? 1 : 0);
  }
  return std::string(fill, ' ') + body;
}

std::string BadVerb(char verb, const Value& v) {
  if (v.is_null()) return fmt::format("%!{}(<nil>)", verb);
  return fmt::format("%!{}({}={})", verb, core::text::TypeName(v), core::text::FormatV(v));
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // land in this branch, breaking UTF-8 text. They are copied unchanged instead.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string FormatOne(const Spec& s, const Value& v) {
  switch (s.verb) {
    case 'd':
      // Boards take their on/off switches as 1 and 0, so a truth value given
      // to a switch command prints that way.
      if (v.is_boolean()) return Pad(v.get<bool>() ? "1" : "0", s, true);
      if (!IsInt(v)) return BadVerb('d', v);
      {
        const int64_t n = AsInt(v);
        std::string body = std::to_string(n);
        if (s.plus && n >= 0) body = "+" + body;
        else if (s.space && n >= 0) body = " " + body;
        return Pad(body, s, true);
      }
    case 's':
      if (v.is_string()) {
        std::string body = v.get<std::string>();
        // For texts the precision is an upper limit, applied before padding: "%5.2s" with "abc"
        // gives three blanks and "ab".
        if (s.precision >= 0 && static_cast<int>(body.size()) > s.precision) body.resize(s.precision);
        return Pad(body, s, false);
      }
      return BadVerb('s', v);
    case 'v':
      return Pad(core::text::FormatV(v), s, false);
    case 't':
      if (v.is_boolean()) return Pad(v.get<bool>() ? "true" : "false", s, false);
      return BadVerb('t', v);
    case 'x':
    case 'X': {
      std::string body;
      // Integers print as sign and magnitude, not as two's complement: -255 gives -ff. Texts print
      // each byte as two digits, so "AB" gives 4142.
      if (IsInt(v)) {
        const int64_t n = AsInt(v);
        body = fmt::format("{:x}", n < 0 ? -n : n);
        if (n < 0) body = "-" + body;
      } else if (v.is_string()) {
        for (const unsigned char c : v.get<std::string>()) body += fmt::format("{:02x}", c);
      } else {
        return BadVerb(s.verb, v);
      }
      if (s.verb == 'X') {
        body = core::ToUpperAscii(body);
      }
      return Pad(body, s, IsInt(v));
    }
    case 'q':
      if (v.is_string()) return Pad(Quote(v.get<std::string>()), s, false);
      return BadVerb('q', v);
    case 'f':
    case 'F':
      if (IsFloat(v)) {
        return Pad(fmt::format("{:.{}f}", v.get<double>(), s.precision < 0 ? 6 : s.precision), s, true);
      }
      return BadVerb(s.verb, v);
    default:
      return BadVerb(s.verb, v);
  }
}

}  // namespace

core::Status ValidateParameter(const Value& value, const BoardParameter& param) {
  if (param.type == "int") return ValidateInt(value, param);
  if (param.type == "string") return ValidateString(value, param);
  // A switch takes true or false only: a number would reach the board as a
  // verb error such as "%!d(float64=1)".
  if (param.type == "bool" && !value.is_boolean()) {
    return core::Fail("expected bool, got " + core::text::TypeName(value));
  }
  return {};
}

Value ConvertValueForFormat(const Value& value, const BoardParameter& param) {
  if (param.type != "int") return value;
  if (IsFloat(value)) {
    const double d = value.get<double>();
    // Cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2. The limit lies just below the int64
    // maximum of about 9.22e18, because casting a double beyond the integer's range is undefined.
    // Larger values, infinities and NaN stay decimal and end as a marker under %d.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return Value(static_cast<int64_t>(std::trunc(d)));
    return value;
  }
  // Only texts can yield a number here; integers, truth values and null fall through unchanged.
  if (auto n = LeadingInt(value)) return Value(*n);
  return value;
}

// Walks the template once and pairs verbs with arguments strictly by position. `quoted` flips at
// each literal double quote of the template, not at quotes inside values. For example "%s",%d with
// the values ab and 5 gives "ab",5 and the flags true and false.
std::string FormatTemplate(const std::string& format, const std::vector<Value>& args,
                           std::vector<bool>* in_quotes) {
  std::string out;
  size_t next_arg = 0;
  bool quoted = false;
  if (in_quotes != nullptr) in_quotes->assign(args.size(), false);
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      if (c == '"') quoted = !quoted;
      out += c;
      continue;
    }
    Spec s;
    size_t j = i + 1;
    for (; j < format.size(); ++j) {
      const char f = format[j];
      if (f == '-') s.minus = true;
      else if (f == '+') s.plus = true;
      else if (f == '0') s.zero = !s.minus;
      else if (f == ' ') s.space = true;
      else if (f == '#') s.sharp = true;
      else break;
    }
    // The flag loop has already taken a leading 0, so "%08d" arrives here with the zero flag set
    // and gets width 8.
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
      s.width = (s.width < 0 ? 0 : s.width) * 10 + (format[j++] - '0');
    }
    if (j < format.size() && format[j] == '.') {
      ++j;
      // A dot without digits therefore means precision 0, not the default.
      s.precision = 0;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
        s.precision = s.precision * 10 + (format[j++] - '0');
      }
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    s.verb = format[j];
    // Puts the outer loop on the verb, so its increment goes on right behind it. This has to
    // happen before the continue statements below, or the verb's own characters would be copied as
    // text.
    i = j;
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    // A verb left without an argument (an optional parameter that was not
    // given) writes nothing, so a template can end in optional fields.
    if (next_arg >= args.size()) continue;
    if (in_quotes != nullptr) (*in_quotes)[next_arg] = quoted;
    out += FormatOne(s, args[next_arg++]);
  }
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      out += args[k].is_null() ? "<nil>"
                               : core::text::TypeName(args[k]) + "=" + core::text::FormatV(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace service
