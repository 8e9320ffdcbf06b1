// The mapping rules in one place, generic over record types (db/mapping.h):
//
// - queries, counts and updates skip soft-deleted rows (tables with
//   deleted_at) unless the query is unscoped;
// - First returns the lowest key (after the caller's order, if any) and
//   fails with "record not found"
//   (core::Error::NotFound), which the statement log also reports;
// - Create: a zero key lets the store choose it (the record gets it), zero
//   created_at/updated_at become now, and a zero field whose column declares
//   a default is stored as that default (the record gets it too);
// - Save: an upsert writing every column (updated_at now); a zero key inserts;
//   a key without a live row is inserted under that key, replacing a
//   soft-deleted row of the same key;
// - UpdateColumns writes exactly the given columns (plus updated_at when the
//   table has it and the caller did not give it); UpdateNonZero writes the
//   record's non-zero fields;
// - Delete is soft where the table has deleted_at, else it removes rows;
//   unscoped it always removes them;
// - an update or delete without a condition is refused.
//
// `where` and `order` texts come from code, never from outside input; values
// are bound through `args`. Table and column names come from the schema
// declaration; a table override must be a known table (the per-board tables
// named by the model's naming functions), and the column names of an
// update map are quoted as identifiers, so an unknown one makes SQLite
// report "no such column".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "core/worker_pool.h"
#include "db/database.h"
#include "db/executor.h"
#include "db/mapping.h"
#include "db/sql_text.h"
#include "db/statement_log.h"
#include "db/value.h"

namespace db {

struct Query {
  std::string where{};  // condition with ? placeholders; empty: every row
  Params args{};
  std::string order{};  // ORDER BY text, e.g. "id DESC"
  int64_t limit = -1;   // negative: no limit; 0 gives no rows
  int64_t offset = 0;
  bool unscoped = false;  // include soft-deleted rows; Delete removes rows
  std::string table{};    // another table with the record's columns
};

// Column assignments of an update, written in this order.
using Assignments = std::vector<std::pair<std::string, Value>>;

inline constexpr std::string_view kRecordNotFound = "record not found";
inline constexpr std::string_view kMissingWhere = "WHERE conditions required";

namespace detail {

// The table a statement runs on: the declaration's own or a known override.
core::Result<std::string> TargetTable(const schema::Table& table, std::string_view override_name);
std::string SelectSQL(const schema::Table& table, std::string_view target, const Query& q,
                      std::string_view default_order, int64_t limit);
std::string CountSQL(const schema::Table& table, std::string_view target, const Query& q);
std::string InsertSQL(std::string_view target, const std::vector<std::string_view>& columns,
                      std::string_view upsert_key, const std::vector<std::string_view>& update);
// "UPDATE t SET a=?,b=? WHERE (where) [AND deleted_at IS NULL]".
std::string UpdateSQL(const schema::Table& table, std::string_view target,
                      const std::vector<std::string>& columns, const Query& q);
std::string DeleteSQL(const schema::Table& table, std::string_view target, const Query& q);
Params Concat(Params head, const Params& tail);
void LogNotFound(std::string_view sql, std::chrono::nanoseconds elapsed);

// created_at/updated_at to now when zero; zero fields with declared defaults
// to the default.
template <class T>
void PrepareInsert(T& record, const core::Time& now) {
  const Mapping<T>& m = T::Mapping();
  const auto& columns = m.table().columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& member = m.fields()[i].member;
    if (!IsZero(record, member)) continue;
    if (columns[i].name == "created_at" || columns[i].name == "updated_at") {
      SetTime(record, member, now);
    } else if (!columns[i].default_value.empty()) {
      SetDefault(record, member, columns[i].default_value);
    }
  }
}

// The INSERT (or upsert by key) of `record`, prepared for it.
template <class T>
Statement InsertStatement(T& record, std::string_view target, bool upsert) {
  const Mapping<T>& m = T::Mapping();
  PrepareInsert(record, core::Time::Now());
  const bool key_zero = IsZero(record, m.primary_key().member);
  std::vector<std::string_view> columns;
  std::vector<std::string_view> update;
  Params values;
  for (const Field<T>& f : m.fields()) {
    const bool is_key = f.column == m.primary_key().column;
    if (is_key && key_zero) continue;
    columns.push_back(f.column);
    values.push_back(GetValue(record, f.member));
    if (!is_key && f.column != "created_at") update.push_back(f.column);
  }
  return {InsertSQL(target, columns, upsert ? m.primary_key().column : "", update), std::move(values)};
}

template <class T>
core::Result<ExecResult> Insert(Executor& ex, T& record, std::string_view target, bool upsert) {
  const Statement insert = InsertStatement(record, target, upsert);
  const auto& key = T::Mapping().primary_key().member;
  const bool key_zero = IsZero(record, key);
  auto r = ex.Exec(insert.sql, insert.params);
  if (r && key_zero) SetKey(record, key, r->last_insert_id);
  return r;
}

}  // namespace detail

