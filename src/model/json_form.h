// The JSON forms of records, built from their column mapping: fields keep
// their order, times are RFC 3339 (the zero time 0001-01-01T00:00:00Z), an
// absent optional time is null.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"

namespace model {

core::json::Value TimeJSON(const core::Time& t);
core::json::Value TimeJSON(const std::optional<core::Time>& t);

template <class T>
core::json::Value FieldJSON(const T& record, const db::Member<T>& member) {
  return std::visit(
      [&](auto ptr) -> core::json::Value {
        const auto& v = record.*ptr;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, core::Time> ||
                      std::is_same_v<V, std::optional<core::Time>>) {
          return TimeJSON(v);
        } else {
          return core::json::Value(v);
        }
      },
      member);
}

struct ColumnKeys {
  std::vector<std::string_view> hide{};                                 // columns not shown
  std::vector<std::pair<std::string_view, std::string_view>> rename{};  // column -> key
};

// Adds `key` at the end of `object` (an object, or null that becomes one)
// without looking for it first. ordered_json's own insert compares the key
// with every earlier one, which makes building a wide record quadratic;
// record keys are unique by construction, so callers never add one twice.
void Append(core::json::Value& object, std::string_view key, core::json::Value value);
// Room for `members` more keys.
void Reserve(core::json::Value& object, std::size_t members);

inline bool Listed(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Appends every column under its own name (or its renamed key), in column
// order, leaving out the hidden ones and those `skip` names.
template <class T>
void AppendColumns(core::json::Value& out, const T& record, const ColumnKeys& keys,
                   bool (*skip)(std::string_view column) = nullptr) {
  for (const db::Field<T>& f : T::Mapping().fields()) {
    if ((skip != nullptr && skip(f.column)) || Listed(keys.hide, f.column)) continue;
    std::string_view key = f.column;
    for (const auto& [column, renamed] : keys.rename) {
      if (column == f.column) key = renamed;
    }
    Append(out, key, FieldJSON(record, f.member));
  }
}

// Every column under its own name (or its renamed key), in column order.
template <class T>
core::json::Value ColumnsJSON(const T& record, const ColumnKeys& keys = {}) {
  core::json::Value out = core::json::Value::object();
  Reserve(out, T::Mapping().fields().size());
  AppendColumns(out, record, keys);
  return out;
}

// How a record embedding the base record shows it.
struct BaseKeys {
  // The record declares its own created_at / updated_at: those keys carry the
  // stored times at the end, and "CreatedAt" / "UpdatedAt" the zero time.
  bool own_created = false;
  bool own_updated = false;
  // False where the record's own DeletedAt takes the column, so the base
  // "DeletedAt" is always null and the deletion time is not shown.
  bool deleted_shown = true;
  ColumnKeys columns{};  // how the record's other columns show
};

bool IsBaseColumn(std::string_view column);

// "ID", "CreatedAt", "UpdatedAt", "DeletedAt", then the other columns in
// order, then the record's own created_at / updated_at.
template <class T>
core::json::Value BaseRecordJSON(const T& record, const BaseKeys& keys = {}) {
  const db::Mapping<T>& m = T::Mapping();
  auto field = [&](std::string_view column) { return FieldJSON(record, m.Find(column)->member); };
  core::json::Value out = core::json::Value::object();
  Reserve(out, m.fields().size() + 2);
  Append(out, "ID", field("id"));
  Append(out, "CreatedAt", keys.own_created ? TimeJSON(core::Time()) : field("created_at"));
  Append(out, "UpdatedAt", keys.own_updated ? TimeJSON(core::Time()) : field("updated_at"));
  Append(out, "DeletedAt", keys.deleted_shown ? field("deleted_at") : core::json::Value(nullptr));
  AppendColumns(out, record, keys.columns, &IsBaseColumn);
  if (keys.own_created) Append(out, "created_at", field("created_at"));
  if (keys.own_updated) Append(out, "updated_at", field("updated_at"));
  return out;
}

}  // namespace model
