/*
 * Converts times to stored text and reads typed values out of a Value, giving zero or empty on a
 * type mismatch.
 */
#include "db/value.h"

namespace db {

Value::Value(const core::Time& t) : v_(core::FormatStoredTime(t)) {}

Value::Value(const std::optional<core::Time>& t) {
  // Without a time v_ keeps its first alternative, which is null.
  if (t) v_ = core::FormatStoredTime(*t);
}

int64_t Value::int_value() const {
  const int64_t* p = std::get_if<int64_t>(&v_);
  return p != nullptr ? *p : 0;
}

double Value::real_value() const {
  const double* p = std::get_if<double>(&v_);
  return p != nullptr ? *p : 0.0;
}

const std::string& Value::text_value() const {
  // Static because a reference is returned and must outlive the call.
  static const std::string kEmpty;
  const std::string* p = std::get_if<std::string>(&v_);
  return p != nullptr ? *p : kEmpty;
}

const Blob& Value::blob_value() const {
  static const Blob kEmpty;
  const Blob* p = std::get_if<Blob>(&v_);
  return p != nullptr ? *p : kEmpty;
}

int Rows::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // With duplicate column names the first one wins.
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace db