template <class T>
core::Result<std::vector<T>> Find(Executor& ex, const Query& q = {}) {
  const schema::Table& table = T::Mapping().table();
  auto target = detail::TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  auto rows = ex.Query(detail::SelectSQL(table, *target, q, "", q.limit), q.args);
  if (!rows) return core::Fail(rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  const RecordReader<T> reader(rows->columns);
  for (const auto& row : rows->rows) {
    auto record = reader.Read(row);
    if (!record) return core::Fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// Find, handing each record to `fn` as its row is read instead of keeping
// them; the first failure (the read's, a row that does not scan, or `fn`'s)
// ends it and is returned.
template <class T>
using RecordFunction = std::function<core::Status(const T&)>;

template <class T>
core::Status ForEach(Executor& ex, const Query& q, const RecordFunction<T>& fn) {
  const schema::Table& table = T::Mapping().table();
  auto target = detail::TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  std::optional<RecordReader<T>> reader;
  T record{};
  return ex.QueryEach(detail::SelectSQL(table, *target, q, "", q.limit), q.args,
                      [&](const std::vector<std::string>& columns, const std::vector<Value>& row) -> core::Status {
                        if (!reader) reader.emplace(columns);
                        record = T{};
                        if (auto s = reader->Fill(record, row); !s) return s;
                        return fn(record);
                      });
}

template <class T>
core::Result<std::vector<T>> Find(Executor& ex, std::string where, Params args,
                                  std::string order = {}) {
  return Find<T>(
      ex, Query{.where = std::move(where), .args = std::move(args), .order = std::move(order)});
}

// The first row by q.order and then by lowest key; "record not found" when none.
template <class T>
core::Result<T> First(Executor& ex, const Query& q = {}) {
  const schema::Table& table = T::Mapping().table();
  auto target = detail::TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  const std::string sql = detail::SelectSQL(table, *target, q, table.PrimaryKey().name, 1);
  const auto start = std::chrono::steady_clock::now();
  auto rows = ex.Query(sql, q.args);
  if (!rows) return core::Fail(rows.error());
  if (rows->empty()) {
    detail::LogNotFound(sql, std::chrono::steady_clock::now() - start);
    return core::Fail(core::Error::NotFound(std::string(kRecordNotFound)));
  }
  return RecordFromRow<T>(*rows, rows->rows.front());
}

template <class T>
core::Result<T> First(Executor& ex, std::string where, Params args) {
  return First<T>(ex, Query{.where = std::move(where), .args = std::move(args)});
}

template <class T>
core::Result<int64_t> Count(Executor& ex, const Query& q = {}) {
  const schema::Table& table = T::Mapping().table();
  auto target = detail::TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  auto rows = ex.Query(detail::CountSQL(table, *target, q), q.args);
  if (!rows) return core::Fail(rows.error());
  if (rows->empty() || rows->rows.front().empty()) return int64_t{0};
  return rows->rows.front().front().int_value();
}

template <class T>
core::Status Create(Executor& ex, T& record, std::string_view table_override = {}) {
  auto target = detail::TargetTable(T::Mapping().table(), table_override);
  if (!target) return core::Fail(target.error());
  auto r = detail::Insert(ex, record, *target, /*upsert=*/false);
  if (!r) return core::Fail(r.error());
  return {};
}

// The INSERT that Create would run for `record`, the record prepared the
// same way, for running among other statements (Database::ExecGroups);
// TakeCreatedKey then gives the record the key the store chose.
template <class T>
core::Result<Statement> CreateStatement(T& record, std::string_view table_override = {}) {
  auto target = detail::TargetTable(T::Mapping().table(), table_override);
  if (!target) return core::Fail(target.error());
  return detail::InsertStatement(record, *target, /*upsert=*/false);
}

// Consecutive inserts of one text (as CreateStatement makes them for records
// of one type) joined into multi-row inserts of at most `max_rows` rows, in
// their order, so that many rows cost the writer one step; any other
// statement is kept as it is. 100 rows stay well within SQLite's bound
// parameters for every table here.
StatementGroup JoinInserts(std::vector<Statement> statements, std::size_t max_rows = 100);

template <class T>
void TakeCreatedKey(T& record, const ExecResult& r) {
  const auto& key = T::Mapping().primary_key().member;
  if (IsZero(record, key)) SetKey(record, key, r.last_insert_id);
}

template <class T>
core::Status Save(Executor& ex, T& record, std::string_view table_override = {}) {
  const Mapping<T>& m = T::Mapping();
  if (IsZero(record, m.primary_key().member)) return Create(ex, record, table_override);
  auto target = detail::TargetTable(m.table(), table_override);
  if (!target) return core::Fail(target.error());
  return ex.Transaction([&](Tx& tx) -> core::Status {
    if (const Field<T>* updated = m.Find("updated_at")) {
      SetTime(record, updated->member, core::Time::Now());
    }
    std::vector<std::string> columns;
    Params values;
    for (const Field<T>& f : m.fields()) {
      if (f.column == m.primary_key().column) continue;
      columns.emplace_back(f.column);
      values.push_back(GetValue(record, f.member));
    }
    Query by_key{.where = QuoteIdentifier(m.primary_key().column) + " = ?",
                 .args = {GetValue(record, m.primary_key().member)}};
    auto updated = tx.Exec(detail::UpdateSQL(m.table(), *target, columns, by_key),
                           detail::Concat(values, by_key.args));
    if (!updated) return core::Fail(updated.error());
    if (updated->rows_affected > 0) return {};
    auto inserted = detail::Insert(tx, record, *target, /*upsert=*/true);
    if (!inserted) return core::Fail(inserted.error());
    return {};
  });
}

namespace detail {

struct Statement {
  std::string sql;
  Params params;
};

// UpdateColumns' statement; empty when there is nothing to write.
template <class T>
core::Result<std::optional<Statement>> UpdateColumnsStatement(const Query& q, const Assignments& set) {
  const schema::Table& table = T::Mapping().table();
  if (q.where.empty()) return core::Fail(std::string(kMissingWhere));
  auto target = TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  std::vector<std::string> columns;
  Params values;
  bool has_updated_at = false;
  for (const auto& [column, value] : set) {
    columns.push_back(column);
    values.push_back(value);
    has_updated_at = has_updated_at || column == "updated_at";
  }
  if (table.Has("updated_at") && !has_updated_at) {
    columns.emplace_back("updated_at");
    values.emplace_back(core::Time::Now());
  }
  if (columns.empty()) return std::optional<Statement>();
  return std::optional<Statement>(Statement{UpdateSQL(table, *target, columns, q), Concat(values, q.args)});
}

}  // namespace detail

// Writes exactly `set` (plus updated_at); returns the rows affected.
template <class T>
core::Result<int64_t> UpdateColumns(Executor& ex, const Query& q, const Assignments& set) {
  auto statement = detail::UpdateColumnsStatement<T>(q, set);
  if (!statement) return core::Fail(statement.error());
  if (!*statement) return int64_t{0};
  auto r = ex.Exec((*statement)->sql, (*statement)->params);
  if (!r) return core::Fail(r.error());
  return r->rows_affected;
}

// The same without waiting for the writer (Database::ExecAsync): `done` gets
// the rows affected, or the failure, as a job on `pool`. `done` keeps the
// database alive.
template <class T>
void UpdateColumnsAsync(Database& db, const Query& q, const Assignments& set,
                        std::function<void(core::Result<int64_t>)> done, core::WorkerPool& pool) {
  auto statement = detail::UpdateColumnsStatement<T>(q, set);
  if (!statement || !*statement) {
    core::Result<int64_t> outcome = int64_t{0};
    if (!statement) outcome = core::Fail(statement.error());
    return pool.Submit([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
  }
  db.ExecAsync(std::move((*statement)->sql), std::move((*statement)->params),
               [done = std::move(done)](core::Result<ExecResult> r) {
                 if (!r) return done(core::Fail(r.error()));
                 done(r->rows_affected);
               },
               pool);
}

// Writes the record's non-zero fields (and updated_at). Without a condition
// the record's own key selects the row.
template <class T>
core::Result<int64_t> UpdateNonZero(Executor& ex, const Query& q, const T& record) {
  const Mapping<T>& m = T::Mapping();
  Query where = q;
  if (where.where.empty() && !IsZero(record, m.primary_key().member)) {
    where.where = QuoteIdentifier(m.primary_key().column) + " = ?";
    where.args = {GetValue(record, m.primary_key().member)};
  }
  Assignments set;
  for (const Field<T>& f : m.fields()) {
    if (f.column == m.primary_key().column || f.column == "updated_at") continue;
    if (!IsZero(record, f.member))
      set.emplace_back(std::string(f.column), GetValue(record, f.member));
  }
  return UpdateColumns<T>(ex, where, set);
}

// Soft where the table has deleted_at (unless unscoped); returns rows affected.
template <class T>
core::Result<int64_t> Delete(Executor& ex, const Query& q) {
  const schema::Table& table = T::Mapping().table();
  if (q.where.empty()) return core::Fail(std::string(kMissingWhere));
  auto target = detail::TargetTable(table, q.table);
  if (!target) return core::Fail(target.error());
  if (table.SoftDelete() && !q.unscoped) {
    auto r = ex.Exec(detail::UpdateSQL(table, *target, {"deleted_at"}, q),
                     detail::Concat({Value(core::Time::Now())}, q.args));
    if (!r) return core::Fail(r.error());
    return r->rows_affected;
  }
  auto r = ex.Exec(detail::DeleteSQL(table, *target, q), q.args);
  if (!r) return core::Fail(r.error());
  return r->rows_affected;
}

template <class T>
core::Result<int64_t> Delete(Executor& ex, std::string where, Params args) {
  return Delete<T>(ex, Query{.where = std::move(where), .args = std::move(args)});
}

// A condition matching every non-zero field of `record` (all must be equal).
template <class T>
Query MatchNonZero(const T& record) {
  Query q;
  for (const Field<T>& f : T::Mapping().fields()) {
    if (IsZero(record, f.member)) continue;
    if (!q.where.empty()) q.where += " AND ";
    q.where += QuoteIdentifier(f.column) + " = ?";
    q.args.push_back(GetValue(record, f.member));
  }
  return q;
}

// An update of a table given by name that has no record type of its own to
// follow (the per-board wireless tables): no automatic columns, no soft
// delete. `table` must be a known table; the column names are quoted.
core::Result<int64_t> UpdateTable(Executor& ex, std::string_view table, const Query& q,
                                  const Assignments& set);

}  // namespace db
