// The JSON forms of records, built from their column mapping: fields keep
// their order, times are RFC 3339 (the zero time 0001-01-01T00:00:00Z), an
// absent optional time is null. Each form is written either as a document
// (ToJSON) or straight as text (WriteJSON, for lists written row by row);
// both walk the same member order below, so the two give the same bytes.
#pragma once

#include <optional>
#include <string>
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

// Adds `key` at the end of `object` (an object, or null that becomes one)
// without looking for it first. ordered_json's own insert compares the key
// with every earlier one, which makes building a wide record quadratic;
// record keys are unique by construction, so callers never add one twice.
void Append(core::json::Value& object, std::string_view key, core::json::Value value);
// Room for `members` more keys.
void Reserve(core::json::Value& object, std::size_t members);

// The text of one field, in the writer's form of its FieldJSON value.
template <class T>
void AppendFieldText(std::string& out, const T& record, const db::Member<T>& member) {
  std::visit(
      [&](auto ptr) {
        const auto& v = record.*ptr;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, core::Time>) {
          core::json::AppendString(out, core::FormatRFC3339(v));
        } else if constexpr (std::is_same_v<V, std::optional<core::Time>>) {
          if (v) {
            core::json::AppendString(out, core::FormatRFC3339(*v));
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<V, std::string>) {
          core::json::AppendString(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, double>) {
          core::json::AppendNumber(out, v);
        } else if constexpr (std::is_same_v<V, uint32_t>) {
          core::json::AppendUint(out, v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          core::json::AppendInt(out, v);
        } else {
          core::json::AppendValue(out, v);
        }
      },
      member);
}

// One JSON object written as text, member by member: "{" on construction,
// "}" on Close.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the key (after a comma when needed) and gives the text to write
  // its value into.
  std::string& Key(std::string_view key) {
    if (members_++ > 0) out_ += ',';
    core::json::AppendString(out_, key);
    out_ += ':';
    return out_;
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  std::size_t members_ = 0;
};

// Where the members of a record's form go: a document being built ...
struct ValueSink {
  core::json::Value& out;
  template <class T>
  void Field(std::string_view key, const T& record, const db::Member<T>& member) {
    Append(out, key, FieldJSON(record, member));
  }
  void ZeroTime(std::string_view key) { Append(out, key, TimeJSON(core::Time())); }
  void Null(std::string_view key) { Append(out, key, nullptr); }
};

// ... or text.
struct TextSink {
  ObjectText& out;
  template <class T>
  void Field(std::string_view key, const T& record, const db::Member<T>& member) {
    AppendFieldText(out.Key(key), record, member);
  }
  void ZeroTime(std::string_view key) { core::json::AppendString(out.Key(key), core::FormatRFC3339(core::Time())); }
  void Null(std::string_view key) { out.Key(key) += "null"; }
};

struct ColumnKeys {
  std::vector<std::string_view> hide{};                                 // columns not shown
  std::vector<std::pair<std::string_view, std::string_view>> rename{};  // column -> key
};

inline bool Listed(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Every column under its own name (or its renamed key), in column order,
// leaving out the hidden ones and those `skip` names.
template <class T, class Sink>
void EmitColumns(Sink& out, const T& record, const ColumnKeys& keys,
                 bool (*skip)(std::string_view column) = nullptr) {
  for (const db::Field<T>& f : T::Mapping().fields()) {
    if ((skip != nullptr && skip(f.column)) || Listed(keys.hide, f.column)) continue;
    std::string_view key = f.column;
    for (const auto& [column, renamed] : keys.rename) {
      if (column == f.column) key = renamed;
    }
    out.Field(key, record, f.member);
  }
}

// Every column under its own name (or its renamed key), in column order.
template <class T>
core::json::Value ColumnsJSON(const T& record, const ColumnKeys& keys = {}) {
  core::json::Value out = core::json::Value::object();
  Reserve(out, T::Mapping().fields().size());
  ValueSink sink{out};
  EmitColumns(sink, record, keys);
  return out;
}

template <class T>
void WriteColumns(std::string& out, const T& record, const ColumnKeys& keys = {}) {
  ObjectText object(out);
  TextSink sink{object};
  EmitColumns(sink, record, keys);
  object.Close();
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
template <class T, class Sink>
void EmitBaseRecord(Sink& out, const T& record, const BaseKeys& keys) {
  const db::Mapping<T>& m = T::Mapping();
  auto field = [&](std::string_view key, std::string_view column) {
    out.Field(key, record, m.Find(column)->member);
  };
  field("ID", "id");
  if (keys.own_created) {
    out.ZeroTime("CreatedAt");
  } else {
    field("CreatedAt", "created_at");
  }
  if (keys.own_updated) {
    out.ZeroTime("UpdatedAt");
  } else {
    field("UpdatedAt", "updated_at");
  }
  if (keys.deleted_shown) {
    field("DeletedAt", "deleted_at");
  } else {
    out.Null("DeletedAt");
  }
  EmitColumns(out, record, keys.columns, &IsBaseColumn);
  if (keys.own_created) field("created_at", "created_at");
  if (keys.own_updated) field("updated_at", "updated_at");
}

template <class T>
core::json::Value BaseRecordJSON(const T& record, const BaseKeys& keys = {}) {
  core::json::Value out = core::json::Value::object();
  Reserve(out, T::Mapping().fields().size() + 2);
  ValueSink sink{out};
  EmitBaseRecord(sink, record, keys);
  return out;
}

template <class T>
void WriteBaseRecord(std::string& out, const T& record, const BaseKeys& keys = {}) {
  ObjectText object(out);
  TextSink sink{object};
  EmitBaseRecord(sink, record, keys);
  object.Close();
}

}  // namespace model
