// How a record type maps to its table: one Field per column, in the order
// the schema declares the columns. A record type T provides
//
//   static const db::Mapping<T>& Mapping();
//
// built once from its table's declaration (db/schema.h); the generic helpers
// of db/orm.h and the JSON forms of model/ work from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/read_value.h"
#include "db/schema.h"
#include "db/value.h"

namespace db {

// The field kinds a record may hold: ids, integers, decimals, flags, texts,
// times, optional times (NULL when absent) and JSON values.
template <class T>
using Member =
    std::variant<uint32_t T::*, int64_t T::*, double T::*, bool T::*, std::string T::*,
                 core::Time T::*, std::optional<core::Time> T::*, core::json::Value T::*>;

template <class T>
struct Field {
  std::string_view column;
  Member<T> member;
};

template <class T>
class Mapping {
 public:
  // Aborts when the fields do not name the table's columns one to one in
  // declared order: a programming error the model tests catch at once.
  Mapping(std::string_view table, std::vector<Field<T>> fields)
      : table_(&schema::Get(table)), fields_(std::move(fields)) {
    const auto& columns = table_->columns;
    bool ok = columns.size() == fields_.size();
    for (std::size_t i = 0; ok && i < columns.size(); ++i) {
      ok = columns[i].name == fields_[i].column;
      if (columns[i].primary_key) pk_ = i;
    }
    if (!ok) {
      std::fprintf(stderr, "mapping of table %s does not match its declaration\n",
                   table_->name.c_str());
      std::abort();
    }
  }

  const schema::Table& table() const { return *table_; }
  const std::vector<Field<T>>& fields() const { return fields_; }
  const Field<T>& primary_key() const { return fields_[pk_]; }
  std::size_t primary_key_index() const { return pk_; }
  // The field of a column, or nullptr.
  const Field<T>* Find(std::string_view column) const {
    for (const Field<T>& f : fields_) {
      if (f.column == column) return &f;
    }
    return nullptr;
  }

 private:
  const schema::Table* table_;
  std::vector<Field<T>> fields_;
  std::size_t pk_ = 0;
};

// --- Field access ------------------------------------------------------------

template <class T>
Value GetValue(const T& record, const Member<T>& member) {
  return std::visit(
      [&](auto ptr) -> Value {
        const auto& v = record.*ptr;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, core::json::Value>) {
          if (v.is_null()) return Value();
          return Value(core::json::Write(v));
        } else {
          return Value(v);
        }
      },
      member);
}

template <class T>
bool IsZero(const T& record, const Member<T>& member) {
  return std::visit(
      [&](auto ptr) -> bool {
        const auto& v = record.*ptr;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v.empty();
        } else if constexpr (std::is_same_v<V, core::Time>) {
          return v.IsZero();
        } else if constexpr (std::is_same_v<V, std::optional<core::Time>>) {
          return !v.has_value();
        } else if constexpr (std::is_same_v<V, core::json::Value>) {
          return v.is_null();
        } else {
          return v == V{};
        }
      },
      member);
}

// Stores a value read from a row; NULL gives the zero value.
template <class T>
core::Status SetValue(T& record, const Member<T>& member, const Value& value) {
  return std::visit(
      [&](auto ptr) -> core::Status {
        auto& field = record.*ptr;
        using V = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<V, uint32_t>) {
          auto r = ReadUint32(value);
          if (!r) return core::Fail(r.error());
          field = *r;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          auto r = ReadInt(value);
          if (!r) return core::Fail(r.error());
          field = *r;
        } else if constexpr (std::is_same_v<V, double>) {
          auto r = ReadReal(value);
          if (!r) return core::Fail(r.error());
          field = *r;
        } else if constexpr (std::is_same_v<V, bool>) {
          auto r = ReadBool(value);
          if (!r) return core::Fail(r.error());
          field = *r;
        } else if constexpr (std::is_same_v<V, std::string>) {
          field = ReadText(value);
        } else if constexpr (std::is_same_v<V, core::Time>) {
          field = ReadTime(value);
        } else if constexpr (std::is_same_v<V, std::optional<core::Time>>) {
          if (value.is_null()) {
            field.reset();
          } else {
            field = ReadTime(value);
          }
        } else {
          field = ReadJSON(value);
        }
        return {};
      },
      member);
}

// Sets a field from a declared DEFAULT text (false, 5, "active").
template <class T>
void SetDefault(T& record, const Member<T>& member, std::string_view text) {
  std::string unquoted(text);
  if (unquoted.size() >= 2 && (unquoted.front() == '"' || unquoted.front() == '\'')) {
    unquoted = unquoted.substr(1, unquoted.size() - 2);
  }
  Value v(unquoted);
  if (unquoted == "true") v = Value(true);
  if (unquoted == "false") v = Value(false);
  // The defaults are the schema's own declarations; one that does not read
  // as its field's kind leaves the zero value, as no default would.
  (void)SetValue(record, member, v);
}

template <class T>
void SetTime(T& record, const Member<T>& member, const core::Time& t) {
  if (auto p = std::get_if<core::Time T::*>(&member)) record.*(*p) = t;
}

template <class T>
void SetKey(T& record, const Member<T>& member, int64_t id) {
  if (auto p = std::get_if<uint32_t T::*>(&member)) record.*(*p) = static_cast<uint32_t>(id);
  if (auto p = std::get_if<int64_t T::*>(&member)) record.*(*p) = id;
}

// The row's values in column order.
template <class T>
Params RowValues(const T& record) {
  Params out;
  for (const Field<T>& f : T::Mapping().fields()) out.push_back(GetValue(record, f.member));
  return out;
}

// Fills records from result rows, matching columns by name; columns the
// record does not know are ignored, and fields without a column keep their
// zero value. The columns are matched once, for every row after.
template <class T>
class RecordReader {
 public:
  explicit RecordReader(const std::vector<std::string>& columns) : columns_(columns) {
    fields_.reserve(columns.size());
    for (const std::string& column : columns) fields_.push_back(T::Mapping().Find(column));
  }

  core::Status Fill(T& record, const std::vector<Value>& row) const {
    for (std::size_t i = 0; i < fields_.size() && i < row.size(); ++i) {
      if (fields_[i] == nullptr) continue;
      if (auto s = SetValue(record, fields_[i]->member, row[i]); !s) {
        return core::Fail(core::Error::Wrap("sql: Scan error on column " + columns_[i] + ": ", s.error()));
      }
    }
    return {};
  }

  core::Result<T> Read(const std::vector<Value>& row) const {
    T record{};
    if (auto s = Fill(record, row); !s) return core::Fail(s.error());
    return record;
  }

 private:
  const std::vector<std::string>& columns_;
  std::vector<const Field<T>*> fields_;
};

template <class T>
core::Result<T> RecordFromRow(const Rows& rows, const std::vector<Value>& row) {
  return RecordReader<T>(rows.columns).Read(row);
}

}  // namespace db
