#include "core/json.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/text.h"

namespace core::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there
// does not start one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t ValidSequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const unsigned b0 = at(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < left && at(i + k) >= lo && at(i + k) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Printable ASCII that is written as it is.
bool PlainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && PlainASCII(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = ValidSequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // Line and paragraph separators break JavaScript string literals.
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // HTML-significant characters are escaped so replies embed safely in pages.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

namespace {

// Shortest round-trip digits; plain notation between 1e-6 and 1e21, else an
// exponent without a leading zero ("1e-7", "1e+21").
void AppendFloat(std::string& out, double v) {
  const double abs = std::fabs(v);
  if (abs == 0 || (abs >= 1e-6 && abs < 1e21)) {
    out += text::FormatFloatPlain(v);
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  size_t n = static_cast<size_t>(res.ptr - buf);
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

template <class Int>
void AppendDigits(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

class Writer {
 public:
  explicit Writer(std::string& text) : out(text) {}

  std::string& out;
  const char* unsupported = nullptr;  // the first value that has no JSON form

  // Without recursion: the containers being written wait on a list, which
  // stays on the stack for the usual few levels.
  void Emit(const Value& root) {
    OpenList open;
    const Value* next = &root;
    while (next != nullptr) {
      if (next->is_object()) {
        out += '{';
        open.push_back({nullptr, &next->get_ref<const Value::object_t&>(), 0});
      } else if (next->is_array()) {
        out += '[';
        open.push_back({&next->get_ref<const Value::array_t&>(), nullptr, 0});
      } else {
        Scalar(*next);
      }
      next = Following(open);
    }
  }

 private:
  using value_t = Value::value_t;

  // An array or an object being written.
  struct Open {
    const Value::array_t* array;
    const Value::object_t* object;
    std::size_t written;  // members written so far
  };
  using OpenList = boost::container::small_vector<Open, 16>;

  // Closes the finished containers and starts the next member; nullptr when
  // everything is written.
  const Value* Following(OpenList& open) {
    while (!open.empty()) {
      Open& top = open.back();
      const std::size_t i = top.written++;
      if (i == (top.array != nullptr ? top.array->size() : top.object->size())) {
        out += top.array != nullptr ? ']' : '}';
        open.pop_back();
        continue;
      }
      if (i > 0) out += ',';
      if (top.array != nullptr) return &(*top.array)[i];
      const auto& [key, item] = top.object->begin()[static_cast<std::ptrdiff_t>(i)];
      AppendString(out, key);
      out += ':';
      return &item;
    }
    return nullptr;
  }

  void Scalar(const Value& v) {
    switch (v.type()) {
      case value_t::string: AppendString(out, v.get_ref<const Value::string_t&>()); break;
      case value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case value_t::number_integer: AppendDigits(out, v.get<int64_t>()); break;
      case value_t::number_unsigned: AppendDigits(out, v.get<uint64_t>()); break;
      case value_t::number_float: Float(v.get<double>()); break;
      default: out += "null"; break;
    }
  }

  void Float(double d) {
    if (std::isfinite(d)) {
      AppendFloat(out, d);
      return;
    }
    if (unsupported == nullptr) unsupported = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
    out += "null";
  }
};

Value SortedObject(Value object) {
  auto& items = object.get_ref<Value::object_t&>();
  std::vector<Value::object_t::value_type*> order;
  order.reserve(items.size());
  for (auto& item : items) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  Value::object_t sorted;
  sorted.reserve(items.size());
  // Keys are already unique, so the vector's own append (no look-up) is enough.
  for (auto* item : order) sorted.emplace_back(item->first, std::move(item->second));
  return Value(std::move(sorted));
}

// Counted on the text, before parsing, so that no deeper value is ever built
// (the parser itself keeps a list of its own, whatever the depth).
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string ShortReason(const char* what) {
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

// Text with every byte outside a well-formed UTF-8 sequence replaced by
// U+FFFD, so a stray byte inside a string decodes instead of failing the
// whole document; empty when the text is already valid.
std::string ReplaceInvalidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = ValidSequenceLength(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return {};
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    const size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : ValidSequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.data() + i, n);
      i += n;
    }
  }
  return out;
}

Result<Value> ParseText(std::string_view text) {
  if (TooDeep(text)) return Fail("exceeded max depth");
  const std::string replaced = ReplaceInvalidUTF8(text);
  if (!replaced.empty()) text = replaced;
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& e) {
    return Fail(ShortReason(e.what()));
  }
}

// Without recursion: the values still to look at wait on a list.
void NumbersToDouble(Value& root) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value& v = *pending.back();
    pending.pop_back();
    if (v.is_number_integer()) {
      v = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>()) : static_cast<double>(v.get<int64_t>());
    } else if (v.is_array()) {
      for (Value& item : v.get_ref<Value::array_t&>()) pending.push_back(&item);
    } else if (v.is_object()) {
      for (auto& [key, item] : v.get_ref<Value::object_t&>()) pending.push_back(&item);
    }
  }
}

}  // namespace

std::string Write(const Value& value) {
  std::string out;
  out.reserve(256);
  Writer(out).Emit(value);
  return out;
}

Result<std::string> Encode(const Value& value) {
  std::string out;
  Writer w(out);
  w.Emit(value);
  if (w.unsupported != nullptr) {
    return Fail(std::string("json: unsupported value: ") + w.unsupported);
  }
  return out;
}

void AppendValue(std::string& out, const Value& value) { Writer(out).Emit(value); }

void AppendInt(std::string& out, int64_t v) { AppendDigits(out, v); }

void AppendUint(std::string& out, uint64_t v) { AppendDigits(out, v); }

void AppendNumber(std::string& out, double v) {
  if (std::isfinite(v)) {
    AppendFloat(out, v);
  } else {
    out += "null";
  }
}

Value SortedMap(Value object) {
  if (!object.is_object()) return object;
  return SortedObject(std::move(object));
}

Value SortedDeep(Value value) {
  // Without recursion. An object is sorted before its members are queued:
  // sorting moves the members themselves, not what they hold.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value& v = *pending.back();
    pending.pop_back();
    if (v.is_object()) {
      v = SortedObject(std::move(v));
      for (auto& [key, item] : v.get_ref<Value::object_t&>()) pending.push_back(&item);
    } else if (v.is_array()) {
      for (Value& item : v.get_ref<Value::array_t&>()) pending.push_back(&item);
    }
  }
  return value;
}

Result<Value> ParseGeneric(std::string_view text) {
  Result<Value> parsed = ParseText(text);
  if (!parsed) return parsed;
  NumbersToDouble(*parsed);
  return SortedDeep(std::move(*parsed));
}

Result<Value> Parse(std::string_view text) { return ParseText(text); }

}  // namespace core::json
