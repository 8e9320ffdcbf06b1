/*
 * Turns a stored value of whatever type into the C++ type a record field wants. The readers switch
 * on the value's type, and those that parse text take text and blobs alike through ReadText.
 * ReadInt, ReadUint32, ReadReal and ReadBool fail with an error quoting the value, while ReadText,
 * ReadTime and ReadJSON have no error path and fall back to an empty, zero or null result.
 */
#include "db/read_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace db {
namespace {

core::Error Unconvertible(const Value& v, std::string_view to) {
  return core::Error(fmt::format("converting stored value {:?} to {}", ReadText(v), to));
}

}  // namespace

core::Result<int64_t> ReadInt(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return int64_t{0};
    case Value::Type::kInt:
      return v.int_value();
    case Value::Type::kReal: {
      const double d = v.real_value();
      // Only whole numbers convert: 3.0 gives 3, 3.5 goes on to the error. The bound stays under
      // 2^63 (about 9.223e18) because casting a double outside int64_t is undefined; NaN fails the
      // equality and infinity fails the bound.
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
      break;
    }
    case Value::Type::kText:
    case Value::Type::kBlob: {
      const std::string s = ReadText(v);
      int64_t out = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      // The number must fill the whole text: "12" gives 12, while "12a" stops early, " 12" and
      // "+12" do not parse, and a number too large for int64_t sets ec.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
      break;
    }
  }
  return core::Fail(Unconvertible(v, "integer"));
}

core::Result<uint32_t> ReadUint32(const Value& v) {
  auto i = ReadInt(v);
  if (!i) return core::Fail(i.error());
  // Checked before the cast, which would otherwise wrap -1 to 4294967295 and 4294967296 to 0.
  if (*i < 0 || *i > std::numeric_limits<uint32_t>::max()) {
    return core::Fail(Unconvertible(v, "unsigned integer"));
  }
  return static_cast<uint32_t>(*i);
}

core::Result<double> ReadReal(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return 0.0;
    case Value::Type::kInt:
      return static_cast<double>(v.int_value());
    case Value::Type::kReal:
      return v.real_value();
    case Value::Type::kText:
    case Value::Type::kBlob: {
      const std::string s = ReadText(v);
      double out = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      // from_chars also accepts "inf" and "nan", so a finite result is required as well.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty() && std::isfinite(out)) {
        return out;
      }
      break;
    }
  }
  return core::Fail(Unconvertible(v, "number"));
}

std::string ReadText(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return {};
    case Value::Type::kInt:
      return std::to_string(v.int_value());
    case Value::Type::kReal:
      return fmt::format("{}", v.real_value());
    case Value::Type::kText:
      return v.text_value();
    case Value::Type::kBlob:
      return v.blob_value().bytes;
  }
  return {};
}

core::Result<bool> ReadBool(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return false;
    case Value::Type::kInt:
      return v.int_value() > 0;
    case Value::Type::kReal:
      return v.real_value() > 0;
    case Value::Type::kText:
    case Value::Type::kBlob: {
      const std::string s = ReadText(v);
      // Spellings match exactly. Text "2", "yes" or an empty text is an error, although the
      // integer 2 is true and NULL is false.
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
        return true;
      }
      if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
        return false;
      }
      break;
    }
  }
  return core::Fail(Unconvertible(v, "bool"));
}

core::Time ReadTime(const Value& v) {
  switch (v.type()) {
    case Value::Type::kInt:
      return core::TimeFromStoredInteger(v.int_value());
    case Value::Type::kReal:
      // The cast drops the fraction before the integer rule picks the unit.
      return core::TimeFromStoredInteger(static_cast<int64_t>(v.real_value()));
    case Value::Type::kText:
    case Value::Type::kBlob:
      return core::ParseStoredTime(ReadText(v));
    case Value::Type::kNull:
      break;
  }
  return core::Time();
}

core::json::Value ReadJSON(const Value& v) {
  // A number is not taken as JSON: a stored integer 5 gives null, not 5.
  if (v.type() != Value::Type::kText && v.type() != Value::Type::kBlob) return nullptr;
  auto parsed = core::json::Parse(ReadText(v));
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

}  // namespace db
