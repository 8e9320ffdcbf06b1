// Values bound to statements and read back from rows.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace db {

// Raw bytes of a BLOB value.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One SQLite value: null, 64-bit integer, double, text or blob. Flags bind as
// 1/0 and times as their stored text, as the file format wants them.
class Value {
 public:
  enum class Type { kNull, kInt, kReal, kText, kBlob };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  Value(const core::Time& t);
  Value(const std::optional<core::Time>& t);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }

  // The held value; callers check type() first (wrong type gives 0 / empty).
  int64_t int_value() const;
  double real_value() const;
  const std::string& text_value() const;
  const Blob& blob_value() const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, int64_t, double, std::string, Blob> v_;
};

using Params = std::vector<Value>;

// Result rows of a query. `decltypes` holds each result column's declared
// type where the column is a plain table column (empty otherwise).
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::string> decltypes;
  std::vector<std::vector<Value>> rows;

  std::size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  // Index of a result column by name, or -1.
  int ColumnIndex(std::string_view name) const;
};

// What a writing statement did.
struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

// A statement with its values, for callers that hand over several at once.
struct Statement {
  std::string sql;
  Params params;
};

// Statements that stay or go together.
using StatementGroup = std::vector<Statement>;
// A group's outcome: each statement's result, or the failure that undid it.
using GroupOutcome = core::Result<std::vector<ExecResult>>;

}  // namespace db
